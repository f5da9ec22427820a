// The dehazer's network stage on the host's stand-in runtime: the shipped dehaze model, model
// loading and its refusals, the haze of the network's output, the foreground-to-background ratio and
// whole frames of 4000 x 3000 in both frame formats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cv/img_algo.h"
#include "cv/shared_img.h"
#include "cv/ximage.h"
#include "dehaze_test_util.h"
#include "framework/xthread_flow.h"
#include "log_capture.h"
#include "platform/ydnn_standin.h"
#include "relighting/dehaze/dehazer.h"
#include "utils/ydnn_helper.h"

namespace {

using namespace dehaze_test;

// Joined straight to paths such as "/config/...", so the macro needs no trailing slash.
const std::string kDataDir = ZELO_DATA_DIR;

// Built on the first call and shared by the whole test program, so its live count carries on from
// one test to the next. The fixture therefore compares counts instead of expecting zero.
zplat::YdnnStandin& runtime() {
    static zplat::YdnnStandin standin(YDNN_STANDIN_PATH);
    return standin;
}

class DehazeNetTest : public ::testing::Test {
protected:
    // Runs once for this suite and again for DehazeFrameTest, which inherits it. That is why the
    // flow may already be running, and why the library handle is a static that is opened once.
    static void SetUpTestSuite() {
        framework::Flow::getInstance().init(3, 2);  // 3 when already running
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_NODELETE keeps the library mapped for the life of the process.
        static void* shareBuf = dlopen(SHARE_BUF_STANDIN_PATH, RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(nullptr, shareBuf) << dlerror();
        ASSERT_TRUE(runtime().ok()) << "stand-in runtime " << YDNN_STANDIN_PATH;
    }
    void SetUp() override { mLiveBefore = runtime().live(); }
    void TearDown() override { EXPECT_EQ(mLiveBefore, runtime().live()) << "runtime objects left behind"; }

    // The shipped model configuration, or one of its dehaze model replaced by `modelText`. The
    // model files go into one folder of the test's own, removed with the fixture.
    RelightConfig config(const std::string& modelText = "", const std::vector<std::string>& outputs = {"output"}) {
        RelightConfig cfg;
        EXPECT_EQ(0, parseModelsConfig(kDataDir + "/config/ph4x_relight_models.xml", cfg));
        if (!modelText.empty()) {
            if (mFolder.empty()) {
                const char* tmp = std::getenv("TMPDIR");
                std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dehaze_net_XXXXXX";
                EXPECT_NE(nullptr, mkdtemp(pattern.data()));
                mFolder = pattern;
            }
            const std::string path = mFolder + "/model" + std::to_string(mModels++) + ".ydnn";
            std::ofstream(path) << modelText;
            cfg.modelConfigDehaze.modelPath = path;
            cfg.modelConfigDehaze.outputNodes = outputs;
        }
        return cfg;
    }
    ~DehazeNetTest() override {
        if (!mFolder.empty()) std::filesystem::remove_all(mFolder);
    }

    int64_t mLiveBefore = 0;
    std::string mFolder;
    int mModels = 0;
};

// A model of the stage's shape: 256 x 256 RGB in and out with the given output quantisation.
std::string modelText(int side, int inChannels, int outScaleNumerator, int zeroPoint, bool twoOutputs = false) {
    // The output has the same side and channel count as the input, so a wrong `side` or
    // `inChannels` spoils both ends at once. Scale and zero point vary on the `output` node alone;
    // input and `dark` keep 1/255 and 0.
    std::string t = "ydnn-stub 1\n";
    t += "input input 1 " + std::to_string(side) + " " + std::to_string(side) + " " + std::to_string(inChannels) +
         " 8 1/255 0\n";
    t += "output output 1 " + std::to_string(side) + " " + std::to_string(side) + " " +
         std::to_string(inChannels) + " 8 " + std::to_string(outScaleNumerator) + "/255 " +
         std::to_string(zeroPoint) + "\n";
    if (twoOutputs) t += "output dark 1 " + std::to_string(side) + " " + std::to_string(side) + " 1 8 1/255 0\n";
    t += "op affine output input 0.5 0\n";
    if (twoOutputs) t += "op chanmin dark input\n";
    return t;
}

// A hazy portrait: a sky gradient, a dark coat and a face, mixed 60:40 with a bright grey haze.
cv::XImage hazyFrame(int w, int h, uint32_t format) {
    cv::XImage rgbImg = alloc(w, h, kYIFormatR8G8B8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Position relative to an ellipse centred at (0.5 w, 0.4 h) with half axes 0.18 w and
            // 0.25 h; inside it the squares sum to less than 1. At 4000 x 3000 that is centre
            // (2000, 1200) and half axes 720 and 750.
            const float dx = (x - w * 0.5f) / (w * 0.18f), dy = (y - h * 0.4f) / (h * 0.25f);
            int r = 60 + 120 * y / h, g = 90 + 100 * y / h, b = 180;  // sky
            if (y > h * 0.62f && std::abs(x - w / 2) < w * 0.3f) r = 40, g = 35, b = 50;  // coat
            // Has to follow the coat: the ellipse reaches down to 0.65 h while the coat starts at
            // 0.62 h, and in that strip the face must win, as it does in the skin mask.
            if (dx * dx + dy * dy < 1.0f) r = 205, g = 150, b = 120;  // face
            // Adds 92 to 0.6 of the value, so the darkest component, 35, becomes 113 and the
            // brightest, 205, becomes 215. The result stays within a byte without clamping.
            auto haze = [](int v) { return static_cast<int>(0.6f * v + 0.4f * 230.0f); };
            setRgb(rgbImg, x, y, haze(r), haze(g), haze(b));
        }
    // The scene is drawn in RGB and converted at the end, so the different frame formats show the
    // same picture.
    cv::XImage frame = alloc(w, h, format);
    EXPECT_EQ(0, algo::colorTransform(rgbImg, frame));
    return frame;
}

// Body and skin masks (not 0 inside) at a quarter of the frame's side.
void portraitMasks(int w, int h, cv::XImage& body, cv::XImage& skin) {
    // Here w and h are the masks' own size. The shapes use the same fractions as hazyFrame, so
    // they line up with a frame of the same proportions at other scales too. Skin is a subset of
    // body, since the face belongs to both.
    body = alloc(w, h, kYIFormatGray);
    skin = alloc(w, h, kYIFormatGray);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float dx = (x - w * 0.5f) / (w * 0.18f), dy = (y - h * 0.4f) / (h * 0.25f);
            const bool face = dx * dx + dy * dy < 1.0f;
            const bool coat = y > h * 0.62f && std::abs(x - w / 2) < w * 0.3f;
            u8(body, x, y) = face || coat ? 255 : 0;
            u8(skin, x, y) = face ? 255 : 0;
        }
}

// ---- the shipped model -------------------------------------------------------------------------------

TEST_F(DehazeNetTest, ShippedModelNeverBrightensBelowTheAtmosphericLevel) {
    const RelightConfig cfg = config();
    qmr::YDNNHelper helper;
    qmr::YDNNInitParam p;
    p.modelPath = cfg.modelConfigDehaze.modelPath;
    p.inferType = cfg.modelConfigDehaze.engineType;
    p.threadsNum = cfg.modelConfigDehaze.threads;
    p.iNodeCfgs = {{cfg.modelConfigDehaze.inputNodes.at(0), false, 0}};
    p.oNodeCfgs = {{cfg.modelConfigDehaze.outputNodes.at(0), false, 0}};
    ASSERT_EQ(0, helper.init(p));
    qmr::YDNNBuff in, out;
    ASSERT_EQ(0, helper.getBuff(in, qmr::kYDNNBuffInput, -1, p.iNodeCfgs[0].name.c_str()));
    ASSERT_EQ(0, helper.getBuff(out, qmr::kYDNNBuffOutput, -1, p.oNodeCfgs[0].name.c_str()));
    // Buffer shapes are in the order batch, height, width, channels. The byte vectors below rely
    // on this size: 256 * 256 * 3 = 196608.
    EXPECT_EQ((std::vector<int>{1, 256, 256, 3}), std::vector<int>(in.shape_nhwc, in.shape_nhwc + 4));
    EXPECT_EQ((std::vector<int>{1, 256, 256, 3}), std::vector<int>(out.shape_nhwc, out.shape_nhwc + 4));
    std::vector<uint8_t> inBytes(256 * 256 * 3), outBytes(inBytes.size());
    // A fixed seed gives the same noise on each run, so a failing index can be reproduced.
    std::mt19937 rng(1);
    for (size_t i = 0; i < inBytes.size(); ++i) inBytes[i] = static_cast<uint8_t>(rng() % 256);
    // Written over the noise, so it has to come after the random fill. The corner's pixels are all
    // (180, 190, 200).
    for (int y = 0; y < 64; ++y)  // a flat hazy corner: the dark channel is high there
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) inBytes[static_cast<size_t>((y * 256 + x) * 3 + c)] = static_cast<uint8_t>(180 + c * 10);
    // The buffers point into the vectors, which therefore must stay alive and must not be resized
    // until run() has returned.
    in.data = inBytes.data();
    out.data = outBytes.data();
    ASSERT_EQ(0, helper.setBuff(in, qmr::kYDNNBuffInput, -1, p.iNodeCfgs[0].name.c_str()));
    ASSERT_EQ(0, helper.setBuff(out, qmr::kYDNNBuffOutput, -1, p.oNodeCfgs[0].name.c_str()));
    ASSERT_EQ(0, helper.run());
    int darker = 0;
    for (size_t i = 0; i < inBytes.size(); ++i) {
        // The limit is 242.25, so bytes up to 242 are checked and 243 to 255 are exempt: near the
        // atmospheric level the model may brighten.
        if (inBytes[i] < 0.95f * 255.0f) {
            ASSERT_LE(outBytes[i], inBytes[i]) << i;
        }
        // Counts bytes, not pixels, over the whole image; the threshold below is 4096 of 196608.
        darker += outBytes[i] < inBytes[i];
    }
    EXPECT_GT(darker, 64 * 64);  // the hazy corner at least is cleared
    EXPECT_EQ(0, helper.deinit());
}

