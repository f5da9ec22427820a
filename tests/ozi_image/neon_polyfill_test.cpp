// The NEON intrinsics that the x86 build supplies itself (polyfills or faster translations than
// SIMDe's) against the architecture's definition of each, written out per lane. On arm64 the same
// tests check the compiler's own intrinsics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "oziBase/ozi_neon.h"

#if defined(OZI_HAVE_NEON)

namespace {
// Feeds random and edge values through NEON intrinsics, stores the result lanes in arrays and
// compares them with plain scalar arithmetic. The random tests draw from this one generator in
// turn; its fixed seed makes a full run repeatable, but a test run alone sees other inputs than it
// does after the tests before it. Without OZI_HAVE_NEON a single skipped test takes the place of
// them all.
std::mt19937 g_rng(99);

// Three of eight draws give the minimum, the maximum or 0. Uniform draws would pair two minimum
// values about once in 2^32 tries, and that pair is the one that saturates a doubling multiply.
int16_t randomS16() {
    switch (g_rng() % 8) {
        case 0: return std::numeric_limits<int16_t>::min();
        case 1: return std::numeric_limits<int16_t>::max();
        case 2: return 0;
        default: return static_cast<int16_t>(g_rng());
    }
}
}  // namespace

TEST(NeonPolyfill, StructuredThreeWayByteLoadsAndStores) {
    for (int round = 0; round < 200; ++round) {
        uint8_t in[48], out[48];
        for (uint8_t& b : in) b = static_cast<uint8_t>(g_rng());
        // Register c takes every third byte starting at c, so lane 2 of register 1 is byte 3 * 2 +
        // 1 = 7.
        const uint8x16x3_t v = vld3q_u8(in);
        uint8_t lanes[3][16];
        vst1q_u8(lanes[0], v.val[0]);
        vst1q_u8(lanes[1], v.val[1]);
        vst1q_u8(lanes[2], v.val[2]);
        for (int k = 0; k < 16; ++k) {
            for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(lanes[ch][k], in[3 * k + ch]);
        }
        vst3q_u8(out, v);
        // The store is checked as the inverse of the load, whose lane order was verified just
        // above.
        ASSERT_EQ(0, std::memcmp(in, out, sizeof(in)));
    }
}

