// Lighting classifier: each statistic against its formula written here, the decision at each of its
// boundaries, the synthetic portrait lit from the left, the right and the front, empty masks, the
// checks, the trace steps and running out of memory at each working image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "classify_test_util.h"
#include "cv_test_util.h"
#include "framework/time_tree_scope.h"
#include "framework/xthread_flow.h"
#include "lit_portrait.h"
#include "platform/mempool.h"
#include "platform/system_properties.h"
#include "portrait_fixture.h"
#include "relighting/classify/lighting_classifier.h"

using classifytest::Lighting;
using classifytest::LitPortrait;
using cvtest::checksDuring;

namespace {

// Degrees in one radian. The classifier gives its yaw and pitch in radians while the tables and
// limits in these tests are in degrees, so values are multiplied by this on the way out and
// divided by it on the way in.
constexpr double kDeg = 57.29577957855229;

// ---- references from the formulas ----------------------------------------------------------------

float linear(int v) {
    // Undoes the sRGB transfer curve: a byte becomes linear light in 0..1. Dark values take the
    // straight part of the curve and the others the 2.4 power, so 255 gives exactly 1 and 0 gives
    // 0.
    const float c = static_cast<float>(v) / 255.f;
    return c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
}

// CIE lightness L* stretched from 0..100 to 0..255. The three channel weights add up to 1, so a
// gray keeps its linear value. Gray 128 is about 0.216 in linear light, its cube root is 0.600, L*
// is 53.6, and 53.6 x 2.55 + 0.5 truncates to 137, the number written in the first table below.
int refLightness(int r, int g, int b) {
    const float y = 0.212671f * linear(r) + 0.71516f * linear(g) + 0.072169f * linear(b);
    // Near black the cube root is replaced by a straight line. For black f is 16 / 116, so L*
    // comes out as 0 and the added half is cut off by the cast.
    const float f = y > 0.008856f ? std::pow(y, 0.33333334f) : 7.787f * y + 0.13793103f;
    const float l = (116.f * f - 16.f) * 255.f / 100.f + 0.5f;
    return static_cast<int>(std::min(std::max(l, 0.f), 255.f));
}

// A gamma curve scaled and shifted so that lo and hi map to themselves. For lo = 0, hi = 100 and g
// = 2 it reduces to v * v / 100, so 30 becomes 9. The 1e-7 keeps the divisor from being zero when
// lo equals hi.
float refCurve(float lo, float hi, float g, float v) {
    const float a = lo / 255.f, b = hi / 255.f, u = v / 255.f;
    const float out = 255.f * ((b * std::pow(a, g) - a * std::pow(b, g)) + std::pow(u, g) * (a - b)) /
                      (std::pow(a, g) - std::pow(b, g) + 1e-7f);
    return std::min(std::max(out, 0.f), 255.f);
}

// 1 - S / (0.5 n (T + T / n)) over the sorted values, S the sum of the running sums, T the total.
double refGini(std::vector<int> values) {
    // The running sums only describe inequality when they start from the smallest value. For {1,
    // 2, 3, 4} they are 1, 3, 6 and 10, so S = 20 and T = 10, and the result is 1 - 20 / (0.5 * 4
    // * 12.5) = 0.2. The list must not be empty, since T / n would then be 0 / 0.
    std::sort(values.begin(), values.end());
    double running = 0.0, s = 0.0;
    for (int v : values) {
        running += v;
        s += running;
    }
    const double n = static_cast<double>(values.size());
    return 1.0 - s / (0.5 * n * (running + running / n));
}

// ---- small images ----------------------------------------------------------------------------------

struct Img {
    // Builds a one-plane image without row padding, so tests may index bytes as y * width + x.
    // data[0] points into this object's own vector: moving an Img keeps that buffer and the
    // pointer stays right, but a copy would still point at the buffer of the Img it was copied
    // from.
    Img(uint32_t format, int w, int h) {
        // Every format other than R8G8B8 is laid out as one byte per pixel, so this helper fits
        // packed RGB and gray, not a format with a second plane.
        const int bpp = format == kYIFormatR8G8B8 ? 3 : 1;
        bytes.assign(static_cast<size_t>(w) * h * bpp, 0);
        // Clears the fields that are not set below, so the unused planes have null pointers and
        // zero strides.
        std::memset(&img, 0, sizeof(img));
        img.format = format;
        img.width = w;
        img.height = h;
        img.stride[0] = w * bpp;
        img.data[0] = bytes.data();
    }
    // A one-row gray image of the values.
    static Img row(const std::vector<int>& values) {
        Img out(kYIFormatGray, static_cast<int>(values.size()), 1);
        // Values have to lie in 0..255, because the cast would silently wrap larger ones.
        for (size_t i = 0; i < values.size(); ++i) out.bytes[i] = static_cast<uint8_t>(values[i]);
        return out;
    }
    YImage img;
    std::vector<uint8_t> bytes;
};

// The shared flow is initialised before each test. Its result is dropped, so an error from a
// repeated call would not fail a test here.
class Classifier : public ::testing::Test {
protected:
    void SetUp() override { (void)framework::Flow::getInstance().init(3, 2); }
};

// The classifier of a portrait painted at `side` pixels, classified for a frontal face.
struct Classified {
    // Runs init and classify in the constructor, so a test only has to look at the two return
    // values and at c. The request describes the ellipse of the portrait's face, scaled into the
    // painted image.
    Classified(const Lighting& light, float faceYaw = 0.f, int side = 512)
        : portrait(zelo_test::PortraitSpec()), lit(portrait, side, light), c(nullptr) {
        initRet = c.init(lit.src(), lit.albedo(), lit.normal(), lit.body(), lit.skin());
        request.pose[1] = faceYaw;
        // Each axis gets its own scale because the upright portrait is squeezed into a square of
        // side x side pixels, whatever its own proportions. The - 1 further down is there because
        // right and bottom are the last covered pixels, not one past them.
        const float s = static_cast<float>(side) / portrait.uprightWidth();
        const float t = static_cast<float>(side) / portrait.uprightHeight();
        request.faceRect = Rect(static_cast<int>((portrait.faceCx() - portrait.faceA()) * s),
                                static_cast<int>((portrait.faceCy() - portrait.faceB()) * t),
                                static_cast<int>((portrait.faceCx() + portrait.faceA()) * s) - 1,
                                static_cast<int>((portrait.faceCy() + portrait.faceB()) * t) - 1);
        // When init fails its code is passed on here, so a test that only checks classifyRet still
        // stops on it.
        classifyRet = initRet == YDKResultSuccess ? c.classify(request) : initRet;
    }
    // The measured numbers in one line, added to failure messages so that a wrong type can be
    // traced to the statistic behind it. The yaw is shown in degrees.
    std::string describe() const {
        const LightingStats& s = c.stats();
        return "HMR " + std::to_string(s.highMeanRatio) + " area " + std::to_string(s.highAreaRatio) + " gini " +
               std::to_string(s.gini) + " std " + std::to_string(s.contrastStd) + " yaw " +
               std::to_string(s.diffuseYaw * kDeg) + " offset " + std::to_string(c.ratioOffset()) + " pos " +
               std::to_string(s.posHighlight.x) + "," + std::to_string(s.posHighlight.y);
    }