// ---- init ----------------------------------------------------------------------------------------------

TEST_F(DehazeNetTest, InitTurnsSharedImageDumpsOffAndTakesTheDumpFolder) {
    // Both settings are static and outlive a Dehazer. They are first set to values that init must
    // change, so the checks cannot pass on what was there before.
    SImage::setDumpEnable(true);
    SImage::setDumpPath("/tmp/elsewhere");
    Dehazer dehazer(config());
    DehazerInitParam init;
    init.pathDump = "/tmp/dehaze_dumps";
    ASSERT_EQ(0, dehazer.init(init));
    EXPECT_FALSE(SImage::isDumpEnabled());
    EXPECT_EQ("/tmp/dehaze_dumps", SImage::dumpPath());
    EXPECT_EQ(0, dehazer.deinit());
    EXPECT_EQ(0, dehazer.deinit());  // a second release does nothing
}

// Each case is wrong in one respect. Four of the six return 3, so the log line is what shows that
// the intended check refused the model.
TEST_F(DehazeNetTest, ModelsThatDoNotFitTheStageAreRefusedAtInit) {
    // `outputs` are the node names put into the configuration, `code` is the value init must
    // return and `line` is text that the log must contain.
    struct Case {
        const char* what;
        std::string model;
        std::vector<std::string> outputs;
        int code;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"two outputs", modelText(256, 3, 1, 0, true), {"output", "dark"}, 3, "mNetModel.oBuffs.size() == 1"},
        {"128 x 128", modelText(128, 3, 1, 0), {"output"}, 3,
         "buff.shape_nhwc[1] == mNetSize && buff.shape_nhwc[2] == mNetSize"},
        {"one channel", modelText(256, 1, 1, 0), {"output"}, 3, "buff.shape_nhwc[3] == 3"},
        {"unknown output node", modelText(256, 3, 1, 0), {"haze"}, 2, "retInitYdnnParam == YDKResultSuccess"},
        {"more output nodes than the model has", modelText(256, 3, 1, 0), {"output", "extra"}, 3,
         "node[extra] getbuffer failed!"},
        {"missing file", "", {"output"}, -2, "retInitYdnnParam == YDKResultSuccess"},
    };
    for (const Case& c : cases) {
        // config() replaces the model only for non-empty text, so the missing-file case passes a
        // placeholder and then has its path pointed at a file that does not exist.
        RelightConfig cfg = config(c.model.empty() ? std::string("unused") : c.model, c.outputs);
        if (c.model.empty()) cfg.modelConfigDehaze.modelPath = "/tmp/no_such_dehaze_model.ydnn";
        testlog::LogCapture log;
        {
            // The inner block destroys the Dehazer before the live count is compared, so objects
            // left behind by a failed init are reported against their own case.
            Dehazer dehazer(cfg);
            EXPECT_EQ(c.code, dehazer.init(DehazerInitParam{})) << c.what;
            EXPECT_TRUE(log.contains(c.line)) << c.what;
            // A refused model cannot run a frame.
            cv::XImage frame = hazyFrame(64, 48, kYIFormatNV12), dst = alloc(64, 48, kYIFormatNV12);
            cv::XImage body, skin;
            portraitMasks(32, 24, body, skin);
            DehazerProcParam proc{frame, body, skin, dst, 0.0f};
            EXPECT_NE(0, dehazer.process(proc)) << c.what;
        }
        EXPECT_EQ(mLiveBefore, runtime().live()) << c.what;
    }
}

