// Where the base renderer and the Rembrandt style place their lights, and what the base fills into
// the two LightParams records, on the CPU against the formulas: the face rectangle widened by a
// quarter of its sides and clamped to the frame, the light above the point a quarter of the widened
// height over its centre, the spot cone from the configuration's light and target, the fixed top
// centre of several faces, and the point intensity's boundary for one and for several faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/effect/relight_render_math.h"
#include "image/qmr_image_ops.h"
#include "log/xlog.h"
#include "log_capture.h"
#include "relighting/lighting/lighting.h"
#include "relighting/lighting/lighting_rembrandt.h"
#include "relighting/relight_config.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A configuration away from the table's values, so that every value must come from it; the light
// and its target are two points, so the cone is defined.
RelightConfig changedConfig() {
    RelightConfig c;
    c.win_w = 1800;
    c.win_h = 900;
    const float camera[3] = {11.0f, 12.0f, 13.0f}, light[3] = {100.0f, 200.0f, 3.0f},
                target[3] = {150.0f, 260.0f, 0.5f};
    std::copy(camera, camera + 3, c.camera_position);
    std::copy(light, light + 3, c.light_position);
    std::copy(target, target + 3, c.light_target_position);
    c.light_color_r = 0.9f;
    c.light_color_g = 0.8f;
    c.light_color_b = 0.7f;
    c.light_intensity = 1.7f;
    c.portrait_intensity = 0.4f;
    c.constant_attenuation = 0.9f;
    c.linear_attenuation = 0.3f;
    c.quadratic_attenuation = 0.05f;
    c.cutoff_ratio = 0.3f;
    c.outer_cutoff_ratio_face = 1.6f;
    c.basic_light_z_dist = 6.5f;
    return c;
}

// The cone angles (degrees) for a rectangle, from the formulas: the angle at the light between the
// target and the point half the rectangle's longer side (times WIN_H / H) beside it.
void coneDegrees(const RelightConfig& c, const int32_t rect[4], int frameH, double* inner, double* outer) {
    const double side = std::max(rect[2] - rect[0], rect[3] - rect[1]);
    const double half = side * (static_cast<double>(c.win_h) / frameH) * 0.5;
    const double step = 2.0 / c.win_h;
    const double lx = c.light_position[0] * step - 1, ly = c.light_position[1] * step - 1;
    const double tx = c.light_target_position[0] * step - 1, ty = c.light_target_position[1] * step - 1;
    const double ex = (c.light_target_position[0] + half) * step - 1;
    const double dz = static_cast<double>(c.light_position[2]) - c.light_target_position[2];
    const double u[3] = {lx - tx, ly - ty, dz}, v[3] = {lx - ex, ly - ty, dz};
    const double cosine = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                          (std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                           std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    const double theta = std::acos(cosine) * 180.0 / kPi;
    *inner = c.cutoff_ratio * theta;
    *outer = c.outer_cutoff_ratio_face * theta;
}

// The model matrix of a frame of W x H in window coordinates, applied to (x, y, z, 1), y turned into
// WIN_H - y.
std::array<double, 4> window(const RelightConfig& c, int W, int H, double x, double y, double z) {
    const double s = static_cast<double>(c.win_h) / H;
    const double tx = (c.win_w - W * s) * 0.5;
    return {s * x + tx, c.win_h - s * y, z, 1.0};
}

void expectPosition(const std::vector<float>& got, const std::array<double, 4>& want, const char* what) {
    ASSERT_EQ(got.size(), 4u) << what;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 2e-3) << what << " [" << k << "]";
}

// One request of a W x H upright frame with the given face rectangles and an outline whose point 101
// is `nose`.
struct Request {
    std::vector<int32_t> rects;
    std::vector<YPoint> outline;
    std::vector<float> poses;
    std::vector<float> confidences;
    Ph4xRelightProcessParam param{};

    Request(int W, int H, std::vector<int32_t> faceRects, YPoint nose = YPoint{0, 0})
        : rects(std::move(faceRects)), outline(103, nose) {
        const int faces = static_cast<int>(rects.size() / 4);
        poses.assign(3 * faces, 0.0f);
        confidences.assign(faces, 1.0f);
        param.srcImg.image.format = kYIFormatNV21;
        param.srcImg.image.width = W;
        param.srcImg.image.height = H;
        param.rotation = 0;
        param.faces.numFaceDetected = faces;
        param.faces.rects = rects.data();
        param.faces.poses = poses.data();
        param.faces.confidences = confidences.data();
        param.faces.outlines = outline.data();
        param.faces.numCoordsOutline = 103;
    }
};

// The steps of Lighting::prepare that place the lights, without the GPU.
void place(Lighting& l, RelightRender& render, Request& r) {
    ASSERT_EQ(l.init(&render, &r.param), 0);
    l.mSizeSrcW = r.param.srcImg.image.width;
    l.mSizeSrcH = r.param.srcImg.image.height;
    ASSERT_EQ(l.setLightColor(), 0);
    ASSERT_EQ(l.rotateFace(), 0);
    ASSERT_EQ(l.calcPMMatrices(), 0);
    ASSERT_EQ(l.calcCutoffAndPosition(), 0);
}

