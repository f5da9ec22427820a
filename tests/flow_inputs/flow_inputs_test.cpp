// Input stages of the frame pipeline: luminance gate, mask preparation, refined skin mask, its
// upright copy and the dehaze gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "cv/ximage.h"
#include "gm/coordinate2.h"
#include "log_capture.h"
#include "platform/ylog.h"
#include "portrait_fixture.h"
#include "reference_painter.h"
#include "relighting/3rovoduvo_algo_flow.h"

namespace {

using zelo_test::PortraitSpec;
using zelo_test::Region;
using zelo_test::SyntheticPortrait;

// The pixels are not set here, so a test that reads them has to fill them first. A failed
// allocation is recorded as a test failure and the invalid image is still returned.
cv::XImage allocImage(int w, int h, uint32_t format) {
    cv::XImage img(nullptr, w, h, format);
    EXPECT_TRUE(img.isValid()) << w << "x" << h;
    return img;
}

cv::XImage viewOf(const YImage& img) { return cv::XImage::wrap(img); }

// x counts bytes, not pixels. In plane 1 of an NV12 or NV21 frame the two chroma bytes of a pair
// are therefore at an even x and the x after it. The reference is writable even through a const
// image, because the pixels are behind a pointer.
uint8_t& at(const YImage& img, int x, int y, int plane = 0) {
    return img.data[plane][static_cast<int64_t>(y) * img.stride[plane] + x];
}

// Writes plane 0 alone, so on an NV12 or NV21 frame it replaces the luma and keeps the chroma that
// is already there.
void fillGray(const YImage& img, const std::function<uint8_t(int, int)>& f) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) at(img, x, y) = f(x, y);
}

// A uniform NV12/NV21 frame: luma y, chroma pair (c0, c1) in memory order.
cv::XImage uniformFrame(int w, int h, uint32_t format, uint8_t y, uint8_t c0, uint8_t c1) {
    cv::XImage img = allocImage(w, h, format);
    fillGray(img, [&](int, int) { return y; });
    // The chroma plane has half the rows but the full w bytes per row. The inner loop writes c and
    // c + 1, so w has to be even to stay inside the row.
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w; c += 2) {
            at(img, c, r, 1) = c0;
            at(img, c + 1, r, 1) = c1;
        }
    return img;
}

// Sets the luminance threshold and leaves the other settings at the defaults of RelightConfig,
// which the dehaze tests below depend on.
RelightConfig configWith(float lumThreshold) {
    RelightConfig cfg;
    cfg.bypass_lum_threshold = lumThreshold;
    return cfg;
}

class FlowInputsTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each test has its own capture object.
    // The tests use it to tell which check refused an input when several return the same code.
    testlog::LogCapture mLog;
};

// ---- luminance gate ------------------------------------------------------------------------------

// The gate's mean for a uniform frame under `count` mask pixels: per pixel (R + G + B) / 255 / 3 with
// truncated channels, summed in single precision.
float referenceMean(uint8_t y, uint8_t u, uint8_t v, int count) {
    const double du = u - 128.0;
    const double dv = v - 128.0;
    // The cast truncates toward zero and nothing limits the range. For Y 100, U 90, V 170 the
    // channels are trunc(158.884) = 158, trunc(83.084) = 83 and trunc(32.664) = 32, so a pixel
    // adds 273 / 765, about 0.357.
    const int r = static_cast<int>(y + 1.402 * dv);
    const int g = static_cast<int>(y - 0.344 * du - 0.714 * dv);
    const int b = static_cast<int>(y + 1.772 * du);
    float sum = 0.f;
    // The sum is rounded to float after each addition, and these roundings build up over 65536
    // pixels. Computing value * count instead could differ in the last bits, and the threshold
    // tests compare against neighbouring floats.
    for (int i = 0; i < count; ++i) sum = static_cast<float>(sum + (r + g + b) / 255.0 / 3.0);
    return count > 0 ? sum / static_cast<float>(count) : 0.f;
}

TEST_F(FlowInputsTest, LuminanceGateAroundTheThreshold) {
    struct Case {
        uint32_t format;
        uint8_t y, u, v;
    };
    const Case cases[] = {
        {kYIFormatNV12, 128, 128, 128},  // grey: 128 * 3 / 255 / 3
        {kYIFormatNV21, 100, 90, 170},
        {kYIFormatNV12, 100, 90, 170},
        {kYIFormatNV21, 20, 140, 110},
        {kYIFormatNV12, 235, 16, 240},
    };
    for (const Case& k : cases) {
        const bool nv12 = k.format == kYIFormatNV12;
        // uniformFrame takes the chroma in memory order, U first for NV12 and V first for NV21.
        // Swapping the arguments gives both formats the same colour, so the two cases with Y 100,
        // U 90, V 170 share one expected mean.
        cv::XImage frame = uniformFrame(256, 256, k.format, k.y, nv12 ? k.u : k.v, nv12 ? k.v : k.u);
        cv::XImage mask = allocImage(256, 256, kYIFormatGray);
        fillGray(mask, [](int, int) { return 255; });
        const float mean = referenceMean(k.y, k.u, k.v, 256 * 256);
        // One float step below the mean has to pass, while a threshold equal to the mean has to
        // fail. Together they pin the comparison as strictly greater and the mean to its exact
        // float value.
        RelightingFlow below(configWith(std::nextafter(mean, 0.f)));
        RelightingFlow equal(configWith(mean));
        EXPECT_TRUE(below.checkLuminance(frame, mask)) << int(k.y) << " mean " << mean;
        EXPECT_FALSE(equal.checkLuminance(frame, mask)) << int(k.y) << " mean " << mean;
    }
    EXPECT_NEAR(referenceMean(128, 128, 128, 1), 128.0 * 3 / 255 / 3, 1e-6);
    EXPECT_TRUE(mLog.contains("mean pixel: "));
}

TEST_F(FlowInputsTest, LuminanceGateChannelsAreNotClamped) {
    // Y 10 with U 20: B = trunc(10 + 1.772 * -108) = -181, which lowers the mean below zero.
    cv::XImage frame = uniformFrame(256, 256, kYIFormatNV12, 10, 20, 128);
    cv::XImage mask = allocImage(256, 256, kYIFormatGray);
    fillGray(mask, [](int, int) { return 200; });
    // Red is 10, green trunc(47.152) = 47 and blue -181, so the mean is near -124 / 765 = -0.162.
    const float mean = referenceMean(10, 20, 128, 256 * 256);
    ASSERT_LT(mean, 0.f);
    EXPECT_TRUE(RelightingFlow(configWith(std::nextafter(mean, -1.f))).checkLuminance(frame, mask));
    // Clamping blue to 0 would give a mean near 57 / 765 = 0.075, which would pass this threshold
    // of 0.
    EXPECT_FALSE(RelightingFlow(configWith(0.f)).checkLuminance(frame, mask));
}

