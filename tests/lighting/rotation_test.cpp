// Every style with the frame turned: one upright scene (the synthetic portrait, its face rectangle and
// outline, the upright small images and body mask of the network stage) laid into the frame at 90,
// 180, 270 and 360 degrees places the same lights and, turned back, gives the upright relit frame
// (rotation 0 repeats the upright request). Step by step, the light layers and blend mask of a turned
// request are those of the upright one, turned back into the frame texel for texel, and blended as
// the blend computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/material_mgr.h"
#include "portrait_fixture.h"
#include "relight_request_fixture.h"
#include "relighting/lighting/lighting.h"
#include "runtime_test_util.h"

namespace {

using namespace relight_rig;

constexpr int kUprightW = 960;
constexpr int kUprightH = 480;
constexpr float kFaceYaw = 10.0f;  // turns the butterfly light off the face's axis

struct Style {
    const char* name;
    int (*run)(MaterialManager& mgr, Ph4xRelightProcessParam* param);
};

const Style kStyles[] = {
    {"default", [](MaterialManager& m, Ph4xRelightProcessParam* p) { return m.processRelightDefault(p); }},
    {"butterfly", [](MaterialManager& m, Ph4xRelightProcessParam* p) { return m.processRelightButterfly(p); }},
    {"strong",
     [](MaterialManager& m, Ph4xRelightProcessParam* p) { return m.processRelightAdaptive("strong", p, 0, 0); }},
    {"rembrandt",
     [](MaterialManager& m, Ph4xRelightProcessParam* p) { return m.processRelightRembrandt(p, 0.4f, 0.05f); }},
    {"dehaze", [](MaterialManager& m, Ph4xRelightProcessParam* p) { return m.processRelightDehaze(p, 0.9f); }},
    {"dehazeGamma",
     [](MaterialManager& m, Ph4xRelightProcessParam* p) { return m.processRelightDehazeGamma(p, 0.9f); }},
};

// The frame point (fx, fy) whose upright position is (ux, uy) in a frame of w x h turned by rotation,
// the upright position being (h - fy, fx) at 90, (w - fx, h - fy) at 180 and (fy, w - fx) at 270, the
// mapping of the face rectangles' edges.
YPoint toFrame(int rotation, int w, int h, int32_t ux, int32_t uy) {
    switch (rotation) {
        case 90: return YPoint{uy, h - ux};
        case 180: return YPoint{w - ux, h - uy};
        case 270: return YPoint{w - uy, ux};
        default: return YPoint{ux, uy};
    }
}

// The portrait dimmed (luma scaled by 0.45) so that the styles lift the face by tens of levels.
void dim(zelo_test::SyntheticPortrait& p) {
    YImage& f = p.src();
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            uint8_t& v = f.data[0][y * f.stride[0] + x];
            v = static_cast<uint8_t>(v * 0.45f);
        }
}

// The face a dome in the normal map, so that where the lights stand shows in the shading.
void domeNormals(zelo_test::SyntheticPortrait& scene, Request& r) {
    for (int i = 0; i < kS; ++i)
        for (int j = 0; j < kS; ++j) {
            const float ux = (j + 0.5f) * scene.uprightWidth() / kS, uy = (i + 0.5f) * scene.uprightHeight() / kS;
            const float u = (ux - scene.faceCx()) / scene.faceA(), v = (uy - scene.faceCy()) / scene.faceB();
            const float rr = u * u + v * v;
            if (rr >= 1.0f) continue;
            const float n[3] = {u, -v, std::sqrt(1.0f - rr)};
            uint8_t* o = r.normal.img.data[0] + i * r.normal.img.stride[0] + 3 * j;
            for (int k = 0; k < 3; ++k) o[k] = clamp8((n[k] * 0.5f + 0.5f) * 255.0f);
        }
}

zelo_test::PortraitSpec uprightSpec() {
    zelo_test::PortraitSpec spec;
    spec.width = kUprightW;
    spec.height = kUprightH;
    spec.poses[1] = kFaceYaw;
    return spec;
}