// Two- and four-way structured loads: lane k of result c is element N k + c; the stores write the
// lanes back in that order, so a load followed by a store restores the input.
TEST(NeonPolyfill, StructuredTwoAndFourWayLoadsAndStores) {
    for (int round = 0; round < 200; ++round) {
        uint8_t b[64], bo[64];
        uint16_t h[32], ho[32];
        int16_t s[32], so[32];
        for (uint8_t& x : b) x = static_cast<uint8_t>(g_rng());
        for (uint16_t& x : h) x = static_cast<uint16_t>(g_rng());
        for (int16_t& x : s) x = randomS16();
        uint8_t lb[4][16];
        uint16_t lh[4][8];

        const uint8x16x4_t b4 = vld4q_u8(b);
        for (int c = 0; c < 4; ++c) vst1q_u8(lb[c], b4.val[c]);
        for (int k = 0; k < 16; ++k) {
            for (int c = 0; c < 4; ++c) ASSERT_EQ(lb[c][k], b[4 * k + c]) << "vld4q_u8 " << k << "," << c;
        }
        const uint16x8x4_t h4 = vld4q_u16(h);
        for (int c = 0; c < 4; ++c) vst1q_u16(lh[c], h4.val[c]);
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 4; ++c) ASSERT_EQ(lh[c][k], h[4 * k + c]) << "vld4q_u16 " << k << "," << c;
        }
        const uint8x16x2_t b2 = vld2q_u8(b);
        for (int c = 0; c < 2; ++c) vst1q_u8(lb[c], b2.val[c]);
        for (int k = 0; k < 16; ++k) {
            for (int c = 0; c < 2; ++c) ASSERT_EQ(lb[c][k], b[2 * k + c]) << "vld2q_u8 " << k << "," << c;
        }
        const uint16x8x2_t h2 = vld2q_u16(h);
        for (int c = 0; c < 2; ++c) vst1q_u16(lh[c], h2.val[c]);
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 2; ++c) ASSERT_EQ(lh[c][k], h[2 * k + c]) << "vld2q_u16 " << k << "," << c;
        }
        const uint8x8x2_t d2 = vld2_u8(b);
        for (int c = 0; c < 2; ++c) vst1_u8(lb[c], d2.val[c]);
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 2; ++c) ASSERT_EQ(lb[c][k], b[2 * k + c]) << "vld2_u8 " << k << "," << c;
        }

        // Stores from lanes loaded one by one, against the interleaved order written out.
        const auto u8Lanes = [&](int c, int n) { return vld1q_u8(b + 16 * c + n); };
        // Lane k of register c was loaded from b[16 * c + n + k] and must land at position ways *
        // k + c. For vst4_u8 with n = 5, lane 2 of register 3 goes from b[55] to bo[11].
        const auto checkBytes = [&](const char* what, int ways, int lanes, int n) {
            for (int k = 0; k < lanes; ++k) {
                for (int c = 0; c < ways; ++c) ASSERT_EQ(bo[ways * k + c], b[16 * c + n + k]) << what << " " << k << "," << c;
            }
        };
        // The fill marks bytes the store must not touch. vst2q_u8 writes 2 * 16 = 32 bytes, so
        // bo[32] is the first that has to keep 0xA5.
        std::memset(bo, 0xA5, sizeof(bo));
        uint8x16x2_t q2;
        q2.val[0] = u8Lanes(0, 0);
        q2.val[1] = u8Lanes(1, 0);
        vst2q_u8(bo, q2);
        checkBytes("vst2q_u8", 2, 16, 0);
        ASSERT_EQ(bo[32], 0xA5);
        std::memset(bo, 0xA5, sizeof(bo));
        uint8x8x2_t p2;
        // Offsets 3 and 19 are 16 * c + 3, the layout checkBytes expects, and they make the loads
        // start off any 8-byte boundary within the buffer.
        p2.val[0] = vld1_u8(b + 3);
        p2.val[1] = vld1_u8(b + 19);
        vst2_u8(bo, p2);
        checkBytes("vst2_u8", 2, 8, 3);
        // Two registers of 8 bytes fill bo[0] to bo[15].
        ASSERT_EQ(bo[16], 0xA5);
        std::memset(bo, 0xA5, sizeof(bo));
        uint8x8x4_t p4;
        for (int c = 0; c < 4; ++c) p4.val[c] = vld1_u8(b + 16 * c + 5);
        vst4_u8(bo, p4);
        checkBytes("vst4_u8", 4, 8, 5);
        ASSERT_EQ(bo[32], 0xA5);

        std::memset(ho, 0xA5, sizeof(ho));
        uint16x8x2_t hq2;
        hq2.val[0] = vld1q_u16(h);
        hq2.val[1] = vld1q_u16(h + 8);
        vst2q_u16(ho, hq2);
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 2; ++c) ASSERT_EQ(ho[2 * k + c], h[8 * c + k]) << "vst2q_u16 " << k << "," << c;
        }
        // The byte fill reads as 0xA5A5 in a 16-bit element, and 2 * 8 = 16 elements were written.
        ASSERT_EQ(ho[16], 0xA5A5);
        uint16x8x4_t hq4;
        int16x8x4_t sq4;
        for (int c = 0; c < 4; ++c) {
            hq4.val[c] = vld1q_u16(h + 8 * c);
            sq4.val[c] = vld1q_s16(s + 8 * c);
        }
        // Four registers of 8 lanes fill all 32 elements, so no marker is left to check after
        // these stores.
        vst4q_u16(ho, hq4);
        vst4q_s16(so, sq4);
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(ho[4 * k + c], h[8 * c + k]) << "vst4q_u16 " << k << "," << c;
                ASSERT_EQ(so[4 * k + c], s[8 * c + k]) << "vst4q_s16 " << k << "," << c;
            }
        }
    }
}

