// The style "default" end to end through the MaterialManager on llvmpipe and PoCL: the synthetic
// portrait with albedo and normal images made here, the network stage's device results stood in for
// by writing the small body mask and the source planes into the runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../gl_render/gl_test_support.h"
#include "base/ocl_base/framework/operator/OperatorBase.h"
#include "base/ocl_base/runTime.h"
#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/material_mgr.h"
#include "log_capture.h"
#include "portrait_fixture.h"
#include "relighting/lighting/lighting.h"
#include "relighting/relight_config.h"
#include "relight_request_fixture.h"

namespace {


using namespace relight_rig;

// Runs whole requests of one style on a synthetic portrait and judges the result by the pixels of
// the output frame. A test paints a portrait, makes a manager for its frame size, fills the
// request and puts the network stage's results on the device; only then can processRelightDefault
// run. The light intensities kept by the manager's lighting object and the captured log show which
// layers took part. The remaining checks cover requests that must be refused.
class DefaultRelight : public RelightRequest {};

struct Case {
    uint32_t format;
    int rotation;
};

class DefaultRelightCases : public DefaultRelight, public ::testing::WithParamInterface<Case> {};

TEST_P(DefaultRelightCases, LightsTheFaceAndLeavesTheBackground) {
    zelo_test::PortraitSpec spec;
    spec.format = GetParam().format;
    spec.rotation = GetParam().rotation;
    spec.width = (spec.rotation % 180 == 0) ? 640 : 480;
    spec.height = (spec.rotation % 180 == 0) ? 480 : 640;
    zelo_test::SyntheticPortrait p(spec);
    std::unique_ptr<MaterialManager> mgr = makeManager(spec.width, spec.height);
    relight_rig::Request r;
    relight_rig::fillRequest(p, r);
    ASSERT_TRUE(relight_rig::stageDevice(*mgr, p, r));

    ASSERT_EQ(mgr->processRelightDefault(&p.param()), 0);
    const YImage& src = p.src();
    const YImage& dst = p.dst();
    const double faceBefore = meanLuma(p, src, zelo_test::Region::Skin);
    const double faceAfter = meanLuma(p, dst, zelo_test::Region::Skin);
    EXPECT_GT(faceAfter, faceBefore + 2.0) << "face luma " << faceBefore << " -> " << faceAfter;
    EXPECT_GT(mgr->mLighting->mLightIntensity1, 0.0f);

    // Far from the subject the blend weight is 0: luma unchanged; chroma stays close everywhere.
    int farChanged = 0, farCount = 0, chromaWorst = 0;
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            float ux = 0, uy = 0;
            p.frameToUpright(x + 0.5f, y + 0.5f, ux, uy);
            bool far = true;
            for (int dy = -60; dy <= 60 && far; dy += 20)
                for (int dx = -60; dx <= 60 && far; dx += 20)
                    if (p.regionAt(ux + dx, uy + dy) != zelo_test::Region::Background) far = false;
            if (far) {
                ++farCount;
                if (lumaAt(dst, x, y) != lumaAt(src, x, y)) ++farChanged;
            }
        }
    for (int y = 0; y < src.height / 2; ++y)
        for (int x = 0; x < src.width; ++x)
            chromaWorst = std::max(chromaWorst, std::abs(static_cast<int>(dst.data[1][y * dst.stride[1] + x]) -
                                                         static_cast<int>(src.data[1][y * src.stride[1] + x])));
    EXPECT_GT(farCount, 1000);
    EXPECT_EQ(farChanged, 0);
    EXPECT_LE(chromaWorst, 12);

    // The same request again gives the same bytes (the blend mask is blurred in place on the device,
    // so the network stage's results are written again first, as every frame does).
    std::vector<uint8_t> firstY(dst.data[0], dst.data[0] + dst.stride[0] * dst.height);
    std::vector<uint8_t> firstUV(dst.data[1], dst.data[1] + dst.stride[1] * dst.height / 2);
    ASSERT_TRUE(relight_rig::stageDevice(*mgr, p, r));
    ASSERT_EQ(mgr->processRelightDefault(&p.param()), 0);
    EXPECT_TRUE(std::equal(firstY.begin(), firstY.end(), dst.data[0]));
    EXPECT_TRUE(std::equal(firstUV.begin(), firstUV.end(), dst.data[1]));
    mgr->deinit();
}

// Both formats run upright, and each other rotation runs once with one of them.
INSTANTIATE_TEST_SUITE_P(FormatsAndRotations, DefaultRelightCases,
                         ::testing::Values(Case{kYIFormatNV21, 0}, Case{kYIFormatNV12, 0}, Case{kYIFormatNV21, 90},
                                           Case{kYIFormatNV12, 180}, Case{kYIFormatNV21, 270}));

