// A test fixture of relight requests through the MaterialManager on llvmpipe and PoCL: the shipped
// effect configuration, a manager on a pbuffer context of its own with both program caches in the
// test's folder, and the luma helpers of the checks (the requests themselves come from relight_rig.h).
#ifndef TESTS_LIGHTING_RELIGHT_REQUEST_FIXTURE_H
#define TESTS_LIGHTING_RELIGHT_REQUEST_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../gl_render/gl_test_support.h"
#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/material_mgr.h"
#include "framework/xthread_flow.h"
#include "portrait_fixture.h"
#include "relight_rig.h"
#include "relighting/relight_config.h"

namespace relight_rig {

inline int lumaAt(const YImage& f, int x, int y) { return f.data[0][y * f.stride[0] + x]; }

// Mean luma of the frame pixels whose upright position shows one region.
inline double meanLuma(zelo_test::SyntheticPortrait& p, const YImage& f, zelo_test::Region region) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < f.height; y += 2)
        for (int x = 0; x < f.width; x += 2)
            if (p.regionAtFramePixel(x, y) == region) {
                sum += lumaAt(f, x, y);
                ++n;
            }
    return n > 0 ? sum / n : 0;
}

// The float layer of one of the renderer's targets (S x S RGBA, rows bottom first).
inline std::vector<float> readLayer(MaterialManager& mgr, bool spot) {
    RelightRender* r = mgr.mRelightRender.get();
    const int S = r->renderSize();
    std::vector<float> layer(static_cast<size_t>(S) * S * 4, 0.0f);
    YImage img{};
    img.format = kYIFormatR32G32B32A32;
    img.width = S;
    img.height = S;
    img.stride[0] = S * 16;
    img.data[0] = reinterpret_cast<uint8_t*>(layer.data());
    EXPECT_EQ(r->readRenderTarget(spot ? r->spotFramebuffer() : r->pointFramebuffer(), img), 0);
    return layer;
}

// The largest colour value of a float RGBA layer (alpha is 1 everywhere).
inline float maxColour(const std::vector<float>& layer) {
    float m = 0;
    for (size_t i = 0; i < layer.size(); ++i)
        if (i % 4 != 3) m = std::max(m, layer[i]);
    return m;
}

// The configuration with the light one unit in front of its target: the table's light and target are
// one point, which gives the spot cone no width, so the cone program lights nothing. With this one the
// cone's edge meets the face's edge.
inline RelightConfig withDefinedCone(RelightConfig c) {
    const float light[3] = {0.0f, 0.0f, 1.0f}, target[3] = {0.0f, 0.0f, 0.0f};
    std::copy(light, light + 3, c.light_position);
    std::copy(target, target + 3, c.light_target_position);
    return c;
}

class RelightRequest : public ::testing::Test {
protected:
    void SetUp() override {
        // The read-back of the light layers runs on the worker pool, which the handle's create makes
        // (3 when it is running already).
        (void)framework::Flow::getInstance().init(3, 2);
        ASSERT_EQ(parseEffectConfig(std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_effect.xml", mConfig), 0);
        mCacheDir = gltest::makeWorkFolder();
    }

    std::unique_ptr<MaterialManager> makeManager(int width, int height) {
        std::unique_ptr<MaterialManager> mgr(new MaterialManager(mConfig, 1, nullptr, width, height));
        Ph4xRelightInitParam init{};
        init.width = width;
        init.height = height;
        init.format = kYIFormatNV21;
        init.binPath = mCacheDir.c_str();
        init.dumpPath = mCacheDir.c_str();
        init.needCreateEGL = 1;
        EXPECT_EQ(mgr->init(&init), 0);
        return mgr;
    }

    RelightConfig mConfig;
    std::string mCacheDir;
};

}  // namespace relight_rig

#endif
