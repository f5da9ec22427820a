// The butterfly, strong and Rembrandt styles: their rules against the formulas, and their light
// layers on llvmpipe over a flat normal map and a uniform albedo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../gl_render/gl_test_support.h"
#include "base/ocl_base/framework/operator/OperatorBase.h"
#include "base/ocl_base/runTime.h"
#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/effect/relight_render_math.h"
#include "base/ogl_base/material_mgr.h"
#include "relighting/lighting/lighting_butterfly.h"
#include "relighting/lighting/lighting_rembrandt.h"
#include "relighting/lighting/lighting_strong.h"
#include "relighting/relight_config.h"
#include "relight_request_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
double deg(double d) { return d * kPi / 180.0; }

// ---------------------------------------------------------------------------------------------
// Rules

TEST(ButterflyRules, YawAndStages) {
    EXPECT_NEAR(butterfly_rules::yawOf(30.0f), -0.5235988f, 1e-7);
    EXPECT_NEAR(butterfly_rules::yawOf(-12.0f), deg(12.0), 1e-7);
    struct S1 {
        float s, b, boundary, expected;
    } stage1[] = {{1.2f, 1.0f, 2.5f, 1.0f}, {5.0f, 1.0f, 2.5f, 2.5f}, {3.0f, 2.8f, 2.5f, 2.5f}, {0, 0, 2.5f, 0}};
    for (const S1& c : stage1)
        EXPECT_FLOAT_EQ(lighting_rules::stage1Clamped(c.s, c.b, c.boundary), c.expected) << c.s << "," << c.b;
    EXPECT_NEAR(butterfly_rules::stage2(1.0f, 0.6f, 2.5f), 0.6 * (0.4 * 0.25 + 0.5), 1e-6);
    EXPECT_FLOAT_EQ(butterfly_rules::stage2(4.0f, 1.0f, 2.5f), 1.0f);  // factor 1 above a difference of 2
    EXPECT_FLOAT_EQ(butterfly_rules::stage2(9.0f, 6.0f, 3.0f), 2.5f);  // the cap
}

