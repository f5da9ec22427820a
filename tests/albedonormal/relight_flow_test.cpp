// The synthetic portrait through the exported functions with the shipped configuration on the
// stand-in runtime, llvmpipe and PoCL: the albedo-normal stage runs on its pipeline thread and the
// frame goes on into the relighting of the lighting-style modes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "../gl_render/gl_test_support.h"
#include "pin_opencl_driver.h"
#include "log_capture.h"
#include "platform/device_cpus.h"
#include "platform/ydnn_standin.h"
#include "portrait_fixture.h"
#include "zelo_ph4x_relight.h"

namespace {

using zelo_test::PortraitSpec;
using zelo_test::SyntheticPortrait;

const std::string kModels = std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_models.xml";
const std::string kEffects = std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_effect.xml";

bool loadRuntime() {
    static const bool loaded = dlopen(SHARE_BUF_STANDIN_PATH, RTLD_NOW | RTLD_NODELETE) != nullptr &&
                               zplat::YdnnStandin(YDNN_STANDIN_PATH).ok();
    return loaded;
}

// The destination's luma and chroma rows.
std::vector<uint8_t> framePixels(const YImage& f) {
    std::vector<uint8_t> out;
    for (int y = 0; y < f.height; ++y)
        out.insert(out.end(), f.data[0] + y * f.stride[0], f.data[0] + y * f.stride[0] + f.width);
    for (int y = 0; y < f.height / 2; ++y)
        out.insert(out.end(), f.data[1] + y * f.stride[1], f.data[1] + y * f.stride[1] + f.width);
    return out;
}

// Mean luma of the frame pixels that show the face's skin.
double skinLuma(SyntheticPortrait& p, const YImage& f) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (p.regionAtFramePixel(x, y) == zelo_test::Region::Skin) {
                sum += f.data[0][y * f.stride[0] + x];
                ++n;
            }
    return n > 0 ? sum / n : 0.0;
}

// A handle of the shipped configuration in `mode`, initialised for frames of `spec` on a pbuffer
// context of its own; null when either step fails. `work` holds the caches and must outlive init.
Ph4xRelightHandle createHandle(uint32_t mode, const PortraitSpec& spec, const std::string& work) {
    Ph4xRelightCreateParam create{};
    create.mode = mode;
    create.modelConfPath = kModels.c_str();
    create.effectConfPath = kEffects.c_str();
    create.logLevel = 1;
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&create);
    if (h == nullptr) return nullptr;
    Ph4xRelightInitParam init{};
    init.width = spec.width;
    init.height = spec.height;
    init.format = spec.format;
    init.dumpPath = work.c_str();
    init.binPath = work.c_str();
    init.needCreateEGL = 1;
    int initResult;
    {
        zplat::DeviceCpuScope deviceCpus;  // the emulated GPU's threads on every CPU
        initResult = zeloPH4XRelightInit(h, &init);
    }
    if (initResult != 0) {
        zeloPH4XRelightDestroy(h);
        return nullptr;
    }
    return h;
}

class RelightFlow : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RelightFlow, PortraitGetsPastTheAlbedoNormalStageIntoTheRelighting) {
    ASSERT_TRUE(loadRuntime());
    const std::string work = gltest::makeWorkFolder();
    PortraitSpec spec;
    SyntheticPortrait p(spec);
    Ph4xRelightHandle h = createHandle(GetParam(), spec, work);
    ASSERT_NE(nullptr, h);

    std::vector<uint8_t> first;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testlog::LogCapture log;
        std::memset(p.dst().data[0], 0x5A, static_cast<size_t>(p.dst().stride[0]) * p.dst().height);
        // A frame whose albedo-normal stage fails fails as a whole ("retAlbedoProcess").
        EXPECT_EQ(0, zeloPH4XRelightProcess(h, &p.param()));
        EXPECT_FALSE(log.contains("failed!")) << "no check failed";
        EXPECT_FALSE(log.contains("copy image src to image dst")) << "the frame was not passed through";
        EXPECT_FALSE(p.dstEqualsSrc()) << "the frame was relit";
        EXPECT_GT(skinLuma(p, p.dst()), skinLuma(p, p.src()) + 0.5) << "the light falls on the face";
        if (GetParam() == AdaptiveRelighting || GetParam() == DehazeAndAdaptiveRelighting) {
            EXPECT_TRUE(log.contains("lightingType = ")) << "the style the classifier chose is logged";
        }
        const std::vector<uint8_t> pixels = framePixels(p.dst());
        if (round == 0) first = pixels;
        else EXPECT_TRUE(first == pixels) << "the same frame again gives the same bytes";
    }
    EXPECT_EQ(0, zeloPH4XRelightUninit(h));
    EXPECT_EQ(0, zeloPH4XRelightDestroy(h));
}

// A small frame (a wide letterbox beside the face's crop): every call gives the same bytes.
class SmallFrameFlow : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SmallFrameFlow, TheSameCallGivesTheSameBytes) {
    ASSERT_TRUE(loadRuntime());
    const std::string work = gltest::makeWorkFolder();
    for (const int rotation : {0, 90}) {
        SCOPED_TRACE(rotation);
        PortraitSpec spec;
        spec.width = 96;
        spec.height = 128;
        spec.rotation = rotation;
        SyntheticPortrait p(spec);
        Ph4xRelightHandle h = createHandle(GetParam(), spec, work);
        ASSERT_NE(nullptr, h);
        std::vector<uint8_t> first;
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(0, zeloPH4XRelightProcess(h, &p.param()));
            const std::vector<uint8_t> pixels = framePixels(p.dst());
            if (round == 0) first = pixels;
            else EXPECT_TRUE(first == pixels);
        }
        EXPECT_EQ(0, zeloPH4XRelightUninit(h));
        EXPECT_EQ(0, zeloPH4XRelightDestroy(h));
    }
}

std::string modeName(const ::testing::TestParamInfo<uint32_t>& info) {
    static const char* const kNames[] = {"DehazeAdaptive", "DehazeRembrandt", "DehazeButterfly", "Dehaze",
                                         "Adaptive",       "Rembrandt",       "Butterfly"};
    return kNames[info.param];
}

// The lighting styles, and two dehazing modes (frames that are not HDR are not dehazed).
INSTANTIATE_TEST_SUITE_P(Modes, RelightFlow,
                         ::testing::Values(AdaptiveRelighting, RembrandtRelighting, ButterflyRelighting,
                                           DehazeAndAdaptiveRelighting, DehazeRelighting),
                         modeName);

INSTANTIATE_TEST_SUITE_P(Modes, SmallFrameFlow, ::testing::Values(DehazeRelighting, AdaptiveRelighting), modeName);

}  // namespace
