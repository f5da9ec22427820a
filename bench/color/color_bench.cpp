// NV21 to RGB and RGB to NV21 at 4000 x 3000: the support library on the worker pool (as the pipeline
// calls it) and on one thread, beside libyuv (one thread, its own x86 SIMD). The counter "maxDiff" is
// the largest byte difference from libyuv's full-range result on the same frame.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "cv/img_algo.h"
#include "framework/xthread_flow.h"

namespace {

// Measures both conversion directions on one shared synthetic frame. The first call of frame()
// fills the RGB pixels, lets libyuv derive the Y and VU planes from them and starts the worker
// pool; later calls return the same object. The benchmarks read that frame and write into vectors
// of their own, so they do not depend on each other's order. The pooled runs also compare their
// last output with libyuv's, after the timed loop.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Frame {
    // NV21 holds one V, U pair per 2 x 2 block: 1500 chroma rows of 4000 bytes, half the size of
    // Y.
    Frame() : rgb(size_t(kWidth) * kHeight * 3), y(size_t(kWidth) * kHeight), vu(size_t(kWidth) * kHeight / 2) {
        std::mt19937 rng(1);
        // A smooth picture with noise, closer to a photograph than white noise.
        for (int r = 0; r < kHeight; ++r) {
            for (int c = 0; c < kWidth; ++c) {
                uint8_t* px = &rgb[(size_t(r) * kWidth + c) * 3];
                // The mask wraps sums above 255: at the right edge 3999 * 255 / 4000 is 254, and
                // noise of 15 makes 269, stored as 13.
                px[0] = static_cast<uint8_t>((c * 255 / kWidth + rng() % 16) & 0xFF);
                px[1] = static_cast<uint8_t>((r * 255 / kHeight + rng() % 16) & 0xFF);
                // Blue cannot wrap: it stays between 64 and 126 + 64 + 15 = 205.
                px[2] = static_cast<uint8_t>(((r + c) * 127 / (kWidth + kHeight) + 64 + rng() % 16) & 0xFF);
            }
        }
        // These planes are the input of one direction and the reference for the other.
        libyuv::RAWToJNV21(rgb.data(), kWidth * 3, y.data(), kWidth, vu.data(), kWidth, kWidth, kHeight);
    }
    YImage rgbImage() { return image(kYIFormatR8G8B8, rgb.data(), kWidth * 3, nullptr); }
    YImage nv21Image() { return image(kYIFormatNV21, y.data(), kWidth, vu.data()); }
    // Borrows the planes without copying, so the vectors behind the pointers must outlive the
    // image and keep their size.
    static YImage image(uint32_t format, uint8_t* p0, int s0, uint8_t* p1) {
        YImage img{};
        img.format = format;
        img.width = kWidth;
        img.height = kHeight;
        img.data[0] = p0;
        img.stride[0] = s0;
        img.data[1] = p1;
        img.stride[1] = kWidth;
        return img;
    }

    std::vector<uint8_t> rgb, y, vu;
};

Frame& frame() {
    static Frame f;
    // The initializer runs once, however many benchmarks ask for the frame, and they ask before
    // their timed loops.
    static const bool flow = [] {
        framework::Flow::getInstance().init(3, 2);
        return true;
    }();
    (void)flow;
    return f;
}

// Walks the length of a, so b must be at least as long; an empty a gives 0.
int maxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// Counts the RGB side, 36,000,000 bytes per iteration, in both directions, so the rates compare
// directly.
void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_Nv21ToRgb_Zelo(benchmark::State& state) {
    Frame& f = frame();
    std::vector<uint8_t> out(f.rgb.size());
    YImage dst = Frame::image(kYIFormatR8G8B8, out.data(), kWidth * 3, nullptr);
    for (auto _ : state) {
        if (algo::colorTransform(f.nv21Image(), dst) != YDKResultSuccess) state.SkipWithError("conversion failed");
        benchmark::ClobberMemory();
    }
    std::vector<uint8_t> peer(f.rgb.size());
    libyuv::NV21ToRAWMatrix(f.y.data(), kWidth, f.vu.data(), kWidth, peer.data(), kWidth * 3, &libyuv::kYuvJPEGConstants,
                            kWidth, kHeight);
    state.counters["maxDiff"] = maxDiff(out, peer);
    setBytes(state);
}

void BM_Nv21ToRgb_ZeloOneThread(benchmark::State& state) {
    Frame& f = frame();
    std::vector<uint8_t> out(f.rgb.size());
    YImage dst = Frame::image(kYIFormatR8G8B8, out.data(), kWidth * 3, nullptr);
    for (auto _ : state) {
        // The range from 0 to kHeight covers the whole frame in one direct call, without going
        // through colorTransform.
        algo::yuvToRgbRows(f.nv21Image(), dst, 0, kHeight);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_Nv21ToRgb_Libyuv(benchmark::State& state) {
    Frame& f = frame();
    std::vector<uint8_t> out(f.rgb.size());
    for (auto _ : state) {
        libyuv::NV21ToRAWMatrix(f.y.data(), kWidth, f.vu.data(), kWidth, out.data(), kWidth * 3,
                                &libyuv::kYuvJPEGConstants, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_RgbToNv21_Zelo(benchmark::State& state) {
    Frame& f = frame();
    std::vector<uint8_t> y(f.y.size()), vu(f.vu.size());
    YImage dst = Frame::image(kYIFormatNV21, y.data(), kWidth, vu.data());
    for (auto _ : state) {
        if (algo::colorTransform(f.rgbImage(), dst) != YDKResultSuccess) state.SkipWithError("conversion failed");
        benchmark::ClobberMemory();
    }
    // No second libyuv run is needed here: f.y and f.vu were made from the same RGB pixels. The
    // larger of the two plane differences is reported.
    state.counters["maxDiff"] = std::max(maxDiff(y, f.y), maxDiff(vu, f.vu));
    setBytes(state);
}

void BM_RgbToNv21_ZeloOneThread(benchmark::State& state) {
    Frame& f = frame();
    std::vector<uint8_t> y(f.y.size()), vu(f.vu.size());
    YImage dst = Frame::image(kYIFormatNV21, y.data(), kWidth, vu.data());
    for (auto _ : state) {
        algo::rgbToYuvRows(f.rgbImage(), dst, 0, kHeight);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_RgbToNv21_Libyuv(benchmark::State& state) {
    Frame& f = frame();
    std::vector<uint8_t> y(f.y.size()), vu(f.vu.size());
    for (auto _ : state) {
        libyuv::RAWToJNV21(f.rgb.data(), kWidth * 3, y.data(), kWidth, vu.data(), kWidth, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

}  // namespace

// Wall time is the measure because the calling thread's CPU time would miss the work done by the
// pool.
BENCHMARK(BM_Nv21ToRgb_Zelo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Nv21ToRgb_ZeloOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Nv21ToRgb_Libyuv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbToNv21_Zelo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbToNv21_ZeloOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbToNv21_Libyuv)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
