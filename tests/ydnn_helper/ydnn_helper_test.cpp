// The network binding against the complete stand-in runtime: variants, lookups, mappings,
// quantisation, failures of every init step, model paths and buffer checks.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "utils/share_mem_symbols.h"
#include "utils/ydnn_symbols.h"
#include "ydnn_test_support.h"

namespace {

using qmr::kYDNNBuffInput;
using qmr::kYDNNBuffOutput;
using qmr::YDNNBuff;
using qmr::YDNNHelper;
using ytest::BoundNet;
using ytest::makeParam;
using ytest::standin;

class YdnnHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin().ok());
        standin().clearFailures();
        standin().traceCalls(false);
        // Starting from zero live objects lets the check in TearDown blame this test alone for
        // what is left.
        ASSERT_EQ(standin().live(), 0);
        identity = dir.write("identity.txt", ytest::identityModel());
    }
    // Runs after the locals of the test body are destroyed, so helpers that were released by their
    // destructor also count as released. Failures that were armed but never used up are dropped
    // here too.
    void TearDown() override {
        standin().clearFailures();
        standin().traceCalls(false);
        EXPECT_EQ(standin().live(), 0) << "objects of the runtime left alive";
    }
    ytest::TempDir dir;
    std::string identity;
};

TEST(YdnnSymbolsTable, FiftyEightEntryPointsInResolutionOrderOnlyOneOptional) {
    // The expected order is written out by hand rather than taken from the macro list, so moving,
    // adding or dropping an entry there fails the comparison below.
    const std::vector<std::string> want = {
        "ydnnGetVersion", "ydnnCheckVersion", "ydnnPlatformInit", "ydnnPlatformUninit", "ydnnBuildOpenclKernels",
        "ydnnNetCreate", "ydnnNetDestroy", "ydnnNetSetAllocateOutput", "ydnnNetSetInferenceType",
        "ydnnNetSetThreadsNum", "ydnnNetSetGpuFloat16", "ydnnNetSetPowerMode", "ydnnNetSetFrequencyHint",
        "ydnnNetSetRuntimeSharedBuffer", "ydnnNetLoadModelFromMemory", "ydnnNetLoadModelFromPath",
        "ydnnNetUnloadModel", "ydnnNetCreateSession", "ydnnNetGetSession", "ydnnNetReleaseSession",
        "ydnnSessionClone", "ydnnSessionWarmup", "ydnnSessionCooldown", "ydnnSessionRun",
        "ydnnSessionGetInputTensor", "ydnnSessionGetInputTensorByIndex", "ydnnSessionGetOutputTensor",
        "ydnnSessionGetOutputTensorByIndex", "ydnnSessionGetNumInputs", "ydnnSessionGetNumOutputs",
        "ydnnTensorCreate", "ydnnTensorDestroy", "ydnnTensorUpload", "ydnnTensorDownload", "ydnnTensorSetFormat",
        "ydnnTensorSetType", "ydnnTensorSetShape", "ydnnTensorInferStride", "ydnnTensorSetHostBuffer",
        "ydnnTensorSetHostBufferIon", "ydnnTensorSetOffsetedHostBuffer", "ydnnTensorGetHostBuffer",
        "ydnnTensorGetIonDescriptor", "ydnnTensorGetFormat", "ydnnTensorGetType", "ydnnTensorGetSizeInElements",
        "ydnnTensorGetElementBytes", "ydnnTensorGetSizeInBytes", "ydnnTensorGetBatch", "ydnnTensorGetChannel",
        "ydnnTensorGetHeight", "ydnnTensorGetWidth", "ydnnTensorGetBatchStride", "ydnnTensorGetChannelStride",
        "ydnnTensorGetHeightStride", "ydnnTensorGetWidthStride", "ydnnTensorGetScale", "ydnnTensorGetZeroPoint"};
    std::vector<std::string> names, optional;
// The list macro applies NAME_OF to each entry, which turns the table into plain statements: one
// push of the name, and a second push for an entry marked optional.
#define NAME_OF(ret, name, params, opt)      \
    names.push_back(#name);                  \
    if (opt) optional.push_back(#name);
    YDNN_ENTRY_POINTS(NAME_OF)
#undef NAME_OF
    EXPECT_EQ(names, want);
    EXPECT_EQ(optional, std::vector<std::string>{"ydnnTensorSetOffsetedHostBuffer"});
    // The record: one pointer per entry point, in that order, then the handle.
    EXPECT_EQ(sizeof(qmr::YdnnSymbols), (want.size() + 1) * sizeof(void*));
    EXPECT_EQ(offsetof(qmr::YdnnSymbols, ydnnGetVersion), 0u);
    // With 58 entry points counted from 0, the last one sits at index 57 and the handle follows at
    // 58, which gives a record of 59 pointers.
    EXPECT_EQ(offsetof(qmr::YdnnSymbols, ydnnTensorGetZeroPoint), 57 * sizeof(void*));
    EXPECT_EQ(offsetof(qmr::YdnnSymbols, handle), 58 * sizeof(void*));
    EXPECT_EQ(sizeof(qmr::ShareMemSymbols), 5 * sizeof(void*));
    EXPECT_EQ(offsetof(qmr::ShareMemSymbols, zeloCreateShareBufAllocHandler), 0u);
    EXPECT_EQ(offsetof(qmr::ShareMemSymbols, zeloReleaseShareBufAllocHandler), 3 * sizeof(void*));
}

// Twelve bytes fill one 2 x 2 image of three channels. The values include both ends of the range
// and the neighbourhood of 128, where treating a byte as signed would show.
const std::vector<uint8_t> kPixels = {0, 1, 2, 50, 100, 127, 128, 129, 200, 253, 254, 255};

TEST_F(YdnnHelperTest, EachInferenceTypeConfiguresAndRunsItsVariant) {
    // These strings are formats: the single %d in each receives the inference type further down.
    // The thread and power sequences unload the model once the session is warm, the GPU sequence
    // does not.
    const std::string threadsInit =
        "ydnnGetVersion ydnnNetCreate ydnnNetSetInferenceType(%d) ydnnNetSetThreadsNum(2) ydnnNetLoadModelFromPath "
        "ydnnNetCreateSession ydnnSessionWarmup ydnnNetUnloadModel";
    const std::string gpuInit =
        "ydnnGetVersion ydnnNetCreate ydnnNetSetInferenceType(%d) ydnnNetSetGpuFloat16(1) ydnnNetLoadModelFromPath "
        "ydnnNetCreateSession ydnnSessionWarmup";
    const std::string powerInit =
        "ydnnGetVersion ydnnNetCreate ydnnNetSetInferenceType(%d) ydnnNetSetAllocateOutput(0) "
        "ydnnNetSetPowerMode(2) ydnnNetSetFrequencyHint(50) ydnnNetLoadModelFromPath ydnnNetCreateSession "
        "ydnnSessionWarmup ydnnNetUnloadModel";
    // For one input and one output, the first kind of run uploads, runs and downloads. The second
    // makes two uploads before the run and no download, so the result has to land in the caller's
    // output memory without a copy step afterwards.
    const std::string withDownload = "ydnnTensorUpload ydnnSessionRun ydnnTensorDownload";
    const std::string writeThrough = "ydnnTensorUpload ydnnTensorUpload ydnnSessionRun";
    struct Case {
        int type;
        const std::string* init;
        const std::string* run;
    };
    // Types 1 to 11 each appear once. The cases point to the strings above instead of copying
    // them, so those strings must outlive the loop.
    const Case cases[] = {{1, &threadsInit, &withDownload}, {2, &threadsInit, &withDownload},
                          {3, &threadsInit, &withDownload}, {4, &threadsInit, &withDownload},
                          {10, &threadsInit, &withDownload}, {5, &gpuInit, &withDownload},
                          {6, &powerInit, &writeThrough},   {7, &powerInit, &writeThrough},
                          {8, &powerInit, &writeThrough},   {9, &powerInit, &writeThrough},
                          {11, &powerInit, &writeThrough}};
    ytest::LogLevel level(3);  // info: the version line
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto p = makeParam(identity, c.type, {"img"}, {"out"});
        // Set for all types although just the sequence of type 5 contains ydnnNetSetGpuFloat16,
        // which proves that the other variants ignore it.
        p.gpuFloat16 = true;
        char want[1024];
        std::snprintf(want, sizeof(want), c.init->c_str(), c.type);
        standin().traceCalls(true);
        {
            testlog::LogCapture cap;
            BoundNet net;
            ASSERT_EQ(net.helper.init(p), 0);
            EXPECT_TRUE(cap.contains("ydnn version: ydnn-standin 1.0"));
            const std::string calls = standin().takeCalls();
            // The trace goes on with the tensor lookups, so it is cut before the first
            // ydnnSessionGetNumInputs. If that call never came, find gives npos, the whole trace
            // is compared and the check fails.
            EXPECT_EQ(calls.substr(0, calls.find(" ydnnSessionGetNumInputs")), want);
            YDNNBuff b;
            ASSERT_EQ(net.helper.getBuff(b, kYDNNBuffInput, -1, "img"), 0);
            // The vector is stored in the net before its address is taken, since run reads the
            // input through this pointer later.
            net.in.push_back(kPixels);
            b.data = net.in[0].data();
            ASSERT_EQ(net.helper.setBuff(b, kYDNNBuffInput, -1, "img"), 0);
            ASSERT_EQ(net.helper.getBuff(b, kYDNNBuffOutput, -1, "out"), 0);
            net.out.emplace_back(12, 0);
            b.data = net.out[0].data();
            ASSERT_EQ(net.helper.setBuff(b, kYDNNBuffOutput, -1, "out"), 0);
            // Throws away the calls made by getBuff and setBuff, so the next trace holds those of
            // run alone.
            standin().takeCalls();
            ASSERT_EQ(net.helper.run(), 0);
            EXPECT_EQ(standin().takeCalls(), *c.run);
            EXPECT_EQ(net.out[0], kPixels);
        }
        standin().traceCalls(false);
    }
}

TEST_F(YdnnHelperTest, UnknownInferenceTypeAndBadParametersCallNoRuntime) {
    struct Case {
        int type;
        std::string path;
        bool inputs, outputs;
        int code;
        std::string line;
    };
    // An unknown type gives code 2, an empty path or an empty node list gives code 3. The types 0
    // and 12 lie directly outside the accepted range of 1 to 11.
    const Case cases[] = {
        {0, identity, true, true, 2, "Unknown inference type 0"},
        {12, identity, true, true, 2, "Unknown inference type 12"},
        {-1, identity, true, true, 2, "Unknown inference type -1"},
        {1, "", true, true, 3, "invalid parameter! modelPath must not be empty!"},
        {1, identity, false, true, 3, "invalid parameter! iNodeCfgs.size 0 oNodeCfgs.size 1"},
        {1, identity, true, false, 3, "invalid parameter! iNodeCfgs.size 1 oNodeCfgs.size 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto p = makeParam(c.path, c.type, {"img"}, {"out"});
        if (!c.inputs) p.iNodeCfgs.clear();
        if (!c.outputs) p.oNodeCfgs.clear();
        testlog::LogCapture cap;
        standin().traceCalls(true);
        YDNNHelper h;
        EXPECT_EQ(h.init(p), c.code);
        // The trace stays empty: the parameters are rejected before even the version is asked for.
        EXPECT_EQ(standin().takeCalls(), "");
        // Exactly one line is logged, so a refusal here is not reported again by outer steps as a
        // failing runtime call is.
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].prio, 6);
        EXPECT_EQ(cap.lines()[0].tag, "QMR_ALGO_BASE");
        EXPECT_NE(cap.lines()[0].text.find("[ydnn_helper.cpp:"), std::string::npos);
        EXPECT_NE(cap.lines()[0].text.find(c.line), std::string::npos) << cap.lines()[0].text;
        // After rejected parameters the helper is still empty, so deinit answers 6. After an init
        // that failed inside the runtime it answers 0, as later tests show.
        EXPECT_EQ(h.deinit(), 6);
    }
}

