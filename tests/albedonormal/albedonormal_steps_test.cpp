// The CPU steps of the albedo-normal stage against references written from their formulas: the crop
// from the quarter mask, the letterbox, the mapping into the small upright frame for every rotation,
// the dequantisation, the recolouring of the albedo and the paste.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cv/ximage.h"
#include "log_capture.h"
#include "relighting/albedonormal/albedonormal.h"

using namespace albedonormal;

namespace {

// Fills the pixel bytes of each row and leaves any row padding alone. The byte count knows two
// cases, 3 for RGB and 1 for everything else, so it suits the RGB and grey formats used here.
cv::XImage image(int w, int h, uint32_t format, uint8_t fill = 0) {
    cv::XImage img(nullptr, w, h, format);
    EXPECT_TRUE(img.isValid());
    const int bpp = format == cv::XFMT_RGB_U8 ? 3 : 1;
    for (int y = 0; y < h; ++y) std::fill_n(img.ptr(0, y, 0), bpp * w, fill);
    return img;
}

// Address of pixel (x, y) in the first plane. Grey images must pass bpp 1, or the column is scaled
// by 3. The row offset is computed in 64 bits, and the result is writable even for a const image.
uint8_t* px(const YImage& img, int x, int y, int bpp = 3) {
    return img.data[0] + static_cast<int64_t>(y) * img.stride[0] + bpp * x;
}

// A quarter mask of w x h with the portrait over [c0, c1] x [r0, r1].
cv::XImage boxMask(int w, int h, int c0, int c1, int r0, int r1, uint8_t value = 255) {
    // The image starts at 0, so everything outside the box is background. Both ends of the box are
    // inclusive and must lie inside w x h.
    cv::XImage m = image(w, h, cv::XFMT_GRAY_U8);
    for (int y = r0; y <= r1; ++y)
        for (int x = c0; x <= c1; ++x) *px(m, x, y, 1) = value;
    return m;
}

}  // namespace

// Each mask pixel stands for 4 frame pixels, and the box gets a margin of 30 on every side. The
// single pixel at 50 therefore yields 170 to 230 in both directions, a crop of 60 x 60.
TEST(AlbedoNormalCrop, BoxFromTheQuarterMask) {
    struct Case {
        const char* name;
        int frameW, frameH, c0, c1, r0, r1;
        int left, right, top, bottom, cropW, cropH;
    };
    // left = 0 below column 8, else 4 c - 30; right = min(4 c + 30, W); the height rounded down to even.
    const Case cases[] = {
        {"column 7 snaps", 400, 300, 7, 50, 20, 40, 0, 230, 50, 190, 230, 140},
        {"column 8 keeps the margin", 400, 300, 8, 50, 20, 40, 2, 230, 50, 190, 228, 140},
        {"row 7 snaps, clipped right", 400, 300, 30, 99, 7, 40, 90, 400, 0, 190, 310, 190},
        {"odd height at the bottom", 400, 301, 30, 60, 20, 74, 90, 270, 50, 300, 180, 250},
        {"one pixel", 400, 300, 50, 50, 50, 50, 170, 230, 170, 230, 60, 60},
    };
    // In the clipped case column 99 would end at 4 x 99 + 30 = 426 and is cut to 400. In the odd
    // case the rows run from 50 to 301, which is 251 high, so the bottom moves up to 300.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask height is rounded up, so a frame of 301 rows gets 76 mask rows and its last row
        // is covered too.
        const cv::XImage m = boxMask(c.frameW / 4, (c.frameH + 3) / 4, c.c0, c.c1, c.r0, c.r1);
        CropInfo crop;
        FramePadding pad;
        ASSERT_EQ(0, calcPadding(m, c.frameW, c.frameH, 512, 512, crop, pad));
        EXPECT_EQ(c.left, crop.rect.left);
        EXPECT_EQ(c.right, crop.rect.right);
        EXPECT_EQ(c.top, crop.rect.top);
        EXPECT_EQ(c.bottom, crop.rect.bottom);
        EXPECT_EQ(c.cropW, crop.cropWidth);
        EXPECT_EQ(c.cropH, crop.cropHeight);
        EXPECT_EQ(0, crop.cropHeight % 2);
    }
}

