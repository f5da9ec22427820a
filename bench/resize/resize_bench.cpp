// The resizes of the pipeline, by the per-type resizer and by OpenCV's cv::resize on the same images:
// 512 x 512 gray and RGB enlarged to the frame size (row bands), frame-sized gray reduced to 512 x 512
// and 256 x 256; single-threaded and across the worker pool (3 threads, chunks of 32 rows).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "framework/xthread_flow.h"
#include "oziBase/ozi_resizer.h"
#include "ozi_image.h"

namespace {

// Rows per band, given to the serial loop and to the pool alike. The serial loop cuts a 3000-row
// target into 94 bands, the last one 24 rows high.
constexpr size_t kChunk = 32;
constexpr int kWorkers = 3;

struct Frame {
    int w, h;
};
const Frame kFrames[] = {{4000, 3000}, {1920, 1080}};

// One image held both as a YImage and as a cv::Mat over the same bytes.
struct Image {
    std::vector<uint8_t> bytes;
    YImage img{};
    cv::Mat mat;
    // Both img and mat point into bytes and own nothing, so an Image has to stay where it was
    // built: a copied one would still point at the first one's pixels. The seed is fixed, so both
    // libraries resize identical content.
    Image(int w, int h, int ch, bool random) : bytes(static_cast<size_t>(w) * h * ch) {
        if (random) {
            std::mt19937 rng(7);
            for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        }
        img.format = ch == 1 ? OZI_GRAY : OZI_R8G8B8;
        img.width = w;
        img.height = h;
        img.data[0] = bytes.data();
        img.stride[0] = w * ch;
        mat = cv::Mat(h, w, ch == 1 ? CV_8UC1 : CV_8UC3, bytes.data());
    }
};

framework::Flow& pool() {
    // The static reference makes init run once, at the first parallel case; later calls just
    // return the same pool.
    static framework::Flow& flow = [] () -> framework::Flow& {
        framework::Flow& f = framework::Flow::getInstance();
        f.init(kWorkers, 2);
        return f;
    }();
    return flow;
}

// Resizes by bands of destination rows and returns the band results ORed together, so 0 means that
// every band returned 0.
int oziBands(const Image& src, Image& dst, int ch, bool parallel) {
    if (!parallel) {
        // The same row bands on the calling thread.
        int ret = 0;
        for (int32_t a = 0; a < dst.img.height; a += static_cast<int32_t>(kChunk)) {
            // The last band is cut at the image height: for 3000 rows it starts at 2976 and ends
            // at 3000, not 3008.
            const int32_t b = std::min<int32_t>(dst.img.height, a + static_cast<int32_t>(kChunk));
            ret |= oziResizeTyped<uint8_t>(nullptr, &src.img, &dst.img, a, b, ch);
        }
        return ret;
    }
    std::atomic<int> ret{0};
    // The lambda holds ret and the images by reference, so this relies on parallelFor returning
    // after the last band has finished.
    pool().parallelFor(static_cast<size_t>(dst.img.height), kChunk, [&](const size_t& first, const size_t& count) {
        ret |= oziResizeTyped<uint8_t>(nullptr, &src.img, &dst.img, static_cast<int32_t>(first),
                                       static_cast<int32_t>(first + count), ch);
    });
    return ret.load();
}

struct Case {
    const char* what;
    int sw, sh, dw, dh, ch;
};

// The thread count just selects the path here: any value above 1 goes to the pool, whose size is
// set by kWorkers.
void BM_Ozi(benchmark::State& state, Case c, int threads) {
    const int sw = c.sw, sh = c.sh, dw = c.dw, dh = c.dh, ch = c.ch;
    const bool parallel = threads > 1;
    Image src(sw, sh, ch, true), dst(dw, dh, ch, false);
    for (auto _ : state) {
        if (oziBands(src, dst, ch, parallel) != 0) state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(dst.bytes.data());
        benchmark::ClobberMemory();
    }
    // Items are destination pixels whatever the channel count, so gray and RGB rates compare per
    // pixel.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dw) * dh);
}

void BM_OpenCV(benchmark::State& state, Case c, int threads) {
    const int sw = c.sw, sh = c.sh, dw = c.dw, dh = c.dh, ch = c.ch;
    Image src(sw, sh, ch, true), dst(dw, dh, ch, false);
    // Shrinking takes the area filter and enlarging the bilinear one; the width alone decides,
    // which is enough since every case scales both sides in the same direction.
    const int interp = (dw < sw) ? cv::INTER_AREA : cv::INTER_LINEAR;
    // The OpenCV thread count is process-wide, so it is put back after the loop.
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads);
    for (auto _ : state) {
        // The target already has the requested size and type, so OpenCV writes into dst.bytes
        // instead of allocating a new matrix.
        cv::resize(src.mat, dst.mat, dst.mat.size(), 0, 0, interp);
        benchmark::DoNotOptimize(dst.bytes.data());
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(saved);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dw) * dh);
}

}  // namespace

// Each case by both libraries, one after the other, single-threaded and on 3 threads.
int main(int argc, char** argv) {
    std::vector<Case> cases;
    for (const Frame& f : kFrames) {
        cases.push_back({"gray512_to_frame", 512, 512, f.w, f.h, 1});
        cases.push_back({"rgb512_to_frame", 512, 512, f.w, f.h, 3});
        cases.push_back({"frame_to_gray512", f.w, f.h, 512, 512, 1});
        cases.push_back({"frame_to_gray256", f.w, f.h, 256, 256, 1});
    }
    // Two frames with four cases, two thread counts and two libraries make 32 benchmarks.
    for (int threads : {1, kWorkers}) {
        for (const Case& c : cases) {
            for (int lib = 0; lib < 2; ++lib) {
                // The larger side of source and target is the frame, so enlarging and reducing
                // both carry its size, as in ozi/frame_to_gray512/4000x3000/threads:1.
                const std::string name = std::string(lib == 0 ? "ozi/" : "opencv/") + c.what + "/" +
                                         std::to_string(std::max(c.sw, c.dw)) + "x" +
                                         std::to_string(std::max(c.sh, c.dh)) + "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), lib == 0 ? BM_Ozi : BM_OpenCV, c, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
