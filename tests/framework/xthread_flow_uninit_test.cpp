// A flow whose pools were never created. Tests that end up creating them come last.
#include "framework/xthread_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ylog.h"

namespace {

framework::Flow& flow() { return framework::Flow::getInstance(); }
const framework::Flow::ChunkFn kNoop = [](const size_t&, const size_t&) {};
// Set once a test of this process has created the pools.
bool g_initedHere = false;

}  // namespace

TEST(FlowBeforeInit, ParallelForReturns3WithoutCallingFn) {
    int calls = 0;
    zplat::startLogCapture();
    EXPECT_EQ(YDKResultInvalidParam, flow().parallelFor(10, 4, [&](const size_t&, const size_t&) { ++calls; }));
    const auto log = zplat::stopLogCapture();
    EXPECT_EQ(0, calls);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0u, log[0].text.find("[error] expression: 'mIsInited == true' failed! (depends/toolkin/framework/"));
}

TEST(FlowBeforeInit, AddPipelineIsAFatalAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(flow().addPipeline([] { return 0; }), "expression: 'mIsInited == true' failed!");
}

TEST(FlowInit, ZeroThreadsAreRefusedAndLeaveTheFlowWithoutPools) {
    struct Case {
        size_t workers, pipelines;
        const char* line;
    } cases[] = {
        {0, 2, "expression: 'numWorker > 0' failed!"},
        {3, 0, "expression: 'numPipeline > 0' failed!"},
        {0, 0, "expression: 'numWorker > 0' failed!"},
    };
    for (const Case& c : cases) {
        zplat::startLogCapture();
        EXPECT_EQ(YDKResultInvalidParam, flow().init(c.workers, c.pipelines));
        EXPECT_TRUE(zplat::logContains(c.line)) << c.line;
        // No hang later: the flow still reports itself uninitialised.
        EXPECT_EQ(YDKResultInvalidParam, flow().parallelFor(8, 8, kNoop));
        zplat::stopLogCapture();
    }
    // The refusals changed nothing: a proper init still succeeds.
    EXPECT_EQ(YDKResultSuccess, flow().init(1, 1));
    g_initedHere = true;
    EXPECT_EQ(YDKResultSuccess, flow().parallelFor(8, 8, kNoop));
    EXPECT_EQ(7, flow().addPipeline([](int v) { return v; }, 7).get());
}

TEST(FlowInit, ConcurrentInitsCreateOnePairOfPools) {
    std::atomic<int> accepted{0};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i) {
        hosts.emplace_back([&] {
            if (flow().init(3, 2) == YDKResultSuccess) ++accepted;
        });
    }
    for (auto& t : hosts) t.join();
    // Exactly one of them created the pools (none, when an earlier test of this process did).
    EXPECT_EQ(g_initedHere ? 0 : 1, accepted.load());
    g_initedHere = true;
    EXPECT_EQ(YDKResultSuccess, flow().parallelFor(8, 2, kNoop));
}
