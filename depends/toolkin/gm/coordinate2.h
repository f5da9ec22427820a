// Geometry of the support library: float points and point lists built from the host's integer
// points, rectangles with inclusive pixel bounds, and the small range helpers of the painter.
#ifndef TOOLKIN_GM_COORDINATE2_H
#define TOOLKIN_GM_COORDINATE2_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ydk_types.h"

// Float point.
struct Coordinate2 {
    float x = 0.f;
    float y = 0.f;

    Coordinate2() = default;
    Coordinate2(float px, float py) : x(px), y(py) {}

    Coordinate2 operator+(const Coordinate2& o) const { return Coordinate2(x + o.x, y + o.y); }
    Coordinate2 operator/(float d) const { return Coordinate2(x / d, y / d); }
};

// Ordered list of float points, owned by value.
class Coordinate2s {
public:
    Coordinate2s() = default;
    // One point per YPoint, in order; a count below 1 gives an empty list. A null array is a
    // programming error and stops the process.
    Coordinate2s(const YPoint* ppoint, int count);

    size_t size() const { return mPoints.size(); }
    bool empty() const { return mPoints.empty(); }
    // No range check.
    Coordinate2& at(size_t i) { return mPoints[i]; }
    const Coordinate2& at(size_t i) const { return mPoints[i]; }
    void push_back(const Coordinate2& p) { mPoints.push_back(p); }

    // Points range.x to range.y inclusive; empty when range.y < range.x. Indices outside the list are
    // limited to it.
    Coordinate2s slice(const YPoint& range) const;
    // Every point multiplied component-wise by s.
    Coordinate2s scale(const Coordinate2& s) const;

    std::vector<Coordinate2>::const_iterator begin() const { return mPoints.begin(); }
    std::vector<Coordinate2>::const_iterator end() const { return mPoints.end(); }

private:
    std::vector<Coordinate2> mPoints;
};

// Rectangle with inclusive bounds; width = right - left + 1 and height = bottom - top + 1.
// A standard rectangle has even left and top and odd right and bottom, so it covers whole 2 x 2
// blocks of a 4:2:0 image.
class Rect {
public:
    // Empty rectangle (0, 0) to (-1, -1): width and height 0.
    Rect() : Rect(0, 0, -1, -1) {}
    // Left and top from the first point, right and bottom from the second.
    Rect(const YPoint& leftTop, const YPoint& rightBottom);
    Rect(int32_t left, int32_t top, int32_t right, int32_t bottom);

    bool isStandard() const;
    // Left and top down to even, right and bottom up to odd.
    Rect& standardize();

    int32_t left() const { return mLeft; }
    int32_t right() const { return mRight; }
    int32_t top() const { return mTop; }
    int32_t bottom() const { return mBottom; }
    int32_t width() const { return mWidth; }
    int32_t height() const { return mHeight; }

private:
    void updateSize();

    int32_t mLeft;
    int32_t mRight;
    int32_t mTop;
    int32_t mBottom;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
};

// n rounded up to a multiple of 8.
int alignUp8(int n);

namespace range_ops {

template <typename T>
struct Identity {
    using type = T;
};

// low <= value <= high, the bounds taken in the value's type.
template <typename T>
constexpr bool isInRangeCC(T value, typename Identity<T>::type low, typename Identity<T>::type high) {
    return low <= value && value <= high;
}

// 0 <= x < width and 0 <= y < height.
inline bool isCoordInImage(int32_t x, int32_t y, const YImage& img) {
    return x >= 0 && x < img.width && y >= 0 && y < img.height;
}
inline bool isCoordInImage(const YPoint& p, const YImage& img) { return isCoordInImage(p.x, p.y, img); }

}  // namespace range_ops

#endif