TEST(NeonPolyfill, SaturatingDoublingMultiplyHigh) {
    for (int round = 0; round < 2000; ++round) {
        int16_t a[8], b[8], r[8], rn[8];
        for (int k = 0; k < 8; ++k) {
            a[k] = randomS16();
            b[k] = randomS16();
        }
        vst1q_s16(r, vqdmulhq_s16(vld1q_s16(a), vld1q_s16(b)));
        vst1q_s16(rn, vqdmulhq_n_s16(vld1q_s16(a), 19595));
        for (int k = 0; k < 8; ++k) {
            // The doubled product needs more than 32 signed bits: 2 * (-32768)^2 is 2^31. Shifted
            // down it is 32768, which the next line clamps to 32767. Negative products round
            // toward minus infinity, because the shift is arithmetic.
            const int64_t full = (2 * static_cast<int64_t>(a[k]) * b[k]) >> 16;
            const int64_t want = std::min<int64_t>(full, std::numeric_limits<int16_t>::max());
            ASSERT_EQ(r[k], want) << a[k] << " * " << b[k];
            // No clamp is needed with this constant multiplier: the extreme input -32768 gives
            // -19595, well inside 16 bits.
            ASSERT_EQ(rn[k], (2 * static_cast<int64_t>(a[k]) * 19595) >> 16) << a[k];
        }
    }
}

// Widening 32-bit multiply and the rounding narrowing shift of 64-bit lanes, against exact 128-bit sums.
TEST(NeonPolyfill, WideningMultiplyAndRoundingNarrowingShift) {
    const int32_t edges[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0, -1, 1};
    for (int round = 0; round < 2000; ++round) {
        int32_t a[2], b[2];
        for (int k = 0; k < 2; ++k) {
            // The first 25 rounds walk through all pairs of the five edge values: round / 5
            // selects a and round selects b. Lane 1 uses the next edge for both. Later rounds are
            // random.
            a[k] = round < 25 ? edges[(round / 5 + k) % 5] : static_cast<int32_t>(g_rng());
            b[k] = round < 25 ? edges[(round + k) % 5] : static_cast<int32_t>(g_rng());
        }
        int64_t p[2], lanes[2];
        vst1q_s64(p, vmull_s32(vld1_s32(a), vld1_s32(b)));
        // Even the minimum times itself is 2^62, so the 64-bit product is exact for all inputs.
        for (int k = 0; k < 2; ++k) ASSERT_EQ(p[k], static_cast<int64_t>(a[k]) * b[k]) << a[k] << " * " << b[k];
        // Whole 64-bit range too, where the rounding addition leaves 64 bits.
        lanes[0] = round % 3 == 0 ? std::numeric_limits<int64_t>::max() - (round % 7) : p[0];
        lanes[1] = round % 5 == 0 ? static_cast<int64_t>((uint64_t{g_rng()} << 32) | g_rng()) : p[1];
        const int64x2_t v = vld1q_s64(lanes);
        int32_t r[6][2];
        // The shift count of this intrinsic has to be a compile-time constant, so the calls are
        // written out and the shifts array below must keep the same order.
        vst1_s32(r[0], vrshrn_n_s64(v, 1));
        vst1_s32(r[1], vrshrn_n_s64(v, 7));
        vst1_s32(r[2], vrshrn_n_s64(v, 16));
        vst1_s32(r[3], vrshrn_n_s64(v, 30));
        vst1_s32(r[4], vrshrn_n_s64(v, 31));
        vst1_s32(r[5], vrshrn_n_s64(v, 32));
        const int shifts[6] = {1, 7, 16, 30, 31, 32};
        for (int i = 0; i < 6; ++i) {
            for (int k = 0; k < 2; ++k) {
                // 128 bits hold the rounding addition without overflow. For the lane 2^63 - 1 and
                // shift 32 the sum is 2^63 + 2^31 - 1, which shifts to 2^31.
                const __int128 exact = (static_cast<__int128>(lanes[k]) + (static_cast<__int128>(1) << (shifts[i] - 1))) >> shifts[i];
                // Narrowing keeps the low 32 bits and does not saturate, so 2^31 becomes the
                // minimum int32_t. The casts go through unsigned types to drop the upper bits.
                ASSERT_EQ(r[i][k], static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(exact))))
                    << lanes[k] << " >> " << shifts[i];
            }
        }
    }
}

