// NEON intrinsics for the image kernels and the colour conversions.
// arm64: the compiler's own header. Elsewhere: SIMDe's translation with native names, plus the few
// intrinsics that SIMDe lacks. OZI_HAVE_NEON is defined when SIMD paths are built (ZELO_USE_NEON);
// without it only the scalar definitions are compiled.
#ifndef OZI_BASE_OZI_NEON_H
#define OZI_BASE_OZI_NEON_H

#if defined(ZELO_USE_NEON)
#define OZI_HAVE_NEON 1
#if defined(ZELO_NEON_VIA_SIMDE)
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/arm/neon.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace ozi_neon_polyfill {

inline int32_t satToS32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

template <typename Round>
inline int32x4_t cvtRound(float32x4_t a, Round r) {
    float in[4];
    int32_t out[4];
    vst1q_f32(in, a);
    for (int i = 0; i < 4; ++i) out[i] = satToS32(r(in[i]));
    return vld1q_s32(out);
}

template <typename Op>
inline float32x4_t mapF32(float32x4_t a, float32x4_t b, Op op) {
    float x[4], y[4], o[4];
    vst1q_f32(x, a);
    vst1q_f32(y, b);
    for (int i = 0; i < 4; ++i) o[i] = op(x[i], y[i]);
    return vld1q_f32(o);
}

}  // namespace ozi_neon_polyfill

#ifndef vcvtnq_s32_f32
inline int32x4_t vcvtnq_s32_f32(float32x4_t a) {
    return ozi_neon_polyfill::cvtRound(a, [](float v) { return std::nearbyint(v); });
}
#endif
#ifndef vcvtaq_s32_f32
inline int32x4_t vcvtaq_s32_f32(float32x4_t a) {
    return ozi_neon_polyfill::cvtRound(a, [](float v) { return std::round(v); });
}
#endif
#ifndef vcvtmq_s32_f32
inline int32x4_t vcvtmq_s32_f32(float32x4_t a) {
    return ozi_neon_polyfill::cvtRound(a, [](float v) { return std::floor(v); });
}
#endif
#ifndef vcvtpq_s32_f32
inline int32x4_t vcvtpq_s32_f32(float32x4_t a) {
    return ozi_neon_polyfill::cvtRound(a, [](float v) { return std::ceil(v); });
}
#endif
#ifndef vdivq_f32
inline float32x4_t vdivq_f32(float32x4_t a, float32x4_t b) {
    return ozi_neon_polyfill::mapF32(a, b, [](float x, float y) { return x / y; });
}
#endif
#ifndef vsqrtq_f32
inline float32x4_t vsqrtq_f32(float32x4_t a) {
    return ozi_neon_polyfill::mapF32(a, a, [](float x, float) { return std::sqrt(x); });
}
#endif
#ifndef vmulxq_f32
inline float32x4_t vmulxq_f32(float32x4_t a, float32x4_t b) {
    return ozi_neon_polyfill::mapF32(a, b, [](float x, float y) {
        if ((x == 0.0f && std::isinf(y)) || (std::isinf(x) && y == 0.0f)) {
            return (std::signbit(x) != std::signbit(y)) ? -2.0f : 2.0f;
        }
        return x * y;
    });
}
#endif
#ifndef vmlaq_lane_f32
#define vmlaq_lane_f32(a, b, v, lane) vmlaq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#endif
#ifndef vabal_u8
inline uint16x8_t vabal_u8(uint16x8_t a, uint8x8_t b, uint8x8_t c) { return vaddq_u16(a, vabdl_u8(b, c)); }
#endif
#ifndef vsliq_n_u8
#define vsliq_n_u8(a, b, n) \
    vorrq_u8(vshlq_n_u8((b), (n)), vandq_u8((a), vdupq_n_u8(static_cast<uint8_t>((1u << (n)) - 1u))))
