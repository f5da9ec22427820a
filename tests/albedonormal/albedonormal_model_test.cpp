// Model loading of the albedo-normal stage on the stand-in runtime: the shipped model, models whose
// tensors the stage cannot bind (refused at init), models with other node counts (loaded, refused
// per frame), a missing file and empty settings, and the release of everything the runtime made.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/ogl_base/material_mgr.h"
#include "framework/xthread_flow.h"
#include "log/xlog.h"
#include "log_capture.h"
#include "platform/ydnn_standin.h"
#include "relighting/albedonormal/albedonormal.h"
#include "relighting/relight_config.h"

namespace {

// Created on first use and shared by all tests of this program, so its count of live objects has
// to be compared with a starting value rather than with zero.
zplat::YdnnStandin& runtime() {
    static zplat::YdnnStandin standin(YDNN_STANDIN_PATH);
    return standin;
}

// A plain aggregate, so the cases below can list tensors in braces; the dimensions stand in the
// order batch, height, width, channels.
struct Tensor {
    const char* name;
    int n, h, w, c, type;
};

// A model whose outputs copy the first input.
std::string modelText(const std::vector<Tensor>& inputs, const std::vector<Tensor>& outputs) {
    // Writes one tensor line: {"mask", 1, 64, 48, 3, 8} as an input becomes "input mask 1 64 48 3
    // 8 1/255 0".
    auto line = [](const char* kind, const Tensor& t) {
        return std::string(kind) + " " + t.name + " " + std::to_string(t.n) + " " + std::to_string(t.h) + " " +
               std::to_string(t.w) + " " + std::to_string(t.c) + " " + std::to_string(t.type) + " 1/255 0\n";
    };
    std::string s = "ydnn-stub 1\n";
    for (const Tensor& t : inputs) s += line("input", t);
    for (const Tensor& t : outputs) s += line("output", t);
    // Names channel 0 of the first input "first" for the concat lines below. At least one input is
    // required, since inputs[0] is read without a check.
    s += std::string("op channel first ") + inputs[0].name + " 0\n";
    for (const Tensor& t : outputs) {
        // A plain copy is written only when the channel counts agree; other outputs are put
        // together from the single channel. A four-channel normal after a three-channel image
        // gives "op concat normal first first first first".
        if (t.c == inputs[0].c) {
            s += std::string("op copy ") + t.name + " " + inputs[0].name + "\n";
            continue;
        }
        s += std::string("op concat ") + t.name;
        for (int k = 0; k < t.c; ++k) s += " first";
        s += "\n";
    }
    return s;
}

class AlbedoNormalModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)framework::Flow::getInstance().init(3, 2);  // 3 when already running
        // The static local opens the library once, even if the suite is set up repeatedly. The
        // handle is never closed, and RTLD_NODELETE would keep the library mapped even if it were.
        static void* shareBuf = dlopen(SHARE_BUF_STANDIN_PATH, RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(nullptr, shareBuf) << dlerror();
        ASSERT_TRUE(runtime().ok()) << "stand-in runtime " << YDNN_STANDIN_PATH;
    }
    // The baseline is taken per test, so objects left by an earlier test are not charged to this
    // one.
    void SetUp() override { mLiveBefore = runtime().live(); }
    void TearDown() override {
        // Runs after the locals of the test body are destroyed, so a stage that releases its model
        // only in its destructor still passes here. Tests that want an earlier release compare the
        // count themselves.
        EXPECT_EQ(mLiveBefore, runtime().live()) << "runtime objects left behind";
        if (!mPath.empty()) std::remove(mPath.c_str());
    }

    // Reads only the model file; the effect members keep their built-in defaults. EXPECT is used
    // because the ASSERT macros cannot stand in a function that returns a value.
    RelightConfig shipped() {
        RelightConfig cfg;
        EXPECT_EQ(0, parseModelsConfig(std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_models.xml", cfg));
        return cfg;
    }
    // The shipped configuration with its model replaced by `text`.
    RelightConfig withModel(const std::string& text, std::vector<std::string> inputs = {"image", "mask"},
                            std::vector<std::string> outputs = {"albedo", "normal"}) {
        RelightConfig cfg = shipped();
        // The process id keeps test programs running side by side from sharing a file. Within one
        // process each call overwrites the previous model, so a stage has to be initialised before
        // the next call.
        mPath = std::string(ZELO_TEST_WORK_DIR) + "/model_" + std::to_string(getpid()) + ".ydnn";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a stage can open it.
        std::ofstream(mPath) << text;
        cfg.modelConfigRelight.modelPath = mPath;
        cfg.modelConfigRelight.inputNodes = inputs;
        cfg.modelConfigRelight.outputNodes = outputs;
        return cfg;
    }
    // Runs init on a thread of the flow, not on the test's own, and waits for its result. The
    // stage must outlive the call, as only its address is passed.
    static int initOnPipeline(AlbedoNormal& stage) {
        return framework::Flow::getInstance().addPipeline(&AlbedoNormal::init, &stage).get();
    }

    int64_t mLiveBefore = 0;
    std::string mPath;
};

TEST_F(AlbedoNormalModel, ShippedModelLoadsWithFourTensorsOfOneSquareSize) {
    const RelightConfig cfg = shipped();
    EXPECT_EQ((std::vector<std::string>{"image", "mask"}), cfg.modelConfigRelight.inputNodes);
    EXPECT_EQ((std::vector<std::string>{"albedo", "normal"}), cfg.modelConfigRelight.outputNodes);
    testlog::LogCapture log;
    // Raised for the model description lines expected below, and set back to 1 at the end for the
    // tests that follow.
    xlog::setLevel(2);
    {
        AlbedoNormal stage(cfg);
        ASSERT_EQ(0, initOnPipeline(stage));
        for (const char* node : {"iBuffer[image]", "iBuffer[mask]", "oBuffer[albedo]", "oBuffer[normal]"})
            EXPECT_TRUE(log.contains(std::string("abonomModel.") + node + " nhwc:[1,512,512,3]")) << node;
        EXPECT_TRUE(log.contains("abonomModel.typeInfer = 1"));
        // fillNetworkParam pairs power mode 1 with the hint 100 for a power level above 0, so this
        // line and the next belong together; a level of 0 would give 2 and 50.
        EXPECT_TRUE(log.contains("abonomModel.modePower = 1"));
        EXPECT_TRUE(log.contains("abonomModel.frequency = 100"));
        EXPECT_TRUE(log.contains("abonomModel.nameSession = ph4x_npu"));
        // Shows that a loaded model does raise the count; without this, the equality after deinit
        // would prove nothing.
        EXPECT_GT(runtime().live(), mLiveBefore);
        EXPECT_EQ(0, stage.deinit());
        EXPECT_EQ(mLiveBefore, runtime().live());
        // A second deinit has nothing left to release and must still succeed.
        EXPECT_EQ(0, stage.deinit());
    }
    xlog::setLevel(1);
}

TEST_F(AlbedoNormalModel, TensorsTheStageCannotBindAreRefusedAtInit) {
    struct Case {
        const char* name;
        std::vector<Tensor> in, out;
        // Start of the expression in the expected log line. It is matched without a closing quote,
        // so further conditions may follow it in the stage's check.
        const char* check;
    };
    // Four tensors that the stage would accept; the cases on mask and normal replace just one of
    // them.
    const Tensor img{"image", 1, 64, 64, 3, 8}, msk{"mask", 1, 64, 64, 3, 8}, alb{"albedo", 1, 64, 64, 3, 8},
        nrm{"normal", 1, 64, 64, 3, 8};
    // In the first and last case all four tensors change alike, so they still agree with each
    // other and only the shape itself is wrong. The indices in the checks follow NHWC: 0 is the
    // batch, 1 the height, 3 the channels.
    const Case cases[] = {
        {"not square", {{"image", 1, 64, 48, 3, 8}, {"mask", 1, 64, 48, 3, 8}},
         {{"albedo", 1, 64, 48, 3, 8}, {"normal", 1, 64, 48, 3, 8}}, "b.shape_nhwc[1] == size"},
        {"one-channel mask", {img, {"mask", 1, 64, 64, 1, 8}}, {alb, nrm}, "b.shape_nhwc[3] == 3"},
        {"four-channel normal", {img, msk}, {alb, {"normal", 1, 64, 64, 4, 8}}, "b.shape_nhwc[3] == 3"},
        {"batch of two", {{"image", 2, 64, 64, 3, 8}, {"mask", 2, 64, 64, 3, 8}},
         {{"albedo", 2, 64, 64, 3, 8}, {"normal", 2, 64, 64, 3, 8}}, "b.shape_nhwc[0] == 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlbedoNormal stage(withModel(modelText(c.in, c.out)));
        testlog::LogCapture log;
        EXPECT_EQ(3, initOnPipeline(stage));
        EXPECT_TRUE(log.contains(std::string("expression: '") + c.check)) << c.check;
        // Compared while the stage is still alive, so it is the refused init that has to release
        // the model, not the destructor.
        EXPECT_EQ(mLiveBefore, runtime().live()) << "the refused model is released";
        cv::XImage src(nullptr, 64, 64, cv::XFMT_NV21_U8), mask(nullptr, 16, 16, cv::XFMT_GRAY_U8);
        MaterialManager material(RelightConfig(), 1, nullptr, 64, 64);
        cv::XImage a, n, s, m;
        // After a refused init the stage must not run a frame: process is expected to stop at its
        // test of the input buffer count and return 3.
        EXPECT_EQ(3, stage.process(0, &material, src, mask, a, n, s, m));
        EXPECT_TRUE(log.contains("expression: 'mModel.iBuffs.size() == 2' failed!"));
    }
}

TEST_F(AlbedoNormalModel, OtherNodeCountsLoadButEveryFrameIsRefused) {
    const Tensor img{"image", 1, 32, 32, 3, 8}, msk{"mask", 1, 32, 32, 3, 8}, alb{"albedo", 1, 32, 32, 3, 8},
        nrm{"normal", 1, 32, 32, 3, 8}, extra{"depth", 1, 32, 32, 3, 8};
    struct Case {
        std::vector<Tensor> in, out;
        std::vector<std::string> inNames, outNames;
        const char* check;
    };
    // Each case breaks one count: three outputs beside two good inputs, then one input beside two
    // good outputs. The node names are changed along with the tensors so that loading succeeds.
    const Case cases[] = {
        {{img, msk}, {alb, nrm, extra}, {"image", "mask"}, {"albedo", "normal", "depth"}, "mModel.oBuffs.size() == 2"},
        {{img}, {alb, nrm}, {"image"}, {"albedo", "normal"}, "mModel.iBuffs.size() == 2"},
    };
    cv::XImage src(nullptr, 64, 64, cv::XFMT_NV21_U8), mask(nullptr, 16, 16, cv::XFMT_GRAY_U8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        AlbedoNormal stage(withModel(modelText(c.in, c.out), c.inNames, c.outNames));
        // Init has to succeed here: process also returns 3 on a stage whose init was refused, so
        // without this the frame check would not show that the node count is the cause.
        ASSERT_EQ(0, initOnPipeline(stage));
        // Created after init, so that the message looked for below comes from the frame and not
        // from loading.
        testlog::LogCapture log;
        cv::XImage a, n, s, m;
        MaterialManager material(RelightConfig(), 1, nullptr, 64, 64);  // never reached
        EXPECT_EQ(3, stage.process(0, &material, src, mask, a, n, s, m));
        EXPECT_TRUE(log.contains(std::string("expression: '") + c.check + "' failed!"));
        // A refused frame must leave the stage in a state from which the loaded model can still be
        // released.
        EXPECT_EQ(0, stage.deinit());
    }
}

TEST_F(AlbedoNormalModel, MissingFileAndNames) {
    {
        RelightConfig cfg = shipped();
        cfg.modelConfigRelight.modelPath = std::string(ZELO_TEST_WORK_DIR) + "/no_such_model.ydnn";
        AlbedoNormal stage(cfg);
        testlog::LogCapture log;
        // Any nonzero code is accepted for a file that cannot be loaded, whereas the empty
        // settings below must give exactly 3.
        EXPECT_NE(0, initOnPipeline(stage));
        EXPECT_TRUE(log.contains("expression: 'retModelInit == YDKResultSuccess' failed!"));
    }
    struct Spoil {
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(ModelParams&);
        const char* check;
    };
    const Spoil spoils[] = {
        {[](ModelParams& m) { m.inputNodes.clear(); }, "!mConfig.modelConfigRelight.inputNodes.empty()"},
        {[](ModelParams& m) { m.outputNodes.clear(); }, "!mConfig.modelConfigRelight.outputNodes.empty()"},
        {[](ModelParams& m) { m.modelPath.clear(); }, "!mConfig.modelConfigRelight.modelPath.empty()"},
    };
    for (const Spoil& s : spoils) {
        // Each round starts from a fresh shipped configuration, so exactly one setting is empty
        // and the logged expression must be the one that names it.
        RelightConfig cfg = shipped();
        s.spoil(cfg.modelConfigRelight);
        AlbedoNormal stage(cfg);
        testlog::LogCapture log;
        EXPECT_EQ(3, initOnPipeline(stage));
        EXPECT_TRUE(log.contains(std::string("expression: '") + s.check + "' failed!")) << s.check;
    }
}

}  // namespace