TEST(StrongRules, FixedStages) {
    EXPECT_FLOAT_EQ(strong_rules::stage1(1.8f, 2.2f), 1.8f);
    EXPECT_FLOAT_EQ(strong_rules::stage1(6.0f, 2.2f), 2.0f);
    EXPECT_FLOAT_EQ(strong_rules::stage1(3.0f, 2.8f), 2.5f);
    EXPECT_FLOAT_EQ(strong_rules::stage2(3.0f, 1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(strong_rules::stage2(3.0f, 1.0f, 0.6f), 0.5f);
    EXPECT_FLOAT_EQ(strong_rules::stage2(0.5f, 3.0f, 0.0f), 0.0f);
}

TEST(RembrandtRules, YawBands) {
    RelightConfig cfg;  // ratio 1.2, both bands 30 to 60 degrees, frontal range 20
    struct Case {
        float diffuseYaw, faceYaw;
        double spotDeg, pointDeg;
    } cases[] = {
        {0.5f, 10.0f, -34.3774677, -34.3774677},  // 1.2 * -0.5 rad, inside the band
        {0.2f, 0.0f, -60.0, -60.0},               // clamped to -30, then frontal: -60
        {0.0f, 0.0f, 60.0, 60.0},                 // zero counts as positive
        {-0.5f, 0.0f, 34.3774677, 34.3774677},
        {0.3f, 40.0f, 20.0, 20.0},                // turned face: 60 - 40
        {0.3f, -40.0f, -20.0, -20.0},
        {0.3f, 70.0f, -10.0, -10.0},              // beyond the band's far end: 60 - 70
        {0.5f, 20.0f, -34.3774677, -34.3774677},  // face yaw below the diffuse yaw: no override
        {1.5f, 0.0f, -60.0, -60.0},               // the band's far end
    };
    for (const Case& c : cases) {
        const rembrandt_rules::Angles a = rembrandt_rules::angles(cfg, c.diffuseYaw, 0.0f, c.faceYaw);
        EXPECT_NEAR(a.spotYaw, deg(c.spotDeg), 1e-5) << c.diffuseYaw << " / " << c.faceYaw;
        EXPECT_NEAR(a.pointYaw, deg(c.pointDeg), 1e-5) << c.diffuseYaw << " / " << c.faceYaw;
    }
    // Other point bands follow their own keys.
    cfg.point_rotate_boundary_min = 10.0f;
    cfg.point_rotate_boundary_max = 40.0f;
    const rembrandt_rules::Angles a = rembrandt_rules::angles(cfg, 0.3f, 0.0f, 30.0f);
    EXPECT_NEAR(a.spotYaw, deg(30.0), 1e-5);
    EXPECT_NEAR(a.pointYaw, deg(10.0), 1e-5);
}

// The two overrides against their formulas: a face turned past a narrow band's far end, and a zero
// diffuse yaw with bands that start at 0 (the frontal rule's side |v| / (v + 1e-8) is then 0).
TEST(RembrandtRules, OverridesFollowTheirFormulas) {
    auto side = [](double v) { return std::fabs(v) / (v + 1e-8); };
    RelightConfig cfg;
    cfg.spot_rotate_boundary_min = cfg.point_rotate_boundary_min = 10.0f;
    cfg.spot_rotate_boundary_max = cfg.point_rotate_boundary_max = 30.0f;
    for (float faceYaw : {40.0f, -40.0f}) {
        const double expected = side(faceYaw) * deg(30.0 - std::fabs(faceYaw));  // -+10 degrees
        const rembrandt_rules::Angles a = rembrandt_rules::angles(cfg, 0.3f, 0.0f, faceYaw);
        EXPECT_NEAR(a.spotYaw, expected, 1e-6) << faceYaw;
        EXPECT_NEAR(a.pointYaw, expected, 1e-6) << faceYaw;
        EXPECT_NEAR(std::fabs(a.spotYaw), deg(10.0), 1e-6);
        EXPECT_LT(a.spotYaw * faceYaw, 0.0f) << "the light crosses to the other side";
    }
    cfg.spot_rotate_boundary_min = cfg.point_rotate_boundary_min = 0.0f;
    cfg.spot_rotate_boundary_max = cfg.point_rotate_boundary_max = 60.0f;
    const double band = std::min(std::max(cfg.increase_rotate_ratio * -0.0, 0.0), deg(60.0));
    const rembrandt_rules::Angles zero = rembrandt_rules::angles(cfg, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(zero.spotYaw, static_cast<float>(side(band) * deg(60.0)));
    EXPECT_EQ(zero.pointYaw, static_cast<float>(side(band) * deg(60.0)));
    EXPECT_EQ(zero.spotYaw, 0.0f);
    // A small yaw keeps its side and takes the band's end.
    const rembrandt_rules::Angles small = rembrandt_rules::angles(cfg, 0.01f, 0.0f, 0.0f);
    const float smallBand = static_cast<float>(cfg.increase_rotate_ratio * -0.01f);
    EXPECT_FLOAT_EQ(small.spotYaw, static_cast<float>(side(smallBand) * deg(60.0)));
    EXPECT_LT(small.spotYaw, 0.0f);
}

TEST(RembrandtRules, PitchSideAndStageTwo) {
    RelightConfig cfg;
    EXPECT_NEAR(rembrandt_rules::angles(cfg, 0.5f, 0.3f, 0.0f).pitch, 0.17453292f, 1e-7);
    EXPECT_NEAR(rembrandt_rules::angles(cfg, 0.5f, -0.3f, 0.0f).pitch, -0.17453292f, 1e-7);
    EXPECT_FLOAT_EQ(rembrandt_rules::angles(cfg, 0.5f, 0.05f, 0.0f).pitch, 0.05f);
    EXPECT_EQ(rembrandt_rules::angles(cfg, 0.5f, std::nanf(""), 0.0f).pitch, 0.0f);
    EXPECT_EQ(rembrandt_rules::sideOf(0.0), 0.0);
    EXPECT_EQ(rembrandt_rules::sideOf(-0.0), 0.0);
    EXPECT_EQ(rembrandt_rules::sideOf(-1e-8), -1.0);  // the zero denominator
    EXPECT_NEAR(rembrandt_rules::sideOf(-0.5), -1.0, 1e-7);
    EXPECT_NEAR(rembrandt_rules::sideOf(0.5), 1.0, 1e-7);
    // The difference counts as a magnitude: 0.6 with bounds 0.6 and 1.0 (not 0.4).
    EXPECT_NEAR(rembrandt_rules::stage2(0.6f, 1.0f, 2.5f, 0.5f, 20.0f), 0.6 * 0.6, 1e-6);
    EXPECT_NEAR(rembrandt_rules::stage2(3.0f, 1.0f, 0.8f, 0.5f, 20.0f), 0.8, 1e-6);  // the boundary
    // Nearly frontal diffuse light takes the full boundary.
    EXPECT_FLOAT_EQ(rembrandt_rules::stage2(0.6f, 1.0f, 2.5f, 0.2f, 20.0f), 2.5f);
}

// ---------------------------------------------------------------------------------------------
// Light layers on llvmpipe

constexpr int kS = 512;

struct Plane {
    std::vector<uint8_t> bytes;
    YImage img{};
    Plane(int w, int h, uint32_t format, int bpp, uint8_t fill) {
        bytes.assign(static_cast<size_t>(w) * bpp * h, fill);
        img.format = format;
        img.width = w;
        img.height = h;
        img.stride[0] = w * bpp;
        img.data[0] = bytes.data();
    }
};

// A square grey frame of one face, the outline's nose tip on the centre column, over a flat normal
// map and a uniform albedo.
class StyleLayers : public ::testing::Test {
protected:
    void SetUp() override {
        mCache = gltest::makeWorkFolder();
        mgr.reset(new MaterialManager(cfg, 1, nullptr, kS, kS));
        Ph4xRelightInitParam init{};
        init.width = kS;
        init.height = kS;
        init.format = kYIFormatNV21;
        init.binPath = mCache.c_str();
        init.needCreateEGL = 1;
        ASSERT_EQ(mgr->init(&init), 0);
        for (int y = 0; y < kS / 2; ++y)
            for (int x = 0; x < kS; ++x) uv.bytes[static_cast<size_t>(y) * kS + x] = 128;
        for (int i = 0; i < kS; ++i)
            for (int j = 0; j < kS; ++j) {
                uint8_t* n = normal.img.data[0] + (i * kS + j) * 3;
                n[0] = 128;
                n[1] = 128;
                n[2] = 255;
                const double dx = j + 0.5 - kS / 2.0, dy = i + 0.5 - kS / 2.0;
                face.img.data[0][i * kS + j] = dx * dx + dy * dy < 120.0 * 120.0 ? 255 : 0;
            }
        src.format = kYIFormatNV21;
        src.width = kS;
        src.height = kS;
        src.data[0] = luma.bytes.data();
        src.data[1] = uv.bytes.data();
        src.stride[0] = kS;
        src.stride[1] = kS;
        dst = src;
        dst.data[0] = dstLuma.bytes.data();
        dst.data[1] = dstUv.bytes.data();
        outline.assign(103, YPoint{kS / 2, kS / 2});
        outline[101] = YPoint{kS / 2, 300};
        rects = {156, 156, 356, 356};
        poses = {0.0f, 0.0f, 0.0f};
        param.srcImg.image = src;
        param.dstImg.image = dst;
        param.faces.numFaceDetected = 1;
        param.faces.numCoordsOutline = 103;
        param.faces.outlines = outline.data();
        param.faces.confidences = &confidence;
        param.faces.poses = poses.data();
        param.faces.rects = rects.data();
        RelightRender* r = mgr->mRelightRender.get();
        r->srcImg_small = srcSmall.img;
        r->maskImg_small = body.img;
        r->faceMask_small = face.img;
        r->albedoImg = albedo.img;
        r->normalImg = normal.img;
        runTime* rt = mgr->mGpuOclContext.get();
        ASSERT_EQ(rt->createNetOut(srcSmall.img, srcSmall.img, body.img), 0);
    }
    void TearDown() override {
        if (mgr) mgr->deinit();
    }

    // The mask the network stage would leave on the device (the blur of prepare works on it).
    void stageMask() {
        runTime* rt = mgr->mGpuOclContext.get();
        OclMemDesc desc;
        desc.width = kS;
        desc.height = kS;
        desc.rowPitch = kS;
        desc.depth = 1;
        desc.imageFormat = {CL_R, CL_UNSIGNED_INT8};
        desc.holder.mem = rt->findMemory("maskBlend");
        desc.holder.hostPtr = body.img.data[0];
        ASSERT_EQ(rt->getOperatorBase()->enqueueWriteImage(desc), CL_SUCCESS);
    }

    // Prepares and draws both passes of the style; the two float layers read back (bottom row first).
    void drawLayers(Lighting& style, std::vector<float>& point, std::vector<float>& spot) {
        stageMask();
        ASSERT_EQ(style.init(mgr->mRelightRender.get(), &param), 0);
        ASSERT_EQ(style.setFrameVertices(), 0);
        ASSERT_EQ(style.prepare(), 0);
        ASSERT_EQ(style.render(), 0);
        point = relight_rig::readLayer(*mgr, false);
        spot = relight_rig::readLayer(*mgr, true);
    }

    static float at(const std::vector<float>& layer, int i, int j, int k) {
        return layer[(static_cast<size_t>(i) * kS + j) * 4 + k];
    }
    // Largest difference between the layer and its mirror image (or another layer mirrored).
    static float mirrorGap(const std::vector<float>& a, const std::vector<float>& b) {
        float worst = 0;
        for (int i = 0; i < kS; ++i)
            for (int j = 0; j < kS; ++j)
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(at(a, i, j, k) - at(b, i, kS - 1 - j, k)));
        return worst;
    }
    // Mean of R over the left and the right half.
    static void halves(const std::vector<float>& a, double& left, double& right) {
        left = right = 0;
        for (int i = 0; i < kS; ++i)
            for (int j = 0; j < kS; ++j) (j < kS / 2 ? left : right) += at(a, i, j, 0);
    }

    RelightConfig cfg;
    std::string mCache;
    std::unique_ptr<MaterialManager> mgr;
    Plane luma{kS, kS, kYIFormatGray, 1, 120};
    Plane uv{kS, kS / 2, kYIFormatGray, 1, 128};
    Plane dstLuma{kS, kS, kYIFormatGray, 1, 0};
    Plane dstUv{kS, kS / 2, kYIFormatGray, 1, 0};
    Plane srcSmall{kS, kS, kYIFormatR8G8B8, 3, 120};
    Plane albedo{kS, kS, kYIFormatR8G8B8, 3, 160};
    Plane normal{kS, kS, kYIFormatR8G8B8, 3, 0};
    Plane body{kS, kS, kYIFormatGray, 1, 255};
    Plane face{kS, kS, kYIFormatGray, 1, 0};
    YImage src{}, dst{};
    std::vector<YPoint> outline;
    std::vector<int32_t> rects;
    std::vector<float> poses;
    float confidence = 1.0f;
    Ph4xRelightProcessParam param{};
};

TEST_F(StyleLayers, ButterflyIsSymmetricAtYawZeroAndMirroredForOppositeYaws) {
    std::vector<float> point0, spot0, pointP, spotP, pointN, spotN;
    {
        LightingButterfly b;
        drawLayers(b, point0, spot0);
    }
    EXPECT_LT(mirrorGap(point0, point0), 2e-3f);
    EXPECT_LT(mirrorGap(spot0, spot0), 2e-3f);
    poses[1] = 25.0f;
    {
        LightingButterfly b;
        drawLayers(b, pointP, spotP);
    }
    poses[1] = -25.0f;
    {
        LightingButterfly b;
        drawLayers(b, pointN, spotN);
    }
    EXPECT_LT(mirrorGap(pointP, pointN), 2e-3f);
    EXPECT_LT(mirrorGap(spotP, spotN), 2e-3f);
    // The yaw moves the light off the centre.
    EXPECT_GT(mirrorGap(pointP, pointP), 5e-3f);
}

TEST_F(StyleLayers, RembrandtLightsTheSideOfItsRotation) {
    for (float diffuseYaw : {0.5f, -0.5f}) {
        mgr->mRelightRender->mDiffuseYaw = diffuseYaw;
        mgr->mRelightRender->mDiffusePitch = 0.0f;
        LightingRembrandt r;
        std::vector<float> point, spot;
        drawLayers(r, point, spot);
        // The light is turned about its target: its x offset is m_cam[8] times its depth.
        float m[16];
        eulerRotationMatrix(m, 0.0f, 0.0f, r.mPointYaw);
        double left = 0, right = 0;
        halves(point, left, right);
        if (m[8] > 0) {
            EXPECT_GT(right, left * 1.05) << diffuseYaw;
        } else {
            EXPECT_GT(left, right * 1.05) << diffuseYaw;
        }
    }
}

TEST_F(StyleLayers, StrongConePassHasNoNaN) {
    LightingStrong s;
    std::vector<float> point, spot;
    drawLayers(s, point, spot);
    for (float v : spot) ASSERT_TRUE(std::isfinite(v));
    for (float v : point) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
