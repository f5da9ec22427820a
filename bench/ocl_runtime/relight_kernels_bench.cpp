// The box blur and blending kernels of "relight" on the OpenCL device, the per-pixel kernels they
// replaced beside them, and a plain multi-threaded CPU loop (std::thread over rows) of the same
// arithmetic over the same image:
//   BoxBlur/{Previous,Tiled,Cpu}/radius    512 x 512 mask; Previous and Tiled at the kernel table's
//                                          local size and at the runtime's choice respectively
//   Blend/{Previous,Table,Chosen,Cpu}/w/h  blending_v1_buf_yuv at a frame size, 512 x 512 layers;
//                                          Table: the current kernel at the table's local size,
//                                          Chosen: at the runtime's choice for the frame size
//   FrameCopy/w/h                          memcpy of the frame's two planes, the unit of the goals
// PoCL's workers are spread over every CPU (POCL_AFFINITY=1 unless the caller set it), as the device
// has them; the CPU loops use every hardware thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ocl_base/framework/OpenCLEngine.h"
#include "ocl_base/framework/opencl_sources.h"
#include "ocl_base/relight_launch.h"

namespace {

const char* const kPrevious =
#include "relight_previous_kernels.inc"
    ;

constexpr int kS = 512;

// Threads of the CPU loops: as many as PoCL's workers when POCL_MAX_PTHREAD_COUNT limits them (a
// like-for-like comparison), else every hardware thread.
int cpuThreads() {
    const char* limit = std::getenv("POCL_MAX_PTHREAD_COUNT");
    const int n = limit != nullptr ? std::atoi(limit) : 0;
    return n > 0 ? n : std::max(1, int(std::thread::hardware_concurrency()));
}

// Runs fn(row begin, row end) on cpuThreads() threads over [0, rows).
template <typename Fn>
void forRows(int rows, Fn fn) {
    const int n = cpuThreads();
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
        const int a = int(int64_t(rows) * t / n), b = int(int64_t(rows) * (t + 1) / n);
        threads.emplace_back([=] { fn(a, b); });
    }
    for (auto& th : threads) th.join();
}

struct Device {
    OpenCLEngine engine{nullptr, nullptr, false, nullptr, 7};
    cl::Program current, previous;
    bool ok = false;

    Device() {
        cl_int err = CL_SUCCESS;
        for (const OpenCLSource& source : kOpenCLSources) {
            if (std::string(source.name) == "relight") current = build(candidate(source.text).c_str(), &err);
        }
        if (err == CL_SUCCESS) previous = build(kPrevious, &err);
        ok = err == CL_SUCCESS && current() != nullptr && previous() != nullptr;
    }
    // ZELO_BENCH_RELIGHT_SOURCE names a file holding another text of the program to measure in place
    // of the built-in one (an experiment's candidate kernels).
    static std::string candidate(const char* builtIn) {
        const char* path = std::getenv("ZELO_BENCH_RELIGHT_SOURCE");
        if (path == nullptr) return builtIn;
        std::FILE* f = std::fopen(path, "rb");
        if (f == nullptr) return builtIn;
        std::string text;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
        return text;
    }
    cl::Program build(const char* text, cl_int* err) {
        cl::Program p(engine.getContext(), std::string(text), false, err);
        if (*err == CL_SUCCESS) {
            *err = p.build(std::vector<cl::Device>{engine.getDevice()}, engine.getBuildOptions().c_str());
        }
        return p;
    }
    cl::Image2D image(cl_channel_order order, cl_channel_type type, int w, int h, const void* data, size_t pitch) {
        cl_int err = CL_SUCCESS;
        cl::Image2D img(engine.getContext(), CL_MEM_READ_WRITE, cl::ImageFormat(order, type), w, h, 0, nullptr, &err);
        if (data != nullptr) {
            engine.getQueue().enqueueWriteImage(img, CL_TRUE, {0, 0, 0}, {size_t(w), size_t(h), 1}, pitch, 0,
                                                const_cast<void*>(data));
        }
        return img;
    }
    cl::Buffer buffer(size_t bytes) { return cl::Buffer(engine.getContext(), CL_MEM_READ_WRITE, bytes); }
    relightlaunch::Local table(const cl::Kernel& k) {
        const size_t wg = k.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(engine.getDevice());
        return {32, int32_t(wg / 32)};
    }
    // One awaited run over (w, h) rounded up to whole groups.
    bool run(cl::Kernel& k, int w, int h, relightlaunch::Local l) {
        const size_t gw = (size_t(w) + l.w - 1) / l.w * l.w, gh = (size_t(h) + l.h - 1) / l.h * l.h;
        cl::Event done;
        return engine.getQueue().enqueueNDRangeKernel(k, cl::NullRange, cl::NDRange(gw, gh), cl::NDRange(l.w, l.h),
                                                      nullptr, &done) == CL_SUCCESS &&
               done.wait() == CL_SUCCESS;
    }
};

