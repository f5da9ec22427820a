// Test images and the naive box-blur reference.
#ifndef TESTS_OZI_BLUR_TEST_UTIL_H
#define TESTS_OZI_BLUR_TEST_UTIL_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "ozi_image.h"

namespace blurtest {

template <typename T>
constexpr uint32_t formatOf() {
    if (std::is_same<T, uint8_t>::value) return OZI_GRAY;
    if (std::is_same<T, uint16_t>::value) return OZI_GRAY_U16;
    if (std::is_same<T, int16_t>::value) return OZI_GRAY_S16;
    return OZI_GRAY_FLOAT;
}

// One gray plane with a row pitch of `pad` samples more than the width.
template <typename T>
struct Plane {
    int w = 0, h = 0, pitch = 0;
    std::vector<T> px;
    // px is sized from pitch, so pitch has to stay declared before it.
    Plane(int width, int height, int pad = 3) : w(width), h(height), pitch(width + pad), px(size_t(pitch) * height) {}
    T& at(int x, int y) { return px[size_t(y) * pitch + x]; }
    T at(int x, int y) const { return px[size_t(y) * pitch + x]; }
    YImage image(uint32_t format = formatOf<T>()) {
        YImage im{};
        im.format = format;
        im.width = w;
        im.height = h;
        im.data[0] = reinterpret_cast<uint8_t*>(px.data());
        im.stride[0] = pitch * int(sizeof(T));
        return im;
    }
    // Like random(), this also writes the padding, so a kernel that reads past the width picks up
    // live values there.
    void fill(T v) { std::fill(px.begin(), px.end(), v); }
    void random(std::mt19937& rng) {
        if constexpr (std::is_floating_point<T>::value) {
            std::uniform_real_distribution<float> d(-1.0f, 1.0f);
            for (auto& v : px) v = d(rng);
        } else {
            // Drawn as int because the standard distribution is not defined for 8-bit types; the
            // bounds are those of T, so the cast loses nothing.
            std::uniform_int_distribution<int> d(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
            for (auto& v : px) v = T(d(rng));
        }
    }
    // Compares the pixels and skips the padding; the other plane must be at least as large as this
    // one.
    bool operator==(const Plane& o) const {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!(at(x, y) == o.at(x, y))) return false;
        return true;
    }
};

// Without `replicate` the index is mirrored and the edge sample is not repeated: for n = 5, -2
// gives 2 and 5 gives 3. One reflection is done per side, so the window may reach at most n - 1
// samples past an edge.
inline int mapIndex(int j, int n, bool replicate) {
    if (replicate) return std::min(std::max(j, 0), n - 1);
    if (j < 0) j = -j;
    if (j > n - 1) j = 2 * (n - 1) - j;
    return j;
}

// Exact box sums (double holds every integer sum here exactly) by plain summation over the window.
template <typename T>
std::vector<double> boxSums(const Plane<T>& p, int r, bool replicate) {
    std::vector<double> rows(size_t(p.w) * p.h), out(size_t(p.w) * p.h);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            double s = 0;
            for (int k = -r; k <= r; ++k) s += double(p.at(mapIndex(x + k, p.w, replicate), y));
            rows[size_t(y) * p.w + x] = s;
        }
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            double s = 0;
            for (int k = -r; k <= r; ++k) s += rows[size_t(mapIndex(y + k, p.h, replicate)) * p.w + x];
            out[size_t(y) * p.w + x] = s;
        }
    return out;
}

// The stated output rule: integer formats (S * t + 2^30) >> 31 with t = 2^31 / w^2 truncated,
// clamped; float S / w^2 (returned unrounded, compared with a tolerance).
template <typename T>
double expectedPixel(double boxSum, int r) {
    const int64_t w = 2 * r + 1;
    if constexpr (std::is_floating_point<T>::value) {
        return boxSum / double(w * w);
    } else {
        // For r = 1, t is 2^31 / 9 = 238609294. A box sum of 900 then comes out just under 100,
        // and the added half brings the result to 100 where plain truncation would give 99.
        const int64_t t = int64_t(0x80000000u / uint32_t(w * w));
        int64_t v = (int64_t(boxSum) * t + (int64_t(1) << 30));
        // Division truncates toward zero while the shift in the rule rounds down, so negative
        // values are rounded away from zero here: v = -1 gives -1, not 0.
        v = v >= 0 ? v / (int64_t(1) << 31) : -((-v + (int64_t(1) << 31) - 1) / (int64_t(1) << 31));
        return double(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    }
}

}  // namespace blurtest

#endif
