// CPU rules of the base renderer and the manager's two pixel operations, against the formulas.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "base/ogl_base/material_mgr.h"
#include "relighting/lighting/lighting.h"

namespace {

// A plain image over a vector the test owns.
struct Buf {
    // img.data points into this vector, so the vector must not be resized, and a copied Buf would
    // still point at the bytes of the original. The tests construct each one in place and pass
    // only its img.
    std::vector<uint8_t> bytes;
    YImage img{};
    // pad adds bytes at the end of each row, and fill covers them too. A test can so give the
    // padding a known value and see whether a function writes past the pixels.
    Buf(int w, int h, uint32_t format, int bpp, int pad = 0, uint8_t fill = 0) {
        const int stride = w * bpp + pad;
        bytes.assign(static_cast<size_t>(stride) * h, fill);
        img.format = format;
        img.width = w;
        img.height = h;
        img.data[0] = bytes.data();
        img.stride[0] = stride;
    }
    uint8_t* at(int r, int c, int bpp) { return img.data[0] + r * img.stride[0] + c * bpp; }
    // Only valid for the four-float format, since it assumes 16 bytes per pixel.
    float* fat(int r, int c) { return reinterpret_cast<float*>(at(r, c, 16)); }
};

// Both layers are converted in one call. The second holds the values of the first in reverse
// order, with NaN in alpha, so mixing up the two outputs would be noticed.
TEST(FloatRgbaToU8, RoundsClampsAndKillsNaN) {
    Buf a(4, 1, kYIFormatR32G32B32A32, 16), b(4, 1, kYIFormatR32G32B32A32, 16);
    Buf da(4, 1, kYIFormatR8G8B8A8, 4, 3, 7), db(4, 1, kYIFormatR8G8B8A8, 4, 3, 7);
    // One value below the range, the two inner cases and one above. 0.5 x 255 = 127.5 must round
    // up to 128; truncation would give 127.
    const float values[4] = {-0.1f, 0.0f, 0.5f, 1.2f};
    const uint8_t expected[4] = {0, 0, 128, 255};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) {
            a.fat(0, c)[k] = values[c];
            b.fat(0, c)[k] = k == 3 ? std::numeric_limits<float>::quiet_NaN() : values[3 - c];
        }
    ASSERT_EQ(floatRgbaToU8(a.img, b.img, da.img, db.img, 1), 0);
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(da.at(0, c, 4)[k], expected[c]) << c << "," << k;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(db.at(0, c, 4)[k], expected[3 - c]);
        EXPECT_EQ(db.at(0, c, 4)[3], 0);  // NaN
    }
    // The row padding of the outputs is not written.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(da.bytes[16 + p], 7);
    // An output smaller than the input is refused.
    Buf small(3, 1, kYIFormatR8G8B8A8, 4);
    // The output is three pixels wide for a four-pixel input, and the call must return 3 instead
    // of writing past the row.
    EXPECT_EQ(floatRgbaToU8(a.img, b.img, small.img, db.img, 1), 3);
}