// What one request leaves: the lights it chose and the result planes turned upright.
struct Outcome {
    LightParams point, spot;
    float intensity1 = 0, intensity2 = 0;
    std::vector<uint8_t> luma;    // kUprightW x kUprightH
    std::vector<uint8_t> chroma;  // two bytes per 2 x 2 block, upright
};

// What the runtime holds after a request: the light layers and the blend mask before and after their
// turn into the frame, and the source and result planes (packed).
struct DeviceState {
    cltest::Layer spot{kS, kS}, point{kS, kS}, spotRot{kS, kS}, pointRot{kS, kS};
    cltest::Plane mask{kS, kS}, maskRot{kS, kS};
    cltest::Plane y, uv, dstY, dstUV;
    bool nv21 = false;
};

void packPlanes(const YImage& f, cltest::Plane* y, cltest::Plane* uv) {
    *y = cltest::Plane(f.width, f.height);
    *uv = cltest::Plane(f.width / 2, f.height / 2, 2);
    for (int r = 0; r < f.height; ++r) std::memcpy(&y->at(0, r), f.data[0] + r * f.stride[0], f.width);
    for (int r = 0; r < f.height / 2; ++r) std::memcpy(&uv->at(0, r), f.data[1] + r * f.stride[1], f.width / 2 * 2);
}

class Rotation : public RelightRequest, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    // The built-in light intensity (1) lifts this bright-skinned scene by about 9 levels, too little
    // for a misplaced light to show on the face; 4 lets the saturation bound, not the brightness
    // bound, choose the light, as on a darker face.
    void SetUp() override {
        RelightRequest::SetUp();
        mConfig.light_intensity = 4.0f;
    }

    // The upright scene laid into the frame at `rotation`, relit by the style.
    void relight(const Style& style, int rotation, Outcome* out, DeviceState* device = nullptr) {
        zelo_test::SyntheticPortrait scene(uprightSpec());
        dim(scene);

        zelo_test::PortraitSpec spec = uprightSpec();
        spec.rotation = rotation;
        const bool quarter = rotation == 90 || rotation == 270;
        spec.width = quarter ? kUprightH : kUprightW;
        spec.height = quarter ? kUprightW : kUprightH;
        zelo_test::SyntheticPortrait p(spec);
        dim(p);
        // The upright scene's outline and rectangle, laid into the frame exactly.
        for (size_t i = 0; i < scene.outline().size(); ++i)
            p.outline()[i] = toFrame(rotation, spec.width, spec.height, scene.outline()[i].x, scene.outline()[i].y);
        const std::vector<int32_t>& ur = scene.rects();
        const YPoint a = toFrame(rotation, spec.width, spec.height, ur[0], ur[1]);
        const YPoint b = toFrame(rotation, spec.width, spec.height, ur[2], ur[3]);
        p.rects()[0] = std::min(a.x, b.x);
        p.rects()[1] = std::min(a.y, b.y);
        p.rects()[2] = std::max(a.x, b.x);
        p.rects()[3] = std::max(a.y, b.y);

        std::unique_ptr<MaterialManager> mgr = makeManager(spec.width, spec.height);
        Request r;
        fillRequest(scene, r);  // the network stage's upright images: the same for every rotation
        domeNormals(scene, r);
        ASSERT_TRUE(stageDevice(*mgr, p, r));
        if (device != nullptr) packPlanes(p.src(), &device->y, &device->uv);
        ASSERT_EQ(style.run(*mgr, &p.param()), 0) << style.name << " at " << rotation;
        if (device != nullptr) {
            runTime& rt = *mgr->mGpuOclContext;
            ASSERT_EQ(rttest::readLayer(rt, "spotBlend", device->spot), 0);
            ASSERT_EQ(rttest::readLayer(rt, "pointBlend", device->point), 0);
            ASSERT_EQ(rttest::readLayer(rt, "spotBlendRot", device->spotRot), 0);
            ASSERT_EQ(rttest::readLayer(rt, "pointBlendRot", device->pointRot), 0);
            ASSERT_EQ(rttest::readImage(rt, "maskBlend", device->mask), 0);
            ASSERT_EQ(rttest::readImage(rt, "maskBlendRot", device->maskRot), 0);
            packPlanes(p.dst(), &device->dstY, &device->dstUV);
            device->nv21 = p.dst().format == kYIFormatNV21;
        }
        RelightRender* render = mgr->mRelightRender.get();
        out->point = render->mPointLightParams;
        out->spot = render->mSpotLightParams;
        out->intensity1 = mgr->mLighting->mLightIntensity1;
        out->intensity2 = mgr->mLighting->mLightIntensity2;

        // The result turned upright: upright pixel (x, y) has its centre at frame pixel (fx, fy).
        const YImage& dst = p.dst();
        const bool nv21 = dst.format == kYIFormatNV21;
        out->luma.assign(static_cast<size_t>(kUprightW) * kUprightH, 0);
        out->chroma.assign(static_cast<size_t>(kUprightW) * kUprightH / 2, 0);
        for (int y = 0; y < kUprightH; ++y)
            for (int x = 0; x < kUprightW; ++x) {
                float fx = 0, fy = 0;
                p.uprightToFrame(x + 0.5f, y + 0.5f, fx, fy);
                const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                out->luma[static_cast<size_t>(y) * kUprightW + x] = dst.data[0][iy * dst.stride[0] + ix];
                if ((x & 1) == 0 && (y & 1) == 0) {
                    const uint8_t* uv = dst.data[1] + (iy / 2) * dst.stride[1] + (ix / 2) * 2;
                    uint8_t* o = &out->chroma[static_cast<size_t>(y / 2) * kUprightW + x];
                    o[0] = nv21 ? uv[1] : uv[0];  // U
                    o[1] = nv21 ? uv[0] : uv[1];  // V
                }
            }
        mgr->deinit();
    }

    // The upright request of a style, made once per style.
    const Outcome& upright(int style) {
        static std::map<int, Outcome> cache;
        auto it = cache.find(style);
        if (it == cache.end()) {
            Outcome o;
            relight(kStyles[style], 0, &o);
            it = cache.emplace(style, std::move(o)).first;
        }
        return it->second;
    }
};

