// Pixel access and image set-up shared by the low-light tests.
#ifndef TESTS_LOWLIGHTEN_TEST_UTIL_H
#define TESTS_LOWLIGHTEN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "cv/ximage.h"

namespace lltest {

constexpr int kSmall = 512;  // side of the curve's working images and of the skin mask

inline uint8_t& at(const YImage& img, int x, int y, int plane = 0) {
    return img.data[plane][static_cast<int64_t>(y) * img.stride[plane] + x];
}

inline void fillPlane(const YImage& img, int plane, int rows, int cols, const std::function<uint8_t(int, int)>& f) {
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) at(img, x, y, plane) = f(x, y);
}

inline cv::XImage alloc(int w, int h, uint32_t format) {
    cv::XImage img(nullptr, w, h, format);
    EXPECT_TRUE(img.isValid());
    return img;
}

}  // namespace lltest

#endif