    // Has to stay above lit: members are constructed in declaration order, and lit is painted from
    // the finished portrait.
    zelo_test::SyntheticPortrait portrait;
    LitPortrait lit;
    LightingClassifier c;
    ClassifyRequest request;
    int initRet = -1;
    int classifyRet = -1;
};

}  // namespace

// ---- statistics ----------------------------------------------------------------------------------

TEST_F(Classifier, LightnessAndLargestChannel) {
    struct Case {
        int r, g, b, lightness;  // -1: from the formula
    };
    const Case cases[] = {{0, 0, 0, 0},        {255, 255, 255, 255}, {128, 128, 128, 137}, {10, 10, 10, -1},
                          {200, 30, 90, -1},  {3, 250, 7, -1},      {1, 2, 3, -1},        {255, 0, 0, -1}};
    const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    // 9 rows, so the last chunk of 8 rows is a short one.
    Img src(kYIFormatR8G8B8, n, 9), alb(kYIFormatR8G8B8, n, 9);
    Img dst(kYIFormatGray, n, 9), dstAlb(kYIFormatGray, n, 9), dstMax(kYIFormatGray, n, 9);
    for (int y = 0; y < 9; ++y)
        for (int i = 0; i < n; ++i) {
            const Case& c = cases[i];
            uint8_t* s = src.bytes.data() + (y * n + i) * 3;
            uint8_t* a = alb.bytes.data() + (y * n + i) * 3;
            s[0] = c.r, s[1] = c.g, s[2] = c.b;
            // The albedo gets the same channels in rotated order, so for coloured pixels its
            // lightness differs from the source's and mixing up the two outputs would show. (200,
            // 30, 90) in the source is (90, 200, 30) here.
            a[0] = c.b, a[1] = c.r, a[2] = c.g;
        }
    ASSERT_EQ(LightingClassifier::getRGBLuminance(src.img, dst.img, alb.img, dstAlb.img, dstMax.img),
              YDKResultSuccess);
    for (int y = 0; y < 9; ++y)
        for (int i = 0; i < n; ++i) {
            const Case& c = cases[i];
            const int expect = c.lightness >= 0 ? c.lightness : refLightness(c.r, c.g, c.b);
            // For rows with a written lightness this tests the reference formula itself, so that
            // an error in it cannot pass as agreement with the classifier.
            EXPECT_EQ(refLightness(c.r, c.g, c.b), expect);
            EXPECT_EQ(dst.bytes[y * n + i], expect) << i;
            EXPECT_EQ(dstAlb.bytes[y * n + i], refLightness(c.b, c.r, c.g)) << i;
            EXPECT_EQ(dstMax.bytes[y * n + i], std::max({c.r, c.g, c.b})) << i;
        }
}