TEST(AlbedoNormalCrop, ThresholdAndEmptyMask) {
    // 127 is background; a mask without any pixel of 128 or more has no box (3), not a negative one.
    CropInfo crop;
    FramePadding pad;
    const cv::XImage faint = boxMask(100, 75, 10, 20, 10, 20, 127);
    testlog::LogCapture log;
    // The log names the check that refused, which tells this 3 apart from a refusal for some other
    // reason.
    EXPECT_EQ(3, calcPadding(faint, 400, 300, 512, 512, crop, pad));
    EXPECT_TRUE(log.contains("expression: 'found' failed!"));
    const cv::XImage edge = boxMask(100, 75, 10, 20, 10, 20, 128);
    EXPECT_EQ(0, calcPadding(edge, 400, 300, 512, 512, crop, pad));
    // The box starts at 4 x 10 - 30 = 10, so the pixels of exactly 128 were counted as portrait.
    EXPECT_EQ(10, crop.rect.left);
}

TEST(AlbedoNormalCrop, BoxBeyondTheFrameKeepsOnePixel) {
    // A mask larger than a quarter of the frame: the scan finds columns whose box lies outside.
    const cv::XImage m = boxMask(200, 200, 150, 160, 150, 160);
    CropInfo crop;
    FramePadding pad;
    // Column 150 would start the box at 4 x 150 - 30 = 570, beyond a frame of 400 x 300. The left
    // edge is pulled back to 399, which leaves a crop one pixel wide instead of an empty or
    // negative one.
    ASSERT_EQ(0, calcPadding(m, 400, 300, 512, 512, crop, pad));
    EXPECT_EQ(399, crop.rect.left);
    EXPECT_EQ(400, crop.rect.right);
    EXPECT_EQ(1, crop.cropWidth);
    // The height has to be even, so the smallest crop is two rows high, 298 to 300, where the
    // width may be a single column.
    EXPECT_EQ(298, crop.rect.top);
    EXPECT_EQ(2, crop.cropHeight);
    EXPECT_GE(crop.scaledWidth, 1);
    EXPECT_GE(crop.scaledHeight, 1);
}

TEST(AlbedoNormalCrop, Letterbox) {
    struct Case {
        int cropW, cropH, scaledW, scaledH, padW, padH, padX, padY, squareW, squareH;
    };
    // scaled = trunc(short / long x 512) in single precision; padding = (512 - scaled) / 2; padX or
    // padY = (long - short) / 2.
    const Case cases[] = {
        {400, 600, 341, 512, 85, 0, 100, 0, 600, 600},
        {600, 400, 512, 341, 0, 85, 0, 100, 600, 600},
        {300, 300, 512, 512, 0, 0, 0, 0, 300, 300},
        {301, 200, 512, 340, 0, 86, 0, 50, 301, 300},
        {199, 300, 339, 512, 86, 0, 50, 0, 299, 300},
    };
    // For 301 x 200 the short side scales to 340 (340.2 cut off), the padding is 172 / 2 = 86 and
    // padY is 101 / 2 = 50. The square is then 301 x 300, because twice the halved difference
    // drops the odd pixel.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cropW << "x" << c.cropH);
        // The portrait from mask column and row 10 (frame pixel 4 x 10 - 30 = 10) to beyond the
        // frame, whose edge ends the crop: the crop is the frame less its first 10 rows and columns.
        const cv::XImage m = boxMask(1000, 1000, 10, 999, 10, 999);
        CropInfo crop;
        FramePadding pad;
        // The frame is 10 larger than the wanted crop in both directions, so 400 x 600 is tested
        // with a frame of 410 x 610.
        ASSERT_EQ(0, calcPadding(m, 10 + c.cropW, 10 + c.cropH, 512, 512, crop, pad));
        ASSERT_EQ(c.cropW, crop.cropWidth);
        ASSERT_EQ(c.cropH, crop.cropHeight);
        const float ratio = c.cropW > c.cropH ? float(c.cropH) / float(c.cropW) : float(c.cropW) / float(c.cropH);
        // Ties the table to the formula: the shorter scaled side must be the truncated single
        // precision product, whichever side that is.
        EXPECT_EQ(static_cast<int>(ratio * 512.0f), std::min(crop.scaledWidth, crop.scaledHeight));
        EXPECT_EQ(c.scaledW, crop.scaledWidth);
        EXPECT_EQ(c.scaledH, crop.scaledHeight);
        EXPECT_EQ(c.padW, crop.padding_w);
        EXPECT_EQ(c.padH, crop.padding_h);
        EXPECT_EQ(c.padX, pad.padX);
        EXPECT_EQ(c.padY, pad.padY);
        EXPECT_EQ(c.squareW, pad.width);
        EXPECT_EQ(c.squareH, pad.height);
    }
}

