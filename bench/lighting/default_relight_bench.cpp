// One relight request of the style "default" on a 4000 x 3000 NV21 portrait (MaterialManager on its
// own pbuffer context, llvmpipe and PoCL), beside a copy of the same frame. The device state that the
// network stage leaves is written again before each request, outside the timed part.
//
// Two steps of the request on their own: the read-back of the light layers and the over-exposure
// damping.
//
//   default_relight_bench          all, then the timing tree of one request (by stage) on stdout
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/material_mgr.h"
#include "cv/ximage.h"
#include "cv/ximage_algo.h"
#include "framework/xthread_flow.h"
#include "log/xlog.h"
#include "relight_rig.h"
#include "relighting/lighting/lighting.h"
#include "relighting/relight_config.h"

namespace {

struct Setup {
    zelo_test::SyntheticPortrait portrait;
    relight_rig::Request request;
    RelightConfig config;
    std::unique_ptr<MaterialManager> manager;
    std::string cache = "/tmp/zelo_default_relight_bench";
    bool ok = false;

    static zelo_test::PortraitSpec spec() {
        zelo_test::PortraitSpec s;
        s.width = 4000;
        s.height = 3000;
        return s;
    }
    Setup() : portrait(spec()) {
        if (framework::Flow::getInstance().init(3, 2) != 0) return;  // the worker pool a handle makes
        if (parseEffectConfig(std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_effect.xml", config) != 0)
            return;
        std::string mk = "mkdir -p " + cache;
        if (std::system(mk.c_str()) != 0) return;
        manager.reset(new MaterialManager(config, 1, nullptr, 4000, 3000));
        Ph4xRelightInitParam init{};
        init.width = 4000;
        init.height = 3000;
        init.format = kYIFormatNV21;
        init.binPath = cache.c_str();
        init.needCreateEGL = 1;
        if (manager->init(&init) != 0) return;
        relight_rig::fillRequest(portrait, request);
        ok = relight_rig::stageDevice(*manager, portrait, request);
    }
    ~Setup() {
        if (manager) manager->deinit();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_DefaultRelight4000x3000(benchmark::State& state) {
    xlog::setLevel(5);  // no debug or timing-tree lines while timing
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("GPU set-up failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        relight_rig::stageDevice(*s.manager, s.portrait, s.request);
        state.ResumeTiming();
        if (s.manager->processRelightDefault(&s.portrait.param()) != 0) state.SkipWithError("relight failed");
    }
}
BENCHMARK(BM_DefaultRelight4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A default-style renderer of the set-up's request with its light passes drawn (the inputs of the
// read-back and of the damping in place), or null when that failed.
std::unique_ptr<Lighting> drawnLighting() {
    Setup& s = setup();
    if (!s.ok || s.manager->processRelightDefault(&s.portrait.param()) != 0) return nullptr;
    std::unique_ptr<Lighting> l(new Lighting);
    RelightRender* render = s.manager->mRelightRender.get();
    relight_rig::stageDevice(*s.manager, s.portrait, s.request);
    if (l->init(render, &s.portrait.param()) != 0 || l->setFrameVertices() != 0 || l->prepare() != 0 ||
        l->render() != 0)
        return nullptr;
    l->mCtxOcl = render->mRunTime;
    return l;
}

// The read-back of both light layers, their conversion to bytes and the three resizes.
void BM_GetRenderResults(benchmark::State& state) {
    xlog::setLevel(5);
    std::unique_ptr<Lighting> l = drawnLighting();
    if (!l) {
        state.SkipWithError("GPU set-up failed");
        return;
    }
    for (auto _ : state)
        if (l->getRenderResults() != 0) state.SkipWithError("read-back failed");
}
BENCHMARK(BM_GetRenderResults)->Unit(benchmark::kMillisecond)->UseRealTime();

// The over-exposure damping of both layers (weights, blurs, resizes, the damping itself).
void BM_SuppressOverExposure(benchmark::State& state) {
    xlog::setLevel(5);
    std::unique_ptr<Lighting> l = drawnLighting();
    if (!l || l->getRenderResults() != 0) {
        state.SkipWithError("GPU set-up failed");
        return;
    }
    for (auto _ : state)
        if (l->suppressOverExposure() != 0) state.SkipWithError("damping failed");
}
BENCHMARK(BM_SuppressOverExposure)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameCopy4000x3000(benchmark::State& state) {
    Setup& s = setup();
    const cv::XImage src = cv::XImage::wrap(s.portrait.src());
    cv::XImage dst = cv::XImage::wrap(s.portrait.dst());
    for (auto _ : state) {
        if (cv::copyImage(src, dst) != 0) state.SkipWithError("copy failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameCopy4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // One more request with the timing tree printed (the pipeline's info log).
    Setup& s = setup();
    if (s.ok) {
        xlog::setLevel(4);
        relight_rig::stageDevice(*s.manager, s.portrait, s.request);
        s.manager->processRelightDefault(&s.portrait.param());
    }
    benchmark::Shutdown();
    return 0;
}
