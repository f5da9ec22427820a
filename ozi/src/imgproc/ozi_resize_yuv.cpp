// YUV 4:2:0 resize paths: NV12/NV21 with exact 2:1, 2x and 4x routes, P010/P016, nearest chroma
// sampling, and the exact 4:1 reductions of the quarter-size route.
//
// Luma row r goes with chroma row r / 2. Every route works on a band of destination rows and rounds
// it so that bands partitioning the destination write disjoint rows covering the image.
#include "ozi_resize_yuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../oziBase/ozi_resize_bilinear.h"
#include "oziBase/ozi_log.h"
#include "oziBase/ozi_neon.h"
#include "oziBase/ozi_resizer.h"
#include "ozi_image.h"
#include "ozi_resize.h"

namespace {

inline uint8_t* rowAt(uint8_t* base, int64_t row, int64_t pitch) { return base + row * pitch; }
inline const uint8_t* rowAt(const uint8_t* base, int64_t row, int64_t pitch) { return base + row * pitch; }

inline uint8_t r16(int v) { return static_cast<uint8_t>((v + 8) >> 4); }

#if defined(OZI_HAVE_NEON)
// Whole chroma pairs as 16-bit lanes from a byte address of any alignment. arm64 loads them in place;
// SIMDe's translation reads uint16_t objects, so there the bytes go through an aligned block.
inline uint16x8x2_t loadPairs2(const uint8_t* p) {
#if defined(ZELO_NEON_VIA_SIMDE)
    alignas(16) uint16_t block[16];
    std::memcpy(block, p, sizeof(block));
    return vld2q_u16(block);
#else
    return vld2q_u16(reinterpret_cast<const uint16_t*>(p));
#endif
}
inline uint16x8x4_t loadPairs4(const uint8_t* p) {
#if defined(ZELO_NEON_VIA_SIMDE)
    alignas(16) uint16_t block[32];
    std::memcpy(block, p, sizeof(block));
    return vld4q_u16(block);
#else
    return vld4q_u16(reinterpret_cast<const uint16_t*>(p));
#endif
}
#endif

// ---- channel split and merge of interleaved chroma rows ----

void splitRow(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs) {
    int32_t x = 0;
#if defined(OZI_HAVE_NEON)
    for (; x + 16 <= pairs; x += 16) {
        const uint8x16x2_t p = vld2q_u8(uv + 2 * x);
        vst1q_u8(u + x, p.val[0]);
        vst1q_u8(v + x, p.val[1]);
    }
#endif
    for (; x < pairs; ++x) {
        u[x] = uv[2 * x];
        v[x] = uv[2 * x + 1];
    }
}

void mergeRow(const uint8_t* u, const uint8_t* v, uint8_t* uv, int32_t pairs) {
    int32_t x = 0;
#if defined(OZI_HAVE_NEON)
    for (; x + 16 <= pairs; x += 16) {
        uint8x16x2_t p;
        p.val[0] = vld1q_u8(u + x);
        p.val[1] = vld1q_u8(v + x);
        vst2q_u8(uv + 2 * x, p);
    }
#endif
    for (; x < pairs; ++x) {
        uv[2 * x] = u[x];
        uv[2 * x + 1] = v[x];
    }
}

// ---- exact 2x chroma: bilinear weights 9, 3, 3, 1 in sixteenths ----

// One channel of the destination row nearer to source row n (f the other row): columns 2x + 1 and
// 2x + 2 for x in [from, W - 1) take R16(9 n[x] + 3 n[x+1] + 3 f[x] + f[x+1]) and
// R16(3 n[x] + 9 n[x+1] + f[x] + 3 f[x+1]); columns 0 and 2W - 1 copy n[0] and n[W - 1]. The output
// is every second byte from `out` (one channel of interleaved chroma).
void up2xChromaChannel(const uint8_t* n, const uint8_t* f, uint8_t* out, int32_t w, int32_t from) {
    out[0] = n[0];
    out[2 * (2 * w - 1)] = n[w - 1];
    for (int32_t x = from; x + 1 < w; ++x) {
        out[2 * (2 * x + 1)] = r16(9 * n[x] + 3 * n[x + 1] + 3 * f[x] + f[x + 1]);
        out[2 * (2 * x + 2)] = r16(3 * n[x] + 9 * n[x + 1] + f[x] + 3 * f[x + 1]);
    }
}

// Both channels of destination rows 2k - 1 (upper source row nearer) and 2k (lower row nearer), from
// the planar channel rows uU, uL (first channel) and vU, vL (second channel).
void up2xChromaPair(const uint8_t* uU, const uint8_t* uL, const uint8_t* vU, const uint8_t* vL, uint8_t* dUpper,
                    uint8_t* dLower, int32_t w) {
    int32_t x = 0;
#if defined(OZI_HAVE_NEON)
    const uint16x8_t k3 = vdupq_n_u16(3), k9 = vdupq_n_u16(9);
    // R16(9 n0 + 3 n1 + 3 f0 + f1); the sum stays below 2^12.
    auto blend = [&](uint8x8_t n0, uint8x8_t n1, uint8x8_t f0, uint8x8_t f1) {
        uint16x8_t s = vmulq_u16(vmovl_u8(n0), k9);
        s = vmlaq_u16(s, vmovl_u8(n1), k3);
        s = vmlaq_u16(s, vmovl_u8(f0), k3);
        return vrshrn_n_u16(vaddw_u8(s, f1), 4);
    };
    // 8 source columns per step: destination pairs 2x + 1 to 2x + 16 of both rows.
    for (; x + 9 <= w; x += 8) {
        const uint8x8_t a0 = vld1_u8(uU + x), a1 = vld1_u8(uU + x + 1);
        const uint8x8_t b0 = vld1_u8(uL + x), b1 = vld1_u8(uL + x + 1);
        const uint8x8_t c0 = vld1_u8(vU + x), c1 = vld1_u8(vU + x + 1);
        const uint8x8_t d0 = vld1_u8(vL + x), d1 = vld1_u8(vL + x + 1);
        uint8x8x4_t up, lo;
        up.val[0] = blend(a0, a1, b0, b1);
        up.val[1] = blend(c0, c1, d0, d1);
        up.val[2] = blend(a1, a0, b1, b0);
        up.val[3] = blend(c1, c0, d1, d0);
        lo.val[0] = blend(b0, b1, a0, a1);
        lo.val[1] = blend(d0, d1, c0, c1);
        lo.val[2] = blend(b1, b0, a1, a0);
        lo.val[3] = blend(d1, d0, c1, c0);
        vst4_u8(dUpper + 2 * (2 * x + 1), up);
        vst4_u8(dLower + 2 * (2 * x + 1), lo);
    }
#endif
    up2xChromaChannel(uU, uL, dUpper, w, x);
    up2xChromaChannel(vU, vL, dUpper + 1, w, x);
    up2xChromaChannel(uL, uU, dLower, w, x);
    up2xChromaChannel(vL, vU, dLower + 1, w, x);
}

// Planar temporary rows of the chroma enlargements.
struct ChannelRows {
    uint8_t* u;
    uint8_t* v;
    int64_t pitch;
    uint8_t* uRow(int64_t r) const { return u + r * pitch; }
    uint8_t* vRow(int64_t r) const { return v + r * pitch; }
};

// A failed entry check of the exact-quarter paths: logged, its code returned.
#define OZI_QUARTER_CHECK(expr)                                                            \
    do {                                                                                   \
        const int ozi_q_ = (expr);                                                         \
        if (ozi_q_ != 0) {                                                                 \
            OZI_LOG_RET(ozi_q_);                                                               \
            return ozi_q_;                                                                 \
        }                                                                                  \
    } while (0)

}  // namespace

