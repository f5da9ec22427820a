// The exported functions as a host sees them: argument checks, the handle's state order, the version
// record, the log levels, and the frames that are passed through unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app_test_util.h"

using apptest::HostImage;
using apptest::LogCapture;

namespace {

// 64 x 48 keeps every derived plane whole: the interleaved chroma has kH / 2 = 24 rows of kW = 64
// bytes, and the quarter-size masks are 16 x 12. Some tests write 16 and 12 out as literals, so
// changing these sizes means changing those too.
constexpr int32_t kW = 64;
constexpr int32_t kH = 48;

// A handle through create and init (init at kW x kH in `format`).
struct Handle {
    // Stays null when create fails, and the destructor then skips the destroy call.
    Ph4xRelightHandle h = nullptr;
    // A constructor cannot use ASSERT, so a failure is only recorded. A test has to assert
    // initResult == 0 before it uses h; that one check covers a failed create as well, because
    // init is then not run and initResult keeps its -1.
    explicit Handle(uint32_t format = kYIFormatNV21, uint32_t mode = AdaptiveRelighting) {
        Ph4xRelightCreateParam cp = apptest::createParam(mode);
        h = zeloPH4XRelightCreate(&cp);
        if (h != nullptr) {
            Ph4xRelightInitParam ip = apptest::initParam(kW, kH, format);
            initResult = zeloPH4XRelightInit(h, &ip);
        }
    }
    // Destroys without an uninit first, which the DestroyAfterInit row of the state table shows is
    // accepted. A test that wants the uninit log lines calls uninit itself.
    ~Handle() {
        if (h != nullptr) zeloPH4XRelightDestroy(h);
    }
    // -1 is none of the codes the tests expect, so it marks an init that never ran.
    int32_t initResult = -1;
};

// Both helpers rebuild a log line around the source text of a condition, so an argument must match
// the library's spelling to the space: check("handle != NULL") looks for "check cond 'handle !=
// NULL' failed!". An argument cut short does not match here, because the closing quote follows it.
std::string check(const char* cond) { return std::string("check cond '") + cond + "' failed!"; }
std::string expr(const char* e) { return std::string("expression: '") + e + "' failed!"; }

}  // namespace

// ---- arguments ---------------------------------------------------------------------------------

TEST(ExportedFunctions, NullArgumentsGiveInvalidParamAndTheCheckLine) {
    // This handle is created but never initialised. SetParam gives 6 in that state, so the 3
    // expected from its null-value row also shows that arguments are checked before the state.
    Ph4xRelightCreateParam cp = apptest::createParam();
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
    ASSERT_NE(h, nullptr);
    Ph4xRelightInitParam ip = apptest::initParam(kW, kH, kYIFormatNV21);
    Ph4xRelightProcessParam pp{};
    // A marker value: GetParam is handed its address with a null handle and must leave it at 7.
    int32_t value = 7;

    // The expected code is a field because the rows differ: GetLastError(null) logs the failed
    // check like the others but returns 0, not 3.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t expected;
        const char* line;
    };
    // The lambdas capture the locals above by reference, so the table may only be run while this
    // test's scope is alive and before h is destroyed below.
    const std::vector<Case> cases = {
        {"Init(null, p)", [&] { return zeloPH4XRelightInit(nullptr, &ip); }, 3, "handle != NULL && param != NULL"},
        {"Init(h, null)", [&] { return zeloPH4XRelightInit(h, nullptr); }, 3, "handle != NULL && param != NULL"},
        {"Process(null, p)", [&] { return zeloPH4XRelightProcess(nullptr, &pp); }, 3,
         "handle != NULL && param != NULL"},
        {"Process(h, null)", [&] { return zeloPH4XRelightProcess(h, nullptr); }, 3,
         "handle != NULL && param != NULL"},
        {"Uninit(null)", [&] { return zeloPH4XRelightUninit(nullptr); }, 3, "handle != NULL"},
        {"Destroy(null)", [&] { return zeloPH4XRelightDestroy(nullptr); }, 3, "handle != NULL"},
        {"SetParam(null, v)", [&] { return zeloPH4XRelightSetParam(nullptr, 0, &value); }, 3,
         "handle != NULL && value != NULL"},
        {"SetParam(h, null)", [&] { return zeloPH4XRelightSetParam(h, 0, nullptr); }, 3,
         "handle != NULL && value != NULL"},
        {"GetParam(null, v)", [&] { return zeloPH4XRelightGetParam(nullptr, 0, &value); }, 3,
         "handle != NULL && value != NULL"},
        {"GetParam(h, null)", [&] { return zeloPH4XRelightGetParam(h, 0, nullptr); }, 3,
         "handle != NULL && value != NULL"},
        {"SetDebugLevel(null)", [&] { return zeloPH4XRelightSetDebugLevel(nullptr, 3); }, 3, "handle != NULL"},
        {"Abort(null)", [&] { return zeloPH4XRelightAbort(nullptr); }, 3, "handle != NULL"},
        {"GetLastError(null)", [&] { return zeloPH4XRelightGetLastError(nullptr); }, 0, "handle != NULL"},
    };
    for (const Case& c : cases) {
        // A new capture for each row ties the line to this row's call; several rows share the same
        // text, and an earlier one would otherwise satisfy a later one.
        LogCapture log;
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_TRUE(log.contains(check(c.line))) << c.name;
    }
    EXPECT_EQ(value, 7);  // nothing written through the value pointer
    EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
}