TEST_F(YdnnHelperTest, TensorsAreFoundByNameOrIndex) {
    // The channel counts identify the tensor that was found: input a has 3 and m has 1, output o
    // has 1 and p has 3. The order is reversed between inputs and outputs, so a mix-up of the two
    // directions shows as well.
    const std::string path = dir.write("two.txt",
                                       "ydnn-stub 1\n"
                                       "input a 1 2 2 3 8 1/255 0\n"
                                       "input m 1 2 2 1 8 1/255 0\n"
                                       "output o 1 2 2 1 8 1/255 0\n"
                                       "op chanmin o a\n"
                                       "op copy unused a\n"
                                       "output p 1 2 2 3 8 1/255 0\n"
                                       "op mul p a m\n");
    // Node names may be empty: those tensors are taken by index.
    auto p = makeParam(path, 1, {"a", ""}, {"", "p"});
    YDNNHelper h;
    ASSERT_EQ(h.init(p), 0);
    struct Case {
        qmr::YDNNBuffType type;
        int index;
        const char* name;
        int code;
        int channels;
    };
    // A name wins over an index: index 1 with name "a" gives the 3 channels of a, not the 1 of m.
    // "m" is not found because its configured name is empty, and asking for an empty name finds
    // nothing either. Type 7 is handled as an output, since index 1 then has 3 channels. With
    // neither a name nor an index from 0 up, the code is 6 instead of 3.
    const Case cases[] = {
        {kYDNNBuffInput, -1, "a", 0, 3},  {kYDNNBuffInput, 0, nullptr, 0, 3}, {kYDNNBuffInput, 1, nullptr, 0, 1},
        {kYDNNBuffInput, 1, "a", 0, 3},   {kYDNNBuffInput, -1, "m", 3, 0},    {kYDNNBuffInput, 2, nullptr, 3, 0},
        {kYDNNBuffOutput, 0, nullptr, 0, 1}, {kYDNNBuffOutput, -1, "p", 0, 3}, {kYDNNBuffOutput, -1, "a", 3, 0},
        {static_cast<qmr::YDNNBuffType>(7), 1, nullptr, 0, 3}, {kYDNNBuffInput, -1, nullptr, 6, 0},
        {kYDNNBuffInput, -1, "", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.index) + " " + (c.name ? c.name : "(null)"));
        testlog::LogCapture cap;
        YDNNBuff b;
        EXPECT_EQ(h.getBuff(b, c.type, c.index, c.name), c.code);
        if (c.code == 0) {
            EXPECT_EQ(b.shape_nhwc[3], c.channels);
        }
        if (c.code == 3) {
            EXPECT_TRUE(cap.contains("cannot find tensorData for name"));
        }
        // Checked before setBuff is called, so the message has to come from getBuff.
        if (c.code == 6) {
            EXPECT_TRUE(cap.contains("check cond 'mImpl != nullptr && (nodeName != nullptr || index >= 0)' failed!"));
        }
        YDNNBuff s = b;
        // When the lookup failed, b holds no usable size, so 12 bytes stand in for it.
        std::vector<uint8_t> mem(static_cast<size_t>(c.code == 0 ? b.size : 12));
        s.data = mem.data();
        // setBuff must resolve the tensor exactly as getBuff did and give the same code. No run
        // follows in this test, so the memory bound here may go away at the end of each pass.
        EXPECT_EQ(h.setBuff(s, c.type, c.index, c.name), c.code);
    }
    EXPECT_EQ(h.deinit(), 0);
    // The first deinit emptied the helper, so a second one is refused instead of releasing twice.
    EXPECT_EQ(h.deinit(), 6);
}

