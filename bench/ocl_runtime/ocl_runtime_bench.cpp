// The light-blending path of runTime on the OpenCL device at 4000 x 3000, each step beside a copy of
// one NV12 frame (18 MB read, 18 MB written) in the same run:
//   FrameCopy         memcpy of the frame's two planes
//   UploadSrcBlend    the frame's planes into "srcBlendY"/"srcBlendUV"
//   BlendingV1/V2     point and spot layers (512 x 512) blended into the frame, awaited
//   DownloadDstBlend  the result planes back to the host
//   NetPreCropThenResize  the albedo-normal input as two kernels: the padded face crop (2816 x 2816,
//                     made and released every frame as the stage did) cut out, then resized to 512
//   NetPreCropResize  the same in one pass on memory kept across frames (the stage's way now)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ocl_base/runTime.h"

namespace {

// Times the transfers and blends of one runTime object that the benchmarks share. The first call
// of setup() fills the host buffers, starts the device, creates the images and uploads the blend
// inputs, so that a timed loop holds just the step it measures. Images have to be created before
// the uploads that fill them, and the mask must have been resized and rotated before a blend uses
// it. If a checked step fails, ok stays false and the device benchmarks are skipped.
constexpr int kW = 4000, kH = 3000, kS = 512;

struct Setup {
    // 4000 * 3000 * 3 / 2 = 18,000,000 bytes. The declaration order matters: copy and dst take
    // their size from frame, and point is initialized from spot.
    std::vector<uint8_t> frame = std::vector<uint8_t>(size_t(kW) * kH * 3 / 2);
    std::vector<uint8_t> copy = std::vector<uint8_t>(frame.size());
    std::vector<uint8_t> dst = std::vector<uint8_t>(frame.size());
    std::vector<float> spot = std::vector<float>(size_t(kS) * kS * 4), point = spot;
    std::vector<uint8_t> mask = std::vector<uint8_t>(size_t(kS) * kS);
    YImage src{}, out{};
    // Declared after the host buffers, so it is destroyed before them.
    std::unique_ptr<runTime> rt;
    bool ok = false;

    Setup() {
        std::mt19937 rng(1);
        for (auto& v : frame) v = uint8_t(rng());
        for (auto& v : mask) v = uint8_t(rng());
        // Both layers get the same values, from 0 to 999 / 2000 = 0.4995.
        for (size_t i = 0; i < spot.size(); ++i) spot[i] = point[i] = float(rng() % 1000) / 2000.0f;
        src = nv12(frame);
        out = nv12(dst);
        rt = std::make_unique<runTime>(kW, kH, 7);
        // Kernels are built only after gpuInit succeeds; a failure of either leaves ok false.
        if (rt->gpuInit(false, nullptr) != 0 || rt->buildKernels(0) != 0) return;
        YImage layer{};
        layer.width = layer.height = kS;
        // Four floats per pixel make 16 bytes, so a row takes 512 * 16 = 8192 bytes.
        layer.stride[0] = kS * 16;
        layer.data[0] = reinterpret_cast<uint8_t*>(spot.data());
        YImage pointLayer = layer;
        pointLayer.data[0] = reinterpret_cast<uint8_t*>(point.data());
        YImage maskImg{};
        maskImg.width = maskImg.height = kS;
        maskImg.stride[0] = kS;
        maskImg.data[0] = mask.data();
        // The images are created first; the chain below then fills them and stops at its first
        // failing step.
        rt->createSrcBlend(src);
        rt->createNetOut(maskImg, maskImg, maskImg);
        rt->createMaskBlendRot(maskImg);
        rt->createDstBlend(layer, out);
        rt->createMaskNetPre(maskImg);
        // The blend mask comes through the network's mask transfer and one turn.
        ok = rt->uploadSrcBlend(src) == 0 && rt->uploadMaskNetPre(maskImg) == 0 &&
             rt->runNetCropResize(kS, kS, false) == 0 && rt->uploadBlendLayers(layer, pointLayer) == 0 &&
             rt->runRotate(kS, kS, 0, true) == 0;
    }

    // The UV plane starts right after Y, at byte 12,000,000, and has the same stride: 2000 pairs
    // of 2 bytes. The image only points into buf, which must not be resized afterwards.
    static YImage nv12(std::vector<uint8_t>& buf) {
        YImage img{};
        img.format = kYIFormatNV12;
        img.width = kW;
        img.height = kH;
        img.data[0] = buf.data();
        img.data[1] = buf.data() + size_t(kW) * kH;
        img.stride[0] = img.stride[1] = kW;
        return img;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Uses the size of one frame for each benchmark, so a blend's rate leaves out its layers and mask.
void frameBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup().frame.size()));
}

