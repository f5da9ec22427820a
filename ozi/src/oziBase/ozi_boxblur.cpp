// Box blur by running prefix sums: the GRAY_U8 band entry and the engine shared by every variant.
//
// Accumulator A (W + 2r + 1 words used): A[0] = 0 and A[1 + k] is the sum, over the rows of the
// current window, of the prefix sums of their padded rows (columns -r .. W-1+r, the outside columns
// taken by the border rule). The box sum of output column x is A[x + w] - A[x]. Integer accumulators
// wrap modulo 2^32, which leaves every box sum exact as long as it fits in 32 bits.
#include "ozi_boxblur.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "oziBase/ozi_log.h"
#include "oziBase/ozi_neon.h"
#include "ozi_boxblur.h"
#include "ozi_image.h"

namespace ozi {
namespace {

template <typename T>
using AccOf = typename std::conditional<std::is_floating_point<T>::value, float, uint32_t>::type;

inline uint32_t widen(uint8_t v) { return v; }
inline uint32_t widen(uint16_t v) { return v; }
inline uint32_t widen(int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }
inline float widen(float v) { return v; }

// Scalar forms. The integer prefix is exact whatever the order; the float prefix of a full block
// follows the association of the vector scan (scan4 below), so both builds give the same bits.
template <typename T>
struct ScanScalar {
    using Acc = AccOf<T>;
    template <typename Get>
    static Acc run(Acc* acc, int n, Acc carry, Get get) {
        for (int x = 0; x < n; ++x) {
            carry += get(x);
            acc[x] += carry;
        }
        return carry;
    }
};

// The float block scan of the vector code, written out: lanes (a0, a0+a1, (a1+a2)+a0,
// (a2+a3)+(a0+a1)), then the carry.
template <typename Get>
inline float scanBlock4(float* acc, float carry, Get get, int x) {
    const float a0 = get(x), a1 = get(x + 1), a2 = get(x + 2), a3 = get(x + 3);
    const float b0 = a0 + 0.0f, b1 = a1 + a0, b2 = a2 + a1, b3 = a3 + a2;
    const float c0 = b0 + 0.0f, c1 = b1 + 0.0f, c2 = b2 + b0, c3 = b3 + b1;
    acc[x] += c0 + carry;
    acc[x + 1] += c1 + carry;
    acc[x + 2] += c2 + carry;
    const float last = c3 + carry;
    acc[x + 3] += last;
    return last;
}

// ---- prefix of one row (window build) and of an incoming-minus-outgoing pair (slide) ----
// Each returns the new carry after the first n columns. The scalar form first (the whole of the
// scalar build, and the results the vector forms must give), then the vector form of each sample
// type, which replaces it in the Advanced SIMD build.

template <typename T, typename Get>
inline AccOf<T> prefixBlocks(AccOf<T>* acc, int n, AccOf<T> carry, Get get) {
    int x = 0;
    if constexpr (std::is_floating_point<T>::value) {
        // Blocks of 8 columns as the vector code takes them; the rest one by one, as it does.
        for (; x + 8 <= n; x += 8) {
            carry = scanBlock4(acc, carry, get, x);
            carry = scanBlock4(acc, carry, get, x + 4);
        }
    }
    return ScanScalar<T>::run(acc + x, n - x, carry, [&](int k) { return get(x + k); });
}
template <typename T>
inline AccOf<T> prefixRow(AccOf<T>* acc, const T* p, int n, AccOf<T> carry) {
    return prefixBlocks<T>(acc, n, carry, [&](int k) { return widen(p[k]); });
}
template <typename T>
inline AccOf<T> prefixDiff(AccOf<T>* acc, const T* in, const T* out, int n, AccOf<T> carry) {
    return prefixBlocks<T>(acc, n, carry, [&](int k) { return widen(in[k]) - widen(out[k]); });
}

#if defined(OZI_HAVE_NEON)

inline uint32x4_t scan4(uint32x4_t v) {
    const uint32x4_t z = vdupq_n_u32(0);
    v = vaddq_u32(v, vextq_u32(z, v, 3));
    return vaddq_u32(v, vextq_u32(z, v, 2));
}
inline float32x4_t scan4(float32x4_t v) {
    const float32x4_t z = vdupq_n_f32(0.0f);
    v = vaddq_f32(v, vextq_f32(z, v, 3));
    return vaddq_f32(v, vextq_f32(z, v, 2));
}
inline uint16x8_t scan8(uint16x8_t v) {
    const uint16x8_t z = vdupq_n_u16(0);
    v = vaddq_u16(v, vextq_u16(z, v, 7));
    v = vaddq_u16(v, vextq_u16(z, v, 6));
    return vaddq_u16(v, vextq_u16(z, v, 4));
}

// Adds two 4-lane prefixes lo, hi (hi continuing lo) plus the carry to acc[0..8); new carry.
inline uint32x4_t addScanned(uint32_t* acc, uint32x4_t lo, uint32x4_t hi, uint32x4_t c) {
    lo = vaddq_u32(lo, c);
    hi = vaddq_u32(hi, vdupq_laneq_u32(lo, 3));
    vst1q_u32(acc, vaddq_u32(vld1q_u32(acc), lo));
    vst1q_u32(acc + 4, vaddq_u32(vld1q_u32(acc + 4), hi));
    return vdupq_laneq_u32(hi, 3);
}
inline float32x4_t addScanned(float* acc, float32x4_t lo, float32x4_t hi, float32x4_t c) {
    lo = vaddq_f32(lo, c);
    hi = vaddq_f32(hi, vdupq_laneq_f32(lo, 3));
    vst1q_f32(acc, vaddq_f32(vld1q_f32(acc), lo));
    vst1q_f32(acc + 4, vaddq_f32(vld1q_f32(acc + 4), hi));
    return vdupq_laneq_f32(hi, 3);
}

// 8-bit: an 8-lane prefix fits in 16 bits (|sum| <= 2040), widened once.
// Adds an 8-lane prefix (lo, hi) plus the carry to acc[0..8); new carry.
inline uint32x4_t addScanned8(uint32_t* acc, uint32x4_t lo, uint32x4_t hi, uint32x4_t c) {
    lo = vaddq_u32(lo, c);
    hi = vaddq_u32(hi, c);
    vst1q_u32(acc, vaddq_u32(vld1q_u32(acc), lo));
    vst1q_u32(acc + 4, vaddq_u32(vld1q_u32(acc + 4), hi));
    return vdupq_laneq_u32(hi, 3);
}
inline uint32x4_t scanWidenU16(uint16x8_t v, uint32_t* acc, uint32x4_t c) {
    v = scan8(v);
    return addScanned8(acc, vmovl_u16(vget_low_u16(v)), vmovl_u16(vget_high_u16(v)), c);
}
inline uint32x4_t scanWidenS16(int16x8_t v, uint32_t* acc, uint32x4_t c) {
    v = vreinterpretq_s16_u16(scan8(vreinterpretq_u16_s16(v)));
    return addScanned8(acc, vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(v))),
                       vreinterpretq_u32_s32(vmovl_s16(vget_high_s16(v))), c);
}