// ---- quantAndDiff and the ratio ------------------------------------------------------------------------

TEST_F(DehazeNetTest, HazeIsTheInputMinusTheDequantisedOutput) {
    // Output quantisation scale 2/255 with zero point 10: a byte q stands for 2 (q - 10) / 255.
    Dehazer dehazer(config(modelText(256, 3, 2, 10)));
    // The scale and zero point used by quantAndDiff belong to the loaded model's output, so init
    // has to come first.
    ASSERT_EQ(0, dehazer.init(DehazerInitParam{}));
    struct Case {
        uint8_t in, out;
    };
    // The pairs cover both sides of the zero point. Output 23 stands for 26, so input 37 leaves
    // 11.5, stored as 11. Output 5 stands for -10, so the haze of input 200 is 210, more than the
    // input itself.
    const std::vector<Case> cases = {{255, 255}, {100, 40}, {100, 10}, {10, 60}, {0, 0}, {37, 23}, {200, 5}};
    const int n = static_cast<int>(cases.size());
    // quantAndDiff takes images of the network's size.
    cv::XImage in = alloc(256, 256, kYIFormatR8G8B8), out = alloc(256, 256, kYIFormatR8G8B8);
    cv::XImage haze = alloc(256, 256, kYIFormatR8G8B8);
    for (int x = 0; x < n; ++x) {
        setRgb(in, x, 0, cases[x].in, cases[x].in, cases[x].in);
        setRgb(out, x, 0, cases[x].out, cases[x].out, cases[x].out);
    }
    ASSERT_EQ(0, dehazer.quantAndDiff(in, out, haze));
    for (int x = 0; x < n; ++x) {
        const float dehazed = (2.0f / 255.0f) * static_cast<float>(cases[x].out - 10);
        // The 0.5 rounds to nearest before the cut to a byte. Negative differences end at 0: input
        // 10 with output 60 gives 10 - 100 + 0.5 = -89.5.
        const uint8_t ref = refByte(static_cast<float>(cases[x].in) - dehazed * 255.0f + 0.5f);
        EXPECT_EQ(ref, rgb(haze, x, 0)[0]) << int(cases[x].in) << " " << int(cases[x].out);
    }
    EXPECT_EQ(40, rgb(haze, 1, 0)[0]);   // 100 - 60 + 0.5
    EXPECT_EQ(0, rgb(haze, 3, 0)[0]);    // the output is brighter: no haze
    EXPECT_EQ(100, rgb(haze, 2, 0)[0]);  // the zero point stands for 0: nothing removed
    // One image of the wrong size is enough for a refusal; the two inputs are still valid here.
    cv::XImage small = alloc(128, 128, kYIFormatR8G8B8);
    EXPECT_EQ(3, dehazer.quantAndDiff(in, out, small));
}