TEST_F(FlowInputsTest, LuminanceGateCoverage) {
    cv::XImage frame = uniformFrame(256, 256, kYIFormatNV21, 128, 128, 128);
    // The frame is mid grey with a mean near 0.5, far above this threshold, so the results below
    // depend on the mask coverage.
    RelightingFlow flow(configWith(0.05f));
    struct Case {
        int pixels;
        uint8_t value;
        bool pass;
    };
    // 328 / 65536 >= 0.005 > 327 / 65536; pixels below 128 do not count.
    const Case cases[] = {{0, 255, false}, {327, 255, false}, {328, 255, true}, {328, 128, true},
                          {328, 127, false}, {65536, 255, true}};
    for (const Case& k : cases) {
        cv::XImage mask = allocImage(256, 256, kYIFormatGray);
        // 7919 is odd, so multiplying the pixel index by it modulo 65536 reorders the indices
        // without repeats. Exactly k.pixels positions fall below the limit, scattered over the
        // mask instead of packed into the first rows.
        fillGray(mask, [&](int x, int y) { return (y * 256 + x) * 7919 % 65536 < k.pixels ? k.value : 0; });
        EXPECT_EQ(flow.checkLuminance(frame, mask), k.pass) << k.pixels << " x " << int(k.value);
    }
}

TEST_F(FlowInputsTest, LuminanceGateOnThePortrait) {
    SyntheticPortrait p;
    RelightingFlow flow(configWith(0.05f));
    EXPECT_TRUE(flow.checkLuminance(viewOf(p.src()), viewOf(p.maskBody())));
    // A body mask that is 0 everywhere: coverage 0, mean 0.
    cv::XImage empty = allocImage(p.maskBody().width, p.maskBody().height, kYIFormatGray);
    fillGray(empty, [](int, int) { return 0; });
    // The threshold of -1 lies below the mean of 0, so the luminance comparison would pass and the
    // refusal has to come from the coverage.
    EXPECT_FALSE(RelightingFlow(configWith(-1.f)).checkLuminance(viewOf(p.src()), empty));
    EXPECT_TRUE(mLog.contains("mask coverage: 0.000000"));
}

TEST_F(FlowInputsTest, LuminanceGateRefusals) {
    // A mean cannot fall to -10, so the threshold lets every frame through. The first call shows
    // that the valid pair is accepted, and the refusals after it come from the checks on the
    // images.
    RelightingFlow flow(configWith(-10.f));
    cv::XImage frame = uniformFrame(64, 64, kYIFormatNV12, 128, 128, 128);
    cv::XImage mask = allocImage(64, 64, kYIFormatGray);
    fillGray(mask, [](int, int) { return 255; });
    cv::XImage gray = allocImage(64, 64, kYIFormatGray);
    EXPECT_TRUE(flow.checkLuminance(frame, mask));
    EXPECT_FALSE(flow.checkLuminance(cv::XImage(), mask));
    EXPECT_FALSE(flow.checkLuminance(frame, cv::XImage()));
    EXPECT_FALSE(flow.checkLuminance(gray, mask));  // no chroma to read
    EXPECT_FALSE(flow.checkLuminance(frame, frame));
    EXPECT_TRUE(mLog.contains("expression: 'imageSrc.isValid()' failed!"));
    EXPECT_TRUE(mLog.contains("expression: 'maskBody.isValid()' failed!"));
}

// ---- mask preparation ----------------------------------------------------------------------------

TEST_F(FlowInputsTest, PrepareInputsSizesAndPolarity) {
    PortraitSpec spec;
    spec.rowPadding = 5;
    SyntheticPortrait p(spec);
    // A value between 0 and 255 shows that the mask is inverted by subtraction, 255 - 10 = 245,
    // and not reduced to two levels. It has to be written before prepareInputs takes the mask.
    at(p.maskSkin(), 7, 3) = 10;
    RelightingFlow flow(configWith(0.05f));
    ASSERT_EQ(flow.prepareInputs(viewOf(p.src()), viewOf(p.maskBody()), viewOf(p.maskSkin()), viewOf(p.maskHair())),
              YDKResultSuccess);

    // The source copied byte for byte.
    const cv::XImage& src = flow.imageSrc();
    ASSERT_TRUE(src.isValid());
    ASSERT_EQ(src.format, p.src().format);
    ASSERT_EQ(src.width, 640);
    ASSERT_EQ(src.height, 480);
    // Rows are compared one at a time over their 640 pixel bytes, because the host rows carry
    // padding and the strides of the two images may differ.
    for (int y = 0; y < 480; ++y) ASSERT_EQ(std::memcmp(&at(src, 0, y), &at(p.src(), 0, y), 640), 0);
    // 480 / 2 = 240 chroma rows, each still 640 bytes: 320 pairs of two bytes.
    for (int y = 0; y < 240; ++y) ASSERT_EQ(std::memcmp(&at(src, 0, y, 1), &at(p.src(), 0, y, 1), 640), 0);

    // Masks of the host skin mask's size, inverted: the subject is 255.
    const std::pair<const cv::XImage*, const YImage*> masks[] = {
        {&flow.maskBody(), &p.maskBody()}, {&flow.maskSkin(), &p.maskSkin()}, {&flow.maskHair(), &p.maskHair()}};
    for (const auto& m : masks) {
        // The masks keep the 320 x 240 of the host skin mask although the frame is 640 x 480. The
        // quarter masks further down take their size from the frame instead.
        ASSERT_TRUE(m.first->isValid());
        ASSERT_EQ(m.first->format, kYIFormatGray);
        ASSERT_EQ(m.first->width, 320);
        ASSERT_EQ(m.first->height, 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) ASSERT_EQ(at(*m.first, x, y), 255 - at(*m.second, x, y)) << x << "," << y;
    }
    EXPECT_EQ(at(flow.maskSkin(), 7, 3), 245);

    // Quarter masks: a quarter of the frame's width and height, same polarity.
    for (const cv::XImage* q : {&flow.maskBodyQuarter(), &flow.maskSkinQuarter()}) {
        ASSERT_TRUE(q->isValid());
        EXPECT_EQ(q->width, 160);
        EXPECT_EQ(q->height, 120);
        EXPECT_EQ(q->format, kYIFormatGray);
    }
    float fx, fy;
    p.uprightToFrame(p.faceCx() + 0.3f * p.faceA(), p.faceCy(), fx, fy);  // a cheek
    // Frame coordinates are divided by 4 to index the 160 x 120 masks. The cheek belongs to both
    // skin and body, while the two corners below belong to neither.
    EXPECT_EQ(at(flow.maskSkinQuarter(), static_cast<int>(fx / 4), static_cast<int>(fy / 4)), 255);
    EXPECT_EQ(at(flow.maskBodyQuarter(), static_cast<int>(fx / 4), static_cast<int>(fy / 4)), 255);
    EXPECT_EQ(at(flow.maskBodyQuarter(), 0, 0), 0);
    EXPECT_EQ(at(flow.maskSkinQuarter(), 159, 0), 0);
}

