// NV12 resize and box blur, each beside its peer on the same images, with a frame copy as the
// memory-bandwidth floor. Single thread.
//
//   resize_entry_bench --benchmark_filter=Nv12      NV12 4000 x 3000 into the pipeline's sizes
//   resize_entry_bench --benchmark_filter=Blur      GRAY_U8 box blur, radius 3, 9, 10
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "ozi_boxblur.h"
#include "ozi_image.h"
#include "ozi_resize.h"

namespace {

struct Nv12 {
    int32_t w, h;
    std::vector<uint8_t> buf;
    // One luma byte per pixel plus half as many chroma bytes: 4000 x 3000 takes 18,000,000. The
    // width is widened first so that the product is formed in size_t.
    Nv12(int32_t width, int32_t height) : w(width), h(height), buf(size_t(width) * height * 3 / 2) {
        std::mt19937 rng(1);
        for (auto& v : buf) v = uint8_t(rng());
    }
    // The returned descriptor borrows buf, so it is valid only while this object lives.
    YImage image() {
        YImage img{};
        img.format = OZI_NV12;
        img.width = w;
        img.height = h;
        img.data[0] = buf.data();
        // Chroma follows the luma plane directly, at byte 12,000,000 for a 4000 x 3000 frame.
        img.data[1] = buf.data() + size_t(w) * h;
        // A chroma row holds w / 2 pairs of two bytes, hence the same stride as luma.
        img.stride[0] = img.stride[1] = w;
        return img;
    }
};

// Indexed by the benchmark argument, so the range in nv12Args has to change together with this
// table.
const int32_t kSizes[][2] = {{2000, 1500}, {1000, 750}, {512, 384}, {256, 192}};

void setNv12Bytes(benchmark::State& state, const Nv12& src, const Nv12& dst) {
    // Bytes read plus bytes written per iteration: 18,000,000 + 4,500,000 for the 2000 x 1500
    // target.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.buf.size() + dst.buf.size()));
}

void Nv12_Ozi(benchmark::State& state) {
    // The library may enter this function several times while it settles the iteration count; a
    // static source is filled with random bytes just once.
    static Nv12 src(4000, 3000);
    Nv12 dst(kSizes[state.range(0)][0], kSizes[state.range(0)][1]);
    YImage s = src.image(), d = dst.image();
    for (auto _ : state) benchmark::DoNotOptimize(oziResize(&s, &d, nullptr));
    setNv12Bytes(state, src, dst);
}

// Shared body of the two filter variants, which therefore also share one static source. The fixed
// seed gives it the same bytes as the source in Nv12_Ozi.
void Nv12_Libyuv(benchmark::State& state, libyuv::FilterMode filter) {
    static Nv12 src(4000, 3000);
    Nv12 dst(kSizes[state.range(0)][0], kSizes[state.range(0)][1]);
    YImage s = src.image(), d = dst.image();
    for (auto _ : state)
        benchmark::DoNotOptimize(libyuv::NV12Scale(s.data[0], s.stride[0], s.data[1], s.stride[1], s.width, s.height,
                                                   d.data[0], d.stride[0], d.data[1], d.stride[1], d.width, d.height,
                                                   filter));
    setNv12Bytes(state, src, dst);
}
void Nv12_LibyuvBilinear(benchmark::State& state) { Nv12_Libyuv(state, libyuv::kFilterBilinear); }
void Nv12_LibyuvBox(benchmark::State& state) { Nv12_Libyuv(state, libyuv::kFilterBox); }

// The floor: reading and writing one NV12 frame (4000 x 3000, 18 MB).
void FrameCopy(benchmark::State& state) {
    // Both frames are filled by their constructors, so their memory has been written before the
    // timed loop starts.
    static Nv12 src(4000, 3000);
    static Nv12 dst(4000, 3000);
    for (auto _ : state) {
        std::memcpy(dst.buf.data(), src.buf.data(), src.buf.size());
        benchmark::ClobberMemory();
    }
    // The frame counts twice, once read and once written, which matches how setNv12Bytes counts
    // source and target.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * src.buf.size()));
}

// ---- box blur ----

const int32_t kBlurSides[][2] = {{256, 256}, {512, 512}, {4000, 3000}};

struct Gray {
    int32_t w, h;
    std::vector<uint8_t> px;
    // The target of a blur is built this way too, so its pages are already touched when timing
    // begins.
    Gray(int32_t width, int32_t height) : w(width), h(height), px(size_t(width) * height) {
        std::mt19937 rng(2);
        for (auto& v : px) v = uint8_t(rng());
    }
    YImage image() {
        YImage img{};
        img.format = OZI_GRAY;
        img.width = w;
        img.height = h;
        img.data[0] = px.data();
        img.stride[0] = w;
        return img;
    }
};

void Blur_Ozi(benchmark::State& state) {
    Gray src(kBlurSides[state.range(0)][0], kBlurSides[state.range(0)][1]), dst(src.w, src.h);
    YImage s = src.image(), d = dst.image();
    // The second argument is the radius itself, while the first is an index into kBlurSides.
    const int r = int(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(oziBoxBlurV1(&s, &d, r));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * src.px.size()));
}

void Blur_OpenCv(benchmark::State& state) {
    Gray src(kBlurSides[state.range(0)][0], kBlurSides[state.range(0)][1]), dst(src.w, src.h);
    cv::Mat in(src.h, src.w, CV_8UC1, src.px.data()), out(dst.h, dst.w, CV_8UC1, dst.px.data());
    // A radius r covers r pixels on either side of the centre, so 3, 9 and 10 become windows of 7,
    // 19 and 21.
    const int side = 2 * int(state.range(1)) + 1;
    // Keeps OpenCV on the calling thread, as the comparison is single-threaded; the setting stays
    // for the rest of the process.
    cv::setNumThreads(1);
    for (auto _ : state) {
        // The anchor (-1, -1) means the window centre, and the replicated border repeats the edge
        // pixels outside the image. The output matrix already fits, so the result lands in dst.px.
        cv::blur(in, out, cv::Size(side, side), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * src.px.size()));
}

void nv12Args(benchmark::internal::Benchmark* b) {
    b->ArgName("dst")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
}
void blurArgs(benchmark::internal::Benchmark* b) {
    // The full product of three sizes and three radii, nine runs for each blur function.
    b->ArgNames({"size", "r"})->ArgsProduct({{0, 1, 2}, {3, 9, 10}})->Unit(benchmark::kMicrosecond);
}

}  // namespace

// dst 0..3: 2000 x 1500 (exact 2:1), 1000 x 750 (exact quarter), 512 x 384 and 256 x 192 (general).
BENCHMARK(Nv12_Ozi)->Apply(nv12Args);
BENCHMARK(Nv12_LibyuvBilinear)->Apply(nv12Args);
BENCHMARK(Nv12_LibyuvBox)->Apply(nv12Args);
BENCHMARK(FrameCopy)->Unit(benchmark::kMillisecond);
// size 0..2: 256 x 256, 512 x 512, 4000 x 3000.
BENCHMARK(Blur_Ozi)->Apply(blurArgs);
BENCHMARK(Blur_OpenCv)->Apply(blurArgs);

BENCHMARK_MAIN();
