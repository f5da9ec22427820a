// The styles "dehaze" and "dehazeGamma" through the MaterialManager on llvmpipe and PoCL (the
// requests of relight_request_fixture.h): the boundary chosen by the backlight measure, the measure
// written back, V1 for one face and V2 otherwise, both layers drawn by the point program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/ogl_base/effect/relight_render.h"
#include "framework/time_tree_scope.h"
#include "log_capture.h"
#include "relight_request_fixture.h"
#include "relighting/lighting/lighting.h"

namespace {

using namespace relight_rig;

struct Case {
    bool gamma;
    float flag;       // the foreground-to-background ratio handed to the manager
    float boundary;   // from the shipped values: threshold 1.15; BL 2.0 / 2.25, FL 2.4 / 3.0
    float flagAfter;  // as stage 1 leaves it in the render object
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << (c.gamma ? "dehazeGamma" : "dehaze") << " flag " << c.flag;
}

// The scope names of a trace-marker file ("B|pid|name" and "E|pid|name" records, back to back).
std::set<std::string> markerNames(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    static const std::regex record("[BE]\\|[0-9]+\\|");
    std::set<std::string> names;
    std::vector<std::pair<size_t, size_t>> starts;  // record start, name start
    for (std::sregex_iterator it(all.begin(), all.end(), record), end; it != end; ++it)
        starts.emplace_back(it->position(), it->position() + it->length());
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t stop = i + 1 < starts.size() ? starts[i + 1].first : all.size();
        names.insert(all.substr(starts[i].second, stop - starts[i].second));
    }
    return names;
}

class DehazeRelight : public RelightRequest {
protected:
    int process(MaterialManager& mgr, zelo_test::SyntheticPortrait& p, bool gamma, float flag) {
        return gamma ? mgr.processRelightDehazeGamma(&p.param(), flag) : mgr.processRelightDehaze(&p.param(), flag);
    }
};

class DehazeRelightCases : public DehazeRelight, public ::testing::WithParamInterface<Case> {};

TEST_P(DehazeRelightCases, OneFaceLightsTheFaceWithinTheBoundary) {
    const Case& c = GetParam();
    zelo_test::SyntheticPortrait p;
    std::unique_ptr<MaterialManager> mgr = makeManager(p.src().width, p.src().height);
    Request r;
    fillRequest(p, r);
    ASSERT_TRUE(stageDevice(*mgr, p, r));
    testlog::LogCapture capture;
    ASSERT_EQ(process(*mgr, p, c.gamma, c.flag), 0);
    const Lighting& l = *mgr->mLighting;
    EXPECT_FLOAT_EQ(l.mValLightIntensityBoundary, c.boundary);
    EXPECT_FLOAT_EQ(mgr->mRelightRender->mFlagLargeBacklight, c.flagAfter);
    EXPECT_GT(l.mLightIntensity1, 0.0f);
    EXPECT_LE(l.mLightIntensity1, c.boundary);
    // The spot cap: flag x boundary x (1 - outperforming) x 1.
    EXPECT_LE(l.mLightIntensity2, c.flagAfter * c.boundary + 1e-6f);
    EXPECT_TRUE(capture.contains("stage2 intensity[s2, b2]"));  // V1: the spot intensity was chosen

    const YImage& src = p.src();
    const YImage& dst = p.dst();
    const double faceBefore = meanLuma(p, src, zelo_test::Region::Skin);
    const double faceAfter = meanLuma(p, dst, zelo_test::Region::Skin);
    EXPECT_GT(faceAfter, faceBefore + 2.0) << "face luma " << faceBefore << " -> " << faceAfter;
    // Far from the subject the blend leaves the frame alone.
    int farChanged = 0, farCount = 0;
    for (int y = 0; y < src.height; y += 2)
        for (int x = 0; x < src.width; x += 2) {
            float ux = 0, uy = 0;
            p.frameToUpright(x + 0.5f, y + 0.5f, ux, uy);
            bool far = true;
            for (int dy = -60; dy <= 60 && far; dy += 20)
                for (int dx = -60; dx <= 60 && far; dx += 20)
                    if (p.regionAt(ux + dx, uy + dy) != zelo_test::Region::Background) far = false;
            if (!far) continue;
            ++farCount;
            farChanged += lumaAt(dst, x, y) != lumaAt(src, x, y);
        }
    EXPECT_GT(farCount, 250);
    EXPECT_EQ(farChanged, 0);
    mgr->deinit();
}

