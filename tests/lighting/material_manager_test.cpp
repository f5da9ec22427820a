// MaterialManager set-up and teardown on llvmpipe and PoCL: the three EGL modes, failure codes, the
// style factory, and repeated cycles.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <typeinfo>

#include "../gl_render/gl_test_support.h"
#include "log_capture.h"
#include "base/ogl_base/context/context.h"
#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/material_mgr.h"
#include "relighting/lighting/lighting.h"
#include "relighting/lighting/lighting_butterfly.h"
#include "relighting/lighting/lighting_dehaze.h"
#include "relighting/lighting/lighting_dehaze_new_gamma.h"
#include "relighting/lighting/lighting_rembrandt.h"
#include "relighting/lighting/lighting_strong.h"
#include "relighting/relight_config.h"

namespace {

// Counts every entry readdir returns, so the two dot entries and the descriptor opendir itself
// holds are included: with only 0, 1 and 2 open it gives 6, not 3. That surplus is the same on
// each call, so compare two results and don't read one as an exact count.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

class MaterialManagerTest : public ::testing::Test {
protected:
    void SetUp() override { mCache = gltest::makeWorkFolder(); }

    // The value-initialised struct leaves every field not set here at zero, the two shared handles
    // among them, so a sharing test must fill those in itself. The paths point into mCache, which
    // must not change while the parameters are in use.
    Ph4xRelightInitParam initParam(uint32_t needCreateEGL, int32_t shared) const {
        Ph4xRelightInitParam p{};
        p.width = 640;
        p.height = 480;
        p.format = kYIFormatNV21;
        p.binPath = mCache.c_str();
        p.dumpPath = mCache.c_str();
        p.needCreateEGL = needCreateEGL;
        p.useSharedContext = shared;
        return p;
    }