// recalcPadding turns the crop from the frame's orientation to the upright one and also yields the
// box in the small frame. Both results are checked against the same geometry.
TEST(AlbedoNormalRecalc, EachRotationMapsTheBoxIntoTheUprightFrame) {
    // Frame 800 x 600 and a 400 x 300 crop (L 100, R 500, T 40, B 340) letterboxed into 512 x 384.
    const int W = 800, H = 600, S = 512;
    CropInfo base;
    // The order is left, right, top, bottom, as the checks below read it.
    base.rect = {100, 500, 40, 340};
    base.cropWidth = 400;
    base.cropHeight = 300;
    base.scaledWidth = 512;
    base.scaledHeight = 384;
    base.padding_w = 0;
    base.padding_h = 64;
    struct Case {
        int rotation;
        int left, right, top, bottom;
        bool exchange;
    };
    // At 90 the upright left edge is the frame height less the old bottom, 600 - 340 = 260, and
    // the old left becomes the top. At 270 the old top becomes the left edge, and the new top is
    // 800 - 500 = 300.
    const Case cases[] = {
        {0, 100, 500, 40, 340, false},        {360, 100, 500, 40, 340, false},
        {90, H - 340, H - 40, 100, 500, true}, {180, W - 500, W - 100, H - 340, H - 40, false},
        {270, 40, 340, W - 500, W - 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        // recalcPadding rewrites the crop in place, so each case starts from a fresh copy.
        // Otherwise the rotations would add up.
        CropInfo crop = base;
        SmallBox box;
        ASSERT_EQ(0, recalcPadding(c.rotation, W, H, S, S, crop, box));
        EXPECT_EQ(c.left, crop.rect.left);
        EXPECT_EQ(c.right, crop.rect.right);
        EXPECT_EQ(c.top, crop.rect.top);
        EXPECT_EQ(c.bottom, crop.rect.bottom);
        // A quarter turn swaps width with height in the crop, its scaled size and its padding, so
        // the letterbox bands move from top and bottom to the sides.
        EXPECT_EQ(c.exchange ? 300 : 400, crop.cropWidth);
        EXPECT_EQ(c.exchange ? 400 : 300, crop.cropHeight);
        EXPECT_EQ(c.exchange ? 384 : 512, crop.scaledWidth);
        EXPECT_EQ(c.exchange ? 64 : 0, crop.padding_w);
        EXPECT_EQ(c.exchange ? 0 : 64, crop.padding_h);
        // sx, sy: the upright frame's width and height into the small frame.
        const float sx = c.exchange ? float(S) / float(H) : float(S) / float(W);
        // After a quarter turn the upright frame is H wide and W high, so the two divisors change
        // places.
        const float sy = c.exchange ? float(S) / float(W) : float(S) / float(H);
        // Edges are rounded to the nearest pixel. Without rotation sx is 0.64, so 100 and 500
        // become 64 and 320; sy is about 0.853, so 40 and 340 become 34 and 290.
        EXPECT_EQ(int(double(sx * float(c.left)) + 0.5), box.x1);
        EXPECT_EQ(int(double(sx * float(c.right)) + 0.5), box.x2);
        EXPECT_EQ(int(double(sy * float(c.top)) + 0.5), box.y1);
        EXPECT_EQ(int(double(sy * float(c.bottom)) + 0.5), box.y2);
        // The padding in frame pixels per network pixel is a float quotient (300 / 384 = 0.78125;
        // as integers it would be 0 and the crop would land without its letterbox).
        const int padW = c.exchange ? int(double(sx * (300.0f / 384.0f) * 64.0f) + 0.5) : 0;
        // Here 64 network pixels are 50 frame pixels, and 50 x 0.853 = 42.67 rounds to 43. A
        // quarter turn gives the same 43, but as padW.
        const int padH = c.exchange ? 0 : int(double(sy * (300.0f / 384.0f) * 64.0f) + 0.5);
        EXPECT_EQ(padW, box.padW);
        EXPECT_EQ(padH, box.padH);
        // Makes sure the expected padding is not itself zero, in which case the two checks above
        // would prove nothing.
        EXPECT_GT(padW + padH, 0);
    }
    CropInfo crop = base;
    SmallBox box;
    testlog::LogCapture log;
    // An angle that is no quarter turn is refused, and the left edge of the crop keeps its old
    // value.
    EXPECT_EQ(3, recalcPadding(45, W, H, S, S, crop, box));
    EXPECT_EQ(100, crop.rect.left);
}

// A byte becomes scale x (q - zeroPoint) x 255, cut to an integer and limited to 0 to 255. The
// cases sit at both limits and on the truncation between them.
TEST(AlbedoNormalQuant, BoundsOfTheDequantisation) {
    struct Case {
        float scale;
        int zeroPoint;
        uint8_t q, want;
    };
    const float justOver = 255.9f / (255.0f * 255.0f);  // q 255 computes to about 255.9
    // 0.5 x 1 x 255 = 127.5 gives 127, so the result is truncated and not rounded. 200 / 128 x 255
    // is about 398 and is limited to 255, and a byte below the zero point ends at 0 instead of
    // wrapping round.
    const Case cases[] = {
        {1.0f / 255.0f, 128, 100, 0}, {justOver, 0, 255, 255}, {1.0f / 128.0f, 0, 200, 255},
        {0.5f, 0, 1, 127},            {0.5f, 0, 2, 255},       {0.5f, 3, 2, 0},
        {1.0f / 255.0f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.zeroPoint << " " << int(c.q));
        cv::XImage img = image(3, 2, cv::XFMT_RGB_U8, c.q);
        ASSERT_EQ(0, dequantise(img, c.scale, c.zeroPoint));
        const float v = std::trunc(c.scale * float(int(c.q) - c.zeroPoint) * 255.0f);
        const uint8_t ref = v < 0.0f ? 0 : v > 255.0f ? 255 : uint8_t(v);
        // Checks the table against the formula first, so that a wrong entry is not mistaken for a
        // fault in dequantise.
        EXPECT_EQ(c.want, ref);
        for (int y = 0; y < 2; ++y)
            for (int k = 0; k < 9; ++k) EXPECT_EQ(c.want, img.ptr(0, y, 0)[k]);
    }
}

namespace {

// HSV reference: hue in degrees from the usual sector formulas, saturation and value in [0, 1];
// rgb from hue, saturation and value by the six sectors.
void refRgb(float hDeg, float s, float v, float out[3]) {
    // Hue must be in 0 to below 360. Hue 30, saturation 0.5 and value 0.8 give c = 0.4, x = 0.2
    // and m = 0.4, hence 204, 153, 102.
    const float c = v * s;
    const float hp = hDeg / 60.0f;
    // The middle channel rises from 0 to c over one sector and falls back over the next, hence the
    // remainder by 2.
    const float x = c * (1.0f - std::fabs(std::fmod(hp, 2.0f) - 1.0f));
    float r = 0, g = 0, b = 0;
    if (hp < 1) r = c, g = x;
    else if (hp < 2) r = x, g = c;
    else if (hp < 3) g = c, b = x;
    else if (hp < 4) g = x, b = c;
    else if (hp < 5) r = x, b = c;
    else r = c, b = x;
    // Lifts all three channels so that the largest equals v. Nothing is limited here: a value
    // below 0 or above 1 leaves the byte range, and the caller clamps it.
    const float m = v - c;
    out[0] = (r + m) * 255.0f;
    out[1] = (g + m) * 255.0f;
    out[2] = (b + m) * 255.0f;
}

}  // namespace

TEST(AlbedoNormalTuning, AlbedoKeepsItsValueAndTakesTheInputsHueAndSaturation) {
    const int w = 64, h = 16;
    cv::XImage src = image(w, h, cv::XFMT_RGB_U8), mask = image(w, h, cv::XFMT_RGB_U8, 255),
               albedo = image(w, h, cv::XFMT_RGB_U8);
    // The fixed seed repeats the same pixels on each run, so a failure at some x, y can be
    // reproduced.
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                px(src, x, y)[c] = uint8_t(rng() % 256);
                px(albedo, x, y)[c] = uint8_t(rng() % 256);
            }
    // Grey, pure primaries and a zero mask pixel among them.
    for (int c = 0; c < 3; ++c) px(src, 0, 0)[c] = 90;
    px(src, 1, 0)[0] = 255, px(src, 1, 0)[1] = 0, px(src, 1, 0)[2] = 0;
    px(src, 2, 0)[0] = 0, px(src, 2, 0)[1] = 0, px(src, 2, 0)[2] = 200;
    // Clearing the first channel alone is enough to mark the pixel as background; the other two
    // stay at 255.
    px(mask, 3, 0)[0] = 0;
    // tuningHSV overwrites the albedo, so its old values are needed for the expected result. The
    // pixels are copied row by row into a buffer of its own.
    const cv::XImage before = image(w, h, cv::XFMT_RGB_U8);
    for (int y = 0; y < h; ++y) std::copy_n(albedo.ptr(0, y, 0), 3 * w, before.ptr(0, y, 0));

    // The factor and offset push the value past both ends: an old maximum of 255 gives 1.05 and
    // one of 0 gives -0.05, so clamping is covered at the top and at the bottom.
    const float a = 1.1f, b = -0.05f;
    ASSERT_EQ(0, tuningHSV(src, mask, albedo, a, b));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = px(src, x, y);
            const uint8_t* o = px(albedo, x, y);
            if (px(mask, x, y)[0] == 0) {
                EXPECT_EQ(0, o[0] + o[1] + o[2]);
                continue;
            }
            const float r = s[0] / 255.0f, g = s[1] / 255.0f, bl = s[2] / 255.0f;
            const float mx = std::max({r, g, bl}), mn = std::min({r, g, bl});
            float hue = 0;
            if (mx > mn) {
                if (mx == r) hue = 60.0f * (g - bl) / (mx - mn);
                else if (mx == g) hue = 60.0f * (bl - r) / (mx - mn) + 120.0f;
                else hue = 60.0f * (r - g) / (mx - mn) + 240.0f;
                if (hue < 0) hue += 360.0f;
            }
            const float sat = mx > 0 ? (mx - mn) / mx : 0.0f;
            const uint8_t* old = px(before, x, y);
            // The brightness comes from the albedo's largest channel, while hue and saturation
            // come from the source. An old maximum of 200 gives 1.1 x 200 / 255 - 0.05, about
            // 0.81.
            const float value = a * std::max({old[0], old[1], old[2]}) / 255.0f + b;
            float want[3];
            refRgb(hue, sat, value, want);
            for (int c = 0; c < 3; ++c) {
                const float clamped = std::min(255.0f, std::max(0.0f, want[c]));
                // One step of tolerance lets the stage round or truncate, and the extra hundredth
                // absorbs float error.
                EXPECT_NEAR(clamped, o[c], 1.01f) << x << "," << y << " channel " << c;
            }
        }
}