TEST(ShadeBlendRgb, MaskedScaledLightReadBottomRowFirst) {
    const int w = 3, h = 2;
    // The row paddings are 0, 1 and 2 bytes, so each image has to be walked with its own stride.
    Buf mask(w, h, kYIFormatGray, 1), base(w, h, kYIFormatR8G8B8, 3, 1), out(w, h, kYIFormatR8G8B8, 3, 2, 9);
    Buf light(w, h, kYIFormatR8G8B8A8, 4);
    // Row 0 of the output reads row 1 of the layer and the other way round.
    for (int c = 0; c < w; ++c) {
        for (int k = 0; k < 4; ++k) {
            light.at(1, c, 4)[k] = 200;
            light.at(0, c, 4)[k] = 100;
        }
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < 3; ++k) base.at(r, c, 3)[k] = static_cast<uint8_t>(r == 0 ? 100 : 10);
    }
    // Columns: mask 0, 255, 128.
    const uint8_t masks[3] = {0, 255, 128};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) *mask.at(r, c, 1) = masks[c];
    const float strength = 0.5f;
    ASSERT_EQ(shadeBlendRgb(mask.img, base.img, out.img, light.img, strength), 0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // The layer is stored bottom row first, so output row 0 takes the light of layer row
            // 1, which is 200.
            const double lightV = (r == 0) ? 200 : 100;
            const double baseV = (r == 0) ? 100 : 10;
            // Mask x strength x light is added to the base. In row 0 the mask 128 gives 0.502 x
            // 100 + 100 = 150.2, and the mask 255 gives 200; mask 0 leaves the base as it is.
            double v = masks[c] / 255.0 * static_cast<double>(strength * static_cast<float>(lightV)) + baseV;
            v = std::min(std::max(v, 0.0), 255.0);
            // The result is truncated, not rounded: 150.2 becomes 150.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(out.at(r, c, 3)[k], static_cast<uint8_t>(v)) << r << "," << c;
        }
    EXPECT_EQ(out.bytes[9], 9);  // padding kept
    // Mask 255, strength 1, light 200 and base 100 saturate.
    Buf one(1, 1, kYIFormatGray, 1, 0, 255), b1(1, 1, kYIFormatR8G8B8, 3, 0, 100), o1(1, 1, kYIFormatR8G8B8, 3);
    Buf l1(1, 1, kYIFormatR8G8B8A8, 4, 0, 200);
    ASSERT_EQ(shadeBlendRgb(one.img, b1.img, o1.img, l1.img, 1.0f), 0);
    // 100 + 200 = 300 must stop at 255; a plain conversion to a byte would wrap to 44.
    EXPECT_EQ(o1.bytes[0], 255);
    // A light layer that does not cover the output is refused.
    Buf tall(w, h + 1, kYIFormatR8G8B8, 3);
    EXPECT_EQ(shadeBlendRgb(mask.img, base.img, tall.img, light.img, 1.0f), 3);
}

// The radius is extent x ratio, made odd, raised to the minimum and finally limited by the
// maximum. Because the maximum comes last, the result can be even (40) and can lie below the
// minimum when the two limits cross. An infinite extent falls back to the minimum.
TEST(LightingRules, BlurRadius) {
    struct Case {
        float extent, ratio;
        int minR, maxR, expected;
    } cases[] = {
        {300, 0.05f, 5, 40, 15},   // odd stays
        {100, 0.05f, 5, 40, 5},    // 5 from the minimum
        {2000, 0.05f, 5, 40, 40},  // 100 -> 101 -> clamped
        {200, 0.05f, 5, 40, 11},   // even 10 made odd
        {60, 0.05f, 5, 40, 5},     // 3 below the minimum
        {300, 0.05f, 50, 40, 40},  // the maximum wins
        {0, 0.05f, 5, 40, 5},      // empty mask
        {std::numeric_limits<float>::infinity(), 0.05f, 5, 40, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lighting_rules::blurRadius(c.extent, c.ratio, c.minR, c.maxR), c.expected) << c.extent;
}

TEST(LightingRules, HalfKernel) {
    EXPECT_EQ(lighting_rules::halfKernel(2.0f, 0.1f, 15), 3);
    EXPECT_EQ(lighting_rules::halfKernel(0.5f, 0.1f, 40), 2);
    EXPECT_EQ(lighting_rules::halfKernel(0.0f, 0.1f, 15), 0);
    EXPECT_EQ(lighting_rules::halfKernel(-1.0f, 0.1f, 15), 0);
    // NaN fails every ordered comparison, and converting NaN or infinity to an integer is
    // undefined, so both need their own way to 0.
    EXPECT_EQ(lighting_rules::halfKernel(std::numeric_limits<float>::quiet_NaN(), 0.1f, 15), 0);
    EXPECT_EQ(lighting_rules::halfKernel(std::numeric_limits<float>::infinity(), 0.1f, 15), 0);
}

TEST(LightingRules, AreaMaskStatistics) {
    const int w = 6, h = 5;
    Buf mask(w, h, kYIFormatGray, 1), src(w, h, kYIFormatR8G8B8, 3, 2);
    // Inside: rows 1..3, columns 2..4 (3 x 3 block, extent 2); grey 150 inside, 30 outside.
    double in = 0, out = 0;
    int nin = 0, nout = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const bool inside = r >= 1 && r <= 3 && c >= 2 && c <= 4;
            *mask.at(r, c, 1) = inside ? 200 : 0;
            // The outside grey changes with the column (30 to 35), so the mean also depends on
            // which pixels are counted as outside.
            const uint8_t v = static_cast<uint8_t>(inside ? 150 : 30 + c);
            for (int k = 0; k < 3; ++k) src.at(r, c, 3)[k] = v;
            (inside ? in : out) += 3.0 * v / 765.0;
            ++(inside ? nin : nout);
        }
    MaskAreaStats stats;
    ASSERT_EQ(lighting_rules::calcAreaMask(mask.img, src.img, &stats), 0);
    // The extent is a difference of indices, not a pixel count: rows 1 to 3 give 2. The full mask
    // below spans five columns and four rows by that measure, and its extent is 4.
    EXPECT_FLOAT_EQ(stats.extent, 2.0f);
    // Mean outside over mean inside: 678 / 21 = 32.29 against 150, a ratio of about 0.215.
    EXPECT_NEAR(stats.erodeRatio, (out / nout) / (in / nin), 1e-6);
    // An empty mask and a full one give a defined ratio.
    Buf empty(w, h, kYIFormatGray, 1, 0, 0), full(w, h, kYIFormatGray, 1, 0, 255);
    // stats still holds the previous result, so the zeros below have to be written by the call
    // itself. An empty mask has no inside pixels and a full one no outside pixels, which would
    // leave a mean without a divisor.
    ASSERT_EQ(lighting_rules::calcAreaMask(empty.img, src.img, &stats), 0);
    EXPECT_EQ(stats.erodeRatio, 0.0f);
    EXPECT_EQ(stats.extent, 0.0f);
    ASSERT_EQ(lighting_rules::calcAreaMask(full.img, src.img, &stats), 0);
    EXPECT_EQ(stats.erodeRatio, 0.0f);
    EXPECT_FLOAT_EQ(stats.extent, 4.0f);
    // A source smaller than the mask is refused.
    Buf smallSrc(w - 1, h, kYIFormatR8G8B8, 3);
    EXPECT_EQ(lighting_rules::calcAreaMask(mask.img, smallSrc.img, &stats), 3);
}

