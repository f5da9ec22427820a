/*
 * Converts integer points to float lists and derives rectangle sizes from inclusive bounds. List
 * operations build a new list and leave the source untouched, whereas standardize changes the
 * rectangle in place. Width and height are stored, so code that moves a bound must call updateSize
 * afterwards.
 */
#include "gm/coordinate2.h"

#include <algorithm>
#include <limits>

#include "log/xlog.h"

namespace {

int32_t clampToInt32(int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<int32_t>::min()),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

Coordinate2s::Coordinate2s(const YPoint* ppoint, int count) {
    if (ppoint == nullptr) {
        xlog::assertionFailed("ppoint != nullptr", __FILE__, __LINE__, "Coordinate2s::Coordinate2s(const YPoint *, int)");
    }
    // Must precede the reserve: a negative count cast to size_t would request a huge allocation.
    if (count < 1) return;
    mPoints.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        mPoints.emplace_back(static_cast<float>(ppoint[i].x), static_cast<float>(ppoint[i].y));
    }
}

Coordinate2s Coordinate2s::slice(const YPoint& range) const {
    Coordinate2s out;
    if (mPoints.empty()) return out;
    const int64_t first = std::max<int64_t>(range.x, 0);
    const int64_t last = std::min<int64_t>(range.y, static_cast<int64_t>(mPoints.size()) - 1);
    // With five points, range (-2, 9) becomes 0 to 4, while (7, 9) becomes 7 to 4 and yields
    // nothing.
    if (last < first) return out;
    out.mPoints.assign(mPoints.begin() + first, mPoints.begin() + last + 1);
    return out;
}

Coordinate2s Coordinate2s::scale(const Coordinate2& s) const {
    Coordinate2s out;
    out.mPoints.reserve(mPoints.size());
    for (const Coordinate2& p : mPoints) out.mPoints.emplace_back(p.x * s.x, p.y * s.y);
    return out;
}

Rect::Rect(const YPoint& leftTop, const YPoint& rightBottom)
    : mLeft(leftTop.x), mRight(rightBottom.x), mTop(leftTop.y), mBottom(rightBottom.y) {
    updateSize();
}

Rect::Rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
    : mLeft(left), mRight(right), mTop(top), mBottom(bottom) {
    updateSize();
}

bool Rect::isStandard() const {
    return (mLeft & 1) == 0 && (mRight & 1) == 1 && (mTop & 1) == 0 && (mBottom & 1) == 1;
}

// Bounds only move outwards, negative ones too: left -3 becomes -4, right 4 becomes 5.
Rect& Rect::standardize() {
    mLeft &= ~1;
    mTop &= ~1;
    mRight |= 1;
    mBottom |= 1;
    updateSize();
    return *this;
}

void Rect::updateSize() {
    // Extreme bounds saturate instead of wrapping.
    mWidth = clampToInt32(static_cast<int64_t>(mRight) - mLeft + 1);
    mHeight = clampToInt32(static_cast<int64_t>(mBottom) - mTop + 1);
}

// Adds in 64 bits so that n near the int maximum cannot overflow; 9 gives 16, 8 stays 8.
int alignUp8(int n) { return clampToInt32((static_cast<int64_t>(n) + 7) & ~static_cast<int64_t>(7)); }
