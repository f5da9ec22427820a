// The dehaze and dehaze-gamma styles on the CPU: their rules against the formulas, and their two
// stages on hand-made small images (no GL context: the render object only carries values here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/ogl_base/effect/relight_render.h"
#include "framework/time_tree_scope.h"
#include "image/qmr_image_ops.h"
#include "log_capture.h"
#include "relighting/lighting/lighting_dehaze.h"
#include "relighting/lighting/lighting_dehaze_new_gamma.h"
#include "relighting/relight_config.h"

namespace {

// The shipped values: threshold 1.15, BL multi 2.25, BL single 2.0, FL multi 3.0, FL single 2.4.
dehaze_rules::Boundaries shipped() {
    // A default-constructed configuration supplies the numbers, so the tests that call this helper
    // follow the defaults of RelightConfig.
    const RelightConfig cfg;
    // The initialiser is positional: threshold, BL multi, BL single, FL multi, FL single must stay
    // in the member order of Boundaries. A swapped pair would still compile and would only show up
    // as a wrong boundary in the tests below.
    return {cfg.threshold_large_backlight, cfg.light_intensity_boundary_bl_multi,
            cfg.light_intensity_boundary_bl_single, cfg.light_intensity_boundary_fl_multi,
            cfg.light_intensity_boundary_fl_single};
}

TEST(DehazeRules, ShippedValues) {
    const dehaze_rules::Boundaries b = shipped();
    EXPECT_FLOAT_EQ(b.threshold, 1.15f);
    EXPECT_FLOAT_EQ(b.blMulti, 2.25f);
    EXPECT_FLOAT_EQ(b.blSingle, 2.0f);
    EXPECT_FLOAT_EQ(b.flMulti, 3.0f);
    EXPECT_FLOAT_EQ(b.flSingle, 2.4f);
    // The suppress ratio is not part of Boundaries, so it is read from the configuration directly.
    // At 1 it leaves the stage 2 spot cap unscaled.
    EXPECT_FLOAT_EQ(RelightConfig().face_suppress_ratio, 1.0f);
}

// The flag picks the pair (below the threshold BL, otherwise FL) and the face count picks the
// member of the pair (two or more is multi). The table covers both sides of the threshold and zero
// to four faces.
TEST(DehazeRules, BoundaryByFlagAndFaceCount) {
    const dehaze_rules::Boundaries b = shipped();
    struct Case {
        float flag;
        int faces;
        float expected;
    } cases[] = {
        {1.3f, 1, 2.4f},        // front light, one face
        {1.15f, 1, 2.4f},       // equal to the threshold: front light
        {1.1499999f, 1, 2.0f},  // just below: backlight
        {0.9f, 1, 2.0f},
        {0.0f, 0, 2.0f},        // no face counts as fewer than two
        {1.15f, 0, 2.4f},
        {0.9f, 2, 2.25f},       // two faces, backlight
        {1.15f, 2, 3.0f},
        {5.0f, 3, 3.0f},
        {0.5f, 4, 2.25f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(dehaze_rules::intensityBoundary(c.flag, c.faces, b), c.expected)
            << "flag " << c.flag << ", faces " << c.faces;
    // Other values follow their own keys.
    const dehaze_rules::Boundaries other{0.5f, 1.0f, 2.0f, 3.0f, 4.0f};
    // The four boundaries here differ from each other, so reading the wrong key gives a wrong
    // number: 0.49 lies below the threshold 0.5 and takes 1.0 or 2.0, while 0.5 itself takes 3.0
    // or 4.0.
    EXPECT_FLOAT_EQ(dehaze_rules::intensityBoundary(0.49f, 2, other), 1.0f);
    EXPECT_FLOAT_EQ(dehaze_rules::intensityBoundary(0.49f, 1, other), 2.0f);
    EXPECT_FLOAT_EQ(dehaze_rules::intensityBoundary(0.5f, 2, other), 3.0f);
    EXPECT_FLOAT_EQ(dehaze_rules::intensityBoundary(0.5f, 1, other), 4.0f);
}

// The plain limit only cuts at 1 from above, so 0 and -1 pass through. The gamma limit also has a
// floor of 0.7, which keeps the ratio usable as a scale of the intensity.
TEST(DehazeRules, FlagLimits) {
    struct Case {
        float flag, plain, gamma;
    } cases[] = {
        {1.3f, 1.0f, 1.0f},      {1.0f, 1.0f, 1.0f},   {1.0000001f, 1.0f, 1.0f}, {0.85f, 0.85f, 0.85f},
        {0.7f, 0.7f, 0.7f},      {0.6999999f, 0.6999999f, 0.7f}, {0.5f, 0.5f, 0.7f},   {0.0f, 0.0f, 0.7f},
        {-1.0f, -1.0f, 0.7f},
    };
    for (const Case& c : cases) {
        // Compared exactly: a flag inside the range must come back bit for bit, and one outside
        // must become the limit itself.
        EXPECT_EQ(dehaze_rules::limitFlag(c.flag), c.plain) << c.flag;
        EXPECT_EQ(dehaze_rules::limitFlagGamma(c.flag), c.gamma) << c.flag;
    }
}

// Plain stage 1 is the smallest of the two bounds and the boundary, so a bound of 0 turns the
// point light off. The gamma version scales both bounds by the limited flag first and leaves the
// boundary unscaled.
TEST(DehazeRules, StageOne) {
    EXPECT_FLOAT_EQ(dehaze_rules::stage1(2.0f, 3.0f, 2.4f), 2.0f);
    EXPECT_FLOAT_EQ(dehaze_rules::stage1(6.0f, 3.0f, 2.4f), 2.4f);  // no jump rule: the boundary
    EXPECT_FLOAT_EQ(dehaze_rules::stage1(0.0f, 3.0f, 2.4f), 0.0f);  // a declined bound
    // Gamma: a ratio of 0.5 becomes 0.7; min(2.0 * 0.7, 3.0 * 0.7, 2.0) = 1.4.
    const float flag = dehaze_rules::limitFlagGamma(0.5f);
    EXPECT_NEAR(dehaze_rules::stage1Gamma(2.0f, 3.0f, flag, 2.0f), 1.4, 1e-6);
    // The boundary wins here without being scaled: 4.0 x 0.9 = 3.6 and 3.0 x 0.9 = 2.7 both exceed
    // 2.0. In the next check the second bound wins with 2.0 x 0.9 = 1.8.
    EXPECT_NEAR(dehaze_rules::stage1Gamma(4.0f, 3.0f, 0.9f, 2.0f), 2.0, 1e-6);
    EXPECT_NEAR(dehaze_rules::stage1Gamma(4.0f, 2.0f, 0.9f, 2.0f), 1.8, 1e-6);
}

// The one-face stage 2 from the formulas: the first spot intensity, the factor of the clamped
// difference, the switch-off rule, the cap flag x boundary x (1 - outperforming) x suppress ratio.
struct Stage2Ref {
    double intensity1, intensity2;
};
// An independent computation in double that the float rule is compared with. The order of the
// steps matters: boundary limit for gamma, factor, switch-off, cap.
Stage2Ref stage2Reference(double i1, double s2, double b2, double outperforming, double boundary, double flag,
                          double suppress, bool gamma) {
    double i2 = std::min(s2, b2);
    // Gamma limits the intensity before the factor is applied, so the factor shrinks the limited
    // value. With bounds 3.0 and 2.5 and boundary 2.0 this gives 2.0 x 0.625 instead of 2.5 x
    // 0.625.
    if (gamma) i2 = std::min(i2, boundary);
    // The clamp to -2..2 keeps the factor below within 0..1: -2 gives 0, 0 gives 0.5 and 2 gives
    // 1.
    const double diff = std::min(std::max(s2 - b2, -2.0), 2.0);
    i2 *= diff * 0.25 + 0.5;
    // Both comparisons are strict, so an outperforming of exactly 0.5 keeps the spot light. When
    // it is switched off, the point intensity is halved as well.
    if (diff < 0.8 && outperforming > 0.5) {
        i2 = 0;
        i1 *= 0.5;
    }
    // The cap comes last and applies to both styles. At outperforming 1 it is 0, which removes the
    // spot light even when the difference is too large for the switch-off rule.
    i2 = std::min(i2, flag * boundary * (1 - outperforming) * suppress);
    return {i1, i2};
}

// Each row runs through both styles and is compared with the reference. The hand-computed values
// at the end do not depend on the reference, so a mistake shared by rule and reference would still
// show there.
TEST(DehazeRules, StageTwoOneFace) {
    struct Case {
        float i1, s2, b2, outperforming, boundary, flag, suppress;
    } cases[] = {
        {1.0f, 3.0f, 2.5f, 0.0f, 2.0f, 1.0f, 1.0f},    // plain 2.5 x 0.625, gamma 2.0 x 0.625
        {1.0f, 9.0f, 9.0f, 0.25f, 2.0f, 0.8f, 1.0f},   // the cap 0.8 x 2.0 x 0.75 x 1 = 1.2
        {1.0f, 9.0f, 6.0f, 0.25f, 2.0f, 0.8f, 0.5f},   // the suppress ratio halves the cap
        {2.0f, 1.5f, 1.0f, 0.6f, 2.4f, 1.0f, 1.0f},    // switched off, the point halved
        {2.0f, 1.5f, 1.0f, 0.5f, 2.4f, 1.0f, 1.0f},    // outperforming not above 0.5: kept
        {2.0f, 3.0f, 1.0f, 1.0f, 2.4f, 1.0f, 1.0f},    // outperforming 1: nothing
        {2.0f, 1.0f, 4.0f, 0.0f, 3.0f, 1.0f, 1.0f},    // diff -2: factor 0
        {2.0f, 0.0f, 0.0f, 0.0f, 3.0f, 1.0f, 1.0f},    // declined bounds
    };
    for (const Case& c : cases)
        for (bool gamma : {false, true}) {
            const lighting_rules::Stage2Result r = dehaze_rules::stage2OneFace(
                c.i1, c.s2, c.b2, c.outperforming, c.boundary, c.flag, c.suppress, gamma);
            const Stage2Ref e =
                stage2Reference(c.i1, c.s2, c.b2, c.outperforming, c.boundary, c.flag, c.suppress, gamma);
            EXPECT_NEAR(r.intensity1, e.intensity1, 1e-6) << c.s2 << "/" << c.b2 << " gamma " << gamma;
            EXPECT_NEAR(r.intensity2, e.intensity2, 1e-6) << c.s2 << "/" << c.b2 << " gamma " << gamma;
        }
    // The values by hand.
    EXPECT_NEAR(dehaze_rules::stage2OneFace(1, 3.0f, 2.5f, 0, 2.0f, 1, 1, false).intensity2, 1.5625, 1e-6);
    EXPECT_NEAR(dehaze_rules::stage2OneFace(1, 3.0f, 2.5f, 0, 2.0f, 1, 1, true).intensity2, 1.25, 1e-6);
    // Equal bounds give a difference of 0 and a factor of 0.5, so the intensity before the cap is
    // 4.5; the cap 0.8 x 2.0 x 0.75 = 1.2 decides.
    EXPECT_NEAR(dehaze_rules::stage2OneFace(1, 9.0f, 9.0f, 0.25f, 2.0f, 0.8f, 1, false).intensity2, 1.2, 1e-6);
}

// ---------------------------------------------------------------------------------------------
// The stages on the CPU

constexpr int kSmall = 256;

// A uniform small image owned by the renderer (it releases its images itself).
YImage uniformImage(int format, uint8_t value) {
    YImage img{};
    // EXPECT is used because ASSERT returns without a value and cannot compile in a function that
    // returns an image.
    EXPECT_EQ(qmr::allocImage(nullptr, kSmall, kSmall, format, &img), 0);
    // Filled row by row through the stride, because rows may be padded. The byte value goes into
    // all channels, alpha included.
    for (int r = 0; r < img.height; ++r)
        std::memset(img.data[0] + static_cast<ptrdiff_t>(r) * img.stride[0], value,
                    static_cast<size_t>(img.width) * qmr::imagePixelBytes(format));
    return img;
}

// The two bounds of a uniform light level L over a uniform source value v under full masks, from the
// formulas: the headroom to 252 over L, and the gain to X * max((X^2 - 2X + 2) * 0.905, 1).
void uniformBounds(double v, double L, double* s, double* b) {
    *s = (252.0 - v) / L;
    // For v = 100 and L = 10: X is 0.392, the polynomial 1.3695, Y 1.2394, the target level
    // 123.94, so b is 2.394. The headroom bound is 152 / 10 = 15.2.
    const double X = v / 255.0;
    // The lower limit of 1 means the target is not darker than the source. At v = 255 the
    // polynomial is 1, 0.905 is raised to 1 and the gain bound becomes 0.
    const double Y = std::max((X * X - 2 * X + 2) * 0.905, 1.0);
    *b = std::max((X * Y * 255.0 - v) / L, 0.0);
}

// Fixture for the two styles: a render object that holds the flag, a request with one face, and
// uniform images in place of rendered layers. gtest builds a new fixture for each test, so changes
// to cfg, param or render do not leak into the next one.
class DehazeStages : public ::testing::Test {
protected:
    void SetUp() override {
        render.reset(new RelightRender(cfg, 1, 640, 480));
        param.faces.numFaceDetected = 1;
    }
    // Gives a style the five images that the stages read, with both light layers equal and both
    // masks full. The fields are simply assigned, so call it once per object and release an image
    // before replacing it.
    void fill(Lighting& l) {
        l.mSrcSmall = uniformImage(kYIFormatR8G8B8, kSource);
        l.mPointedSmall = uniformImage(kYIFormatR8G8B8A8, kLight);
        l.mSpottedSmall = uniformImage(kYIFormatR8G8B8A8, kLight);
        l.mMaskSmall = uniformImage(kYIFormatGray, 255);
        l.mMaskFace = uniformImage(kYIFormatGray, 255);
    }

    // With source 100 and light 10 the smaller bound is 2.394, just under the boundary 2.4 and
    // above 2.0 and 2.25. The stage 1 cases therefore reach both outcomes, bound and boundary;
    // other values here could lose one of them.
    static constexpr uint8_t kSource = 100;
    static constexpr uint8_t kLight = 10;
    RelightConfig cfg;
    // The styles keep the raw pointers passed to init, so render and param must outlive them.
    // Locals of a test body are destroyed before the fixture, which satisfies this.
    std::unique_ptr<RelightRender> render;
    Ph4xRelightProcessParam param{};
};

TEST_F(DehazeStages, MembersComeFromTheStylesOwnCopyOfTheConfiguration) {
    // The values differ from each other and from the defaults, so a member filled from the wrong
    // key or from a default is noticed. They must be set before the styles are constructed.
    cfg.threshold_large_backlight = 0.5f;
    cfg.light_intensity_boundary_bl_multi = 1.1f;
    cfg.light_intensity_boundary_bl_single = 1.2f;
    cfg.light_intensity_boundary_fl_multi = 1.3f;
    cfg.light_intensity_boundary_fl_single = 1.4f;
    cfg.face_suppress_ratio = 0.6f;
    LightingDehaze plain(cfg);
    LightingDehazeGamma gamma(cfg);
    cfg.face_suppress_ratio = 9.0f;  // taken at construction
    for (LightingDehazeCommon* l : {static_cast<LightingDehazeCommon*>(&plain), static_cast<LightingDehazeCommon*>(&gamma)}) {
        EXPECT_FLOAT_EQ(l->threshold_large_backlight, 0.5f);
        EXPECT_FLOAT_EQ(l->light_intensity_boundary_bl_multi, 1.1f);
        EXPECT_FLOAT_EQ(l->light_intensity_boundary_bl_single, 1.2f);
        EXPECT_FLOAT_EQ(l->light_intensity_boundary_fl_multi, 1.3f);
        EXPECT_FLOAT_EQ(l->light_intensity_boundary_fl_single, 1.4f);
        EXPECT_FLOAT_EQ(l->face_suppress_ratio, 0.6f);
        EXPECT_FLOAT_EQ(l->mConfig.face_suppress_ratio, 0.6f);
        EXPECT_FLOAT_EQ(l->mLightPosZ, 4.0f);
        EXPECT_EQ(l->mLightIntensity1, 0.0f);
        EXPECT_EQ(l->mValLightIntensityBoundary, 0.0f);
    }
}

TEST_F(DehazeStages, InitRefusesMissingPointersAndNamesItsScope) {
    // mkstemp writes the final name into this array, so it has to be a writable buffer and not a
    // pointer to a literal.
    char path[] = "/tmp/dehaze_markers_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The marker path is static state, so it has to be reset before the test ends. The block below
    // uses EXPECT only, which lets a failed check still reach that reset.
    TimeTreeScope::setMarkerPath(path);
    {
        LightingDehaze plain(cfg);
        LightingDehazeGamma gamma(cfg);
        testlog::LogCapture capture;
        EXPECT_EQ(plain.init(nullptr, &param), 3);
        EXPECT_TRUE(capture.contains("render != nullptr"));
        EXPECT_TRUE(capture.contains("lighting_dehaze.cpp"));
        EXPECT_EQ(gamma.init(render.get(), nullptr), 3);
        EXPECT_TRUE(capture.contains("paramProc != nullptr"));
        EXPECT_EQ(plain.init(render.get(), &param), 0);
        EXPECT_EQ(gamma.init(render.get(), &param), 0);
        EXPECT_EQ(gamma.mRender, render.get());
        EXPECT_EQ(gamma.mParamProc, &param);
    }
    TimeTreeScope::setMarkerPath(nullptr);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The text is already in memory, so the file can go before the checks run.
    unlink(path);
    // The name is matched together with its separator and "::init", so the gamma record cannot
    // satisfy the check for the plain style.
    EXPECT_NE(text.str().find("|LightingDehaze::init"), std::string::npos);
    EXPECT_NE(text.str().find("|LightingDehazeGamma::init"), std::string::npos);
}

// Each case builds a new style, sets the face count and the flag, fills the images and runs stage
// 1 alone. The expected intensity comes from the bounds in uniformBounds, the expected pixels from
// the intensity found.
TEST_F(DehazeStages, StageOneBoundaryIntensityAndTheFlagWrittenBack) {
    double s = 0, b = 0;
    uniformBounds(kSource, kLight, &s, &b);  // about 15.2 and 2.39
    struct Case {
        bool gamma;
        int faces;
        float flag;
        float boundary;
        float flagAfter;
    } cases[] = {
        {false, 1, 1.3f, 2.4f, 1.0f},    // front light; the flag limited to 1
        {false, 1, 1.15f, 2.4f, 1.0f},   // the threshold counts as front light
        {false, 1, 0.5f, 2.0f, 0.5f},    // backlight: the flag kept
        {false, 2, 0.9f, 2.25f, 0.9f},
        {false, 3, 1.2f, 3.0f, 1.0f},
        {true, 1, 0.5f, 2.0f, 0.7f},     // gamma: raised to 0.7
        {true, 1, 1.3f, 2.4f, 1.0f},
        {true, 2, 0.9f, 2.25f, 0.9f},
    };
    for (const Case& c : cases) {
        std::unique_ptr<LightingDehazeCommon> l;
        if (c.gamma)
            l.reset(new LightingDehazeGamma(cfg));
        else
            l.reset(new LightingDehaze(cfg));
        ASSERT_EQ(l->init(render.get(), &param), 0);
        param.faces.numFaceDetected = c.faces;
        // Set again for each case because stage 1 writes the limited flag back into this shared
        // render object.
        render->mFlagLargeBacklight = c.flag;
        fill(*l);
        ASSERT_EQ(l->blendStage1(), 0);
        // The boundary has to be chosen from the flag as handed in, before it is limited: 1.3 is
        // front light and gives 2.4, but limited to 1.0 it would fall below 1.15 and give 2.0.
        EXPECT_FLOAT_EQ(l->mValLightIntensityBoundary, c.boundary) << c.flag << " / " << c.faces;
        EXPECT_FLOAT_EQ(render->mFlagLargeBacklight, c.flagAfter) << c.flag;
        EXPECT_FLOAT_EQ(l->mValFullSaturationRatio, 0.01f);
        EXPECT_FLOAT_EQ(l->mValFaceSaturationRatio, 0.01f);
        EXPECT_FLOAT_EQ(l->mValFaceBrightnessRatio, 0.905f);
        const double scale = c.gamma ? c.flagAfter : 1.0;
        // Gamma at flag 0.5 gives 2.394 x 0.7 = 1.676, below its boundary 2.0. The plain style at
        // the same flag keeps 2.394 and is held at 2.0.
        const double expected = std::min(std::min(s * scale, b * scale), static_cast<double>(c.boundary));
        EXPECT_NEAR(l->mLightIntensity1, expected, 1e-4) << c.flag << " / " << c.faces << " gamma " << c.gamma;
        // Stage 1: the source plus the point layer at that intensity under the full mask.
        const int stage1 = static_cast<int>(std::min(255.0, kSource + static_cast<double>(l->mLightIntensity1) * kLight));
        // One level of tolerance, since the expected value is truncated: 100 + 2.394 x 10 = 123.94
        // becomes 123.
        EXPECT_NEAR(l->mStage1.data[0][0], stage1, 1);
        // A second sample away from the corner: row 128, column 7, channel 1 when rows are packed.
        EXPECT_NEAR(l->mStage1.data[0][3 * (kSmall * kSmall / 2 + 7) + 1], stage1, 1);
    }
}

TEST_F(DehazeStages, StageOneLogsItsInputs) {
    LightingDehaze l(cfg);
    ASSERT_EQ(l.init(render.get(), &param), 0);
    render->mFlagLargeBacklight = 1.3f;
    fill(l);
    testlog::LogCapture capture;
    ASSERT_EQ(l.blendStage1(), 0);
    // The lines are matched as text with six decimals, so a change of wording or format in the log
    // breaks this test. The last entry has no number because the intensity is computed.
    for (const char* line :
         {"mFlagLargeBacklight: 1.300000", "threshold_large_backlight: 1.150000",
          "light_intensity_boundary_bl_multi: 2.250000", "light_intensity_boundary_fl_single: 2.400000",
          "face_suppress_ratio = 1.000000", "Final mFlagLargeBacklight: 1.000000",
          "mValLightIntensityBoundary: 2.400000", "mLightIntensity1: "})
        EXPECT_TRUE(capture.contains(line)) << line;
}

TEST_F(DehazeStages, StagesRefuseMissingImagesWithTheirCheckLine) {
    for (bool gamma : {false, true}) {
        std::unique_ptr<LightingDehazeCommon> l;
        if (gamma)
            l.reset(new LightingDehazeGamma(cfg));
        else
            l.reset(new LightingDehaze(cfg));
        EXPECT_EQ(l->blendStage1(), 3);  // before init
        ASSERT_EQ(l->init(render.get(), &param), 0);
        fill(*l);
        qmr::releaseImage(nullptr, &l->mMaskFace);
        {
            testlog::LogCapture capture;
            EXPECT_EQ(l->blendStage1(), 3);
            EXPECT_TRUE(capture.contains("algo::isImgValid(mMaskFace)"));
        }
        // The mask is restored and stage 1 succeeds, so the refusal of stage 2 below can only come
        // from the body mask released next.
        l->mMaskFace = uniformImage(kYIFormatGray, 255);
        render->mFlagLargeBacklight = 1.0f;
        ASSERT_EQ(l->blendStage1(), 0);
        // Stage 2 checks the body mask like every stage 2 (the outperforming measure reads it).
        qmr::releaseImage(nullptr, &l->mMaskSmall);
        {
            testlog::LogCapture capture;
            EXPECT_EQ(l->blendStage2(), 3);
            EXPECT_TRUE(capture.contains("algo::isImgValid(mMaskSmall)"));
        }
        // A refused stage 2 must leave the spot intensity at 0.
        EXPECT_EQ(l->mLightIntensity2, 0.0f);
    }
}

}  // namespace