// Reference weight of one pixel: each channel gets a logarithm clamped to 0..1, the largest one
// wins and is scaled to 0..255. Darker channels score higher, so the darkest channel decides.
double refWeight(const uint8_t* rgb, double wA, double wB) {
    double best = 0;
    for (int k = 0; k < 3; ++k) {
        const double c = rgb[k] / 255.0;
        // Raising the channel to just above wB keeps the divisor below positive, so the logarithm
        // stays finite.
        const double v = c < wB + 1e-8 ? wB + 1e-8 : std::min(c, 1.0);
        const double l = std::min(std::max(std::log10(wA / (v - wB)), 0.0), 1.0);
        best = std::max(best, l);
    }
    // Rounded down, which the exact comparisons rely on: white with wA 0.65 and wB 0.4 gives
    // log10(0.65 / 0.6) x 255 = 8.86, so 8.
    return std::floor(255.0 * best);
}

TEST(LightingRules, WeightOfPixel) {
    const double wA = 0.65, wB = 0.4;
    // 102 / 255 equals the wB of 0.4, so the last pixel has one channel just above that limit, one
    // on it and one below.
    const uint8_t pixels[][3] = {{0, 0, 0}, {255, 255, 255}, {200, 10, 10}, {120, 180, 240}, {103, 102, 101}};
    for (const auto& p : pixels) EXPECT_EQ(lighting_rules::weightOfPixel(p, wA, wB), refWeight(p, wA, wB));
    // All channels below weightB: the clamped logarithm is 1.
    const uint8_t dark[3] = {50, 60, 70};
    EXPECT_EQ(lighting_rules::weightOfPixel(dark, wA, wB), 255);
    // A non-positive weightA has no logarithm: weight 0.
    EXPECT_EQ(lighting_rules::weightOfPixel(dark, 0.0, wB), 0);
    EXPECT_EQ(lighting_rules::weightOfPixel(dark, -0.3, wB), 0);
}