TEST(NeonPolyfill, WideningShiftOfBytes) {
    uint8_t in[8];
    for (int round = 0; round < 50; ++round) {
        for (uint8_t& b : in) b = static_cast<uint8_t>(g_rng());
        uint16_t out[9][8];
        const uint8x8_t v = vld1_u8(in);
        // The calls are unrolled because the count is an immediate; index n of out holds the
        // result for shift n.
        vst1q_u16(out[0], vshll_n_u8(v, 0));
        vst1q_u16(out[1], vshll_n_u8(v, 1));
        vst1q_u16(out[2], vshll_n_u8(v, 2));
        vst1q_u16(out[3], vshll_n_u8(v, 3));
        vst1q_u16(out[4], vshll_n_u8(v, 4));
        vst1q_u16(out[5], vshll_n_u8(v, 5));
        vst1q_u16(out[6], vshll_n_u8(v, 6));
        vst1q_u16(out[7], vshll_n_u8(v, 7));
        // A shift by the full 8 bits moves each byte into the upper half of its lane, so 255
        // becomes 65280 and still fits.
        vst1q_u16(out[8], vshll_n_u8(v, 8));
        for (int n = 0; n <= 8; ++n) {
            for (int k = 0; k < 8; ++k) ASSERT_EQ(out[n][k], in[k] << n) << "shift " << n;
        }
    }
}

TEST(NeonPolyfill, FloatToIntegerRoundings) {
    // 0.49999997f is the float just below 0.5: adding 0.5 to it in float gives 1.0, so a
    // conversion that adds and truncates would return 1 where 0 is right. The halves separate the
    // tie rules, with 2.5 going to 2 or to 3, and 1e10 lies outside int32_t.
    const float values[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 0.49999997f, 3.7f, -3.7f, 1e10f, -1e10f, 0.0f};
    // Values are taken four at a time, so the list has to stay a multiple of 4 long or its last
    // entries go untested.
    for (size_t i = 0; i + 4 <= sizeof(values) / sizeof(values[0]); i += 4) {
        const float32x4_t v = vld1q_f32(values + i);
        int32_t n[4], a[4], m[4], p[4];
        vst1q_s32(n, vcvtnq_s32_f32(v));
        vst1q_s32(a, vcvtaq_s32_f32(v));
        vst1q_s32(m, vcvtmq_s32_f32(v));
        vst1q_s32(p, vcvtpq_s32_f32(v));
        for (int k = 0; k < 4; ++k) {
            const float x = values[i + k];
            // The clamp comes before the cast because converting an out-of-range double to an
            // integer is undefined in C++. It works in double, since float cannot hold 2147483647
            // exactly.
            const auto sat = [](double d) {
                return static_cast<int32_t>(std::max<double>(std::min<double>(d, 2147483647.0), -2147483648.0));
            };
            // nearbyint follows the current rounding mode, which is ties to even unless a program
            // changes it.
            EXPECT_EQ(n[k], sat(std::nearbyint(x))) << x;  // to nearest, ties to even
            EXPECT_EQ(a[k], sat(std::round(x))) << x;      // ties away from zero
            EXPECT_EQ(m[k], sat(std::floor(x))) << x;
            EXPECT_EQ(p[k], sat(std::ceil(x))) << x;
        }
    }
}