// ---------------------------------------------------------------------------------------------
// Exact 2:1 reduction

void oziDownscaleY2x(uint8_t* dst, const uint8_t* src, int32_t srcWidth, int32_t srcRows, int64_t srcPitch,
                     int64_t dstPitch) {
    oziDown2xU8C1(src, dst, srcRows / 2, srcWidth / 2, srcPitch, dstPitch);
}

void oziDownscaleUV2x(uint8_t* dst, const uint8_t* src, int32_t srcPairs, int32_t srcRows, int64_t srcPitch,
                      int64_t dstPitch) {
    const int32_t outPairs = srcPairs / 2;
    for (int32_t i = 0; i < srcRows / 2; ++i) {
        const uint8_t* a = rowAt(src, 2 * i, srcPitch);
        const uint8_t* b = rowAt(src, 2 * i + 1, srcPitch);
        uint8_t* d = rowAt(dst, i, dstPitch);
        int32_t k = 0;
#if defined(OZI_HAVE_NEON)
        // 16 source pairs -> 8 destination pairs: units 2k and 2k + 1 as 16-bit lanes.
        for (; k + 8 <= outPairs; k += 8) {
            const uint16x8x2_t pa = loadPairs2(a + 4 * k);
            const uint16x8x2_t pb = loadPairs2(b + 4 * k);
            uint16x8_t lo = vaddl_u8(vget_low_u8(vreinterpretq_u8_u16(pa.val[0])),
                                     vget_low_u8(vreinterpretq_u8_u16(pa.val[1])));
            uint16x8_t hi = vaddl_u8(vget_high_u8(vreinterpretq_u8_u16(pa.val[0])),
                                     vget_high_u8(vreinterpretq_u8_u16(pa.val[1])));
            lo = vaddq_u16(lo, vaddl_u8(vget_low_u8(vreinterpretq_u8_u16(pb.val[0])),
                                        vget_low_u8(vreinterpretq_u8_u16(pb.val[1]))));
            hi = vaddq_u16(hi, vaddl_u8(vget_high_u8(vreinterpretq_u8_u16(pb.val[0])),
                                        vget_high_u8(vreinterpretq_u8_u16(pb.val[1]))));
            vst1q_u8(d + 2 * k, vcombine_u8(vrshrn_n_u16(lo, 2), vrshrn_n_u16(hi, 2)));
        }
#endif
        for (; k < outPairs; ++k)
            for (int c = 0; c < 2; ++c) {
                const int sum = a[4 * k + c] + a[4 * k + 2 + c] + b[4 * k + c] + b[4 * k + 2 + c];
                d[2 * k + c] = static_cast<uint8_t>((sum + 2) >> 2);
            }
    }
}

