// The dehazer's pixel operations and its two enhancement steps against references written here from
// their formulas: value extraction, masked means, the strength curves, order statistics, the dark
// tuning, haze removal, fusion by the masks, the HSV blend, the saturating difference, the strength
// maps of both gamma settings, frames whose statistics would divide by zero, and the fused last pass
// over the frame against the three walks it replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cv/img_algo.h"
#include "cv/ximage.h"
#include "dehaze_test_util.h"
#include "framework/xthread_flow.h"
#include "log_capture.h"
#include "ozi_resize.h"
#include "relighting/dehaze/dehazer.h"

namespace {

using namespace dehaze_test;
using namespace dehazing;

// Runs each pixel step of the dehazer on images built inside the test and compares the bytes or
// floats with a reference worked out from the formula. It then passes images of a wrong size or
// format and checks the returned code, in places also the logged condition. The Flow singleton,
// started once for the suite, is the state that the fixture shares; images and Dehazer objects are
// made anew in each test. Random pixels come from generators with fixed seeds, so a failing pixel
// shows up again on the next run.
class DehazeEnhanceTest : public ::testing::Test {
protected:
    // The result of init is left unchecked on purpose: a second start in the same process, as with
    // a repeated run of the suite, answers 3, and an assertion on 0 would then fail.
    static void SetUpTestSuite() { framework::Flow::getInstance().init(3, 2); }  // 3 when already running
};

// ---- convertAndExtract -------------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, ExtractsEachHsvChannelAsBytes) {
    struct Px {
        uint8_t r, g, b;
    };
    // Black and white have no spread between their components, and black also has a largest
    // component of 0, so the divisions usual for hue and saturation would meet a zero divisor
    // there. The other pixels let each component be the largest in turn.
    const std::vector<Px> pixels = {{0, 0, 0}, {255, 255, 255}, {10, 200, 30}, {200, 100, 50},
                                    {1, 2, 3},  {128, 64, 255},  {255, 0, 0},  {0, 255, 0}};
    cv::XImage src = alloc(static_cast<int>(pixels.size()), 1, kYIFormatR8G8B8);
    for (size_t i = 0; i < pixels.size(); ++i) setRgb(src, static_cast<int>(i), 0, pixels[i].r, pixels[i].g, pixels[i].b);
    cv::XImage dst = alloc(src.width, 1, kYIFormatGray);
    for (int channel = 0; channel < 3; ++channel) {
        ASSERT_EQ(0, convertAndExtract(src, dst, channel));
        for (size_t i = 0; i < pixels.size(); ++i) {
            const Hsv ref = refHsv(pixels[i].r, pixels[i].g, pixels[i].b);
            const float value = channel == 0 ? ref.h : channel == 1 ? ref.s : ref.v;
            // Hue is stretched by 255 just like saturation and value, so the reference hue has to
            // be a fraction of the full circle, not degrees.
            EXPECT_EQ(refByte(255.0f * value), u8(dst, static_cast<int>(i), 0)) << "channel " << channel << " px " << i;
        }
    }
    // The value channel is the largest component.
    ASSERT_EQ(0, convertAndExtract(src, dst, 2));
    // Plain numbers that do not depend on refHsv: pixel 2 is (10, 200, 30), so its value is 200,
    // and pixel 4 is (1, 2, 3), so its value is 3.
    EXPECT_EQ(200, u8(dst, 2, 0));
    EXPECT_EQ(3, u8(dst, 4, 0));
}

TEST_F(DehazeEnhanceTest, ExtractRefusesBadChannelsAndImages) {
    cv::XImage src = alloc(4, 2, kYIFormatR8G8B8);
    cv::XImage dst = alloc(4, 2, kYIFormatGray);
    cv::XImage small = alloc(2, 2, kYIFormatGray);
    testlog::LogCapture log;
    // The channels -1 and 3 lie just outside the accepted 0 to 2. The three later calls keep a
    // valid channel and instead break the size of the output, the format of the input and the
    // format of the output.
    EXPECT_EQ(3, convertAndExtract(src, dst, -1));
    EXPECT_EQ(3, convertAndExtract(src, dst, 3));
    EXPECT_TRUE(log.contains("range_ops::isInRangeCC(idxChannel, 0, 2)"));
    EXPECT_EQ(3, convertAndExtract(src, small, 2));
    EXPECT_EQ(3, convertAndExtract(dst, dst, 2));
    EXPECT_EQ(3, convertAndExtract(src, src, 2));
}

// ---- calcMeanAndRatio --------------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, MeanOverMaskedAndUnmaskedPixels) {
    cv::XImage img = alloc(8, 6, kYIFormatGray);
    cv::XImage mask = alloc(8, 6, kYIFormatGray);
    uint64_t sumIn = 0, sumOut = 0, nIn = 0, nOut = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // The largest value is 7 * 30 + 5 * 3 = 225, so the cast to a byte loses nothing and
            // the sums stay comparable with the image.
            const uint8_t v = static_cast<uint8_t>(x * 30 + y * 3);
            // Outside the zero diagonals the mask runs from 1 to 120 and never hits 0. Since the
            // reference counts such pixels fully, a mean weighted by the mask value would not
            // match.
            const uint8_t m = (x + y) % 3 == 0 ? 0 : static_cast<uint8_t>(17 * x + 1);
            u8(img, x, y) = v;
            u8(mask, x, y) = m;
            (m == 0 ? sumOut : sumIn) += v;
            (m == 0 ? nOut : nIn) += 1;
        }
    float mean = -1.0f;
    // The flag true picks the pixels whose mask is 0, and false picks those with a nonzero mask;
    // swapping the two would exchange the expected means.
    ASSERT_EQ(0, calcMeanAndRatio(img, mask, true, &mean));
    EXPECT_FLOAT_EQ(static_cast<float>(sumOut) / static_cast<float>(nOut), mean);
    ASSERT_EQ(0, calcMeanAndRatio(img, mask, false, &mean));
    EXPECT_FLOAT_EQ(static_cast<float>(sumIn) / static_cast<float>(nIn), mean);

    // No pixel selected: 0 / 1e-7.
    fillGray(mask, 0);
    ASSERT_EQ(0, calcMeanAndRatio(img, mask, false, &mean));
    // The variable still held the nonzero mean of the call before, so reading 0 here also shows
    // that an empty selection writes a result.
    EXPECT_EQ(0.0f, mean);

    testlog::LogCapture log;
    cv::XImage other = alloc(8, 5, kYIFormatGray);
    EXPECT_EQ(3, calcMeanAndRatio(img, other, true, &mean));
    cv::XImage rgb = alloc(8, 6, kYIFormatR8G8B8);
    // The same RGB image serves as image and mask, so the sizes agree and the refusal can come
    // only from the format.
    EXPECT_EQ(3, calcMeanAndRatio(rgb, rgb, true, &mean));
    EXPECT_TRUE(log.contains("algo::isImgFormat(image, YImageFormat::kYIFormatGray)"));
}