TEST(LightingRules, ChannelWeightsOfEveryByteAndTheMapOfEveryValue) {
    // Weights around the table's (A 0.65 / 0.4, B 0.65 / 0.4), a floor above most bytes, one below
    // zero, and the edges of the logarithm's range.
    const double pairs[][2] = {{0.65, 0.4}, {0.525, 0.65}, {0.4, 0.0}, {0.9, 0.95}, {0.3, -0.2}, {1.0, 0.999}};
    for (const auto& wp : pairs) {
        SCOPED_TRACE(testing::Message() << "weightA " << wp[0] << ", weightB " << wp[1]);
        const std::array<uint8_t, 256> table = lighting_rules::channelWeights(wp[0], wp[1]);
        for (int b = 0; b < 256; ++b) {
            const uint8_t grey[3] = {static_cast<uint8_t>(b), static_cast<uint8_t>(b), static_cast<uint8_t>(b)};
            ASSERT_EQ(table[b], refWeight(grey, wp[0], wp[1])) << "byte " << b;
        }
        // Every byte in every channel, under a mask with holes: the map is the formula's weight.
        const int w = 256, h = 3;
        Buf src(w, h, kYIFormatR8G8B8, 3, 5), mask(w, h, kYIFormatGray, 1, 2), map(w, h, kYIFormatGray, 1, 1, 77);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                uint8_t* p = src.at(r, c, 3);
                p[r] = static_cast<uint8_t>(c);
                p[(r + 1) % 3] = static_cast<uint8_t>((c * 7 + 3) % 256);
                p[(r + 2) % 3] = static_cast<uint8_t>(255 - c);
                *mask.at(r, c, 1) = c % 17 == 0 ? 0 : static_cast<uint8_t>(1 + c % 255);
            }
        ASSERT_EQ(lighting_rules::fillWeightMap(src.img, mask.img, wp[0], wp[1], &map.img), 0);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                ASSERT_EQ(*map.at(r, c, 1), c % 17 == 0 ? 255.0 : refWeight(src.at(r, c, 3), wp[0], wp[1]))
                    << r << "," << c;
        EXPECT_EQ(map.bytes[w], 77);  // the row padding is not written
    }
    // A non-positive weightA has no logarithm: every weight 0.
    for (double wA : {0.0, -0.3})
        for (uint8_t v : lighting_rules::channelWeights(wA, 0.4)) ASSERT_EQ(v, 0);
}

TEST(LightingRules, SuppressWeightsAndMaps) {
    const int w = 4, h = 4;
    Buf src(w, h, kYIFormatR8G8B8, 3), body(w, h, kYIFormatGray, 1), face(w, h, kYIFormatGray, 1);
    // Body: the left three columns; face: column 1 only; one saturated body pixel (250 > 240).
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            *body.at(r, c, 1) = c < 3 ? 255 : 0;
            *face.at(r, c, 1) = c == 1 ? 255 : 0;
            uint8_t* p = src.at(r, c, 3);
            p[0] = 120;
            p[1] = 60;
            p[2] = (r == 0 && c == 0) ? 250 : 20;
        }
    lighting_rules::SuppressWeights sw;
    ASSERT_EQ(lighting_rules::suppressWeights(src.img, body.img, face.img, 240, 0.65f, 0.4f, 0.65f, 0.4f, &sw), 0);
    // Counted over the body mask only: one saturated pixel among 3 x 4 = 12. It lies outside the
    // face column, so the face share stays 0.
    EXPECT_NEAR(sw.satFull, 1.0 / 12.0, 1e-9);
    EXPECT_NEAR(sw.satFace, 0.0, 1e-12);
    // The brightness of a pixel is its largest channel: 120 for (120, 60, 20), where a mean of the
    // channels would give 66.7.
    EXPECT_NEAR(sw.brightnessFaceOri, 120.0, 1e-6);  // four face pixels of 120
    // brightness 120: w_a = w_b = 0.5; sat_full clamps to 0.008: weightB = B2.
    EXPECT_NEAR(sw.weightA, 0.4 * 0.5 + 0.65 * 0.5, 1e-6);
    EXPECT_NEAR(sw.weightB, 0.4, 1e-6);
    EXPECT_NEAR(sw.weightBFace, 0.65, 1e-6);
    Buf map(w, h, kYIFormatGray, 1, 1, 77);
    // Inside the body each pixel gets its own weight; outside it the map must hold 255, the weight
    // that leaves the light undamped.
    ASSERT_EQ(lighting_rules::fillWeightMap(src.img, body.img, sw.weightA, sw.weightB, &map.img), 0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            EXPECT_EQ(*map.at(r, c, 1), c < 3 ? refWeight(src.at(r, c, 3), sw.weightA, sw.weightB) : 255.0);
}

