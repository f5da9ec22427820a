// Reference model of the frame conversions, written from their formulas: columns in whole groups of
// 16 take the fixed-point formulas, the others the float formulas.
#ifndef TESTS_CV_IMAGE_COLOR_REFERENCE_H
#define TESTS_CV_IMAGE_COLOR_REFERENCE_H

#include <algorithm>
#include <cstdint>

namespace colorref {

// floor(a * c / 32768) and min(255, (x + 32) >> 6); subtractions stop at 0.
inline int64_t mulhi(int64_t a, int64_t c) {
    const int64_t p = a * c;
    return p >= 0 ? p / 32768 : -((-p + 32767) / 32768);
}
inline int round6(int64_t x) { return static_cast<int>(std::min<int64_t>(255, (x + 32) >> 6)); }
inline int64_t sat0(int64_t x) { return x < 0 ? 0 : x; }

struct Yuv {
    int y, cb, cr;
};

inline Yuv rgbToYuvFixed(int r, int g, int b) {
    Yuv o;
    o.y = round6(mulhi(32 * r, 19595) + mulhi(64 * g, 19234) + mulhi(8 * b, 29884));
    o.cb = round6(sat0(sat0(32 * b + 8192 - mulhi(16 * r, 22111)) - mulhi(32 * g, 21712)));
    o.cr = round6(sat0(sat0(32 * r + 8192 - mulhi(32 * g, 27439)) - mulhi(8 * b, 21312)));
    return o;
}

inline int clampTruncate(float x) {
    if (x < 0.0f) return 0;
    if (x > 255.0f) return 255;
    return static_cast<int>(x);
}

inline Yuv rgbToYuvFloat(int ri, int gi, int bi) {
    const float r = static_cast<float>(ri), g = static_cast<float>(gi), b = static_cast<float>(bi);
    Yuv o;
    o.y = clampTruncate(0.299f * r + 0.587f * g + 0.114f * b + 0.5f);
    o.cb = clampTruncate(-0.1687f * r - 0.3313f * g + 0.5f * b + 128.0f + 0.5f);
    o.cr = clampTruncate(0.5f * r - 0.4187f * g - 0.0813f * b + 128.0f + 0.5f);
    return o;
}

struct Rgb {
    int r, g, b;
};

inline Rgb yuvToRgbFixed(int y, int u, int v) {
    Rgb o;
    o.r = round6(sat0(64 * y + mulhi(128 * v, 22970) - 11485));
    o.g = round6(sat0(sat0(64 * y + 8669 - mulhi(32 * u, 22553)) - mulhi(64 * v, 23400)));
    o.b = round6(sat0(64 * y + mulhi(128 * u, 29032) - 14516));
    return o;
}

inline Rgb yuvToRgbFloat(int yi, int ui, int vi) {
    const float y = static_cast<float>(yi), u = static_cast<float>(ui - 128), v = static_cast<float>(vi - 128);
    Rgb o;
    o.r = clampTruncate(y + 1.402f * v + 0.5f);
    o.g = clampTruncate(y - 0.344f * u - 0.714f * v + 0.5f);
    o.b = clampTruncate(y + 1.772f * u + 0.5f);
    return o;
}

// Whether column c of a row of `width` pixels lies in a whole group of 16.
inline bool inVectorGroup(int c, int width) { return c < width / 16 * 16; }

}  // namespace colorref

#endif