TEST_F(Classifier, MeanAndHighlightRatio) {
    // In the mask: 255 x 3 and 250 count as highlights (above 249.9), 249 and 100 as the rest, 0 as
    // neither; the masked-out 255 counts nowhere.
    const Img lum = Img::row({255, 255, 255, 250, 249, 100, 0, 255});
    // The 9 and the 1 show that any non-zero mask value counts as fully inside. The mask only
    // selects and does not weight.
    const Img mask = Img::row({9, 255, 1, 255, 255, 255, 255, 0});
    LightingClassifier c(nullptr);
    float mean = -1.f;
    ASSERT_EQ(c.calcMeanAndRatioHighlight(lum.img, mask.img, mean), YDKResultSuccess);
    // Seven pixels are in the mask, and the black one counts in the mean although it belongs to
    // neither group of the ratio. The sum is 1364, so the mean is 1364 / 255 / 7, about 0.764.
    const float n = 7.f, all = 255.f * 3 + 250 + 249 + 100;
    EXPECT_FLOAT_EQ(mean, (all / 255.f) / (n + 1.1920929e-7f));
    // Mean of the highlights over mean of the rest: 253.75 / 174.5, about 1.454.
    const float high = ((255.f * 3 + 250) / 255.f) / 4.f;
    const float low = ((249.f + 100) / 255.f) / 2.f;
    EXPECT_FLOAT_EQ(c.stats().highMeanRatio, high / low);
    // Despite its name this is the number of highlight pixels, not a share of the mask. The
    // decision later compares it with 70.
    EXPECT_EQ(c.stats().highAreaRatio, 4.f);

    // Without highlights the ratio is 0; an empty mask gives a mean of 0.
    const Img none = Img::row({0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(c.calcMeanAndRatioHighlight(Img::row({10, 20, 30, 40, 50, 60, 70, 80}).img, mask.img, mean),
              YDKResultSuccess);
    EXPECT_EQ(c.stats().highMeanRatio, 0.f);
    EXPECT_EQ(c.stats().highAreaRatio, 0.f);
    ASSERT_EQ(c.calcMeanAndRatioHighlight(lum.img, none.img, mean), YDKResultSuccess);
    EXPECT_EQ(mean, 0.f);
}

TEST_F(Classifier, ContrastCurveAroundTheMean) {
    // x = 100.5: values up to 100 follow gamma 2 from 0 to 100, values above gamma 0.5 from 100 to the
    // largest value, 200.
    const std::vector<int> values = {0, 1, 30, 99, 100, 101, 150, 199, 200};
    const Img src = Img::row(values);
    Img dst(kYIFormatGray, static_cast<int>(values.size()), 1);
    LightingClassifier c(nullptr);
    // The mean is passed in the range 0..1. 100.5 lies between two byte values, so no pixel sits
    // on the split, and its whole part, 100, is the end shared by both curves.
    const float mean = 100.5f / 255.f;
    ASSERT_EQ(c.tuneLuminanceContrast(src.img, dst.img, mean), YDKResultSuccess);
    const float x = mean * 255.f;
    for (size_t i = 0; i < values.size(); ++i) {
        const float v = static_cast<float>(values[i]);
        // Worked values: 30 takes the lower curve and gives 30 * 30 / 100 = 9, while 150 takes the
        // upper one and gives about 154. The comparison allows a difference of 1 because
        // truncating to a byte can turn a tiny rounding difference into a whole step.
        const float expect = values[i] == 0 ? 0.f
                             : v > x       ? refCurve(std::trunc(x), 200.f, 0.5f, v)
                                           : refCurve(0.f, std::trunc(x), 2.f, v);
        EXPECT_NEAR(dst.bytes[i], std::trunc(expect), 1.0) << values[i];
    }
    // The ends of both curves stay where they are; gamma 2 darkens, gamma 0.5 brightens.
    EXPECT_EQ(dst.bytes[0], 0);
    EXPECT_NEAR(dst.bytes[4], 100, 1);
    EXPECT_NEAR(dst.bytes[8], 200, 1);
    EXPECT_LT(dst.bytes[2], 30);
    EXPECT_GT(dst.bytes[6], 150);
}

TEST_F(Classifier, GiniCoefficient) {
    struct Case {
        std::vector<int> values, mask;
    };
    const std::vector<int> all(6, 255);
    const Case cases[] = {
        {{7, 7, 7, 7, 7, 7}, all},              // equal values: 0
        {{0, 0, 0, 0, 0, 90}, all},             // one non-zero value among zeros: 0 (zeros are left out)
        {{1, 2, 3, 4, 0, 0}, all},              // 0.2
        {{10, 200, 30, 30, 5, 1}, all},
        {{10, 200, 30, 30, 5, 1}, {255, 0, 1, 255, 0, 255}},  // masked-out values left out
    };
    for (const Case& k : cases) {
        LightingClassifier c(nullptr);
        ASSERT_EQ(c.calcGiniCoefficient(Img::row(k.values).img, Img::row(k.mask).img), YDKResultSuccess);
        // Repeats the selection expected of the classifier: inside the mask and not zero. In the
        // last case 10, 30, 30 and 1 remain. In the second only the 90 does, and a single value
        // has a coefficient of 0 by the formula.
        std::vector<int> used;
        for (size_t i = 0; i < k.values.size(); ++i)
            if (k.mask[i] != 0 && k.values[i] != 0) used.push_back(k.values[i]);
        EXPECT_NEAR(c.stats().gini, refGini(used), 1e-6) << used.size();
    }
    LightingClassifier c(nullptr);
    // Puts a known 0.2 into the object, so the call after it can show that a selection without any
    // value leaves the result alone.
    ASSERT_EQ(c.calcGiniCoefficient(Img::row({1, 2, 3, 4}).img, Img::row({1, 1, 1, 1}).img), YDKResultSuccess);
    EXPECT_NEAR(c.stats().gini, 0.2, 1e-6);
    // No value: the coefficient keeps its previous value.
    ASSERT_EQ(c.calcGiniCoefficient(Img::row({0, 0, 5, 6}).img, Img::row({9, 9, 0, 0}).img), YDKResultSuccess);
    EXPECT_NEAR(c.stats().gini, 0.2, 1e-6);
}

TEST_F(Classifier, StandardDeviationIncludesZerosAndIsZeroForAnEmptyMask) {
    const std::vector<int> values = {0, 10, 200, 30, 0, 77};
    const std::vector<int> mask = {255, 255, 0, 3, 255, 255};
    LightingClassifier c(nullptr);
    ASSERT_EQ(c.getStdFromImg(Img::row(values).img, Img::row(mask).img), YDKResultSuccess);
    double sum = 0, sq = 0, m = 0;
    // The sum of squares is divided by the number of masked pixels, not by one less. Here five
    // pixels count, 0, 10, 30, 0 and 77, with a mean of 23.4, and the deviation is about 28.95 /
    // 255 = 0.1135. Leaving out the zeros would give another number.
    for (size_t i = 0; i < values.size(); ++i)
        if (mask[i] != 0) sum += values[i] / 255.0, m += 1;
    for (size_t i = 0; i < values.size(); ++i)
        if (mask[i] != 0) sq += std::pow(values[i] / 255.0 - sum / m, 2);
    EXPECT_NEAR(c.stats().contrastStd, std::sqrt(sq / m), 1e-6);

    ASSERT_EQ(c.getStdFromImg(Img::row(values).img, Img::row({0, 0, 0, 0, 0, 0}).img), YDKResultSuccess);
    EXPECT_EQ(c.stats().contrastStd, 0.f);
}

TEST_F(Classifier, SpecularMapFromTheLightnessDifference) {
    const std::vector<int> ls = {200, 150, 100, 100, 250, 220, 0};
    const std::vector<int> la = {100, 100, 100, 150, 10, 200, 0};
    const std::vector<int> mask = {255, 255, 255, 255, 255, 128, 0};
    Img spec(kYIFormatGray, 7, 1);
    ASSERT_EQ(LightingClassifier::getSpecular(Img::row(ls).img, Img::row(la).img, Img::row(mask).img, spec.img),
              YDKResultSuccess);
    // The lower limit of 1e-4 applies only to the values that enter the mean. The per-pixel
    // formula further down uses the plain differences.
    auto clamp01 = [](float v) { return std::min(std::max(v, 1e-4f), 1.f); };
    float sum = 0.f;
    int count = 0;
    for (int i = 0; i < 7; ++i) {
        const float w = mask[i] / 255.f;
        if (w <= 0.f) continue;
        // Three pixels pass the range test: 0.392, 0.196 and, at about half weight, 0.039, so the
        // mean is about 0.209. Equal or darker pixels fall below 1e-5 and do not pull it down.
        const float g = w * (clamp01(ls[i] / 255.f) - clamp01(la[i] / 255.f));
        if (g >= 1e-5f && g < 0.9f) sum += g, ++count;  // 250 against 10 (0.94) does not count
    }
    ASSERT_EQ(count, 3);
    const float mean = sum / count;
    for (int i = 0; i < 7; ++i) {
        const float w = mask[i] / 255.f;
        // Only a difference above the mean leaves a mark. Pixel 0 gives 0.392 - 0.209 + 0.5 =
        // 0.683, stored as 174. Pixel 1 is brighter than its albedo too, but gives 0.487 and
        // becomes 0. Pixel 4 was kept out of the mean, yet is still drawn, and is capped at 255.
        const float f = (ls[i] / 255.f - la[i] / 255.f) * w - mean + 0.5f;
        const int expect = (w > 0.f && f > 0.5f) ? static_cast<int>(std::min(f, 1.f) * 255.f) : 0;
        EXPECT_NEAR(spec.bytes[i], expect, 1) << i;
    }
    EXPECT_GT(spec.bytes[0], 0);
    EXPECT_GT(spec.bytes[4], 0);

    // Nothing brighter than the albedo: no specular pixel.
    ASSERT_EQ(LightingClassifier::getSpecular(Img::row(la).img, Img::row(la).img, Img::row(mask).img, spec.img),
              YDKResultSuccess);
    EXPECT_EQ(spec.bytes, std::vector<uint8_t>(7, 0));
}

// ---- the decision ----------------------------------------------------------------------------------

TEST_F(Classifier, DecisionAtEachBoundary) {
    struct Case {
        float faceYaw, diffuseYawDeg;
        int highlightX;  // face rectangle 0..124 (centre 62, width 125)
        float gini, hmr, std, area;
        const char* type;
    };
    // nextafter gives the closest float on one side of a limit, so these cases would catch a <
    // changed into <= or a limit that moved slightly.
    const float below28 = std::nextafter(0.28f, 0.f);
    const float below02 = std::nextafter(0.2f, 0.f);
    const float above2 = std::nextafter(2.f, 3.f);
    // Contrast comes before direction. More than 70 highlight pixels mean "strong" on their own;
    // otherwise gini must reach 0.28 and either HMR exceed 2 or the deviation exceed 0.2. That is
    // why a face turned 46 degrees is "default" at low contrast but "strong" with 71 highlight
    // pixels.
    const Case cases[] = {
        // Face yaw and diffuse yaw (low contrast).
        {13.f, 14.f, 62, 0.1f, 0.f, 0.f, 0.f, "butterfly"},
        {-13.f, -14.f, 62, 0.1f, 0.f, 0.f, 0.f, "butterfly"},
        {13.5f, 14.f, 62, 0.1f, 0.f, 0.f, 0.f, "rembrandt"},
        {45.f, 0.f, 62, 0.1f, 0.f, 0.f, 0.f, "rembrandt"},
        {46.f, 0.f, 62, 0.1f, 0.f, 0.f, 0.f, "default"},
        {0.f, 14.999f, 100, 0.1f, 0.f, 0.f, 0.f, "butterfly"},
        {0.f, 15.001f, 100, 0.1f, 0.f, 0.f, 0.f, "rembrandt"},
        // 15 <= d < 20 needs the highlight within 0.04 face widths of the centre: 5 / 125 is 0.04 in
        // single precision, which lies below 0.04.
        {0.f, 17.f, 66, 0.1f, 0.f, 0.f, 0.f, "butterfly"},
        {0.f, 17.f, 67, 0.1f, 0.f, 0.f, 0.f, "butterfly"},
        {0.f, 17.f, 68, 0.1f, 0.f, 0.f, 0.f, "rembrandt"},
        {0.f, 17.f, 56, 0.1f, 0.f, 0.f, 0.f, "rembrandt"},
        {0.f, 19.999f, 62, 0.1f, 0.f, 0.f, 0.f, "butterfly"},
        {0.f, 20.001f, 62, 0.1f, 0.f, 0.f, 0.f, "rembrandt"},
        // No highlight: the diffuse yaw is 135 degrees.
        {0.f, 135.f, 0, 0.f, 0.f, 0.f, 0.f, "rembrandt"},
        // Contrast: gini 0.28, HMR 2, std 0.2 (compared in double precision), highlight area 70.
        {0.f, 0.f, 62, below28, 5.f, 0.5f, 0.f, "butterfly"},
        {0.f, 0.f, 62, 0.28f, 5.f, 0.5f, 0.f, "strong"},
        {0.f, 0.f, 62, 0.28f, 2.f, below02, 0.f, "butterfly"},
        {0.f, 0.f, 62, 0.28f, above2, below02, 0.f, "strong"},
        {0.f, 0.f, 62, 0.28f, 2.f, 0.2f, 0.f, "strong"},  // 0.2f is above 0.2
        {0.f, 0.f, 62, 0.3f, 1.5f, 0.1f, 0.f, "butterfly"},
        {0.f, 0.f, 62, 0.3f, 1.5f, 0.25f, 0.f, "strong"},
        {0.f, 0.f, 62, 0.f, 0.f, 0.f, 70.f, "butterfly"},
        {0.f, 0.f, 62, 0.f, 0.f, 0.f, 71.f, "strong"},
        {46.f, 0.f, 62, 0.f, 0.f, 0.f, 71.f, "strong"},
        {30.f, 0.f, 62, 0.5f, 9.f, 0.9f, 0.f, "strong"},
    };
    for (const Case& k : cases) {
        LightingStats s;
        s.gini = k.gini;
        s.highMeanRatio = k.hmr;
        s.contrastStd = k.std;
        s.highAreaRatio = k.area;
        s.posHighlight = YPoint{k.highlightX, 40};
        // The table is in degrees for reading, while the statistics hold radians.
        s.diffuseYaw = static_cast<float>(k.diffuseYawDeg / kDeg);
        ClassifyRequest r;
        r.pose[1] = k.faceYaw;
        // Edges are inclusive: 0..124 is 125 pixels wide with its centre at 62.
        r.faceRect = Rect(0, 10, 124, 99);
        // Both outputs are absolute values, so a leftover -1 would show that one was never
        // written.
        float offset = -1.f, yaw = -1.f;
        EXPECT_EQ(LightingClassifier::decideLightingType(s, r, offset, yaw), k.type)
            << "face " << k.faceYaw << " d " << k.diffuseYawDeg << " x " << k.highlightX << " gini " << k.gini
            << " hmr " << k.hmr << " std " << k.std << " area " << k.area;
        // Only the horizontal distance counts. A highlight at x = 56 gives 6 / 125 = 0.048, just
        // outside the 0.04 allowed.
        EXPECT_FLOAT_EQ(offset, std::fabs(k.highlightX - 62.f) / 125.f);
        EXPECT_EQ(yaw, std::fabs(k.faceYaw));
    }
    // A face record far off the frame: its centre is taken without overflow (UBSan halts otherwise).
    LightingStats s;
    s.posHighlight = YPoint{0, 0};
    ClassifyRequest r;
    // The left edge is the smallest int, written as a subtraction because 2147483648 does not fit
    // an int literal. Adding left and right as ints would overflow. The width is only 102, so the
    // expected offset is very large.
    r.faceRect = Rect(-2147483647 - 1, 0, -2147483647 + 100, 10);
    float offset = -1.f, yaw = -1.f;
    LightingClassifier::decideLightingType(s, r, offset, yaw);
    const double centre = (-2147483648.0 + (-2147483647.0 + 100.0)) * 0.5;
    // The tolerance is a thousandth of the expected value: at about 21 million a fixed small one
    // would be finer than a float can resolve.
    EXPECT_NEAR(offset, std::fabs(centre) / r.faceRect.width(), 1e-3 * std::fabs(centre) / r.faceRect.width());
}

// ---- whole classifications -------------------------------------------------------------------------

TEST_F(Classifier, PortraitLitFromTheLeftTheRightAndTheFront) {
    struct Case {
        const char* name;
        float lx, ly, lz;
        const char* type;
    };
    const Case cases[] = {{"left", -0.6f, -0.25f, 0.76f, "rembrandt"},
                          {"right", 0.6f, -0.25f, 0.76f, "rembrandt"},
                          {"front", 0.f, -0.35f, 0.94f, "butterfly"}};
    for (const Case& k : cases) {
        Lighting light;
        light.lx = k.lx, light.ly = k.ly, light.lz = k.lz;
        Classified run(light);
        ASSERT_EQ(run.initRet, YDKResultSuccess) << k.name;
        ASSERT_EQ(run.classifyRet, YDKResultSuccess) << k.name;
        const LightingStats& s = run.c.stats();
        // The key light's side and the highlight's place follow the light.
        const double yawDeg = run.c.getDiffuseYaw() * kDeg;
        // The yaw has the sign of lx, negative for light from the left. For the two side lights it
        // is about 38 degrees either way, well past the 20 degree limit for "butterfly", and for
        // the front light it is 0.
        const double lightYaw = std::atan2(k.lx, k.lz) * kDeg;
        EXPECT_NEAR(yawDeg, lightYaw, 8.0) << k.name << ": " << run.describe();
        const float centre = (run.request.faceRect.left() + run.request.faceRect.right()) * 0.5f;
        if (k.lx < 0) EXPECT_LT(s.posHighlight.x, centre - 30) << run.describe();
        if (k.lx > 0) EXPECT_GT(s.posHighlight.x, centre + 30) << run.describe();
        if (k.lx == 0) EXPECT_NEAR(s.posHighlight.x, centre, 6) << run.describe();
        // The image's y axis points down, so light from above has a negative ly and a negative
        // pitch.
        EXPECT_LT(run.c.getDiffusePitch(), 0.f) << "light from above";
        // No channel reaches 250, so the contrast is low (HMR 0) whatever the spread.
        EXPECT_EQ(s.highAreaRatio, 0.f);
        EXPECT_EQ(s.highMeanRatio, 0.f);
        EXPECT_LE(static_cast<double>(s.contrastStd), 0.2) << run.describe();
        EXPECT_EQ(run.c.getLightingType(), k.type) << k.name << ": " << run.describe();
    }

    // A saturated highlight of more than 70 work pixels makes the front light "strong".
    Lighting hard;
    // With the ceiling at 255 the bright spot can pass 249.9, the level above which a pixel counts
    // as a highlight. Once more than 70 do, the type no longer depends on the light's direction,
    // which is still the default one here.
    hard.highlight = 120.f;
    hard.ceiling = 255.f;
    hard.spotRadius = 0.35f;
    Classified run(hard);
    ASSERT_EQ(run.classifyRet, YDKResultSuccess);
    EXPECT_GT(run.c.stats().highAreaRatio, 70.f) << run.describe();
    EXPECT_EQ(run.c.getLightingType(), "strong");
}

TEST_F(Classifier, NoHighlightAndEmptyMask) {
    // The source equals its albedo: no specular pixel.
    Lighting flat;
    flat.ambient = 1.f;
    flat.diffuse = 0.f;
    flat.highlight = 0.f;
    Classified run(flat);
    ASSERT_EQ(run.classifyRet, YDKResultSuccess);
    EXPECT_EQ(run.c.posHighlight().x, 0);
    EXPECT_EQ(run.c.posHighlight().y, 0);
    // These are the angles of the direction (r3, -r3, -r3), which stands in when there is no
    // highlight to read a normal from: a yaw of 135 degrees and a pitch of about -35. A yaw that
    // large rules out "butterfly", hence the type expected below.
    const double r3 = 1.0 / std::sqrt(3.0);
    EXPECT_NEAR(run.c.getDiffuseYaw(), std::atan2(r3, -r3), 1e-5);
    EXPECT_NEAR(run.c.getDiffusePitch(), std::atan2(-r3, std::sqrt(2.0 / 3.0)), 1e-5);
    EXPECT_EQ(run.c.getLightingType(), "rembrandt");

    // A body mask of zeros empties the analysis mask: every statistic is defined.
    zelo_test::SyntheticPortrait p;
    LitPortrait lit(p, 256, Lighting());
    std::vector<uint8_t> zeros(256 * 256, 0);
    // Copying a YImage copies its pointers only, so redirecting the first plane leaves lit's own
    // mask as it was. The zeros have to outlive the calls that read them.
    YImage body = lit.body();
    body.data[0] = zeros.data();
    LightingClassifier c(nullptr);
    ASSERT_EQ(c.init(lit.src(), lit.albedo(), lit.normal(), body, lit.skin()), YDKResultSuccess);
    ClassifyRequest req;
    req.faceRect = Rect(60, 40, 190, 200);
    ASSERT_EQ(c.classify(req), YDKResultSuccess);
    const YImage mask = c.analysisMask();
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(mask.data[0][y * mask.stride[0] + x], 0);
    EXPECT_EQ(c.stats().contrastStd, 0.f);
    EXPECT_EQ(c.stats().gini, 0.f);
    EXPECT_EQ(c.stats().highAreaRatio, 0.f);
    // With no pixels in either group the ratio could turn into 0 / 0, so only a finite value is
    // asked for.
    EXPECT_TRUE(std::isfinite(c.stats().highMeanRatio));
    EXPECT_EQ(c.getLightingType(), "rembrandt");
}

TEST_F(Classifier, IntersectionKeepsTheSmallerMaskValue) {
    // 256 x 256 inputs are copied unchanged.
    Img src(kYIFormatR8G8B8, 256, 256), body(kYIFormatGray, 256, 256), skin(kYIFormatGray, 256, 256);
    for (size_t i = 0; i < body.bytes.size(); ++i) {
        // Both products wrap at 256, which makes each mask the smaller one in some columns. Column
        // 1 holds 7 and 18, so 7 is kept; column 30 holds 210 and 139, so 139 is kept.
        body.bytes[i] = static_cast<uint8_t>(i * 7);
        skin.bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    LightingClassifier c(nullptr);
    // The source also serves as albedo and normal map, since only the two masks matter to this
    // test.
    ASSERT_EQ(c.init(src.img, src.img, src.img, body.img, skin.img), YDKResultSuccess);
    ClassifyRequest req;
    req.faceRect = Rect(0, 0, 99, 99);
    ASSERT_EQ(c.classify(req), YDKResultSuccess);
    const YImage m = c.analysisMask();
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const size_t i = static_cast<size_t>(y) * 256 + x;
            ASSERT_EQ(m.data[0][y * m.stride[0] + x], std::min(body.bytes[i], skin.bytes[i])) << x << "," << y;
        }
}

TEST_F(Classifier, HighlightPositionIsInSourcePixels) {
    // A 512 x 384 source whose only brighter-than-albedo spot is a 9 x 9 block around (300, 100).
    Img src(kYIFormatR8G8B8, 512, 384), alb(kYIFormatR8G8B8, 512, 384), mask(kYIFormatGray, 512, 384);
    // Source and albedo are equal outside the block, so the difference there is 0 and the
    // highlight can only come from the block.
    std::fill(src.bytes.begin(), src.bytes.end(), static_cast<uint8_t>(100));
    std::fill(alb.bytes.begin(), alb.bytes.end(), static_cast<uint8_t>(100));
    std::fill(mask.bytes.begin(), mask.bytes.end(), static_cast<uint8_t>(255));
    for (int y = 96; y <= 104; ++y)
        for (int x = 296; x <= 304; ++x)
            for (int c = 0; c < 3; ++c) src.bytes[(y * 512 + x) * 3 + c] = 180;
    LightingClassifier c(nullptr);
    ASSERT_EQ(c.init(src.img, alb.img, alb.img, mask.img, mask.img), YDKResultSuccess);
    ClassifyRequest req;
    req.faceRect = Rect(200, 20, 399, 219);
    ASSERT_EQ(c.classify(req), YDKResultSuccess);
    // The position is found in a 256 x 256 work image and scaled back by 2 across and 1.5 down.
    // Different factors would expose swapped axes, and the tolerance of 3 covers a work pixel or
    // two.
    EXPECT_NEAR(c.posHighlight().x, 300, 3);
    EXPECT_NEAR(c.posHighlight().y, 100, 3);
}

// ---- checks, trace, memory -------------------------------------------------------------------------

TEST_F(Classifier, InitChecks) {
    Img rgb(kYIFormatR8G8B8, 8, 8), gray(kYIFormatGray, 8, 8);
    // Keeps a valid format and size and loses only its plane, so it is the validity check and not
    // the format check that rejects it.
    YImage none = rgb.img;
    none.data[0] = nullptr;
    struct Case {
        int bad;  // which argument is replaced
        YImage with;
        std::string line;
    };
    const Case cases[] = {
        {0, none, "algo::isImgValid(src)"},
        {1, none, "algo::isImgValid(albedo)"},
        {2, none, "algo::isImgValid(normal)"},
        {3, none, "algo::isImgValid(maskBody)"},
        {4, none, "algo::isImgValid(maskSkin)"},
        {0, gray.img, "algo::isImgFormat(src, {YImageFormat::kYIFormatR8G8B8})"},
        {1, gray.img, "algo::isImgFormat(albedo, YImageFormat::kYIFormatR8G8B8)"},
        {2, gray.img, "algo::isImgFormat(normal, YImageFormat::kYIFormatR8G8B8)"},
        {3, rgb.img, "algo::isImgFormat(maskBody, YImageFormat::kYIFormatGray)"},
        {4, rgb.img, "algo::isImgFormat(maskSkin, YImageFormat::kYIFormatGray)"},
    };
    for (const Case& k : cases) {
        // Five arguments that pass, of which one is replaced per case, so the reported line must
        // belong to that argument.
        YImage args[5] = {rgb.img, rgb.img, rgb.img, gray.img, gray.img};
        args[k.bad] = k.with;
        LightingClassifier c(nullptr);
        int ret = 0;
        const std::vector<std::string> lines =
            checksDuring([&] { ret = c.init(args[0], args[1], args[2], args[3], args[4]); });
        EXPECT_EQ(ret, YDKResultInvalidParam) << k.line;
        ASSERT_FALSE(lines.empty());
        // The log holds the text of the failed condition, so renaming a parameter or rewording a
        // check in init means changing the table above as well.
        EXPECT_EQ(lines.back(), k.line);
    }
    // classify without init fails at the intersection.
    LightingClassifier c(nullptr);
    int ret = 0;
    const std::vector<std::string> lines = checksDuring([&] { ret = c.classify(ClassifyRequest()); });
    EXPECT_EQ(ret, YDKResultInvalidParam);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "retGetMask == YDKResultSuccess");
}

TEST_F(Classifier, TypeBeforeClassifyStopsTheProcess) {
    // In this style the child process runs the test program afresh instead of continuing from a
    // bare fork, which would carry over only the calling thread. The expected message comes from
    // assert, so the test needs a build without NDEBUG.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LightingClassifier c(nullptr);
    EXPECT_DEATH((void)c.getLightingType(), "Assertion `!mLightingType.empty\\(\\)' failed");
}

TEST_F(Classifier, TraceStepsInOrder) {
    const std::string markers = std::string(ZELO_TEST_TMP_DIR) + "/classify_markers.txt";
    { std::ofstream create(markers, std::ios::trunc); }  // markers are appended to an existing file
    TimeTreeScope::setMarkerPath(markers.c_str());
    { Classified run{Lighting()}; EXPECT_EQ(run.classifyRet, YDKResultSuccess); }
    // Switched off before the file is read, and so that later tests do not write to it.
    TimeTreeScope::setMarkerPath(nullptr);
    const std::vector<uint8_t> bytes = classifytest::readBytes(markers);
    std::remove(markers.c_str());
    const std::string text(bytes.begin(), bytes.end());
    const std::string pid = std::to_string(getpid());
    size_t at = 0;
    for (const char* name : {"LightingClassifier::init", "LightingClassifier::classify", "intersect",
                             "getRGBLuminance", "calcMeanAndRatioHighlight", "tuneLuminanceContrast",
                             "calcGiniCoefficient", "getShadowSpecular", "getHighlightPosition",
                             "getHighlightAngle", "getStdFromImg", "watermark"}) {
        // Each search starts where the previous name was found, so a step that ran too early is
        // not found. Other markers in between do no harm.
        const size_t next = text.find("B|" + pid + "|" + name, at);
        ASSERT_NE(next, std::string::npos) << name << " after offset " << at;
        at = next;
    }
}

// Each allocation of a classification in turn fails: 5, nothing left allocated. The debug image is
// one of them only while dumps are on (with dumps off it is not built).
TEST_F(Classifier, EachWorkingImageThatCannotBeAllocatedGivesFive) {
  for (const bool dumps : {false, true}) {
    SCOPED_TRACE(dumps ? "dumps on" : "dumps off");
    __system_property_set("vendor.zelo.3rovoduvo.dump_enable", dumps ? "1" : "");
    void* const handle = reinterpret_cast<void*>(0x5150);
    zelo_test::SyntheticPortrait p;
    LitPortrait lit(p, 300, Lighting());
    ClassifyRequest req;
    req.faceRect = Rect(80, 40, 219, 219);
    // Clears the counts left by the portrait set-up and earlier tests, so that n refers to the
    // classifier's own allocations.
    zplat::memPoolReset();
    long failures = 0;
    // Fails the first allocation, then the second, and so on. The first round in which nothing
    // failed has gone past the last one, so the number of failures equals the number of
    // allocations: with 10 of them, round 11 ends the loop.
    for (long n = 1;; ++n) {
        zplat::memPoolFailAt(n);
        int ret;
        {
            // Lives in its own block so that its destructor has run before the pool is examined;
            // otherwise the images it still holds would count as live blocks.
            LightingClassifier c(handle);
            ret = c.init(lit.src(), lit.albedo(), lit.normal(), lit.body(), lit.skin());
            if (ret == YDKResultSuccess) ret = c.classify(req);
        }
        const zplat::MemPoolStats s = zplat::memPoolStats();
        EXPECT_EQ(s.liveBlocks, 0) << "allocation " << n;
        EXPECT_EQ(s.badFrees, 0) << "allocation " << n;
        if (s.allocFailures == 0) {
            EXPECT_EQ(ret, YDKResultSuccess);
            break;
        }
        EXPECT_EQ(ret, YDKResultNoResource) << "allocation " << n;
        ++failures;
        zplat::memPoolReset();
        // Stops the loop if failures never end, for example if an allocation were retried without
        // limit.
        ASSERT_LT(n, 40);
    }
    zplat::memPoolReset();
    __system_property_set("vendor.zelo.3rovoduvo.dump_enable", "");
    // Five copies, three lightness images, the tuned lightness, the specular map and, with dumps on,
    // the debug image.
    EXPECT_EQ(failures, dumps ? 11 : 10);
  }
}

// With dumps off the debug image is not built, and nothing the classification gives changes: the
// same type, statistics and light direction as with dumps on, one pool allocation (the 1024 x 1024
// debug image) fewer.
TEST_F(Classifier, DumpsOffSkipTheDebugImageOnly) {
    struct Run {
        std::string type;
        LightingStats stats;
        float yaw = 0.f, pitch = 0.f;
        long allocCalls = 0;
    };
    auto classifyWith = [](const char* dumps) {
        __system_property_set("vendor.zelo.3rovoduvo.dump_enable", dumps);
        zplat::memPoolReset();
        Run run;
        {
            zelo_test::SyntheticPortrait p;
            LitPortrait lit(p, 300, Lighting());
            LightingClassifier c(reinterpret_cast<void*>(0x5150));
            ClassifyRequest req;
            req.faceRect = Rect(80, 40, 219, 219);
            EXPECT_EQ(c.init(lit.src(), lit.albedo(), lit.normal(), lit.body(), lit.skin()), YDKResultSuccess);
            // Taken after init, so the difference covers classify alone.
            const long before = zplat::memPoolStats().allocCalls;
            EXPECT_EQ(c.classify(req), YDKResultSuccess);
            run.allocCalls = zplat::memPoolStats().allocCalls - before;
            // Everything is copied out while the classifier still exists, because the pool is
            // reset right after it is destroyed.
            run.type = c.getLightingType();
            run.stats = c.stats();
            run.yaw = c.getDiffuseYaw();
            run.pitch = c.getDiffusePitch();
        }
        zplat::memPoolReset();
        __system_property_set("vendor.zelo.3rovoduvo.dump_enable", "");
        return run;
    };
    const Run off = classifyWith(""), on = classifyWith("1");
    EXPECT_EQ(off.type, on.type);
    // Compares bit for bit, which is stricter than comparing with a tolerance: even 0.0 against
    // -0.0 would count as a change.
    EXPECT_EQ(0, std::memcmp(&off.stats, &on.stats, sizeof(LightingStats)));
    EXPECT_EQ(off.yaw, on.yaw);
    EXPECT_EQ(off.pitch, on.pitch);
    EXPECT_EQ(off.allocCalls + 1, on.allocCalls);
}