TEST(AlbedoNormalTuning, RefusesImagesOfOtherSizes) {
    cv::XImage src = image(8, 8, cv::XFMT_RGB_U8), mask = image(8, 7, cv::XFMT_RGB_U8),
               albedo = image(8, 8, cv::XFMT_RGB_U8, 9), grayMask = image(8, 8, cv::XFMT_GRAY_U8);
    testlog::LogCapture log;
    // The first mask is one row short. The second has the right size but a single channel, so size
    // and format are both checked.
    EXPECT_EQ(3, tuningHSV(src, mask, albedo, 1.0f, 0.0f));
    EXPECT_EQ(3, tuningHSV(src, grayMask, albedo, 1.0f, 0.0f));
    // Byte 23 of row 7 is the last channel of the last pixel. It still holds the fill value, so
    // the refused calls did not write there.
    EXPECT_EQ(9, albedo.ptr(0, 7, 0)[23]);
}

TEST(AlbedoNormalPaste, InsideBlendsByTheMaskOutsideKeepsTheSource) {
    const int S = 24;
    cv::XImage src = image(S, S, cv::XFMT_RGB_U8), mask = image(S, S, cv::XFMT_GRAY_U8),
               albedo = image(S, S, cv::XFMT_RGB_U8), normal = image(S, S, cv::XFMT_RGB_U8);
    SmallBox box;
    // The box is half open, 10 columns by 16 rows. The scaled images carry the padding on both
    // sides, hence 10 + 2 x 2 = 14 by 16 + 2 x 1 = 18.
    box.x1 = 5, box.x2 = 15, box.y1 = 4, box.y2 = 20, box.padW = 2, box.padH = 1;
    cv::XImage aSmall = image(10 + 4, 16 + 2, cv::XFMT_RGB_U8), nSmall = image(14, 18, cv::XFMT_RGB_U8);
    std::mt19937 rng(3);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            *px(mask, x, y, 1) = uint8_t(rng() % 256);
            for (int c = 0; c < 3; ++c) px(src, x, y)[c] = uint8_t(rng() % 256);
        }
    for (int y = 0; y < aSmall.height; ++y)
        for (int x = 0; x < aSmall.width; ++x)
            for (int c = 0; c < 3; ++c) {
                px(aSmall, x, y)[c] = uint8_t(rng() % 256);
                px(nSmall, x, y)[c] = uint8_t(rng() % 256);
            }
    ASSERT_EQ(0, paste(src, mask, aSmall, nSmall, box, albedo, normal));
    const int flat[3] = {127, 127, 255};
    for (int i = 0; i < S; ++i)
        for (int j = 0; j < S; ++j) {
            const bool inside = i >= 4 && i < 20 && j >= 5 && j < 15;
            for (int c = 0; c < 3; ++c) {
                int wantA = px(src, j, i)[c], wantN = flat[c];
                if (inside) {
                    // The mask is the weight of the new result: 255 takes the scaled pixel whole
                    // and 0 keeps the source, or the flat normal. Between 100 and 200 a mask of
                    // 128 gives 150.
                    const double z = *px(mask, j, i, 1) / 255.0;
                    // The box's first pixel (5, 4) reads the scaled image at (2, 1), so the
                    // padding is skipped.
                    const int as = px(aSmall, j - 5 + 2, i - 4 + 1)[c], ns = px(nSmall, j - 5 + 2, i - 4 + 1)[c];
                    wantA = int((1 - z) * px(src, j, i)[c] + z * as + 0.5);
                    wantN = int((1 - z) * flat[c] + z * ns + 0.5);
                }
                // Blended pixels may differ by one step of rounding. Outside the box the bytes are
                // plain copies and must match exactly.
                EXPECT_NEAR(wantA, px(albedo, j, i)[c], inside ? 1 : 0) << i << "," << j;
                EXPECT_NEAR(wantN, px(normal, j, i)[c], inside ? 1 : 0) << i << "," << j;
            }
        }
}

