// Small image helpers and formula references for the dehazer tests.
#ifndef TESTS_DEHAZE_DEHAZE_TEST_UTIL_H
#define TESTS_DEHAZE_DEHAZE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cv/ximage.h"
#include "cv/ximage_algo.h"

namespace dehaze_test {

// A failed allocation is only a non-fatal test failure: the invalid image is still returned, and
// the loop condition keeps the clearing from touching its data. Only plane 0 is zeroed, row by
// row, and row padding keeps whatever it held. Formats other than the two tested count as one byte
// per pixel.
inline cv::XImage alloc(int w, int h, uint32_t format) {
    cv::XImage img(nullptr, w, h, format);
    EXPECT_TRUE(img.isValid()) << w << "x" << h << " format " << format;
    for (int y = 0; y < h && img.isValid(); ++y) {
        const int bytes = format == kYIFormatR8G8B8 ? 3 * w : format == kYIFormatGrayF32 ? 4 * w : w;
        std::memset(img.data[0] + static_cast<int64_t>(y) * img.stride[0], 0, static_cast<size_t>(bytes));
    }
    return img;
}

inline uint8_t& u8(const YImage& img, int x, int y) { return img.data[0][static_cast<int64_t>(y) * img.stride[0] + x]; }
inline uint8_t* rgb(const YImage& img, int x, int y) {
    return img.data[0] + static_cast<int64_t>(y) * img.stride[0] + 3 * x;
}
// The stride counts bytes, so the row address is formed on the byte pointer first and x then steps
// in floats. Like the other accessors, it checks no bounds.
inline float& f32(const YImage& img, int x, int y) {
    return reinterpret_cast<float*>(img.data[0] + static_cast<int64_t>(y) * img.stride[0])[x];
}
// Components outside 0 to 255 wrap instead of saturating, so 256 is stored as 0.
inline void setRgb(const YImage& img, int x, int y, int r, int g, int b) {
    uint8_t* p = rgb(img, x, y);
    p[0] = static_cast<uint8_t>(r);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(b);
}
inline void fillRgb(const YImage& img, int r, int g, int b) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) setRgb(img, x, y, r, g, b);
}
inline void expectRgb(const YImage& img, int x, int y, int r, int g, int b) {
    EXPECT_EQ(r, rgb(img, x, y)[0]) << x << "," << y;
    EXPECT_EQ(g, rgb(img, x, y)[1]) << x << "," << y;
    EXPECT_EQ(b, rgb(img, x, y)[2]) << x << "," << y;
}
inline void fillGray(const YImage& img, uint8_t v) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) u8(img, x, y) = v;
}

// The bytes of `rows` rows of one plane, `rowBytes` of each (padding left out).
inline std::vector<uint8_t> planeBytes(const YImage& img, int plane, int rowBytes, int rows) {
    std::vector<uint8_t> out;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = img.data[plane] + static_cast<int64_t>(y) * img.stride[plane];
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

// trunc(clamp(x, 0, 255)).
inline uint8_t refByte(float x) {
    // The negated comparison also sends NaN to 0; a plain x <= 0 test would let it reach the
    // integer cast, which is undefined for NaN.
    if (!(x > 0.0f)) return 0;
    return x >= 255.0f ? 255 : static_cast<uint8_t>(x);
}

// HSV with H in degrees, S and V in [0, 1].
struct Hsv {
    float h, s, v;
};
inline Hsv refHsv(uint8_t r8, uint8_t g8, uint8_t b8) {
    const float r = r8 / 255.0f, g = g8 / 255.0f, b = b8 / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float d = mx - mn;
    // Greys leave here with zero hue and saturation, which keeps both later divisions away from
    // zero, black included.
    if (d <= 1e-6f) return {0.0f, 0.0f, mx};
    float h;
    if (mx == r) h = 60.0f * (g - b) / d;
    else if (mx == g) h = 60.0f * (b - r) / d + 120.0f;
    else h = 60.0f * (r - g) / d + 240.0f;
    // Only the red branch can go negative, when blue exceeds green: (255, 0, 128) gives about
    // -30.1, which becomes 329.9.
    if (h < 0.0f) h += 360.0f;
    return {h, d / mx, mx};
}

// Mean of the (2r+1)^2 window with replicated borders.
inline std::vector<float> refBoxBlur(const std::vector<float>& src, int w, int h, int r) {
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const int yy = std::min(std::max(y + dy, 0), h - 1), xx = std::min(std::max(x + dx, 0), w - 1);
                    sum += src[static_cast<size_t>(yy * w + xx)];
                }
            // The divisor is the full window even at the borders, because clamped coordinates
            // count repeated samples. With a single row {0, 3, 6} and r = 1, x = 0 sums 0 + 0 + 3
            // three times, and 9 / 9 gives 1.
            out[static_cast<size_t>(y * w + x)] = static_cast<float>(sum / ((2 * r + 1) * (2 * r + 1)));
        }
    return out;
}

// Bilinear resize sampling at (src / dst) (i + 0.5), clamped to the last sample.
inline std::vector<float> refBilinear(const std::vector<float>& src, int sw, int sh, int dw, int dh) {
    auto axis = [](int i, int s, int d, int& i0, int& i1, float& wgt) {
        // No half sample is subtracted, so even an equal-size resize blends neighbours: s = d = 2
        // puts i = 0 at 0.5, midway between samples 0 and 1.
        const float pos = (static_cast<float>(s) / d) * (i + 0.5f);
        i0 = std::min(std::max(static_cast<int>(pos), 0), s - 1);
        // At the last sample both indices coincide, so the weight no longer matters. For s = 2, d
        // = 4, i = 3 the position is 1.75 and the result is sample 1 itself.
        i1 = std::min(i0 + 1, s - 1);
        wgt = pos - i0;
    };
    std::vector<float> out(static_cast<size_t>(dw * dh));
    for (int y = 0; y < dh; ++y) {
        int y0, y1;
        float wy;
        axis(y, sh, dh, y0, y1, wy);
        for (int x = 0; x < dw; ++x) {
            int x0, x1;
            float wx;
            axis(x, sw, dw, x0, x1, wx);
            auto at = [&](int yy, int xx) { return src[static_cast<size_t>(yy * sw + xx)]; };
            const float top = (1 - wx) * at(y0, x0) + wx * at(y0, x1);
            const float bottom = (1 - wx) * at(y1, x0) + wx * at(y1, x1);
            out[static_cast<size_t>(y * dw + x)] = (1 - wy) * top + wy * bottom;
        }
    }
    return out;
}

}  // namespace dehaze_test

#endif