TEST(ExportedFunctions, CreateRefusesMissingRecordOrPaths) {
    // One combined condition guards the record and both paths, so the three refusals log the same
    // text and the log does not tell which pointer was null.
    const char* line = "param != NULL && param->effectConfPath != NULL && param->modelConfPath != NULL";
    Ph4xRelightCreateParam noEffect = apptest::createParam();
    noEffect.effectConfPath = nullptr;
    Ph4xRelightCreateParam noModel = apptest::createParam();
    noModel.modelConfPath = nullptr;
    // The casts give the list one element type; a bare nullptr next to two non-const pointers
    // would not deduce.
    for (const Ph4xRelightCreateParam* p : {static_cast<const Ph4xRelightCreateParam*>(nullptr),
                                            static_cast<const Ph4xRelightCreateParam*>(&noEffect),
                                            static_cast<const Ph4xRelightCreateParam*>(&noModel)}) {
        LogCapture log;
        EXPECT_EQ(zeloPH4XRelightCreate(p), nullptr);
        EXPECT_TRUE(log.contains(check(line)));
        // A create that gets past the check prints its level on such a line, as the log level test
        // below relies on.
        EXPECT_FALSE(log.contains("logLevel = "));  // nothing else happened
    }
}

TEST(ExportedFunctions, CreateAcceptsEveryModeAndRefusesMode7) {
    // Covers both ends of the accepted range, 0 and 6; the 7 tried afterwards is the first value
    // beyond it.
    for (uint32_t mode = 0; mode <= 6; ++mode) {
        Ph4xRelightCreateParam cp = apptest::createParam(mode);
        Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
        EXPECT_NE(h, nullptr) << mode;
        EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
    }
    LogCapture log;
    Ph4xRelightCreateParam cp = apptest::createParam(7);
    EXPECT_EQ(zeloPH4XRelightCreate(&cp), nullptr);
    // Create returns a handle and no code, so the reason for a null shows only in the log. Three
    // lines are expected: the failed range test, the failed result check of its caller, and the
    // final message carrying the code, 3.
    EXPECT_TRUE(log.contains(expr("param.mode >= RelightingMode::DehazeAndAdaptiveRelighting && "
                                  "param.mode <= RelightingMode::ButterflyRelighting")));
    EXPECT_TRUE(log.contains(expr("retAlgoFlowCreate == YDKResultSuccess")));
    EXPECT_TRUE(log.contains("algo->create failed! ret 3"));
}

TEST(ExportedFunctions, CallsOnAValidHandleThatChangeNothing) {
    // Initialised on purpose: SetParam answers 6 on a handle that is only created.
    Handle app;
    ASSERT_EQ(app.initResult, 0);
    int32_t value = 11;
    // Abort gives 4 on a good handle, against 3 for a null one, so a host cannot take a non-zero
    // result here as a sign of a bad handle.
    EXPECT_EQ(zeloPH4XRelightAbort(app.h), 4);
    EXPECT_EQ(zeloPH4XRelightSetDebugLevel(app.h, 6), 0);
    EXPECT_EQ(zeloPH4XRelightGetParam(app.h, 1, &value), 0);
    // GetParam reports success without writing, so a caller reads back whatever its variable held
    // before.
    EXPECT_EQ(value, 11);
    EXPECT_EQ(zeloPH4XRelightSetParam(app.h, 1, &value), 0);
    EXPECT_EQ(zeloPH4XRelightGetLastError(app.h), 0);
}

