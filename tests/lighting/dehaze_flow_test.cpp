// The dehazing modes end to end through the exported functions on llvmpipe and PoCL, with the shipped
// stand-in networks: a hazy version of the synthetic portrait (painted here) with isHDR set is
// dehazed, never brightened where the dehaze model keeps below the atmospheric level, and relit on
// the face; the dehazing-only mode draws the style "dehaze", or "dehazeGamma" with the new gamma.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "platform/device_cpus.h"
#include "platform/ydnn_standin.h"
#include "portrait_fixture.h"
#include "zelo_ph4x_relight.h"

namespace {

constexpr double kDim = 0.55;         // a dim subject behind the haze
constexpr double kHazeT = 0.6;        // transmission
constexpr double kAirlight = 200.0;   // grey atmospheric light
constexpr double kModelLevel = 0.95 * 255.0;  // the dehaze model keeps values below this from brightening

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v)))); }

// I = J t + A (1 - t) on every plane, J the dimmed portrait: A is grey, so chroma only fades towards
// 128.
void paintHaze(YImage& f) {
    for (int y = 0; y < f.height; ++y) {
        uint8_t* row = f.data[0] + static_cast<ptrdiff_t>(y) * f.stride[0];
        for (int x = 0; x < f.width; ++x) row[x] = clamp8(row[x] * kDim * kHazeT + kAirlight * (1 - kHazeT));
    }
    for (int y = 0; y < f.height / 2; ++y) {
        uint8_t* row = f.data[1] + static_cast<ptrdiff_t>(y) * f.stride[1];
        for (int x = 0; x < f.width; ++x) row[x] = clamp8((row[x] - 128.0) * kHazeT + 128.0);
    }
}

int lumaAt(const YImage& f, int x, int y) { return f.data[0][static_cast<ptrdiff_t>(y) * f.stride[0] + x]; }

// The largest R, G or B of a frame pixel (full-range BT.601).
double largestChannel(const YImage& f, int x, int y) {
    const double Y = lumaAt(f, x, y);
    const uint8_t* uv = f.data[1] + static_cast<ptrdiff_t>(y / 2) * f.stride[1] + (x / 2) * 2;
    const bool nv21 = f.format == kYIFormatNV21;
    const double U = (nv21 ? uv[1] : uv[0]) - 128.0, V = (nv21 ? uv[0] : uv[1]) - 128.0;
    return std::max(Y + 1.402 * V, std::max(Y - 0.344 * U - 0.714 * V, Y + 1.772 * U));
}

// Far from the subject: no relight reaches the pixel.
bool farFromSubject(const zelo_test::SyntheticPortrait& p, int x, int y) {
    float ux = 0, uy = 0;
    p.frameToUpright(x + 0.5f, y + 0.5f, ux, uy);
    for (int dy = -60; dy <= 60; dy += 20)
        for (int dx = -60; dx <= 60; dx += 20)
            if (p.regionAt(ux + dx, uy + dy) != zelo_test::Region::Background) return false;
    return true;
}

// The point intensity that stage 1 logged last (-1 without one).
double pointIntensity(const testlog::LogCapture& capture) {
    const std::string key = "blendStage1 mLightIntensity1: ";
    double value = -1;
    for (const zplat::LogRecord& r : capture.lines()) {
        const size_t at = r.text.find(key);
        if (at != std::string::npos) value = std::strtod(r.text.c_str() + at + key.size(), nullptr);
    }
    return value;
}