Device& device() {
    static Device* const d = new Device();
    return *d;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// ---- box blur ----

enum Variant { kPreviousKernel, kTableLocal, kChosenLocal, kCpuLoop };

void boxBlurCpu(const std::vector<uint8_t>& src, std::vector<uint16_t>& rows, std::vector<uint8_t>& dst, int r) {
    const uint32_t div = uint32_t((2 * r + 1) * (2 * r + 1));
    forRows(kS, [&](int a, int b) {
        for (int y = a; y < b; ++y) {
            for (int x = 0; x < kS; ++x) {
                uint32_t s = 0;
                for (int i = std::max(x - r, 0); i <= std::min(x + r, kS - 1); ++i) s += src[size_t(y) * kS + i];
                rows[size_t(y) * kS + x] = uint16_t(s);
            }
        }
    });
    forRows(kS, [&](int a, int b) {
        for (int y = a; y < b; ++y) {
            for (int x = 0; x < kS; ++x) {
                uint32_t s = 0;
                for (int j = std::max(y - r, 0); j <= std::min(y + r, kS - 1); ++j) s += rows[size_t(j) * kS + x];
                dst[size_t(y) * kS + x] = uint8_t(std::min(s / div, 255u));
            }
        }
    });
}

void BoxBlur(benchmark::State& state, Variant variant) {
    const int r = int(state.range(0));
    const std::vector<uint8_t> src = randomBytes(size_t(kS) * kS, 1);
    if (variant == kCpuLoop) {
        std::vector<uint16_t> rows(src.size());
        std::vector<uint8_t> dst(src.size());
        for (auto _ : state) boxBlurCpu(src, rows, dst, r);
        return;
    }
    Device& d = device();
    if (!d.ok) return state.SkipWithError("OpenCL set-up failed");
    cl::Image2D in = d.image(CL_R, CL_UNSIGNED_INT8, kS, kS, src.data(), kS);
    cl::Image2D out = d.image(CL_R, CL_UNSIGNED_INT8, kS, kS, nullptr, 0);
    cl::Kernel k(variant == kPreviousKernel ? d.previous : d.current, "box_blur");
    const int size = (2 * r + 1) * (2 * r + 1);
    k.setArg(0, in);
    k.setArg(1, out);
    k.setArg(2, kS);
    k.setArg(3, kS);
    k.setArg(4, r);
    k.setArg(5, size);
    const relightlaunch::Local l = variant == kChosenLocal ? relightlaunch::blurLocal(d.table(k), r) : d.table(k);
    state.SetLabel(std::to_string(l.w) + "x" + std::to_string(l.h));
    for (auto _ : state) {
        if (!d.run(k, kS, kS, l)) return state.SkipWithError("enqueue failed");
    }
}

// ---- blending ----

struct BlendData {
    int w, h;
    std::vector<uint8_t> frame, dst, mask;
    std::vector<float> spot, point;
    BlendData(int w_, int h_) : w(w_), h(h_), frame(randomBytes(size_t(w_) * h_ * 3 / 2, 2)), dst(frame.size()) {
        mask = randomBytes(size_t(kS) * kS, 3);
        std::mt19937 rng(4);
        spot.resize(size_t(kS) * kS * 4);
        point.resize(spot.size());
        for (size_t i = 0; i < spot.size(); ++i) {
            spot[i] = float(rng() % 1000) / 8.0f;
            point[i] = float(rng() % 1000) / 8.0f;
        }
    }
};

constexpr float kI1 = 0.7f, kI2 = 0.4f;

inline void yuvToRgb(float y, float u, float v, float rgb[3]) {
    rgb[0] = y + 1.402f * (v - 128.0f) + 0.5f;
    rgb[1] = y + 1.05828f * 128.0f - 0.34414f * u - 0.71414f * v + 0.5f;
    rgb[2] = y + 1.772f * (u - 128.0f) + 0.5f;
}

// The blending's arithmetic per pixel (NV12): source RGB, the nine-tap mask weight, both bilinear
// light values, the blend and the conversion back.
void blendCpu(BlendData& b) {
    const int W = b.w, H = b.h;
    const float fX = 1.0f / W, fY = 1.0f / H, S = float(kS);
    const uint8_t* Y = b.frame.data();
    const uint8_t* UV = Y + size_t(W) * H;
    uint8_t* dY = b.dst.data();
    uint8_t* dUV = dY + size_t(W) * H;
    auto mi = [&](int a, float f) { return int(std::floor(float(a) * f * S)); };
    auto light = [&](const std::vector<float>& l, int x0, int x1, int y0, int y1, float a, float c, float out[3]) {
        const float* t00 = &l[(size_t(y0) * kS + x0) * 4];
        const float* t10 = &l[(size_t(y0) * kS + x1) * 4];
        const float* t01 = &l[(size_t(y1) * kS + x0) * 4];
        const float* t11 = &l[(size_t(y1) * kS + x1) * 4];
        for (int k = 0; k < 3; ++k) {
            out[k] = (1 - a) * (1 - c) * t00[k] + a * (1 - c) * t10[k] + (1 - a) * c * t01[k] + a * c * t11[k];
        }
    };
    forRows(H, [&](int ra, int rb) {
        for (int y = ra; y < rb; ++y) {
            const int my[3] = {mi(std::max(y - 1, 0), fY), mi(y, fY), mi(std::min(y + 1, H - 1), fY)};
            const float sy = float(y) * fY * S;
            const int y0 = int(sy), y1 = std::min(y0 + 1, kS - 1);
            const float c = sy - float(y0);
            for (int x = 0; x < W; ++x) {
                const uint8_t* uv = &UV[size_t(y / 2) * W + (x / 2) * 2];
                float src[3];
                yuvToRgb(Y[size_t(y) * W + x], uv[0], uv[1], src);
                const int mx[3] = {mi(std::max(x - 1, 0), fX), mi(x, fX), mi(std::min(x + 1, W - 1), fX)};
                const uint8_t* m0 = &b.mask[size_t(my[0]) * kS];
                const uint8_t* m1 = &b.mask[size_t(my[1]) * kS];
                const uint8_t* m2 = &b.mask[size_t(my[2]) * kS];
                const uint32_t m = (m0[mx[0]] + 2u * m0[mx[1]] + m0[mx[2]]) +
                                   2u * (m1[mx[0]] + 2u * m1[mx[1]] + m1[mx[2]]) + (m2[mx[0]] + 2u * m2[mx[1]] + m2[mx[2]]);
                const float w = float(m) * 0.0625f / 255.0f;
                const float sx = float(x) * fX * S;
                const int x0 = int(sx), x1 = std::min(x0 + 1, kS - 1);
                const float a = sx - float(x0);
                float p[3], s[3], rgb[3];
                light(b.point, x0, x1, y0, y1, a, c, p);
                light(b.spot, x0, x1, y0, y1, a, c, s);
                for (int k = 0; k < 3; ++k) {
                    const float value = src[k] + kI1 * p[k] + kI2 * s[k];
                    rgb[k] = float(unsigned(std::clamp((1 - w) * src[k] + w * value, 0.0f, 255.0f)));
                }
                dY[size_t(y) * W + x] = uint8_t(0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]);
                if ((x & 1) == 0 && (y & 1) == 0) {
                    uint8_t* d = &dUV[size_t(y / 2) * W + x];
                    const float u = -0.1687f * rgb[0] - 0.3313f * rgb[1] + 0.5f * rgb[2] + 128.0f + 0.5f;
                    const float v = 0.5f * rgb[0] - 0.4187f * rgb[1] - 0.0813f * rgb[2] + 128.0f + 0.5f;
                    d[0] = uint8_t(std::clamp(int(u), 0, 255));
                    d[1] = uint8_t(std::clamp(int(v), 0, 255));
                }
            }
        }
    });
}