template <>
inline uint32_t prefixRow<uint8_t>(uint32_t* acc, const uint8_t* p, int n, uint32_t carry) {
    uint32x4_t c = vdupq_n_u32(carry);
    int x = 0;
    for (; x + 8 <= n; x += 8) c = scanWidenU16(vmovl_u8(vld1_u8(p + x)), acc + x, c);
    return ScanScalar<uint8_t>::run(acc + x, n - x, vgetq_lane_u32(c, 0), [&](int k) { return widen(p[x + k]); });
}
template <>
inline uint32_t prefixDiff<uint8_t>(uint32_t* acc, const uint8_t* in, const uint8_t* out, int n, uint32_t carry) {
    uint32x4_t c = vdupq_n_u32(carry);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(in + x), vld1_u8(out + x)));
        c = scanWidenS16(d, acc + x, c);
    }
    return ScanScalar<uint8_t>::run(acc + x, n - x, vgetq_lane_u32(c, 0),
                                    [&](int k) { return widen(in[x + k]) - widen(out[x + k]); });
}

template <>
inline uint32_t prefixRow<uint16_t>(uint32_t* acc, const uint16_t* p, int n, uint32_t carry) {
    uint32x4_t c = vdupq_n_u32(carry);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const uint16x8_t v = vld1q_u16(p + x);
        c = addScanned(acc + x, scan4(vmovl_u16(vget_low_u16(v))), scan4(vmovl_u16(vget_high_u16(v))), c);
    }
    return ScanScalar<uint16_t>::run(acc + x, n - x, vgetq_lane_u32(c, 0), [&](int k) { return widen(p[x + k]); });
}
template <>
inline uint32_t prefixDiff<uint16_t>(uint32_t* acc, const uint16_t* in, const uint16_t* out, int n,
                                     uint32_t carry) {
    uint32x4_t c = vdupq_n_u32(carry);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const uint16x8_t a = vld1q_u16(in + x), b = vld1q_u16(out + x);
        c = addScanned(acc + x, scan4(vsubl_u16(vget_low_u16(a), vget_low_u16(b))),
                       scan4(vsubl_u16(vget_high_u16(a), vget_high_u16(b))), c);
    }
    return ScanScalar<uint16_t>::run(acc + x, n - x, vgetq_lane_u32(c, 0),
                                     [&](int k) { return widen(in[x + k]) - widen(out[x + k]); });
}