TEST_F(YdnnHelperTest, RecordsCarryShapeTypeAndQuantisationWithFormatAndTypeMapped) {
    struct Case {
        const char* line;
        int type;
        float scale;
        int zp;
    };
    // Type 7 in the model comes out as 8 in the record, while 8 stays 8. Both format values still
    // give the shape in the order 1, 2, 2, 3. The last two numbers of a line are the scale and the
    // zero point.
    const Case cases[] = {
        {"input img 1 2 2 3 8 0.5 3", 8, 0.5f, 3},
        {"input img 1 2 2 3 7 0.25 0 format=0", 8, 0.25f, 0},
        {"input img 1 2 2 3 7 1 255 format=1", 8, 1.0f, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The same file is rewritten on each pass, which works because each helper reads it during
        // its own init.
        const std::string path = dir.write("m.txt", std::string("ydnn-stub 1\n") + c.line +
                                                        "\noutput out 1 2 2 3 8 1/255 0\nop copy out img\n");
        YDNNHelper h;
        ASSERT_EQ(h.init(makeParam(path, 1, {"img"}, {"out"})), 0);
        YDNNBuff b;
        ASSERT_EQ(h.getBuff(b, kYDNNBuffInput, -1, "img"), 0);
        EXPECT_EQ(b.shape_nhwc[0], 1);
        EXPECT_EQ(b.shape_nhwc[1], 2);
        EXPECT_EQ(b.shape_nhwc[2], 2);
        EXPECT_EQ(b.shape_nhwc[3], 3);
        EXPECT_EQ(b.type, c.type);
        // 1 x 2 x 2 x 3 elements of one byte.
        EXPECT_EQ(b.size, 12);
        EXPECT_EQ(b.data, nullptr);  // unbound, not allocated by the runtime
        // Either 0 or a negative number is accepted as meaning that no descriptor is attached.
        EXPECT_LE(b.fd, 0);
        EXPECT_EQ(b.offset, 0);
        // Comparing floats exactly is fine here, because 0.5, 0.25 and 1 have exact binary
        // representations.
        EXPECT_EQ(b.scale, c.scale);
        EXPECT_EQ(b.zeroPoint, c.zp);
        EXPECT_EQ(h.deinit(), 0);
    }
}

// q_out = clamp(round(s_in (q - z_in) / s_out) + z_out, 0, 255), halves away from zero.
TEST_F(YdnnHelperTest, QuantisationRoundTrip) {
    struct Case {
        const char* in;
        const char* out;
        double sIn, sOut;
        int zIn, zOut;
    };
    // Worked through for the second case: q = 12 gives 0.5 * (12 - 10) = 1, then 1 / 0.25 + 3 = 7.
    // There q = 0 gives -17 and is clamped to 0, q = 255 gives 493 and is clamped to 255. In the
    // last case q = 1 gives round(0.5) + 200 = 201, which shows that halves move away from zero.
    const Case cases[] = {
        {"1/255 0", "1/255 0", 1 / 255.0, 1 / 255.0, 0, 0},
        {"0.5 10", "0.25 3", 0.5, 0.25, 10, 3},
        {"0.02 128", "0.06 100", 0.02, 0.06, 128, 100},
        {"1 0", "2 200", 1, 2, 0, 200},
    };
    // 16 x 16 pixels of three channels make 768 bytes. Dividing the index by 3 gives each pixel
    // one grey value, so all 256 input values pass through all three channels.
    std::vector<uint8_t> all(256 * 3);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i / 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        const std::string path =
            dir.write("q.txt", std::string("ydnn-stub 1\ninput img 1 16 16 3 8 ") + c.in + "\noutput out 1 16 16 3 8 " +
                                   c.out + "\nop copy out img\n");
        // One type of each kind of run: type 1 downloads its output, type 6 has it written
        // directly into the bound memory.
        for (int type : {1, 6}) {
            BoundNet net;
            ASSERT_EQ(net.open(makeParam(path, type, {"img"}, {"out"})), 0);
            // Assigning to a vector may move its storage, so the input is bound again after this
            // instead of relying on the pointer set by open.
            net.in[0] = all;
            YDNNBuff b = net.inBuff[0];
            b.data = net.in[0].data();
            ASSERT_EQ(net.helper.setBuff(b, kYDNNBuffInput, -1, "img"), 0);
            ASSERT_EQ(net.helper.run(), 0);
            for (size_t i = 0; i < all.size(); ++i) {
                const double v = c.sIn * (all[i] - c.zIn);
                // The third case divides by 3 in effect, so it never lands on a half and
                // floating-point noise cannot tip the rounding. Its results run from 57 to 142,
                // which leaves the clamp unused.
                const double q = std::round(v / c.sOut) + c.zOut;
                const int want = q < 0 ? 0 : (q > 255 ? 255 : static_cast<int>(q));
                ASSERT_EQ(net.out[0][i], want) << "q " << int(all[i]);
            }
        }
    }
}