TEST_F(DefaultRelight, TwoFacesBlendThePointLayerAlone) {
    zelo_test::PortraitSpec spec;
    spec.numFaces = 2;
    zelo_test::SyntheticPortrait p(spec);
    std::unique_ptr<MaterialManager> mgr = makeManager(spec.width, spec.height);
    relight_rig::Request r;
    relight_rig::fillRequest(p, r);
    ASSERT_TRUE(relight_rig::stageDevice(*mgr, p, r));
    testlog::LogCapture capture;
    ASSERT_EQ(mgr->processRelightDefault(&p.param()), 0);
    // No spot intensity is computed for several faces.
    EXPECT_EQ(mgr->mLighting->mLightIntensity2, 0.0f);
    EXPECT_FALSE(capture.contains("stage2 intensity"));
    EXPECT_GT(meanLuma(p, p.dst(), zelo_test::Region::Skin), meanLuma(p, p.src(), zelo_test::Region::Skin));
    mgr->deinit();
}

// The light layers read back from the targets stay on the render from request to request (no new
// memory per frame) and go at deinit; whatever they held before a request does not reach its result.
TEST_F(DefaultRelight, ReadBackLayersAreKeptAcrossRequestsAndReleasedAtDeinit) {
    zelo_test::SyntheticPortrait p;
    std::unique_ptr<MaterialManager> mgr = makeManager(p.src().width, p.src().height);
    relight_rig::Request r;
    relight_rig::fillRequest(p, r);
    ASSERT_TRUE(relight_rig::stageDevice(*mgr, p, r));
    ASSERT_EQ(mgr->processRelightDefault(&p.param()), 0);
    const YImage& dst = p.dst();
    const std::vector<uint8_t> firstY(dst.data[0], dst.data[0] + dst.stride[0] * dst.height);
    const std::vector<uint8_t> firstUV(dst.data[1], dst.data[1] + dst.stride[1] * dst.height / 2);
    RelightRender& render = *mgr->mRelightRender;
    const int S = render.renderSize();
    for (const YImage* kept : {&render.mSpotReadBack, &render.mPointReadBack}) {
        ASSERT_NE(kept->data[0], nullptr);
        EXPECT_EQ(kept->width, S);
        EXPECT_EQ(kept->height, S);
        EXPECT_EQ(kept->format, static_cast<uint32_t>(kYIFormatR32G32B32A32));
    }
    const uint8_t* spot = render.mSpotReadBack.data[0];
    const uint8_t* point = render.mPointReadBack.data[0];
    // Stale layers: every byte 0x7f (a large float) before the next request.
    for (YImage* kept : {&render.mSpotReadBack, &render.mPointReadBack})
        std::memset(kept->data[0], 0x7f, static_cast<size_t>(kept->stride[0]) * kept->height);
    ASSERT_TRUE(relight_rig::stageDevice(*mgr, p, r));
    ASSERT_EQ(mgr->processRelightDefault(&p.param()), 0);
    EXPECT_EQ(render.mSpotReadBack.data[0], spot);
    EXPECT_EQ(render.mPointReadBack.data[0], point);
    EXPECT_TRUE(std::equal(firstY.begin(), firstY.end(), dst.data[0]));
    EXPECT_TRUE(std::equal(firstUV.begin(), firstUV.end(), dst.data[1]));
    mgr->deinit();
    EXPECT_EQ(render.mSpotReadBack.data[0], nullptr);
    EXPECT_EQ(render.mPointReadBack.data[0], nullptr);
}

TEST_F(DefaultRelight, RequestsWithoutInitOrFacesFail) {
    zelo_test::SyntheticPortrait p;
    MaterialManager idle(mConfig, 1, nullptr, p.src().width, p.src().height);
    EXPECT_EQ(idle.processRelightDefault(&p.param()), YDKResultInvalidState);
    EXPECT_EQ(idle.deinit(), 0);

    std::unique_ptr<MaterialManager> mgr = makeManager(p.src().width, p.src().height);
    relight_rig::Request r;
    relight_rig::fillRequest(p, r);
    ASSERT_TRUE(relight_rig::stageDevice(*mgr, p, r));
    p.param().faces.numFaceDetected = 0;
    EXPECT_EQ(mgr->processRelightDefault(&p.param()), YDKResultInvalidParam);
    EXPECT_TRUE(p.dstUntouched());
    mgr->deinit();
}

}  // namespace