void FrameCopy(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        // One memcpy covers both planes because they lie back to back in the vector.
        std::memcpy(s.copy.data(), s.frame.data(), s.frame.size());
        benchmark::ClobberMemory();
    }
    frameBytes(state);
}

void UploadSrcBlend(benchmark::State& state) {
    Setup& s = setup();
    // An error set before the loop keeps its body from running, so the step is not called on a
    // device that was not set up.
    if (!s.ok) state.SkipWithError("OpenCL set-up failed");
    for (auto _ : state) benchmark::DoNotOptimize(s.rt->uploadSrcBlend(s.src));
    frameBytes(state);
}

void BlendingV1(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) state.SkipWithError("OpenCL set-up failed");
    for (auto _ : state) benchmark::DoNotOptimize(s.rt->runBlendingV1(kW, kH, kS, kW, kW, kW, kW, 0.7f, 0.4f, 0, true));
    frameBytes(state);
}

void BlendingV2(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) state.SkipWithError("OpenCL set-up failed");
    // Takes a single factor, 0.7, where V1 takes 0.7 and 0.4; the sizes are the same, so the two
    // times compare directly.
    for (auto _ : state) benchmark::DoNotOptimize(s.rt->runBlendingV2(kW, kH, kS, kW, kW, kW, kW, 0.7f, 0, true));
    frameBytes(state);
}

void DownloadDstBlend(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) state.SkipWithError("OpenCL set-up failed");
    // Writes into dst through out, which leaves the source frame intact for the other benchmarks.
    for (auto _ : state) benchmark::DoNotOptimize(s.rt->downloadDstBlend(s.out));
    frameBytes(state);
}

// The face crop of a 12 MP portrait: a 2816-pixel square (a letterbox of 200 columns each side)
// from (800, 100), resized to the network's 512 x 512 input; the frame's quarter mask.
constexpr int kCrop = 2816, kPadX = 200, kCropX = 800, kCropY = 100, kNet = 512;

YImage sizeOnly(int w, int h) {
    YImage img{};
    img.format = kYIFormatNV12;
    img.width = w;
    img.height = h;
    img.stride[0] = img.stride[1] = w;
    return img;
}

struct NetPre {
    std::vector<uint8_t> quarter = std::vector<uint8_t>(size_t(kW / 4) * (kH / 4), 255);
    YImage mask{};
    bool ok = false;
    NetPre() {
        Setup& s = setup();
        mask.format = kYIFormatGray;
        mask.width = kW / 4;
        mask.height = kH / 4;
        mask.stride[0] = kW / 4;
        mask.data[0] = quarter.data();
        if (!s.ok) return;
        s.rt->createMaskNetPre(mask);
        ok = s.rt->uploadSrcBlend(s.src) == 0 && s.rt->uploadMaskNetPre(mask) == 0;
    }
};

NetPre& netPre() {
    static NetPre n;
    return n;
}

void NetPreCropThenResize(benchmark::State& state) {
    Setup& s = setup();
    NetPre& n = netPre();
    if (!n.ok) state.SkipWithError("OpenCL set-up failed");
    const YImage square = sizeOnly(kCrop, kCrop), input = sizeOnly(kNet, kNet);
    for (auto _ : state) {
        s.rt->createImgCrop(square, square);
        s.rt->createImgCropRez(input, input);
        benchmark::DoNotOptimize(
            s.rt->runNetPreInput(kCrop, kCrop, kPadX, 0, kCropX, kCropY, s.src, n.mask, input, true));
        s.rt->releaseNetPreSet();
    }
}

void NetPreCropResize(benchmark::State& state) {
    Setup& s = setup();
    NetPre& n = netPre();
    if (!n.ok) state.SkipWithError("OpenCL set-up failed");
    const YImage input = sizeOnly(kNet, kNet);
    YImage mask3 = sizeOnly(kNet, kNet);
    mask3.stride[0] = 3 * kNet;
    for (auto _ : state) {
        s.rt->makeNetPreFrameSet(s.src, n.mask, input, mask3, mask3);
        benchmark::DoNotOptimize(
            s.rt->runNetPreCropResize(kCrop, kCrop, kPadX, 0, kCropX, kCropY, s.src, n.mask, input, true));
    }
}

BENCHMARK(FrameCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UploadSrcBlend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BlendingV1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BlendingV2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DownloadDstBlend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NetPreCropThenResize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NetPreCropResize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The environment variable has to be set before setup() makes the first OpenCL call, which happens
// when the first benchmark runs.
int main(int argc, char** argv) {
    // PoCL's kernel cache in the build tree unless the caller chose one.
    setenv("POCL_CACHE_DIR", ZELO_BENCH_POCL_CACHE, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
