/*
 * Draws squares, lines and closed polygons into the first plane of an image and flood-fills
 * regions there, leaving any chroma plane untouched. Everything drawn ends in drawPoint: polygons
 * are made of lines, and lines of clipped squares. The contour fill combines both halves, drawing
 * the outline first so that it stops the flood that follows. Arguments are checked before pixels
 * are written, but a failure halfway through a polygon leaves the edges already drawn in the
 * image.
 */
#include "cv/img_painter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "gm/coordinate2.h"
#include "log/xlog.h"

namespace cv {
namespace {

// The 64-bit row index keeps the offset from overflowing an int on large images.
inline uint8_t* rowPtr(const YImage& img, int64_t y) { return img.data[0] + y * img.stride[0]; }

}  // namespace

int drawPoint(const YImage& img, int x, int y, int value, int radiusArg) {
    XCHECK_RET(img.data[0] != nullptr, YDKResultInvalidParam);
    // Taken as unsigned, so negative values fail the range checks.
    const uint32_t val = static_cast<uint32_t>(value);
    const uint32_t radius = static_cast<uint32_t>(radiusArg);
    XCHECK_RET(range_ops::isInRangeCC(val, 0, 255), YDKResultInvalidParam);
    XCHECK_RET(range_ops::isInRangeCC(radius, 0, 15), YDKResultInvalidParam);
    if (!range_ops::isCoordInImage(x, y, img)) {
        XLOGE("point(%d,%d) out of img(%d,%d)! (%s:%d)", x, y, img.width, img.height, __FILE__, __LINE__);
        return YDKResultInvalidParam;
    }
    XCHECK_RET(img.format == YImageFormat::kYIFormatGray || img.format == YImageFormat::kYIFormatNV12 ||
                   img.format == YImageFormat::kYIFormatNV21,
               YDKResultInvalidParam);

    // Back to int, because y - r may be negative and must not wrap. The centre lies inside the
    // image, so the clipped square holds at least one pixel: x = 1 with radius 3 in a width of 10
    // gives columns 0 to 4.
    const int r = static_cast<int>(radius);
    const int y0 = std::max(0, y - r);
    const int y1 = std::min(y + r, img.height - 1);
    const int x0 = std::max(0, x - r);
    const int x1 = std::min(x + r, img.width - 1);
    for (int row = y0; row <= y1; ++row) {
        std::memset(rowPtr(img, row) + x0, static_cast<int>(val), static_cast<size_t>(x1 - x0 + 1));
    }
    return YDKResultSuccess;
}

int drawLine(const YImage& img, const YPoint& from, const YPoint& to, int value, int radius) {
    // Equal end points would make n zero and the steps a division by zero.
    if (from.x == to.x && from.y == to.y) return drawPoint(img, from.x, from.y, value, radius);

    // Drawing the start first also checks the image, value and radius. The start must lie inside
    // the image, while the end may lie outside.
    int err = drawPoint(img, from.x, from.y, value, radius);
    XCHECK_RET(err == YDKResultSuccess, err);

    // 64-bit differences: any pair of 32-bit points is a valid line.
    const int64_t dx = static_cast<int64_t>(to.x) - from.x;
    const int64_t dy = static_cast<int64_t>(to.y) - from.y;
    // The longer axis moves exactly one pixel per step and the other at most one, so the line has
    // no gaps. From (2, 3) to (12, 8), n is 10 and the steps are 1 and 0.5; the first point after
    // the start is (3, 4).
    const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    const float stepX = static_cast<float>(dx) / static_cast<float>(n);
    const float stepY = static_cast<float>(dy) / static_cast<float>(n);
    const float fx = static_cast<float>(from.x);
    const float fy = static_cast<float>(from.y);
    const float maxX = static_cast<float>(img.width - 1);
    const float maxY = static_cast<float>(img.height - 1);
    // True when a coordinate can no longer change: it does not move, or it is already clamped at
    // the border it moves towards.
    auto held = [](float p, float step, float maxP) {
        return step == 0.f || (step > 0.f && p >= maxP) || (step < 0.f && p <= 0.f);
    };
    auto xHeld = [&](float p) { return held(p, stepX, maxX); };
    auto yHeld = [&](float p) { return held(p, stepY, maxY); };
    int lastX = from.x;
    int lastY = from.y;
    for (int64_t i = 1; i <= n; ++i) {
        const float fi = static_cast<float>(i);
        // Clamped in floats before the truncation, which then always fits an int.
        const float px = std::max(std::min(fx + fi * stepX + 0.5f, maxX), 0.f);
        const float py = std::max(std::min(fy + fi * stepY + 0.5f, maxY), 0.f);
        const int x = static_cast<int>(px);
        const int y = static_cast<int>(py);
        // Squares are idempotent: a point equal to the previous one changes nothing.
        if (x != lastX || y != lastY) {
            lastX = x;
            lastY = y;
            err = drawPoint(img, x, y, value, radius);
            XCHECK_RET(err == YDKResultSuccess, err);
        }
        // Both coordinates held at a border they move away from: the rest of the line is this point.
        if (xHeld(px) && yHeld(py)) break;
    }
    return YDKResultSuccess;
}

int drawPolygon(const YImage& img, const std::vector<YPoint>& points, int value, int radiusArg) {
    XCHECK_RET(img.data[0] != nullptr, YDKResultInvalidParam);
    XCHECK_RET(points.size() >= 3, YDKResultInvalidParam);
    const uint32_t val = static_cast<uint32_t>(value);
    const uint32_t radius = static_cast<uint32_t>(radiusArg);
    XCHECK_RET(range_ops::isInRangeCC(val, 0, 255), YDKResultInvalidParam);
    XCHECK_RET(range_ops::isInRangeCC(radius, 0, 15), YDKResultInvalidParam);
    XCHECK_RET(img.format == YImageFormat::kYIFormatGray || img.format == YImageFormat::kYIFormatNV12 ||
                   img.format == YImageFormat::kYIFormatNV21,
               YDKResultInvalidParam);

    // Each point starts one edge, so every point has to lie inside the image; drawLine rejects a
    // start outside it.
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const int retLine = drawLine(img, points[i], points[i + 1], value, radiusArg);
        XCHECK_RET(retLine == YDKResultSuccess, retLine);
    }
    return drawLine(img, points.back(), points.front(), value, radiusArg);
}

