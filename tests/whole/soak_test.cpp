// Repeated lifecycles of a handle through the exported functions: create, init, a passed-through
// frame, a relit face frame, uninit, destroy. Every cycle gives the same bytes as the first, and the
// process's resident memory, open descriptors and threads stay flat once the first cycles have
// loaded the drivers and started the shared worker pools. ZELO_SOAK_CYCLES sets the number of
// cycles (CI runs the default, scripts/soak.sh the long run).
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_driver_pin.h"
#include "portrait_fixture.h"
#include "whole_support.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kWarmUpCycles = 10;
// Resident memory after warm-up may rise by allocator and driver noise (4 MB) plus at most 16 KB a
// cycle: the rise measured per relit frame (about 7 KB, outside the heap: the live heap stays flat
// in AddressSanitizer's heap profile) stays below that, a leak of one small frame a cycle does not. Under AddressSanitizer freed blocks stay resident in its quarantine by design: there,
// LeakSanitizer's check at exit stands for the memory bound.
constexpr int64_t kResidentNoise = 4 << 20;
constexpr int64_t kResidentPerCycle = 16 << 10;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckResident = false;
#else
constexpr bool kCheckResident = true;
#endif

int cyclesToRun() {
    const char* v = std::getenv("ZELO_SOAK_CYCLES");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 50;
}

struct Sample {
    int cycle;
    int64_t resident;
    int descriptors;
    int threads;
};

}  // namespace

TEST(Soak, LifecyclesKeepResultsAndResourcesFlat) {
    ASSERT_TRUE(gpu_pin::kDriversPinned);
    ASSERT_TRUE(whole::kRuntimeLoaded);
    // Fixed allocator thresholds: large blocks (frames, render targets) always come from their own
    // mappings and go back when freed, so the resident size follows what is held, not where the
    // allocator's adaptive threshold happens to stand.
    if (kCheckResident) {
        ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 256 << 10), 1);
        ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, 1 << 20), 1);
    }
    const int cycles = cyclesToRun();
    ASSERT_GT(cycles, kWarmUpCycles);
    const std::string folder = ZELO_TEST_WORK_DIR;
    std::vector<uint8_t> firstRelit;
    std::vector<Sample> samples;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        Ph4xRelightCreateParam cp = whole::shippedCreateParam(AdaptiveRelighting);
        Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
        ASSERT_NE(h, nullptr) << "cycle " << cycle;
        Ph4xRelightInitParam ip = whole::pbufferInitParam(kW, kH, kYIFormatNV21, folder);
        ASSERT_EQ(zeloPH4XRelightInit(h, &ip), 0) << "cycle " << cycle;

        zelo_test::PortraitSpec noFace;
        noFace.width = kW;
        noFace.height = kH;
        noFace.numFaces = 1;
        zelo_test::SyntheticPortrait passThrough(noFace);
        passThrough.param().faces.numFaceDetected = 0;
        ASSERT_EQ(zeloPH4XRelightProcess(h, &passThrough.param()), 0) << "cycle " << cycle;
        ASSERT_TRUE(passThrough.dstEqualsSrc()) << "cycle " << cycle;

        zelo_test::PortraitSpec faceSpec = noFace;
        faceSpec.rotation = 90;
        zelo_test::SyntheticPortrait face(faceSpec);
        ASSERT_EQ(zeloPH4XRelightProcess(h, &face.param()), 0) << "cycle " << cycle;
        const std::vector<uint8_t> relit = whole::pixelBytes(face.dst());
        if (cycle == 0) {
            ASSERT_FALSE(face.dstEqualsSrc());
            firstRelit = relit;
        } else {
            ASSERT_TRUE(relit == firstRelit) << "cycle " << cycle << " gives other bytes than the first";
        }

        ASSERT_EQ(zeloPH4XRelightUninit(h), 0) << "cycle " << cycle;
        ASSERT_EQ(zeloPH4XRelightDestroy(h), 0) << "cycle " << cycle;
        if (cycle + 1 >= kWarmUpCycles)
            samples.push_back({cycle, whole::residentBytes(), whole::openDescriptors(), whole::threadCount()});
    }
    const Sample& base = samples.front();
    int64_t peak = base.resident;
    for (const Sample& s : samples) {
        EXPECT_EQ(s.descriptors, base.descriptors) << "cycle " << s.cycle;
        EXPECT_EQ(s.threads, base.threads) << "cycle " << s.cycle;
        if (kCheckResident) {
            EXPECT_LE(s.resident - base.resident, kResidentNoise + kResidentPerCycle * (s.cycle - base.cycle))
                << "cycle " << s.cycle;
        }
        peak = std::max(peak, s.resident);
    }
    const Sample& last = samples.back();
    std::printf("soak: %d cycles; after cycle %d: %.1f MB resident, %d descriptors, %d threads; "
                "last: %+.2f MB (peak %+.2f MB), %d descriptors, %d threads\n",
                cycles, base.cycle, base.resident / 1048576.0, base.descriptors, base.threads,
                (last.resident - base.resident) / 1048576.0, (peak - base.resident) / 1048576.0, last.descriptors,
                last.threads);
}
