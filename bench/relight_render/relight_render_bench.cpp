// The two light passes at render size 512 on the EGL context of the library (llvmpipe here), each
// finished, and their float read-back. The passes draw one full-target quad each, as the lighting
// renderers do; every draw ends with glFinish, so each iteration is a dependent chain.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "base/ogl_base/context/context.h"
#include "base/ogl_base/effect/relight_render.h"
#include "platform/ylog.h"

namespace {

constexpr int32_t kSide = 512;

struct Setup {
    ZeloEGLContext egl;
    RelightRender render{RelightConfig(), 0, 4000, 3000};
    std::vector<uint8_t> albedo;
    std::vector<uint8_t> normal;
    std::vector<float> spotLayer;
    std::vector<float> pointLayer;
    std::vector<float> quad;
    bool ready = false;

    static YImage image(uint32_t format, int32_t pixelBytes, void* data) {
        YImage img{};
        img.format = format;
        img.width = kSide;
        img.height = kSide;
        img.stride[0] = kSide * pixelBytes;
        img.data[0] = static_cast<uint8_t*>(data);
        return img;
    }

    Setup() {
        zplat::setLogStderr(false);
        if (egl.create(nullptr, 0, 0) != 0) return;
        Ph4xRelightInitParam param{};
        param.binPath = nullptr;  // the default folder: the cache is not what is timed
        render.init(&param);
        albedo.resize(static_cast<size_t>(kSide) * kSide * 3);
        normal.resize(albedo.size());
        for (size_t i = 0; i < albedo.size(); ++i) {
            albedo[i] = static_cast<uint8_t>(i * 7);
            normal[i] = static_cast<uint8_t>(128 + (i % 3 == 2 ? 127 : (i >> 9) % 64));
        }
        spotLayer.resize(static_cast<size_t>(kSide) * kSide * 4);
        pointLayer.resize(spotLayer.size());
        render.uploadNormalAlbedo(image(kYIFormatR8G8B8, 3, albedo.data()), image(kYIFormatR8G8B8, 3, normal.data()));
        // Render positions 0..512 over the whole target; the lights and matrices keep their initial values
        // but for a projection onto the target.
        const float proj[16] = {2.0f / kSide, 0, 0, 0, 0, 2.0f / kSide, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
        for (LightParams* p : {&render.mPointLightParams, &render.mSpotLightParams}) {
            std::copy(proj, proj + 16, p->m_proj);
            p->light_position[2] = 0.8f;
        }
        render.mSpotLightParams.cutoff = 0.95f;
        render.mSpotLightParams.outer_cutoff = 0.7f;
        const float s = kSide;
        quad = {0, 0, 0, 0, 0, s, 0, 0, 1, 0, 0, s, 0, 0, 1, s, s, 0, 1, 1};
        ready = render.mPointLight.program != 0 && render.mSpotLight.program != 0;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

bool ready(benchmark::State& state) {
    if (!setup().ready) state.SkipWithError("no EGL context or programs");
    return setup().ready;
}

void BM_PointPass(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(setup().render.drawPointLight(setup().quad));
}
BENCHMARK(BM_PointPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpotPass(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(setup().render.drawSpotLight(setup().quad));
}
BENCHMARK(BM_SpotPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloatReadBack(benchmark::State& state) {
    if (!ready(state)) return;
    Setup& s = setup();
    YImage dst = Setup::image(kYIFormatR32G32B32A32, 16, s.pointLayer.data());
    for (auto _ : state) benchmark::DoNotOptimize(s.render.readRenderTarget(s.render.pointFramebuffer(), dst));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.pointLayer.size() * sizeof(float)));
}
BENCHMARK(BM_FloatReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one relight request costs on the GL side: both passes and both read-backs.
void BM_BothPassesAndReadBack(benchmark::State& state) {
    if (!ready(state)) return;
    Setup& s = setup();
    YImage spot = Setup::image(kYIFormatR32G32B32A32, 16, s.spotLayer.data());
    YImage point = Setup::image(kYIFormatR32G32B32A32, 16, s.pointLayer.data());
    for (auto _ : state) {
        s.render.drawPointLight(s.quad);
        s.render.drawSpotLight(s.quad);
        s.render.readRenderTarget(s.render.spotFramebuffer(), spot);
        s.render.readRenderTarget(s.render.pointFramebuffer(), point);
        benchmark::DoNotOptimize(s.pointLayer.data());
    }
}
BENCHMARK(BM_BothPassesAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