template <>
inline uint32_t prefixRow<int16_t>(uint32_t* acc, const int16_t* p, int n, uint32_t carry) {
    uint32x4_t c = vdupq_n_u32(carry);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const int16x8_t v = vld1q_s16(p + x);
        c = addScanned(acc + x, scan4(vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(v)))),
                       scan4(vreinterpretq_u32_s32(vmovl_s16(vget_high_s16(v)))), c);
    }
    return ScanScalar<int16_t>::run(acc + x, n - x, vgetq_lane_u32(c, 0), [&](int k) { return widen(p[x + k]); });
}
template <>
inline uint32_t prefixDiff<int16_t>(uint32_t* acc, const int16_t* in, const int16_t* out, int n, uint32_t carry) {
    uint32x4_t c = vdupq_n_u32(carry);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const int16x8_t a = vld1q_s16(in + x), b = vld1q_s16(out + x);
        c = addScanned(acc + x, scan4(vreinterpretq_u32_s32(vsubl_s16(vget_low_s16(a), vget_low_s16(b)))),
                       scan4(vreinterpretq_u32_s32(vsubl_s16(vget_high_s16(a), vget_high_s16(b)))), c);
    }
    return ScanScalar<int16_t>::run(acc + x, n - x, vgetq_lane_u32(c, 0),
                                    [&](int k) { return widen(in[x + k]) - widen(out[x + k]); });
}

template <>
inline float prefixRow<float>(float* acc, const float* p, int n, float carry) {
    float32x4_t c = vdupq_n_f32(carry);
    int x = 0;
    for (; x + 8 <= n; x += 8) c = addScanned(acc + x, scan4(vld1q_f32(p + x)), scan4(vld1q_f32(p + x + 4)), c);
    return ScanScalar<float>::run(acc + x, n - x, vgetq_lane_f32(c, 0), [&](int k) { return p[x + k]; });
}
template <>
inline float prefixDiff<float>(float* acc, const float* in, const float* out, int n, float carry) {
    float32x4_t c = vdupq_n_f32(carry);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const float32x4_t lo = vsubq_f32(vld1q_f32(in + x), vld1q_f32(out + x));
        const float32x4_t hi = vsubq_f32(vld1q_f32(in + x + 4), vld1q_f32(out + x + 4));
        c = addScanned(acc + x, scan4(lo), scan4(hi), c);
    }
    return ScanScalar<float>::run(acc + x, n - x, vgetq_lane_f32(c, 0), [&](int k) { return in[x + k] - out[x + k]; });
}

#endif

// ---- box sums to output pixels ----

template <typename T>
inline T toPixel(uint32_t boxSum, int32_t t) {
    // (S * t + 2^30) >> 31 with a 64-bit product and an arithmetic shift, as sqrdmulh computes it.
    const int64_t v = (static_cast<int64_t>(static_cast<int32_t>(boxSum)) * t + (int64_t{1} << 30)) >> 31;
    return static_cast<T>(std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<T>::min()),
                                            std::numeric_limits<T>::max()));
}

#if defined(OZI_HAVE_NEON)
// (s * t + 2^30) >> 31 per lane: sqrdmulh. SIMDe's translation shifts negative products left, which
// is undefined behaviour in C++, so on SIMDe the same value comes from 64-bit products.
inline int32x4_t mulQ31(int32x4_t s, int32x4_t t) {
#if defined(ZELO_NEON_VIA_SIMDE)
    const int64x2_t lo = vmull_s32(vget_low_s32(s), vget_low_s32(t));
    const int64x2_t hi = vmull_s32(vget_high_s32(s), vget_high_s32(t));
    return vcombine_s32(vrshrn_n_s64(lo, 31), vrshrn_n_s64(hi, 31));
#else
    return vqrdmulhq_s32(s, t);
#endif
}
#endif