TEST_F(FlowInputsTest, PrepareInputsResizesToTheSkinMaskSize) {
    PortraitSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.maskWidth = 640;
    spec.maskHeight = 480;
    SyntheticPortrait p(spec);
    // Body and hair masks of other sizes than the skin mask.
    cv::XImage body = allocImage(320, 240, kYIFormatGray);
    // The host marks the subject with 0, here the left half. After the inversion and the resize to
    // 640 columns, column 10 lies in the subject and reads 255, while column 630 lies in the right
    // half and reads 0.
    fillGray(body, [](int x, int) { return x < 160 ? 0 : 255; });
    cv::XImage hair = allocImage(97, 61, kYIFormatGray);
    fillGray(hair, [](int, int) { return 255; });
    RelightingFlow flow(configWith(0.05f));
    ASSERT_EQ(flow.prepareInputs(viewOf(p.src()), body, viewOf(p.maskSkin()), hair), YDKResultSuccess);
    for (const cv::XImage* m : {&flow.maskBody(), &flow.maskSkin(), &flow.maskHair()}) {
        EXPECT_EQ(m->width, 640);
        EXPECT_EQ(m->height, 480);
    }
    // The quarter size follows the frame, 1920 / 4 by 1080 / 4, and not the 640 x 480 of the skin
    // mask.
    for (const cv::XImage* q : {&flow.maskBodyQuarter(), &flow.maskSkinQuarter()}) {
        EXPECT_EQ(q->width, 480);
        EXPECT_EQ(q->height, 270);
    }
    EXPECT_EQ(at(flow.maskBody(), 10, 10), 255);
    EXPECT_EQ(at(flow.maskBody(), 630, 10), 0);
    // The hair mask is 255 everywhere, meaning no hair for the host, so it is 0 everywhere after
    // the inversion.
    EXPECT_EQ(at(flow.maskHair(), 300, 200), 0);
}

TEST_F(FlowInputsTest, PrepareInputsRefusesABodyMaskWithoutPortrait) {
    SyntheticPortrait p;
    cv::XImage body = allocImage(320, 240, kYIFormatGray);
    fillGray(body, [](int, int) { return 255; });  // the host marks no pixel as subject
    RelightingFlow flow(configWith(0.05f));
    // The mask is valid in size and format, so the refusal comes from its content. The log text
    // below shows that the reduced mask is the one searched for a subject.
    EXPECT_EQ(flow.prepareInputs(viewOf(p.src()), body, viewOf(p.maskSkin()), viewOf(p.maskHair())),
              YDKResultInvalidParam);
    EXPECT_TRUE(mLog.contains("expression: 'hasPortraitPixel(mMaskBodyQuarter)' failed!"));
    // A single subject pixel that survives the reduction is enough.
    fillGray(body, [](int x, int y) { return (x / 4 == 40 && y / 4 == 30) ? 0 : 255; });
    // The same flow is used again, so a refused prepareInputs must not keep a later call with
    // usable masks from succeeding.
    EXPECT_EQ(flow.prepareInputs(viewOf(p.src()), body, viewOf(p.maskSkin()), viewOf(p.maskHair())),
              YDKResultSuccess);
}

// Host planes in heap blocks that end right after the last row's pixels: reading the padding of the
// last row, or any row beyond the image, leaves the block.
struct TightPlanes {
    // Owns the memory behind the planes, so the struct has to outlive the images that point into
    // it. Growing the vector moves the owning pointers but not the blocks, and plane pointers
    // handed out earlier stay valid.
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    uint8_t* plane(int stride, int rows, int rowBytes, const std::function<uint8_t(int, int)>& f) {
        // Full strides for all rows but the last, which gets its pixels alone. A stride of 167
        // with 120 rows of 160 bytes gives 167 * 119 + 160 = 20033 bytes.
        const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(rows - 1) + static_cast<size_t>(rowBytes);
        blocks.emplace_back(new uint8_t[size]);
        uint8_t* p = blocks.back().get();
        // Row padding keeps this value, since the loops below write the pixel bytes alone.
        std::fill_n(p, size, uint8_t{0xEE});
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < rowBytes; ++x) p[static_cast<size_t>(y) * static_cast<size_t>(stride) + x] = f(x, y);
        return p;
    }
    // A host mask: the subject (0) in the lower middle (all of a 1 x 1 mask), 255 elsewhere.
    YImage mask(int w, int h, int pad) {
        // Value initialisation clears the fields that are not set below, including the other plane
        // pointers and strides.
        YImage m{};
        m.format = kYIFormatGray;
        m.width = w;
        m.height = h;
        m.stride[0] = w + pad;
        // For 37 x 23 the subject covers columns 9 to 27 and rows 11 to 22. For 1 x 1 the
        // conditions read 2 >= 1, 2 <= 3 and 1 >= 1, so the single pixel is subject.
        m.data[0] = plane(w + pad, h, w, [&](int x, int y) {
            return (4 * x + 2 >= w && 4 * x + 2 <= 3 * w && 2 * y + 1 >= h) ? 0 : 255;
        });
        return m;
    }
};

TEST_F(FlowInputsTest, InputStagesStayInsideTightHostPlanes) {
    // Odd mask sizes, padded and unpadded rows; the frame's planes are as tight as the masks.
    const int maskSizes[][2] = {{1, 1}, {37, 23}, {161, 119}};
    for (int pad : {0, 7}) {
        for (const auto& ms : maskSizes) {
            PortraitSpec spec;
            spec.width = 160;
            spec.height = 120;
            SyntheticPortrait p(spec);
            TightPlanes t;
            YImage src = p.src();
            // The lambdas read through the untouched original. src already has the new stride when
            // they run, so reading through src would pair that stride with the fixture's old
            // plane.
            const YImage& full = p.src();
            src.stride[0] = src.stride[1] = src.width + pad;
            src.data[0] = t.plane(src.stride[0], src.height, src.width, [&](int x, int y) { return at(full, x, y); });
            src.data[1] =
                t.plane(src.stride[1], src.height / 2, src.width, [&](int x, int y) { return at(full, x, y, 1); });
            const YImage mask = t.mask(ms[0], ms[1], pad);
            // A threshold of -100 is below any mean these channels can give, which leaves the mask
            // coverage to decide the gate.
            RelightingFlow flow(configWith(-100.f));
            // The gate counts the raw mask's 255, which the 1 x 1 mask (all subject) lacks.
            EXPECT_EQ(flow.checkLuminance(viewOf(src), viewOf(mask)), ms[0] > 1)
                << ms[0] << "x" << ms[1] << " pad " << pad;
            // Both sides hold the same pixels with different memory layouts, so the answers have
            // to agree, whatever they are.
            EXPECT_EQ(flow.isDehazeSuitable(viewOf(src)), flow.isDehazeSuitable(viewOf(p.src())));
            ASSERT_EQ(flow.prepareInputs(viewOf(src), viewOf(mask), viewOf(mask), viewOf(mask)), YDKResultSuccess)
                << ms[0] << "x" << ms[1] << " pad " << pad;
            EXPECT_EQ(flow.maskSkin().width, ms[0]);
            EXPECT_EQ(flow.maskSkinQuarter().width, 40);
            // The later stages run too, in the order they need: the rotation has to be stored
            // before rotateMaskSkin, and the refined mask is its input.
            ASSERT_EQ(flow.updateContext(p.param()), YDKResultSuccess);
            cv::XImage refined;
            ASSERT_EQ(flow.refineMaskSkin(p.param().faces, refined), YDKResultSuccess);
            cv::XImage upright;
            EXPECT_EQ(flow.rotateMaskSkin(refined, upright), YDKResultSuccess);
        }
    }
}

