// Engine set-up on PoCL with PoCL's own kernel cache off (POCL_KERNEL_CACHE=0, set here before the
// first OpenCL call): the registered programs built from their sources, as a start without a valid
// cache file does, beside the same programs built from their binaries, as a start with one does,
// and the rest of a set-up (an engine whose process already holds the binaries).
// On PoCL the two binaries together exceed the cache file, so a real start never finds a valid file
// here; the second benchmark measures what such a file saves on a device whose binaries fit.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ocl_base/framework/OclBinaryCache.h"
#include "ocl_base/framework/OpenCLEngine.h"
#include "ocl_base/framework/opencl_sources.h"
#include "platform/ylog.h"

namespace {

OpenCLEngine& engine() {
    static OpenCLEngine* const e = new OpenCLEngine(nullptr, nullptr, true, nullptr, 7);
    return *e;
}

void BM_ProgramsFromSources(benchmark::State& state) {
    OpenCLEngine& e = engine();
    for (auto _ : state) {
        for (const OpenCLSource& source : kOpenCLSources) {
            cl_int err = CL_SUCCESS;
            cl::Program program(e.getContext(), std::string(source.text), false, &err);
            if (err != CL_SUCCESS ||
                program.build(std::vector<cl::Device>{e.getDevice()}, e.getBuildOptions().c_str()) != CL_SUCCESS) {
                state.SkipWithError("build from source failed");
                return;
            }
            std::vector<cl::Kernel> kernels;
            program.createKernels(&kernels);
            benchmark::DoNotOptimize(program.getInfo<CL_PROGRAM_BINARIES>());
        }
    }
}
BENCHMARK(BM_ProgramsFromSources)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProgramsFromCache(benchmark::State& state) {
    OpenCLEngine& e = engine();
    const ProgramBinaryStore& store = OpenCLEngine::getProgramBinaryStore();
    if (!store.built.load()) {
        state.SkipWithError("no binaries");
        return;
    }
    std::vector<oclcache::Record> records;
    size_t bytes = 0;
    for (const auto& entry : store.binaries) {
        records.push_back({entry.first, entry.second});
        bytes += oclcache::kRecordHeadSize + entry.second.size();
    }
    for (auto _ : state) {
        for (const oclcache::Record& record : records) {
            cl_int err = CL_SUCCESS;
            cl::Program program(e.getContext(), std::vector<cl::Device>{e.getDevice()},
                                cl::Program::Binaries{record.binary}, nullptr, &err);
            if (err != CL_SUCCESS ||
                program.build(std::vector<cl::Device>{e.getDevice()}, e.getBuildOptions().c_str()) != CL_SUCCESS) {
                state.SkipWithError("build from binary failed");
                return;
            }
            benchmark::DoNotOptimize(program());
        }
    }
    state.counters["record_bytes"] = static_cast<double>(bytes);
    state.counters["fits_file"] = bytes <= oclcache::kRecordsCapacity ? 1 : 0;
}
BENCHMARK(BM_ProgramsFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading and checking a full cache file (two made-up records filling it) before any byte of it
// reaches the runtime.
void BM_CacheFileReadAndCheck(benchmark::State& state) {
    const size_t half = (oclcache::kRecordsCapacity - 2 * oclcache::kRecordHeadSize) / 2;
    const std::vector<oclcache::Record> records = {{"relight", std::vector<unsigned char>(half, 1)},
                                                   {"rotate_rgb", std::vector<unsigned char>(half, 2)}};
    const std::string header = oclcache::makeHeader("bench_driver");
    std::vector<unsigned char> image;
    char folder[] = "/tmp/ocl_cache_bench_XXXXXX";
    if (!oclcache::encode(header, records, &image) || mkdtemp(folder) == nullptr) {
        state.SkipWithError("no cache file");
        return;
    }
    const std::string path = oclcache::cachePath(folder);
    if (!oclcache::writeFileAtomically(path, image)) {
        state.SkipWithError("cache file not written");
        return;
    }
    const std::vector<std::string> programs = {"relight", "rotate_rgb"};
    for (auto _ : state) {
        std::vector<unsigned char> bytes;
        std::vector<oclcache::Record> back;
        if (oclcache::readFile(path, &bytes) != oclcache::Error::kNone ||
            oclcache::decode(bytes.data(), bytes.size(), header, programs, &back) != oclcache::Error::kNone) {
            state.SkipWithError("cache file invalid");
            break;
        }
        benchmark::DoNotOptimize(back.data());
    }
    std::remove(path.c_str());
    rmdir(folder);
}
BENCHMARK(BM_CacheFileReadAndCheck)->Unit(benchmark::kMicrosecond);

// The engine's own set-up once the process holds the binaries: device queries, context and queue.
void BM_EngineWithBuiltStore(benchmark::State& state) {
    engine();
    for (auto _ : state) {
        OpenCLEngine e(nullptr, nullptr, true, nullptr, 7);
        benchmark::DoNotOptimize(e.getQueue()());
    }
}
BENCHMARK(BM_EngineWithBuiltStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("POCL_KERNEL_CACHE", "0", 1);
    zplat::setLogStderr(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