// ---------------------------------------------------------------------------------------------
// Exact 2x enlargement

void oziUpscaleY2x(uint8_t* dst, const uint8_t* src, int32_t srcWidth, int32_t srcRows, int64_t srcPitch,
                   int64_t dstPitch, bool top, bool bottom) {
    oziUp2x<uint8_t>(src, dst, srcWidth, srcRows, srcPitch, dstPitch, top, bottom, 1);
}

int oziUpscaleUV2x(void* memHandle, uint8_t* dst, const uint8_t* src, int32_t srcPairs, int32_t srcRows,
                   int64_t srcPitch, int64_t dstPitch, bool top, bool bottom) {
    if (srcRows < 1) return 0;
    const int32_t w = srcPairs;
    // The band's source rows and the row above it (unless it starts at the top), one image per channel.
    YImage uImg = oziImageAlloc(memHandle, w, srcRows + 1, OZI_GRAY);
    YImage vImg = oziImageAlloc(memHandle, w, srcRows + 1, OZI_GRAY);
    uint8_t* edgeU = static_cast<uint8_t*>(ozi::resizeAlloc(memHandle, 2 * static_cast<int64_t>(w)));
    uint8_t* edgeV = static_cast<uint8_t*>(ozi::resizeAlloc(memHandle, 2 * static_cast<int64_t>(w)));
    if (edgeU == nullptr || edgeV == nullptr) OZI_LOG(6, "%s %d ptr=%p\n", __FILE__, __LINE__, nullptr);
    int ret = 0;
    if (uImg.data[0] == nullptr || vImg.data[0] == nullptr || edgeU == nullptr || edgeV == nullptr) {
        ret = 5;
    } else {
        const int32_t above = top ? 0 : 1;
        const ChannelRows ch{uImg.data[0], vImg.data[0], uImg.stride[0]};
        for (int32_t r = -above; r < srcRows; ++r) splitRow(rowAt(src, r, srcPitch), ch.uRow(r + above), ch.vRow(r + above), w);
        // Temporary row t holds source row t - above (relative to the band's first source row).
        auto edgeRow = [&](int32_t t, uint8_t* out) {
            oziUp2xEdgeRow<uint8_t>(ch.uRow(t), edgeU, w, 1);
            oziUp2xEdgeRow<uint8_t>(ch.vRow(t), edgeV, w, 1);
            mergeRow(edgeU, edgeV, out, 2 * w);
        };
        if (top) edgeRow(0, dst);
        // Row pairs 2k - 1, 2k (relative to dst) for the source rows k with a row above them.
        for (int32_t k = top ? 1 : 0; k < srcRows; ++k) {
            const int32_t t = k + above;
            up2xChromaPair(ch.uRow(t - 1), ch.uRow(t), ch.vRow(t - 1), ch.vRow(t), rowAt(dst, 2 * k - 1, dstPitch),
                           rowAt(dst, 2 * k, dstPitch), w);
        }
        if (bottom) edgeRow(srcRows - 1 + above, rowAt(dst, 2 * srcRows - 1, dstPitch));
    }
    if (edgeU != nullptr) oziMemFree(memHandle, edgeU);
    if (edgeV != nullptr) oziMemFree(memHandle, edgeV);
    if (uImg.data[0] != nullptr) oziImageFree(memHandle, &uImg);
    if (vImg.data[0] != nullptr) oziImageFree(memHandle, &vImg);
    return ret;
}