TEST_F(DehazeNetTest, RatioOfSkinToBackgroundOnTheEnhancedValue) {
    Dehazer dehazer(config());
    ASSERT_EQ(0, dehazer.init(DehazerInitParam{}));
    cv::XImage src = alloc(256, 256, kYIFormatR8G8B8), body = alloc(256, 256, kYIFormatGray);
    cv::XImage skin = alloc(256, 256, kYIFormatGray);
    std::mt19937 rng(9);
    double sumFg = 0, sumBg = 0;
    int nFg = 0, nBg = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int r = static_cast<int>(rng() % 256), g = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
            setRgb(src, x, y, r, g, b);
            // Skin lies inside the body. Body pixels that are not skin count for neither mean,
            // because the background is what lies outside the body.
            const bool inBody = x > 60 && x < 200, inSkin = inBody && y < 120;
            // The masks use 200 and 1 instead of 255, which pins down that a non-zero byte counts
            // as inside and that the mask value is not a weight.
            u8(body, x, y) = inBody ? 200 : 0;
            u8(skin, x, y) = inSkin ? 1 : 0;
            // Enhanced bytes 1.2 v - 25.5, and their largest component.
            int v = 0;
            // The largest component is taken after the enhancement and its cut to a byte. For
            // example, 100 becomes 120 - 25.5 = 94.5, stored as 94.
            for (int c : {r, g, b}) v = std::max<int>(v, refByte(1.2f * static_cast<float>(c) - 25.5f));
            if (inSkin) sumFg += v, ++nFg;
            if (!inBody) sumBg += v, ++nBg;
        }
    // Starts at a value no ratio can have, so a call that succeeds without writing its result
    // would fail the comparison.
    float ratio = -1;
    ASSERT_EQ(0, dehazer.getRatioForeground2Backgournd(src, body, skin, &ratio));
    EXPECT_NEAR((sumFg / nFg) / (sumBg / nBg), ratio, 1e-4);

    // No skin: ratio 0. Body everywhere: no background, the mean over 1e-7.
    fillGray(skin, 0);
    ASSERT_EQ(0, dehazer.getRatioForeground2Backgournd(src, body, skin, &ratio));
    EXPECT_EQ(0.0f, ratio);
    fillGray(skin, 255);
    fillGray(body, 255);
    ASSERT_EQ(0, dehazer.getRatioForeground2Backgournd(src, body, skin, &ratio));
    // Holds for a skin mean above 10, which the random image gives. The small divisor keeps the
    // ratio finite where dividing by 0 would not.
    EXPECT_GT(ratio, 1e8f);
    EXPECT_TRUE(std::isfinite(ratio));

    // The enhancement's ends: 22 and below give 0, 23 gives 2, 234 and above 255; a frame of 22
    // against one of 23 is a ratio of 0 either way round.
    cv::XImage half = alloc(256, 256, kYIFormatGray);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // 1.2 * 23 - 25.5 = 2.1 is stored as 2, and 1.2 * 22 - 25.5 = 0.9 as 0. The left half
            // is both skin and body, the right half is the background.
            const int v = x < 128 ? 23 : 22;
            setRgb(src, x, y, v, v, v);
            u8(half, x, y) = x < 128 ? 255 : 0;
        }
    ASSERT_EQ(0, dehazer.getRatioForeground2Backgournd(src, half, half, &ratio));
    EXPECT_FLOAT_EQ(2.0f / 1e-7f, ratio);  // skin mean 2, background mean 0
    testlog::LogCapture log;
    cv::XImage other = alloc(128, 128, kYIFormatGray);
    EXPECT_EQ(3, dehazer.getRatioForeground2Backgournd(src, other, other, &ratio));
    EXPECT_TRUE(log.contains("algo::isImgSameSize(srcSmall, maskBody)"));
}