#endif
#ifndef vcvtq_n_f32_u32
#define vcvtq_n_f32_u32(a, n) vmulq_n_f32(vcvtq_f32_u32(a), 1.0f / static_cast<float>(1u << (n)))
#endif
#ifndef vst1q_f32_x2
inline void vst1q_f32_x2(float32_t* p, float32x4x2_t v) {
    vst1q_f32(p, v.val[0]);
    vst1q_f32(p + 4, v.val[1]);
}
#endif

// SIMDe 0.7.4 translates a few frequent intrinsics element by element or through wider types; on x86
// with SSSE3 these are direct instruction sequences with the same results: the three-way structured
// loads and stores of bytes (byte shuffles), the widening shift of bytes and the saturating doubling
// multiply-high.
#if defined(__SSSE3__)
#include <tmmintrin.h>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace ozi_neon_polyfill {

// Shuffle mask taking byte 3 * k + channel - offset of a 16-byte block for lane k (-1 elsewhere).
constexpr char deinterleave3(int lane, int channel, int offset) {
    return (3 * lane + channel - offset >= 0 && 3 * lane + channel - offset < 16)
               ? static_cast<char>(3 * lane + channel - offset)
               : static_cast<char>(-1);
}

template <int kChannel, int kOffset>
inline __m128i gather3(__m128i block) {
    return _mm_shuffle_epi8(
        block, _mm_setr_epi8(deinterleave3(0, kChannel, kOffset), deinterleave3(1, kChannel, kOffset),
                             deinterleave3(2, kChannel, kOffset), deinterleave3(3, kChannel, kOffset),
                             deinterleave3(4, kChannel, kOffset), deinterleave3(5, kChannel, kOffset),
                             deinterleave3(6, kChannel, kOffset), deinterleave3(7, kChannel, kOffset),
                             deinterleave3(8, kChannel, kOffset), deinterleave3(9, kChannel, kOffset),
                             deinterleave3(10, kChannel, kOffset), deinterleave3(11, kChannel, kOffset),
                             deinterleave3(12, kChannel, kOffset), deinterleave3(13, kChannel, kOffset),
                             deinterleave3(14, kChannel, kOffset), deinterleave3(15, kChannel, kOffset)));
}

template <int kChannel>
inline __m128i channel3(__m128i a, __m128i b, __m128i c) {
    return _mm_or_si128(_mm_or_si128(gather3<kChannel, 0>(a), gather3<kChannel, 16>(b)), gather3<kChannel, 32>(c));
}

// Mask placing lane (offset + j) / 3 of a channel at byte j when (offset + j) % 3 is that channel.
constexpr char interleave3(int byte, int channel, int offset) {
    return ((offset + byte) % 3 == channel) ? static_cast<char>((offset + byte) / 3) : static_cast<char>(-1);
}

template <int kChannel, int kOffset>
inline __m128i scatter3(__m128i lanes) {
    return _mm_shuffle_epi8(
        lanes, _mm_setr_epi8(interleave3(0, kChannel, kOffset), interleave3(1, kChannel, kOffset),
                             interleave3(2, kChannel, kOffset), interleave3(3, kChannel, kOffset),
                             interleave3(4, kChannel, kOffset), interleave3(5, kChannel, kOffset),
                             interleave3(6, kChannel, kOffset), interleave3(7, kChannel, kOffset),
                             interleave3(8, kChannel, kOffset), interleave3(9, kChannel, kOffset),
                             interleave3(10, kChannel, kOffset), interleave3(11, kChannel, kOffset),
                             interleave3(12, kChannel, kOffset), interleave3(13, kChannel, kOffset),
                             interleave3(14, kChannel, kOffset), interleave3(15, kChannel, kOffset)));
}

template <int kOffset>
inline __m128i block3(__m128i x, __m128i y, __m128i z) {
    return _mm_or_si128(_mm_or_si128(scatter3<0, kOffset>(x), scatter3<1, kOffset>(y)), scatter3<2, kOffset>(z));
}

