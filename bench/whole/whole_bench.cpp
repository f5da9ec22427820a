// The exported process call end to end on NV21 frames of 1, 3, 12 and 48 megapixels (4:3), in
// mode 4 (adaptive relighting) and mode 0 (dehaze and adaptive relighting, HDR frames), each beside
// a copy of a frame of the same size in the same run. Each size and mode has one handle, initialised
// before its timing; the frame is the synthetic portrait. The counter x_copy is the call's time over
// the frame copy's (the copy of the same size must have run first, as the default order does).
//
//   whole_bench                                   every size: copy, mode 4, mode 0
//   whole_bench --benchmark_filter=12MP           one size
//   whole_bench --split[=1MP|3MP|12MP|48MP]       the timing tree of one call in each mode (12 MP)
//
// The GPU stack's caches: POCL_CACHE_DIR and MESA_SHADER_CACHE_DIR as for the tests.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpu_driver_pin.h"
#include "platform/ylog.h"
#include "portrait_fixture.h"
#include "whole_support.h"

namespace {

struct Size {
    const char* name;
    int width;
    int height;
};
constexpr Size kSizes[] = {{"1MP", 1152, 864}, {"3MP", 2000, 1500}, {"12MP", 4000, 3000}, {"48MP", 8000, 6000}};

std::map<std::string, double>& copySeconds() {
    static std::map<std::string, double> m;
    return m;
}

// One portrait per size, made at first use (the 48 MP one takes a few seconds to paint).
zelo_test::SyntheticPortrait& portrait(const Size& s) {
    static std::map<std::string, std::unique_ptr<zelo_test::SyntheticPortrait>> cache;
    auto& p = cache[s.name];
    if (!p) {
        zelo_test::PortraitSpec spec;
        spec.width = s.width;
        spec.height = s.height;
        spec.format = kYIFormatNV21;
        p.reset(new zelo_test::SyntheticPortrait(spec));
    }
    return *p;
}

// A handle at the size, in the mode, created with `logLevel` and initialised (HDR frames).
Ph4xRelightHandle makeHandle(const Size& s, uint32_t mode, int32_t logLevel) {
    static const std::string folder = ZELO_BENCH_WORK_DIR;
    Ph4xRelightCreateParam cp = whole::shippedCreateParam(mode, logLevel);
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
    if (h == nullptr) return nullptr;
    Ph4xRelightInitParam ip = whole::pbufferInitParam(s.width, s.height, kYIFormatNV21, folder);
    ip.isHDR = 1;
    if (zeloPH4XRelightInit(h, &ip) != 0) {
        zeloPH4XRelightDestroy(h);
        return nullptr;
    }
    return h;
}

void releaseHandle(Ph4xRelightHandle h) {
    zeloPH4XRelightUninit(h);
    zeloPH4XRelightDestroy(h);
}

void BM_FrameCopy(benchmark::State& state, Size s) {
    zelo_test::SyntheticPortrait& p = portrait(s);
    const YImage& src = p.src();
    std::vector<uint8_t> y(static_cast<size_t>(src.stride[0]) * src.height);
    std::vector<uint8_t> uv(static_cast<size_t>(src.stride[1]) * (src.height / 2));
    for (auto _ : state) {
        std::memcpy(y.data(), src.data[0], y.size());
        std::memcpy(uv.data(), src.data[1], uv.size());
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(uv.data());
        benchmark::ClobberMemory();
    }
}

void BM_Process(benchmark::State& state, Size s, uint32_t mode) {
    zelo_test::SyntheticPortrait& p = portrait(s);
    Ph4xRelightHandle h = makeHandle(s, mode, 6);
    if (h == nullptr) {
        state.SkipWithError("create or init failed");
        return;
    }
    // The first call loads the network and builds what the GPU side keeps.
    if (zeloPH4XRelightProcess(h, &p.param()) != 0) {
        state.SkipWithError("process failed");
        releaseHandle(h);
        return;
    }
    for (auto _ : state) {
        if (zeloPH4XRelightProcess(h, &p.param()) != 0) {
            state.SkipWithError("process failed");
            break;
        }
    }
    releaseHandle(h);
}

// The copy's mean time is kept for the ratio: benchmark reports give the mean per iteration.
class CopyRecorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> out = runs;
        for (Run& r : out) {
            const std::string name = r.benchmark_name();
            const double seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            for (const Size& s : kSizes) {
                if (name.find(std::string("/") + s.name) == std::string::npos &&
                    name.find(std::string("_") + s.name) == std::string::npos)
                    continue;
                if (name.find("FrameCopy") != std::string::npos) {
                    copySeconds()[s.name] = seconds;
                } else if (copySeconds().count(s.name) && copySeconds()[s.name] > 0) {
                    r.counters["x_copy"] = benchmark::Counter(seconds / copySeconds()[s.name]);
                }
            }
        }
        ConsoleReporter::ReportRuns(out);
    }
};

void registerAll() {
    for (const Size& s : kSizes) {
        const bool huge = s.width * s.height > 20000000;
        auto* copy = benchmark::RegisterBenchmark((std::string("BM_FrameCopy_") + s.name).c_str(), BM_FrameCopy, s);
        copy->Unit(benchmark::kMillisecond)->UseRealTime();
        for (uint32_t mode : {4u, 0u}) {
            auto* b = benchmark::RegisterBenchmark(
                (std::string("BM_Process_mode") + std::to_string(mode) + "_" + s.name).c_str(), BM_Process, s, mode);
            b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(huge ? 3 : 5);
        }
    }
}

// One call per mode at one size (12 MP unless named) with the pipeline's info lines captured: the
// timing tree of the call.
int printSplit(const char* sizeName) {
    Size s = kSizes[2];
    for (const Size& k : kSizes)
        if (std::strcmp(k.name, sizeName) == 0) s = k;
    zelo_test::SyntheticPortrait& p = portrait(s);
    zplat::setLogStderr(false);
    for (uint32_t mode : {4u, 0u}) {
        // The pipeline also writes its lines to standard output: silenced meanwhile.
        std::fflush(stdout);
        const int saved = dup(1);
        FILE* null = std::fopen("/dev/null", "w");
        dup2(fileno(null), 1);
        Ph4xRelightHandle h = makeHandle(s, mode, 4);
        if (h == nullptr || zeloPH4XRelightProcess(h, &p.param()) != 0) {
            dup2(saved, 1);
            std::fprintf(stderr, "mode %u: create, init or the first process failed\n", mode);
            return 1;
        }
        zplat::startLogCapture();
        const int r = zeloPH4XRelightProcess(h, &p.param());
        const std::vector<zplat::LogRecord> lines = zplat::stopLogCapture();
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::fclose(null);
        std::printf("mode %u, %s (%dx%d), result %d:\n", mode, s.name, s.width, s.height, r);
        bool inTree = false;
        for (const zplat::LogRecord& l : lines) {
            if (l.prio != Y_LOG_INFO) continue;
            if (l.text.find("zeloPH4XRelightProcess") != std::string::npos) inTree = true;
            if (inTree) std::printf("  %s", l.text.c_str());
        }
        releaseHandle(h);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gpu_pin::kDriversPinned || !whole::kRuntimeLoaded) {
        std::fprintf(stderr, "whole_bench: the GPU drivers or the network runtime do not load\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--split", 7) == 0) return printSplit(argv[i][7] == '=' ? argv[i] + 8 : "12MP");
    registerAll();
    benchmark::Initialize(&argc, argv);
    CopyRecorder reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