INSTANTIATE_TEST_SUITE_P(StylesAndRatios, DehazeRelightCases,
                         ::testing::Values(Case{false, 1.3f, 2.4f, 1.0f}, Case{false, 1.15f, 2.4f, 1.0f},
                                           Case{false, 0.8f, 2.0f, 0.8f}, Case{true, 0.5f, 2.0f, 0.7f},
                                           Case{true, 1.3f, 2.4f, 1.0f}));

TEST_F(DehazeRelight, GammaScalesThePointIntensityByTheLimitedRatio) {
    zelo_test::SyntheticPortrait p;
    std::unique_ptr<MaterialManager> mgr = makeManager(p.src().width, p.src().height);
    Request r;
    fillRequest(p, r);
    ASSERT_TRUE(stageDevice(*mgr, p, r));
    ASSERT_EQ(process(*mgr, p, false, 0.8f), 0);
    const float plain = mgr->mLighting->mLightIntensity1;
    ASSERT_LT(plain, 2.0f);  // below the boundary: the smaller bound
    ASSERT_TRUE(stageDevice(*mgr, p, r));
    ASSERT_EQ(process(*mgr, p, true, 0.5f), 0);
    EXPECT_NEAR(mgr->mLighting->mLightIntensity1, 0.7 * plain, 1e-5);
    mgr->deinit();
}

TEST_F(DehazeRelight, TwoFacesBlendThePointLayerAlone) {
    zelo_test::PortraitSpec spec;
    spec.numFaces = 2;
    zelo_test::SyntheticPortrait p(spec);
    std::unique_ptr<MaterialManager> mgr = makeManager(spec.width, spec.height);
    Request r;
    fillRequest(p, r);
    for (bool gamma : {false, true}) {
        ASSERT_TRUE(stageDevice(*mgr, p, r));
        testlog::LogCapture capture;
        ASSERT_EQ(process(*mgr, p, gamma, 0.9f), 0);
        EXPECT_FLOAT_EQ(mgr->mLighting->mValLightIntensityBoundary, 2.25f) << gamma;
        EXPECT_EQ(mgr->mLighting->mLightIntensity2, 0.0f);
        EXPECT_FALSE(capture.contains("stage2 intensity"));
        EXPECT_GT(meanLuma(p, p.dst(), zelo_test::Region::Skin), meanLuma(p, p.src(), zelo_test::Region::Skin));
    }
    mgr->deinit();
}

TEST_F(DehazeRelight, BothLayersComeFromThePointProgramUnderTheirOwnScopes) {
    zelo_test::SyntheticPortrait p;
    std::unique_ptr<MaterialManager> mgr = makeManager(p.src().width, p.src().height);
    Request r;
    fillRequest(p, r);
    char path[] = "/tmp/dehaze_relight_markers_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (bool gamma : {false, true}) {
        ASSERT_TRUE(stageDevice(*mgr, p, r));
        TimeTreeScope::setMarkerPath(path);
        ASSERT_EQ(process(*mgr, p, gamma, 1.0f), 0);
        TimeTreeScope::setMarkerPath(nullptr);
        // The spot layer has no cone: the same light as the point layer, drawn by the same program.
        const std::vector<float> point = readLayer(*mgr, false), spot = readLayer(*mgr, true);
        EXPECT_TRUE(point == spot) << gamma;
        EXPECT_GT(maxColour(point), 0.02f) << gamma;
    }
    // The default style's spot pass is the cone program: with a cone of some width, another lit layer.
    mConfig = withDefinedCone(mConfig);
    std::unique_ptr<MaterialManager> coned = makeManager(p.src().width, p.src().height);
    ASSERT_TRUE(stageDevice(*coned, p, r));
    ASSERT_EQ(coned->processRelightDefault(&p.param()), 0);
    const std::vector<float> point = readLayer(*coned, false), spot = readLayer(*coned, true);
    EXPECT_GT(maxColour(spot), 0.02f);
    EXPECT_FALSE(point == spot);
    coned->deinit();

    const std::set<std::string> names = markerNames(path);
    unlink(path);
    for (const char* style : {"LightingDehaze", "LightingDehazeGamma"})
        for (const char* step : {"::init", "::render", "::renderPointLight", "::renderSpotLight"})
            EXPECT_EQ(names.count(std::string(style) + step), 1u) << style << step;
    for (const char* scope : {"blendStage1", "blendStage2", "MaterialManager::processRelightDehaze",
                              "MaterialManager::processRelightDehazeGamma"})
        EXPECT_EQ(names.count(scope), 1u) << scope;
    mgr->deinit();
}

}  // namespace
