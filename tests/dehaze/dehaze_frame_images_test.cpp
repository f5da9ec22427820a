// The dehazer's frame-size working images kept by the caller across frames: the same bytes as frames
// that make their own, the memory kept while the frame size holds and replaced when it changes, and
// released on request (on the host's stand-in runtime with the shipped dehaze model).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cv/ximage.h"
#include "dehaze_test_util.h"
#include "framework/xthread_flow.h"
#include "platform/ydnn_standin.h"
#include "relighting/dehaze/dehazer.h"

namespace {

using namespace dehaze_test;

class DehazeFrameImagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        framework::Flow::getInstance().init(3, 2);  // 3 when already running
        static void* shareBuf = dlopen(SHARE_BUF_STANDIN_PATH, RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(nullptr, shareBuf) << dlerror();
        static zplat::YdnnStandin standin(YDNN_STANDIN_PATH);
        ASSERT_TRUE(standin.ok()) << "stand-in runtime " << YDNN_STANDIN_PATH;
    }
};

// A frame of w x h with its masks at a quarter of its side: random bytes, brighter in the middle.
struct Frame {
    cv::XImage src, body, skin;
    Frame(int w, int h, uint32_t seed)
        : src(alloc(w, h, kYIFormatNV21)), body(alloc(w / 4, h / 4, kYIFormatGray)),
          skin(alloc(w / 4, h / 4, kYIFormatGray)) {
        std::mt19937 rng(seed);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) u8(src, x, y) = static_cast<uint8_t>(60 + rng() % 120 + (x > w / 3) * 60);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w; ++x)
                src.data[1][static_cast<int64_t>(y) * src.stride[1] + x] = static_cast<uint8_t>(110 + rng() % 36);
        for (int y = 0; y < h / 4; ++y)
            for (int x = 0; x < w / 4; ++x) {
                const bool inside = x > w / 12 && x < w / 6 && y > h / 16;
                u8(body, x, y) = inside ? 255 : 0;
                u8(skin, x, y) = inside && y < h / 8 ? 255 : 0;
            }
    }
};

// Luma rows, then chroma rows.
std::vector<uint8_t> frameBytes(const YImage& f) {
    std::vector<uint8_t> out = planeBytes(f, 0, f.width, f.height);
    const std::vector<uint8_t> chroma = planeBytes(f, 1, f.width, f.height / 2);
    out.insert(out.end(), chroma.begin(), chroma.end());
    return out;
}

RelightConfig shippedModels() {
    RelightConfig cfg;
    EXPECT_EQ(0, parseModelsConfig(std::string(ZELO_DATA_DIR) + "/config/ph4x_relight_models.xml", cfg));
    return cfg;
}

// One dehazed frame, with the caller's images or (null) the stage's own.
std::vector<uint8_t> dehaze(const Frame& f, DehazeFrameImages* kept) {
    Dehazer dehazer(shippedModels());
    DehazerInitParam init;
    init.frameImages = kept;
    EXPECT_EQ(0, dehazer.init(init));
    cv::XImage dst = alloc(f.src.width, f.src.height, kYIFormatNV21);
    DehazerProcParam proc{f.src, f.body, f.skin, dst, 0.0f};
    EXPECT_EQ(0, dehazer.process(proc));
    return frameBytes(dst);
}

}  // namespace

TEST_F(DehazeFrameImagesTest, KeptImagesGiveTheBytesOfOwnOnesAndLastWhileTheSizeHolds) {
    const Frame a(640, 480, 1), b(640, 480, 2), c(320, 240, 3);
    DehazeFrameImages kept;
    const std::vector<uint8_t> keptA = dehaze(a, &kept);
    const uint8_t* rgb = kept.rgb().data[0];
    const uint8_t* removed = kept.removed().data[0];
    ASSERT_NE(nullptr, rgb);
    ASSERT_NE(nullptr, removed);
    EXPECT_EQ(640, kept.rgb().width);
    EXPECT_EQ(480, kept.removed().height);
    // A second frame of the size works in the same memory, and what the first left there does not
    // show in its result.
    const std::vector<uint8_t> keptB = dehaze(b, &kept);
    EXPECT_EQ(rgb, kept.rgb().data[0]);
    EXPECT_EQ(removed, kept.removed().data[0]);
    EXPECT_TRUE(keptA == dehaze(a, nullptr));
    EXPECT_TRUE(keptB == dehaze(b, nullptr));
    EXPECT_FALSE(keptA == keptB);
    // Another size replaces both images.
    EXPECT_TRUE(dehaze(c, &kept) == dehaze(c, nullptr));
    EXPECT_EQ(320, kept.rgb().width);
    EXPECT_EQ(240, kept.removed().height);
    kept.release();
    EXPECT_EQ(nullptr, kept.rgb().data[0]);
    EXPECT_EQ(nullptr, kept.removed().data[0]);
    // Released images are made anew by the next frame.
    EXPECT_TRUE(dehaze(a, &kept) == keptA);
}
