// Reference painter for the tests, written from the drawing rules on plane 0 of a YImage: a square
// cut to the image, a line of squares at trunc(from + i * step + 0.5) clamped to the image, and the
// 4-connected component of the target value holding the seed, replaced by the fill value.
#ifndef ZELO_TESTS_REFERENCE_PAINTER_H
#define ZELO_TESTS_REFERENCE_PAINTER_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "ydk_types.h"

namespace refpaint {

inline uint8_t& px(const YImage& img, int x, int y) {
    return img.data[0][static_cast<int64_t>(y) * img.stride[0] + x];
}

inline void point(const YImage& img, int x, int y, uint8_t v, int r) {
    for (int yy = std::max(0, y - r); yy <= std::min(y + r, img.height - 1); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(x + r, img.width - 1); ++xx) px(img, xx, yy) = v;
}

inline void line(const YImage& img, YPoint a, YPoint b, uint8_t v, int r) {
    point(img, a.x, a.y, v, r);
    const int dx = b.x - a.x;
    const int dy = b.y - a.y;
    const int n = std::max(std::abs(dx), std::abs(dy));
    if (n == 0) return;
    const float sx = static_cast<float>(dx) / static_cast<float>(n);
    const float sy = static_cast<float>(dy) / static_cast<float>(n);
    for (int i = 1; i <= n; ++i) {
        int x = static_cast<int>(static_cast<float>(a.x) + static_cast<float>(i) * sx + 0.5f);
        int y = static_cast<int>(static_cast<float>(a.y) + static_cast<float>(i) * sy + 0.5f);
        x = std::max(std::min(x, img.width - 1), 0);
        y = std::max(std::min(y, img.height - 1), 0);
        point(img, x, y, v, r);
    }
}

inline void flood(const YImage& img, YPoint seed, uint8_t target, uint8_t fill) {
    if (px(img, seed.x, seed.y) != target) return;
    std::deque<YPoint> q{seed};
    px(img, seed.x, seed.y) = fill;
    while (!q.empty()) {
        const YPoint p = q.front();
        q.pop_front();
        const YPoint nb[4] = {{p.x + 1, p.y}, {p.x - 1, p.y}, {p.x, p.y + 1}, {p.x, p.y - 1}};
        for (const YPoint& n : nb) {
            if (n.x < 0 || n.y < 0 || n.x >= img.width || n.y >= img.height) continue;
            if (px(img, n.x, n.y) != target) continue;
            px(img, n.x, n.y) = fill;
            q.push_back(n);
        }
    }
}

}  // namespace refpaint

#endif