TEST_F(FlowInputsTest, PrepareInputsAllocationFailure) {
    // A frame of 2 x 2 has no quarter-size masks.
    cv::XImage frame = uniformFrame(2, 2, kYIFormatNV12, 1, 2, 3);
    cv::XImage mask = allocImage(2, 2, kYIFormatGray);
    RelightingFlow flow(configWith(0.05f));
    // 2 / 4 is 0 in integers, so the quarter mask would have no pixels. The inputs themselves are
    // acceptable, and the result is YDKResultNoResource rather than YDKResultInvalidParam.
    EXPECT_EQ(flow.prepareInputs(frame, mask, mask, mask), YDKResultNoResource);
    EXPECT_TRUE(mLog.contains("expression: 'mMaskBodyQuarter.isValid()' failed!"));
}

TEST_F(FlowInputsTest, InverseMask) {
    RelightingFlow flow(configWith(0.05f));
    cv::XImage a = allocImage(13, 7, kYIFormatGray);
    // The largest sum is 12 * 19 + 6 * 37 = 450, so the values wrap modulo 256. The expected
    // values below apply the same cast before subtracting.
    fillGray(a, [](int x, int y) { return static_cast<uint8_t>(x * 19 + y * 37); });
    cv::XImage b = allocImage(13, 7, kYIFormatGray);
    ASSERT_EQ(flow.inverseMask(a, b), YDKResultSuccess);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(at(b, x, y), 255 - static_cast<uint8_t>(x * 19 + y * 37));
    // Source and destination are one image here. Inverting twice restores the input, so b has to
    // equal a afterwards.
    ASSERT_EQ(flow.inverseMask(b, b), YDKResultSuccess);  // in place
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(at(b, x, y), at(a, x, y));

    cv::XImage other = allocImage(12, 7, kYIFormatGray);
    cv::XImage frame = uniformFrame(14, 8, kYIFormatNV12, 0, 0, 0);
    EXPECT_EQ(flow.inverseMask(a, other), YDKResultInvalidParam);
    // The frame matches itself in size and format, so this call gets past that comparison and is
    // refused for not being gray.
    EXPECT_EQ(flow.inverseMask(frame, frame), YDKResultInvalidParam);
    EXPECT_EQ(flow.inverseMask(cv::XImage(), a), YDKResultInvalidParam);
    // The assignment inside the call empties `other` first, so the destination passed is an
    // invalid image.
    EXPECT_EQ(flow.inverseMask(a, other = cv::XImage()), YDKResultInvalidParam);
    EXPECT_TRUE(mLog.contains("expression: 'src.isSameSizeAndFormatWith(dst)' failed!"));
    EXPECT_TRUE(mLog.contains("expression: 'src.isFormat(cv::XFMT_GRAY_U8)' failed!"));
}

TEST_F(FlowInputsTest, UpdateContextStoresTheRotation) {
    SyntheticPortrait p;
    RelightingFlow flow(configWith(0.05f));
    Ph4xRelightProcessParam param = p.param();
    param.rotation = 270;
    // updateContext needs the source that prepareInputs stores, so calling it first is refused.
    // The same call succeeds below once the inputs are prepared.
    EXPECT_EQ(flow.updateContext(param), YDKResultInvalidParam);  // nothing prepared yet
    EXPECT_TRUE(mLog.contains("expression: 'mImageSrc.isValid()' failed!"));
    ASSERT_EQ(flow.prepareInputs(viewOf(p.src()), viewOf(p.maskBody()), viewOf(p.maskSkin()), viewOf(p.maskHair())),
              YDKResultSuccess);
    ASSERT_EQ(flow.updateContext(param), YDKResultSuccess);
    EXPECT_EQ(flow.context().base.rotation, 270);
}

// ---- refined skin mask ---------------------------------------------------------------------------

// Runs the stages up to the refined mask on a portrait.
struct Refined {
    // Construction runs no stage, so a test can still change the portrait's masks, rectangles or
    // outline before it calls run().
    explicit Refined(const PortraitSpec& spec) : portrait(spec), flow(configWith(0.05f)) {}
    int run() {
        SyntheticPortrait& p = portrait;
        // The order matters: updateContext and refineMaskSkin both refuse to work before a source
        // has been prepared. The first failing stage ends the run and its code is returned,
        // leaving `mask` without a result.
        int ret = flow.prepareInputs(viewOf(p.src()), viewOf(p.maskBody()), viewOf(p.maskSkin()), viewOf(p.maskHair()));
        if (ret != YDKResultSuccess) return ret;
        ret = flow.updateContext(p.param());
        if (ret != YDKResultSuccess) return ret;
        return flow.refineMaskSkin(p.param().faces, mask);
    }
    // The refined mask's value at face coordinates (u, v) of the first face.
    uint8_t atFace(float u, float v) const {
        float fx, fy;
        // Face coordinates are offsets from the face centre in units of faceA and faceB. The
        // portrait turns the upright point into a frame point, so the same (u, v) names the same
        // spot of the face at every rotation.
        portrait.uprightToFrame(portrait.faceCx() + u * portrait.faceA(), portrait.faceCy() + v * portrait.faceB(), fx,
                                fy);
        // Each axis has its own scale because the mask is square and the frame need not be. In a
        // 640 x 480 frame the point (320, 240) lands on (256, 256).
        const int x = static_cast<int>(fx * 512.f / static_cast<float>(portrait.spec().width));
        const int y = static_cast<int>(fy * 512.f / static_cast<float>(portrait.spec().height));
        return at(mask, x, y);
    }

    SyntheticPortrait portrait;
    RelightingFlow flow;
    cv::XImage mask;
};

