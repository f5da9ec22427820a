// The exported process call end to end on NV21 frames of 1, 3, 12 and 48 megapixels (4:3), in
// mode 4 (adaptive relighting) and mode 0 (dehaze and adaptive relighting, HDR frames), each beside
// a warm and a cold copy of a frame of the same size. Each size and mode has one handle, initialised
// before its timing; the frame is the synthetic portrait.
//
// The copies: the warm one copies the same frame again and again (at 1 and 3 MP source and
// destination stay in the caches, so it measures them); the cold one reads a buffer larger than the
// last-level cache between its timed copies, so that every copy reads its source from memory. The
// counter x_copy of a process benchmark is its mean call time over the median of cold copies timed
// inside the same repetition (with --benchmark_repetitions, its mean, median and spread are taken
// over the repetitions' own ratios).
//
//   whole_bench                                   every size: copies, mode 4, mode 0
//   whole_bench --benchmark_filter=12MP           one size
//   whole_bench --split[=1MP|3MP|12MP|48MP]       the timing tree of one call per mode, every size
//                                                 or the one named
//   whole_bench --memory[=FRAMES]                 resident memory of one 12 MP handle in mode 4
//                                                 frame by frame (200 frames unless given)
//
// The emulated GPU gets every CPU of the process (platform/device_cpus.h); ZELO_DEVICE_CPUS=host
// leaves it on the CPUs the library binds the calling thread to. The GPU stack's caches:
// POCL_CACHE_DIR and MESA_SHADER_CACHE_DIR as for the tests.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpu_driver_pin.h"
#include "platform/device_cpus.h"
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
constexpr int kColdCopiesPerRepetition = 7;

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
    return whole::initialisedHdrHandle(mode, s.width, s.height, kYIFormatNV21, ZELO_BENCH_WORK_DIR, logLevel);
}

void releaseHandle(Ph4xRelightHandle h) {
    zeloPH4XRelightUninit(h);
    zeloPH4XRelightDestroy(h);
}

// The two planes of a frame, copied into buffers of their size.
class FrameCopier {
public:
    explicit FrameCopier(const YImage& src)
        : mSrc(src),
          mY(static_cast<size_t>(src.stride[0]) * src.height),
          mUV(static_cast<size_t>(src.stride[1]) * (src.height / 2)) {}
    void copy() {
        std::memcpy(mY.data(), mSrc.data[0], mY.size());
        std::memcpy(mUV.data(), mSrc.data[1], mUV.size());
        benchmark::DoNotOptimize(mY.data());
        benchmark::DoNotOptimize(mUV.data());
        benchmark::ClobberMemory();
    }

private:
    const YImage& mSrc;
    std::vector<uint8_t> mY;
    std::vector<uint8_t> mUV;
};

// Reading this buffer evicts a frame from every cache level: twice the last-level cache, read only
// (its lines stay clean, so no write-back lands in the next timed copy).
class CacheScrubber {
public:
    CacheScrubber() : mBuffer(scrubBytes(), 1) {}
    void scrub() {
        uint64_t sum = 0;
        const size_t step = 64 / sizeof(uint64_t);
        const auto* words = reinterpret_cast<const uint64_t*>(mBuffer.data());
        for (size_t i = 0; i < mBuffer.size() / sizeof(uint64_t); i += step) sum += words[i];
        benchmark::DoNotOptimize(sum);
    }

private:
    static size_t scrubBytes() {
        const long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
        return 2 * static_cast<size_t>(llc > 0 ? llc : 64L << 20);
    }
    std::vector<uint8_t> mBuffer;
};

CacheScrubber& scrubber() {
    static CacheScrubber s;
    return s;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Median of `n` cold copies of the frame, in seconds.
double medianColdCopy(FrameCopier& copier, int n) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        scrubber().scrub();
        const Clock::time_point t0 = Clock::now();
        copier.copy();
        t.push_back(secondsSince(t0));
    }
    std::nth_element(t.begin(), t.begin() + n / 2, t.end());
    return t[n / 2];
}

void BM_FrameCopy(benchmark::State& state, Size s) {
    FrameCopier copier(portrait(s).src());
    for (auto _ : state) copier.copy();
}

void BM_FrameCopyCold(benchmark::State& state, Size s) {
    FrameCopier copier(portrait(s).src());
    for (auto _ : state) {
        state.PauseTiming();
        scrubber().scrub();
        state.ResumeTiming();
        copier.copy();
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
    FrameCopier copier(p.src());
    double calls = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        if (zeloPH4XRelightProcess(h, &p.param()) != 0) {
            state.SkipWithError("process failed");
            break;
        }
        calls += secondsSince(t0);
        ++n;
    }
    releaseHandle(h);
    if (n > 0) {
        const double cold = medianColdCopy(copier, kColdCopiesPerRepetition);
        state.counters["x_copy"] = benchmark::Counter(calls / static_cast<double>(n) / cold);
        state.counters["cold_copy_ms"] = benchmark::Counter(cold * 1e3);
    }
}

void registerAll() {
    for (const Size& s : kSizes) {
        const bool huge = s.width * s.height > 20000000;
        benchmark::RegisterBenchmark((std::string("BM_FrameCopy_") + s.name).c_str(), BM_FrameCopy, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("BM_FrameCopyCold_") + s.name).c_str(), BM_FrameCopyCold, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(huge ? 20 : 100);
        for (uint32_t mode : {4u, 0u}) {
            benchmark::RegisterBenchmark(
                (std::string("BM_Process_mode") + std::to_string(mode) + "_" + s.name).c_str(), BM_Process, s, mode)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(huge ? 3 : 5);
        }
    }
}