TEST(BasePlacement, OneFaceWidenedClampedAndShiftedUpTwoFacesAtTheTopCentre) {
    const RelightConfig cfg = changedConfig();
    constexpr int W = 800, H = 600;
    struct Case {
        const char* name;
        std::vector<int32_t> rects;
        int32_t widened[4];  // expected, one face only
        double cx, cy;       // before the model matrix
    } cases[] = {
        // dx 50, dy 75; the centre (200, 350) moves up by 450 / 4.
        {"inside the frame", {100, 200, 300, 500}, {50, 125, 350, 575}, 200.0, 237.5},
        // Every side clamped to the frame.
        {"clamped on all sides", {20, 10, 780, 590}, {0, 0, 800, 600}, 400.0, 150.0},
        // dx = dy = integer part of 22.5; right and bottom clamped.
        {"clamped at the lower right", {700, 500, 790, 590}, {678, 478, 800, 600}, 739.0, 508.5},
        {"two faces", {100, 200, 300, 500, 500, 100, 600, 200}, {0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelightRender render(cfg, 1, W, H);
        Request r(W, H, c.rects);
        Lighting l;
        place(l, render, r);
        const bool one = c.rects.size() == 4;
        double inner = 0.5, outer = cfg.outer_cutoff_ratio_face * 0.5;
        std::array<double, 4> target{cfg.win_w / 2.0, static_cast<double>(cfg.win_h), -0.01, 0.0};
        std::array<double, 4> light{cfg.win_w / 2.0, static_cast<double>(cfg.win_h), 4.0, 0.0};
        if (one) {
            coneDegrees(cfg, c.widened, H, &inner, &outer);
            target = window(cfg, W, H, c.cx, c.cy, -0.01);
            light = window(cfg, W, H, c.cx, c.cy, 4.0);
        }
        EXPECT_NEAR(l.mCutoffInner, inner, 1e-3);
        EXPECT_NEAR(l.mCutoffOuter, outer, 1e-3);
        expectPosition(l.mPointPosTarget, target, "point target");
        expectPosition(l.mPointPosLight, light, "point light");
        expectPosition(l.mSpotPosTarget, target, "spot target");
        expectPosition(l.mSpotPosLight, light, "spot light");

        // The two records: distinct rotations show which one each takes.
        l.mMatPointRotate.assign(16, 0.0f);
        l.mMatSpotRotate.assign(16, 0.0f);
        eulerRotationMatrix(l.mMatPointRotate.data(), 0.0f, 0.0f, 0.4f);
        eulerRotationMatrix(l.mMatSpotRotate.data(), -0.2f, 0.0f, -0.3f);
        ASSERT_EQ(l.setPointLightConfig(), 0);
        ASSERT_EQ(l.setSpotLightConfig(), 0);
        const float proj[16] = {2.0f / W, 0, 0, 0, 0, 2.0f / H, 0, 0, 0, 0, -2.0f / 99.99f, 0, -1, -1,
                                -100.01f / 99.99f, 1};
        const double s = static_cast<double>(cfg.win_h) / H;
        const double model[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, (cfg.win_w - W * s) * 0.5, 0, 0, 1};
        for (bool spot : {false, true}) {
            SCOPED_TRACE(spot ? "spot record" : "point record");
            const LightParams& p = spot ? render.mSpotLightParams : render.mPointLightParams;
            const std::vector<float>& rot = spot ? l.mMatSpotRotate : l.mMatPointRotate;
            EXPECT_FLOAT_EQ(p.step_x, 2.0f / 900.0f);
            EXPECT_FLOAT_EQ(p.step_y, 2.0f / 900.0f);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(p.camera_position[k], cfg.camera_position[k]);
                EXPECT_NEAR(p.light_position[k], light[k], 2e-3);
                EXPECT_NEAR(p.target_position[k], target[k], 2e-3);
            }
            EXPECT_FLOAT_EQ(p.light_color[0], 0.9f);
            EXPECT_FLOAT_EQ(p.light_color[1], 0.8f);
            EXPECT_FLOAT_EQ(p.light_color[2], 0.7f);
            for (int k = 0; k < 16; ++k) {
                EXPECT_EQ(p.m_cam[k], rot[k]) << k;
                EXPECT_NEAR(p.m_model[k], model[k], 1e-4) << k;
                EXPECT_NEAR(p.m_proj[k], proj[k], 1e-6) << k;
            }
            EXPECT_FLOAT_EQ(p.light_intensity, 1.7f);
            EXPECT_FLOAT_EQ(p.portrait_intensity, 0.4f);
            EXPECT_FLOAT_EQ(p.constant_attenuation, 0.9f);
            EXPECT_FLOAT_EQ(p.linear_attenuation, 0.3f);
            EXPECT_FLOAT_EQ(p.quadratic_attenuation, 0.05f);
            EXPECT_FLOAT_EQ(p.ks, 0.125f);
            EXPECT_NEAR(p.cutoff, std::cos(inner * kPi / 180.0), 2e-6);
            EXPECT_NEAR(p.outer_cutoff, std::cos(outer * kPi / 180.0), 2e-6);
        }
    }
}

// A uniform small image owned by the renderer (it releases its images itself).
YImage uniformImage(int format, uint8_t value) {
    YImage img{};
    EXPECT_EQ(qmr::allocImage(nullptr, 256, 256, format, &img), 0);
    for (int r = 0; r < img.height; ++r)
        std::memset(img.data[0] + static_cast<ptrdiff_t>(r) * img.stride[0], value,
                    static_cast<size_t>(img.width) * qmr::imagePixelBytes(format));
    return img;
}

TEST(BasePlacement, SeveralFacesTakeTheMultiFaceBoundary) {
    RelightConfig cfg = changedConfig();
    cfg.face_brightness_increase_ratio = 1.1f;
    cfg.full_saturation_increase_ratio = 0.02f;
    constexpr uint8_t kSource = 100, kLight = 10;
    // The bounds of a uniform light level over a uniform source under full masks: the headroom to 252
    // over the level, and the gain to X * max((X^2 - 2X + 2) * ratio, 1).
    const double X = kSource / 255.0;
    const double Y = std::max((X * X - 2 * X + 2) * cfg.face_brightness_increase_ratio, 1.0);
    const double boundS = (252.0 - kSource) / kLight, boundB = (X * Y * 255.0 - kSource) / kLight;
    ASSERT_LT(boundB, boundS);
    struct Case {
        int faces;
        float single, multi, boundary;
    } cases[] = {{1, 1.5f, 0.75f, 1.5f}, {2, 1.5f, 0.75f, 0.75f}, {3, 1.5f, 0.75f, 0.75f}, {2, 1.5f, 9.0f, 9.0f}};
    for (const Case& c : cases) {
        cfg.light_intensity_boundary = c.single;
        cfg.light_intensity_boundary_multi = c.multi;
        RelightRender render(cfg, 1, 640, 480);
        Request r(640, 480, std::vector<int32_t>(4 * c.faces, 10));
        Lighting l;
        ASSERT_EQ(l.init(&render, &r.param), 0);
        l.mSrcSmall = uniformImage(kYIFormatR8G8B8, kSource);
        l.mPointedSmall = uniformImage(kYIFormatR8G8B8A8, kLight);
        l.mSpottedSmall = uniformImage(kYIFormatR8G8B8A8, kLight);
        l.mMaskSmall = uniformImage(kYIFormatGray, 255);
        l.mMaskFace = uniformImage(kYIFormatGray, 255);
        ASSERT_EQ(l.blendStage1(), 0);
        EXPECT_FLOAT_EQ(l.mValLightIntensityBoundary, c.boundary) << c.faces << " faces";
        EXPECT_NEAR(l.mLightIntensity1, std::min<double>(boundB, c.boundary), 1e-4) << c.faces << " faces";
    }
}

TEST(RembrandtPlacement, FaceBoxWidenedVerticallyLightsOnTheNoseTipsColumn) {
    const RelightConfig cfg = changedConfig();
    constexpr int W = 640, H = 800;
    const YPoint nose{210, 400};
    struct Case {
        std::vector<int32_t> rect;
        int32_t box[4];
        int tYP;  // (top + bottom) / 2 of the box in integers
    } cases[] = {
        {{100, 200, 300, 500}, {100, 125, 300, 575}, 350},
        {{101, 200, 300, 501}, {101, 125, 300, 576}, 350},   // 350.5 truncated
        {{-40, 20, 660, 780}, {0, 0, 640, 800}, 400},         // clamped to the frame
    };
    const int level = xlog::level();
    xlog::setLevel(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rect[0]);
        RelightRender render(cfg, 1, W, H);
        Request r(W, H, c.rect, nose);
        LightingRembrandt l;
        testlog::LogCapture capture;
        place(l, render, r);
        EXPECT_FLOAT_EQ(l.mLightPosZ, 6.5f);
        double inner = 0, outer = 0;
        coneDegrees(cfg, c.box, H, &inner, &outer);
        EXPECT_NEAR(l.mCutoffInner, inner, 1e-3);
        EXPECT_NEAR(l.mCutoffOuter, outer, 1e-3);
        expectPosition(l.mPointPosTarget, window(cfg, W, H, nose.x, c.tYP, -0.01), "point target");
        expectPosition(l.mPointPosLight, window(cfg, W, H, nose.x, c.tYP, 6.5), "point light");
        expectPosition(l.mSpotPosTarget, window(cfg, W, H, nose.x, nose.y, -0.01), "spot target");
        expectPosition(l.mSpotPosLight, window(cfg, W, H, nose.x, nose.y, 6.5), "spot light");
        char box[160];
        std::snprintf(box, sizeof(box), "face_det_expand: (top : %d, bottom : %d, right: %d, left: %d )", c.box[1],
                      c.box[3], c.box[2], c.box[0]);
        EXPECT_TRUE(capture.contains(box)) << box;
        EXPECT_TRUE(capture.contains("t_y_p : " + std::to_string(c.tYP) + ".000000"));
    }
    xlog::setLevel(level);
}

}  // namespace
