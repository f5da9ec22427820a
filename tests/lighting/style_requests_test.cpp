// Requests of the styles on llvmpipe and PoCL (the requests of relight_request_fixture.h): the default
// style's spot cone with the table's light positions (dark, and said once per handle) and with a
// defined one, the strong style's fixed stage parameters under another configuration, and the blend
// of both layers for two faces in the butterfly, Rembrandt and strong styles.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ozi_resize.h"
#include "relight_request_fixture.h"
#include "relighting/lighting/lighting.h"
#include "relighting/lighting/lighting_butterfly.h"
#include "relighting/lighting/lighting_rembrandt.h"
#include "relighting/lighting/lighting_strong.h"

namespace {

using namespace relight_rig;

constexpr const char* kFlatCone = "the spot cone has zero width";

// Both planes of the result frame.
std::vector<uint8_t> resultBytes(zelo_test::SyntheticPortrait& p) {
    const YImage& d = p.dst();
    std::vector<uint8_t> bytes(d.data[0], d.data[0] + static_cast<size_t>(d.stride[0]) * d.height);
    bytes.insert(bytes.end(), d.data[1], d.data[1] + static_cast<size_t>(d.stride[1]) * (d.height / 2));
    return bytes;
}

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

// The request's inputs handed to the renderer as the manager does before it builds a style.
RelightRender* handInputs(MaterialManager& mgr) {
    RelightRender* render = mgr.mRelightRender.get();
    render->albedoImg = mgr.mAlbedo;
    render->normalImg = mgr.mNormal;
    render->srcImg_small = mgr.mSrcSmallRotated;
    render->maskImg_small = mgr.mMskBodySmallRotated;
    render->faceMask_small = mgr.mMskSkinSmallRotated;
    return render;
}

class StyleRequests : public RelightRequest {};

TEST_F(StyleRequests, TheTablesDefaultSpotConeIsDarkAndSaidOncePerHandle) {
    zelo_test::SyntheticPortrait p;
    Request r;
    fillRequest(p, r);
    for (int handle = 0; handle < 2; ++handle) {
        std::unique_ptr<MaterialManager> mgr = makeManager(p.src().width, p.src().height);
        testlog::LogCapture capture;
        for (int request = 0; request < 2; ++request) {
            ASSERT_TRUE(stageDevice(*mgr, p, r));
            ASSERT_EQ(mgr->processRelightDefault(&p.param()), 0);
            // Cut-offs of 0: only the axis is inside, every texel holds the floor value.
            EXPECT_EQ(mgr->mLighting->mCutoffInner, 0.0f);
            EXPECT_EQ(mgr->mLighting->mCutoffOuter, 0.0f);
            EXPECT_LT(maxColour(readLayer(*mgr, true)), 0.002f);
            EXPECT_GT(maxColour(readLayer(*mgr, false)), 0.02f);
        }
        EXPECT_EQ(capture.count(kFlatCone), 1u) << "handle " << handle;
        mgr->deinit();
    }
    // A cone of some width: no warning, a lit spot layer.
    mConfig = withDefinedCone(mConfig);
    std::unique_ptr<MaterialManager> mgr = makeManager(p.src().width, p.src().height);
    testlog::LogCapture capture;
    ASSERT_TRUE(stageDevice(*mgr, p, r));
    ASSERT_EQ(mgr->processRelightDefault(&p.param()), 0);
    EXPECT_GT(mgr->mLighting->mCutoffOuter, mgr->mLighting->mCutoffInner);
    EXPECT_GT(mgr->mLighting->mCutoffInner, 0.0f);
    EXPECT_GT(maxColour(readLayer(*mgr, true)), 0.02f);
    EXPECT_EQ(capture.count(kFlatCone), 0u);
    mgr->deinit();
}

TEST_F(StyleRequests, ReadBackInRowBandsGivesTheBytesOfTheWholeImageSteps) {
    zelo_test::SyntheticPortrait p;
    std::unique_ptr<MaterialManager> mgr = makeManager(p.src().width, p.src().height);
    Request r;
    fillRequest(p, r);
    ASSERT_TRUE(stageDevice(*mgr, p, r));
    RelightRender* render = handInputs(*mgr);
    mConfig = withDefinedCone(mConfig);
    render->mConfig = mConfig;  // a lit spot layer
    Lighting l;
    ASSERT_EQ(l.init(render, &p.param()), 0);
    ASSERT_EQ(l.setFrameVertices(), 0);
    ASSERT_EQ(l.prepare(), 0);
    ASSERT_EQ(l.render(), 0);
    l.mCtxOcl = render->mRunTime;
    ASSERT_EQ(l.getRenderResults(), 0);
    // The same steps on the whole images, on this thread, from the layers as read back.
    const int S = render->renderSize();
    Small spot8(S, S, kYIFormatR8G8B8A8, 4), point8(S, S, kYIFormatR8G8B8A8, 4);
    ASSERT_EQ(floatRgbaToU8(l.mSpottedF32, l.mPointedF32, spot8.img, point8.img, 1), 0);
    Small spotSmall(256, 256, kYIFormatR8G8B8A8, 4), pointSmall(256, 256, kYIFormatR8G8B8A8, 4),
        srcSmall(256, 256, kYIFormatR8G8B8, 3);
    ASSERT_EQ(oziResize(&spot8.img, &spotSmall.img, nullptr), 0);
    ASSERT_EQ(oziResize(&point8.img, &pointSmall.img, nullptr), 0);
    ASSERT_EQ(oziResize(&render->srcImg_small, &srcSmall.img, nullptr), 0);
    auto same = [](const YImage& got, const Small& want, int bytesPerPixel) {
        size_t differ = 0;
        for (int i = 0; i < got.height; ++i)
            differ += !std::equal(got.data[0] + static_cast<ptrdiff_t>(i) * got.stride[0],
                                  got.data[0] + static_cast<ptrdiff_t>(i) * got.stride[0] + got.width * bytesPerPixel,
                                  want.img.data[0] + static_cast<ptrdiff_t>(i) * want.img.stride[0]);
        return differ;
    };
    EXPECT_EQ(same(l.mSpottedSmall, spotSmall, 4), 0u);
    EXPECT_EQ(same(l.mPointedSmall, pointSmall, 4), 0u);
    EXPECT_EQ(same(l.mSrcSmall, srcSmall, 3), 0u);
    EXPECT_GT(maxColour(readLayer(*mgr, true)), 0.02f);
    mgr->deinit();
}

struct Outcome {
    float fullSaturation, faceSaturation, faceBrightness, boundary, intensity1, intensity2;
    std::vector<uint8_t> bytes;
};

TEST_F(StyleRequests, StrongKeepsItsFixedParametersUnderAnotherConfiguration) {
    zelo_test::SyntheticPortrait p;
    std::unique_ptr<MaterialManager> mgr = makeManager(p.src().width, p.src().height);
    Request r;
    fillRequest(p, r);
    auto run = [&](const char* type) {
        EXPECT_TRUE(stageDevice(*mgr, p, r));
        EXPECT_EQ(mgr->processRelightAdaptive(type, &p.param(), 0.5f, 0.0f), 0) << type;
        const Lighting& l = *mgr->mLighting;
        return Outcome{l.mValFullSaturationRatio, l.mValFaceSaturationRatio, l.mValFaceBrightnessRatio,
                       l.mValLightIntensityBoundary, l.mLightIntensity1,      l.mLightIntensity2,
                       resultBytes(p)};
    };
    const Outcome strong = run("strong"), butterfly = run("butterfly");
    RelightConfig& c = mgr->mRelightRender->mConfig;
    c.full_saturation_increase_ratio = 0.2f;
    c.face_saturation_increase_ratio = 0.3f;
    c.face_brightness_increase_ratio = 1.6f;
    c.light_intensity_boundary = 0.3f;
    c.light_intensity_boundary_multi = 0.2f;
    const Outcome strongChanged = run("strong"), butterflyChanged = run("butterfly");
    for (const Outcome* o : {&strong, &strongChanged}) {
        EXPECT_FLOAT_EQ(o->fullSaturation, 0.01f);
        EXPECT_FLOAT_EQ(o->faceSaturation, 0.01f);
        EXPECT_FLOAT_EQ(o->faceBrightness, 0.905f);
        EXPECT_FLOAT_EQ(o->boundary, 2.5f);
    }
    EXPECT_GT(strong.intensity1, 0.0f);
    EXPECT_EQ(strongChanged.intensity1, strong.intensity1);
    EXPECT_EQ(strongChanged.intensity2, strong.intensity2);
    EXPECT_EQ(differingBytes(strongChanged.bytes, strong.bytes), 0u);
    // The same change reaches a style that reads those keys.
    EXPECT_FLOAT_EQ(butterflyChanged.fullSaturation, 0.2f);
    EXPECT_FLOAT_EQ(butterflyChanged.boundary, 0.3f);
    EXPECT_NE(butterflyChanged.intensity1, butterfly.intensity1);
    EXPECT_GT(differingBytes(butterflyChanged.bytes, butterfly.bytes), 100u);
    mgr->deinit();
}

// A style whose device spot layer is replaced by full light after the damping: the blend shows
// whether it takes the spot layer (V1) or not (V2). The spot intensity is chosen, in both runs, from
// a small spot layer of one level (the strong style's own is dark: it computes no cone).
template <class Style>
class BrightSpot : public Style {
public:
    explicit BrightSpot(bool bright) : mBright(bright) {}
    int blendStage1() override {
        YImage& small = this->mSpottedSmall;
        for (int i = 0; i < small.height; ++i) {
            uint8_t* px = small.data[0] + static_cast<ptrdiff_t>(i) * small.stride[0];
            for (int j = 0; j < small.width; ++j)
                for (int k = 0; k < 3; ++k) px[4 * j + k] = 30;
        }
        if (mBright) {
            YImage& f = this->mSpottedF32;
            for (int i = 0; i < f.height; ++i) {
                float* px = reinterpret_cast<float*>(f.data[0] + static_cast<ptrdiff_t>(i) * f.stride[0]);
                for (int j = 0; j < f.width; ++j)
                    for (int k = 0; k < 3; ++k) px[4 * j + k] = 1.0f;
            }
            const int ret = this->uploadOclData();
            if (ret != 0) return ret;
        }
        return Style::blendStage1();
    }

private:
    bool mBright;
};

// One request of a style object built here, with the inputs the manager hands its renderer.
template <class Style>
Outcome runStyle(MaterialManager& mgr, zelo_test::SyntheticPortrait& p, Request& r, bool brightSpot) {
    EXPECT_TRUE(stageDevice(mgr, p, r));
    RelightRender* render = handInputs(mgr);
    render->mDiffuseYaw = 0.5f;  // Rembrandt: inside its band, away from the frontal range
    render->mDiffusePitch = 0.0f;
    BrightSpot<Style> style(brightSpot);
    EXPECT_EQ(style.init(render, &p.param()), 0);
    EXPECT_EQ(style.rendering(), 0);
    return Outcome{0, 0, 0, 0, style.mLightIntensity1, style.mLightIntensity2, resultBytes(p)};
}

template <class Style>
void expectBlendOfTwoFaces(const char* name, bool bothLayers, MaterialManager& mgr, zelo_test::SyntheticPortrait& p,
                           Request& r) {
    SCOPED_TRACE(name);
    const Outcome drawn = runStyle<Style>(mgr, p, r, false);
    const Outcome bright = runStyle<Style>(mgr, p, r, true);
    EXPECT_EQ(bright.intensity2, drawn.intensity2);
    if (bothLayers) {
        EXPECT_GT(drawn.intensity2, 0.0f);
        EXPECT_GT(differingBytes(drawn.bytes, bright.bytes), 100u);
    } else {
        EXPECT_EQ(drawn.intensity2, 0.0f);
        EXPECT_EQ(differingBytes(drawn.bytes, bright.bytes), 0u);
    }
}

TEST_F(StyleRequests, TwoFacesBlendBothLayersInTheButterflyRembrandtAndStrongStyles) {
    zelo_test::PortraitSpec spec;
    spec.numFaces = 2;
    zelo_test::SyntheticPortrait p(spec);
    std::unique_ptr<MaterialManager> mgr = makeManager(spec.width, spec.height);
    Request r;
    fillRequest(p, r);
    // A bright background in the small source: the face does not outshine its surroundings, which
    // would cap the strong style's spot intensity at 0.
    for (int i = 0; i < kS * kS; ++i)
        if (r.body.bytes[i] == 0) std::fill_n(&r.src.bytes[3 * static_cast<size_t>(i)], 3, uint8_t{240});
    expectBlendOfTwoFaces<LightingButterfly>("butterfly", true, *mgr, p, r);
    expectBlendOfTwoFaces<LightingRembrandt>("rembrandt", true, *mgr, p, r);
    expectBlendOfTwoFaces<LightingStrong>("strong", true, *mgr, p, r);
    // The default style blends the point layer alone for several faces.
    expectBlendOfTwoFaces<Lighting>("default", false, *mgr, p, r);
    mgr->deinit();
}

}  // namespace