// ---- whole frames --------------------------------------------------------------------------------------

class DehazeFrameTest : public DehazeNetTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DehazeFrameTest, FullFrameOf4000x3000) {
    const uint32_t format = GetParam();
    const int w = 4000, h = 3000;
    cv::XImage frame = hazyFrame(w, h, format);
    cv::XImage dst = alloc(w, h, format);
    cv::XImage body, skin;
    // The masks are 1000 x 750, so process() has to bring frame and masks of different sizes
    // together.
    portraitMasks(w / 4, h / 4, body, skin);
    Dehazer dehazer(config());
    ASSERT_EQ(0, dehazer.init(DehazerInitParam{}));
    // The last field starts at 0 and is written by process(), so the ratio is read back from
    // `proc` itself.
    DehazerProcParam proc{frame, body, skin, dst, 0.0f};
    ASSERT_EQ(0, dehazer.process(proc));
    // 3000 rows in bands of 16: 187 full bands and one of 8.
    EXPECT_EQ(188u, dehazer.lastEnlargement().chunks);
    EXPECT_EQ(8u, dehazer.lastEnlargement().lastChunkRows);
    EXPECT_TRUE(std::isfinite(proc.ratioForeground2Background));
    EXPECT_GT(proc.ratioForeground2Background, 1.0f);  // the face is brighter than the sky behind it