// ---- enhanceStrength ---------------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, StrengthCurveIsTheParabola) {
    cv::XImage src = alloc(256, 1, kYIFormatGray);
    // Column v holds the byte v, so one row covers the whole input range and the column index
    // doubles as the input in the checks below.
    for (int v = 0; v < 256; ++v) u8(src, v, 0) = static_cast<uint8_t>(v);
    cv::XImage dst = alloc(256, 1, kYIFormatGrayF32);
    struct Curve {
        float a, b, c;
    };
    // The three curves open downward, open upward and, with a = 0, stay flat at c, so the sign and
    // the absence of the square term are both covered.
    for (const Curve& k : {Curve{-3.5f, 0.9f, 1.2f}, Curve{2.0f, 0.1f, 0.45f}, Curve{0.0f, 0.5f, 0.08f}}) {
        ASSERT_EQ(0, enhanceStrength(src, dst, k.a, k.b, k.c));
        for (int v = 0; v < 256; ++v) {
            const float d = static_cast<float>(v) / 255.0f - k.b;
            EXPECT_NEAR(k.a * d * d + k.c, f32(dst, v, 0), 1e-6f) << v;
        }
    }
    // The vertex of each parabola gives c.
    cv::XImage one = alloc(1, 1, kYIFormatGray);
    cv::XImage oneF = alloc(1, 1, kYIFormatGrayF32);
    // 51 / 255 is exactly the b passed below, so the square is 0 and the result must be c. The
    // factor of -100 would magnify any difference between the two divisions.
    u8(one, 0, 0) = 51;
    ASSERT_EQ(0, enhanceStrength(one, oneF, -100.0f, 51.0f / 255.0f, 1.2f));
    EXPECT_FLOAT_EQ(1.2f, f32(oneF, 0, 0));
    // The first call has a valid byte input but a byte output; the second has a valid float output
    // but a float input. Each is refused for one side only.
    EXPECT_EQ(3, enhanceStrength(src, src, 1, 0, 0));
    EXPECT_EQ(3, enhanceStrength(dst, dst, 1, 0, 0));
}

// ---- calcMinMidMax -----------------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, MinMidMaxTable) {
    struct Case {
        std::vector<uint8_t> bytes;
        float min, mid, max;
    };
    // The middle value is a median, and for an even count it is the mean of the two central
    // values: 40, 10, 30, 20 sorts to 10, 20, 30, 40 and gives (20 + 30) / 2 = 25. The pair 0 and
    // 255 gives 127.5, so the half must be kept.
    const std::vector<Case> cases = {
        {{40, 10, 30, 20}, 10, 25, 40},
        {{9, 1, 5}, 1, 5, 9},
        {{7, 7, 7, 7, 7, 7}, 7, 7, 7},
        {{0, 255}, 0, 127.5f, 255},
        {{3, 200, 200, 200}, 3, 200, 200},
    };
    for (const Case& c : cases) {
        cv::XImage img = alloc(static_cast<int>(c.bytes.size()), 1, kYIFormatGray);
        for (size_t i = 0; i < c.bytes.size(); ++i) u8(img, static_cast<int>(i), 0) = c.bytes[i];
        float mn = -1, mx = -1, md = -1;
        ASSERT_EQ(0, calcMinMidMax(img, &mn, &mx, &md));
        EXPECT_EQ(c.min, mn);
        EXPECT_EQ(c.mid, md);
        EXPECT_EQ(c.max, mx);
    }
    // Against a sort over a random image with an even and an odd count.
    std::mt19937 rng(7);
    // With 9 rows these widths give 333 and 342 pixels, one odd and one even count, so both ways
    // of taking the median are compared with the sort.
    for (int w : {37, 38}) {
        cv::XImage img = alloc(w, 9, kYIFormatGray);
        std::vector<uint8_t> all;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < w; ++x) all.push_back(u8(img, x, y) = static_cast<uint8_t>(rng() % 256));
        std::sort(all.begin(), all.end());
        const size_t n = all.size();
        // One operand is cast to float before the sum, and the divisor is a float too; an integer
        // division would drop the half that an even count can produce.
        const float mid = n % 2 ? all[n / 2] : (static_cast<float>(all[n / 2 - 1]) + all[n / 2]) / 2.0f;
        float mn, mx, md;
        ASSERT_EQ(0, calcMinMidMax(img, &mn, &mx, &md));
        EXPECT_EQ(all.front(), mn);
        EXPECT_EQ(all.back(), mx);
        EXPECT_EQ(mid, md);
    }
    cv::XImage rgb = alloc(4, 1, kYIFormatR8G8B8);
    float a, b, c;
    EXPECT_EQ(3, calcMinMidMax(rgb, &a, &b, &c));
}

// ---- tuneForeAndBack ---------------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, BrighterThanTheMedianTakesTheStrongCurve) {
    cv::XImage img = alloc(3, 1, kYIFormatGray);
    u8(img, 0, 0) = 99;
    u8(img, 1, 0) = 100;  // equal to the median: weak
    u8(img, 2, 0) = 101;
    cv::XImage strong = alloc(3, 1, kYIFormatGrayF32), weak = alloc(3, 1, kYIFormatGrayF32);
    cv::XImage dst = alloc(3, 1, kYIFormatGrayF32);
    // The strong map holds 2, 3, 4 and the weak one 0.5, 1.5, 2.5, so each of the six values is
    // different. A result from the wrong map or the wrong column therefore cannot pass; the pixel
    // of 101, for example, must give 4 * 0.8 = 3.2.
    for (int x = 0; x < 3; ++x) {
        f32(strong, x, 0) = 2.0f + static_cast<float>(x);
        f32(weak, x, 0) = 0.5f + static_cast<float>(x);
    }
    ASSERT_EQ(0, tuneForeAndBack(img, strong, weak, dst, 0.8f, 100.0f));
    EXPECT_FLOAT_EQ(0.5f * 0.8f, f32(dst, 0, 0));
    EXPECT_FLOAT_EQ(1.5f * 0.8f, f32(dst, 1, 0));
    EXPECT_FLOAT_EQ(4.0f * 0.8f, f32(dst, 2, 0));
    cv::XImage gray = alloc(3, 1, kYIFormatGray);
    EXPECT_EQ(3, tuneForeAndBack(img, strong, gray, dst, 1, 100));
    EXPECT_EQ(3, tuneForeAndBack(img, strong, weak, gray, 1, 100));
}

