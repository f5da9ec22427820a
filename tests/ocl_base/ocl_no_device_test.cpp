// The OpenCL base without any OpenCL platform: ctest runs this program with OCL_ICD_VENDORS at an
// empty folder, so the ICD loader finds no vendor.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "ocl_base/framework/operator/OperatorBase.h"
#include "ocl_test_util.h"

namespace {

TEST(OclOperatorNoDevice, InitReportsMinus32) {
    ocltest::VerboseLog verbose;
    testlog::LogCapture log;
    OperatorBase base(7);
    EXPECT_EQ(base.init(true, ZELO_TEST_TMP_DIR), -32);
    EXPECT_TRUE(log.contains("Failed to get platforms \n"));
    EXPECT_FALSE(log.contains("Failed to get devices"));
    EXPECT_EQ(base.create2DImage(OclMemDesc()), nullptr);
}

}  // namespace