TEST(AlbedoNormalPaste, RefusesScaledResultsSmallerThanTheBox) {
    const int S = 16;
    cv::XImage src = image(S, S, cv::XFMT_RGB_U8), mask = image(S, S, cv::XFMT_GRAY_U8),
               albedo = image(S, S, cv::XFMT_RGB_U8, 7), normal = image(S, S, cv::XFMT_RGB_U8, 7);
    cv::XImage aSmall = image(10, 10, cv::XFMT_RGB_U8), nSmall = image(10, 10, cv::XFMT_RGB_U8);
    cv::XImage otherMask = image(S, S - 1, cv::XFMT_GRAY_U8);
    // A box fits when its size plus the padding on both sides is within the 10 x 10 image: 8 + 2
    // just fits, 9 + 2 is too wide and 10 + 2 too tall.
    SmallBox fits{0, 8, 0, 8, 1, 1}, wide{0, 9, 0, 8, 1, 1}, tall{0, 8, 0, 10, 0, 1};
    testlog::LogCapture log;
    EXPECT_EQ(0, paste(src, mask, aSmall, nSmall, fits, albedo, normal));
    EXPECT_EQ(3, paste(src, mask, aSmall, nSmall, wide, albedo, normal));
    EXPECT_EQ(3, paste(src, mask, aSmall, nSmall, tall, albedo, normal));
    // The box fits here, so the refusal is due to the mask being one row shorter than the source.
    EXPECT_EQ(3, paste(src, otherMask, aSmall, nSmall, fits, albedo, normal));
}

TEST(AlbedoNormalLetterbox, BandsAndTheirNeighboursBecomeBlack) {
    const int S = 20;
    CropInfo crop;
    // Three columns of padding clear four on each side, because the column next to the band goes
    // as well. No rows are expected to be cleared.
    crop.padding_w = 3;  // columns 0..3 and 16..19 in the frame's orientation
    for (int rotation : {0, 90, 180, 270, 360}) {
        SCOPED_TRACE(rotation);
        cv::XImage rgb = image(S, S, cv::XFMT_RGB_U8, 200), mask = image(S, S, cv::XFMT_RGB_U8, 255);
        ASSERT_EQ(0, clearLetterbox(rotation, crop, rgb, mask));
        // The images are already upright while the padding is given in the frame's orientation, so
        // after a quarter turn the side bands lie along the top and bottom rows.
        const bool turned = rotation == 90 || rotation == 270;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const int k = turned ? y : x;
                const bool band = k <= 3 || k >= S - 4;
                EXPECT_EQ(band ? 0 : 200, px(rgb, x, y)[1]) << x << "," << y;
                EXPECT_EQ(band ? 0 : 255, px(mask, x, y)[2]) << x << "," << y;
            }
    }
}