// ---------------------------------------------------------------------------------------------
// Exact 4x enlargement

void oziUpscaleY4x(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcRows, int64_t srcPitch,
                   int64_t dstPitch, bool top, bool bottom) {
    oziUp4x<uint8_t>(src, dst, srcWidth, srcRows, srcPitch, dstPitch, top, bottom, 1);
}

int oziUpscaleUV4x(const uint8_t* src, uint8_t* dst, int32_t srcPairs, int32_t srcRows, int64_t srcPitch,
                   int64_t dstPitch, bool top, bool bottom) {
    if (srcRows < 1) return 0;
    const int32_t w = srcPairs, w4 = 4 * srcPairs;
    // Two source rows per channel in, six enlarged rows per channel out: edge rows at 0 and 1, the
    // middle rows of the pair at 2 to 5.
    YImage tmp[4] = {};
    bool missing = false;
    for (int i = 0; i < 4; ++i) {
        const int32_t tw = i < 2 ? w : w4, th = i < 2 ? 2 : 6;
        void* buf = oziGuardedMalloc(tw * th);
        tmp[i] = oziImageAttach(tw, th, OZI_GRAY, 0, 0, buf, static_cast<int64_t>(tw) * th);
        if (tmp[i].data[0] == nullptr) {
            OZI_LOG(6, "%s %d zeloImage.data[0]=%p\n", __FILE__, __LINE__, static_cast<void*>(tmp[i].data[0]));
            if (buf != nullptr) oziGuardedFree(buf);
            missing = true;
            break;
        }
    }
    if (!missing) {
        const ChannelRows in{tmp[0].data[0], tmp[1].data[0], w};
        const ChannelRows out{tmp[2].data[0], tmp[3].data[0], w4};
        auto edgeRows = [&](const uint8_t* uv, uint8_t* d) {
            splitRow(uv, in.uRow(0), in.vRow(0), w);
            oziUp4xEdgeRows<uint8_t>(in.uRow(0), out.uRow(0), w, w, w4, w4, 1);
            oziUp4xEdgeRows<uint8_t>(in.vRow(0), out.vRow(0), w, w, w4, w4, 1);
            for (int r = 0; r < 2; ++r) mergeRow(out.uRow(r), out.vRow(r), rowAt(d, r, dstPitch), w4);
        };
        if (top) edgeRows(src, dst);
        const int32_t pairs = srcRows - (bottom ? 1 : 0);
        for (int32_t k = 0; k < pairs; ++k) {
            splitRow(rowAt(src, k, srcPitch), in.uRow(0), in.vRow(0), w);
            splitRow(rowAt(src, k + 1, srcPitch), in.uRow(1), in.vRow(1), w);
            oziUp4xRowsU8(in.u, out.u, 0, w, w, w4, false);
            oziUp4xRowsU8(in.v, out.v, 0, w, w, w4, false);
            for (int r = 0; r < 4; ++r) mergeRow(out.uRow(2 + r), out.vRow(2 + r), rowAt(dst, 4 * k + 2 + r, dstPitch), w4);
        }
        if (bottom) edgeRows(rowAt(src, srcRows - 1, srcPitch), rowAt(dst, 4 * srcRows - 2, dstPitch));
    }
    for (YImage& t : tmp)
        if (t.data[0] != nullptr) oziGuardedFree(t.data[0]);
    return missing ? 5 : 0;
}