void Blend(benchmark::State& state, Variant variant) {
    BlendData b(int(state.range(0)), int(state.range(1)));
    if (variant == kCpuLoop) {
        for (auto _ : state) blendCpu(b);
        return;
    }
    Device& d = device();
    if (!d.ok) return state.SkipWithError("OpenCL set-up failed");
    const int W = b.w, H = b.h;
    cl::Image2D mask = d.image(CL_R, CL_UNSIGNED_INT8, kS, kS, b.mask.data(), kS);
    cl::Image2D y = d.image(CL_R, CL_UNSIGNED_INT8, W, H, b.frame.data(), W);
    cl::Image2D uv = d.image(CL_R, CL_UNSIGNED_INT16, W / 2, H / 2, b.frame.data() + size_t(W) * H, W);
    cl::Image2D spot = d.image(CL_RGBA, CL_FLOAT, kS, kS, b.spot.data(), kS * 16);
    cl::Image2D point = d.image(CL_RGBA, CL_FLOAT, kS, kS, b.point.data(), kS * 16);
    cl::Buffer dY = d.buffer(size_t(W) * H), dUV = d.buffer(size_t(W) * (H / 2));
    cl::Kernel k(variant == kPreviousKernel ? d.previous : d.current, "blending_v1_buf_yuv");
    cl_uint i = 0;
    for (const cl::Image2D* img : {&mask, &y, &uv, &spot, &point}) k.setArg(i++, *img);
    k.setArg(i++, dY);
    k.setArg(i++, dUV);
    for (float f : {kI1, kI2, 1.0f / W, 1.0f / H}) k.setArg(i++, f);
    for (int v : {W, H, kS, W, W, W, W, 0}) k.setArg(i++, v);
    const relightlaunch::Local l =
        variant == kChosenLocal ? relightlaunch::blendLocal(d.table(k), W, H, kS) : d.table(k);
    // A work item of the current kernel blends a block of pixels, of the per-pixel kernel one pixel.
    const relightlaunch::Local items =
        variant == kPreviousKernel ? relightlaunch::Local{W, H} : relightlaunch::blendItems(W, H);
    state.SetLabel(std::to_string(l.w) + "x" + std::to_string(l.h));
    for (auto _ : state) {
        if (!d.run(k, items.w, items.h, l)) return state.SkipWithError("enqueue failed");
    }
}