// ---- calcRgbAvg and tuneEnhancedDark -----------------------------------------------------------------

TEST_F(DehazeEnhanceTest, RgbAverageRoundsDown) {
    cv::XImage src = alloc(3, 1, kYIFormatR8G8B8);
    setRgb(src, 0, 0, 1, 1, 2);
    setRgb(src, 1, 0, 255, 255, 254);
    setRgb(src, 2, 0, 0, 0, 2);
    cv::XImage dst = alloc(3, 1, kYIFormatGrayF32);
    // The sums are divided as integers: 4 / 3 gives 1, 764 / 3 gives 254 and 2 / 3 gives 0. The
    // second sum does not fit in a byte, so it has to be added up in a wider type.
    ASSERT_EQ(0, calcRgbAvg(src, dst));
    EXPECT_EQ(1.0f, f32(dst, 0, 0));
    EXPECT_EQ(254.0f, f32(dst, 1, 0));
    EXPECT_EQ(0.0f, f32(dst, 2, 0));
    // Sizes and formats are checked before anything is written.
    cv::XImage wide = alloc(4, 1, kYIFormatGrayF32);
    cv::XImage gray = alloc(3, 1, kYIFormatGray);
    EXPECT_EQ(3, calcRgbAvg(src, wide));
    EXPECT_EQ(3, calcRgbAvg(src, gray));
    EXPECT_EQ(3, calcRgbAvg(dst, dst));
}

TEST_F(DehazeEnhanceTest, DarkTuningTable) {
    // The averages bracket both bounds closely, with 9, 10, 11 and 59, 60, 61, because the
    // comparisons are strict and a pixel exactly on a bound takes a different branch from its
    // neighbour.
    const std::vector<float> avgs = {0, 9, 10, 11, 35, 59, 60, 61, 200};
    const int n = static_cast<int>(avgs.size());
    cv::XImage strength = alloc(n, 1, kYIFormatGrayF32), avg = alloc(n, 1, kYIFormatGrayF32);
    cv::XImage dst = alloc(n, 1, kYIFormatGrayF32);
    for (int x = 0; x < n; ++x) {
        f32(avg, x, 0) = avgs[static_cast<size_t>(x)];
        f32(strength, x, 0) = 0.5f + 0.1f * static_cast<float>(x);
    }
    // The same table is run with the bounds in both orders. With low 60 and high 10 no average can
    // lie between them, so the ramp is never used and only the two outer branches remain.
    for (auto bounds : {std::pair<float, float>{60, 10}, std::pair<float, float>{10, 60}}) {
        const float low = bounds.first, high = bounds.second;
        ASSERT_EQ(0, tuneEnhancedDark(strength, avg, dst, low, high));
        for (int x = 0; x < n; ++x) {
            const float a = f32(avg, x, 0), s = f32(strength, x, 0);
            float ref;
            // With bounds 10 and 60 the factor climbs from 0.4 towards 0.6: an average of 35 gives
            // 25 * 0.2 / 50 + 0.4 = 0.5. An average of exactly 10 or 60 fails both strict tests
            // and keeps its strength unchanged, so the factor jumps to 1 there.
            if (low < a && a < high) ref = ((a - low) * 0.2f / (high - low) + 0.4f) * s;
            else ref = a < low ? s * 0.4f : s;
            EXPECT_FLOAT_EQ(ref, f32(dst, x, 0)) << low << "/" << high << " avg " << a;
        }
    }
    // The order used by the dehazer (low 60, high 10): 0.4 below 60, unchanged from 60 on.
    ASSERT_EQ(0, tuneEnhancedDark(strength, avg, dst, 60, 10));
    // Index 5 holds the average 59 and index 6 holds 60, the two neighbours of the threshold.
    EXPECT_FLOAT_EQ(0.4f * f32(strength, 5, 0), f32(dst, 5, 0));
    EXPECT_FLOAT_EQ(f32(strength, 6, 0), f32(dst, 6, 0));

    cv::XImage shortMap = alloc(n - 1, 1, kYIFormatGrayF32);
    cv::XImage gray = alloc(n, 1, kYIFormatGray);
    EXPECT_EQ(3, tuneEnhancedDark(strength, shortMap, dst, 60, 10));
    EXPECT_EQ(3, tuneEnhancedDark(strength, avg, shortMap, 60, 10));
    EXPECT_EQ(3, tuneEnhancedDark(strength, gray, dst, 60, 10));
    // All three images are byte images of one size, which leaves the format as the only reason for
    // the refusal.
    EXPECT_EQ(3, tuneEnhancedDark(gray, gray, gray, 60, 10));
}

