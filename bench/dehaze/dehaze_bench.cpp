// Dehazer timings: process of one NV21 frame of 4000 x 3000 (model loaded once; the network itself is
// the host's stand-in, so its share says nothing about the device), adaptiveEnhance (256 -> 512) of
// both gamma settings and dehazeOnFull at 512 x 512.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <random>

#include "cv/img_algo.h"
#include "cv/ximage.h"
#include "framework/xthread_flow.h"
#include "log/xlog.h"
#include "relighting/dehaze/dehazer.h"

namespace {

// Bytes lo + (0 .. span - 1) at random.
cv::XImage noise(int w, int h, uint32_t format, uint32_t seed, int lo = 0, int span = 256) {
    cv::XImage img(nullptr, w, h, format);
    if (!img.isValid()) std::abort();
    std::mt19937 rng(seed);
    const int planes = (format == kYIFormatNV12 || format == kYIFormatNV21) ? 2 : 1;
    for (int p = 0; p < planes; ++p) {
        const int rows = p == 0 ? h : h / 2;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < img.stride[p]; ++c) img.data[p][static_cast<size_t>(r) * img.stride[p] + c] = static_cast<uint8_t>(lo + rng() % span);
    }
    return img;
}

void setUp() {
    static const bool ready = [] {
        xlog::setLevel(6);  // errors only: the stage's debug and timing lines stay out of the results
        framework::Flow::getInstance().init(3, 2);
        return dlopen(SHARE_BUF_STANDIN_PATH, RTLD_NOW | RTLD_NODELETE) != nullptr &&
               dlopen(YDNN_STANDIN_PATH, RTLD_NOW | RTLD_NODELETE) != nullptr;
    }();
    if (!ready) std::abort();
}

void BM_ProcessFrame4000x3000(benchmark::State& state) {
    setUp();
    RelightConfig cfg;
    if (parseModelsConfig(std::string(ZELO_DATA_DIR) + "/config/ph4x_relight_models.xml", cfg) != 0) std::abort();
    cv::XImage frame = noise(4000, 3000, kYIFormatNV21, 1), dst = noise(4000, 3000, kYIFormatNV21, 2);
    cv::XImage body = noise(1000, 750, kYIFormatGray, 3), skin = noise(1000, 750, kYIFormatGray, 4);
    Dehazer dehazer(cfg);
    if (dehazer.init(DehazerInitParam{}) != 0) std::abort();
    for (auto _ : state) {
        DehazerProcParam proc{frame, body, skin, dst, 0.0f};
        if (dehazer.process(proc) != 0) std::abort();
    }
}
BENCHMARK(BM_ProcessFrame4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdaptiveEnhance(benchmark::State& state) {
    setUp();
    RelightConfig cfg;
    cfg.new_gamma = static_cast<int32_t>(state.range(0));
    Dehazer dehazer(cfg);
    cv::XImage src = noise(256, 256, kYIFormatR8G8B8, 5);
    cv::XImage fg(nullptr, 512, 512, kYIFormatGrayF32), bg(nullptr, 512, 512, kYIFormatGrayF32),
        skin(nullptr, 512, 512, kYIFormatGrayF32);
    for (auto _ : state) {
        if (dehazer.adaptiveEnhance(src, fg, bg, skin) != 0) std::abort();
    }
}
BENCHMARK(BM_AdaptiveEnhance)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DehazeOnFull(benchmark::State& state) {
    setUp();
    Dehazer dehazer{RelightConfig{}};
    // A hazy frame's values: bright pixels, a haze of a quarter of them at most.
    cv::XImage src = noise(512, 512, kYIFormatR8G8B8, 6, 100, 156), haze = noise(512, 512, kYIFormatR8G8B8, 7, 0, 60);
    cv::XImage body = noise(512, 512, kYIFormatGray, 8), skin = noise(512, 512, kYIFormatGray, 9);
    cv::XImage k(nullptr, 512, 512, kYIFormatGrayF32), out(nullptr, 512, 512, kYIFormatR8G8B8);
    for (int r = 0; r < 512; ++r)
        for (int c = 0; c < 512; ++c) reinterpret_cast<float*>(k.data[0] + r * k.stride[0])[c] = 0.7f;
    for (auto _ : state) {
        if (dehazer.dehazeOnFull(src, k, k, k, haze, body, skin, out) != 0) std::abort();
    }
}
BENCHMARK(BM_DehazeOnFull)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
