// The relighting flow's working-frame update goes through runTime::uploadSrcBlend into "srcBlendY"
// and "srcBlendUV".
#include "base/ogl_base/material_mgr.h"
#include "relighting/3rovoduvo_algo_flow.h"
#include "runtime_test_util.h"

using namespace rttest;

// Random planes are put into a host frame, passed through the flow's update call and read back
// from the two named images, so the whole path has to keep every byte.
TEST(RuntimeFlow, TheWorkingFrameUpdateReachesTheDeviceMemory) {
    const int W = 40, H = 24;
    RelightingFlow flow{RelightConfig{}};
    const std::string dir = ZELO_TEST_TMP_DIR;
    Ph4xRelightCreateParam c{};
    c.mode = AdaptiveRelighting;
    c.modelConfPath = ZELO_TEST_MODEL_CONF;
    c.effectConfPath = ZELO_TEST_EFFECT_CONF;
    ASSERT_EQ(flow.create(c), 0);
    Ph4xRelightInitParam p{};
    p.width = W;
    p.height = H;
    p.format = kYIFormatNV12;
    p.dumpPath = dir.c_str();
    p.binPath = dir.c_str();
    p.needCreateEGL = 1;
    ASSERT_EQ(flow.init(p), 0);
    ASSERT_NE(flow.material(), nullptr);
    // The material manager's own set-up of the runtime is built elsewhere: the test hands it one.
    MaterialManager* material = const_cast<MaterialManager*>(flow.material());
    material->mGpuOclContext = makeRuntime(W, H, false);
    // The material manager holds the runtime from here on, so this reference may only be used
    // until the flow is shut down.
    runTime& rt = *material->mGpuOclContext;

    cv::XImage frame(nullptr, W, H, cv::XFMT_NV12_U8);
    ASSERT_TRUE(frame.isValid());
    const Plane y = cltest::randomPlane(W, H, 1, 90), uv = cltest::randomPlane(W / 2, H / 2, 2, 91);
    // Rows are copied one by one because the frame's stride may be larger than its width.
    for (int r = 0; r < H; ++r) std::copy_n(&y.px[size_t(r) * W], W, frame.data[0] + size_t(r) * frame.stride[0]);
    // A chroma row is also W bytes long, W / 2 pairs of two, but there are only H / 2 rows.
    for (int r = 0; r < H / 2; ++r) std::copy_n(&uv.px[size_t(r) * W], W, frame.data[1] + size_t(r) * frame.stride[1]);
    // The named images have to exist before the update, which fills them.
    rt.createSrcBlend(frame);
    ASSERT_EQ(flow.updateCLBuffer(frame), 0);
    Plane gotY(W, H), gotUV(W / 2, H / 2, 2);
    ASSERT_EQ(readImage(rt, "srcBlendY", gotY), 0);
    ASSERT_EQ(readImage(rt, "srcBlendUV", gotUV), 0);
    EXPECT_EQ(gotY.px, y.px);
    EXPECT_EQ(gotUV.px, uv.px);
    EXPECT_EQ(flow.deinit(), 0);
    EXPECT_EQ(flow.destroy(), 0);
}
