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

class RelightFlow : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RelightFlow, PortraitGetsPastTheAlbedoNormalStageIntoTheRelighting) {
    ASSERT_TRUE(loadRuntime());
    const std::string work = gltest::makeWorkFolder();
    Ph4xRelightCreateParam create{};
    create.mode = GetParam();
    create.modelConfPath = kModels.c_str();
    create.effectConfPath = kEffects.c_str();
    create.logLevel = 1;
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&create);
    ASSERT_NE(nullptr, h);

    PortraitSpec spec;
    SyntheticPortrait p(spec);
    Ph4xRelightInitParam init{};
    init.width = spec.width;
    init.height = spec.height;
    init.format = spec.format;
    init.dumpPath = work.c_str();
    init.binPath = work.c_str();
    init.needCreateEGL = 1;
    ASSERT_EQ(0, zeloPH4XRelightInit(h, &init));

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
        const std::vector<uint8_t> pixels = framePixels(p.dst());
        if (round == 0) first = pixels;
        else EXPECT_TRUE(first == pixels) << "the same frame again gives the same bytes";
    }
    EXPECT_EQ(0, zeloPH4XRelightUninit(h));
    EXPECT_EQ(0, zeloPH4XRelightDestroy(h));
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

}  // namespace
