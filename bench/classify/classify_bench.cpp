// The lighting classifier as the flow runs it on every relit frame of an adaptive mode: init (five
// resizes to 256 x 256) and classify (statistics, then the 1024 x 1024 debug image, converted and
// stamped, with dumps off), and the lightness step alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/xthread_flow.h"
#include "relighting/classify/lighting_classifier.h"

namespace {

struct Plane {
    Plane(uint32_t format, int side, int bpp) : bytes(static_cast<size_t>(side) * side * bpp) {
        std::memset(&img, 0, sizeof(img));
        img.format = format;
        img.width = side;
        img.height = side;
        img.stride[0] = side * bpp;
        img.data[0] = bytes.data();
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    }
    std::vector<uint8_t> bytes;
    YImage img;
};

void BM_ClassifyUpright512(benchmark::State& state) {
    (void)framework::Flow::getInstance().init(3, 2);
    Plane src(kYIFormatR8G8B8, 512, 3), albedo(kYIFormatR8G8B8, 512, 3), normal(kYIFormatR8G8B8, 512, 3);
    Plane body(kYIFormatGray, 512, 1), skin(kYIFormatGray, 512, 1);
    ClassifyRequest request;
    request.faceRect = Rect(150, 100, 361, 371);
    for (auto _ : state) {
        LightingClassifier c(nullptr);
        benchmark::DoNotOptimize(c.init(src.img, albedo.img, normal.img, body.img, skin.img));
        benchmark::DoNotOptimize(c.classify(request));
    }
}
BENCHMARK(BM_ClassifyUpright512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lightness256(benchmark::State& state) {
    (void)framework::Flow::getInstance().init(3, 2);
    Plane src(kYIFormatR8G8B8, 256, 3), albedo(kYIFormatR8G8B8, 256, 3);
    Plane l(kYIFormatGray, 256, 1), la(kYIFormatGray, 256, 1), m(kYIFormatGray, 256, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LightingClassifier::getRGBLuminance(src.img, l.img, albedo.img, la.img, m.img));
    }
}
BENCHMARK(BM_Lightness256)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
