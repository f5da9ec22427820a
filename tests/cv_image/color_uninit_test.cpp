// The frame conversions in a process whose flow was never initialised: refused, not reported as done.
#include <gtest/gtest.h>

#include <vector>

#include "cv/img_algo.h"
#include "cv_test_util.h"

// Runs both frame conversions on a 16 x 4 picture without any flow initialisation here, and
// expects each to return YDKResultInvalidParam and log one failed retParallelFor check. The final
// loop compares whole buffers, guard rows included, so a frame converted in part would fail the
// test too.
TEST(ColorWithoutFlow, ConversionsReportTheMissingWorkerPool) {
    cvtest::GuardedPlane rgb(4, 48), y(4, 16), uv(2, 16);
    const YImage rgbImage = cvtest::descriptor(kYIFormatR8G8B8, 16, 4, &rgb);
    const YImage yuvImage = cvtest::descriptor(kYIFormatNV21, 16, 4, &y, &uv);
    zplat::startLogCapture();
    EXPECT_EQ(algo::RGBtoYUV(rgbImage, yuvImage), YDKResultInvalidParam);
    EXPECT_EQ(algo::YUVtoRGB(yuvImage, rgbImage), YDKResultInvalidParam);
    const std::vector<std::string> lines = cvtest::checkLines(zplat::stopLogCapture());
    int refused = 0;
    for (const std::string& l : lines) refused += l == "retParallelFor == YDKResultSuccess" ? 1 : 0;
    EXPECT_EQ(refused, 2);
    for (const cvtest::GuardedPlane* p : {&rgb, &y, &uv}) {
        for (uint8_t b : p->buf) ASSERT_EQ(b, cvtest::kGuard);
    }
}
