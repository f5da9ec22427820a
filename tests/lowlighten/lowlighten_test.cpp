// Low-light curve: the measurement, the curve, the gain map's enlargement and application, whole
// frames into another frame and in place, each against a reference written from the stated formulas
// (the enlargement by the resize tests' reference model).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../ozi_resize_core/resize_ref.h"
#include "alloc_fault.h"
#include "blur_test_util.h"
#include "cv/ximage.h"
#include "framework/xthread_flow.h"
#include "log_capture.h"
#include "lowlighten_test_util.h"
#include "portrait_fixture.h"
#include "relighting/lowlighten/lowlighten.h"

namespace {

using lltest::alloc;
using lltest::at;
using lltest::fillPlane;
using lltest::kSmall;

// Pixels and planes of a test image with chosen row pitches (views over vectors the test owns).
struct OwnedFrame {
    // The vectors own the bytes and img points into them, so a copied OwnedFrame would still point
    // at the original's pixels. Keep the frame in place, and alive for as long as a view of it is
    // in use.
    std::vector<uint8_t> y, uv;
    YImage img{};
    // Exactly the bytes the rows span: any access past the last row's width is out of bounds.
    OwnedFrame(int w, int h, uint32_t format, int pitch) {
        // For 37 x 35 at pitch 41 this is 41 * 34 + 37 = 1431 bytes: the last row carries no
        // padding.
        y.resize(static_cast<size_t>(pitch) * (h - 1) + w);
        img.format = format;
        img.width = w;
        img.height = h;
        img.stride[0] = pitch;
        img.data[0] = y.data();
        if (format != cv::XFMT_GRAY_U8) {
            // Chroma has h / 2 rows, rounded down: 35 luma rows give 17, and 3 give a single row
            // of w bytes. The height must be at least 2, or the row count minus one goes negative
            // before the conversion to size_t.
            uv.resize(static_cast<size_t>(pitch) * (h / 2 - 1) + w);
            img.stride[1] = pitch;
            img.data[1] = uv.data();
        }
    }
    // The tests read results through img after passing a view to the code under test, so they rely
    // on the view writing into these same vectors.
    cv::XImage view() const { return cv::XImage::wrap(img); }
};

// ---- reference model ----------------------------------------------------------------------------

float unit(int v) { return static_cast<float>(v / 255.0); }
// The curve needs this NaN rule: powf of a negative base with a fractional exponent is NaN, and so
// is 0 / 0. Both end up as 0 here, whereas a clamp built on plain comparisons could let the NaN
// through.
float clamp01(float v) { return std::fmin(std::fmax(v, 0.f), 1.f); }  // C's fmax/fmin drop a NaN operand

// The field order matters, because the curve test fills this struct by position from the getters.
struct Stats {
    float min = 0, max = 0, mean = 0, m1 = 0, m2 = 0;
};

// Measurement over the pixels whose (blurred) mask is non-zero, in row order.
Stats refStats(const YImage& luma, const YImage& mask, const RelightConfig& cfg) {
    Stats s;
    // The sum is a float added up in row order. The tests compare the results with exact equality,
    // so another order or a wider type could round differently and break them.
    float sum = 0.f;
    int count = 0;
    for (int r = 0; r < luma.height; ++r)
        for (int c = 0; c < luma.width; ++c) {
            // The mask only selects pixels here: a value of 1 counts as much as 255. The weighting
            // by mask value happens later, in the curve.
            if (at(mask, c, r) == 0) continue;
            const float x = unit(at(luma, c, r));
            // The first selected pixel replaces the initial 0; otherwise the minimum would stay at
            // 0 for every image.
            s.min = count == 0 ? x : std::min(s.min, x);
            s.max = count == 0 ? x : std::max(s.max, x);
            sum += x;
            ++count;
        }
    // An empty mask leaves min, max and mean at 0 instead of dividing by zero, which then gives m1
    // = boundary and m2 = 0.
    s.mean = count > 0 ? sum / static_cast<float>(count) : 0.f;
    // Luma 25 is 0.098 and takes the fixed boundary; luma 26 is 0.102 and takes min times the low
    // ratio. The comparison is made in double, against 0.1 and not 0.1f.
    s.m1 = static_cast<double>(s.min) < 0.1 ? cfg.lowlighten_boundary : s.min * cfg.lowlighten_low_ratio;
    // Capping at max keeps the knee inside the measured range when the mean ratio would push it
    // past the brightest skin pixel.
    s.m2 = std::min(s.max, s.mean * cfg.lowlighten_mean_ratio);
    return s;
}

// The gain byte of one pixel of luma Y under blurred mask M.
uint8_t refGain(int Y, int M, const Stats& s, const RelightConfig& cfg) {
    // The gain comes from two straight lines joined at m2, each shaped by a power and a linear
    // gain. The result is blended with a background curve by mask weight, then divided by the
    // input luma and scaled to a byte.
    const float x = unit(Y), w = unit(M);
    const float mx = s.max, mn = s.min;
    // The upper line runs through (m1, min) and (max, max): at x = max, a1 + c1 * max is max
    // again. If max equals m1 the slope would divide by zero, so the line stays flat at max.
    float c1 = 0.f, a1 = mx;
    if (mx != s.m1) {
        c1 = (mn - mx) / (s.m1 - mx);
        a1 = mx - mx * c1;
    }
    float y1;
    // A luma equal to m2 belongs to the lower branch.
    if (x > s.m2) {
        // The base a1 + c1 * x can be negative for small x when the line is steep. With a
        // fractional exponent the power is then NaN, and clamp01 makes it 0.
        y1 = clamp01(cfg.m1_lowlieanergain * powf(a1 + c1 * x, cfg.m1_lowgammagain));
    } else {
        // K is the upper curve's power term at the knee. The lower line is aimed at the clamped
        // value gain * K there, so with a lower gain and exponent of 1 the two branches meet at
        // m2.
        const float K = powf(a1 + c1 * s.m2, cfg.m1_lowgammagain);
        float c2 = 0.f, a2 = mn;
        // The lower line runs through (min, min) and the knee value at m2. Equal min and m2 would
        // divide by zero, so it stays flat at min.
        if (mn != s.m2) {
            c2 = (clamp01(cfg.m1_lowlieanergain * K) - mn) / (s.m2 - mn);
            a2 = mn - mn * c2;
        }
        y1 = clamp01(cfg.m2_lowlieanergain * powf(a2 + c2 * x, cfg.m2_lowgammagain));
    }
    // The background curve is evaluated in double and narrowed once at the end; doing it in float
    // could change a gain byte by one.
    const double xd = x;
    // The bias is the output at half luma: with 0.45 and x = 0.5 the result is 0.5 / (0.5 * 0.222
    // + 1) = 0.45. A bias of 0.5 gives b = x. Bias 1 makes the denominator equal x, so luma 0 is 0
    // / 0 and clamps to 0. Bias 0 makes the slope infinite: b is 0 below luma 255, and at 255 the
    // product 0 * inf is NaN, which also clamps to 0.
    const float b = clamp01(static_cast<float>(xd / ((1.0 - xd) * (1.0 / cfg.lowlighten_bg_bias - 2.0) + 1.0)));
    // Both inputs must already be free of NaN, since a NaN times a weight of 0 is still NaN and
    // would spoil pixels outside the mask.
    const float y = y1 * w + (1.f - w) * b;
    const float ratio = y / x;  // +inf or NaN at x = 0
    // The clamp has to come before the cast, because converting an out-of-range float to uint8_t
    // is undefined. A ratio of 1 gives 256 and is capped at 255, infinity also becomes 255, and
    // NaN becomes 0. The cast truncates rather than rounds.
    return static_cast<uint8_t>(std::fmin(std::fmax(ratio * 256.f, 0.f), 255.f));
}

// Gain is in 256ths with rounding. Gain 255 leaves lumas up to 128 unchanged (128 * 255 + 128 =
// 32768, shifted to 128) and lowers brighter ones by exactly one (255 becomes 254). That is where
// the one-level tolerances further down come from.
uint8_t applyGain(int y, int g) { return static_cast<uint8_t>((y * g + 128) >> 8); }

// The fixture starts the thread flow once for the suite, captures the log for each test, and
// clears the allocation faults and counts afterwards so that none reach the next test.
class LowLightenTest : public ::testing::Test {
protected:
    // The return value is dropped on purpose, since finding the flow already started is fine here.
    static void SetUpTestSuite() { framework::Flow::getInstance().init(3, 2); }  // 3 when already running
    void TearDown() override { allocfault::reset(); }
    testlog::LogCapture mLog;
};

// Runs the steps up to the measurement on chosen small images.
struct Stepper {
    // The members are built in this order, and only then does the constructor body call
    // createImages, which needs both src and dst. It has to run before luma() or mask() is
    // written, since it makes the working images behind them.
    LowLightener ll;
    // The pixels of src are left unset: tests write straight into the small luma and mask, which
    // skips the resize and blur steps.
    cv::XImage src = alloc(kSmall, kSmall, cv::XFMT_NV12_U8), dst;
    explicit Stepper(const RelightConfig& cfg) : ll(cfg) { ll.createImages(src, dst); }
    YImage& luma() { return ll.imageSrcSmall(); }
    YImage& mask() { return ll.maskBlurSmall(); }
};

// ---- findMinMax ---------------------------------------------------------------------------------

struct MinMaxCase {
    const char* name;
    // Pixels go into row 0 from column 0, so a case can hold at most kSmall of them.
    std::vector<std::pair<uint8_t, uint8_t>> pixels;  // (luma, mask) of the first pixels in row order
    float lowRatio, meanRatio, boundary;
    float min, max;  // expected luma bytes as fractions, -1 for none (empty mask)
    // True when m1 is expected to be the boundary itself, false when it is min times lowRatio.
    bool boundaryKnee;
};

TEST_F(LowLightenTest, FindMinMaxTable) {
    // In the mean ratio case the mean is (40 + 60 + 240) / 3 = 113.3, and half of it, 56.7 / 255 =
    // 0.222, lies below max, so m2 is 0.222. The pairs 25 and 26 sit on either side of the 0.1
    // limit.
    const std::vector<MinMaxCase> cases = {
        {"darkest 30 uses the low ratio", {{30, 255}, {100, 40}, {200, 1}}, 1.2f, 1.f, 0.08f, 30, 200, false},
        {"darkest 20 uses the boundary", {{200, 9}, {20, 255}, {90, 3}}, 1.2f, 1.f, 0.08f, 20, 200, true},
        {"25 is below 0.1", {{25, 7}, {120, 7}}, 1.5f, 1.f, 0.02f, 25, 120, true},
        {"26 is not", {{26, 7}, {120, 7}}, 1.5f, 1.f, 0.02f, 26, 120, false},
        {"first pixel starts min and max", {{180, 255}, {180, 255}, {180, 2}}, 1.2f, 1.f, 0.08f, 180, 180, false},
        {"mean ratio caps m2", {{40, 255}, {60, 255}, {240, 255}}, 1.2f, 0.5f, 0.08f, 40, 240, false},
        {"masked-out pixels do not count", {{0, 0}, {255, 0}, {77, 200}, {150, 200}}, 1.2f, 1.f, 0.08f, 77, 150,
         false},
        {"empty mask", {{10, 0}, {250, 0}}, 1.2f, 1.f, 0.08f, -1, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelightConfig cfg;
        cfg.lowlighten_low_ratio = c.lowRatio;
        cfg.lowlighten_mean_ratio = c.meanRatio;
        cfg.lowlighten_boundary = c.boundary;
        Stepper s(cfg);
        // If the mask were ignored, this 5 would become the minimum in every case whose pixels are
        // all brighter, and it would drag the mean down.
        fillPlane(s.luma(), 0, kSmall, kSmall, [](int, int) { return 5; });  // dark but unmasked
        fillPlane(s.mask(), 0, kSmall, kSmall, [](int, int) { return 0; });
        float sum = 0.f;
        int n = 0;
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            at(s.luma(), static_cast<int>(i), 0) = c.pixels[i].first;
            at(s.mask(), static_cast<int>(i), 0) = c.pixels[i].second;
            // Summed in float and in pixel order, so that the mean can be compared for equality
            // below.
            if (c.pixels[i].second != 0) sum += unit(c.pixels[i].first), ++n;
        }
        ASSERT_EQ(s.ll.findMinMax(), 0);
        // A negative expected value stands for the empty mask, where min and max must read 0.
        const float mn = c.min < 0 ? 0.f : unit(static_cast<int>(c.min));
        const float mx = c.max < 0 ? 0.f : unit(static_cast<int>(c.max));
        const float mean = n > 0 ? sum / static_cast<float>(n) : 0.f;
        EXPECT_EQ(s.ll.getMinLuminance(), mn);
        EXPECT_EQ(s.ll.getMaxLuminance(), mx);
        EXPECT_EQ(s.ll.getMeanLuminance(), mean);
        EXPECT_EQ(s.ll.getM1(), c.boundaryKnee ? c.boundary : mn * c.lowRatio);
        EXPECT_EQ(s.ll.getM2(), std::min(mx, mean * c.meanRatio));
        EXPECT_TRUE(std::isfinite(s.ll.getM2()));
    }
    // Of all the cases only the empty mask gives m2 = 0, so these two lines must come from it.
    // They also show that no NaN was printed for the mean.
    EXPECT_TRUE(mLog.contains("Lowlighten minLuminance = 0.000000, maxLuminance = 0.000000, meanLuminance = 0.000000"));
    EXPECT_TRUE(mLog.contains("Lowlighten m1 = 0.080000, m2 = 0.000000"));
}

// ---- curveTunning -------------------------------------------------------------------------------

struct CurveCase {
    const char* name;
    std::vector<uint8_t> skin;  // lumas measured under a full mask
    // g1l and g1g are the linear gain and exponent above the knee m2, g2l and g2g those at or
    // below it.
    float g1l, g1g, g2l, g2g, bias, lowRatio;
};

// Every (luma, mask) pair, measured on chosen skin values, against the reference per pixel.
TEST_F(LowLightenTest, CurveMatchesFormulasForEveryLumaAndWeight) {
    // Each special case aims at one branch of refGain. A single luma of 150 with low ratio 1 makes
    // m1 equal max, so the upper slope is never divided; luma 15 is 0.059, below 0.1, and takes
    // the boundary.
    const std::vector<CurveCase> cases = {
        {"defaults", {60, 90, 130, 170}, 1.f, 1.f, 1.f, 1.f, 0.45f, 1.2f},
        {"dark skin, boundary knee", {15, 40, 70}, 1.f, 1.f, 1.f, 1.f, 0.45f, 1.2f},
        {"powers and gains", {50, 80, 120, 200}, 1.1f, 0.8f, 0.9f, 1.3f, 0.3f, 1.2f},
        {"negative bases with fractional powers", {30, 140, 230}, 1.3f, 1.7f, 0.7f, 0.6f, 0.6f, 1.4f},
        {"m1 equals max: flat upper line", {150}, 1.f, 1.f, 1.f, 1.f, 0.45f, 1.f},
        {"m2 equals min: flat lower line", {120, 120, 120}, 1.f, 2.f, 1.f, 0.5f, 0.45f, 1.2f},
        {"identity background", {60, 90, 130}, 1.f, 1.f, 1.f, 1.f, 0.5f, 1.2f},
        {"bias 1: zero denominator at luma 0", {60, 90}, 1.f, 1.f, 1.f, 1.f, 1.f, 1.2f},
        {"bias 0: infinite slope", {60, 90}, 1.f, 1.f, 1.f, 1.f, 0.f, 1.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelightConfig cfg;
        cfg.m1_lowlieanergain = c.g1l;
        cfg.m1_lowgammagain = c.g1g;
        cfg.m2_lowlieanergain = c.g2l;
        cfg.m2_lowgammagain = c.g2g;
        cfg.lowlighten_bg_bias = c.bias;
        cfg.lowlighten_low_ratio = c.lowRatio;
        Stepper s(cfg);
        // Both planes are cleared first, so that the measurement sees the listed skin pixels and
        // nothing else.
        fillPlane(s.mask(), 0, kSmall, kSmall, [](int, int) { return 0; });
        fillPlane(s.luma(), 0, kSmall, kSmall, [](int, int) { return 0; });
        for (size_t i = 0; i < c.skin.size(); ++i) {
            at(s.luma(), static_cast<int>(i), 0) = c.skin[i];
            at(s.mask(), static_cast<int>(i), 0) = 255;
        }
        ASSERT_EQ(s.ll.findMinMax(), 0);
        // The statistics are taken from the lightener itself, so a failure here points at the
        // curve and not at the measurement, which has its own table test.
        const Stats st{s.ll.getMinLuminance(), s.ll.getMaxLuminance(), s.ll.getMeanLuminance(), s.ll.getM1(),
                       s.ll.getM2()};
        // Now the grid: luma = column % 256, mask = row * 2 + column / 256 (rows 0..127), at all sizes.
        fillPlane(s.luma(), 0, kSmall, kSmall, [](int x, int) { return x % 256; });
        // Columns 0 to 255 carry the even masks and 256 to 511 the odd ones: x = 300, y = 10 gives
        // luma 44 and mask 21. The first 128 rows hold each of the 65536 pairs once, and the
        // remaining rows repeat them.
        fillPlane(s.mask(), 0, kSmall, kSmall, [](int x, int y) { return (y * 2 + x / 256) % 256; });
        ASSERT_EQ(s.ll.curveTunning(), 0);
        int mismatches = 0;
        for (int y = 0; y < kSmall; ++y)
            for (int x = 0; x < kSmall; ++x) {
                const int Y = x % 256, M = (y * 2 + x / 256) % 256;
                const uint8_t want = refGain(Y, M, st, cfg);
                // The counter goes up on every mismatch, but only the first five are printed, so a
                // broken curve does not flood the output.
                if (at(s.ll.imageRatioSmall(), x, y) != want && mismatches++ < 5)
                    ADD_FAILURE() << "Y " << Y << " M " << M << ": " << int(at(s.ll.imageRatioSmall(), x, y))
                                  << " != " << int(want);
            }
        EXPECT_EQ(mismatches, 0);
        if (c.bias == 0.5f) {
            // b = x: outside the skin every luma keeps its level (gain 255), and luma 0 gets 0.
            EXPECT_EQ(at(s.ll.imageRatioSmall(), 0, 0), 0);
            // Row 0 has mask 0 in its first 256 columns, so only the background curve acts. The
            // ratio is 1, which scales to 256 and is capped at 255.
            for (int Y = 1; Y < 256; ++Y) EXPECT_EQ(at(s.ll.imageRatioSmall(), Y, 0), 255) << Y;
        }
    }
}

// The gain at luma 0: 255 when the blended curve is above 0 there, 0 when it is 0.
TEST_F(LowLightenTest, GainAtLumaZero) {
    RelightConfig cfg;
    cfg.m2_lowlieanergain = 1.f;
    Stepper s(cfg);
    fillPlane(s.mask(), 0, kSmall, kSmall, [](int, int) { return 0; });
    fillPlane(s.luma(), 0, kSmall, kSmall, [](int, int) { return 0; });
    at(s.luma(), 0, 0) = 60, at(s.mask(), 0, 0) = 255;  // min = max = 60 / 255: y1(0) = min > 0
    ASSERT_EQ(s.ll.findMinMax(), 0);
    // The luma is cleared again after the measurement, because pixel (0, 0) still holds the 60
    // that was measured.
    fillPlane(s.luma(), 0, kSmall, kSmall, [](int, int) { return 0; });
    fillPlane(s.mask(), 0, kSmall, kSmall, [](int x, int) { return x % 256; });
    ASSERT_EQ(s.ll.curveTunning(), 0);
    EXPECT_EQ(at(s.ll.imageRatioSmall(), 0, 0), 0);  // weight 0: the background curve gives 0
    // Even weight 1 / 255 leaves the blend above 0, and a positive value divided by x = 0 is
    // infinite, so the gain is capped at 255.
    for (int M = 1; M < 256; ++M) EXPECT_EQ(at(s.ll.imageRatioSmall(), M, 7), 255) << M;
}

// ---- strengthen ---------------------------------------------------------------------------------

struct StrengthenCase {
    int w, h, pitch;
    uint32_t format;
};

// A copy of some bytes on pages of their own, which can be made read-only.
class ReadOnlyBytes {
public:
    explicit ReadOnlyBytes(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mSize = (bytes.size() + page - 1) / page * page;
        void* p = mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        mData = static_cast<uint8_t*>(p);
        std::copy(bytes.begin(), bytes.end(), mData);
    }
    ~ReadOnlyBytes() { munmap(mData, mSize); }
    ReadOnlyBytes(const ReadOnlyBytes&) = delete;
    ReadOnlyBytes& operator=(const ReadOnlyBytes&) = delete;
    uint8_t* data() { return mData; }
    void protect(bool readOnly) {
        EXPECT_EQ(mprotect(mData, mSize, readOnly ? PROT_READ : PROT_READ | PROT_WRITE), 0);
    }

private:
    size_t mSize = 0;
    uint8_t* mData = nullptr;
};

// The gain map enlarged to the frame by the resize rules (the resize tests' reference model), then
// dstY = (srcY * gain + 128) >> 8 and chroma copied; in place the same luma, chroma left as it was.
TEST_F(LowLightenTest, StrengthenEnlargesAndAppliesTheGainsIntoAnotherFrameAndInPlace) {
    const std::vector<StrengthenCase> cases = {
        {198, 66, 198, cv::XFMT_NV12_U8},  // 12 vectors and a tail of 6; bands of 32, 32 and 2 rows
        {64, 96, 64, cv::XFMT_NV21_U8},
        {37, 35, 41, cv::XFMT_NV21_U8},  // odd width and height, odd pitch: single last column and row
        {15, 3, 15, cv::XFMT_NV12_U8},   // no vector at all
        {512, 512, 515, cv::XFMT_NV12_U8},   // the gain map as it is
        {1024, 1024, 1024, cv::XFMT_NV21_U8},  // the exact 2x enlargement
    };
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Random gains, 255 over the top left (every frame's first pixel is enlarged from there alone).
        rz::Plane<uint8_t> small(kSmall, kSmall, 1);
        rz::fillRandom(small, rng);
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 180; ++x) small.at(y, x, 0) = 255;
        const rz::Plane<uint8_t> gain = rz::refResize<uint8_t>(small, c.w, c.h, cv::XFMT_GRAY_U8);

        OwnedFrame src(c.w, c.h, c.format, c.pitch), dst(c.w, c.h, c.format, c.pitch);
        OwnedFrame frame(c.w, c.h, c.format, c.pitch);  // lowered in place
        std::fill(dst.y.begin(), dst.y.end(), 0xEE);
        std::fill(dst.uv.begin(), dst.uv.end(), 0xEE);
        for (auto& v : src.y) v = static_cast<uint8_t>(rng());
        for (auto& v : src.uv) v = static_cast<uint8_t>(rng());
        src.y[0] = 255;  // 255 with gain 255 gives 254
        std::copy(src.y.begin(), src.y.end(), frame.y.begin());
        // In place the chroma plane lies on read-only pages during the call: a write to it faults.
        ReadOnlyBytes chroma(src.uv);
        frame.img.data[1] = chroma.data();

        RelightConfig cfg;
        LowLightener ll(cfg);
        ll.imageRatioSmall() = cv::XImage::wrap(small.image(cv::XFMT_GRAY_U8));
        cv::XImage s = src.view(), d = dst.view(), f = frame.view();
        ASSERT_EQ(ll.strengthen(s, d), 0);
        chroma.protect(true);
        ASSERT_EQ(ll.strengthen(f, f), 0);
        chroma.protect(false);
        EXPECT_EQ(at(dst.img, 0, 0), 254);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int sy = at(src.img, x, y), g = gain.at(y, x, 0);
                ASSERT_EQ(at(dst.img, x, y), applyGain(sy, g)) << x << "," << y;
                ASSERT_LE(at(dst.img, x, y), sy);
                ASSERT_EQ(at(frame.img, x, y), at(dst.img, x, y)) << "in place " << x << "," << y;
            }
        for (int y = 0; y < c.h / 2; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_EQ(at(dst.img, x, y, 1), at(src.img, x, y, 1)) << x << "," << y;
        // In place nothing but the luma samples changes: chroma and the rows' padding stay.
        EXPECT_TRUE(std::equal(src.uv.begin(), src.uv.end(), chroma.data()));
        for (int y = 0; y < c.h; ++y)
            for (int x = c.w; x < c.pitch && y + 1 < c.h; ++x) ASSERT_EQ(at(frame.img, x, y), at(src.img, x, y));
    }
}

// ---- whole process ------------------------------------------------------------------------------

// A 512 x 512 frame needs no resampling: the whole result follows from the formulas.
struct ProcessCase {
    uint32_t format;
    // Row pitch of the mask in bytes; 515 leaves 3 bytes of padding after each row of 512.
    int maskPitch;
    bool emptyMask;
};

TEST_F(LowLightenTest, ProcessOfA512FrameMatchesTheFormulas) {
    for (const ProcessCase& c : {ProcessCase{cv::XFMT_NV12_U8, 512, false}, ProcessCase{cv::XFMT_NV21_U8, 515, false},
                                 ProcessCase{cv::XFMT_NV21_U8, 512, true}}) {
        SCOPED_TRACE(std::to_string(c.format) + " pitch " + std::to_string(c.maskPitch));
        std::mt19937 rng(3);
        cv::XImage src = alloc(kSmall, kSmall, c.format);
        // The ramp plus noise reaches at most 170 + 255 + 8 = 433 and wraps at 256, which spreads
        // the lumas over the whole byte range.
        fillPlane(src, 0, kSmall, kSmall, [&](int x, int y) { return (x / 3 + y / 2 + rng() % 9) % 256; });
        fillPlane(src, 1, kSmall / 2, kSmall, [&](int, int) { return rng() % 256; });
        blurtest::Plane<uint8_t> mask(kSmall, kSmall, c.maskPitch - kSmall);
        for (int y = 0; y < kSmall; ++y)
            for (int x = 0; x < kSmall; ++x) {
                const int d2 = (x - 250) * (x - 250) + (y - 230) * (y - 230);
                // A disc of radius 120 at 255 inside a ring of 128 out to radius 150. Its centre
                // is off the frame's centre, so swapped axes would show up.
                mask.at(x, y) = c.emptyMask ? 0 : d2 < 120 * 120 ? 255 : d2 < 150 * 150 ? 128 : 0;
            }
        YImage maskImg{};
        maskImg.format = cv::XFMT_GRAY_U8, maskImg.width = maskImg.height = kSmall;
        maskImg.stride[0] = c.maskPitch, maskImg.data[0] = mask.px.data();

        // Reference: blur of radius 10 (replicated borders), measurement, curve, gains.
        const std::vector<double> sums = blurtest::boxSums(mask, 10, true);
        cv::XImage blurred = alloc(kSmall, kSmall, cv::XFMT_GRAY_U8);
        for (int y = 0; y < kSmall; ++y)
            for (int x = 0; x < kSmall; ++x)
                at(blurred, x, y) =
                    static_cast<uint8_t>(blurtest::expectedPixel<uint8_t>(sums[size_t(y) * kSmall + x], 10));
        RelightConfig cfg;
        // The measurement uses the blurred mask, not the input one, so pixels just outside the
        // disc that the blur reaches are counted as well.
        const Stats st = refStats(src, blurred, cfg);
        // With no skin the weight is 0 everywhere, so the frame follows the background curve
        // alone.
        if (c.emptyMask) {
            EXPECT_EQ(st.max, 0.f);
            EXPECT_EQ(st.m2, 0.f);
        }

        LowLightener ll(cfg);
        cv::XImage dst;
        ASSERT_EQ(ll.process(src, cv::XImage::wrap(maskImg), dst), 0);
        ASSERT_TRUE(dst.isValid());
        ASSERT_TRUE(dst.isSameSizeAndFormatWith(src));
        // Exact equality holds because the reference adds the same floats in the same order. The
        // mean is not compared on its own, but it enters m2.
        EXPECT_EQ(ll.getMinLuminance(), st.min);
        EXPECT_EQ(ll.getMaxLuminance(), st.max);
        EXPECT_EQ(ll.getM1(), st.m1);
        EXPECT_EQ(ll.getM2(), st.m2);
        int mismatches = 0;
        for (int y = 0; y < kSmall; ++y)
            for (int x = 0; x < kSmall; ++x) {
                const int Y = at(src, x, y);
                // The gain is rounded down to a byte before it is applied, so the reference must
                // do it in the same two steps; multiplying by the unrounded ratio would differ by
                // a level in places.
                const uint8_t want = applyGain(Y, refGain(Y, at(blurred, x, y), st, cfg));
                if (at(dst, x, y) != want && mismatches++ < 5)
                    ADD_FAILURE() << x << "," << y << ": " << int(at(dst, x, y)) << " != " << int(want);
            }
        EXPECT_EQ(mismatches, 0);
        // One comparison covers the whole chroma plane, which requires rows without padding in
        // both images: 512 * 256 = 131072 bytes.
        EXPECT_EQ(0, std::memcmp(dst.data[1], src.data[1], size_t(kSmall) * kSmall / 2));
    }
}

// True when the frame shows background at (x, y) and 4 pixels around it (no edge to resample).
bool backgroundAround(const zelo_test::SyntheticPortrait& p, int x, int y) {
    // The step of 4 checks nine points, the pixel and eight around it, rather than the full 9 x 9
    // block.
    for (int dy = -4; dy <= 4; dy += 4)
        for (int dx = -4; dx <= 4; dx += 4)
            if (p.regionAtFramePixel(x + dx, y + dy) != zelo_test::Region::Background) return false;
    return true;
}

// Synthetic portraits, dark and normally lit: the curve never brightens, chroma stays, and far from
// the skin the background follows the bias curve alone.
TEST_F(LowLightenTest, PortraitsDarkAndNormal) {
    for (uint32_t format : {cv::XFMT_NV12_U8, cv::XFMT_NV21_U8}) {
        for (float light : {0.3f, 1.f}) {
            for (float bias : {0.45f, 0.5f}) {
                SCOPED_TRACE(std::to_string(format) + " light " + std::to_string(light) + " bias " +
                             std::to_string(bias));
                zelo_test::PortraitSpec spec;
                spec.format = format;
                // The portrait is rebuilt for each combination, so the scaling below starts from
                // undimmed pixels.
                zelo_test::SyntheticPortrait p(spec);
                cv::XImage src = cv::XImage::wrap(p.src());
                for (int y = 0; y < spec.height; ++y)
                    for (int x = 0; x < spec.width; ++x)
                        at(src, x, y) = static_cast<uint8_t>(std::lround(at(src, x, y) * light));
                // The refined skin mask: 255 on the face's skin, sampled at the centres of a 512 grid.
                cv::XImage mask = alloc(kSmall, kSmall, cv::XFMT_GRAY_U8);
                fillPlane(mask, 0, kSmall, kSmall, [&](int x, int y) {
                    // Maps the centre of a small pixel to frame coordinates: at a frame width of
                    // 1024, column 0 lands on 1.0.
                    const float fx = (x + 0.5f) * spec.width / kSmall, fy = (y + 0.5f) * spec.height / kSmall;
                    return p.regionAt(fx, fy) == zelo_test::Region::Skin ? 255 : 0;
                });
                RelightConfig cfg;
                cfg.lowlighten_bg_bias = bias;
                LowLightener ll(cfg);
                cv::XImage dst;
                ASSERT_EQ(ll.process(src, mask, dst), 0);
                ASSERT_EQ(0, std::memcmp(dst.data[1], src.data[1], size_t(spec.width) * spec.height / 2));
                // All-zero statistics are enough here. The weight is 0, so the skin curve drops
                // out of the blend whatever was measured.
                const Stats none{};
                int far = 0;
                for (int y = 0; y < spec.height; ++y)
                    for (int x = 0; x < spec.width; ++x) {
                        const int Y = at(src, x, y), D = at(dst, x, y);
                        ASSERT_LE(D, Y) << x << "," << y;
                        // Outside the face ellipse widened by the blur's reach and the resampling.
                        const float u = (x + 0.5f - p.faceCx()) / (p.faceA() + 30.f);
                        const float v = (y + 0.5f - p.faceCy()) / (p.faceB() + 30.f);
                        if (u * u + v * v <= 1.f || !backgroundAround(p, x, y)) continue;
                        ++far;
                        RelightConfig bg = cfg;
                        const int want = applyGain(Y, refGain(Y, 0, none, bg));
                        // One level of slack, since the gain is enlarged from the 512 map and not
                        // computed at this pixel.
                        ASSERT_NEAR(D, want, 1) << x << "," << y;
                        if (bias == 0.5f) {
                            ASSERT_GE(D, Y - 1);
                        }
                    }
                // Guards against a check that passes because the conditions above skipped nearly
                // every pixel.
                EXPECT_GT(far, spec.width * spec.height / 2);
                // The brightest skin, at the face's centre, keeps its level.
                const int cx = static_cast<int>(p.faceCx()), cy = static_cast<int>(p.faceCy());
                // A 5 x 5 patch. One level is what gain 255 takes from lumas above 128.
                for (int y = cy - 2; y <= cy + 2; ++y)
                    for (int x = cx - 2; x <= cx + 2; ++x) EXPECT_GE(at(dst, x, y), at(src, x, y) - 1);
            }
        }
    }
}

// In place (dst is src itself, or a view of its planes) a portrait is lowered to the bytes the call
// writes into another frame, luma and chroma, with the caller's kept working images; the frame keeps
// its planes (no new frame) and the padding of its rows.
TEST_F(LowLightenTest, InPlaceGivesTheBytesOfTheCallIntoAnotherFrame) {
    for (uint32_t format : {cv::XFMT_NV12_U8, cv::XFMT_NV21_U8}) {
        SCOPED_TRACE(format);
        zelo_test::PortraitSpec spec;
        spec.format = format;
        zelo_test::SyntheticPortrait reference(spec);
        const cv::XImage src = cv::XImage::wrap(reference.src());
        const int w = spec.width, h = spec.height;
        cv::XImage mask = alloc(kSmall, kSmall, cv::XFMT_GRAY_U8);
        fillPlane(mask, 0, kSmall, kSmall, [&](int x, int y) {
            const float fx = (x + 0.5f) * w / kSmall, fy = (y + 0.5f) * h / kSmall;
            return reference.regionAt(fx, fy) == zelo_test::Region::Skin ? 255 : 0;
        });
        RelightConfig cfg;
        cv::XImage want;
        {
            LowLightener ll(cfg);
            ASSERT_EQ(ll.process(src, mask, want), 0);
        }
        // In place also on rows with padding (an out-of-place result cannot take such a frame's layout).
        spec.rowPadding = format == cv::XFMT_NV21_U8 ? 6 : 0;
        LowLightener::Images kept;
        for (bool sameObject : {true, false}) {
            SCOPED_TRACE(sameObject ? "the same object" : "a view of the same planes");
            zelo_test::SyntheticPortrait portrait(spec);
            cv::XImage frame = cv::XImage::wrap(portrait.src());
            const YImage before = frame;
            const int pad = before.stride[0] - w;
            std::vector<uint8_t> padding;
            for (int y = 0; y < h; ++y) {
                ASSERT_EQ(0, std::memcmp(frame.ptr(0, y, 0), src.ptr(0, y, 0), size_t(w))) << "row " << y;
                padding.insert(padding.end(), frame.ptr(0, y, w), frame.ptr(0, y, w) + pad);
            }
            LowLightener ll(cfg, &kept);
            if (sameObject) {
                ASSERT_EQ(ll.process(frame, mask, frame), 0);
            } else {
                cv::XImage view = cv::XImage::wrap(portrait.src());
                ASSERT_EQ(ll.process(frame, mask, view), 0);
                EXPECT_EQ(view.data[0], before.data[0]);
            }
            EXPECT_EQ(frame.data[0], before.data[0]);
            EXPECT_EQ(frame.data[1], before.data[1]);
            EXPECT_EQ(frame.stride[0], before.stride[0]);
            for (int y = 0; y < h; ++y) {
                ASSERT_EQ(0, std::memcmp(frame.ptr(0, y, 0), want.ptr(0, y, 0), size_t(w))) << "row " << y;
                ASSERT_TRUE(std::equal(frame.ptr(0, y, w), frame.ptr(0, y, w) + pad, padding.begin() + y * pad))
                    << "padding of row " << y;
            }
            for (int y = 0; y < h / 2; ++y)
                ASSERT_EQ(0, std::memcmp(frame.ptr(1, y, 0), src.ptr(1, y, 0), size_t(w))) << "chroma row " << y;
        }
        kept.release();
    }
}

// A dst that shares the frame's luma but not its chroma layout is refused before anything is written.
TEST_F(LowLightenTest, InPlaceWithAnotherLayoutIsRefused) {
    cv::XImage frame = alloc(64, 48, cv::XFMT_NV12_U8), mask = alloc(kSmall, kSmall, cv::XFMT_GRAY_U8);
    fillPlane(frame, 0, 48, 64, [](int x, int y) { return 60 + (x + y) % 100; });
    fillPlane(frame, 1, 24, 64, [](int x, int) { return x; });
    fillPlane(mask, 0, kSmall, kSmall, [](int x, int) { return x < 200 ? 255 : 0; });
    const std::vector<uint8_t> luma(frame.data[0], frame.data[0] + 64 * 48);
    cv::XImage other = alloc(64, 48, cv::XFMT_NV12_U8);
    YImage mixed = frame;
    mixed.data[1] = other.data[1];  // the frame's luma with another chroma plane
    cv::XImage dst = cv::XImage::wrap(mixed);
    testlog::LogCapture log;
    LowLightener ll{RelightConfig()};
    EXPECT_EQ(ll.process(frame, mask, dst), YDKResultInvalidParam);
    EXPECT_TRUE(log.contains("'!inPlace || (dst.data[1] == src.data[1] && dst.stride[1] == src.stride[1])'"));
    EXPECT_EQ(0, std::memcmp(frame.data[0], luma.data(), luma.size()));
}

// ---- failures -----------------------------------------------------------------------------------

TEST_F(LowLightenTest, BadArgumentsGiveThreeWithTheirCheckLine) {
    cv::XImage frame = alloc(64, 48, cv::XFMT_NV21_U8), mask = alloc(kSmall, kSmall, cv::XFMT_GRAY_U8);
    cv::XImage gray = alloc(64, 48, cv::XFMT_GRAY_U8), rgb = alloc(kSmall, kSmall, cv::XFMT_RGB_U8), none;
    OwnedFrame padded(64, 48, cv::XFMT_NV12_U8, 67);
    std::fill(padded.y.begin(), padded.y.end(), 90);
    std::fill(padded.uv.begin(), padded.uv.end(), 128);
    fillPlane(mask, 0, kSmall, kSmall, [](int, int) { return 0; });
    struct Case {
        const cv::XImage* src;
        const cv::XImage* mask;
        const char* line;
    };
    // The view has a name because the table stores pointers; a temporary would be gone before the
    // loop runs.
    const cv::XImage paddedView = padded.view();
    const std::vector<Case> cases = {
        {&none, &mask, "'src.isValid()'"},
        {&frame, &none, "'maskSkinRefined.isValid()'"},
        {&gray, &mask, "'src.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8})'"},
        {&frame, &rgb, "'maskSkinRefined.isFormat(cv::XFMT_GRAY_U8)'"},
        // The frame's rows must be laid out like the result's.
        {&paddedView, &mask, "'src.isSameSizeAndFormatWith(dst)'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new capture for each case, so that a check line from an earlier case cannot satisfy
        // this one.
        testlog::LogCapture log;
        // Braces are needed: with round ones this line would declare a function.
        LowLightener ll{RelightConfig()};
        cv::XImage dst;
        EXPECT_EQ(ll.process(*c.src, *c.mask, dst), YDKResultInvalidParam);
        EXPECT_TRUE(log.contains(c.line));
    }
    // A mask of another size than the working images fails in the blur, with the step's check line.
    cv::XImage small = alloc(256, 256, cv::XFMT_GRAY_U8);
    LowLightener ll{RelightConfig()};
    cv::XImage dst;
    testlog::LogCapture log;
    // The code comes from the blur, so the test only asks for a failure and identifies the step by
    // its check line.
    EXPECT_NE(ll.process(frame, small, dst), 0);
    EXPECT_TRUE(log.contains("'retGetSmallBlurMask == YDKResultSuccess'"));
}

// A step whose working image is missing stops with 3 and the image's check line.
TEST_F(LowLightenTest, StepsCheckTheirWorkingImages) {
    cv::XImage src = alloc(640, 480, cv::XFMT_NV12_U8), mask = alloc(kSmall, kSmall, cv::XFMT_GRAY_U8);
    struct Case {
        std::function<cv::XImage&(LowLightener&)> image;
        std::function<int(LowLightener&, cv::XImage&)> step;
        const char* line;
    };
    const std::vector<Case> cases = {
        {&LowLightener::imageSrcSmall, [&](LowLightener& l, cv::XImage&) { return l.resizeSrcToSmall(src); },
         "'mImageSrcSmall.isValid()'"},
        {&LowLightener::maskBlurSmall, [&](LowLightener& l, cv::XImage&) { return l.getSmallBlurMask(mask); },
         "'mMaskBlurSmall.isValid()'"},
        {&LowLightener::maskBlurSmall, [](LowLightener& l, cv::XImage&) { return l.findMinMax(); },
         "'mMaskBlurSmall.isValid()'"},
        {&LowLightener::maskBlurSmall, [](LowLightener& l, cv::XImage&) { return l.curveTunning(); },
         "'mMaskBlurSmall. isValid()'"},
        {&LowLightener::imageRatioSmall, [](LowLightener& l, cv::XImage&) { return l.curveTunning(); },
         "'mImageRatioSmall.isValid()'"},
        {&LowLightener::imageRatioSmall, [&](LowLightener& l, cv::XImage& d) { return l.strengthen(src, d); },
         "'mImageRatioSmall.isValid()'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LowLightener ll{RelightConfig()};
        cv::XImage dst;
        ll.createImages(src, dst);
        c.image(ll).release();
        testlog::LogCapture log;
        EXPECT_EQ(c.step(ll, dst), YDKResultInvalidParam);
        EXPECT_TRUE(log.contains(c.line));
    }
}

// Every kernel allocation of a process, failed in turn: an error with a check line, never a crash.
TEST_F(LowLightenTest, FailedAllocationsAreReported) {
    cv::XImage frame = alloc(640, 480, cv::XFMT_NV12_U8), mask = alloc(kSmall, kSmall, cv::XFMT_GRAY_U8);
    // fillPlane takes rows before columns, the reverse of alloc's width and height.
    fillPlane(frame, 0, 480, 640, [](int x, int y) { return (x + y) % 256; });
    fillPlane(mask, 0, kSmall, kSmall, [](int x, int) { return x < 200 ? 255 : 0; });
    for (allocfault::Kind kind : {allocfault::Kind::Mem, allocfault::Kind::Guarded}) {
        allocfault::reset();
        {
            LowLightener ll{RelightConfig()};
            cv::XImage dst;
            ASSERT_EQ(ll.process(frame, mask, dst), 0);
        }
        // The count from one successful run sets the loop's limit, which relies on each run making
        // the same number of allocations of that kind.
        const int calls = allocfault::calls(kind);
        ASSERT_GT(calls, 0);
        for (int n = 0; n < calls; ++n) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " call " + std::to_string(n));
            testlog::LogCapture log;
            // Declared before ll and dst, so the fault is still in force while they are destroyed,
            // and cleaning up a half-finished process is covered too.
            allocfault::Scope fail(kind, n);
            LowLightener ll{RelightConfig()};
            cv::XImage dst;
            EXPECT_NE(ll.process(frame, mask, dst), 0);
            EXPECT_TRUE(log.contains("expression: '")) << "no check line";
        }
    }
}

// A failed band of the gain map's enlargement (its buffer or the resize's scratch) is the step's
// result, with its rows in the log; into another frame and in place.
TEST_F(LowLightenTest, FailedResizeBandIsReported) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "into another frame");
        RelightConfig cfg;
        LowLightener ll(cfg);
        cv::XImage src = alloc(640, 480, cv::XFMT_NV21_U8), other;
        fillPlane(src, 0, 480, 640, [](int x, int y) { return (x + y) % 256; });
        cv::XImage& dst = inPlace ? src : other;
        ll.createImages(src, dst);
        fillPlane(ll.imageRatioSmall(), 0, kSmall, kSmall, [](int, int) { return 200; });
        allocfault::reset();
        ASSERT_EQ(ll.strengthen(src, dst), 0);
        const int calls = allocfault::calls(allocfault::Kind::Mem);  // a few per band
        ASSERT_GT(calls, 2 * 15);
        for (int n : {0, calls / 2, calls - 1}) {  // the first, a middle and the last allocation
            testlog::LogCapture log;
            allocfault::Scope fail(allocfault::Kind::Mem, n);
            EXPECT_EQ(ll.strengthen(src, dst), YDKResultNoResource) << n;
            EXPECT_TRUE(log.contains("not resized")) << n;
            EXPECT_TRUE(log.contains("'retResizeRows == YDKResultSuccess'")) << n;
        }
    }
}

}  // namespace
