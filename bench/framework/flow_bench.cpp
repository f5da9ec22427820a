// Cost of framework::Flow::parallelFor against a plain loop over the same rows, for the row counts
// and chunk sizes of the pipeline (512-row working images in chunks of 8, 16 or 32; frame-sized
// steps in chunks of 32). "per_chunk" is the wall time of one call divided by its chunk count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "framework/xthread_flow.h"

namespace {

framework::Flow& flow() {
    static const YDKResult once = framework::Flow::getInstance().init(3, 2);
    (void)once;
    return framework::Flow::getInstance();
}

// A light per-row step like the low-light curve: a table look-up over one 8-bit row.
struct Image {
    Image(size_t w, size_t h) : width(w), height(h), src(w * h), dst(w * h), lut(256) {
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131u);
        for (int v = 0; v < 256; ++v) lut[v] = static_cast<uint8_t>(v * v / 255);
    }
    void rows(size_t first, size_t count) {
        for (size_t r = first; r < first + count; ++r) {
            const uint8_t* s = &src[r * width];
            uint8_t* d = &dst[r * width];
            for (size_t c = 0; c < width; ++c) d[c] = lut[s[c]];
        }
    }
    size_t width, height;
    std::vector<uint8_t> src, dst, lut;
};

void setChunkCounters(benchmark::State& state, size_t chunks) {
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["per_chunk"] = benchmark::Counter(static_cast<double>(chunks),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// args: width, height, chunk
void BM_PlainLoop(benchmark::State& state) {
    Image img(state.range(0), state.range(1));
    const size_t chunk = state.range(2);
    for (auto _ : state) {
        for (size_t first = 0; first < img.height; first += chunk) img.rows(first, std::min(chunk, img.height - first));
        benchmark::DoNotOptimize(img.dst.data());
        benchmark::ClobberMemory();
    }
    setChunkCounters(state, (img.height + chunk - 1) / chunk);
}

void BM_ParallelFor(benchmark::State& state) {
    Image img(state.range(0), state.range(1));
    const size_t chunk = state.range(2);
    framework::Flow& f = flow();
    for (auto _ : state) {
        f.parallelFor(img.height, chunk, [&img](const size_t& first, const size_t& count) { img.rows(first, count); });
        benchmark::DoNotOptimize(img.dst.data());
        benchmark::ClobberMemory();
    }
    setChunkCounters(state, (img.height + chunk - 1) / chunk);
}

// Only the dispatch: empty chunks. args: rows, chunk
void BM_ParallelForEmptyChunks(benchmark::State& state) {
    const size_t rows = state.range(0);
    const size_t chunk = state.range(1);
    framework::Flow& f = flow();
    for (auto _ : state) {
        f.parallelFor(rows, chunk, [](const size_t& first, const size_t& count) { benchmark::DoNotOptimize(first + count); });
    }
    setChunkCounters(state, (rows + chunk - 1) / chunk);
}

void imageArgs(benchmark::internal::Benchmark* b) {
    for (int chunk : {8, 16, 32}) b->Args({512, 512, chunk});
    b->Args({1920, 1080, 32});
    b->Args({4000, 3000, 32});
}

}  // namespace

BENCHMARK(BM_PlainLoop)->Apply(imageArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParallelFor)->Apply(imageArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ParallelForEmptyChunks)
    ->Args({512, 8})
    ->Args({512, 16})
    ->Args({512, 32})
    ->Args({1080, 32})
    ->Args({3000, 32})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK_MAIN();