TEST_F(YdnnHelperTest, EveryFailingInitStepLeavesNothingAndASecondInitWorks) {
    struct Case {
        int type;
        const char* entry;
        int injected;
        int code;
        std::vector<std::string> lines;
    };
    // The type is chosen so that its variant really calls the entry: the GPU setting needs type 5,
    // the power settings a type such as 6, 7 or 8. An injected 0 acts as a null object, which init
    // reports as 2; negative codes come back unchanged. For ydnnTensorCreate the inner log line
    // says 5, while init still returns 2.
    const Case cases[] = {
        {1, "ydnnNetCreate", 0, 2, {"ydnnNetCreate failed! modelPath ", "initYDNN failed! ret 2"}},
        {1, "ydnnNetSetInferenceType", -9, -9, {"ydnnNetSetInferenceType failed! modelPath ", " inferType 1 ret -9"}},
        {2, "ydnnNetSetThreadsNum", -8, -8, {"ydnnNetSetThreadsNum failed! modelPath ", "ydnnNetSet failed! modelPath "}},
        {5, "ydnnNetSetGpuFloat16", -8, -8, {"ydnnNetSetGpuFloat16 failed! inferType 5 ret -8", "ydnnNetSet failed!"}},
        {6, "ydnnNetSetAllocateOutput", -7, -7, {"ydnnNetSetAllocateOutput failed! ret -7", "ydnnNetSet failed!"}},
        {7, "ydnnNetSetPowerMode", -6, -6, {"ydnnNetSetPowerMode failed! ret -6"}},
        {8, "ydnnNetSetFrequencyHint", -5, -5, {"ydnnNetSetFrequencyHint failed! ret -5"}},
        {1, "ydnnNetLoadModelFromPath", -4, -4, {"ydnnNetLoadModelFromPath failed! modelPath "}},
        {1, "ydnnNetCreateSession", 0, 2, {"ydnnNetCreateSession failed! modelPath ", " inferType 1 ret 0"}},
        {1, "ydnnSessionWarmup", -3, -3, {"ydnnSessionWarmup failed! modelPath "}},
        {9, "ydnnNetUnloadModel", -2, -2, {"ydnnNetUnloadModel failed! ret -2", "ydnnUnload failed! modelPath "}},
        {1, "ydnnSessionGetInputTensor", 0, 2,
         {"ydnnSessionGetTensor failed!", "initTensorData failed! tensorKey{0, img} ret 2", "initTensorMap failed! ret 2"}},
        {1, "ydnnSessionGetOutputTensor", 0, 2, {"initTensorData failed! tensorKey{0, out} ret 2"}},
        {1, "ydnnTensorCreate", 0, 2, {"ydnnTensorCreate failed!", "initTensorData failed! tensorKey{0, img} ret 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto p = makeParam(identity, c.type, {"img"}, {"out"});
        YDNNHelper h;
        {
            testlog::LogCapture cap;
            // The failure is armed for one call, which is why the second init below gets past the
            // same entry.
            standin().failNext(c.entry, c.injected);
            EXPECT_EQ(h.init(p), c.code);
            for (const auto& l : c.lines) EXPECT_TRUE(cap.contains(l)) << l;
            // Counted before any deinit, so the failing init itself has to release the net,
            // session and tensors it had already made.
            EXPECT_EQ(standin().live(), 0);
        }
        // The emptied helper takes a new model, and an empty one is refused again after deinit.
        ASSERT_EQ(h.init(p), 0);
        // Proves that the counter notices a loaded model; without this the zero checks around it
        // could pass for no reason.
        EXPECT_GT(standin().live(), 0);
        {
            testlog::LogCapture cap;
            // Refusing a second model must leave the first one loaded, as the successful deinit
            // afterwards confirms.
            EXPECT_EQ(h.init(p), 6);
            EXPECT_TRUE(cap.contains("a model is already loaded!"));
        }
        EXPECT_EQ(h.deinit(), 0);
        EXPECT_EQ(standin().live(), 0);
    }
    // A failed init followed by deinit (no second init) releases the emptied variant.
    YDNNHelper h;
    // The warm-up fails after the net and its session exist, so there is something to clean up.
    // What remains is a helper that refuses to run but still accepts one deinit with code 0.
    standin().failNext("ydnnSessionWarmup", -3);
    EXPECT_EQ(h.init(makeParam(identity, 1, {"img"}, {"out"})), -3);
    EXPECT_EQ(h.run(), 6);
    EXPECT_EQ(h.deinit(), 0);
}

TEST_F(YdnnHelperTest, BrokenMissingAndFolderModelPathsAreRefused) {
    struct Case {
        std::string path;
        int code;
    };
    // A path that cannot be read as a file gives -2, a file whose content is rejected gives -3.
    // The truncated model ends before its zero point, and the one without operations never
    // computes its output. The binary case passes the length 14 explicitly (12 characters of
    // header, then two bytes), as a plain C string would end at the zero byte.
    const Case cases[] = {
        {dir.path() + "/missing.txt", -2},
        {dir.path(), -2},
        {dir.write("empty.txt", ""), -3},
        {dir.write("header.txt", "ydnn-stub 2\n"), -3},
        {dir.write("trunc.txt", "ydnn-stub 1\ninput img 1 2 2 3 8 1/255"), -3},
        {dir.write("noop.txt", "ydnn-stub 1\ninput img 1 2 2 3 8 1/255 0\noutput out 1 2 2 3 8 1/255 0\n"), -3},
        {dir.write("binary.txt", std::string("ydnn-stub 1\n\0\xff", 14)), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testlog::LogCapture cap;
        YDNNHelper h;
        // The runtime's own code comes through init unchanged, and the log line repeats it
        // together with the full path.
        EXPECT_EQ(h.init(makeParam(c.path, 1, {"img"}, {"out"})), c.code);
        EXPECT_TRUE(cap.contains("ydnnNetLoadModelFromPath failed! modelPath " + c.path + " inferType 1 ret " +
                                 std::to_string(c.code)));
        EXPECT_EQ(standin().live(), 0);
        // The objects of the runtime are already gone, yet deinit still succeeds once, as after
        // other failures inside the runtime.
        EXPECT_EQ(h.deinit(), 0);
    }
}

TEST_F(YdnnHelperTest, ConfigurationCountsAgainstSessionTensors) {
    const std::string path = dir.write("three.txt",
                                       "ydnn-stub 1\n"
                                       "input a 1 2 2 1 8 1/255 0\ninput b 1 2 2 1 8 1/255 0\ninput c 1 2 2 1 8 1/255 0\n"
                                       "output o 1 2 2 3 8 1/255 0\nop concat o a b c\n");
    {
        testlog::LogCapture cap;
        YDNNHelper h;
        // Two configured inputs cannot cover the three tensors of the session. The counts are
        // known only once a session exists, so by then there is a net to release, hence the check
        // for live objects.
        EXPECT_EQ(h.init(makeParam(path, 1, {"a", "b"}, {"o"})), 3);
        EXPECT_TRUE(cap.contains("tensor num not match! iConfigNum 2 iTensorNum 3 oConfigNum 1 oTensorNum 1"));
        EXPECT_TRUE(cap.contains("initTensorMap failed! ret 3"));
        EXPECT_EQ(standin().live(), 0);
        EXPECT_EQ(h.deinit(), 0);
    }
    // A fourth configuration is ignored.
    YDNNHelper h;
    // More configurations than tensors are accepted, fewer are not. The surplus one gets no
    // record, so looking up "d" fails with 3.
    ASSERT_EQ(h.init(makeParam(path, 1, {"a", "b", "c", "d"}, {"o"})), 0);
    YDNNBuff b;
    EXPECT_EQ(h.getBuff(b, kYDNNBuffInput, -1, "d"), 3);
    // Each input is a 2 x 2 plane with one channel. Joining them by channel puts the first value
    // of each plane into the first pixel, 1, 5, 9, then 2, 6, 10 into the second.
    std::vector<std::vector<uint8_t>> in = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // Indices follow the order of the configuration, a, b, c. The one record b is reused, as
    // getBuff fills it anew for each tensor.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(h.getBuff(b, kYDNNBuffInput, i, nullptr), 0);
        b.data = in[static_cast<size_t>(i)].data();
        ASSERT_EQ(h.setBuff(b, kYDNNBuffInput, i, nullptr), 0);
    }
    std::vector<uint8_t> out(12);
    ASSERT_EQ(h.getBuff(b, kYDNNBuffOutput, -1, "o"), 0);
    b.data = out.data();
    ASSERT_EQ(h.setBuff(b, kYDNNBuffOutput, -1, "o"), 0);
    ASSERT_EQ(h.run(), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12}));
    EXPECT_EQ(h.deinit(), 0);
}