inline uint8x16x3_t ld3q_u8(const uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    uint8x16x3_t r;
    r.val[0] = simde_uint8x16_from_m128i(channel3<0>(a, b, c));
    r.val[1] = simde_uint8x16_from_m128i(channel3<1>(a, b, c));
    r.val[2] = simde_uint8x16_from_m128i(channel3<2>(a, b, c));
    return r;
}

inline void st3q_u8(uint8_t* p, uint8x16x3_t v) {
    const __m128i x = simde_uint8x16_to_m128i(v.val[0]);
    const __m128i y = simde_uint8x16_to_m128i(v.val[1]);
    const __m128i z = simde_uint8x16_to_m128i(v.val[2]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block3<0>(x, y, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), block3<16>(x, y, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), block3<32>(x, y, z));
}

// Saturating doubling multiply-high: sat16((2 a b) >> 16), from the high and low halves of a b.
inline int16x8_t qdmulhq_s16(int16x8_t a, int16x8_t b) {
    const __m128i x = simde_int16x8_to_m128i(a);
    const __m128i y = simde_int16x8_to_m128i(b);
    const __m128i r = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, y), 1), _mm_srli_epi16(_mm_mullo_epi16(x, y), 15));
    // Only -32768 * -32768 gives 0x8000 here; it saturates to 0x7FFF.
    return simde_int16x8_from_m128i(_mm_xor_si128(r, _mm_cmpeq_epi16(r, _mm_set1_epi16(INT16_MIN))));
}

// Widening shift left of 8 unsigned bytes.
inline uint16x8_t shll_n_u8(uint8x8_t a, int n) {
    uint8_t bytes[8];
    vst1_u8(bytes, a);
    const __m128i wide = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)), _mm_setzero_si128());
    return simde_uint16x8_from_m128i(_mm_sll_epi16(wide, _mm_cvtsi32_si128(n)));
}

// SIMDe 0.7.4 also moves the two- and four-way structured loads and stores element by element (or through
// generic shuffles): here they are byte shuffles and unpacks. 64-bit vectors travel in the low half of an
// SSE register.
template <typename V>
inline __m128i low64(V v) {
    static_assert(sizeof(V) == 8, "a 64-bit vector");
    long long bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return _mm_cvtsi64_si128(bits);
}

inline uint8x8_t u8x8(__m128i x) {
    const long long bits = _mm_cvtsi128_si64(x);
    uint8x8_t v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

inline __m128i load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store16(void* p, __m128i x) { _mm_storeu_si128(static_cast<__m128i*>(p), x); }

// Four blocks of four 32-bit groups each: block k's group c becomes group k of result c.
inline void transpose4x32(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}

// Each block's four 32-bit groups gathered by channel (four channels per pixel), then transposed.
inline void ld4blocks(const void* p, __m128i mask, __m128i out[4]) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (int k = 0; k < 4; ++k) out[k] = _mm_shuffle_epi8(load16(b + 16 * k), mask);
    transpose4x32(out[0], out[1], out[2], out[3]);
}

inline uint8x16x4_t ld4q_u8(const uint8_t* p) {
    __m128i v[4];
    ld4blocks(p, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), v);
    uint8x16x4_t r;
    for (int c = 0; c < 4; ++c) r.val[c] = simde_uint8x16_from_m128i(v[c]);
    return r;
}

inline uint16x8x4_t ld4q_u16(const uint16_t* p) {
    __m128i v[4];
    ld4blocks(p, _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15), v);
    uint16x8x4_t r;
    for (int c = 0; c < 4; ++c) r.val[c] = simde_uint16x8_from_m128i(v[c]);
    return r;
}

// Even elements into the low half of a block, odd ones into the high half.
inline __m128i evensOdds8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
}
inline __m128i evensOdds16(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
}