// Runs `body` with standard output sent to /dev/null (the pipeline also writes its lines there).
template <typename F>
auto withoutStdout(F body) {
    std::fflush(stdout);
    const int saved = dup(1);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    auto r = body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(null);
    return r;
}

// One call per mode at one size with the pipeline's info lines captured: the timing tree of the call.
int printSplitOf(const Size& s) {
    zelo_test::SyntheticPortrait& p = portrait(s);
    for (uint32_t mode : {4u, 0u}) {
        Ph4xRelightHandle h = nullptr;
        int r = -1;
        std::vector<zplat::LogRecord> lines;
        const bool ok = withoutStdout([&] {
            h = makeHandle(s, mode, 4);
            if (h == nullptr || zeloPH4XRelightProcess(h, &p.param()) != 0) return false;
            zplat::startLogCapture();
            r = zeloPH4XRelightProcess(h, &p.param());
            lines = zplat::stopLogCapture();
            return true;
        });
        if (!ok) {
            std::fprintf(stderr, "mode %u, %s: create, init or the first process failed\n", mode, s.name);
            if (h != nullptr) releaseHandle(h);
            return 1;
        }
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

int printSplit(const char* sizeName) {
    zplat::setLogStderr(false);
    for (const Size& s : kSizes) {
        if (sizeName != nullptr && std::strcmp(s.name, sizeName) != 0) continue;
        if (printSplitOf(s) != 0) return 1;
    }
    return 0;
}

double mib(int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Resident memory of one 12 MP handle in mode 4 over `frames` frames, against the process before
// the handle (the host's frames and masks already made): per frame, then first, second, last, peak
// and after Uninit and Destroy (and after a malloc_trim of the bench's own, to show what of it the
// allocator merely keeps).
int printMemory(int frames) {
    zplat::setLogStderr(false);
    const Size s = kSizes[2];
    zelo_test::SyntheticPortrait& p = portrait(s);
    const int64_t base = whole::residentBytes();
    const whole::ResidentSplit baseSplit = whole::residentSplit();
    Ph4xRelightHandle h = withoutStdout([&] { return makeHandle(s, 4, 1); });
    if (h == nullptr) {
        std::fprintf(stderr, "create or init failed\n");
        return 1;
    }
    const int64_t afterInit = whole::residentBytes();
    std::printf("12MP mode 4, one handle, %d frames; resident before the handle (host frames and masks "
                "made): %.1f MiB; after Init: %+.1f MiB\n",
                frames, mib(base), mib(afterInit - base));
    std::printf("frame  resident-above-base(MiB)  minor-faults  ms\n");
    std::vector<int64_t> rss;
    for (int f = 0; f < frames; ++f) {
        const long faults = minorFaults();
        const Clock::time_point t0 = Clock::now();
        const int r = withoutStdout([&] { return zeloPH4XRelightProcess(h, &p.param()); });
        const double ms = secondsSince(t0) * 1e3;
        if (r != 0) {
            std::fprintf(stderr, "frame %d: process failed (%d)\n", f + 1, r);
            releaseHandle(h);
            return 1;
        }
        rss.push_back(whole::residentBytes() - base);
        std::printf("%5d  %24.1f  %12ld  %.0f\n", f + 1, mib(rss.back()), minorFaults() - faults, ms);
    }
    const whole::ResidentSplit lastSplit = whole::residentSplit();
    withoutStdout([&] { return zeloPH4XRelightUninit(h); });
    const int64_t afterUninit = whole::residentBytes() - base;
    withoutStdout([&] { return zeloPH4XRelightDestroy(h); });
    const int64_t afterDestroy = whole::residentBytes() - base;
    // What the allocator still holds of the freed memory (glibc keeps freed blocks in its arenas).
    malloc_trim(0);
    const int64_t afterTrim = whole::residentBytes() - base;
    const int64_t second = rss.size() > 1 ? rss[1] : rss[0];
    std::printf("summary (MiB above base): first %.1f, second %.1f, last %.1f, peak %.1f, last - second %+.1f, "
                "after Uninit %.1f, after Destroy %.1f, after the bench's malloc_trim(0) %.1f\n",
                mib(rss.front()), mib(second), mib(rss.back()), mib(*std::max_element(rss.begin(), rss.end())),
                mib(rss.back() - second), mib(afterUninit), mib(afterDestroy), mib(afterTrim));
    // File-backed pages are code and read-only data of the libraries (here mostly the drivers'
    // compilers, touched at Init): shared and clean, the system can drop and reload them.
    std::printf("last frame's resident memory above base by kind (MiB): anonymous %.1f, file-backed %.1f\n",
                mib(lastSplit.anonymous - baseSplit.anonymous), mib(lastSplit.file - baseSplit.file));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gpu_pin::kDriversPinned || !whole::kRuntimeLoaded) {
        std::fprintf(stderr, "whole_bench: the GPU drivers or the network runtime do not load\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--split", 7) == 0) return printSplit(argv[i][7] == '=' ? argv[i] + 8 : nullptr);
        if (std::strncmp(argv[i], "--memory", 8) == 0)
            return printMemory(argv[i][8] == '=' ? std::max(2, std::atoi(argv[i] + 9)) : 200);
    }
    zplat::startOpenClDevice();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
