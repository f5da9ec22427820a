// The flow's classification step: the face rectangle arrives in pixels of the frame as received and
// is compared with the highlight in pixels of the small upright source, so the flow maps it there
// first. A portrait whose key light sits 17 degrees off the front with its highlight on the face's
// centre line is "butterfly" only when both are in the same coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cv/ximage.h"
#include "framework/xthread_flow.h"
#include "lit_portrait.h"
#include "portrait_fixture.h"
#include "relighting/3rovoduvo_algo_flow.h"
#include "relighting/classify/lighting_classifier.h"

using classifytest::Lighting;
using classifytest::LitPortrait;
using zelo_test::PortraitSpec;
using zelo_test::SyntheticPortrait;

namespace {

cv::XImage viewOf(const YImage& img) { return cv::XImage::wrap(img); }

// The style the flow picks for an 800 x 480 frame received at `rotation`, its highlight `spotU` face
// half-widths right of the centre line.
std::string flowStyle(int rotation, float spotU) {
    PortraitSpec spec;
    spec.width = 800;
    spec.height = 480;
    spec.rotation = rotation;
    SyntheticPortrait p(spec);
    RelightingFlow flow{RelightConfig()};
    if (flow.prepareInputs(viewOf(p.src()), viewOf(p.maskBody()), viewOf(p.maskSkin()), viewOf(p.maskHair())) !=
        YDKResultSuccess)
        return "prepareInputs failed";
    if (flow.updateContext(p.param()) != YDKResultSuccess) return "updateContext failed";

    Lighting light;
    light.spotAt = true;
    light.spotU = spotU;
    light.spotV = -0.4f;
    light.overrideSpotNormal = true;
    light.spotNormalYawDeg = 17.f;
    LitPortrait lit(p, 512, light);
    const int ret = flow.classify(p.param().faces, viewOf(lit.albedo()), viewOf(lit.normal()), viewOf(lit.src()),
                                  viewOf(lit.body()), viewOf(lit.skin()));
    if (ret != YDKResultSuccess) return "classify failed: " + std::to_string(ret);
    const double yawDeg = std::fabs(flow.context().classify.yaw) * 57.29577957855229;
    if (yawDeg < 15.0 || yawDeg >= 20.0) return "diffuse yaw " + std::to_string(yawDeg) + " outside [15, 20)";
    return flow.context().classify.type;
}

}  // namespace

TEST(FlowClassify, FaceRectangleIsComparedInTheUprightSource) {
    (void)framework::Flow::getInstance().init(3, 2);
    for (int rotation : {0, 90}) {
        EXPECT_EQ(flowStyle(rotation, 0.f), "butterfly") << rotation;
        // A tenth of the face width off the centre line is too far for a light 17 degrees off.
        EXPECT_EQ(flowStyle(rotation, 0.2f), "rembrandt") << rotation;
    }
}

TEST(FlowClassify, RectanglesMapLikeTheFrame) {
    for (int rotation : {0, 90, 180, 270, 360}) {
        PortraitSpec spec;
        spec.width = 800;
        spec.height = 480;
        spec.rotation = rotation;
        SyntheticPortrait p(spec);
        const Rect frameRect(37, 120, 300, 401);
        // Corners of the covered area turned upright, then scaled to 512 x 256.
        float x0, y0, x1, y1;
        p.frameToUpright(37.f, 120.f, x0, y0);
        p.frameToUpright(301.f, 402.f, x1, y1);
        const float sx = 512.f / p.uprightWidth(), sy = 256.f / p.uprightHeight();
        const Rect expect(static_cast<int>(std::lround(std::min(x0, x1) * sx)),
                          static_cast<int>(std::lround(std::min(y0, y1) * sy)),
                          static_cast<int>(std::lround(std::max(x0, x1) * sx)) - 1,
                          static_cast<int>(std::lround(std::max(y0, y1) * sy)) - 1);
        const Rect got = rectInUprightImage(frameRect, rotation, 800, 480, 512, 256);
        EXPECT_EQ(got.left(), expect.left()) << rotation;
        EXPECT_EQ(got.top(), expect.top()) << rotation;
        EXPECT_EQ(got.right(), expect.right()) << rotation;
        EXPECT_EQ(got.bottom(), expect.bottom()) << rotation;
    }
}
