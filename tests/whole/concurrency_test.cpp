// Two handles relighting on two threads at the same time: each result has the same bytes as the
// same request on its own. The two threads also create and initialise their handles together, as
// the first OpenCL and EGL users of the process (the concurrent part runs before anything else).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gpu_driver_pin.h"
#include "platform/device_cpus.h"
#include "portrait_fixture.h"
#include "whole_support.h"

namespace {

constexpr int kRounds = 3;

struct Request {
    uint32_t mode;
    zelo_test::PortraitSpec spec;
};

// The modes of the two handles. HDR frames throughout, so that the dehazing modes dehaze (each
// dehazer sets the shared images' process-wide dump settings at every frame).
struct ModePair {
    uint32_t a, b;
};

void PrintTo(const ModePair& m, std::ostream* os) { *os << "modes " << m.a << " and " << m.b; }

std::vector<Request> requests(const ModePair& modes) {
    zelo_test::PortraitSpec a;
    a.width = 320;
    a.height = 240;
    a.format = kYIFormatNV21;
    zelo_test::PortraitSpec b = a;
    b.width = 256;
    b.height = 320;
    b.format = kYIFormatNV12;
    b.rotation = 90;
    b.outlinePoints = 127;
    return {{modes.a, a}, {modes.b, b}};
}

// Create, init, `rounds` relights of the request, uninit, destroy; the results of every round.
// `start` holds the caller back until both threads are ready.
struct Outcome {
    int failures = 0;
    std::vector<std::vector<uint8_t>> results;
};

Outcome relight(const Request& req, int rounds, const std::string& folder, std::atomic<int>* start) {
    Outcome run;
    if (start != nullptr) {
        start->fetch_sub(1);
        while (start->load() > 0) std::this_thread::yield();
    }
    Ph4xRelightCreateParam cp = whole::shippedCreateParam(req.mode);
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
    if (h == nullptr) {
        run.failures = 1;
        return run;
    }
    Ph4xRelightInitParam ip = whole::pbufferInitParam(req.spec.width, req.spec.height, req.spec.format, folder);
    ip.isHDR = 1;
    {
        zplat::DeviceCpuScope deviceCpus;  // the emulated GPU's threads on every CPU
        if (zeloPH4XRelightInit(h, &ip) != 0) ++run.failures;
    }
    for (int i = 0; i < rounds && run.failures == 0; ++i) {
        zelo_test::SyntheticPortrait p(req.spec);
        if (zeloPH4XRelightProcess(h, &p.param()) != 0) ++run.failures;
        run.results.push_back(whole::pixelBytes(p.dst()));
    }
    if (run.failures == 0 && zeloPH4XRelightUninit(h) != 0) ++run.failures;
    if (zeloPH4XRelightDestroy(h) != 0) ++run.failures;
    return run;
}

}  // namespace

class TwoHandles : public ::testing::TestWithParam<ModePair> {};

TEST_P(TwoHandles, ConcurrentRelightsGiveTheBytesOfSingleRelights) {
    ASSERT_TRUE(gpu_pin::kDriversPinned);
    ASSERT_TRUE(whole::kRuntimeLoaded);
    const std::vector<Request> reqs = requests(GetParam());
    const std::string folders[2] = {std::string(ZELO_TEST_WORK_DIR) + "/a", std::string(ZELO_TEST_WORK_DIR) + "/b"};
    for (const std::string& f : folders) (void)std::system(("mkdir -p '" + f + "'").c_str());

    Outcome together[2];
    std::atomic<int> start{2};
    std::thread t0([&] { together[0] = relight(reqs[0], kRounds, folders[0], &start); });
    std::thread t1([&] { together[1] = relight(reqs[1], kRounds, folders[1], &start); });
    t0.join();
    t1.join();

    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(together[i].failures, 0) << "handle " << i;
        const Outcome alone = relight(reqs[i], 1, folders[i], nullptr);
        ASSERT_EQ(alone.failures, 0) << "handle " << i;
        zelo_test::SyntheticPortrait source(reqs[i].spec);
        ASSERT_FALSE(whole::pixelBytes(source.src()) == alone.results[0]) << "handle " << i << " did not relight";
        for (int r = 0; r < kRounds; ++r)
            EXPECT_TRUE(together[i].results[r] == alone.results[0]) << "handle " << i << ", round " << r;
    }
}

// The lighting styles alone, then dehazing with a style and dehazing alone, then the other two.
INSTANTIATE_TEST_SUITE_P(Modes, TwoHandles,
                         ::testing::Values(ModePair{AdaptiveRelighting, RembrandtRelighting},
                                           ModePair{DehazeAndAdaptiveRelighting, DehazeRelighting},
                                           ModePair{DehazeAndRembrandtRelighting, DehazeAndButterflyRelighting}));