    RelightConfig mConfig;
    std::string mCache;
};

TEST_F(MaterialManagerTest, OwnPbufferContext) {
    MaterialManager mgr(mConfig, 1, nullptr, 640, 480);
    Ph4xRelightInitParam p = initParam(1, 0);
    ASSERT_EQ(mgr.init(&p), 0);
    ASSERT_NE(mgr.mEglContext, nullptr);
    EXPECT_TRUE(mgr.mOwnsEglContext);
    ASSERT_NE(mgr.mGpuOclContext, nullptr);
    EXPECT_FALSE(mgr.mDeviceVersion.empty());
    EXPECT_EQ(mgr.mRelightRender->mDeviceVersion, mgr.mDeviceVersion);
    // GL never hands out 0 as a program name, so a non-zero value shows that init created the
    // program.
    EXPECT_NE(mgr.mRelightRender->mPointLight.program, 0u);
    EXPECT_NE(mgr.mRelightRender->mSpotLight.program, 0u);
    EXPECT_EQ(mgr.deinit(), 0);
    // Read while the manager is still alive, so the cleared pointers are the work of deinit and
    // not of the destructor.
    EXPECT_EQ(mgr.mEglContext, nullptr);
    EXPECT_EQ(mgr.mGpuOclContext, nullptr);
}

// Each manager lives in its own block, so its destructor has run as well as its deinit before the
// host's context is used again.
TEST_F(MaterialManagerTest, SharedAndAdoptedContextsStayTheHosts) {
    gltest::HostContext host;
    ASSERT_TRUE(host.create());
    {
        MaterialManager shared(mConfig, 1, nullptr, 640, 480);
        Ph4xRelightInitParam p = initParam(1, 1);
        p.sharedEglEnvironment = reinterpret_cast<uint64_t>(host.display);
        p.sharedEglContext = reinterpret_cast<uint64_t>(host.context);
        ASSERT_EQ(shared.init(&p), 0);
        EXPECT_TRUE(shared.mOwnsEglContext);
        // Sharing makes a second context beside the host's, so the handles must differ; adopting,
        // further down, must keep the very same handle.
        EXPECT_NE(shared.mEglContext->mContext, host.context);
        EXPECT_EQ(shared.deinit(), 0);
    }
    // Adopting takes whatever context is current on this thread, so the host's is bound again
    // after the first manager's set-up and teardown.
    ASSERT_TRUE(host.makeCurrent());
    {
        MaterialManager adopted(mConfig, 1, nullptr, 640, 480);
        Ph4xRelightInitParam p = initParam(0, 0);
        ASSERT_EQ(adopted.init(&p), 0);
        EXPECT_FALSE(adopted.mOwnsEglContext);
        EXPECT_EQ(adopted.mEglContext->mContext, host.context);
        EXPECT_EQ(adopted.deinit(), 0);
    }
    // The host's context and display still work.
    EXPECT_TRUE(gltest::displayInitialised(host.display));
    EXPECT_TRUE(host.makeCurrent());
    EXPECT_EQ(eglGetCurrentContext(), host.context);
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
    host.destroy(true);
}

TEST_F(MaterialManagerTest, BadInitParametersMakeNothing) {
    // One manager takes all the failing calls in turn, so a rejected init must also leave it fit
    // for the next init and for deinit.
    MaterialManager mgr(mConfig, 1, nullptr, 640, 480);
    EXPECT_EQ(mgr.init(nullptr), YDKResultInvalidParam);
    Ph4xRelightInitParam p = initParam(1, 0);
    p.width = 0;
    EXPECT_EQ(mgr.init(&p), YDKResultInvalidParam);
    // The good width is put back so that the negative height is the only reason left to refuse.
    p.width = 640;
    p.height = -2;
    EXPECT_EQ(mgr.init(&p), YDKResultInvalidParam);
    EXPECT_EQ(mgr.mEglContext, nullptr);
    EXPECT_EQ(mgr.mGpuOclContext, nullptr);
    // Sharing with no host context is a failed EGL set-up: 5, nothing kept.
    p = initParam(1, 1);
    EXPECT_EQ(mgr.init(&p), YDKResultNoResource);
    EXPECT_EQ(mgr.mEglContext, nullptr);
    EXPECT_EQ(mgr.mGpuOclContext, nullptr);
    EXPECT_EQ(mgr.deinit(), 0);
}

// Adopting (needCreateEGL 0) with no context current on the calling thread: 6 at init with a line
// that names the missing context, nothing kept; the first relight then finds no set-up (6), not a
// fault in its images.
TEST_F(MaterialManagerTest, AdoptingWithoutACurrentContextIsReportedAtInit) {
    ASSERT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    MaterialManager mgr(mConfig, 1, nullptr, 640, 480);
    Ph4xRelightInitParam p = initParam(0, 0);
    testlog::LogCapture log;
    EXPECT_EQ(mgr.init(&p), YDKResultInvalidState);
    EXPECT_TRUE(log.contains("no EGL context is current on the calling thread"));
    EXPECT_EQ(mgr.mEglContext, nullptr);
    EXPECT_EQ(mgr.mGpuOclContext, nullptr);
    EXPECT_EQ(mgr.mRelightRender->mPointLight.program, 0u);
    // The null argument is deliberate: the state error, not the parameter error, must come back,
    // so the set-up check has to come first.
    EXPECT_EQ(mgr.processRelightDefault(nullptr), YDKResultInvalidState);
    EXPECT_EQ(mgr.deinit(), 0);
}

// No init is called here: creating a lighting object must work without an EGL or OpenCL context.
TEST_F(MaterialManagerTest, StyleFactory) {
    MaterialManager mgr(mConfig, 1, nullptr, 640, 480);
    struct Style {
        const char* name;
        const std::type_info& type;
    } styles[] = {{"butterfly", typeid(LightingButterfly)},     {"rembrandt", typeid(LightingRembrandt)},
                  {"default", typeid(Lighting)},                {"strong", typeid(LightingStrong)},
                  {"dehaze", typeid(LightingDehaze)},           {"dehazeGamma", typeid(LightingDehazeGamma)}};
    for (const Style& s : styles) {
        ASSERT_EQ(mgr.createLighting(s.name), 0) << s.name;
        ASSERT_NE(mgr.mLighting, nullptr);
        // typeid on the object gives its exact dynamic type, so a derived style returned for
        // "default" would fail.
        EXPECT_TRUE(typeid(*mgr.mLighting) == s.type) << s.name;
    }
    // An empty name keeps the current object; an unknown one (letter case included) leaves none.
    Lighting* kept = mgr.mLighting.get();
    EXPECT_EQ(mgr.createLighting(""), YDKResultInvalidParam);
    EXPECT_EQ(mgr.mLighting.get(), kept);
    for (const char* bad : {"Default", "BUTTERFLY", "dehazegamma", "spot"}) {
        // Starts each round with a live object; otherwise the null left by the first bad name
        // would satisfy the check for the later ones.
        ASSERT_EQ(mgr.createLighting("default"), 0);
        EXPECT_EQ(mgr.createLighting(bad), YDKResultInvalidParam) << bad;
        EXPECT_EQ(mgr.mLighting, nullptr) << bad;
    }
}

TEST_F(MaterialManagerTest, RepeatedCyclesKeepDescriptorsFlat) {
    // A failed ASSERT returns from this lambda only, so the loops below carry on with the next
    // cycle.
    auto cycle = [this] {
        MaterialManager mgr(mConfig, 1, nullptr, 640, 480);
        Ph4xRelightInitParam p = initParam(1, 0);
        ASSERT_EQ(mgr.init(&p), 0);
        ASSERT_EQ(mgr.deinit(), 0);
    };
    for (int i = 0; i < 3; ++i) cycle();  // warm-up: the driver's own files and threads
    const int before = openDescriptors();
    for (int i = 0; i < 50; ++i) cycle();
    // Equality is exact: a single descriptor left behind per cycle would show as 50 more.
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