// ---- subMul ------------------------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, SubMulClampsAndTruncates) {
    struct Case {
        uint8_t src, haze;
        float k;
        uint8_t expected;
    };
    // Converting a float outside the byte range is undefined in C++, so the clamp must come before
    // the cast. NaN fails every ordered comparison, which means a clamp written with the tests the
    // other way round could let it through; the table fixes its result at 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {200, 50, 0.85f, 157},  // 200 - 42.5 = 157.5
        {10, 50, 1.0f, 0},      // negative
        {100, 40, -10.0f, 255},  // above 255
        {100, 0, 3.0f, 100},
        {100, 1, 0.3f, 99},     // 99.7
        {100, 10, nan, 0},      // not a number never reaches the byte conversion
        {100, 10, inf, 0},
        {100, 10, -inf, 255},
    };
    const int n = static_cast<int>(cases.size());
    cv::XImage src = alloc(n, 1, kYIFormatR8G8B8), haze = alloc(n, 1, kYIFormatR8G8B8);
    cv::XImage k = alloc(n, 1, kYIFormatGrayF32), dst = alloc(n, 1, kYIFormatR8G8B8);
    for (int x = 0; x < n; ++x) {
        const Case& c = cases[static_cast<size_t>(x)];
        setRgb(src, x, 0, c.src, c.src, c.src);
        setRgb(haze, x, 0, c.haze, c.haze, c.haze);
        f32(k, x, 0) = c.k;
    }
    // Each channel becomes src - k * haze. A factor of -10 gives 100 + 400 = 500, which is held at
    // 255; a factor of plus infinity drives the result to the lower bound and minus infinity to
    // the upper one.
    ASSERT_EQ(0, subMul(src, k, haze, dst));
    for (int x = 0; x < n; ++x)
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(cases[static_cast<size_t>(x)].expected, rgb(dst, x, 0)[ch]) << x;
    cv::XImage gray = alloc(n, 1, kYIFormatGray);
    EXPECT_EQ(3, subMul(src, gray, haze, dst));
    EXPECT_EQ(3, subMul(src, k, gray, dst));
    cv::XImage shortDst = alloc(n - 1, 1, kYIFormatR8G8B8);
    EXPECT_EQ(3, subMul(src, k, haze, shortDst));
}

// ---- fusionWithMask ----------------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, FusionWithEachMaskCombination) {
    const std::vector<uint8_t> m1s = {0, 1, 128, 254, 255};
    const std::vector<uint8_t> m2s = {0, 1, 100, 255};
    const int n = static_cast<int>(m1s.size() * m2s.size());
    cv::XImage s1 = alloc(n, 1, kYIFormatR8G8B8), s2 = alloc(n, 1, kYIFormatR8G8B8), s3 = alloc(n, 1, kYIFormatR8G8B8);
    cv::XImage mask1 = alloc(n, 1, kYIFormatGray), mask2 = alloc(n, 1, kYIFormatGray), dst = alloc(n, 1, kYIFormatR8G8B8);
    int x = 0;
    for (uint8_t m1 : m1s)
        for (uint8_t m2 : m2s) {
            // The three sources have clearly different colours in each channel, including 0 and
            // 255, so that a swapped source or weight changes the expected byte.
            setRgb(s1, x, 0, 200, 17, 255);
            setRgb(s2, x, 0, 30, 250, 0);
            setRgb(s3, x, 0, 90, 91, 1);
            u8(mask1, x, 0) = m1;
            u8(mask2, x, 0) = m2;
            ++x;
        }
    ASSERT_EQ(0, fusionWithMask(s1, s2, s3, mask1, mask2, dst));
    for (x = 0; x < n; ++x) {
        const uint32_t m1 = u8(mask1, x, 0), m2 = u8(mask2, x, 0);
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = rgb(s1, x, 0)[c], b = rgb(s2, x, 0)[c], s = rgb(s3, x, 0)[c];
            // A nonzero second mask ignores the first mask and blends s3 over s1, not over the s1
            // and s2 mix. In the first channel, m1 = 128 with m2 = 0 gives (200 * 128 + 30 * 127)
            // / 255 = 115, while m2 = 100 gives (90 * 100 + 200 * 155) / 255 = 156. The switch is
            // abrupt: with m1 = 0, going from m2 = 0 to 1 moves the result from 30 to 199.
            const uint32_t ref = m2 != 0 ? (s * m2 + a * (255 - m2)) / 255 : (a * m1 + b * (255 - m1)) / 255;
            EXPECT_EQ(ref, rgb(dst, x, 0)[c]) << "m1 " << m1 << " m2 " << m2 << " c " << c;
            if (m2 == 0 && m1 == 255) { EXPECT_EQ(a, rgb(dst, x, 0)[c]); }
            if (m2 == 0 && m1 == 0) { EXPECT_EQ(b, rgb(dst, x, 0)[c]); }
            if (m2 == 255) { EXPECT_EQ(s, rgb(dst, x, 0)[c]); }
        }
    }
    cv::XImage rgbMask = alloc(n, 1, kYIFormatR8G8B8);
    cv::XImage shortMask = alloc(n - 1, 1, kYIFormatGray);
    EXPECT_EQ(3, fusionWithMask(s1, s2, s3, rgbMask, mask2, dst));
    EXPECT_EQ(3, fusionWithMask(s1, s2, s3, mask1, shortMask, dst));
    EXPECT_EQ(3, fusionWithMask(mask1, mask1, mask1, mask1, mask2, mask1));
}

// ---- adjustHSV ---------------------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, HsvBlendKeepsTheSourceHue) {
    const int w = 23, h = 37;  // rows in several chunks, the last one short
    cv::XImage src = alloc(w, h, kYIFormatR8G8B8), dhz = alloc(w, h, kYIFormatR8G8B8);
    cv::XImage out = alloc(w, h, kYIFormatR8G8B8);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The order in which the arguments of one call are evaluated is not fixed by the
            // language, so another compiler may swap the components. This does no harm, because
            // the reference reads the pixels back from the images.
            setRgb(src, x, y, rng() % 256, rng() % 256, rng() % 256);
            setRgb(dhz, x, y, rng() % 256, rng() % 256, rng() % 256);
        }
    for (auto weights : {std::pair<float, float>{0.4f, 1.0f}, std::pair<float, float>{0.0f, 0.0f},
                         std::pair<float, float>{0.25f, 0.5f}}) {
        const float sat = weights.first, bri = weights.second;
        ASSERT_EQ(0, adjustHSV(src, dhz, out, sat, bri));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float h1, s1, v1, h2, s2, v2;
                // The reference uses the library's own conversions, so this test judges only the
                // blend between them. The bytes must match exactly, hence the blend below should
                // keep its order of operations: a regrouped float expression can differ in the
                // last bit.
                algo::rgbToHsv(rgb(src, x, y)[0], rgb(src, x, y)[1], rgb(src, x, y)[2], h1, s1, v1);
                algo::rgbToHsv(rgb(dhz, x, y)[0], rgb(dhz, x, y)[1], rgb(dhz, x, y)[2], h2, s2, v2);
                uint8_t r, g, b;
                // Hue comes from the source alone, h2 is not used, and only saturation and value
                // move towards the dehazed pixel by their weights.
                algo::hsvToRgb(h1, s1 * (1 - sat) + sat * s2, v1 * (1 - bri) + bri * v2, r, g, b);
                ASSERT_EQ(r, rgb(out, x, y)[0]) << x << "," << y;
                ASSERT_EQ(g, rgb(out, x, y)[1]);
                ASSERT_EQ(b, rgb(out, x, y)[2]);
            }
    }
    // Zero weights give the source back (up to the HSV round trip, exact for these bytes).
    cv::XImage flat = alloc(w, h, kYIFormatR8G8B8);
    fillRgb(flat, 200, 100, 50);
    ASSERT_EQ(0, adjustHSV(flat, dhz, out, 0, 0));
    expectRgb(out, 5, 5, 200, 100, 50);
    // In place: output is the dehazed image itself. A dehazed pixel of the source's hue and
    // saturation at half the value gives that pixel with full brightness weight.
    fillRgb(dhz, 100, 50, 25);
    // Both colours have saturation 0.75, (200 - 50) / 200 and (100 - 25) / 100, so the saturation
    // weight changes nothing. The brightness weight of 1 takes the dehazed value, and the expected
    // pixel equals the one already there. Row 30 is checked so that a later chunk of rows is
    // covered as well.
    ASSERT_EQ(0, adjustHSV(flat, dhz, dhz, 0.4f, 1.0f));
    expectRgb(dhz, 3, 30, 100, 50, 25);
}

