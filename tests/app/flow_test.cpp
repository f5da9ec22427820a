// The frame pipeline object on its own: the enable flags of each mode, the init checks, and the
// collection of model tasks before the objects they run on go away.
#include <gtest/gtest.h>

#include "app_test_util.h"
#include "relighting/3rovoduvo_algo_flow.h"

using apptest::LogCapture;

namespace {

// Drives a RelightingFlow through create, init, deinit and process and checks return codes, the
// settings in its context and its log lines. Create takes the mode and the config paths, init
// takes size and format and brings up material() and albedoNormal(), and process is refused until
// init has run. The refusals tested here all return 3, so some tests also match the logged
// expression to tell which check fired. testConfig() supplies the 0.25 luminance threshold that
// the create test finds again in the context.
RelightConfig testConfig() {
    RelightConfig c;
    c.bypass_lum_threshold = 0.25f;
    return c;
}

}  // namespace

TEST(RelightingFlow, CreateTurnsEachModeIntoItsFlags) {
    struct Case {
        uint32_t mode;
        bool dehaze, adaptive, rembrandt, butterfly;
    };
    // A combined mode must set the dehaze flag plus one other, a plain mode just its own. The
    // default flag stays off in all seven rows.
    const Case cases[] = {
        {DehazeAndAdaptiveRelighting, true, true, false, false},
        {DehazeAndRembrandtRelighting, true, false, true, false},
        {DehazeAndButterflyRelighting, true, false, false, true},
        {DehazeRelighting, true, false, false, false},
        {AdaptiveRelighting, false, true, false, false},
        {RembrandtRelighting, false, false, true, false},
        {ButterflyRelighting, false, false, false, true},
    };
    for (const Case& c : cases) {
        // A new flow per row keeps flags set by one mode from showing up in the next.
        RelightingFlow flow(testConfig());
        // Only the address of token matters: create has to hand the pool pointer through
        // unchanged.
        int token = 0;
        Ph4xRelightCreateParam p = apptest::createParam(c.mode, 3);
        p.memoryPool = &token;
        ASSERT_EQ(flow.create(p), 0) << c.mode;
        const RelightContext& ctx = flow.context();
        EXPECT_EQ(ctx.mode, c.mode);
        EXPECT_EQ(ctx.control.enableDehazeRelighting, c.dehaze) << c.mode;
        EXPECT_EQ(ctx.control.enableAdaptiveRelighting, c.adaptive) << c.mode;
        EXPECT_EQ(ctx.control.enableRembrandtRelighting, c.rembrandt) << c.mode;
        EXPECT_EQ(ctx.control.enableButterflyRelighting, c.butterfly) << c.mode;
        EXPECT_FALSE(ctx.control.enableDefaultRelighting) << c.mode;
        EXPECT_EQ(ctx.base.numWorker, 3);
        EXPECT_EQ(ctx.base.numPipeline, 2);
        EXPECT_EQ(ctx.base.loglevel, 3);
        EXPECT_EQ(ctx.base.memorypool, &token);
        EXPECT_EQ(ctx.base.pathModelsConfig, ZELO_TEST_MODEL_CONF);
        EXPECT_EQ(ctx.base.pathEffectConfig, ZELO_TEST_EFFECT_CONF);
        EXPECT_FLOAT_EQ(ctx.minMaskCoverage, 0.005f);
        EXPECT_FLOAT_EQ(ctx.luminanceThreshold, 0.25f);
    }
}

// Each record differs from an accepted one in a single field, so a result of 3 can be put down to
// that field.
TEST(RelightingFlow, CreateRefusesBadModeAndMissingPaths) {
    Ph4xRelightCreateParam mode7 = apptest::createParam(7);
    Ph4xRelightCreateParam noModel = apptest::createParam();
    noModel.modelConfPath = nullptr;
    Ph4xRelightCreateParam noEffect = apptest::createParam();
    noEffect.effectConfPath = nullptr;
    for (const Ph4xRelightCreateParam* p : {&mode7, &noModel, &noEffect}) {
        RelightingFlow flow(testConfig());
        EXPECT_EQ(flow.create(*p), 3);
    }
}