template <typename T>
inline void outputRow(const AccOf<T>* a, int w, T* dst, int n, int32_t t, float inv) {
    int x = 0;
#if defined(OZI_HAVE_NEON)
    if constexpr (std::is_floating_point<T>::value) {
        const float32x4_t iv = vdupq_n_f32(inv);
        for (; x + 8 <= n; x += 8) {
            vst1q_f32(dst + x, vmulq_f32(vsubq_f32(vld1q_f32(a + x + w), vld1q_f32(a + x)), iv));
            vst1q_f32(dst + x + 4, vmulq_f32(vsubq_f32(vld1q_f32(a + x + 4 + w), vld1q_f32(a + x + 4)), iv));
        }
    } else {
        const uint32_t* ai = a;
        const int32x4_t tv = vdupq_n_s32(t);
        for (; x + 8 <= n; x += 8) {
            const int32x4_t s0 =
                mulQ31(vreinterpretq_s32_u32(vsubq_u32(vld1q_u32(ai + x + w), vld1q_u32(ai + x))), tv);
            const int32x4_t s1 = mulQ31(
                vreinterpretq_s32_u32(vsubq_u32(vld1q_u32(ai + x + 4 + w), vld1q_u32(ai + x + 4))), tv);
            if constexpr (std::is_same<T, uint8_t>::value) {
                vst1_u8(dst + x, vqmovn_u16(vcombine_u16(vqmovun_s32(s0), vqmovun_s32(s1))));
            } else if constexpr (std::is_same<T, uint16_t>::value) {
                vst1q_u16(dst + x, vcombine_u16(vqmovun_s32(s0), vqmovun_s32(s1)));
            } else {
                vst1q_s16(dst + x, vcombine_s16(vqmovn_s32(s0), vqmovn_s32(s1)));
            }
        }
    }
#endif
    for (; x < n; ++x) {
        if constexpr (std::is_floating_point<T>::value) {
            dst[x] = (a[x + w] - a[x]) * inv;
        } else {
            dst[x] = toPixel<T>(a[x + w] - a[x], t);
        }
    }
}

inline int reflect101(int j, int n) {
    if (j < 0) j = -j;
    if (j > n - 1) j = 2 * (n - 1) - j;
    return std::min(std::max(j, 0), n - 1);
}
inline int mapIndex(int j, int n, BoxBorder border) {
    return border == BoxBorder::Replicate ? std::min(std::max(j, 0), n - 1) : reflect101(j, n);
}

// One padded row (or incoming-minus-outgoing pair) into the accumulator: the r border columns on each
// side by the border rule, the W image columns by the vector prefix.
template <typename T>
void addPadded(AccOf<T>* A, const T* in, const T* out, int W, int r, BoxBorder border) {
    using Acc = AccOf<T>;
    auto value = [&](int c) {
        const int m = mapIndex(c, W, border);
        return out ? Acc(widen(in[m]) - widen(out[m])) : widen(in[m]);
    };
    Acc* acc = A + 1;
    Acc carry = 0;
    for (int k = 0; k < r; ++k) {
        carry += value(k - r);
        acc[k] += carry;
    }
    carry = out ? prefixDiff<T>(acc + r, in, out, W, carry) : prefixRow<T>(acc + r, in, W, carry);
    for (int k = 0; k < r; ++k) {
        carry += value(W + k);
        acc[r + W + k] += carry;
    }
}

// Float windows are rebuilt at every row that is a multiple of this (bands that start there therefore
// give the same bits as one call over the whole image).
constexpr int kFloatRebuildRows = 64;

}  // namespace

template <typename T>
bool boxWindowFits(int64_t w) {
    if constexpr (std::is_floating_point<T>::value) {
        return true;
    } else {
        // Largest magnitude the box sum reaches in either direction (S16: 32767, as -32768 * w^2 then
        // still fits below zero).
        const int64_t peak = std::max<int64_t>(std::numeric_limits<T>::max(), -int64_t{std::numeric_limits<T>::min()} - 1);
        return w * w * peak <= std::numeric_limits<int32_t>::max();
    }
}

bool boxPlanesOverlap(const YImage& a, const YImage& b, int bytesPerSample) {
    const int64_t rowA = static_cast<int64_t>(a.width) * bytesPerSample;
    const int64_t rowB = static_cast<int64_t>(b.width) * bytesPerSample;
    const auto lo = [](const YImage& im) { return reinterpret_cast<uintptr_t>(im.data[0]); };
    const uintptr_t aEnd = lo(a) + static_cast<uintptr_t>(static_cast<int64_t>(a.height - 1) * a.stride[0] + rowA);
    const uintptr_t bEnd = lo(b) + static_cast<uintptr_t>(static_cast<int64_t>(b.height - 1) * b.stride[0] + rowB);
    if (!(lo(a) < bEnd && lo(b) < aEnd)) return false;
    if (a.stride[0] != b.stride[0]) return true;
    // Same pitch: the rows of one image may lie between the rows of the other (side by side).
    const int64_t s = a.stride[0];
    const int64_t d = static_cast<int64_t>(lo(b) >= lo(a) ? lo(b) - lo(a) : lo(a) - lo(b)) % s;
    const int64_t before = lo(b) >= lo(a) ? rowA : rowB;  // row length of the image that starts first
    const int64_t after = lo(b) >= lo(a) ? rowB : rowA;
    return d < before || d > s - after;
}