// ---------------------------------------------------------------------------------------------
// Routes

YImage ozi::chromaView(const YImage& img, uint32_t viewFormat) {
    const int32_t h = img.height / 2;
    YImage v = oziImageAttach(img.width / 2, h, viewFormat, 0, 0, img.data[1], static_cast<int64_t>(img.stride[1]) * h);
    if (v.data[0] != nullptr) v.stride[0] = img.stride[1];
    return v;
}

namespace {

bool isFormat(const YImage& a, uint32_t f1, uint32_t f2) { return a.format == f1 || a.format == f2; }

// 0 when src and dst are 4:2:0 images of the given formats with both planes and even sizes and the
// band lies inside dst, else 3.
int checkYuvPair(const YImage* src, const YImage* dst, int32_t first, int32_t last, uint32_t f1, uint32_t f2) {
    if (src == nullptr || dst == nullptr) return 3;
    if (oziImageCheck(src) != 0 || oziImageCheck(dst) != 0 || oziCheckRowRange(dst->height, first, last) != 0) return 3;
    if (!isFormat(*src, f1, f2) || !isFormat(*dst, f1, f2)) return 3;
    return 0;
}

// Plane 0 holds whole 16-bit samples: an even pitch and an even address.
bool whole16BitRows(const YImage& img) {
    return img.stride[0] % 2 == 0 && reinterpret_cast<uintptr_t>(img.data[0]) % alignof(uint16_t) == 0;
}

// Clamped chroma band of the luma band [first, last): [first / 2, last / 2) inside the view's rows.
void chromaBand(int32_t first, int32_t last, int32_t chromaRows, int32_t& cf, int32_t& cl) {
    cf = std::min(first / 2, chromaRows);
    cl = std::min(last / 2, chromaRows);
}

template <int Unit>
int nearestUnits(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last, uint32_t viewFormat) {
    if (src == nullptr || dst == nullptr || src->format != viewFormat || dst->format != viewFormat) return 3;
    if (src->data[0] == nullptr || dst->data[0] == nullptr || src->width < 1 || src->height < 1 || dst->width < 1 ||
        oziCheckRowRange(dst->height, first, last) != 0) {
        return 3;
    }
    const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    uint16_t* table = oziResizeTable(memHandle, sw, dw);
    if (table == nullptr) {
        OZI_LOG(6, "%s %d ptr=%p\n", __FILE__, __LINE__, nullptr);
        return 5;
    }
    const int64_t rowBytes = static_cast<int64_t>(dw) * Unit;
    uint8_t* buf[2] = {static_cast<uint8_t*>(ozi::resizeAlloc(memHandle, rowBytes)),
                       static_cast<uint8_t*>(ozi::resizeAlloc(memHandle, rowBytes))};
    int ret = 0;
    if (buf[0] == nullptr || buf[1] == nullptr) {
        ret = 5;
    } else {
        const uint16_t* weight = oziTableWeights(table, dw);
        const uint16_t* left = oziTableLeft(table, dw);
        const uint16_t* right = oziTableRight(table, dw);
        int32_t held[2] = {-1, -1};  // source rows sampled into buf[0], buf[1]
        auto sample = [&](int32_t r) -> const uint8_t* {
            for (int i = 0; i < 2; ++i)
                if (held[i] == r) return buf[i];
            // Replace the buffer that does not hold the row sampled last.
            const int i = held[0] == -1 || (held[1] != -1 && held[0] < held[1]) ? 0 : 1;
            const uint8_t* s = rowAt(src->data[0], r, src->stride[0]);
            for (int32_t k = 0; k < dw; ++k) {
                const int32_t col = weight[k] < 128 ? left[k] : right[k];
                std::memcpy(buf[i] + static_cast<int64_t>(k) * Unit, s + static_cast<int64_t>(col) * Unit, Unit);
            }
            held[i] = r;
            return buf[i];
        };
        for (int32_t i = first; i < last; ++i) {
            const float y = ozi::resizeSourcePos(sh, dh, i);
            const int32_t top = static_cast<int32_t>(std::min(std::max(y, 0.0f), static_cast<float>(sh - 1)));
            const int32_t bottom = static_cast<int32_t>(std::min(std::max(y + 1.0f, 0.0f), static_cast<float>(sh - 1)));
            const int32_t wy = static_cast<int32_t>(std::fabs(256.0f * (y - static_cast<float>(top))));
            std::memcpy(rowAt(dst->data[0], i, dst->stride[0]), sample(wy < 128 ? top : bottom), static_cast<size_t>(rowBytes));
        }
    }
    for (uint8_t* b : buf)
        if (b != nullptr) oziMemFree(memHandle, b);
    oziMemFree(memHandle, table);
    return ret;
}

}  // namespace