TEST(LightingRules, DampLayerIsBottomFirstAndClamped) {
    const int S = 3;
    Buf layer(S, S, kYIFormatR32G32B32A32, 16), weights(S, S, kYIFormatGray, 1);
    for (int r = 0; r < S; ++r)
        for (int c = 0; c < S; ++c) {
            // The layer rows hold 0.8, 1.0 and 1.2, so each row can be told apart after the call,
            // which changes the layer in place.
            for (int k = 0; k < 4; ++k) layer.fat(r, c)[k] = 0.8f + 0.2f * r;  // row 2 above 1
            *weights.at(r, c, 1) = static_cast<uint8_t>(r == 0 ? 0 : 255);
        }
    ASSERT_EQ(lighting_rules::dampLayer(&layer.img, weights.img), 0);
    for (int c = 0; c < S; ++c) {
        // Weight row 0 (top) damps layer row S - 1 (the top of a bottom-first layer) to 0.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(layer.fat(S - 1, c)[k], 0.0f);
        EXPECT_FLOAT_EQ(layer.fat(S - 1, c)[3], 1.2f);  // alpha untouched
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(layer.fat(0, c)[k], 0.8f);
            EXPECT_FLOAT_EQ(layer.fat(1, c)[k], 1.0f);
        }
    }
}

// The base rule caps the spot light at boundary x (1 - outperforming) x 0.5. The cases cover the
// switch-off, a cap of zero, the clamped difference, and a cap above and below the scaled
// intensity.
TEST(LightingRules, StageTwoOneFace) {
    // outperforming 0.6 and intensity_diff 0.5: spot off, point halved.
    lighting_rules::Stage2Result r = lighting_rules::stage2OneFace(2.0f, 1.5f, 1.0f, 0.6f, 2.5f);
    EXPECT_FLOAT_EQ(r.diff, 0.5f);
    EXPECT_TRUE(r.switchedOff);
    EXPECT_FLOAT_EQ(r.intensity1, 1.0f);
    EXPECT_FLOAT_EQ(r.intensity2, 0.0f);
    // outperforming 1: final spot 0 whatever the bounds.
    r = lighting_rules::stage2OneFace(2.0f, 3.0f, 1.0f, 1.0f, 2.5f);
    // The difference 3.0 - 1.0 = 2 is too large for the switch-off, so here the zero comes from
    // the cap alone and the point intensity is not halved.
    EXPECT_FALSE(r.switchedOff);
    EXPECT_FLOAT_EQ(r.intensity2, 0.0f);
    // diff clamped to 2: min(1, 3) * (2 * 0.25 + 0.5) = 1, then min(1, 2.5 * 0.8 * 0.5 = 1).
    r = lighting_rules::stage2OneFace(2.0f, 5.0f, 1.0f, 0.2f, 2.5f);
    EXPECT_FLOAT_EQ(r.diff, 2.0f);
    EXPECT_FLOAT_EQ(r.intensity2, 1.0f);
    EXPECT_FLOAT_EQ(r.intensity1, 2.0f);
    // The cap: 0.9 * (0.5 * 0.25 + 0.5) = 0.5625 against 2.5 * 0.7 * 0.5 = 0.875.
    r = lighting_rules::stage2OneFace(1.0f, 1.4f, 0.9f, 0.3f, 2.5f);
    EXPECT_FLOAT_EQ(r.intensity2, 0.5625f);
    r = lighting_rules::stage2OneFace(1.0f, 4.0f, 3.0f, 0.3f, 1.0f);
    // Now the cap decides: 3.0 x (1 x 0.25 + 0.5) = 2.25 is cut to 1.0 x 0.7 x 0.5 = 0.35.
    EXPECT_FLOAT_EQ(r.intensity2, 0.35f);
}

// The result is the opposite turn, so 90 and 270 swap while 0 and 180 map to themselves. A full
// turn of 360 must come out as 0.
TEST(LightingRules, DestinationRotation) {
    const int in[] = {0, 90, 180, 270, 360};
    const int out[] = {0, 270, 180, 90, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lighting_rules::dstRotation(in[i]), out[i]);
}

}  // namespace
