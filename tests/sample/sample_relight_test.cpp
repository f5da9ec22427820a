// The host tool's path through the library on a 256 x 256 copy of the bundled portrait with its face
// description and masks and the sample's tuned effect file, in every mode, as NV21 and as NV12, each
// upright and received at rotation 90. Each request runs twice on fresh handles. A mode whose stages are all in must relight: success, the
// face brighter than in the source on its lit side, and the same bytes both times. A mode that still
// lacks a stage must fail with the code in the table and leave the destination untouched. The table
// holds today's outcome of every mode; when a stage lands, its modes move to Relit.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sample_run.h"
#include "zelo_ph4x_relight.h"

namespace {

enum class Today { Relit, Fails };

struct ModeCase {
    uint32_t mode;
    const char* name;
    Today today;
    int32_t code;       // Process's result when the mode fails
    const char* lacks;  // the stage it waits for
};

// clang-format off
const ModeCase kModes[] = {
    {DehazeAndAdaptiveRelighting,  "DehazeAndAdaptive",  Today::Relit, YDKResultSuccess, ""},
    {DehazeAndRembrandtRelighting, "DehazeAndRembrandt", Today::Relit, YDKResultSuccess, ""},
    {DehazeAndButterflyRelighting, "DehazeAndButterfly", Today::Relit, YDKResultSuccess, ""},
    {DehazeRelighting,             "Dehaze",             Today::Relit, YDKResultSuccess, ""},
    {AdaptiveRelighting,           "Adaptive",           Today::Relit, YDKResultSuccess, ""},
    {RembrandtRelighting,          "Rembrandt",          Today::Relit, YDKResultSuccess, ""},
    {ButterflyRelighting,          "Butterfly",          Today::Relit, YDKResultSuccess, ""},
};
// clang-format on

struct Variant {
    uint32_t format;
    int32_t rotation;
    const char* name;
};
const Variant kVariants[] = {{kYIFormatNV21, 0, "NV21_upright"},
                             {kYIFormatNV12, 0, "NV12_upright"},
                             {kYIFormatNV21, 90, "NV21_rotation90"},
                             {kYIFormatNV12, 90, "NV12_rotation90"}};

void PrintTo(const ModeCase& m, std::ostream* os) { *os << "mode " << m.mode << " (" << m.name << ")"; }
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// The smallest luma gain (levels) of the face's brightest cell. The dehazing-only mode draws the style
// "dehaze", whose light follows the dehaze stage's backlight measure: on a frame that is not HDR no
// dehaze runs, the measure is 0, and the style keeps to its backlight boundary without a spot light.
constexpr double kMinLitGain = 2.0;
constexpr double kMinDehazeStyleGain = 1.0;

const std::string kData = ZELO_SAMPLE_DATA_DIR;

// The stand-in runtime libraries, kept loaded for the whole process.
bool loadRuntime() {
    for (const char* lib : {SHARE_BUF_STANDIN_PATH, YDNN_STANDIN_PATH})
        if (dlopen(lib, RTLD_NOW | RTLD_NODELETE) == nullptr) return false;
    return true;
}

sample::HostInputs uprightPortrait() {
    sample::InputFiles f = sample::portraitFiles(kData);
    f.width = 256;
    f.height = 256;
    sample::HostInputs in;
    std::string error;
    EXPECT_TRUE(sample::loadHostInputs(f, in, error)) << error;
    return in;
}

// A frame's picture turned upright again.
sample::RgbPicture upright(sample::YuvFrame& frame, int32_t rotation) {
    sample::RgbPicture turned, out;
    EXPECT_TRUE(sample::yuvToRgb(frame.image(), turned));
    EXPECT_TRUE(sample::rotatePicture(turned, (360 - rotation) % 360, out));
    return out;
}

double luma(const sample::RgbPicture& p, int32_t x, int32_t y) {
    const uint8_t* q = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
    return 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
}

// The light of a style falls on part of the face: the face rectangle is cut into kCells x kCells
// cells, and the gain of a cell is the mean luma of the result minus that of the source over the
// cell's skin pixels (cells with fewer than kMinCellPixels skin pixels are left out). Returns the
// largest gain, on the upright pictures.
constexpr int kCells = 3;
constexpr int kMinCellPixels = 50;

double litSideGain(const sample::HostInputs& in, const sample::RgbPicture& src, const sample::RgbPicture& dst,
                   std::string& table) {
    const sample::FaceDescription& f = in.face;
    const sample::GrayPicture& skin = in.maskSkin;
    double sum[kCells][kCells] = {};
    int count[kCells][kCells] = {};
    const int32_t w = f.rect[2] - f.rect[0] + 1;
    const int32_t h = f.rect[3] - f.rect[1] + 1;
    for (int32_t y = f.rect[1]; y <= f.rect[3]; ++y) {
        for (int32_t x = f.rect[0]; x <= f.rect[2]; ++x) {
            const int32_t mx = x * skin.width / src.width;
            const int32_t my = y * skin.height / src.height;
            if (skin.pixels[static_cast<size_t>(my) * skin.width + mx] >= 128) continue;  // not skin
            const int cx = (x - f.rect[0]) * kCells / w;
            const int cy = (y - f.rect[1]) * kCells / h;
            sum[cy][cx] += luma(dst, x, y) - luma(src, x, y);
            ++count[cy][cx];
        }
    }
    double best = -255.0;
    for (int cy = 0; cy < kCells; ++cy) {
        for (int cx = 0; cx < kCells; ++cx) {
            const double g = count[cy][cx] >= kMinCellPixels ? sum[cy][cx] / count[cy][cx] : 0.0;
            if (count[cy][cx] >= kMinCellPixels) best = std::max(best, g);
            table += (count[cy][cx] >= kMinCellPixels ? std::to_string(g).substr(0, 5) : std::string("  -  ")) +
                     (cx + 1 < kCells ? " " : "\n");
        }
    }
    return best;
}

class SampleRelight : public ::testing::TestWithParam<std::tuple<ModeCase, Variant>> {};

TEST_P(SampleRelight, EveryModeRelightsOrNamesWhatItLacks) {
    const ModeCase& m = std::get<0>(GetParam());
    const Variant& v = std::get<1>(GetParam());
    static const bool runtimeLoaded = loadRuntime();
    ASSERT_TRUE(runtimeLoaded) << "stand-in runtime " << YDNN_STANDIN_PATH << ": " << dlerror();
    const sample::HostInputs portrait = uprightPortrait();
    ASSERT_TRUE(portrait.hasFace);
    sample::HostInputs frameInputs;
    ASSERT_TRUE(sample::rotateInputs(portrait, v.rotation, frameInputs));

    const std::string work = std::string(ZELO_SAMPLE_TMP_DIR) + "/mode" + std::to_string(m.mode) + "_" + v.name;
    sample::RunConfig config;
    config.mode = m.mode;
    config.format = v.format;
    config.rotation = v.rotation;
    // The sample's own tuned effect file (a stronger light and a brighter face target than the
    // built-in defaults, see its header): the gains below are the sample's look, not the defaults'.
    config.effectConf = kData + "/config/ph4x_relight_effect_sample_tuned.xml";
    config.modelConf = kData + "/config/ph4x_relight_models.xml";
    config.dumpDir = work + "/dump";
    config.cacheDir = work + "/cache";
    config.logLevel = 2;

    sample::RunResult first, second;
    ASSERT_TRUE(sample::runRelight(frameInputs, config, first, nullptr));
    ASSERT_TRUE(sample::runRelight(frameInputs, config, second, nullptr));
    ASSERT_TRUE(first.created);
    ASSERT_EQ(first.init, YDKResultSuccess);
    ASSERT_EQ(second.init, YDKResultSuccess);

    if (m.today == Today::Fails) {
        EXPECT_EQ(first.code, m.code) << "mode " << m.mode << " waits for the " << m.lacks;
        EXPECT_EQ(second.code, m.code);
        EXPECT_TRUE(std::all_of(first.dst.bytes.begin(), first.dst.bytes.end(), [](uint8_t b) { return b == 0; }))
            << "a failed Process wrote into the destination";
        return;
    }
    ASSERT_EQ(first.code, YDKResultSuccess);
    ASSERT_EQ(second.code, YDKResultSuccess);
    EXPECT_TRUE(first.dst.bytes == second.dst.bytes) << "the same request gave other bytes";
    const sample::RgbPicture src = upright(first.src, v.rotation);
    const sample::RgbPicture dst = upright(first.dst, v.rotation);
    std::string cells;
    const double minGain = m.mode == DehazeRelighting ? kMinDehazeStyleGain : kMinLitGain;
    EXPECT_GT(litSideGain(portrait, src, dst, cells), minGain) << "luma gain of the face's cells:\n" << cells;
}

INSTANTIATE_TEST_SUITE_P(AllModes, SampleRelight, ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kVariants)),
                         [](const ::testing::TestParamInfo<SampleRelight::ParamType>& info) {
                             const ModeCase& m = std::get<0>(info.param);
                             return "mode" + std::to_string(m.mode) + "_" + m.name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