// vmla on floats is a multiply, rounded, then an add, on every build: b * c below is 1 + 2^-11 + 2^-24,
// which rounds to 1 + 2^-11, so the unfused result is 0 where a fused one would keep 2^-24.
TEST(NeonPolyfill, FloatMultiplyAccumulateIsNotFused) {
    const float a = -1.00048828125f, b = 1.000244140625f;
    // volatile forces the product to be stored as a float, so the compiler cannot merge it with
    // the addition below.
    volatile float product = b * b;
    const float unfused = a + product;
    // This confirms that the scalar reference itself is unfused before the vector results are held
    // to it.
    ASSERT_EQ(unfused, 0.0f);
    float mla[4], lane[4], byScalar[4];
    const float32x4_t va = vdupq_n_f32(a), vb = vdupq_n_f32(b);
    vst1q_f32(mla, vmlaq_f32(va, vb, vb));
    // Both lanes of the duplicated vector hold b, so the three forms compute the same expression.
    vst1q_f32(lane, vmlaq_lane_f32(va, vb, vdup_n_f32(b), 1));
    vst1q_f32(byScalar, vmlaq_n_f32(va, vb, b));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(mla[k], unfused);
        EXPECT_EQ(lane[k], unfused);
        EXPECT_EQ(byScalar[k], unfused);
    }
}

TEST(NeonPolyfill, FloatArithmeticAndBytes) {
    // The third pair divides 2 by 0, which gives infinity in both the vector and the scalar
    // result, and those compare equal.
    const float a[4] = {1.0f, -6.0f, 2.0f, 0.0f}, b[4] = {3.0f, 2.0f, 0.0f, 5.0f};
    float div[4], sq[4], mla[4], x2[8];
    vst1q_f32(div, vdivq_f32(vld1q_f32(a), vld1q_f32(b)));
    vst1q_f32(sq, vsqrtq_f32(vld1q_f32(b)));
    // Lane 1 is a[1] = -6, so the first result is 1 + 3 * -6 = -17. These inputs give exact
    // products and sums, so rounding plays no part here.
    vst1q_f32(mla, vmlaq_lane_f32(vld1q_f32(a), vld1q_f32(b), vld1_f32(a), 1));
    float32x4x2_t pair;
    pair.val[0] = vld1q_f32(a);
    pair.val[1] = vld1q_f32(b);
    // This store does not interleave: the first register fills x2[0] to x2[3] and the second
    // follows it.
    vst1q_f32_x2(x2, pair);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(div[k], a[k] / b[k]);
        EXPECT_EQ(sq[k], std::sqrt(b[k]));
        EXPECT_EQ(mla[k], a[k] + b[k] * a[1]);
        EXPECT_EQ(x2[k], a[k]);
        EXPECT_EQ(x2[4 + k], b[k]);
    }
    uint32_t u[4] = {1, 3, 256, 0xFFFFFFFFu};
    float fixed[4];
    // Four fraction bits mean a division by 16, so 3 becomes 0.1875. 0xFFFFFFFF has no exact float
    // and rounds to 2^32, which gives 2^28.
    vst1q_f32(fixed, vcvtq_n_f32_u32(vld1q_u32(u), 4));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(fixed[k], static_cast<float>(u[k]) / 16.0f);

    uint8_t x[16], y[16], z[8], w[8], ins[16];
    uint16_t acc[8];
    for (int k = 0; k < 16; ++k) {
        x[k] = static_cast<uint8_t>(g_rng());
        y[k] = static_cast<uint8_t>(g_rng());
    }
    for (int k = 0; k < 8; ++k) {
        z[k] = static_cast<uint8_t>(g_rng());
        w[k] = static_cast<uint8_t>(g_rng());
    }
    // The absolute difference is at most 255, so the lanes reach 1255 at most and cannot wrap.
    vst1q_u16(acc, vabal_u8(vdupq_n_u16(1000), vld1_u8(z), vld1_u8(w)));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(acc[k], 1000 + std::abs(z[k] - w[k]));
    // The shifted y replaces the upper five bits while the low three bits of x stay: x = 0xFF with
    // y = 0x01 gives 0x08 | 0x07 = 0x0F.
    vst1q_u8(ins, vsliq_n_u8(vld1q_u8(x), vld1q_u8(y), 3));
    for (int k = 0; k < 16; ++k) EXPECT_EQ(ins[k], static_cast<uint8_t>((y[k] << 3) | (x[k] & 7)));
}

#else

// A skip shows in the test report that the intrinsics were not checked in this build.
TEST(NeonPolyfill, ScalarBuild) { GTEST_SKIP() << "built without SIMD paths"; }

#endif
