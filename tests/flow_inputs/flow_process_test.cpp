// Process with a synthetic portrait: the input stages run on a full frame record; a frame that fails
// leaves the destination untouched.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/ylog.h"
#include "portrait_fixture.h"
#include "relighting/3rovoduvo_algo_flow.h"

namespace {

using zelo_test::PortraitSpec;
using zelo_test::SyntheticPortrait;

class FlowProcessTest : public ::testing::Test {
protected:
    testlog::LogCapture mLog;

    // A flow created for mode 4 and initialised for the portrait's frame; false when the GPU side
    // cannot be set up on this machine.
    bool start(RelightingFlow& flow, const PortraitSpec& spec) {
        Ph4xRelightCreateParam create{};
        create.mode = AdaptiveRelighting;
        create.modelConfPath = "models.xml";
        create.effectConfPath = "effect.xml";
        create.logLevel = 1;
        if (flow.create(create) != YDKResultSuccess) return false;
        Ph4xRelightInitParam init{};
        init.width = spec.width;
        init.height = spec.height;
        init.format = spec.format;
        init.dumpPath = "/tmp";
        init.binPath = "/tmp";
        init.needCreateEGL = 1;
        return flow.init(init) == YDKResultSuccess;
    }
};

TEST_F(FlowProcessTest, PortraitRunsTheInputStages) {
    for (uint32_t format : {kYIFormatNV21, kYIFormatNV12}) {
        for (int rotation : {0, 90}) {
            for (uint32_t n : {103u, 127u}) {
                PortraitSpec spec;
                spec.format = format;
                spec.rotation = rotation;
                spec.outlinePoints = n;
                spec.rowPadding = 6;
                SyntheticPortrait p(spec);
                RelightingFlow flow{RelightConfig()};
                ASSERT_TRUE(start(flow, spec)) << "GPU side not available";
                const int ret = flow.process(p.param());
                // The input stages ran: the working frame, the masks and the upright refined mask.
                EXPECT_EQ(flow.imageSrc().width, spec.width);
                EXPECT_EQ(flow.imageSrc().height, spec.height);
                EXPECT_EQ(flow.imageSrc().format, format);
                EXPECT_EQ(flow.maskBodyQuarter().width, spec.width >> 2);
                EXPECT_EQ(flow.context().base.rotation, rotation);
                ASSERT_TRUE(flow.maskSkinRefined().isValid());
                EXPECT_EQ(flow.maskSkinRefined().width, 512);
                ASSERT_TRUE(flow.mskSkinSmallRotated().isValid());
                EXPECT_EQ(flow.mskSkinSmallRotated().width, 512);
                EXPECT_FALSE(mLog.contains("copy image src to image dst"));
                if (ret != YDKResultSuccess) {
                    EXPECT_TRUE(p.dstUntouched()) << "result " << ret;
                }
            }
        }
    }
}

TEST_F(FlowProcessTest, BodyMaskWithoutPortraitFails) {
    PortraitSpec spec;
    SyntheticPortrait p(spec);
    const YImage& body = p.maskBody();
    for (int y = 0; y < body.height; ++y)
        for (int x = 0; x < body.width; ++x) body.data[0][y * body.stride[0] + x] = 255;
    RelightingFlow flow{RelightConfig()};
    ASSERT_TRUE(start(flow, spec)) << "GPU side not available";
    EXPECT_EQ(flow.process(p.param()), YDKResultInvalidParam);
    EXPECT_TRUE(p.dstUntouched());
    EXPECT_TRUE(mLog.contains("expression: 'hasPortraitPixel(mMaskBodyQuarter)' failed!"));
    EXPECT_FALSE(flow.maskSkinRefined().isValid());  // nothing after the mask preparation ran
}

TEST_F(FlowProcessTest, DarkFrameIsPassedThrough) {
    PortraitSpec spec;
    SyntheticPortrait p(spec);
    RelightConfig cfg;
    cfg.bypass_lum_threshold = 2.f;  // above any mean the gate can see
    RelightingFlow flow{cfg};
    ASSERT_TRUE(start(flow, spec)) << "GPU side not available";
    EXPECT_EQ(flow.process(p.param()), YDKResultSuccess);
    EXPECT_TRUE(p.dstEqualsSrc());
    EXPECT_TRUE(mLog.contains("copy image src to image dst, no face detected or luminance invalid!"));
    EXPECT_FALSE(flow.imageSrc().isValid());
}

}  // namespace
