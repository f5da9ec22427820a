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

#else
#include <arm_neon.h>
#endif  // ZELO_NEON_VIA_SIMDE
#endif  // ZELO_USE_NEON

#endif