// Each row breaks one field of a good 64x48 record and names the condition init must log. The
// texts repeat those conditions word for word, so rewording a check in init means changing its row
// here too.
TEST(RelightingFlow, InitChecksComeBeforeAnyCollaborator) {
    struct Case {
        const char* line;
        Ph4xRelightInitParam param;
    };
    Ph4xRelightInitParam good = apptest::initParam(64, 48, kYIFormatNV12);
    Ph4xRelightInitParam w0 = good, h0 = good, gray = good, noDump = good, noBin = good;
    Ph4xRelightInitParam oddW = good, oddH = good, wideW = good, tallH = good;
    oddW.width = 63;
    oddH.height = 47;
    // 32762 is even, so it passes the parity check and gets as far as the size limit; an odd value
    // could be refused for its parity instead.
    wideW.width = 32762;
    tallH.height = 32762;
    w0.width = 0;
    // -1 also fails the parity condition, since -1 % 2 is -1 in C++, so this row relies on the
    // sign check running first.
    h0.height = -1;
    gray.format = kYIFormatGray;
    noDump.dumpPath = nullptr;
    noBin.binPath = nullptr;
    const Case cases[] = {
        {"param.width > 0", w0},
        {"param.height > 0", h0},
        {"param.format == cv::XFMT_NV12_U8 || param.format == cv::XFMT_NV21_U8", gray},
        {"param.width % 2 == 0 && param.height % 2 == 0", oddW},
        {"param.width % 2 == 0 && param.height % 2 == 0", oddH},
        {"param.width <= OZI_MAX_SIDE && param.height <= OZI_MAX_SIDE", wideW},
        {"param.width <= OZI_MAX_SIDE && param.height <= OZI_MAX_SIDE", tallH},
        {"param.dumpPath != nullptr", noDump},
        {"param.binPath != nullptr", noBin},
    };
    for (const Case& c : cases) {
        RelightingFlow flow(testConfig());
        ASSERT_EQ(flow.create(apptest::createParam()), 0);
        LogCapture log;
        EXPECT_EQ(flow.init(c.param), 3) << c.line;
        EXPECT_TRUE(log.contains(std::string("expression: '") + c.line + "' failed!")) << c.line;
        EXPECT_EQ(flow.material(), nullptr);
        EXPECT_EQ(flow.albedoNormal(), nullptr);
    }  // destroying a flow whose init failed early touches no collaborator
}

TEST(RelightingFlow, InitKeepsTheSettingsOfTheRecord) {
    RelightConfig config = testConfig();
    // The gamma switch comes from the config given to the constructor, not from the init record.
    config.new_gamma = 1;
    RelightingFlow flow(config);
    ASSERT_EQ(flow.create(apptest::createParam(DehazeRelighting)), 0);
    Ph4xRelightInitParam p = apptest::initParam(64, 48, kYIFormatNV21);
    // isHDR is a number in the record but a flag in the context: 7 has to arrive as true.
    p.isHDR = 7;
    ASSERT_EQ(flow.init(p), 0);
    EXPECT_TRUE(flow.context().base.isHDR);
    EXPECT_TRUE(flow.context().base.useNewGamma);
    EXPECT_EQ(flow.context().base.pathDump, ZELO_TEST_TMP_DIR);
    EXPECT_EQ(flow.context().base.pathBinary, ZELO_TEST_TMP_DIR);
    EXPECT_NE(flow.material(), nullptr);
    // Present even in this mode, which leaves the adaptive, Rembrandt and butterfly flags off.
    EXPECT_NE(flow.albedoNormal(), nullptr);
}

// The model-loading task queued by init runs on the AlbedoNormal of that init: a second init, the
// deinit and the destructor each collect it before anything is released, and say so.
TEST(RelightingFlow, PendingModelTaskIsCollectedBeforeItsObjectGoes) {
    Ph4xRelightInitParam p = apptest::initParam(64, 48, kYIFormatNV21);
    {
        RelightingFlow flow(testConfig());
        ASSERT_EQ(flow.create(apptest::createParam()), 0);
        ASSERT_EQ(flow.init(p), 0);
        // Opened after the first init, so the count below covers just the second one, which joins
        // the task queued by the first.
        LogCapture log;
        ASSERT_EQ(flow.init(p), 0);
        EXPECT_EQ(log.count("albedo normal model init joined in RelightingFlow::init()!"), 1u);
        EXPECT_NE(flow.albedoNormal(), nullptr);
        // The second init queued a task of its own, so deinit has one to join as well.
        EXPECT_EQ(flow.deinit(), 0);
        EXPECT_EQ(log.count("albedo normal model init joined in RelightingFlow::deinit()!"), 1u);
        EXPECT_EQ(flow.deinit(), 0);  // nothing pending any more: no second warning
        EXPECT_EQ(log.count("albedo normal model init joined in RelightingFlow::deinit()!"), 1u);
    }
    // Declared outside the inner block so that it outlives the flow and still records the line
    // logged by the destructor.
    LogCapture log;
    {
        RelightingFlow flow(testConfig());
        ASSERT_EQ(flow.create(apptest::createParam()), 0);
        ASSERT_EQ(flow.init(p), 0);
    }
    EXPECT_TRUE(log.contains("albedo normal model init joined in RelightingFlow::~RelightingFlow()!"));
}

TEST(RelightingFlow, ProcessNeedsInit) {
    RelightingFlow flow(testConfig());
    ASSERT_EQ(flow.create(apptest::createParam()), 0);
    Ph4xRelightProcessParam pp{};
    LogCapture log;
    EXPECT_EQ(flow.process(pp), 3);
    // The code 3 alone would not say why process refused; this line ties it to the skipped init
    // rather than to the zeroed record.
    EXPECT_TRUE(log.contains("expression: 'mAlbedoNormal != nullptr' failed!"));
}
