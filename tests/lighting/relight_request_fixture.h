// A test fixture of relight requests through the MaterialManager on llvmpipe and PoCL: the shipped
// effect configuration, a manager on a pbuffer context of its own with both program caches in the
// test's folder, and the luma helpers of the checks (the requests themselves come from relight_rig.h).
#ifndef TESTS_LIGHTING_RELIGHT_REQUEST_FIXTURE_H
#define TESTS_LIGHTING_RELIGHT_REQUEST_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../gl_render/gl_test_support.h"
#include "base/ogl_base/material_mgr.h"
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

class RelightRequest : public ::testing::Test {
protected:
    void SetUp() override {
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