// Face coordinates well inside the features, and well inside plain skin.
const float kFeaturePoints[][2] = {
    {-0.40f, -0.17f}, {0.40f, -0.17f}, {-0.50f, -0.15f}, {0.30f, -0.19f},  // eyes
    {-0.42f, -0.42f}, {0.42f, -0.42f}, {-0.30f, -0.42f}, {0.52f, -0.41f},  // eyebrows
    {0.f, 0.50f},     {-0.15f, 0.52f}, {0.20f, 0.48f},                     // mouth
};
// Several of these lie close to a feature: (0, -0.17) is between the eyes at the height of (-0.40,
// -0.17) and (0.40, -0.17), so a fill that leaves its eye polygon is noticed. (0, 0.80) is below
// the mouth points around v = 0.50.
const float kSkinPoints[][2] = {{0.f, -0.17f}, {-0.60f, 0.15f}, {0.60f, 0.15f}, {0.f, 0.12f},
                                {0.f, 0.80f},  {0.f, -0.72f},   {-0.4f, 0.75f}};

TEST_F(FlowInputsTest, RefinedMaskCutsFeaturesForBothOutlineSizes) {
    // Both accepted outline sizes have to give the same cut-outs, at each of the four rotations.
    for (uint32_t n : {103u, 127u}) {
        for (int rotation : {0, 90, 180, 270}) {
            PortraitSpec spec;
            spec.outlinePoints = n;
            spec.rotation = rotation;
            Refined r(spec);
            ASSERT_EQ(r.run(), YDKResultSuccess) << n << " points, rotation " << rotation;
            ASSERT_TRUE(r.mask.isValid());
            EXPECT_EQ(r.mask.width, 512);
            EXPECT_EQ(r.mask.height, 512);
            EXPECT_EQ(r.mask.format, kYIFormatGray);
            for (const auto& f : kFeaturePoints)
                EXPECT_EQ(r.atFace(f[0], f[1]), 0) << n << "/" << rotation << " feature " << f[0] << "," << f[1];
            for (const auto& s : kSkinPoints)
                EXPECT_EQ(r.atFace(s[0], s[1]), 255) << n << "/" << rotation << " skin " << s[0] << "," << s[1];
            // Skin outside the face rectangle (the neck) is cut; the mask holds only 0 and 255.
            EXPECT_EQ(r.atFace(0.f, 1.15f), 0);
            // The host mask is resized to 512 x 512 on the way, so the two-level result has to be
            // made after that or kept through it.
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 512; ++x) ASSERT_TRUE(at(r.mask, x, y) == 0 || at(r.mask, x, y) == 255);
        }
    }
}

// The cut-outs as the rules give them: the outline scaled to the mask and limited to it, the face
// rectangle cut with strict bounds, then every feature's polygon drawn in 0 and filled from the
// midpoint of its two seed points.
struct Landmarks {
    // Indices into the outline. The polygon runs from first to last, both included, and closes
    // back to first. The seeds are two of its own points whose midpoint starts the fill.
    int first, last, seedA, seedB;
};
// The highest index is 86, so the same table serves outlines of 103 and of 127 points.
const Landmarks kLandmarkTable[] = {
    {39, 50, 42, 48},  // left eye
    {51, 62, 54, 60},  // right eye
    {19, 28, 22, 26},  // left eyebrow
    {29, 38, 31, 37},  // right eyebrow
    {75, 86, 78, 84},  // mouth
};

void referenceCutOuts(const YImage& mask, const std::vector<YPoint>& outline, const int32_t rect[4], float scaleW,
                      float scaleH) {
    const float w = static_cast<float>(mask.width);
    const float h = static_cast<float>(mask.height);
    std::vector<Coordinate2> pts;
    for (const YPoint& q : outline) {
        // Truncation comes before clamping. With scale 0.8 the x value 639 becomes trunc(511.2) =
        // 511, while 680 becomes 544 and is then limited to 511, and -40 becomes -32 and is
        // limited to 0.
        const float x = std::trunc(static_cast<float>(q.x) * scaleW);
        const float y = std::trunc(static_cast<float>(q.y) * scaleH);
        pts.emplace_back(std::min(std::max(x, 0.f), w - 1.f), std::min(std::max(y, 0.f), h - 1.f));
    }
    // The rectangle is scaled and truncated like the points but not clamped. It is used in
    // comparisons alone, so bounds outside the mask do no harm.
    const float l = std::trunc(scaleW * static_cast<float>(rect[0]));
    const float t = std::trunc(scaleH * static_cast<float>(rect[1]));
    const float r = std::trunc(scaleW * static_cast<float>(rect[2]));
    const float b = std::trunc(scaleH * static_cast<float>(rect[3]));
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            // Pixels on the bounds are cut. The rectangle {20, 20, 620, 460} at scales 0.8 and
            // 1.0667 gives 16, 21, 496 and 490, which leaves columns 17 to 495 and rows 22 to 489.
            const bool in = fx > l && fx < r && fy > t && fy < b;
            // Any non-zero skin value becomes 255 before anything is painted, because the fill
            // below works with the values 255 and 0.
            at(mask, x, y) = (in && at(mask, x, y) != 0) ? 255 : 0;
        }
    auto toPoint = [](const Coordinate2& c) { return YPoint{static_cast<int32_t>(c.x), static_cast<int32_t>(c.y)}; };
    for (const Landmarks& f : kLandmarkTable) {
        // Draws the edges between consecutive points. The closing edge from last to first is drawn
        // separately below, since without it the fill could run out of the polygon.
        for (int i = f.first; i < f.last; ++i) refpaint::line(mask, toPoint(pts[i]), toPoint(pts[i + 1]), 0, 0);
        refpaint::line(mask, toPoint(pts[f.last]), toPoint(pts[f.first]), 0, 0);
        // The midpoint is taken in float and truncated on conversion: x values 10 and 13 give
        // 11.5, so the seed is at 11. Halving a rounded or unclamped value could start the fill at
        // another pixel.
        const Coordinate2 seed((pts[f.seedA].x + pts[f.seedB].x) / 2.f, (pts[f.seedA].y + pts[f.seedB].y) / 2.f);
        refpaint::flood(mask, toPoint(seed), 255, 0);
    }
}