bool boxRowsAligned(const YImage& img, int bytesPerSample) {
    return reinterpret_cast<uintptr_t>(img.data[0]) % static_cast<uintptr_t>(bytesPerSample) == 0 &&
           img.stride[0] % bytesPerSample == 0;
}

template <typename T>
int boxBlurBand(const YImage& src, YImage& dst, int radius, int first, int last, BoxBorder border, int extraWords) {
    using Acc = AccOf<T>;
    const int W = src.width, H = src.height, r = radius, w = 2 * radius + 1;
    const int words = W + 2 * r + extraWords;
    Acc* A = static_cast<Acc*>(oziGuardedMalloc(words * static_cast<int32_t>(sizeof(Acc))));
    if (A == nullptr) return 5;
    std::memset(A, 0, static_cast<size_t>(words) * sizeof(Acc));

    auto row = [&](int j) {
        return reinterpret_cast<const T*>(src.data[0] + static_cast<int64_t>(mapIndex(j, H, border)) * src.stride[0]);
    };
    const int32_t t = static_cast<int32_t>(0x80000000u / static_cast<uint32_t>(w * w));
    const float inv = 1.0f / static_cast<float>(w * w);

    auto buildWindow = [&](int y) {
        for (int j = y - r; j <= y + r; ++j) addPadded<T>(A, row(j), nullptr, W, r, border);
    };
    buildWindow(first);
    for (int y = first; y < last; ++y) {
        if (std::is_floating_point<T>::value && y > first && y % kFloatRebuildRows == 0) {
            // Float sums drift as rows are added and taken away: start the window afresh now and then.
            std::memset(A, 0, static_cast<size_t>(words) * sizeof(Acc));
            buildWindow(y);
        } else if (y > first) {
            const T* in = row(y + r);
            const T* out = row(y - r - 1);
            if (in != out) addPadded<T>(A, in, out, W, r, border);
        }
        outputRow<T>(A, w, reinterpret_cast<T*>(dst.data[0] + static_cast<int64_t>(y) * dst.stride[0]), W, t, inv);
    }
    oziGuardedFree(A);
    return 0;
}

template bool boxWindowFits<uint8_t>(int64_t);
template bool boxWindowFits<uint16_t>(int64_t);
template bool boxWindowFits<int16_t>(int64_t);
template bool boxWindowFits<float>(int64_t);
template int boxBlurBand<uint8_t>(const YImage&, YImage&, int, int, int, BoxBorder, int);
template int boxBlurBand<uint16_t>(const YImage&, YImage&, int, int, int, BoxBorder, int);
template int boxBlurBand<int16_t>(const YImage&, YImage&, int, int, int, BoxBorder, int);
template int boxBlurBand<float>(const YImage&, YImage&, int, int, int, BoxBorder, int);

}  // namespace ozi

extern "C" int oziBoxBlurRows(const YImage* src, YImage* dst, int radius, int first, int last) {
    OZI_CHECK_RET(oziImageCheck(src));
    OZI_CHECK_RET(oziImageCheck(dst));
    OZI_CHECK_RET(oziCheckRowRange(dst->height, first, last));
    if (radius < 1 || src->data[0] == dst->data[0]) return 3;
    const int64_t w = 2 * static_cast<int64_t>(radius) + 1;
    if (src->width < 32 || w >= last - first || src->width < w || src->height < 24) return 4;
    if (src->format != OZI_GRAY || dst->format != OZI_GRAY || dst->width != src->width ||
        dst->height != src->height || ozi::boxPlanesOverlap(*src, *dst, 1)) {
        return 3;
    }
    // Box sums above 2^31 - 1 would wrap: refuse such windows instead of writing wrong means.
    if (!ozi::boxWindowFits<uint8_t>(w)) return 4;
    return ozi::boxBlurBand<uint8_t>(*src, *dst, radius, first, last, ozi::BoxBorder::Replicate, 101);
}