void expectSameLight(const LightParams& a, const LightParams& b, const char* which) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a.light_position[k], b.light_position[k], 1e-3f) << which << " light " << k;
        EXPECT_NEAR(a.target_position[k], b.target_position[k], 1e-3f) << which << " target " << k;
    }
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(a.m_cam[k], b.m_cam[k], 1e-5f) << which << " m_cam " << k;
    EXPECT_NEAR(a.cutoff, b.cutoff, 1e-6f) << which;
    EXPECT_NEAR(a.outer_cutoff, b.outer_cutoff, 1e-6f) << which;
}

TEST_P(Rotation, SameLightsAndTheUprightResult) {
    const int style = std::get<0>(GetParam());
    const int rotation = std::get<1>(GetParam());
    const Outcome& ref = upright(style);
    ASSERT_FALSE(ref.luma.empty());
    Outcome turned;
    relight(kStyles[style], rotation, &turned);
    ASSERT_FALSE(turned.luma.empty());

    expectSameLight(turned.point, ref.point, "point");
    expectSameLight(turned.spot, ref.spot, "spot");
    EXPECT_NEAR(turned.intensity1, ref.intensity1, 1e-3f);
    EXPECT_NEAR(turned.intensity2, ref.intensity2, 1e-3f);

    // Whole frame: mean absolute difference of luma and of chroma.
    double lumaSum = 0, chromaSum = 0;
    for (size_t i = 0; i < ref.luma.size(); ++i) lumaSum += std::abs(turned.luma[i] - ref.luma[i]);
    for (size_t i = 0; i < ref.chroma.size(); ++i) chromaSum += std::abs(turned.chroma[i] - ref.chroma[i]);
    const double lumaMean = lumaSum / ref.luma.size(), chromaMean = chromaSum / ref.chroma.size();

    // Face: the largest mean absolute luma difference over the 16 x 16 blocks whose centre lies on
    // the face (148 blocks, each about a twelfth of the face's width). The styles lift these blocks
    // by up to 30 to 70 levels; lights standing half a face away from the nose tip move 9 to 30
    // levels of that lift on some block, while the turned blend of lights in the right place stays
    // within 2.5 levels (the layers are turned at the render size and resampled to the frame).
    zelo_test::SyntheticPortrait scene(uprightSpec());
    dim(scene);
    const YImage& src = scene.src();
    double faceWorst = 0, liftWorst = 0;
    int faceBlocks = 0;
    for (int by = 0; by + 16 <= kUprightH; by += 16)
        for (int bx = 0; bx + 16 <= kUprightW; bx += 16) {
            const zelo_test::Region region = scene.regionAt(bx + 8.0f, by + 8.0f);
            if (region != zelo_test::Region::Skin && region != zelo_test::Region::Eye &&
                region != zelo_test::Region::Brow && region != zelo_test::Region::Mouth)
                continue;
            ++faceBlocks;
            double off = 0, lift = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x) {
                    const size_t i = static_cast<size_t>(y) * kUprightW + x;
                    off += std::abs(turned.luma[i] - ref.luma[i]);
                    lift += ref.luma[i] - src.data[0][y * src.stride[0] + x];
                }
            faceWorst = std::max(faceWorst, off / 256.0);
            liftWorst = std::max(liftWorst, lift / 256.0);
        }
    std::printf("[ figures  ] %-11s rotation %3d: mean difference luma %.3f chroma %.3f, worst face block %.2f "
                "(largest lift %.1f)\n",
                kStyles[style].name, rotation, lumaMean, chromaMean, faceWorst, liftWorst);
    EXPECT_GT(faceBlocks, 100);
    EXPECT_GT(liftWorst, 20.0) << "the style lights the face";
    EXPECT_LT(lumaMean, 1.0);
    EXPECT_LT(chromaMean, 1.0);
    EXPECT_LE(faceWorst, 4.0);
}