TEST_F(DehazeEnhanceTest, HsvBlendRefusals) {
    cv::XImage src = alloc(8, 8, kYIFormatR8G8B8), dhz = alloc(8, 8, kYIFormatR8G8B8);
    cv::XImage other = alloc(8, 7, kYIFormatR8G8B8), gray = alloc(8, 8, kYIFormatGray);
    testlog::LogCapture log;
    // A size mismatch answers 4 here and a wrong format answers 3, so callers can tell them apart.
    // The default-constructed image at the end gives 3, not 4.
    EXPECT_EQ(4, adjustHSV(src, other, dhz, 0.4f, 1));
    EXPECT_TRUE(log.contains("algo::isImgSameSize(image, dehaze)"));
    EXPECT_EQ(4, adjustHSV(src, dhz, other, 0.4f, 1));
    EXPECT_EQ(3, adjustHSV(gray, dhz, dhz, 0.4f, 1));
    EXPECT_TRUE(log.contains("algo::isImgFormat(image, YImageFormat::kYIFormatR8G8B8)"));
    EXPECT_EQ(3, adjustHSV(src, gray, dhz, 0.4f, 1));
    EXPECT_EQ(3, adjustHSV(src, dhz, gray, 0.4f, 1));
    EXPECT_EQ(3, adjustHSV(src, cv::XImage(), dhz, 0.4f, 1));
}

// ---- diff --------------------------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, DifferenceSaturatesAtZero) {
    const int w = 5, h = 19;
    cv::XImage a = alloc(w, h, kYIFormatR8G8B8), b = alloc(w, h, kYIFormatR8G8B8);
    std::vector<uint8_t> before;
    std::mt19937 rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            setRgb(a, x, y, rng() % 256, rng() % 256, rng() % 256);
            setRgb(b, x, y, rng() % 256, rng() % 256, rng() % 256);
        }
    // The three channels of this pixel cover the cases by hand: 10 - 20 stops at 0, 20 - 10 gives
    // 10, and 255 - 0 keeps the full range.
    setRgb(a, 0, 0, 10, 20, 255);
    setRgb(b, 0, 0, 20, 10, 0);
    // The difference is written into its first argument, so the original bytes have to be saved
    // before the call for the reference to be computed.
    cv::XImage copy = alloc(w, h, kYIFormatR8G8B8);
    ASSERT_EQ(0, cv::copyImage(a, copy));
    ASSERT_EQ(0, diff(a, b));
    EXPECT_EQ(0, rgb(a, 0, 0)[0]);
    EXPECT_EQ(10, rgb(a, 0, 0)[1]);
    EXPECT_EQ(255, rgb(a, 0, 0)[2]);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int ref = std::max(0, rgb(copy, x, y)[c] - rgb(b, x, y)[c]);
                ASSERT_EQ(ref, rgb(a, x, y)[c]) << x << "," << y;
            }
    cv::XImage gray = alloc(w, h, kYIFormatGray), other = alloc(w, h + 1, kYIFormatR8G8B8);
    EXPECT_EQ(3, diff(gray, gray));
    EXPECT_EQ(3, diff(a, other));
    EXPECT_EQ(3, diff(a, gray));
}

// ---- Dehazer::adaptiveEnhance ------------------------------------------------------------------------

struct Maps {
    // Row-major values at the output size, one float per pixel; expectMaps indexes them with the
    // width of the map under test, so the sizes have to agree.
    std::vector<float> fg, bg, skin;
};