TEST_F(YdnnHelperTest, SessionNameDefaultsWhenEmpty) {
    for (const char* name : {"", "ph4x_npu"}) {
        auto p = makeParam(identity, 1, {"img"}, {"out"});
        p.sessionName = name;
        YDNNHelper h;
        ASSERT_EQ(h.init(p), 0);
        // *name is the terminating zero for the empty name, which selects the default.
        EXPECT_EQ(standin().sessionNames(), *name ? name : "DEFAULT_SESS_NAME");
        EXPECT_EQ(h.deinit(), 0);
    }
}

TEST_F(YdnnHelperTest, BuffersThatDoNotFitTheirTensorAreRefused) {
    BoundNet net;
    ASSERT_EQ(net.open(makeParam(identity, 1, {"img"}, {"out"})), 0);
    // As large as the biggest size claimed below, so no case describes more memory than there is.
    std::vector<uint8_t> mem(64, 0);
    struct Case {
        const char* what;
        int shape[4];
        int type;
        int size;
        bool data;
        int setCode;
        int runCode;
    };
    // setBuff compares the buffer with its own claims: element type, positive dimensions, memory
    // present and large enough for the given shape. It does not compare the shape with the model:
    // 1 x 2 x 2 x 4 in 16 bytes is accepted and fails at the upload with -4. The last case shows
    // that a correct binding makes the same net work again.
    const Case cases[] = {
        {"fits", {1, 2, 2, 3}, 8, 12, true, 0, 0},
        {"larger memory", {1, 2, 2, 3}, 8, 64, true, 0, 0},
        {"memory too small", {1, 2, 2, 3}, 8, 11, true, 3, 0},
        {"other element type", {1, 2, 2, 3}, 1, 64, true, 3, 0},
        {"zero channels", {1, 2, 2, 0}, 8, 12, true, 3, 0},
        {"negative batch", {-1, 2, 2, 3}, 8, 12, true, 3, 0},
        {"no memory", {1, 2, 2, 3}, 8, 12, false, 3, 0},
        {"fewer channels than the model", {1, 2, 2, 1}, 8, 12, true, 0, -4},
        {"more channels than the model", {1, 2, 2, 4}, 8, 16, true, 0, -4},
        {"two images instead of one", {2, 2, 2, 3}, 8, 24, true, 0, -4},
        {"rebound to the model's shape", {1, 2, 2, 3}, 8, 12, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testlog::LogCapture cap;
        // Starts from the record that open obtained, so fields not listed in a case keep the
        // tensor's values.
        YDNNBuff b = net.inBuff[0];
        std::memcpy(b.shape_nhwc, c.shape, sizeof(c.shape));
        b.type = c.type;
        b.size = c.size;
        b.data = c.data ? mem.data() : nullptr;
        EXPECT_EQ(net.helper.setBuff(b, kYDNNBuffInput, -1, "img"), c.setCode);
        if (c.setCode == 3) {
            EXPECT_TRUE(cap.contains("buffer does not fit tensor! nodeName img"));
        }
        // After a refused setBuff the previous binding stays in force, which is why these runs
        // still return 0.
        EXPECT_EQ(net.helper.run(), c.runCode);
        if (c.runCode != 0) {
            EXPECT_TRUE(cap.contains("ydnnTensorUpload failed! name img ret -4"));
        }
    }
}

TEST_F(YdnnHelperTest, RuntimeAllocatedTensorsCannotBeRebound) {
    auto p = makeParam(identity, 1, {"img"}, {"out"});
    // With alloc set, the runtime owns the input memory. The caller writes into the pointer it
    // gets from getBuff and may not replace it, while the output is still bound to caller memory
    // as usual.
    p.iNodeCfgs[0].alloc = true;
    YDNNHelper h;
    ASSERT_EQ(h.init(p), 0);
    YDNNBuff b;
    ASSERT_EQ(h.getBuff(b, kYDNNBuffInput, -1, "img"), 0);
    ASSERT_NE(b.data, nullptr);
    // Fills the runtime's own memory directly, so the pixels in the output below prove that run
    // reads from there.
    std::memcpy(b.data, kPixels.data(), kPixels.size());
    testlog::LogCapture cap;
    // The refusal leaves the tensor usable: the run further down still works on the bytes written
    // above.
    EXPECT_EQ(h.setBuff(b, kYDNNBuffInput, -1, "img"), 6);
    EXPECT_TRUE(cap.contains("cannot setBuff since data tensor already alloced!"));
    std::vector<uint8_t> out(12);
    YDNNBuff o;
    ASSERT_EQ(h.getBuff(o, kYDNNBuffOutput, -1, "out"), 0);
    o.data = out.data();
    ASSERT_EQ(h.setBuff(o, kYDNNBuffOutput, -1, "out"), 0);
    ASSERT_EQ(h.run(), 0);
    EXPECT_EQ(out, kPixels);
    EXPECT_EQ(h.deinit(), 0);
}

TEST_F(YdnnHelperTest, ShareBufferMemoryAtAnOffset) {
    BoundNet net;
    ASSERT_EQ(net.open(makeParam(identity, 6, {"img"}, {"out"})), 0);
    // 40 bytes with the tensor at offset 16 leave 24, enough for its 12. The zeros around it make
    // a read or write at the wrong place visible.
    std::vector<uint8_t> in(40, 0), out(40, 0);
    std::memcpy(in.data() + 16, kPixels.data(), 12);
    // One body serves both directions; comparing the address with that of in tells which one is
    // being bound.
    for (auto* v : {&in, &out}) {
        const bool input = v == &in;
        YDNNBuff b = input ? net.inBuff[0] : net.outBuff[0];
        // data stays at the start of the block and the offset is passed separately. Adding 16 to
        // the pointer as well would shift the tensor twice.
        b.data = v->data();
        b.size = 40;
        b.fd = 7;
        b.offset = 16;
        ASSERT_EQ(net.helper.setBuff(b, input ? kYDNNBuffInput : kYDNNBuffOutput, -1, input ? "img" : "out"), 0);
        YDNNBuff back;
        ASSERT_EQ(net.helper.getBuff(back, input ? kYDNNBuffInput : kYDNNBuffOutput, -1, input ? "img" : "out"), 0);
        EXPECT_EQ(back.fd, 7);
        EXPECT_EQ(back.offset, 16);
    }
    ASSERT_EQ(net.helper.run(), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 28), kPixels);
    // The bytes before the offset must stay untouched, so the output was not written from the
    // start of the block.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), std::vector<uint8_t>(16, 0));
}

