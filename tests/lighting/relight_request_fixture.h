// The relight requests of the style tests through the MaterialManager on llvmpipe and PoCL: the
// synthetic portrait with albedo and normal images made here, the network stage's device results stood
// in for by writing the small body mask and the source planes into the runtime.
#ifndef TESTS_LIGHTING_RELIGHT_REQUEST_FIXTURE_H
#define TESTS_LIGHTING_RELIGHT_REQUEST_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../gl_render/gl_test_support.h"
#include "gpu_driver_pin.h"
#include "base/ocl_base/framework/operator/OperatorBase.h"
#include "base/ocl_base/runTime.h"
#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/material_mgr.h"
#include "portrait_fixture.h"
#include "relighting/relight_config.h"

namespace relight_fixture {

constexpr int kS = 512;

struct Small {
    std::vector<uint8_t> bytes;
    YImage img{};
    Small(int w, int h, uint32_t format, int bpp) {
        bytes.assign(static_cast<size_t>(w) * bpp * h, 0);
        img.format = format;
        img.width = w;
        img.height = h;
        img.stride[0] = w * bpp;
        img.data[0] = bytes.data();
    }
};

inline uint8_t clamp8(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v)))); }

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

    // A manager on a pbuffer context of its own, with both program caches in the test's folder.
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

    // Upright small images of the portrait (source, masks, albedo, normal) and the device state that
    // the network stage leaves behind (source planes, the upright body mask).
    struct Request {
        Small src{kS, kS, kYIFormatR8G8B8, 3};
        Small body{kS, kS, kYIFormatGray, 1};
        Small skin{kS, kS, kYIFormatGray, 1};
        Small albedo{kS, kS, kYIFormatR8G8B8, 3};
        Small normal{kS, kS, kYIFormatR8G8B8, 3};
    };

    static void fillRequest(zelo_test::SyntheticPortrait& p, Request& r) {
        const YImage& f = p.src();
        const bool nv21 = f.format == kYIFormatNV21;
        for (int i = 0; i < kS; ++i)
            for (int j = 0; j < kS; ++j) {
                const float ux = (j + 0.5f) * p.uprightWidth() / kS, uy = (i + 0.5f) * p.uprightHeight() / kS;
                float fx = 0, fy = 0;
                p.uprightToFrame(ux, uy, fx, fy);
                const int x = std::min(f.width - 1, std::max(0, static_cast<int>(fx)));
                const int y = std::min(f.height - 1, std::max(0, static_cast<int>(fy)));
                const double Y = f.data[0][y * f.stride[0] + x];
                const uint8_t* uv = f.data[1] + (y / 2) * f.stride[1] + (x / 2) * 2;
                const double U = (nv21 ? uv[1] : uv[0]) - 128.0, V = (nv21 ? uv[0] : uv[1]) - 128.0;
                uint8_t* s = r.src.img.data[0] + i * r.src.img.stride[0] + 3 * j;
                s[0] = clamp8(Y + 1.402 * V);
                s[1] = clamp8(Y - 0.344 * U - 0.714 * V);
                s[2] = clamp8(Y + 1.772 * U);
                std::memcpy(r.albedo.img.data[0] + i * r.albedo.img.stride[0] + 3 * j, s, 3);
                uint8_t* n = r.normal.img.data[0] + i * r.normal.img.stride[0] + 3 * j;
                n[0] = 128;
                n[1] = 128;
                n[2] = 255;
                const zelo_test::Region region = p.regionAt(ux, uy);
                r.body.img.data[0][i * kS + j] = region == zelo_test::Region::Background ? 0 : 255;
                const bool face = region == zelo_test::Region::Skin || region == zelo_test::Region::Eye ||
                                  region == zelo_test::Region::Brow || region == zelo_test::Region::Mouth;
                r.skin.img.data[0][i * kS + j] = face ? 255 : 0;
            }
    }

    static void stageDevice(MaterialManager& mgr, zelo_test::SyntheticPortrait& p, Request& r) {
        runTime* rt = mgr.mGpuOclContext.get();
        ASSERT_NE(rt, nullptr);
        ASSERT_EQ(rt->createSrcBlend(p.src()), 0);
        ASSERT_EQ(rt->uploadSrcBlend(p.src()), 0);
        ASSERT_EQ(rt->createNetOut(r.src.img, r.src.img, r.body.img), 0);
        OclMemDesc desc;
        desc.width = kS;
        desc.height = kS;
        desc.rowPitch = kS;
        desc.depth = 1;
        desc.imageFormat = {CL_R, CL_UNSIGNED_INT8};
        desc.holder.mem = rt->findMemory("maskBlend");
        desc.holder.hostPtr = r.body.img.data[0];
        ASSERT_EQ(rt->getOperatorBase()->enqueueWriteImage(desc), CL_SUCCESS);
        mgr.mSrcSmallRotated = r.src.img;
        mgr.mMskBodySmallRotated = r.body.img;
        mgr.mMskSkinSmallRotated = r.skin.img;
        mgr.mAlbedo = r.albedo.img;
        mgr.mNormal = r.normal.img;
    }

    RelightConfig mConfig;
    std::string mCacheDir;
};

}  // namespace relight_fixture

#endif