extern "C" {

int oziResizeNearestUV(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last) {
    return nearestUnits<2>(memHandle, src, dst, first, last, OZI_UV_U8);
}

int oziResizeNearestUV16(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last) {
    return nearestUnits<4>(memHandle, src, dst, first, last, 43);
}

int oziResizeNv12(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last) {
    if (checkYuvPair(src, dst, first, last, OZI_NV12, OZI_NV21) != 0) return 3;
    const int32_t W = src->width, H = src->height, w = dst->width, h = dst->height;
    const int64_t sp0 = src->stride[0], dp0 = dst->stride[0], sp1 = src->stride[1], dp1 = dst->stride[1];

    if (H == 2 * h && W == 2 * w && w >= 16) {
        // 2:1: luma rows [first, last) rounded down to even, chroma rows [first / 2, last / 2).
        const int32_t f = first & ~1, l = last & ~1;
        if (l > f) oziDownscaleY2x(rowAt(dst->data[0], f, dp0), rowAt(src->data[0], 2 * f, sp0), W, 2 * (l - f), sp0, dp0);
        int32_t cf, cl;
        chromaBand(first, last, h / 2, cf, cl);
        if (cl > cf) oziDownscaleUV2x(rowAt(dst->data[1], cf, dp1), rowAt(src->data[1], 2 * cf, sp1), W / 2, 2 * (cl - cf), sp1, dp1);
        return 0;
    }
    if (h == 2 * H && w == 2 * W && W >= 16) {
        // 2x: both band ends rounded down to a multiple of 4 (2 chroma rows).
        const int32_t v = first & ~3, e = last & ~3;
        if (e <= v) return 0;
        const bool top = v == 0, bottom = e == h;
        oziUpscaleY2x(rowAt(dst->data[0], v, dp0), rowAt(src->data[0], v / 2, sp0), W, (e - v) / 2, sp0, dp0, top, bottom);
        return oziUpscaleUV2x(memHandle, rowAt(dst->data[1], v / 2, dp1), rowAt(src->data[1], v / 4, sp1), W / 2,
                              (e - v) / 4, sp1, dp1, top, e / 2 == h / 2);
    }
    if (h == 4 * H && w == 4 * W && W >= 16) {
        // 4x: both band ends rounded down to a multiple of 8 (4 chroma rows).
        const int32_t v = first & ~7, e = last & ~7;
        if (e <= v) return 0;
        const bool top = v == 0, bottom = e == h;
        oziUpscaleY4x(rowAt(src->data[0], v / 4, sp0), rowAt(dst->data[0], v, dp0), W, (e - v) / 4, sp0, dp0, top, bottom);
        return oziUpscaleUV4x(rowAt(src->data[1], v / 8, sp1), rowAt(dst->data[1], v / 2, dp1), W / 2, (e - v) / 8,
                              sp1, dp1, top, e / 2 == h / 2);
    }
    // General: luma by the 8-bit resizer over the band rounded down to even, chroma by nearest sampling.
    const YImage uvSrc = ozi::chromaView(*src, OZI_UV_U8);
    YImage uvDst = ozi::chromaView(*dst, OZI_UV_U8);
    const int32_t f = first & ~1, l = last & ~1;
    const int lumaRet = l > f ? oziResizeTyped<uint8_t>(memHandle, src, dst, f, l, 1) : 0;
    int32_t cf, cl;
    chromaBand(first, last, uvDst.height, cf, cl);
    const int chromaRet = cl > cf ? oziResizeNearestUV(memHandle, &uvSrc, &uvDst, cf, cl) : 0;
    return lumaRet | chromaRet;
}

int oziResizeP010(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last) {
    if (checkYuvPair(src, dst, first, last, OZI_P010, OZI_P016) != 0) return 3;
    // The luma resizer takes whole, aligned 16-bit samples only: a plane it would refuse is refused
    // here, before the chroma plane is written.
    if (!whole16BitRows(*src) || !whole16BitRows(*dst)) return 3;
    const YImage uvSrc = ozi::chromaView(*src, 43);
    YImage uvDst = ozi::chromaView(*dst, 43);
    const int lumaRet = oziResizeTyped<uint16_t>(memHandle, src, dst, first, last, 1);
    int32_t cf, cl;
    chromaBand(first, last, uvDst.height, cf, cl);
    const int chromaRet = cl > cf ? oziResizeNearestUV16(memHandle, &uvSrc, &uvDst, cf, cl) : 0;
    return lumaRet | chromaRet;
}

int oziResizeQuarterY(const YImage* src, YImage* dst, int32_t first, int32_t last) {
    OZI_QUARTER_CHECK(oziImageCheck(src));
    OZI_QUARTER_CHECK(oziImageCheck(dst));
    OZI_QUARTER_CHECK(oziCheckRowRange(dst->height, first, last));
    if (src->format != OZI_GRAY || dst->format != OZI_GRAY || dst->width != src->width / 4 ||
        dst->height != src->height / 4 || src->data[0] == nullptr || dst->data[0] == nullptr) {
        return 3;
    }
    oziDown4xU8C1(src->data[0], rowAt(dst->data[0], first, dst->stride[0]), src->width, src->height, src->stride[0],
                  dst->stride[0], first, last);
    return 0;
}

int oziResizeQuarterUV(const YImage* src, YImage* dst, int32_t first, int32_t last) {
    OZI_QUARTER_CHECK(oziImageCheck(src));
    OZI_QUARTER_CHECK(oziImageCheck(dst));
    OZI_QUARTER_CHECK(oziCheckRowRange(dst->height, first, last));
    if (src->format != OZI_UV_U8 || dst->format != OZI_UV_U8 || dst->width != src->width / 4 ||
        dst->height != src->height / 4 || src->data[0] == nullptr || dst->data[0] == nullptr) {
        return 3;
    }
    const int32_t pairs = dst->width, lastRow = src->height - 1;
    const int64_t sp = src->stride[0];
    for (int32_t i = first; i < last; ++i) {
        // Pairs 4k + 1 and 4k + 2 of source rows 4i + 1 and min(4i + 2, H - 1).
        const uint8_t* a = rowAt(src->data[0], 4 * static_cast<int64_t>(i) + 1, sp) + 2;
        const uint8_t* b = rowAt(src->data[0], std::min(4 * i + 2, lastRow), sp) + 2;
        uint8_t* d = rowAt(dst->data[0], i, dst->stride[0]);
        int32_t k = 0;
#if defined(OZI_HAVE_NEON)
        // 8 destination pairs per step; 16-bit lanes are whole pairs, lanes 0 and 1 of each group of
        // four are pairs 4k + 1 and 4k + 2 (the pointers start at pair 1).
        for (; k + 8 <= pairs && 4 * (k + 8) + 1 <= src->width; k += 8) {
            const uint16x8x4_t pa = loadPairs4(a + 8 * k);
            const uint16x8x4_t pb = loadPairs4(b + 8 * k);
            uint16x8_t lo = vaddl_u8(vget_low_u8(vreinterpretq_u8_u16(pa.val[0])), vget_low_u8(vreinterpretq_u8_u16(pa.val[1])));
            uint16x8_t hi = vaddl_u8(vget_high_u8(vreinterpretq_u8_u16(pa.val[0])), vget_high_u8(vreinterpretq_u8_u16(pa.val[1])));
            lo = vaddq_u16(lo, vaddl_u8(vget_low_u8(vreinterpretq_u8_u16(pb.val[0])), vget_low_u8(vreinterpretq_u8_u16(pb.val[1]))));
            hi = vaddq_u16(hi, vaddl_u8(vget_high_u8(vreinterpretq_u8_u16(pb.val[0])), vget_high_u8(vreinterpretq_u8_u16(pb.val[1]))));
            vst1q_u8(d + 2 * k, vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2)));
        }
#endif
        for (; k < pairs; ++k)
            for (int c = 0; c < 2; ++c) {
                const int sum = a[8 * k + c] + a[8 * k + 2 + c] + b[8 * k + c] + b[8 * k + 2 + c];
                d[2 * k + c] = static_cast<uint8_t>(sum >> 2);
            }
    }
    return 0;
}

}  // extern "C"