TEST_F(FlowInputsTest, FeatureCutOutsFollowTheLandmarkTable) {
    // One feature at a time gets random points (some outside the frame); every other point of the
    // outline waits at one spot inside the face rectangle, so a polygon or seed taken from a wrong
    // index draws or fills where the reference does not.
    SyntheticPortrait p;
    // Prepared once and used for all trials. Each trial passes its own face data and its own mask
    // to eliminateFeatures.
    RelightingFlow flow(configWith(0.05f));
    ASSERT_EQ(flow.prepareInputs(viewOf(p.src()), viewOf(p.maskBody()), viewOf(p.maskSkin()), viewOf(p.maskHair())),
              YDKResultSuccess);
    const int32_t rect[4] = {20, 20, 620, 460};
    // The scales from the 640 x 480 frame to the 512 x 512 mask. They have to match the fixture's
    // frame size, or the reference would draw in other places than the flow.
    const float scaleW = 512.f / 640.f;
    const float scaleH = 512.f / 480.f;
    // Mostly skin (128 or 255) with scattered zeros: inside the rectangle non-zero becomes 255.
    std::vector<uint8_t> skin(512 * 512);
    for (size_t i = 0; i < skin.size(); ++i) {
        const size_t x = i % 512, y = i / 512;
        skin[i] = static_cast<uint8_t>((x * 7 + y * 13) % 31 == 0 ? 0 : 128 + 127 * ((x + y) & 1));
    }
    std::mt19937 rng(23);
    // The ranges go 40 beyond the 640 x 480 frame on each side, so some of the points need
    // clamping.
    std::uniform_int_distribution<int32_t> rx(-40, 680);
    std::uniform_int_distribution<int32_t> ry(-40, 520);
    for (uint32_t n : {103u, 127u}) {
        for (const Landmarks& f : kLandmarkTable) {
            for (int trial = 0; trial < 3; ++trial) {
                // The waiting point (610, 450) scales to (488, 480), inside the rectangle's kept
                // area of columns 17 to 495 and rows 22 to 489. The five other polygons shrink to
                // that one pixel.
                std::vector<YPoint> outline(n, YPoint{610, 450});
                // Braces evaluate their elements from left to right, so x is drawn before y. With
                // the fixed seed this keeps the sequence of points the same from run to run.
                for (int i = f.first; i <= f.last; ++i) outline[static_cast<size_t>(i)] = YPoint{rx(rng), ry(rng)};
                // A copy whose pointers are redirected to this trial's outline and the shared
                // rectangle. Both have to stay alive until eliminateFeatures returns.
                Ph4xRelightFaces faces = p.param().faces;
                faces.numFaceDetected = 1;
                faces.numCoordsOutline = n;
                faces.outlines = outline.data();
                faces.rects = rect;

                cv::XImage got = allocImage(512, 512, kYIFormatGray);
                cv::XImage want = allocImage(512, 512, kYIFormatGray);
                for (int y = 0; y < 512; ++y) {
                    // Both masks start from the same skin values. They are copied by row because
                    // an image's stride may be larger than 512.
                    std::memcpy(&at(got, 0, y), &skin[static_cast<size_t>(y) * 512], 512);
                    std::memcpy(&at(want, 0, y), &skin[static_cast<size_t>(y) * 512], 512);
                }
                ASSERT_EQ(flow.eliminateFeatures(faces, got), YDKResultSuccess);
                referenceCutOuts(want, outline, rect, scaleW, scaleH);
                int differ = 0;
                // Counts the rows that differ, so a mismatch gives one message with the feature
                // and trial instead of one per pixel.
                for (int y = 0; y < 512; ++y) differ += std::memcmp(&at(got, 0, y), &at(want, 0, y), 512) != 0;
                EXPECT_EQ(differ, 0) << "rows differ: " << n << " points, feature " << f.first << ".." << f.last
                                     << ", trial " << trial;
            }
        }
    }
}

TEST_F(FlowInputsTest, RefinedMaskWithTwoFacesIsTheResizedSkinMask) {
    PortraitSpec spec;
    spec.numFaces = 2;
    Refined r(spec);
    ASSERT_EQ(r.run(), YDKResultSuccess);
    // With two faces the feature points keep their skin value, where the single-face tests expect
    // 0. Several faces are accepted by refineMaskSkin, which then leaves out the cut-outs.
    for (const auto& f : kFeaturePoints) EXPECT_EQ(r.atFace(f[0], f[1]), 255);
    EXPECT_EQ(r.atFace(0.f, 1.15f), 255);  // no face-rectangle cut
    // The background stays 0, so the mask is still the skin mask and not simply filled with 255.
    EXPECT_EQ(at(r.mask, 0, 0), 0);
}

TEST_F(FlowInputsTest, FaceRectangleOnTheBorderKeepsTheBorderAtZero) {
    PortraitSpec spec;
    spec.maskWidth = 640;
    spec.maskHeight = 480;
    Refined r(spec);
    // A host skin mask that is skin everywhere, and a face rectangle of the whole frame.
    fillGray(r.portrait.maskSkin(), [](int, int) { return 0; });
    r.portrait.rects() = {0, 0, 639, 479};
    // Assigning to the vector may move its storage, so the pointer in the face data is set again
    // afterwards.
    r.portrait.param().faces.rects = r.portrait.rects().data();
    ASSERT_EQ(r.run(), YDKResultSuccess);
    for (int i = 0; i < 512; ++i) {
        EXPECT_EQ(at(r.mask, i, 0), 0);    // top row: y > 0 is strict
        EXPECT_EQ(at(r.mask, 0, i), 0);    // left column
        EXPECT_EQ(at(r.mask, 511, i), 0);  // right column: trunc(0.8 * 639) = 511
        EXPECT_EQ(at(r.mask, i, 510), 0);  // trunc(1.0667 * 479) = 510
    }
    // The first and last pixels inside the bounds: columns 1 to 510 and rows 1 to 509 may stay
    // skin.
    EXPECT_EQ(at(r.mask, 1, 1), 255);
    EXPECT_EQ(at(r.mask, 510, 509), 255);
}

TEST_F(FlowInputsTest, PointsAndRectanglesOutsideTheFrameAreClamped) {
    struct Case {
        std::vector<int32_t> rect;
        bool scatterOutline;
    };
    const Case cases[] = {
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, false},
        {{-100000, -5, 100000, 2000000000}, true},
        {{2000, 2000, 3000, 3000}, false},  // entirely outside: nothing is skin
        {{10, 10, 600, 400}, true},
    };
    for (const Case& k : cases) {
        Refined r{PortraitSpec()};
        r.portrait.rects() = k.rect;
        r.portrait.param().faces.rects = r.portrait.rects().data();
        if (k.scatterOutline) {
            std::mt19937 rng(5);
            for (YPoint& q : r.portrait.outline()) {
                // Mixes the limits of the integer type with the values just outside the frame, -1,
                // 640 and 480. Scaled coordinates have to be limited before they are used as pixel
                // positions.
                const int32_t far[] = {INT_MIN, -70000, -1, 640, 480, 90000, INT_MAX};
                q.x = far[rng() % 7];
                q.y = far[rng() % 7];
            }
        }
        // For the scattered outlines the check is that the run succeeds. The resulting pixels are
        // looked at for the rectangles that come with an unchanged outline.
        ASSERT_EQ(r.run(), YDKResultSuccess) << k.rect[0];
        if (k.rect[0] == 2000) {
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 512; ++x) ASSERT_EQ(at(r.mask, x, y), 0);
        }
        if (!k.scatterOutline) {
            // Without the face-rectangle cut the neck stays; the features are still cut.
            if (k.rect[0] == INT_MIN) {
                // The rectangle at the integer limits encloses the whole mask, so it cuts nothing.
                // The neck, which is 0 with the portrait's own rectangle, now stays 255.
                EXPECT_EQ(r.atFace(0.f, 1.15f), 255);
                EXPECT_EQ(r.atFace(0.40f, -0.17f), 0);
            }
        }
    }
}