int floodFill(const YImage& img, const YPoint& seed, int target, int fill) {
    XCHECK_RET(img.data[0] != nullptr, YDKResultInvalidParam);
    XCHECK_RET(range_ops::isCoordInImage(seed, img), YDKResultInvalidParam);
    XCHECK_RET(img.format == YImageFormat::kYIFormatGray || img.format == YImageFormat::kYIFormatNV12 ||
                   img.format == YImageFormat::kYIFormatNV21,
               YDKResultInvalidParam);

    // Only the low byte counts, so -1 means 255 and 256 means 0; the equality test below has to
    // compare these bytes, not the ints.
    const uint8_t tv = static_cast<uint8_t>(target);
    const uint8_t fv = static_cast<uint8_t>(fill);
    // Replacing a value by itself changes nothing (and would never run out of points to visit).
    if (tv == fv) return YDKResultSuccess;

    const int w = img.width;
    const int h = img.height;
    // An explicit stack instead of recursion, so a large region cannot exhaust the call stack.
    std::deque<YPoint> stack;
    stack.push_back(seed);
    while (!stack.empty()) {
        const YPoint p = stack.back();
        stack.pop_back();
        uint8_t* row = rowPtr(img, p.y);
        if (row[p.x] == tv) {
            row[p.x] = fv;
        } else if (row[p.x] == fv) {
            continue;
        }

        int right = p.x;
        for (int x = p.x + 1; x < w && row[x] == tv; ++x) {
            row[x] = fv;
            right = x;
        }
        int left = p.x;
        for (int x = p.x - 1; x >= 0 && row[x] == tv; --x) {
            row[x] = fv;
            left = x;
        }

        // Only the columns of the span itself are examined above and below, so regions touching
        // just at a corner are not joined.
        for (const int ny : {p.y + 1, p.y - 1}) {
            if (ny < 0 || ny >= h) continue;
            const uint8_t* adj = rowPtr(img, ny);
            // The last target pixel of every run in the span seeds that run.
            for (int a = left; a < right; ++a) {
                if (adj[a] == tv && adj[a + 1] != tv) stack.push_back(YPoint{a, ny});
            }
            if (adj[right] == tv) stack.push_back(YPoint{right, ny});
        }
    }
    return YDKResultSuccess;
}

int fillContour(const YImage& img, const std::vector<YPoint>& contour, const YPoint& seed, int target, int fill) {
    XCHECK_RET(img.data[0] != nullptr, YDKResultInvalidParam);
    XCHECK_RET(contour.size() >= 3, YDKResultInvalidParam);
    XCHECK_RET(range_ops::isCoordInImage(seed, img), YDKResultInvalidParam);
    XCHECK_RET(img.format == YImageFormat::kYIFormatGray || img.format == YImageFormat::kYIFormatNV12 ||
                   img.format == YImageFormat::kYIFormatNV21,
               YDKResultInvalidParam);

    // drawPolygon rejects values outside 0 to 255, whereas floodFill takes the low byte itself;
    // the mask gives both the same byte. Radius 0 suffices as a barrier, because the fill does not
    // pass diagonally between outline pixels.
    int err = drawPolygon(img, contour, fill & 0xFF, 0);
    XCHECK_RET(err == YDKResultSuccess, err);
    // A seed lying on the outline already holds the fill value, so nothing more is filled and the
    // call still succeeds.
    err = floodFill(img, seed, target, fill);
    XCHECK_RET(err == YDKResultSuccess, err);
    return YDKResultSuccess;
}

}  // namespace cv
