// The low-light curve on a 4000 x 3000 NV21 frame (worker pool of 3 threads), beside a copy of the
// same frame into a second one as the memory-bandwidth floor.
//
//   lowlighten_bench                              the whole step (into a new frame; in place with the
//                                                 working images kept, as the flow runs it), the copy,
//                                                 then the steps one by one
//   lowlighten_bench --benchmark_filter='Low|Copy'  the whole step and the copy
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "cv/ximage.h"
#include "cv/ximage_algo.h"
#include "framework/xthread_flow.h"
#include "log/xlog.h"
#include "relighting/lowlighten/lowlighten.h"

namespace {

constexpr int32_t kW = 4000;
constexpr int32_t kH = 3000;

// A frame with a bright ellipse (the face) over a darker gradient, and its 512 x 512 skin mask.
struct Scene {
    cv::XImage frame{nullptr, kW, kH, cv::XFMT_NV21_U8};
    cv::XImage mask{nullptr, 512, 512, cv::XFMT_GRAY_U8};
    Scene() {
        std::mt19937 rng(5);
        for (int32_t y = 0; y < kH; ++y) {
            uint8_t* row = frame.ptr(0, y, 0);
            for (int32_t x = 0; x < kW; ++x) {
                const float u = (x - 2000.f) / 800.f, v = (y - 1300.f) / 1000.f;
                row[x] = static_cast<uint8_t>(u * u + v * v < 1.f ? 120 + rng() % 40 : 40 + x / 100);
            }
        }
        for (int32_t y = 0; y < kH / 2; ++y) std::memset(frame.ptr(1, y, 0), 128, kW);
        for (int32_t y = 0; y < 512; ++y)
            for (int32_t x = 0; x < 512; ++x) {
                const float u = (x - 256.f) / 102.f, v = (y - 222.f) / 170.f;
                *mask.ptr(0, y, x) = u * u + v * v < 1.f ? 255 : 0;
            }
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_LowLightener4000x3000(benchmark::State& state) {
    framework::Flow::getInstance().init(3, 2);
    xlog::setLevel(6);
    Scene& s = scene();
    RelightConfig cfg;
    for (auto _ : state) {
        LowLightener ll(cfg);
        cv::XImage dst;
        if (ll.process(s.frame, s.mask, dst) != 0) state.SkipWithError("process failed");
        benchmark::DoNotOptimize(dst.data[0]);
    }
}
BENCHMARK(BM_LowLightener4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Into a kept result with the working images kept (the flow's handle keeps both across frames).
void BM_LowLightenerKept4000x3000(benchmark::State& state) {
    framework::Flow::getInstance().init(3, 2);
    xlog::setLevel(6);
    Scene& s = scene();
    RelightConfig cfg;
    LowLightener::Images kept;
    cv::XImage dst;
    for (auto _ : state) {
        LowLightener ll(cfg, &kept);
        if (ll.process(s.frame, s.mask, dst) != 0) state.SkipWithError("process failed");
        benchmark::DoNotOptimize(dst.data[0]);
    }
    kept.release();
}
BENCHMARK(BM_LowLightenerKept4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// In place on a frame of its own (lowered again every iteration), with the working images kept.
void BM_LowLightenerInPlace4000x3000(benchmark::State& state) {
    framework::Flow::getInstance().init(3, 2);
    xlog::setLevel(6);
    Scene& s = scene();
    cv::XImage frame(nullptr, kW, kH, cv::XFMT_NV21_U8);
    if (cv::copyImage(s.frame, frame) != 0) state.SkipWithError("copy failed");
    RelightConfig cfg;
    LowLightener::Images kept;
    for (auto _ : state) {
        LowLightener ll(cfg, &kept);
        if (ll.process(frame, s.mask, frame) != 0) state.SkipWithError("process failed");
        benchmark::DoNotOptimize(frame.data[0]);
    }
    kept.release();
}
BENCHMARK(BM_LowLightenerInPlace4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameCopy4000x3000(benchmark::State& state) {
    Scene& s = scene();
    cv::XImage dst(nullptr, kW, kH, cv::XFMT_NV21_U8);
    for (auto _ : state) {
        if (cv::copyImage(s.frame, dst) != 0) state.SkipWithError("copy failed");
        benchmark::DoNotOptimize(dst.data[0]);
    }
}
BENCHMARK(BM_FrameCopy4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step at a time on prepared images (the arguments number them in the order process runs them;
// step 4 enlarges the gain map band by band and applies each band at once).
void BM_Step(benchmark::State& state) {
    framework::Flow::getInstance().init(3, 2);
    xlog::setLevel(6);
    Scene& s = scene();
    RelightConfig cfg;
    LowLightener ll(cfg);
    cv::XImage dst;
    if (ll.process(s.frame, s.mask, dst) != 0) state.SkipWithError("process failed");
    const int step = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int ret = 0;
        switch (step) {
            case 0: ret = ll.resizeSrcToSmall(s.frame); break;
            case 1: ret = ll.getSmallBlurMask(s.mask); break;
            case 2: ret = ll.findMinMax(); break;
            case 3: ret = ll.curveTunning(); break;
            default: ret = ll.strengthen(s.frame, dst); break;
        }
        if (ret != 0) state.SkipWithError("step failed");
    }
}
BENCHMARK(BM_Step)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
