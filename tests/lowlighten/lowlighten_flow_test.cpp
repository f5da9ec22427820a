// The flow's low-light step in every mode. Kept apart from the curve's own tests: a flow links the
// GPU side, which the arm64 image job does not build.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cv/ximage.h"
#include "cv/ximage_algo.h"
#include "log_capture.h"
#include "lowlighten_test_util.h"
#include "relighting/3rovoduvo_algo_flow.h"

namespace {

using lltest::alloc;
using lltest::at;
using lltest::fillPlane;
using lltest::kSmall;

// The dehazing modes with a lighting style (0 to 2) lower the boundary of the flow's own configuration
// to 0.02 before the curve is built; the other modes keep the configured 0.08.
TEST(LowLightenFlowTest, StepUsesTheModesBoundary) {
    cv::XImage orig = alloc(640, 480, cv::XFMT_NV21_U8), mask = alloc(kSmall, kSmall, cv::XFMT_GRAY_U8);
    fillPlane(orig, 0, 480, 640, [](int x, int y) { return 20 + (x + y) % 200; });
    fillPlane(orig, 1, 240, 640, [](int x, int) { return 100 + x % 50; });
    fillPlane(mask, 0, kSmall, kSmall, [](int x, int y) { return x > 150 && x < 350 && y > 100 && y < 400 ? 255 : 0; });
    for (uint32_t mode = 0; mode <= 6; ++mode) {
        SCOPED_TRACE(mode);
        RelightingFlow flow{RelightConfig()};
        Ph4xRelightCreateParam create{};
        create.mode = mode;
        create.modelConfPath = ZELO_TEST_MODEL_CONF;
        create.effectConfPath = ZELO_TEST_EFFECT_CONF;
        create.logLevel = 1;
        ASSERT_EQ(flow.create(create), 0);
        const std::string boundary = mode <= 2 ? "mBoundary = 0.020000" : "mBoundary = 0.080000";
        for (int frame = 0; frame < 2; ++frame) {  // and it stays so for the next frame
            testlog::LogCapture log;
            cv::XImage src = alloc(640, 480, cv::XFMT_NV21_U8);
            ASSERT_EQ(cv::copyImage(orig, src), 0);
            cv::XImage dst;
            ASSERT_EQ(flow.lowlighten(src, mask, dst), 0);
            EXPECT_TRUE(log.contains(boundary));
            // The frame is lowered in place; the working result is a view of it.
            ASSERT_TRUE(dst.isSameWith(src));
            EXPECT_FALSE(dst.owns());
            EXPECT_EQ(0, std::memcmp(src.data[1], orig.data[1], size_t(640) * 240));
            for (int y = 0; y < 480; y += 7)
                for (int x = 0; x < 640; x += 5) ASSERT_LE(at(src, x, y), at(orig, x, y));
        }
    }
}

}  // namespace