// The three strength maps from the formulas, at outW x outH.
Maps referenceMaps(const cv::XImage& src, const RelightConfig& cfg, int outW, int outH) {
    const int w = src.width, h = src.height;
    std::vector<uint8_t> v(static_cast<size_t>(w * h));
    std::vector<float> avg(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rgb(src, x, y);
            v[static_cast<size_t>(y * w + x)] = refByte(255.0f * refHsv(p[0], p[1], p[2]).v);
            // The sum is divided as an integer and only then cast, matching the rounding down that
            // RgbAverageRoundsDown expects of calcRgbAvg; a float division would shift pixels
            // close to the threshold of 60.
            avg[static_cast<size_t>(y * w + x)] = static_cast<float>((p[0] + p[1] + p[2]) / 3);
        }
    std::vector<uint8_t> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const float midByte = n % 2 ? sorted[n / 2] : (static_cast<float>(sorted[n / 2 - 1]) + sorted[n / 2]) / 2.0f;
    const float minV = sorted.front() / 255.0f, maxV = sorted.back() / 255.0f, midV = midByte / 255.0f;
    const float d1 = (midV - maxV) * (midV - maxV), d2 = (midV - minV) * (midV - minV);
    // The coefficient makes the strong parabola peak at the maximum with the max scale and pass
    // through the mid scale at the median. With scales 1.2 and 0.08, maximum 1 and median 0.5 it
    // is (0.08 - 1.2) / 0.25 = -4.48, and -4.48 * 0.25 + 1.2 returns 0.08. When the median equals
    // the maximum the distance is 0, and the coefficient becomes 0 instead of a division by zero.
    const float coef1 = d1 > 0 ? (cfg.dehaze_scalemid - cfg.dehaze_scalemax) / d1 : 0.0f;
    // The weak curve is built the same way around the minimum, so both curves meet at the mid
    // scale on the median as long as neither distance is 0.
    const float coef2 = d2 > 0 ? (cfg.dehaze_scalemid - cfg.dehaze_scalemin) / d2 : 0.0f;
    auto tuned = [&](float strength) {
        std::vector<float> m(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            const float t = static_cast<float>(v[i]) / 255.0f;
            const float strong = coef1 * (t - maxV) * (t - maxV) + cfg.dehaze_scalemax;
            const float weak = coef2 * (t - minV) * (t - minV) + cfg.dehaze_scalemin;
            // The comparison is made in bytes against the unscaled median and is strict, so pixels
            // at the median take the weak curve.
            float s = (static_cast<float>(v[i]) > midByte ? strong : weak) * strength;
            if (cfg.new_gamma == 1 && avg[i] < 60.0f) s *= 0.4f;
            m[i] = s;
        }
        return m;
    };
    std::vector<float> fg = tuned(cfg.dehaze_strengthforeground);
    std::vector<float> bg = tuned(cfg.dehaze_strengthbackground);
    std::vector<float> skin = tuned(cfg.dehaze_strengthskinground);
    // The foreground and background maps are blurred only for a gamma setting of 1, whereas the
    // skin map is blurred for any setting and with a smaller size. The blur runs at the source
    // size before the enlargement; after it, the same size would cover a smaller part of the
    // picture.
    if (cfg.new_gamma == 1) {
        fg = refBoxBlur(fg, w, h, 9);
        bg = refBoxBlur(bg, w, h, 9);
    }
    skin = refBoxBlur(skin, w, h, 3);
    return {refBilinear(fg, w, h, outW, outH), refBilinear(bg, w, h, outW, outH), refBilinear(skin, w, h, outW, outH)};
}

void expectMaps(const Maps& ref, const cv::XImage& fg, const cv::XImage& bg, const cv::XImage& skin,
                const std::string& what) {
    // Stops the scan after a handful of failures so that one broken map does not flood the log.
    // The limit is tested per pixel, and a pixel can add three failures, so up to seven may be
    // reported.
    int bad = 0;
    for (int y = 0; y < fg.height && bad < 5; ++y)
        for (int x = 0; x < fg.width && bad < 5; ++x) {
            const size_t i = static_cast<size_t>(y * fg.width + x);
            for (auto p : {std::make_pair(&ref.fg, &fg), std::make_pair(&ref.bg, &bg), std::make_pair(&ref.skin, &skin)}) {
                const float r = (*p.first)[i], got = f32(*p.second, x, y);
                // Written as a negated "within tolerance" so that NaN counts as a failure; the
                // plain form "difference > tolerance" would be false for NaN and let it pass. For
                // a reference of 1.2 the tolerance is 1e-4 + 1.2e-5.
                if (!(std::fabs(r - got) <= 1e-4f + 1e-5f * std::fabs(r))) {
                    ADD_FAILURE() << what << " at " << x << "," << y << ": " << got << " vs " << r;
                    ++bad;
                }
            }
        }
}

TEST_F(DehazeEnhanceTest, StrengthMapsOfBothGammaSettings) {
    const int w = 40, h = 32;
    cv::XImage src = alloc(w, h, kYIFormatR8G8B8);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Dark on the left (averages below 60), bright on the right, with noise.
            const int base = x < w / 2 ? 20 : 150;
            // The noise spreads the averages of the left half from 20 up to 82, on both sides of
            // the threshold of 60, while the right half starts at 150. The largest component is
            // 150 + 89 = 239, so no byte wraps.
            setRgb(src, x, y, base + rng() % 90, base + rng() % 60, base + rng() % 40);
        }
    // The reference treats only the value 1 specially, so 2 must give the same maps as 0.
    for (int gamma : {0, 1, 2}) {
        RelightConfig cfg;
        cfg.new_gamma = gamma;
        cfg.dehaze_scalemax = 1.3f;  // read anew from the configuration by the step
        Dehazer dehazer(cfg);
        cv::XImage fg = alloc(2 * w, 2 * h, kYIFormatGrayF32), bg = alloc(2 * w, 2 * h, kYIFormatGrayF32);
        cv::XImage skin = alloc(2 * w, 2 * h, kYIFormatGrayF32);
        ASSERT_EQ(0, dehazer.adaptiveEnhance(src, fg, bg, skin)) << gamma;
        expectMaps(referenceMaps(src, cfg, 2 * w, 2 * h), fg, bg, skin, "gamma " + std::to_string(gamma));
    }
}

TEST_F(DehazeEnhanceTest, MedianAtAnExtremeGivesFiniteMaps) {
    // A uniform frame (median = min = max) and one whose median equals its maximum.
    const int w = 40, h = 32;
    for (int kind = 0; kind < 2; ++kind) {
        cv::XImage src = alloc(w, h, kYIFormatR8G8B8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // In the second frame 8 of 40 columns are dark, a fifth of the pixels, so the
                // median and the maximum are both 90 and the minimum is 30. Only the distance to
                // the maximum is 0 there; in the uniform frame both distances are.
                const uint8_t v = (kind == 1 && x < 8) ? 30 : 90;
                setRgb(src, x, y, v, v, v);
            }
        for (int gamma : {0, 1}) {
            RelightConfig cfg;
            cfg.new_gamma = gamma;
            Dehazer dehazer(cfg);
            cv::XImage fg = alloc(2 * w, 2 * h, kYIFormatGrayF32), bg = alloc(2 * w, 2 * h, kYIFormatGrayF32);
            cv::XImage skin = alloc(2 * w, 2 * h, kYIFormatGrayF32);
            ASSERT_EQ(0, dehazer.adaptiveEnhance(src, fg, bg, skin));
            for (const cv::XImage* m : {&fg, &bg, &skin})
                for (int y = 0; y < m->height; ++y)
                    for (int x = 0; x < m->width; ++x) ASSERT_TRUE(std::isfinite(f32(*m, x, y))) << kind << gamma;
            expectMaps(referenceMaps(src, cfg, 2 * w, 2 * h), fg, bg, skin, "kind " + std::to_string(kind));
            // Bytes at the median take the weak curve: flat at the minimum's scale for the uniform
            // frame, the middle scale at the median otherwise (averages of 90: no dark tuning).
            const float scale = kind == 0 ? cfg.dehaze_scalemin : cfg.dehaze_scalemid;
            // The last corner is far from the dark columns, so neither the blur nor the
            // enlargement mixes them in, and the expected value is simply strength times scale.
            // With a strength of 0.85 that is 0.85 * 0.45 = 0.3825 for the uniform frame and 0.85
            // * 0.08 = 0.068 for the other.
            EXPECT_NEAR(cfg.dehaze_strengthforeground * scale, f32(fg, 2 * w - 1, 2 * h - 1), 1e-6f);
        }
    }
}