    // The removed part is never negative: every luma byte is at most that of the frame's own
    // round trip through RGB, and the haze is taken off a good part of the frame.
    cv::XImage rgbImg = alloc(w, h, kYIFormatR8G8B8), roundTrip = alloc(w, h, format);
    ASSERT_EQ(0, algo::colorTransform(frame, rgbImg));
    ASSERT_EQ(0, algo::colorTransform(rgbImg, roundTrip));
    int64_t darker = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // ASSERT ends the test at the first bad pixel; with EXPECT a broken frame could print
            // up to 12 million failures.
            ASSERT_LE(u8(dst, x, y), u8(roundTrip, x, y)) << x << "," << y;
            darker += u8(dst, x, y) < u8(roundTrip, x, y);
        }
    // The cast comes before the product, so it is computed in 64 bits. The threshold is 3,000,000
    // of 12,000,000 luma bytes.
    EXPECT_GT(darker, static_cast<int64_t>(w) * h / 4);
}

INSTANTIATE_TEST_SUITE_P(Formats, DehazeFrameTest, ::testing::Values(kYIFormatNV12, kYIFormatNV21));

// ---- failure lines -------------------------------------------------------------------------------------

TEST_F(DehazeNetTest, ProcessRefusals) {
    Dehazer dehazer(config());
    ASSERT_EQ(0, dehazer.init(DehazerInitParam{}));
    cv::XImage frame = hazyFrame(64, 48, kYIFormatNV21), dst = alloc(64, 48, kYIFormatNV21);
    cv::XImage body, skin;
    portraitMasks(32, 24, body, skin);
    // Both are valid images in themselves: `gray` has the frame's size but the wrong format, and
    // `skinWide` differs from the body mask in width alone. They get past the validity checks and
    // reach the later ones.
    cv::XImage gray = alloc(64, 48, kYIFormatGray), skinWide = alloc(40, 24, kYIFormatGray);
    struct Case {
        DehazerProcParam proc;
        const char* line;
    };
    // Each row replaces one argument of a call that would otherwise succeed. All of them return 3,
    // so the log line tells the checks apart.
    const std::vector<Case> cases = {
        {{cv::XImage(), body, skin, dst, 0}, "algo::isImgValid(paramProc.imgSrc)"},
        {{frame, body, skin, cv::XImage(), 0}, "algo::isImgValid(paramProc.imgDst)"},
        {{frame, cv::XImage(), skin, dst, 0}, "algo::isImgValid(paramProc.maskBody)"},
        {{frame, body, cv::XImage(), dst, 0}, "algo::isImgValid(paramProc.maskSkin)"},
        {{gray, body, skin, dst, 0}, "retNetPreprocess == YDKResultSuccess"},
        {{frame, body, skinWide, dst, 0}, "algo::isImgSameSizeAndFormat(maskBody, maskSkin)"},
        {{frame, body, skin, gray, 0}, "algo::isImgFormat(output, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21})"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a line logged by an earlier refusal cannot satisfy this
        // one.
        testlog::LogCapture log;
        // process() writes the ratio into its parameter, and the cases are const, so it works on a
        // copy.
        DehazerProcParam proc = c.proc;
        EXPECT_EQ(3, dehazer.process(proc)) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
    // The model still runs afterwards.
    DehazerProcParam proc{frame, body, skin, dst, 0};
    EXPECT_EQ(0, dehazer.process(proc));
    // Without a model: the network input is not there.
    Dehazer unloaded(config());
    // The same `proc` has just succeeded on the loaded dehazer, so the refusal comes from the
    // missing init and not from the images.
    EXPECT_EQ(3, unloaded.process(proc));
    // After deinit the released network images are cleared: nothing reads their old memory.
    EXPECT_EQ(0, dehazer.deinit());
    // Opened after the run without a model, so the line looked for below has to come from the
    // released dehazer.
    testlog::LogCapture log;
    EXPECT_EQ(3, dehazer.process(proc));
    EXPECT_TRUE(log.contains("retNetPreprocess == YDKResultSuccess"));
}

}  // namespace