inline uint8x16x2_t ld2q_u8(const uint8_t* p) {
    const __m128i a = evensOdds8(load16(p)), b = evensOdds8(load16(p + 16));
    uint8x16x2_t r;
    r.val[0] = simde_uint8x16_from_m128i(_mm_unpacklo_epi64(a, b));
    r.val[1] = simde_uint8x16_from_m128i(_mm_unpackhi_epi64(a, b));
    return r;
}

inline uint16x8x2_t ld2q_u16(const uint16_t* p) {
    const __m128i a = evensOdds16(load16(p)), b = evensOdds16(load16(p + 8));
    uint16x8x2_t r;
    r.val[0] = simde_uint16x8_from_m128i(_mm_unpacklo_epi64(a, b));
    r.val[1] = simde_uint16x8_from_m128i(_mm_unpackhi_epi64(a, b));
    return r;
}

inline uint8x8x2_t ld2_u8(const uint8_t* p) {
    const __m128i a = evensOdds8(load16(p));
    uint8x8x2_t r;
    r.val[0] = u8x8(a);
    r.val[1] = u8x8(_mm_unpackhi_epi64(a, a));
    return r;
}

inline void st2q_u8(uint8_t* p, uint8x16x2_t v) {
    const __m128i x = simde_uint8x16_to_m128i(v.val[0]), y = simde_uint8x16_to_m128i(v.val[1]);
    store16(p, _mm_unpacklo_epi8(x, y));
    store16(p + 16, _mm_unpackhi_epi8(x, y));
}

inline void st2q_u16(uint16_t* p, uint16x8x2_t v) {
    const __m128i x = simde_uint16x8_to_m128i(v.val[0]), y = simde_uint16x8_to_m128i(v.val[1]);
    store16(p, _mm_unpacklo_epi16(x, y));
    store16(p + 8, _mm_unpackhi_epi16(x, y));
}

inline void st2_u8(uint8_t* p, uint8x8x2_t v) { store16(p, _mm_unpacklo_epi8(low64(v.val[0]), low64(v.val[1]))); }

inline void st4_u8(uint8_t* p, uint8x8x4_t v) {
    const __m128i xy = _mm_unpacklo_epi8(low64(v.val[0]), low64(v.val[1]));
    const __m128i zw = _mm_unpacklo_epi8(low64(v.val[2]), low64(v.val[3]));
    store16(p, _mm_unpacklo_epi16(xy, zw));
    store16(p + 16, _mm_unpackhi_epi16(xy, zw));
}

// Four channels of eight 16-bit lanes into 32 interleaved lanes (two pixels per 16-byte block).
inline void st4x16(void* p, __m128i x, __m128i y, __m128i z, __m128i w) {
    uint8_t* b = static_cast<uint8_t*>(p);
    const __m128i xy0 = _mm_unpacklo_epi16(x, y), xy1 = _mm_unpackhi_epi16(x, y);
    const __m128i zw0 = _mm_unpacklo_epi16(z, w), zw1 = _mm_unpackhi_epi16(z, w);
    store16(b, _mm_unpacklo_epi32(xy0, zw0));
    store16(b + 16, _mm_unpackhi_epi32(xy0, zw0));
    store16(b + 32, _mm_unpacklo_epi32(xy1, zw1));
    store16(b + 48, _mm_unpackhi_epi32(xy1, zw1));
}

inline void st4q_u16(uint16_t* p, uint16x8x4_t v) {
    st4x16(p, simde_uint16x8_to_m128i(v.val[0]), simde_uint16x8_to_m128i(v.val[1]), simde_uint16x8_to_m128i(v.val[2]),
           simde_uint16x8_to_m128i(v.val[3]));
}

inline void st4q_s16(int16_t* p, int16x8x4_t v) {
    st4x16(p, simde_int16x8_to_m128i(v.val[0]), simde_int16x8_to_m128i(v.val[1]), simde_int16x8_to_m128i(v.val[2]),
           simde_int16x8_to_m128i(v.val[3]));
}