TEST_F(FlowInputsTest, RefineMaskSkinRefusals) {
    struct Case {
        // The text of the refused condition exactly as the log prints it. Rewording the condition
        // in the flow, even without changing its meaning, requires the same edit here.
        const char* text;
        std::function<void(Ph4xRelightFaces&)> change;
        bool prepare;
    };
    const Case cases[] = {
        {"faces.numFaceDetected >= 1", [](Ph4xRelightFaces& f) { f.numFaceDetected = 0; }, true},
        {"faces.numCoordsOutline == 103 || faces.numCoordsOutline == 127",
         [](Ph4xRelightFaces& f) { f.numCoordsOutline = 68; }, true},
        {"faces.outlines != nullptr", [](Ph4xRelightFaces& f) { f.outlines = nullptr; }, true},
        {"faceRects != nullptr", [](Ph4xRelightFaces& f) { f.rects = nullptr; }, true},
        {"mImageSrc.isValid()", [](Ph4xRelightFaces&) {}, false},
    };
    for (const Case& k : cases) {
        SyntheticPortrait p;
        RelightingFlow flow(configWith(0.05f));
        // The last case skips the preparation and leaves its face data unchanged, so the missing
        // source is what gets refused.
        if (k.prepare) {
            ASSERT_EQ(flow.prepareInputs(viewOf(p.src()), viewOf(p.maskBody()), viewOf(p.maskSkin()),
                                         viewOf(p.maskHair())),
                      YDKResultSuccess);
        }
        Ph4xRelightFaces faces = p.param().faces;
        // Changes a copy of the face data, so each case differs from a valid input in one respect.
        k.change(faces);
        cv::XImage out;
        zplat::startLogCapture();
        EXPECT_EQ(flow.refineMaskSkin(faces, out), YDKResultInvalidParam) << k.text;
        EXPECT_TRUE(mLog.contains(std::string("expression: '") + k.text + "' failed!")) << k.text;
    }
    // The cut-outs refuse a mask that is not gray, and several faces.
    SyntheticPortrait p;
    RelightingFlow flow(configWith(0.05f));
    ASSERT_EQ(flow.prepareInputs(viewOf(p.src()), viewOf(p.maskBody()), viewOf(p.maskSkin()), viewOf(p.maskHair())),
              YDKResultSuccess);
    cv::XImage frame = uniformFrame(64, 64, kYIFormatNV12, 0, 0, 0);
    EXPECT_EQ(flow.eliminateFeatures(p.param().faces, frame), YDKResultInvalidParam);
    Ph4xRelightFaces two = p.param().faces;
    // refineMaskSkin accepts two faces and skips the cut-outs, but eliminateFeatures called
    // directly refuses them, even with a gray mask of the usual size.
    two.numFaceDetected = 2;
    cv::XImage mask = allocImage(512, 512, kYIFormatGray);
    EXPECT_EQ(flow.eliminateFeatures(two, mask), YDKResultInvalidParam);
}

// ---- upright skin mask ---------------------------------------------------------------------------

// Source pixel that destination pixel (x, y) shows after the flow turns a w x w mask upright.
uint8_t uprightReference(const cv::XImage& src, int rotation, int x, int y) {
    // One side length serves both axes, so this reference holds for square masks, the shape that
    // rotateMaskSkin accepts.
    const int n = src.width;
    switch (rotation) {
        // With n = 3 the destination (0, 0) shows source (0, 2): the bottom left corner moves to
        // the top left, a clockwise quarter turn. For 270 it shows source (2, 0), the top right
        // corner, a counterclockwise one.
        case 90: return at(src, y, n - 1 - x);      // turned by -90: dst(r, c) = src(H - 1 - c, r)
        case 180: return at(src, n - 1 - x, n - 1 - y);
        case 270: return at(src, n - 1 - y, x);     // turned by -270: dst(r, c) = src(c, W - 1 - r)
        default: return at(src, x, y);
    }
}

// A failed ASSERT leaves this helper but not the test that called it, and it needs the void return
// type. The inputs are prepared first because updateContext refuses without them.
void setRotation(RelightingFlow& flow, SyntheticPortrait& p, int rotation) {
    ASSERT_EQ(flow.prepareInputs(viewOf(p.src()), viewOf(p.maskBody()), viewOf(p.maskSkin()), viewOf(p.maskHair())),
              YDKResultSuccess);
    Ph4xRelightProcessParam param = p.param();
    param.rotation = rotation;
    ASSERT_EQ(flow.updateContext(param), YDKResultSuccess);
}

TEST_F(FlowInputsTest, RotateMaskSkinEveryRotation) {
    SyntheticPortrait p;
    for (int side : {37, 512}) {
        cv::XImage src = allocImage(side, side, kYIFormatGray);
        // x and y have different weights, and the product term breaks up the regular steps. A
        // transposed, mirrored or shifted result would therefore show different values.
        fillGray(src, [](int x, int y) { return static_cast<uint8_t>(x * 7 + y * 131 + (x * y) % 5); });
        // 360 is accepted as well and leaves the mask unturned, through the default branch of the
        // reference.
        for (int rotation : {0, 90, 180, 270, 360}) {
            RelightingFlow flow(configWith(0.05f));
            setRotation(flow, p, rotation);
            // Starts empty, so rotateMaskSkin has to allocate the destination itself, with the
            // side length of the source.
            cv::XImage dst;
            ASSERT_EQ(flow.rotateMaskSkin(src, dst), YDKResultSuccess) << rotation;
            ASSERT_TRUE(dst.isValid());
            ASSERT_EQ(dst.width, side);
            ASSERT_EQ(dst.height, side);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    ASSERT_EQ(at(dst, x, y), uprightReference(src, rotation, x, y)) << rotation << " " << x << "," << y;
        }
    }
}

TEST_F(FlowInputsTest, RotateMaskSkinRefusals) {
    SyntheticPortrait p;
    RelightingFlow flow(configWith(0.05f));
    // updateContext stores 45 without complaint. The rotation is checked later, when
    // rotateMaskSkin has to use it.
    setRotation(flow, p, 45);
    cv::XImage square = allocImage(16, 16, kYIFormatGray);
    cv::XImage wide = allocImage(16, 8, kYIFormatGray);
    cv::XImage frame = uniformFrame(16, 16, kYIFormatNV12, 0, 0, 0);
    cv::XImage dst;
    EXPECT_EQ(flow.rotateMaskSkin(square, dst), YDKResultInvalidParam);
    EXPECT_TRUE(mLog.contains("mContext.base.rotation == 0 || mContext.base.rotation == 90"));
    // The shape is tested before the rotation: the context still holds 45, yet a 16 x 8 mask gives
    // YDKResultUnsupported and not the code of the rotation check.
    EXPECT_EQ(flow.rotateMaskSkin(wide, dst), YDKResultUnsupported);
    EXPECT_EQ(flow.rotateMaskSkin(frame, dst), YDKResultInvalidParam);
    EXPECT_EQ(flow.rotateMaskSkin(cv::XImage(), dst), YDKResultInvalidParam);
    EXPECT_TRUE(mLog.contains("expression: 'src.width == src.height' failed!"));
}