TEST(ExportedFunctions, VersionRecordIsOneFixedObject) {
    const Ph4xRelightVersion* v = zeloPH4XRelightGetVersion();
    ASSERT_NE(v, nullptr);
    // Compares addresses, not contents: repeated calls must hand out the same record.
    EXPECT_EQ(zeloPH4XRelightGetVersion(), v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 5u);
    EXPECT_EQ(v->build, 1701u);
    // The string repeats the three numbers checked above, and the log level test looks for it too,
    // so a version change has to touch all of these places together.
    EXPECT_STREQ(v->version, "libzelo_ph4x_relight.so V1.5.1701");
    // The shape is that of the compiler's __DATE__ and __TIME__. The " +" is needed because
    // __DATE__ pads a one-digit day with a second space, as in "Jan  5"; regex_match also rejects
    // any text before or after.
    EXPECT_TRUE(std::regex_match(std::string(v->buildDate),
                                 std::regex("Compiled on [A-Z][a-z]{2} +[0-9]{1,2} [0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << v->buildDate;
}

// ---- state order -------------------------------------------------------------------------------

enum class Call { Init, InitBad, Process, Uninit, SetParam };

// calls and results run in parallel: results[i] is the code expected from calls[i]. Both lists
// must have the same length, since the loop counts over calls and indexes results without a check.
struct StateCase {
    const char* name;
    std::vector<Call> calls;
    std::vector<int32_t> results;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateOrder : public ::testing::TestWithParam<StateCase> {};

// Replays one row of calls on a fresh handle, comparing the code after each, then destroys the
// handle in whatever state the row left it: created, initialised, failed init or uninitialised.
// The images are set up once, so repeated Process calls in a row work on the same buffers.
TEST_P(StateOrder, CallsGiveTheirCodesAndDestroyAlwaysFrees) {
    const StateCase& c = GetParam();
    Ph4xRelightCreateParam cp = apptest::createParam();
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
    ASSERT_NE(h, nullptr);
    HostImage src(kYIFormatNV21, kW, kH, kW);
    HostImage dst(kYIFormatNV21, kW, kH, kW);
    HostImage mask(kYIFormatGray, kW / 4, kH / 4, kW / 4);
    src.fillPattern(1);
    int32_t value = 0;
    for (size_t i = 0; i < c.calls.size(); ++i) {
        // No row expects -1, so a new Call value without a branch in the switch fails the
        // comparison.
        int32_t r = -1;
        switch (c.calls[i]) {
            case Call::Init: {
                Ph4xRelightInitParam ip = apptest::initParam(kW, kH, kYIFormatNV21);
                r = zeloPH4XRelightInit(h, &ip);
                break;
            }
            case Call::InitBad: {
                // Only the width is bad, so the 3 comes from the parameter and not from the state;
                // the rows use it to see what a refused init leaves behind.
                Ph4xRelightInitParam ip = apptest::initParam(0, kH, kYIFormatNV21);
                r = zeloPH4XRelightInit(h, &ip);
                break;
            }
            case Call::Process: {
                // Zero-initialised, so the face count is 0 and the frame is passed through. The
                // row therefore tests the state order alone and does not depend on relighting.
                Ph4xRelightProcessParam pp{};
                pp.srcImg.image = src.image;
                pp.dstImg.image = dst.image;
                pp.maskBody = pp.maskSkin = pp.maskHair = mask.image;
                r = zeloPH4XRelightProcess(h, &pp);
                break;
            }
            case Call::Uninit: r = zeloPH4XRelightUninit(h); break;
            case Call::SetParam: r = zeloPH4XRelightSetParam(h, 0, &value); break;
        }
        // The index is printed because a row may hold the same call twice, as UninitTwice does.
        EXPECT_EQ(r, c.results[i]) << c.name << ", call " << i;
    }
    EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);  // leaks show under AddressSanitizer
}

// Read the codes as 0 for success, 3 for a refused parameter and 6 for a wrong state. {3, 0, 0} in
// InitAfterFailedInit means a refused init leaves the handle in its created state, while {0, 0, 6,
// 6} in NoWayBackAfterUninit means uninit does not lead back there. The names become part of the
// test names, so they must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, StateOrder,
    ::testing::Values(StateCase{"DestroyAfterCreate", {}, {}},
                      StateCase{"ProcessBeforeInit", {Call::Process}, {6}},
                      StateCase{"UninitBeforeInit", {Call::Uninit}, {6}},
                      StateCase{"SetParamBeforeInit", {Call::SetParam}, {6}},
                      StateCase{"DestroyAfterInit", {Call::Init}, {0}},
                      StateCase{"DestroyAfterFailedInit", {Call::InitBad}, {3}},
                      StateCase{"InitAfterFailedInit", {Call::InitBad, Call::Init, Call::Process}, {3, 0, 0}},
                      StateCase{"InitTwice", {Call::Init, Call::Init}, {0, 6}},
                      StateCase{"UninitTwice", {Call::Init, Call::Uninit, Call::Uninit}, {0, 0, 6}},
                      StateCase{"NoWayBackAfterUninit", {Call::Init, Call::Uninit, Call::Init, Call::Process},
                                {0, 0, 6, 6}},
                      StateCase{"ProcessManyTimes", {Call::Init, Call::Process, Call::Process, Call::Uninit},
                                {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(StateOrderLog, WrongStateNamesTheRequiredState) {
    Ph4xRelightCreateParam cp = apptest::createParam();
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
    ASSERT_NE(h, nullptr);
    {
        // The braces end each capture before the next step, so a line from one call cannot answer
        // for another.
        LogCapture log;
        EXPECT_EQ(zeloPH4XRelightUninit(h), 6);
        EXPECT_TRUE(log.contains(check("mState == INITED")));
    }
    Ph4xRelightInitParam ip = apptest::initParam(kW, kH, kYIFormatNV12);
    ASSERT_EQ(zeloPH4XRelightInit(h, &ip), 0);
    {
        LogCapture log;
        // The record is the same one that has just succeeded, so only the state can be the cause
        // of the 6.
        EXPECT_EQ(zeloPH4XRelightInit(h, &ip), 6);
        EXPECT_TRUE(log.contains(check("mState == CREATED")));
    }
    {
        LogCapture log;
        // The width is good and only the height is negative, so the logged expression has to name
        // the height.
        Ph4xRelightInitParam bad = apptest::initParam(kW, -4, kYIFormatNV12);
        Ph4xRelightCreateParam cp2 = apptest::createParam();
        // A second handle is needed because h is already initialised and refuses a further init
        // with 6.
        Ph4xRelightHandle h2 = zeloPH4XRelightCreate(&cp2);
        EXPECT_EQ(zeloPH4XRelightInit(h2, &bad), 3);
        EXPECT_TRUE(log.contains(expr("param.height > 0")));
        // The same refusal is logged twice: by the parameter test itself and again by the caller
        // that checks its result.
        EXPECT_TRUE(log.contains(expr("retAlgoFlowInit == YDKResultSuccess")));
        EXPECT_EQ(zeloPH4XRelightDestroy(h2), 0);
    }
    EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
}

// ---- log levels --------------------------------------------------------------------------------

TEST(LogLevels, CreateSetsBothLevelsAndThePropertyOverridesTheUtilityLevel) {
    struct Case {
        const char* property;  // nullptr: unset
        int32_t logLevel;
        const char* printed;   // the "logLevel = %d" line
        bool utilityDebug;     // utility debug lines (level >= 4) are written
        bool pipelineDebug;    // pipeline debug lines (level <= 3) are written
    };
    // The two levels work in opposite directions. With no property both follow logLevel: 2 turns
    // on pipeline debug only, 4 turns on utility debug only. The property replaces just the
    // utility level, so {"4", 2} leaves the pipeline at 2 and turns on both. A property of "-1" is
    // ignored and the printed level falls back to 3.
    const Case cases[] = {
        {nullptr, 2, "logLevel = 2", false, true},
        {nullptr, 4, "logLevel = 4", true, false},
        {"4", 2, "logLevel = 4", true, true},
        {"-1", 3, "logLevel = 3", false, true},
    };
    for (const Case& c : cases) {
        // Properties outlast a handle, and the rows without one need it really unset. The new
        // value must also be in place before create, which is the call that prints the resulting
        // level.
        zeloPlatformPropertiesClear();
        if (c.property != nullptr) __system_property_set("vendor.zelo.3rovoduvo.log_level", c.property);
        LogCapture log;
        Ph4xRelightCreateParam cp = apptest::createParam(AdaptiveRelighting, c.logLevel);
        Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(log.contains(c.printed)) << c.printed;
        EXPECT_TRUE(log.contains("version  = libzelo_ph4x_relight.so V1.5.1701"));
        // Nothing but create has run on this handle yet, so the line must come from create under
        // the pipeline level given to it.
        EXPECT_EQ(log.contains("context.mode = 4"), c.pipelineDebug) << c.printed;
        // SetDebugLevel changes neither level.
        EXPECT_EQ(zeloPH4XRelightSetDebugLevel(h, 6), 0);
        Ph4xRelightInitParam ip = apptest::initParam(kW, kH, kYIFormatNV21);
        ASSERT_EQ(zeloPH4XRelightInit(h, &ip), 0);
        ASSERT_EQ(zeloPH4XRelightUninit(h), 0);
        // Checked after SetDebugLevel(h, 6) on purpose: had that call raised the utility level,
        // the rows with level 2 or 3 would print this line as well.
        EXPECT_EQ(log.contains("deinit total timecost"), c.utilityDebug) << c.printed;
        EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
    }
    // Later tests in the same process would otherwise create their handles under the last row's
    // property.
    zeloPlatformPropertiesClear();
}

TEST(LogLevels, PipelineCheckLineHasTheExpressionAndTheRelativeSourcePath) {
    Handle app;
    ASSERT_EQ(app.initResult, 0);
    HostImage src(kYIFormatNV21, kW, kH, kW);
    // The size and pitches equal the source's and only the format differs, which is enough to fail
    // the combined size-and-format condition.
    HostImage dst(kYIFormatNV12, kW, kH, kW);
    HostImage mask(kYIFormatGray, 16, 12, 16);
    Ph4xRelightProcessParam pp{};
    pp.srcImg.image = src.image;
    pp.dstImg.image = dst.image;
    pp.maskBody = pp.maskSkin = pp.maskHair = mask.image;
    LogCapture log;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(zeloPH4XRelightProcess(app.h, &pp), 3);
    // Text written through stdio may still sit in its buffer; it has to reach the captured stream
    // before the capture is read.
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The standard-output half of the pair carries the tag in front.
    EXPECT_NE(out.find("[3ROvoduvoing] [error] expression: 'imageSrc.isSameSizeAndFormatWith(imageDst)' failed! "
                       "(src/relighting/3rovoduvo_algo_flow.cpp:"),
              std::string::npos)
        << out;
    // The checks in the loop run only for a matching record; without this flag the test would pass
    // when no such record exists.
    bool found = false;
    for (const auto& r : zplat::capturedLog()) {
        if (r.text.find("isSameSizeAndFormatWith(imageDst)") == std::string::npos) continue;
        found = true;
        EXPECT_EQ(r.tag, "[3ROvoduvoing]");
        EXPECT_EQ(r.prio, 6);
        // In the captured record the tag is a field of its own, so the text starts at "[error]".
        // The whole text must match, including the relative path and the final newline, while the
        // source line is left as digits so that edits to that source do not break the test.
        EXPECT_TRUE(std::regex_match(
            r.text, std::regex("\\[error\\] expression: 'imageSrc\\.isSameSizeAndFormatWith\\(imageDst\\)' failed! "
                               "\\(src/relighting/3rovoduvo_algo_flow\\.cpp:[0-9]+\\)\n")))
            << r.text;
    }
    EXPECT_TRUE(found);
}

// NV12/NV21 frames have even sizes no larger than the image kernels take: Init refuses the others
// with 3 and the handle stays ready for a good Init.
TEST(ExportedFunctions, InitRefusesOddAndOversizedFrames) {
    // The first three sizes are odd in both directions, in height only and in width only. 32762 is
    // even, so the last two can be refused only for being too large, once in each direction.
    const int32_t sizes[][2] = {{63, 47}, {64, 47}, {63, 48}, {32762, 48}, {64, 32762}};
    for (const auto& size : sizes) {
        Ph4xRelightCreateParam cp = apptest::createParam();
        Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
        ASSERT_NE(h, nullptr);
        Ph4xRelightInitParam bad = apptest::initParam(size[0], size[1], kYIFormatNV12);
        EXPECT_EQ(zeloPH4XRelightInit(h, &bad), 3) << size[0] << "x" << size[1];
        // Run on the same handle, so a refusal that had moved the state on would show up here as
        // 6.
        Ph4xRelightInitParam good = apptest::initParam(kW, kH, kYIFormatNV12);
        EXPECT_EQ(zeloPH4XRelightInit(h, &good), 0) << size[0] << "x" << size[1];
        EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
    }
}

// ---- frames ------------------------------------------------------------------------------------

struct FrameCase {
    const char* name;
    uint32_t format;
    // One luma pitch serves both images because a destination with another luma pitch is refused
    // with 3. The chroma pitches may differ, hence the two fields below.
    int32_t stride0;
    int32_t srcStride1;
    int32_t dstStride1;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: it only binds the parameter type for TEST_P.
class PassThrough : public ::testing::TestWithParam<FrameCase> {};

// A bright frame under a full body mask: the luminance gate lets it through, so only the face
// description decides.
TEST_P(PassThrough, FramesWithoutAUsableFaceAreCopiedByteForByte) {
    const FrameCase& fc = GetParam();
    struct FaceCase {
        const char* name;
        int32_t faces;
        uint32_t outline;
        const char* warning;
    };
    // The first row has a valid outline count but no face, so the face count alone decides. The -1
    // row makes sure that a negative count is treated as no face and not merely compared with 0.
    // The last two have a face but a wrong count of points, which gives a different warning.
    const FaceCase faceCases[] = {
        {"no face", 0, 103, "copy image src to image dst, no face detected or luminance invalid!"},
        {"negative face count", -1, 0, "copy image src to image dst, no face detected or luminance invalid!"},
        {"68 outline points", 1, 68, "copy image src to image dst, wrong outline coords size!"},
        {"0 outline points", 1, 0, "copy image src to image dst, wrong outline coords size!"},
    };
    Handle app(fc.format);
    ASSERT_EQ(app.initResult, 0);
    for (const FaceCase& face : faceCases) {
        HostImage src(fc.format, kW, kH, fc.stride0, fc.srcStride1);
        HostImage dst(fc.format, kW, kH, fc.stride0, fc.dstStride1);
        // The pitch is 19 for 16 mask pixels, so code that takes the mask rows as packed would
        // read from the wrong places.
        HostImage mask(kYIFormatGray, kW / 4, kH / 4, kW / 4 + 3);
        src.fillPattern(3);
        // Replaces the patterned luma by values from 150 to 249, since (r + c) % 100 adds at most
        // 99, and leaves the chroma pattern alone. A dark frame would be copied under the first
        // warning, and the outline rows would then never reach their own.
        for (int p = 0; p < src.planes(); ++p)
            for (int32_t r = 0; r < src.rows(p); ++r)
                for (int32_t c = 0; c < kW; ++c)
                    if (p == 0) *src.at(0, r, c) = static_cast<uint8_t>(150 + (r + c) % 100);
        mask.fill(255, 0);
        Ph4xRelightProcessParam pp{};
        pp.srcImg.image = src.image;
        pp.dstImg.image = dst.image;
        pp.maskBody = pp.maskSkin = pp.maskHair = mask.image;
        pp.faces.numFaceDetected = face.faces;
        pp.faces.numCoordsOutline = face.outline;  // outlines, poses, rects: null, never read
        LogCapture log;
        EXPECT_EQ(zeloPH4XRelightProcess(app.h, &pp), 0) << face.name;
        EXPECT_TRUE(log.contains(face.warning)) << face.name;
        EXPECT_TRUE(apptest::samePixels(src, dst)) << face.name;
        EXPECT_TRUE(dst.guardIntact()) << face.name;
        EXPECT_TRUE(src.guardIntact()) << face.name;
    }
    // Passed-through frames neither wait for the model loading nor queue a model task.
    LogCapture log;
    // Called here and not left to the destructor of Handle, so that its log lines fall into this
    // capture; the destructor then only destroys.
    EXPECT_EQ(zeloPH4XRelightUninit(app.h), 0);
    EXPECT_TRUE(log.contains("albedo normal model init joined in RelightingFlow::deinit()!"));
    EXPECT_FALSE(log.contains("albedo normal model process joined"));
}

// The odd rows give three different pitches. NV21OddStrides has 67 for luma, 71 for the source
// chroma and 65 for the destination chroma, so a copy that steps both chroma planes by one pitch,
// or takes rows as packed, ends up with wrong pixels.
INSTANTIATE_TEST_SUITE_P(Frames, PassThrough,
                         ::testing::Values(FrameCase{"NV21", kYIFormatNV21, kW, kW, kW},
                                           FrameCase{"NV12", kYIFormatNV12, kW, kW, kW},
                                           FrameCase{"NV21OddStrides", kYIFormatNV21, kW + 3, kW + 7, kW + 1},
                                           FrameCase{"NV12OddStrides", kYIFormatNV12, kW + 5, kW + 1, kW + 9}),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// Host planes that end right after the pixels of their last row, each its own heap block: the
// pass-through reads and writes nothing past them (AddressSanitizer build).
TEST(PassThroughPlanes, PlanesEndingAfterTheirLastPixels) {
    const int32_t pitch0 = kW + 5;
    const int32_t srcPitch1 = kW + 3;
    const int32_t dstPitch1 = kW + 11;
    // The last row has no padding. For the luma that is 47 * 69 + 64 = 3307 bytes, not 48 * 69 =
    // 3312, so copying pitch times rows in one block would run 5 bytes past the end of the heap
    // block.
    auto plane = [](int32_t rows, int32_t pitch) {
        return std::vector<uint8_t>(static_cast<size_t>(rows - 1) * pitch + kW);
    };
    std::vector<uint8_t> srcY = plane(kH, pitch0), srcUV = plane(kH / 2, srcPitch1);
    std::vector<uint8_t> dstY = plane(kH, pitch0), dstUV = plane(kH / 2, dstPitch1);
    // Luma from 150 to 250 keeps the frame bright enough for the luminance gate, so the pass with
    // one face gets as far as the outline test.
    for (size_t i = 0; i < srcY.size(); ++i) srcY[i] = static_cast<uint8_t>(150 + i % 101);
    // The product wraps at 256, and as 7 is odd, 256 consecutive bytes are all different; a row
    // copied from a wrong offset is therefore noticed.
    for (size_t i = 0; i < srcUV.size(); ++i) srcUV[i] = static_cast<uint8_t>(i * 7);
    // The returned image only points into the two vectors. They must outlive it and must not be
    // resized while it is in use.
    auto frame = [](std::vector<uint8_t>& y, int32_t pitchY, std::vector<uint8_t>& uv, int32_t pitchUV) {
        YImage img{};
        img.format = kYIFormatNV12;
        img.width = kW;
        img.height = kH;
        img.data[0] = y.data();
        img.data[1] = uv.data();
        img.stride[0] = pitchY;
        img.stride[1] = pitchUV;
        return img;
    };
    HostImage mask(kYIFormatGray, kW / 4, kH / 4, kW / 4);
    mask.fill(255, 0);

    Handle app(kYIFormatNV12);
    ASSERT_EQ(app.initResult, 0);
    for (int32_t faces : {0, 1}) {  // no face; one face with an outline of 68 points
        // Clears what the previous pass copied, or the second pass would succeed without writing
        // anything.
        std::fill(dstY.begin(), dstY.end(), 0);
        std::fill(dstUV.begin(), dstUV.end(), 0);
        Ph4xRelightProcessParam pp{};
        pp.srcImg.image = frame(srcY, pitch0, srcUV, srcPitch1);
        pp.dstImg.image = frame(dstY, pitch0, dstUV, dstPitch1);
        pp.maskBody = pp.maskSkin = pp.maskHair = mask.image;
        pp.faces.numFaceDetected = faces;
        pp.faces.numCoordsOutline = 68;
        ASSERT_EQ(zeloPH4XRelightProcess(app.h, &pp), 0) << faces;
        for (int32_t r = 0; r < kH; ++r)
            for (int32_t c = 0; c < kW; ++c)
                ASSERT_EQ(dstY[r * pitch0 + c], srcY[r * pitch0 + c]) << faces << " luma " << r << "," << c;
        // Chroma has half the rows but the same kW bytes in each, as every 2 x 2 block of pixels
        // shares one interleaved pair. Source and destination are indexed by their own pitches, 67
        // and 75.
        for (int32_t r = 0; r < kH / 2; ++r)
            for (int32_t c = 0; c < kW; ++c)
                ASSERT_EQ(dstUV[r * dstPitch1 + c], srcUV[r * srcPitch1 + c]) << faces << " chroma " << r << "," << c;
    }
}

// Everything a host can get wrong about one frame: each case is refused with 3 before anything is
// written, and the destination keeps its bytes.
TEST(FrameChecks, BadFramesAreRefusedAndTheDestinationIsUntouched) {
    // spoil breaks one thing in an otherwise good parameter record, and line is the condition that
    // must report it.
    struct Case {
        const char* name;
        std::function<void(Ph4xRelightProcessParam&)> spoil;
        const char* line;
    };
    // line is searched as a substring, so a row may give just the beginning of a long condition,
    // as "rotation -90" does. In the row with the destination chroma inside its luma, the chroma
    // starts at byte 64 * 44 = 2816 of a luma plane of 64 * 48 = 3072 bytes, so the two share the
    // last four luma rows.
    const std::vector<Case> cases = {
        {"rotation 45", [](Ph4xRelightProcessParam& p) { p.rotation = 45; },
         "param.rotation == 0 || param.rotation == 90 || param.rotation == 180 || param.rotation == 270 || "
         "param.rotation == 360"},
        {"rotation -90", [](Ph4xRelightProcessParam& p) { p.rotation = -90; }, "param.rotation == 0"},
        {"destination format", [](Ph4xRelightProcessParam& p) { p.dstImg.image.format = kYIFormatNV12; },
         "imageSrc.isSameSizeAndFormatWith(imageDst)"},
        {"destination height", [](Ph4xRelightProcessParam& p) { p.dstImg.image.height = kH - 2; },
         "imageSrc.isSameSizeAndFormatWith(imageDst)"},
        {"destination pitch", [](Ph4xRelightProcessParam& p) { p.dstImg.image.stride[0] = kW + 2; },
         "imageSrc.isSameSizeAndFormatWith(imageDst)"},
        {"destination without pixels", [](Ph4xRelightProcessParam& p) { p.dstImg.image.data[0] = nullptr; },
         "imageDst.isValid()"},
        {"source format", [](Ph4xRelightProcessParam& p) {
             // Both formats are changed together; with only one changed, the comparison of source
             // and destination would refuse the frame under a different condition.
             p.srcImg.image.format = kYIFormatGray;
             p.dstImg.image.format = kYIFormatGray;
         },
         "imageSrc.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8})"},
        {"mask format", [](Ph4xRelightProcessParam& p) { p.maskSkin.format = kYIFormatNV21; },
         "maskSkin.isFormat(cv::XFMT_GRAY_U8)"},
        {"mask without pixels", [](Ph4xRelightProcessParam& p) { p.maskHair.data[0] = nullptr; },
         "maskHair.isValid()"},
        // The chroma planes are checked too.
        {"source without chroma", [](Ph4xRelightProcessParam& p) { p.srcImg.image.data[1] = nullptr; },
         "imageSrc.data[1] != nullptr && imageSrc.stride[1] >= imageSrc.width"},
        {"destination without chroma", [](Ph4xRelightProcessParam& p) { p.dstImg.image.data[1] = nullptr; },
         "imageDst.data[1] != nullptr && imageDst.stride[1] >= imageDst.width"},
        {"short chroma pitch", [](Ph4xRelightProcessParam& p) { p.dstImg.image.stride[1] = kW - 1; },
         "imageDst.data[1] != nullptr && imageDst.stride[1] >= imageDst.width"},
        // 4:2:0 frames have even sizes.
        {"odd width",
         [](Ph4xRelightProcessParam& p) {
             // Both widths become 63 so that the images still agree in size and only the evenness
             // test can object.
             p.srcImg.image.width = kW - 1;
             p.dstImg.image.width = kW - 1;
         },
         "imageSrc.width % 2 == 0 && imageSrc.height % 2 == 0"},
        {"odd height",
         [](Ph4xRelightProcessParam& p) {
             p.srcImg.image.height = kH - 1;
             p.dstImg.image.height = kH - 1;
         },
         "imageSrc.width % 2 == 0 && imageSrc.height % 2 == 0"},
        // The planes of one frame must not share bytes.
        {"destination chroma inside its luma",
         [](Ph4xRelightProcessParam& p) { p.dstImg.image.data[1] = p.dstImg.image.data[0] + kW * (kH - 4); },
         "!planesOverlap(imageDst)"},
        {"source chroma inside its luma",
         [](Ph4xRelightProcessParam& p) { p.srcImg.image.data[1] = p.srcImg.image.data[0] + 1; },
         "!planesOverlap(imageSrc)"},
        // A frame with a face meets the GPU side, which is sized at init.
        {"face frame smaller than at init",
         [](Ph4xRelightProcessParam& p) {
             // The size alone is not an error, since a frame without a face is copied at any size.
             // The face with 103 outline points is what takes this one to the comparison with the
             // init size.
             p.srcImg.image.height = kH / 2;
             p.dstImg.image.height = kH / 2;
             p.faces.numFaceDetected = 1;
             p.faces.numCoordsOutline = 103;
         },
         "imageSrc.width == mFrameWidth && imageSrc.height == mFrameHeight"},
        // A face that passes the outline test must come with its records.
        {"outline pointer missing",
         [](Ph4xRelightProcessParam& p) {
             // The count of 103 passes the outline test and the frame keeps its init size, so the
             // null pointer is the only thing left to refuse.
             p.faces.numFaceDetected = 1;
             p.faces.numCoordsOutline = 103;
             p.faces.outlines = nullptr;
         },
         "param.faces.outlines != nullptr"},
    };
    Handle app(kYIFormatNV21);
    ASSERT_EQ(app.initResult, 0);
    // Holds 127 points, more than the 103 that the face rows announce.
    std::vector<YPoint> outline(127);
    const float confidence = 1.0f;
    const float poses[3] = {0, 0, 0};
    const int32_t rect[4] = {10, 10, 40, 40};
    for (const Case& c : cases) {
        HostImage src(kYIFormatNV21, kW, kH, kW);
        HostImage dst(kYIFormatNV21, kW, kH, kW);
        HostImage mask(kYIFormatGray, kW / 4, kH / 4, kW / 4);
        // A bright source under a full mask: a dark one would be copied with 0 before the face
        // rows reached the checks they are meant for.
        src.fill(200, 128);
        mask.fill(255, 0);
        // The whole buffer is kept, not just the pixels, so a stray write into any other byte of
        // it counts as a change too.
        const std::vector<uint8_t> before = dst.buffer;
        Ph4xRelightProcessParam pp{};
        pp.srcImg.image = src.image;
        pp.dstImg.image = dst.image;
        pp.maskBody = pp.maskSkin = pp.maskHair = mask.image;
        pp.faces.outlines = outline.data();
        pp.faces.confidences = &confidence;
        pp.faces.poses = poses;
        pp.faces.rects = rect;
        // Runs last, on a complete record, so that nothing set above can undo the damage.
        c.spoil(pp);
        LogCapture log;
        EXPECT_EQ(zeloPH4XRelightProcess(app.h, &pp), 3) << c.name;
        // Every row returns 3, so only the logged condition proves that the intended check refused
        // the frame and not an earlier one.
        EXPECT_TRUE(log.contains(c.line)) << c.name;
        EXPECT_TRUE(dst.buffer == before) << c.name;
    }
}

TEST(FrameChecks, RotationsOfTheListAreAccepted) {
    Handle app(kYIFormatNV12);
    ASSERT_EQ(app.initResult, 0);
    // 360 is accepted alongside 0. No face is given, so the pixels must come out unturned whatever
    // the rotation.
    for (int32_t rotation : {0, 90, 180, 270, 360}) {
        HostImage src(kYIFormatNV12, kW, kH, kW);
        HostImage dst(kYIFormatNV12, kW, kH, kW);
        HostImage mask(kYIFormatGray, kW / 4, kH / 4, kW / 4);
        src.fillPattern(static_cast<uint32_t>(rotation));
        Ph4xRelightProcessParam pp{};
        pp.srcImg.image = src.image;
        pp.dstImg.image = dst.image;
        pp.maskBody = pp.maskSkin = pp.maskHair = mask.image;
        pp.rotation = rotation;
        EXPECT_EQ(zeloPH4XRelightProcess(app.h, &pp), 0) << rotation;
        EXPECT_TRUE(apptest::samePixels(src, dst)) << rotation;
    }
}

// A destination that is the source is left as it is; one that shares only part of the source's bytes
// cannot be copied safely and is refused.
TEST(FrameChecks, DestinationSharingTheSourceBytes) {
    Handle app(kYIFormatNV21);
    ASSERT_EQ(app.initResult, 0);
    HostImage mask(kYIFormatGray, kW / 4, kH / 4, kW / 4);

    HostImage frame(kYIFormatNV21, kW, kH, kW);
    frame.fillPattern(9);
    const std::vector<uint8_t> before = frame.buffer;
    // Source and destination have identical plane pointers and pitches. This is the one form of
    // sharing that is accepted, and the call must succeed and leave every byte as it was.
    Ph4xRelightProcessParam same{};
    same.srcImg.image = frame.image;
    same.dstImg.image = frame.image;
    same.maskBody = same.maskSkin = same.maskHair = mask.image;
    EXPECT_EQ(zeloPH4XRelightProcess(app.h, &same), 0);
    EXPECT_TRUE(frame.buffer == before);

    // The destination starts two rows into the source.
    HostImage big(kYIFormatNV21, kW, kH + 4, kW);
    big.fillPattern(5);
    const std::vector<uint8_t> bigBefore = big.buffer;
    Ph4xRelightProcessParam shifted{};
    shifted.srcImg.image = big.image;
    shifted.srcImg.image.height = kH;
    // The source is described as only kH rows of the larger buffer, with its chroma right behind
    // them at byte 64 * 48 = 3072. The spare rows leave room for the shifted destination.
    shifted.srcImg.image.data[1] = big.image.data[0] + kW * kH;
    shifted.dstImg.image = shifted.srcImg.image;
    // Both planes move by 128 bytes, so the destination luma covers bytes 128 to 3199 and its
    // chroma starts at 3200. Neither image overlaps itself; only the two frames overlap each
    // other, so the per-image plane test passes and the frame test has to refuse.
    shifted.dstImg.image.data[0] += 2 * kW;
    shifted.dstImg.image.data[1] += 2 * kW;
    shifted.maskBody = shifted.maskSkin = shifted.maskHair = mask.image;
    LogCapture log;
    EXPECT_EQ(zeloPH4XRelightProcess(app.h, &shifted), 3);
    EXPECT_TRUE(log.contains("!framesOverlap(src, dst)"));
    EXPECT_TRUE(big.buffer == bigBefore);
}

// Frames without a usable face are copied whatever their size: only a frame that is relit meets the
// state sized at init.
TEST(PassThroughSizes, FramesOfAnotherSizeThanInitAreCopied) {
    Handle app(kYIFormatNV12);
    ASSERT_EQ(app.initResult, 0);
    // 32 x 24 is smaller than at init, 128 x 50 larger, and 66 x 48 differs by two columns only.
    // All are even, because odd sizes are refused even without a face.
    const int32_t sizes[][2] = {{kW / 2, kH / 2}, {kW * 2, kH + 2}, {kW + 2, kH}};
    for (const auto& size : sizes) {
        const int32_t w = size[0], h = size[1];
        HostImage src(kYIFormatNV12, w, h, w + 4, w);
        HostImage dst(kYIFormatNV12, w, h, w + 4, w + 2);
        // The mask stays 16 x 12 for every frame size, so it need not be a quarter of the frame.
        HostImage mask(kYIFormatGray, 16, 12, 16);
        src.fillPattern(static_cast<uint32_t>(w));
        mask.fill(255, 0);
        Ph4xRelightProcessParam pp{};
        pp.srcImg.image = src.image;
        pp.dstImg.image = dst.image;
        pp.maskBody = pp.maskSkin = pp.maskHair = mask.image;
        EXPECT_EQ(zeloPH4XRelightProcess(app.h, &pp), 0) << w << "x" << h;
        EXPECT_TRUE(apptest::samePixels(src, dst)) << w << "x" << h;
        EXPECT_TRUE(dst.guardIntact()) << w << "x" << h;
    }
}

// A destination that is the left half of a wider picture (width 64, pitch 128): the copy writes each
// row's 64 pixels and nothing of the right half, whether the source's chroma pitch is the same or
// another (the luma pitches of source and destination agree, as the frame checks demand).
TEST(PassThroughSizes, DestinationViewingAWiderPictureKeepsTheRestOfIt) {
    Handle app(kYIFormatNV21);
    ASSERT_EQ(app.initResult, 0);
    // The source chroma pitch is 64, 128 or 72 against 128 in the destination. The equal case
    // matters most: there a single block copy of pitch times rows looks possible, but it would
    // overwrite the right half of the picture.
    for (int32_t srcPitch : {kW, 2 * kW, kW + 8}) {
        HostImage src(kYIFormatNV21, kW, kH, 2 * kW, srcPitch);
        HostImage picture(kYIFormatNV21, 2 * kW, kH, 2 * kW);
        HostImage mask(kYIFormatGray, 16, 12, 16);
        // Different seeds for the two patterns let the comparison below tell a copied byte from
        // one left alone.
        src.fillPattern(1);
        picture.fillPattern(2);
        mask.fill(255, 0);
        const std::vector<uint8_t> before = picture.buffer;
        // Shares the pixels and the pitch of 128 with the full picture; only the width is cut to
        // 64.
        YImage view = picture.image;
        view.width = kW;
        Ph4xRelightProcessParam pp{};
        pp.srcImg.image = src.image;
        pp.dstImg.image = view;
        pp.maskBody = pp.maskSkin = pp.maskHair = mask.image;
        ASSERT_EQ(zeloPH4XRelightProcess(app.h, &pp), 0) << srcPitch;
        for (int p = 0; p < 2; ++p) {
            for (int32_t r = 0; r < picture.rows(p); ++r) {
                for (int32_t c = 0; c < 2 * kW; ++c) {
                    // at() gives an address, so its distance from the start of the buffer is the
                    // index of the same byte in the saved copy.
                    const size_t at = static_cast<size_t>(picture.at(p, r, c) - picture.buffer.data());
                    // Column 63 must come from the source, while column 64 must still hold the
                    // picture's old byte. The same limit fits the chroma plane, whose rows also
                    // have kW bytes for kW pixels.
                    const uint8_t want = c < kW ? *src.at(p, r, c) : before[at];
                    ASSERT_EQ(picture.buffer[at], want) << srcPitch << " plane " << p << " row " << r << " col " << c;
                }
            }
        }
        EXPECT_TRUE(picture.guardIntact()) << srcPitch;
    }
}