TEST_F(YdnnHelperTest, PlatformPassThroughs) {
    {
        testlog::LogCapture cap;
        EXPECT_EQ(YDNNHelper::platformInit(nullptr, 1, true), 3);
        EXPECT_TRUE(cap.contains("check cond 'handle != nullptr' failed!"));
        EXPECT_EQ(YDNNHelper::platformUninit(nullptr), 3);
        EXPECT_EQ(cap.count("check cond 'handle != nullptr' failed!"), 2u);
    }
    void* handle = nullptr;
    ASSERT_EQ(YDNNHelper::platformInit(&handle, 3, true), 0);
    EXPECT_NE(handle, nullptr);
    // The platform handle counts as a live object, so forgetting platformUninit would fail the
    // check in TearDown.
    EXPECT_EQ(standin().live(), 1);
    EXPECT_EQ(YDNNHelper::platformUninit(handle), 0);
    // The helper does not remember that the handle was released; it asks the runtime again and
    // returns what that says.
    EXPECT_EQ(YDNNHelper::platformUninit(handle), -1);  // the runtime's code, passed on
    standin().traceCalls(true);
    EXPECT_EQ(YDNNHelper::buildOpenclKernels(true), 0);
    EXPECT_EQ(YDNNHelper::buildOpenclKernels(false), 0);
    standin().failNext("ydnnBuildOpenclKernels", -12);
    EXPECT_EQ(YDNNHelper::buildOpenclKernels(true), -12);
    // true is translated to 7 and false to 8. The third call was made to fail, yet it is traced
    // too, so it did reach the runtime.
    EXPECT_EQ(standin().takeCalls(),
              "ydnnBuildOpenclKernels(7) ydnnBuildOpenclKernels(8) ydnnBuildOpenclKernels(7)");
}