#if defined(__SSE4_1__)
template <typename V>
inline V from64(__m128i x) {
    static_assert(sizeof(V) == 8, "a 64-bit vector");
    const long long bits = _mm_cvtsi128_si64(x);
    V v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

// Widening multiply of two signed 32-bit lanes.
inline int64x2_t mull_s32(int32x2_t a, int32x2_t b) {
    const __m128i x = _mm_unpacklo_epi32(low64(a), low64(a)), y = _mm_unpacklo_epi32(low64(b), low64(b));
    return simde_int64x2_from_m128i(_mm_mul_epi32(x, y));
}

// Rounding shift right by n (1 to 32) narrowed to 32 bits: the kept bits n to n + 31 of a + 2^(n-1)
// are the same whichever way the shift fills the top, so a logical shift gives the arithmetic result.
inline int32x2_t rshrn_n_s64(int64x2_t a, int n) {
    const __m128i sum = _mm_add_epi64(simde_int64x2_to_m128i(a), _mm_set1_epi64x(static_cast<long long>(1ull << (n - 1))));
    const __m128i shifted = _mm_srl_epi64(sum, _mm_cvtsi32_si128(n));
    return from64<int32x2_t>(_mm_shuffle_epi32(shifted, _MM_SHUFFLE(2, 0, 2, 0)));
}
#endif  // __SSE4_1__

}  // namespace ozi_neon_polyfill

#if defined(__SSE4_1__)
#undef vmull_s32
#define vmull_s32(a, b) ozi_neon_polyfill::mull_s32((a), (b))
#undef vrshrn_n_s64
#define vrshrn_n_s64(a, n) ozi_neon_polyfill::rshrn_n_s64((a), (n))
#endif

#undef vld4q_u8
#define vld4q_u8(p) ozi_neon_polyfill::ld4q_u8(p)
#undef vld4q_u16
#define vld4q_u16(p) ozi_neon_polyfill::ld4q_u16(p)
#undef vld2q_u8
#define vld2q_u8(p) ozi_neon_polyfill::ld2q_u8(p)
#undef vld2q_u16
#define vld2q_u16(p) ozi_neon_polyfill::ld2q_u16(p)
#undef vld2_u8
#define vld2_u8(p) ozi_neon_polyfill::ld2_u8(p)
#undef vst2q_u8
#define vst2q_u8(p, v) ozi_neon_polyfill::st2q_u8((p), (v))
#undef vst2q_u16
#define vst2q_u16(p, v) ozi_neon_polyfill::st2q_u16((p), (v))
#undef vst2_u8
#define vst2_u8(p, v) ozi_neon_polyfill::st2_u8((p), (v))
#undef vst4_u8
#define vst4_u8(p, v) ozi_neon_polyfill::st4_u8((p), (v))
#undef vst4q_u16
#define vst4q_u16(p, v) ozi_neon_polyfill::st4q_u16((p), (v))
#undef vst4q_s16
#define vst4q_s16(p, v) ozi_neon_polyfill::st4q_s16((p), (v))
#undef vshll_n_u8
#define vshll_n_u8(a, n) ozi_neon_polyfill::shll_n_u8((a), (n))
#undef vqdmulhq_s16
#define vqdmulhq_s16(a, b) ozi_neon_polyfill::qdmulhq_s16((a), (b))
#undef vqdmulhq_n_s16
#define vqdmulhq_n_s16(a, b) ozi_neon_polyfill::qdmulhq_s16((a), vdupq_n_s16(b))
#undef vld3q_u8
#define vld3q_u8(p) ozi_neon_polyfill::ld3q_u8(p)
#undef vst3q_u8
#define vst3q_u8(p, v) ozi_neon_polyfill::st3q_u8((p), (v))
#endif  // __SSSE3__

#else
#include <arm_neon.h>
#endif  // ZELO_NEON_VIA_SIMDE
#endif  // ZELO_USE_NEON

#endif