TEST_F(FlowInputsTest, UprightMaskShowsTheFaceUpright) {
    for (int rotation : {0, 90, 180, 270}) {
        PortraitSpec spec;
        spec.rotation = rotation;
        Refined r(spec);
        ASSERT_EQ(r.run(), YDKResultSuccess);
        cv::XImage upright;
        ASSERT_EQ(r.flow.rotateMaskSkin(r.mask, upright), YDKResultSuccess);
        ASSERT_EQ(upright.width, 512);
        ASSERT_EQ(upright.height, 512);
        const SyntheticPortrait& p = r.portrait;
        // Scales by the upright size instead of going through uprightToFrame as Refined::atFace
        // does. After the turn the mask's axes follow the upright portrait, so the same face
        // points have to be found without knowing the rotation.
        auto atUpright = [&](float u, float v) {
            const float ux = p.faceCx() + u * p.faceA();
            const float uy = p.faceCy() + v * p.faceB();
            return at(upright, static_cast<int>(ux * 512.f / static_cast<float>(p.uprightWidth())),
                      static_cast<int>(uy * 512.f / static_cast<float>(p.uprightHeight())));
        };
        for (const auto& f : kFeaturePoints) EXPECT_EQ(atUpright(f[0], f[1]), 0) << rotation;
        for (const auto& s : kSkinPoints) EXPECT_EQ(atUpright(s[0], s[1]), 255) << rotation;
    }
}

// ---- dehaze gate ---------------------------------------------------------------------------------

// A 512 x 512 frame whose luma is `low` on a `fraction` of the pixels and `high` on the rest.
cv::XImage twoLevelFrame(uint32_t format, uint8_t low, uint8_t high, double fraction) {
    cv::XImage img = uniformFrame(512, 512, format, 0, 128, 128);
    // Truncated to whole pixels: 0.53 * 262144 = 138936.32 gives 138936.
    const int lowCount = static_cast<int>(fraction * 512 * 512);
    fillGray(img, [&](int x, int y) {
        // 40503 is odd, so the products modulo 262144 visit each value once and exactly lowCount
        // pixels get `low`. The 64-bit index is needed because 262143 * 40503 is over 10 billion.
        return (static_cast<int64_t>(y) * 512 + x) * 40503 % 262144 < lowCount ? low : high;
    });
    return img;
}

TEST_F(FlowInputsTest, DehazeSuitability) {
    struct Case {
        uint8_t low, high;
        // The low pixels are the ones below the mean whenever low < high, so this is also the
        // share that the gate measures.
        double fraction;  // of pixels at `low`
        bool suitable;
    };
    const Case cases[] = {
        {80, 130, 0.60, false},  // mean 100, 60 % below it
        {100, 150, 0.60, true},  // mean 120: bright enough
        {80, 120, 0.50, true},   // mean 100, 50 % below it
        {70, 95, 0.60, true},    // mean 80: below the band
        {90, 140, 0.53, false},  // 53 % below a mean of 113.5
        {90, 140, 0.52, true},   // 52 % is not above 0.525
        {100, 100, 1.0, true},   // uniform: nothing below the mean
    };
    // A frame is refused when two things hold together: its mean lies inside the band and more
    // than 0.525 of its pixels are below that mean. The last 90/140 case has a mean of 90 * 0.52 +
    // 140 * 0.48 = 114, still inside the band, so its share alone makes it suitable.
    for (uint32_t format : {kYIFormatNV12, kYIFormatNV21}) {
        for (const Case& k : cases) {
            RelightingFlow flow(configWith(0.05f));
            cv::XImage frame = twoLevelFrame(format, k.low, k.high, k.fraction);
            EXPECT_EQ(flow.isDehazeSuitable(frame), k.suitable)
                << int(k.low) << "/" << int(k.high) << " at " << k.fraction;
        }
    }
    EXPECT_TRUE(mLog.contains("isDehazeSuitable avg("));
}

TEST_F(FlowInputsTest, DehazeSuitabilityFollowsTheConfiguration) {
    RelightConfig cfg;
    cfg.black_threshold = 101;  // the band (101, 115) excludes a mean of 100
    RelightingFlow flow(cfg);
    // The same frame is unsuitable under the default settings, as the first case of the previous
    // test shows. Raising the lower bound past its mean of 100 turns the answer around.
    EXPECT_TRUE(flow.isDehazeSuitable(twoLevelFrame(kYIFormatNV12, 80, 130, 0.6)));
    cfg.black_threshold = 90;
    // The mean of 100 is back inside the band, but the share of 0.60 does not exceed 0.65, so the
    // frame is suitable again.
    cfg.black_ratio_threshold = 0.65f;
    EXPECT_TRUE(RelightingFlow(cfg).isDehazeSuitable(twoLevelFrame(kYIFormatNV12, 80, 130, 0.6)));
    // A frame of another size is reduced first: 60 % of the rows at 80, the rest at 130.
    for (uint32_t format : {kYIFormatNV12, kYIFormatNV21}) {
        cv::XImage big = uniformFrame(1280, 960, format, 0, 128, 128);
        // 576 of 960 rows are 60 %, so the mean is 80 * 0.6 + 130 * 0.4 = 100, as in the first
        // two-level case. The second fill has a mean of 120, above the band.
        fillGray(big, [](int, int y) { return y < 576 ? 80 : 130; });
        EXPECT_FALSE(RelightingFlow(configWith(0.05f)).isDehazeSuitable(big));
        fillGray(big, [](int, int y) { return y < 576 ? 100 : 150; });
        EXPECT_TRUE(RelightingFlow(configWith(0.05f)).isDehazeSuitable(big));
    }
}

TEST_F(FlowInputsTest, DehazeSuitabilityRefusals) {
    RelightingFlow flow(configWith(0.05f));
    cv::XImage gray = allocImage(64, 64, kYIFormatGray);
    // A refused image returns false, the same answer as an unsuitable frame. The log text below is
    // what shows that the format check stopped it.
    EXPECT_FALSE(flow.isDehazeSuitable(gray));
    EXPECT_FALSE(flow.isDehazeSuitable(cv::XImage()));
    EXPECT_TRUE(mLog.contains("expression: 'src.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8})' failed!"));
}

}  // namespace