// The shipped effect configuration with NEW_GAMMA set, written into `folder`.
std::string effectConfig(const std::string& folder, bool newGamma) {
    std::ifstream in(std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_effect.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    const std::string key = "<NEW_GAMMA>0</NEW_GAMMA>";
    const size_t at = xml.find(key);
    if (at == std::string::npos) return std::string();
    xml.replace(at, key.size(), newGamma ? "<NEW_GAMMA>1</NEW_GAMMA>" : key);
    const std::string path = folder + "/effect.xml";
    std::ofstream(path) << xml;
    return path;
}

struct Mode {
    uint32_t mode;
    bool newGamma;
    const char* style;  // drawn by the dehazing-only mode; null for the styles of the other modes
};

std::ostream& operator<<(std::ostream& os, const Mode& m) {
    return os << "mode " << m.mode << (m.newGamma ? " new gamma" : "");
}

class DehazeFlow : public ::testing::TestWithParam<Mode> {
protected:
    // The stand-in network runtime and its share buffers, loaded before the binding looks for them.
    static void SetUpTestSuite() {
        static void* shareBuf = dlopen(SHARE_BUF_STANDIN_PATH, RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(shareBuf, nullptr) << dlerror();
        static zplat::YdnnStandin runtime(YDNN_STANDIN_PATH);
        ASSERT_TRUE(runtime.ok()) << "stand-in runtime " << YDNN_STANDIN_PATH;
    }
};

TEST_P(DehazeFlow, HazyPortraitIsDehazedAndRelit) {
    const Mode& m = GetParam();
    zelo_test::SyntheticPortrait p;
    paintHaze(p.src());
    const YImage& src = p.src();
    const YImage& dst = p.dst();

    char folderPattern[] = ZELO_GL_TEST_WORK_DIR "/flow.XXXXXX";
    const char* folder = mkdtemp(folderPattern);
    ASSERT_NE(folder, nullptr);
    const std::string effect = effectConfig(folder, m.newGamma);
    ASSERT_FALSE(effect.empty());
    const std::string models = std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_models.xml";

    testlog::LogCapture capture;
    Ph4xRelightCreateParam cp{};
    cp.mode = m.mode;
    cp.modelConfPath = models.c_str();
    cp.effectConfPath = effect.c_str();
    cp.logLevel = 1;
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
    ASSERT_NE(h, nullptr);
    Ph4xRelightInitParam ip{};
    ip.isHDR = 1;
    ip.width = src.width;
    ip.height = src.height;
    ip.format = src.format;
    ip.dumpPath = folder;
    ip.binPath = folder;
    ip.needCreateEGL = 1;
    {
        zplat::DeviceCpuScope deviceCpus;  // the emulated GPU's threads on every CPU
        ASSERT_EQ(zeloPH4XRelightInit(h, &ip), 0);
    }
    ASSERT_EQ(zeloPH4XRelightProcess(h, &p.param()), 0);
    EXPECT_EQ(zeloPH4XRelightUninit(h), 0);
    EXPECT_EQ(zeloPH4XRelightDestroy(h), 0);

    // The frame was dehazed: suited, and the dehaze stage's ratio reached the context.
    EXPECT_TRUE(capture.contains("suitable(true)"));
    EXPECT_TRUE(capture.contains("context.dehaze.ratioForeground2Background = "));

    // Where no relight reaches and the model stays below its atmospheric level, nothing is brighter than
    // the source (up to the rounding of the colour conversions); the haze is taken away on the whole.
    int counted = 0, brighter = 0;
    double removed = 0;
    for (int y = 0; y < src.height; y += 2)
        for (int x = 0; x < src.width; x += 2) {
            if (!farFromSubject(p, x, y) || largestChannel(src, x, y) >= kModelLevel) continue;
            ++counted;
            const int d = lumaAt(dst, x, y) - lumaAt(src, x, y);
            brighter += d > 2;
            removed -= d;
        }
    ASSERT_GT(counted, 1000);
    EXPECT_EQ(brighter, 0);
    EXPECT_GT(removed / counted, 3.0) << "mean luma taken away in the background";

    // The relit face differs from the source.
    double faceDiff = 0;
    int faceCount = 0;
    for (int y = 0; y < src.height; y += 2)
        for (int x = 0; x < src.width; x += 2)
            if (p.regionAtFramePixel(x, y) == zelo_test::Region::Skin) {
                faceDiff += std::abs(lumaAt(dst, x, y) - lumaAt(src, x, y));
                ++faceCount;
            }
    ASSERT_GT(faceCount, 500);
    EXPECT_GT(faceDiff / faceCount, 3.0);
    // Light was added: the point intensity of the request.
    EXPECT_GT(pointIntensity(capture), 0.1);
    if (m.style != nullptr) {
        // The dehazing-only mode draws its style (the time tree names its steps).
        EXPECT_TRUE(capture.contains(std::string(m.style) + "::render")) << m.style;
        if (m.newGamma) {
            EXPECT_FALSE(capture.contains("LightingDehaze::render"));
        }
        EXPECT_TRUE(capture.contains("Final mFlagLargeBacklight: "));
        EXPECT_EQ(capture.contains("mValLightIntensityBoundary: "), !m.newGamma);
    } else {
        EXPECT_FALSE(capture.contains("Final mFlagLargeBacklight: "));
    }
}

INSTANTIATE_TEST_SUITE_P(DehazingModes, DehazeFlow,
                         ::testing::Values(Mode{DehazeAndAdaptiveRelighting, false, nullptr},
                                           Mode{DehazeAndRembrandtRelighting, false, nullptr},
                                           Mode{DehazeAndButterflyRelighting, false, nullptr},
                                           Mode{DehazeRelighting, false, "LightingDehaze"},
                                           Mode{DehazeRelighting, true, "LightingDehazeGamma"}));

}  // namespace