TEST_F(DehazeEnhanceTest, AdaptiveEnhanceRefusals) {
    Dehazer dehazer{RelightConfig{}};
    cv::XImage src = alloc(40, 32, kYIFormatR8G8B8), gray = alloc(40, 32, kYIFormatGray);
    cv::XImage f = alloc(80, 64, kYIFormatGrayF32);
    EXPECT_EQ(3, dehazer.adaptiveEnhance(gray, f, f, f));
    EXPECT_EQ(3, dehazer.adaptiveEnhance(src, f, gray, f));
    EXPECT_EQ(3, dehazer.adaptiveEnhance(src, f, f, cv::XImage()));
}

// ---- Dehazer::dehazeOnFull ---------------------------------------------------------------------------

TEST_F(DehazeEnhanceTest, DehazeOnFullFusesTheThreeResultsByTheMasks) {
    const int w = 64, h = 48;
    cv::XImage src = alloc(w, h, kYIFormatR8G8B8), haze = alloc(w, h, kYIFormatR8G8B8);
    cv::XImage fore = alloc(w, h, kYIFormatGrayF32), back = alloc(w, h, kYIFormatGrayF32);
    cv::XImage skin = alloc(w, h, kYIFormatGrayF32), body = alloc(w, h, kYIFormatGray);
    cv::XImage skinMask = alloc(w, h, kYIFormatGray), out = alloc(w, h, kYIFormatR8G8B8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With these colours the red channel is 200 - 0.5 * 40 = 180 for the foreground, 160
            // for the background and 190 for the skin, so each region can be recognised by its own
            // result.
            setRgb(src, x, y, 200, 150, 100);
            setRgb(haze, x, y, 40, 60, 80);
            f32(fore, x, y) = 0.5f;
            f32(back, x, y) = 1.0f;
            f32(skin, x, y) = 0.25f;
            u8(body, x, y) = x < 32 ? 255 : 0;                            // body on the left half
            u8(skinMask, x, y) = (x < 16 && y >= 16 && y < 32) ? 255 : 0;  // skin inside it
        }
    Dehazer dehazer{RelightConfig{}};
    ASSERT_EQ(0, dehazer.dehazeOnFull(src, fore, back, skin, haze, body, skinMask, out));
    // Expects one region's pure result, so it suits only points away from the mask edges, where no
    // second result is mixed in.
    auto expectPx = [&](int x, int y, float k, const char* where) {
        for (int c = 0; c < 3; ++c) {
            const float s = static_cast<float>(rgb(src, x, y)[c]), z = static_cast<float>(rgb(haze, x, y)[c]);
            EXPECT_EQ(refByte(s - k * z), rgb(out, x, y)[c]) << where << " c " << c;
        }
    };
    expectPx(20, 5, 0.5f, "body");         // far from the skin and from the body's edge
    expectPx(55, 30, 1.0f, "background");
    expectPx(8, 24, 0.25f, "skin");
    // Across the body's edge the result moves from the foreground to the background result.
    EXPECT_LT(rgb(out, 26, 5)[0], rgb(out, 20, 5)[0]);
    EXPECT_GT(rgb(out, 26, 5)[0], rgb(out, 38, 5)[0]);

    testlog::LogCapture log;
    cv::XImage smallMask = alloc(w / 2, h / 2, kYIFormatGray);
    EXPECT_EQ(3, dehazer.dehazeOnFull(src, fore, back, skin, haze, body, smallMask, out));
    EXPECT_EQ(3, dehazer.dehazeOnFull(src, fore, back, skin, haze, smallMask, skinMask, out));
    EXPECT_EQ(3, dehazer.dehazeOnFull(src, fore, back, body, haze, body, skinMask, out));
    EXPECT_EQ(3, dehazer.dehazeOnFull(src, fore, back, skin, fore, body, skinMask, out));
    EXPECT_TRUE(log.contains("algo::isImgFormat(hazeFull, YImageFormat::kYIFormatR8G8B8)"));
}

// ---- the last pass over the frame -------------------------------------------------------------------

