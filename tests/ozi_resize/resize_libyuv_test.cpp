// NV12 resize beside libyuv's NV12Scale on the same smooth images.
//
// Both sample at pixel centres, but the filters differ: the exact routes here use fixed rounding
// chains and the general route samples chroma by nearest neighbour, while libyuv interpolates with its
// own fixed-point steps. On smooth images (samples change by at most about 2 levels per pixel) the two
// agree within the tolerances stated per case (maximum and mean absolute difference per plane).
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cmath>

#include "ozi_resize.h"
#include "yuv_ref.h"

using namespace yuvref;

namespace {

void fillSmooth(Yuv<uint8_t>& img) {
    for (int32_t r = 0; r < img.y.h; ++r)
        for (int32_t x = 0; x < img.y.w; ++x)
            img.y.at(r, x, 0) = uint8_t(128 + 100 * std::sin(x * 0.013 + r * 0.007) * std::cos(r * 0.011));
    for (int32_t r = 0; r < img.uv.h; ++r)
        for (int32_t x = 0; x < img.uv.w; ++x) {
            img.uv.at(r, x, 0) = uint8_t(128 + 90 * std::sin(x * 0.02 - r * 0.015));
            img.uv.at(r, x, 1) = uint8_t(128 + 90 * std::cos(x * 0.017 + r * 0.01));
        }
}

struct Diff {
    int max = 0;
    double mean = 0;
};

Diff compare(const Plane<uint8_t>& a, const Plane<uint8_t>& b) {
    Diff d;
    int64_t sum = 0, n = 0;
    for (int32_t r = 0; r < a.h; ++r)
        for (int32_t x = 0; x < a.w; ++x)
            for (int32_t c = 0; c < a.ch; ++c) {
                const int v = std::abs(int(a.at(r, x, c)) - int(b.at(r, x, c)));
                d.max = std::max(d.max, v);
                sum += v;
                ++n;
            }
    d.mean = double(sum) / double(n);
    return d;
}

TEST(ResizeLibyuv, Nv12AgreesWithNv12Scale) {
    struct Case {
        int32_t W, H, w, h;
        libyuv::FilterMode filter;
        int lumaMax;
        double lumaMean;
        int chromaMax;
        double chromaMean;
    };
    // Measured here: the general route's nearest chroma differs from interpolated chroma by 1.4 on
    // average; at 4x libyuv's chroma lies 1.6 from the centre-aligned bilinear value on average (this
    // path 0.3), at 2x the rounding chains of the luma rule add about 0.5.
    const Case cases[] = {
        {1000, 750, 500, 376, libyuv::kFilterBilinear, 1, 0.25, 5, 1.6},  // general
        {1000, 750, 500, 376, libyuv::kFilterBox, 1, 0.25, 5, 1.6},       // general
        {1024, 768, 512, 384, libyuv::kFilterBox, 0, 0.0, 0, 0.0},        // exact 2:1: identical
        {1024, 768, 256, 192, libyuv::kFilterBilinear, 1, 0.9, 1, 0.5},   // exact quarter
        {320, 240, 640, 480, libyuv::kFilterBilinear, 1, 0.6, 2, 0.3},    // exact 2x
        {160, 120, 640, 480, libyuv::kFilterBilinear, 2, 0.3, 5, 1.8},    // exact 4x
        {640, 480, 1000, 750, libyuv::kFilterBilinear, 1, 0.2, 5, 1.6},   // general enlargement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " -> " + std::to_string(c.w) + "x" +
                     std::to_string(c.h) + " filter " + std::to_string(int(c.filter)));
        Yuv<uint8_t> src(c.W, c.H), ours(c.w, c.h), peer(c.w, c.h);
        fillSmooth(src);
        YImage s = src.image(OZI_NV12), d = ours.image(OZI_NV12), p = peer.image(OZI_NV12);
        ASSERT_EQ(oziResize(&s, &d, nullptr), 0);
        ASSERT_EQ(libyuv::NV12Scale(s.data[0], s.stride[0], s.data[1], s.stride[1], c.W, c.H, p.data[0], p.stride[0],
                                    p.data[1], p.stride[1], c.w, c.h, c.filter),
                  0);
        const Diff y = compare(ours.y, peer.y), uv = compare(ours.uv, peer.uv);
        EXPECT_LE(y.max, c.lumaMax);
        EXPECT_LE(y.mean, c.lumaMean);
        EXPECT_LE(uv.max, c.chromaMax);
        EXPECT_LE(uv.mean, c.chromaMean);
    }
}

}  // namespace