TEST_F(YdnnHelperTest, EmptyHelperRefusesEveryOperation) {
    YDNNHelper h;
    YDNNBuff b;
    testlog::LogCapture cap;
    EXPECT_EQ(h.getBuff(b, kYDNNBuffInput, 0, "img"), 6);
    EXPECT_EQ(h.setBuff(b, kYDNNBuffInput, 0, "img"), 6);
    EXPECT_EQ(h.run(), 6);
    EXPECT_EQ(h.deinit(), 6);
    // Only run and deinit log this exact condition. getBuff and setBuff check a longer one, where
    // the text goes on after nullptr instead of closing the quote, so they do not add to the count
    // of 2.
    EXPECT_EQ(cap.count("check cond 'mImpl != nullptr' failed!"), 2u);
}

TEST_F(YdnnHelperTest, RunFailuresArePassedOn) {
    struct Case {
        int type;
        const char* entry;
        std::string line;
    };
    // Type 6 has no download step that could fail, so it is represented by the run itself.
    const Case cases[] = {
        {1, "ydnnTensorUpload", "ydnnTensorUpload failed! name img ret -31"},
        {1, "ydnnSessionRun", "ydnnSessionRun failed! ret -31"},
        {1, "ydnnTensorDownload", "ydnnTensorDownload failed! name out ret -31"},
        {6, "ydnnSessionRun", "ydnnSessionRun failed! ret -31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        BoundNet net;
        ASSERT_EQ(net.open(makeParam(identity, c.type, {"img"}, {"out"})), 0);
        testlog::LogCapture cap;
        standin().failNext(c.entry, -31);
        EXPECT_EQ(net.helper.run(), -31);
        EXPECT_TRUE(cap.contains(c.line));
        // A failed run does not damage the net: the armed failure is used up, and the same helper
        // runs again without a new init or new bindings.
        EXPECT_EQ(net.helper.run(), 0);
    }
}

// Host-memory tensors never reach the share-buffer library (it is not on this program's path, so a
// load would log its dlopen failure).
TEST_F(YdnnHelperTest, HostMemoryNeverOpensTheShareBufferLibrary) {
    // Declared outside the block so that it also captures what the helpers log while they are
    // destroyed.
    testlog::LogCapture cap;
    {
        auto p = makeParam(identity, 1, {"img"}, {"out"});
        p.iNodeCfgs[0].alloc = true;  // runtime-allocated host memory
        BoundNet net;
        ASSERT_EQ(net.helper.init(p), 0);
        YDNNHelper failed;
        // Makes a type 6 init stop at its first tensor, so the cleanup of a half-built net is
        // covered besides the normal release.
        standin().failNext("ydnnTensorCreate", 0);
        EXPECT_EQ(failed.init(makeParam(identity, 6, {"img"}, {"out"})), 2);
    }
    EXPECT_FALSE(cap.contains("libzelo_platform_common.so"));
}

// A helper that owners forget to deinit releases its runtime objects when destroyed.
TEST_F(YdnnHelperTest, DestructorReleasesWhatIsLeft) {
    {
        BoundNet net;
        ASSERT_EQ(net.open(makeParam(identity, 1, {"img"}, {"out"})), 0);
        // This helper is emptied by hand, so its destructor must cope with having nothing to
        // release.
        ASSERT_EQ(net.helper.deinit(), 0);
        YDNNHelper other;
        ASSERT_EQ(other.init(makeParam(identity, 1, {"img"}, {"out"})), 0);
        // other is never given a deinit. Since objects exist here and none after the block, its
        // destructor must have released them.
        EXPECT_GT(standin().live(), 0);
    }
    EXPECT_EQ(standin().live(), 0);
}

}  // namespace
