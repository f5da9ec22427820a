// The MaterialManager's init on a machine without OpenCL: ctest runs this program with
// OCL_ICD_VENDORS at an empty folder (the loader is process-wide, so it gets a process of its own).
// The EGL context is made and the OpenCL set-up fails: init reports 5 and keeps nothing.
#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <string>

#include "base/ogl_base/material_mgr.h"
#include "base/ogl_base/effect/relight_render.h"
#include "log_capture.h"
#include "ocl_test_util.h"

namespace {

TEST(ManagerNoOpenCl, InitReportsFiveAndReleasesEverything) {
    ocltest::VerboseLog verbose;
    const std::string folder = ZELO_TEST_TMP_DIR;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        testlog::LogCapture log;
        RelightConfig cfg;
        MaterialManager mgr(cfg, 1, nullptr, 64, 48);
        Ph4xRelightInitParam init{};
        init.width = 64;
        init.height = 48;
        init.format = kYIFormatNV21;
        init.binPath = folder.c_str();
        init.dumpPath = folder.c_str();
        init.needCreateEGL = 1;
        EXPECT_EQ(5, mgr.init(&init));
        EXPECT_TRUE(log.contains("initOclCtx failed! \n"));
        EXPECT_EQ(nullptr, mgr.mGpuOclContext) << "the OpenCL runtime is released";
        EXPECT_EQ(nullptr, mgr.mEglContext) << "the EGL context is released";
        EXPECT_FALSE(mgr.mOwnsEglContext);
        ASSERT_NE(nullptr, mgr.mRelightRender);
        EXPECT_EQ(nullptr, mgr.mRelightRender->mRunTime) << "the renderer keeps no runtime";
        EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext()) << "no context is left current";
        EXPECT_TRUE(mgr.mDeviceVersion.empty());
        // A relight request finds nothing to draw with; teardown is harmless.
        Ph4xRelightProcessParam process{};
        EXPECT_EQ(6, mgr.processRelightDefault(&process));
        EXPECT_EQ(0, mgr.deinit());
    }
}

}  // namespace