void FrameCopy(benchmark::State& state) {
    const size_t n = size_t(state.range(0)) * state.range(1) * 3 / 2;
    // Copies of several frames in turn, so that each copy reads memory the last did not leave in cache.
    std::vector<std::vector<uint8_t>> src(4, randomBytes(n, 5));
    std::vector<uint8_t> dst(n);
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(dst.data(), src[at++ % src.size()].data(), n);
        benchmark::ClobberMemory();
    }
}

// On a loaded machine the fastest repetition is the one least disturbed: report it beside the median
// (run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true).
double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
void radii(benchmark::internal::Benchmark* b) { b->Arg(8)->Arg(20)->ComputeStatistics("min", fastest); }
void frames(benchmark::internal::Benchmark* b) {
    b->Args({4000, 3000})->Args({1280, 960})->ComputeStatistics("min", fastest);
}

BENCHMARK_CAPTURE(BoxBlur, Previous, kPreviousKernel)->Apply(radii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BoxBlur, Tiled, kChosenLocal)->Apply(radii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BoxBlur, Cpu, kCpuLoop)->Apply(radii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Blend, Previous, kPreviousKernel)->Apply(frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Blend, Table, kTableLocal)->Apply(frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Blend, Chosen, kChosenLocal)->Apply(frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Blend, Cpu, kCpuLoop)->Apply(frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FrameCopy)->Apply(frames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // PoCL's kernel cache in the build tree and its workers on every CPU, unless the caller chose.
    setenv("POCL_CACHE_DIR", ZELO_BENCH_POCL_CACHE, 0);
    setenv("POCL_AFFINITY", "1", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
