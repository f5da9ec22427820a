// Repeated lifecycles of a handle through the exported functions: create, init, a passed-through
// frame, a relit face frame, uninit, destroy. Every cycle gives the same bytes as the first, and the
// process's resident memory, open descriptors and threads stay flat once the first cycles have
// loaded the drivers and started the shared worker pools. ZELO_SOAK_CYCLES sets the number of
// cycles (CI runs the default, scripts/soak.sh the long run). Then frames on one handle, which keeps
// its working images from frame to frame: each frame gives the bytes of a handle of its own, and the
// resident memory stays flat from the second frame.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_driver_pin.h"
#include "platform/device_cpus.h"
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

// Fixed allocator thresholds where the resident size is checked: large blocks (frames, render
// targets) always come from their own mappings and go back when freed, so the resident size follows
// what is held, not where the allocator's adaptive threshold happens to stand. False when refused.
bool fixAllocatorThresholds() {
    if (!kCheckResident) return true;
    return mallopt(M_MMAP_THRESHOLD, 256 << 10) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 20) == 1;
}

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
    ASSERT_TRUE(fixAllocatorThresholds());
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
        {
            // The drivers' threads start here: on every CPU, not on the cores Create bound us to.
            zplat::DeviceCpuScope deviceCpus;
            ASSERT_EQ(zeloPH4XRelightInit(h, &ip), 0) << "cycle " << cycle;
        }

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

namespace {

// A frame that one handle relights after others: the pipeline keeps its working images from frame to
// frame, and whatever a stage leaves unwritten in them would carry the last frame into this one.
struct FrameCase {
    const char* name;
    int rotation;
    int maskWidth;  // 0: half the frame's width
    int maskHeight;
    int numFaces;   // two faces: the default style, without the low-light step
    float yaw;      // beyond 45 degrees: the default style too
};

const FrameCase kFrameCases[] = {
    {"upright", 0, 0, 0, 1, 0.f},
    {"turned 90, smaller masks", 90, 120, 90, 1, 0.f},
    {"two faces", 0, 0, 0, 2, 0.f},
    {"turned 180, larger masks", 180, 256, 192, 1, 10.f},
    {"turned away", 270, 0, 0, 1, 50.f},
    {"upright again", 0, 0, 0, 1, 0.f},
};

zelo_test::PortraitSpec specOf(const FrameCase& c) {
    zelo_test::PortraitSpec s;
    s.width = kW;
    s.height = kH;
    s.rotation = c.rotation;
    s.maskWidth = c.maskWidth;
    s.maskHeight = c.maskHeight;
    s.numFaces = c.numFaces;
    s.poses[1] = c.yaw;
    return s;
}

Ph4xRelightHandle initialisedHandle(uint32_t mode) {
    return whole::initialisedHdrHandle(mode, kW, kH, kYIFormatNV21, ZELO_TEST_WORK_DIR);
}

void endHandle(Ph4xRelightHandle h) {
    EXPECT_EQ(zeloPH4XRelightUninit(h), 0);
    EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);
}

// The relit bytes of one frame on a handle of its own.
std::vector<uint8_t> relitOnFreshHandle(uint32_t mode, const FrameCase& c) {
    Ph4xRelightHandle h = initialisedHandle(mode);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return {};
    zelo_test::SyntheticPortrait frame(specOf(c));
    EXPECT_EQ(zeloPH4XRelightProcess(h, &frame.param()), 0) << c.name;
    endHandle(h);
    return whole::pixelBytes(frame.dst());
}

}  // namespace

// Frames of different content and mask sizes, and frames that take other paths through the pipeline
// (the default style without the low-light step), on one handle: each gives the bytes that a handle
// of its own gives.
TEST(KeptWorkingImages, EveryFrameOfOneHandleMatchesAFreshHandle) {
    ASSERT_TRUE(gpu_pin::kDriversPinned);
    ASSERT_TRUE(whole::kRuntimeLoaded);
    for (uint32_t mode : {static_cast<uint32_t>(AdaptiveRelighting), static_cast<uint32_t>(DehazeAndAdaptiveRelighting)}) {
        Ph4xRelightHandle h = initialisedHandle(mode);
        ASSERT_NE(h, nullptr) << "mode " << mode;
        for (const FrameCase& c : kFrameCases) {
            zelo_test::SyntheticPortrait frame(specOf(c));
            ASSERT_EQ(zeloPH4XRelightProcess(h, &frame.param()), 0) << "mode " << mode << ", " << c.name;
            ASSERT_FALSE(frame.dstEqualsSrc()) << "mode " << mode << ", " << c.name;
            EXPECT_TRUE(whole::pixelBytes(frame.dst()) == relitOnFreshHandle(mode, c))
                << "mode " << mode << ", " << c.name << ": other bytes than on a handle of its own";
        }
        endHandle(h);
    }
}

// One handle relighting the same frame again and again: the same bytes every time, and the
// resident memory flat once the drivers have warmed up (as across lifecycles above: the working
// images, sized by the first frame, add nothing; the small rise of the first frames is the drivers'
// and the allocator's).
TEST(KeptWorkingImages, RepeatedFramesKeepBytesAndResidentMemory) {
    ASSERT_TRUE(gpu_pin::kDriversPinned);
    ASSERT_TRUE(whole::kRuntimeLoaded);
    ASSERT_TRUE(fixAllocatorThresholds());
    constexpr int kFrames = 40;
    Ph4xRelightHandle h = initialisedHandle(AdaptiveRelighting);
    ASSERT_NE(h, nullptr);
    zelo_test::SyntheticPortrait frame(specOf(kFrameCases[1]));
    std::vector<uint8_t> first;
    int64_t base = 0;
    int64_t peak = 0;
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_EQ(zeloPH4XRelightProcess(h, &frame.param()), 0) << "frame " << f;
        const std::vector<uint8_t> relit = whole::pixelBytes(frame.dst());
        if (f == 0) first = relit;
        ASSERT_TRUE(relit == first) << "frame " << f << " gives other bytes than the first";
        const int64_t resident = whole::residentBytes();
        if (f + 1 == kWarmUpCycles) base = resident;
        if (f + 1 >= kWarmUpCycles) {
            peak = std::max(peak, resident);
            if (kCheckResident) {
                EXPECT_LE(resident - base, kResidentNoise + kResidentPerCycle * (f + 1 - kWarmUpCycles))
                    << "frame " << f;
            }
        }
    }
    endHandle(h);
    std::printf("one handle, %d frames of %dx%d: %+.2f MB resident from frame %d to the peak\n", kFrames, kW, kH,
                (peak - base) / 1048576.0, kWarmUpCycles);
}