// The texel of an n x n layer that a turn by `turn` degrees brings to (x, y): the turn back from a
// frame at rotation r is by (360 - r) mod 360, taking the upright layers into the frame's orientation.
struct Turn {
    int turn;
    int (*srcX)(int x, int y, int n);
    int (*srcY)(int x, int y, int n);
};
const Turn kTurnsBack[] = {
    {0, [](int x, int, int) { return x; }, [](int, int y, int) { return y; }},
    {90, [](int, int y, int) { return y; }, [](int x, int, int n) { return n - 1 - x; }},
    {180, [](int x, int, int n) { return n - 1 - x; }, [](int, int y, int n) { return n - 1 - y; }},
    {270, [](int, int y, int n) { return n - 1 - y; }, [](int x, int, int) { return x; }},
};

// Each step of a turned request, so that an offset in one of them shows (a half turn of the layers
// reading n - i in place of n - 1 - i raises the worst face block of the test above from 0.64 to 1.53
// levels, within its bound).
// What the upright comparison then still finds comes from the blend alone: it samples the layers and
// the mask at x * S / width, a texel's corner, and a turn that reverses an axis of N pixels moves those
// positions by S / N - 1 texels against the upright ones (-0.47 texel along the 960 pixels, +0.07
// along the 480), which no exact turn of the layers can undo.
TEST_P(Rotation, EachStepIsExact) {
    const Style& style = kStyles[std::get<0>(GetParam())];
    const int rotation = std::get<1>(GetParam());
    Outcome upO, turnedO;
    DeviceState up, turned;
    relight(style, 0, &upO, &up);
    relight(style, rotation, &turnedO, &turned);
    ASSERT_FALSE(turned.dstY.px.empty());

    // The layers and the blurred blend mask are rendered upright: the same as the upright request's.
    EXPECT_EQ(turned.spot.px, up.spot.px);
    EXPECT_EQ(turned.point.px, up.point.px);
    EXPECT_EQ(turned.mask.px, up.mask.px);

    // Turned back into the frame texel for texel (the light layers' rows stored bottom-up, their values
    // brought onto 0 to 255).
    const Turn& t = kTurnsBack[((360 - rotation) % 360) / 90];
    int bad = 0;
    for (int y = 0; y < kS && bad < 5; ++y)
        for (int x = 0; x < kS && bad < 5; ++x) {
            const int sx = t.srcX(x, y, kS), sy = t.srcY(x, y, kS);
            bool same = turned.maskRot.at(x, y) == turned.mask.at(sx, sy);
            for (int c = 0; c < 4; ++c) {
                same = same && turned.spotRot.at(x, y, c) == turned.spot.at(sx, kS - 1 - sy, c) * 255.0f &&
                       turned.pointRot.at(x, y, c) == turned.point.at(sx, kS - 1 - sy, c) * 255.0f;
            }
            if (!same) {
                ++bad;
                ADD_FAILURE() << "turn " << t.turn << ": texel (" << x << ", " << y << ") is not source (" << sx
                              << ", " << sy << ")";
            }
        }

    // The result is the blend of the turned layers into the turned frame (up to the odd rounding).
    const int W = turned.y.w, H = turned.y.h;
    std::vector<uint8_t> wantY(static_cast<size_t>(W) * H), wantUV(static_cast<size_t>(W) * (H / 2));
    const cltest::BlendRef blend{turned.y,        turned.uv,          turned.maskRot, turned.pointRot,
                                 &turned.spotRot, turnedO.intensity1, turnedO.intensity2, kS,
                                 turned.nv21};
    blend.run(wantY, W, wantUV, W);
    cltest::Plane wantLuma(W, H), wantChroma(W / 2, H / 2, 2);
    wantLuma.px = wantY;
    wantChroma.px = wantUV;
    cltest::expectNear(turned.dstY, wantLuma, 1, "luma");
    cltest::expectNear(turned.dstUV, wantChroma, 1, "chroma");
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
    return std::string(kStyles[std::get<0>(info.param)].name) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(StylesAndRotations, Rotation,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(sizeof(kStyles) / sizeof(kStyles[0]))),
                                            ::testing::Values(0, 90, 180, 270, 360)),
                         caseName);

