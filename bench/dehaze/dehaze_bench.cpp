// Dehazer timings: process of one NV21 frame of 4000 x 3000 (model loaded once; the network itself is
// the host's stand-in, so its share says nothing about the device), adaptiveEnhance (256 -> 512) of
// both gamma settings, dehazeOnFull at 512 x 512 and the last pass over the frame (fused, and as the
// three walks it replaces). DEHAZE_BENCH_TREE=1 prints the stage's timing tree of every process call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <random>

#include "cv/img_algo.h"
#include "cv/ximage.h"
#include "framework/xthread_flow.h"
#include "log/xlog.h"
#include "ozi_resize.h"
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
        xlog::setLevel(std::getenv("DEHAZE_BENCH_TREE") ? 4 : 6);  // errors only: the stage's debug and timing lines stay out of the results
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
    // Arg 1: the frame-size working images kept across frames, as the flow can keep them.
    DehazeFrameImages kept;
    DehazerInitParam init;
    init.frameImages = state.range(0) != 0 ? &kept : nullptr;
    Dehazer dehazer(cfg);
    if (dehazer.init(init) != 0) std::abort();
    for (auto _ : state) {
        DehazerProcParam proc{frame, body, skin, dst, 0.0f};
        if (dehazer.process(proc) != 0) std::abort();
    }
}
BENCHMARK(BM_ProcessFrame4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The last pass over a 4000 x 3000 frame: the 512 x 512 removed part enlarged to the frame, taken off
// it and the result converted to NV21, fused per band of rows (what process runs) and as the three
// whole-frame walks it replaces (the enlargement in the same bands on the worker pool).
void finalPassImages(cv::XImage& removed, cv::XImage& rgb, cv::XImage& full, cv::XImage& out) {
    removed = noise(512, 512, kYIFormatR8G8B8, 10, 0, 60);
    rgb = noise(4000, 3000, kYIFormatR8G8B8, 11);
    full = noise(4000, 3000, kYIFormatR8G8B8, 12);
    out = noise(4000, 3000, kYIFormatNV21, 13);
}

void BM_FinalPassFused(benchmark::State& state) {
    setUp();
    Dehazer dehazer{RelightConfig{}};
    cv::XImage removed, rgb, full, out;
    finalPassImages(removed, rgb, full, out);
    for (auto _ : state) {
        if (dehazer.removeEnlargedAndConvert(removed, rgb, full, out) != 0) std::abort();
    }
}
BENCHMARK(BM_FinalPassFused)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FinalPassThreeWalks(benchmark::State& state) {
    setUp();
    cv::XImage removed, rgb, full, out;
    finalPassImages(removed, rgb, full, out);
    for (auto _ : state) {
        YImage fullRows = full;
        framework::Flow::getInstance().parallelFor(3000, Dehazer::kEnlargeChunkRows,
                                                   [&](const size_t& first, const size_t& count) {
                                                       oziResizeRows(&removed, &fullRows, static_cast<int32_t>(first),
                                                                     static_cast<int32_t>(first + count), nullptr);
                                                   });
        if (dehazing::diff(rgb, full) != 0 || algo::colorTransform(rgb, out) != 0) std::abort();
    }
}
BENCHMARK(BM_FinalPassThreeWalks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