// The fused pass gives the bytes of the sequence it replaces, written out here: the whole removed
// part enlarged to the frame by the resizer, taken off the frame byte by byte with saturation, and
// the result converted to the output. Frame sizes with a short last band, the exact 2x and 4x
// enlargements (whose bands the resizer rounds to its step), row widths with and without a tail of
// less than 16 bytes, both output formats and an output with padded rows.
TEST_F(DehazeEnhanceTest, FusedLastPassGivesTheBytesOfTheThreeWalks) {
    struct Case {
        int w, h;
        uint32_t format;
        int outPad;  // extra bytes per output row
    };
    // Rows of 64 and 1024 pixels hold a multiple of 16 bytes, while 1000 pixels give 3000 bytes
    // with a tail of 8, and 202 give 606 with a tail of 14. From the 512 pixel source, 1024 and
    // 2048 are the exact factors 2 and 4. Heights 750 and 34 leave short last bands of 14 and 2
    // rows.
    for (const Case& c : {Case{64, 48, kYIFormatNV21, 0}, Case{1000, 750, kYIFormatNV12, 0},
                          Case{1024, 1024, kYIFormatNV21, 0}, Case{2048, 2048, kYIFormatNV12, 0},
                          Case{202, 34, kYIFormatNV21, 6}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::mt19937 rng(static_cast<uint32_t>(c.w * 7 + c.h));
        cv::XImage removedSmall = alloc(512, 512, kYIFormatR8G8B8), frameRgb = alloc(c.w, c.h, kYIFormatR8G8B8);
        // The removed part stays below 90 while the frame uses the whole byte range, so both
        // saturated and ordinary differences occur.
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) setRgb(removedSmall, x, y, rng() % 90, rng() % 90, rng() % 90);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) setRgb(frameRgb, x, y, rng() % 256, rng() % 256, rng() % 256);

        // The reference: three walks over the frame.
        cv::XImage refRemoved = alloc(c.w, c.h, kYIFormatR8G8B8), refRgb = alloc(c.w, c.h, kYIFormatR8G8B8);
        cv::XImage refOut = alloc(c.w, c.h, c.format);
        ASSERT_EQ(0, oziResize(&removedSmall, &refRemoved, nullptr));
        for (int y = 0; y < c.h; ++y)
            for (int k = 0; k < 3 * c.w; ++k) {
                // The row is walked as 3 * w plain bytes from its first pixel, so k counts bytes
                // and not pixels. The difference is an int and can go negative before it is held
                // at 0.
                const int v = rgb(frameRgb, 0, y)[k] - rgb(refRemoved, 0, y)[k];
                rgb(refRgb, 0, y)[k] = static_cast<uint8_t>(v > 0 ? v : 0);
            }
        ASSERT_EQ(0, algo::colorTransform(refRgb, refOut));

        // The fused pass, into an output whose rows may be padded.
        cv::XImage srcRgb = alloc(c.w, c.h, kYIFormatR8G8B8), removedFull = alloc(c.w, c.h, kYIFormatR8G8B8);
        // The pass subtracts in place: afterwards srcRgb holds the dehazed frame, as the
        // comparison with refRgb checks. A copy is passed so that frameRgb keeps the input.
        ASSERT_EQ(0, cv::copyImage(frameRgb, srcRgb));
        const int pitch = c.w + c.outPad;
        // Both formats store a full luma plane followed by an interleaved chroma plane of half the
        // height, hence 3 / 2 rows of one pitch. The fill value lets the padding check further
        // down notice stray writes.
        std::vector<uint8_t> outBytes(static_cast<size_t>(pitch) * c.h * 3 / 2, 0xa5);
        YImage out{};
        out.format = c.format;
        out.width = c.w;
        out.height = c.h;
        out.data[0] = outBytes.data();
        out.data[1] = outBytes.data() + static_cast<size_t>(pitch) * c.h;
        out.stride[0] = out.stride[1] = pitch;
        Dehazer dehazer{RelightConfig{}};
        ASSERT_EQ(0, dehazer.removeEnlargedAndConvert(removedSmall, srcRgb, removedFull, out));

        EXPECT_TRUE(planeBytes(removedFull, 0, 3 * c.w, c.h) == planeBytes(refRemoved, 0, 3 * c.w, c.h));
        EXPECT_TRUE(planeBytes(srcRgb, 0, 3 * c.w, c.h) == planeBytes(refRgb, 0, 3 * c.w, c.h));
        EXPECT_TRUE(planeBytes(out, 0, c.w, c.h) == planeBytes(refOut, 0, c.w, c.h));
        EXPECT_TRUE(planeBytes(out, 1, c.w, c.h / 2) == planeBytes(refOut, 1, c.w, c.h / 2));
        // The plane comparisons above look at w bytes per row only, so the padding is checked
        // here, over luma and chroma rows alike. For 202 x 34 that is 51 rows with 6 padding bytes
        // each.
        for (int y = 0; y < c.h * 3 / 2 && c.outPad > 0; ++y)
            for (int k = c.w; k < pitch; ++k) ASSERT_EQ(0xa5, outBytes[static_cast<size_t>(y) * pitch + k]) << y;
        // Bands are 16 rows high, rounded up: 34 rows give 3 bands with 34 - 32 = 2 rows in the
        // last, and 48 rows give 3 full ones. The counters describe the latest enlargement, so
        // they must be read after the pass.
        const size_t bands = (static_cast<size_t>(c.h) + 15) / 16;
        EXPECT_EQ(bands, dehazer.lastEnlargement().chunks);
        EXPECT_EQ(static_cast<size_t>(c.h) - 16 * (bands - 1), dehazer.lastEnlargement().lastChunkRows);
    }
}

// Images that do not fit are refused before anything is written.
TEST_F(DehazeEnhanceTest, FusedLastPassRefusals) {
    cv::XImage removedSmall = alloc(512, 512, kYIFormatR8G8B8), rgbImg = alloc(64, 48, kYIFormatR8G8B8);
    cv::XImage removedFull = alloc(64, 48, kYIFormatR8G8B8), out = alloc(64, 48, kYIFormatNV21);
    cv::XImage narrow = alloc(62, 48, kYIFormatNV21), gray = alloc(64, 48, kYIFormatGray);
    cv::XImage odd = alloc(63, 48, kYIFormatR8G8B8);
    fillRgb(rgbImg, 200, 100, 50);
    Dehazer dehazer{RelightConfig{}};
    struct Case {
        const YImage *removed, *src, *full, *dst;
        const char* line;
    };
    // Each case replaces one image and leaves the others valid, so the logged condition identifies
    // the check that refused it. The gray output has the right size on purpose; otherwise the size
    // check could answer before the format check.
    const Case cases[] = {
        {&removedSmall, &rgbImg, &removedFull, &narrow, "algo::isImgSameSize(srcRGB, output)"},
        {&removedSmall, &rgbImg, &removedFull, &gray,
         "output.format == YImageFormat::kYIFormatNV12 || output.format == YImageFormat::kYIFormatNV21"},
        {&removedSmall, &rgbImg, &odd, &out, "algo::isImgSameSizeAndFormat(srcRGB, removedFull)"},
        {&gray, &rgbImg, &removedFull, &out, "algo::isImgFormat(removedSmall, YImageFormat::kYIFormatR8G8B8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testlog::LogCapture log;
        EXPECT_EQ(3, dehazer.removeEnlargedAndConvert(*c.removed, *c.src, *c.full, *c.dst));
        EXPECT_TRUE(log.contains(c.line));
        // The pass works on this image in place, so unchanged pixels after a refusal show that the
        // checks come before the subtraction.
        expectRgb(rgbImg, 10, 10, 200, 100, 50);
    }
}

}  // namespace