// The point mapping itself, corner by corner as the rectangles are mapped.
TEST(UprightPoint, MapsAsTheRectangles) {
    struct Case {
        int rotation;
        int32_t x, y;
        float ux, uy;
    } cases[] = {
        // A 400 x 300 frame: (10, 20) and (110, 220) are the corners of the rectangle (10, 20, 110, 220).
        {90, 10, 20, 280, 10},   {90, 110, 220, 80, 110},  {180, 10, 20, 390, 280}, {180, 110, 220, 290, 80},
        {270, 10, 20, 20, 390},  {270, 110, 220, 220, 290}, {0, 10, 20, 10, 20},     {360, 110, 220, 110, 220},
    };
    for (const Case& c : cases) {
        float ux = -1, uy = -1;
        lighting_rules::uprightPoint(c.rotation, 400, 300, c.x, c.y, &ux, &uy);
        EXPECT_EQ(ux, c.ux) << c.rotation << ": " << c.x << "," << c.y;
        EXPECT_EQ(uy, c.uy) << c.rotation << ": " << c.x << "," << c.y;
    }
    // Extreme coordinates stay exact (no 32-bit overflow).
    float ux = 0, uy = 0;
    lighting_rules::uprightPoint(180, 400, 300, -2147483647 - 1, 2147483647, &ux, &uy);
    EXPECT_EQ(ux, 400.0f + 2147483648.0f);
    EXPECT_EQ(uy, 300.0f - 2147483647.0f);
}

}  // namespace
