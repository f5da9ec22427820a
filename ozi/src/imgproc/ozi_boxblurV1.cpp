// Box-blur entries: the whole-image and row-band blurs with replicated borders (16-bit here, GRAY_U8
// handed to oziBoxBlurRows) and the border variant for the 8-bit, 16-bit and float gray formats.
#include <cstdint>

#include "../oziBase/ozi_boxblur.hpp"
#include "oziBase/ozi_log.h"
#include "ozi_boxblur.h"
#include "ozi_image.h"

namespace {

bool sameSize(const YImage& a, const YImage& b) { return a.width == b.width && a.height == b.height; }

// Size rules shared by every entry: 0 or 4.
int checkGeometry(const YImage& src, int64_t w, int first, int last) {
    // The band must hold more rows than the window: radius 2 gives w = 5, so the band [0, 5) gets
    // 4 and [0, 6) passes. w stays 64-bit, so a huge radius is refused here and does not wrap.
    if (src.width < 32 || w >= last - first || src.width < w || src.height < 24) return 4;
    return 0;
}

// Adds the checks that depend on the sample size to those already made by oziBoxBlurV1BorderRows,
// which must run first because the planes are read here without a test. Every refusal comes before
// boxBlurBand, whose result is returned unchanged.
template <typename T>
int borderTyped(const YImage& src, YImage& dst, int radius, int first, int last, ozi::BoxBorder border) {
    const int bytes = static_cast<int>(sizeof(T));
    if (src.data[0] == dst.data[0] || ozi::boxPlanesOverlap(src, dst, bytes)) return 3;
    if (!sameSize(src, dst) || !ozi::boxRowsAligned(src, bytes) || !ozi::boxRowsAligned(dst, bytes)) return 3;
    // Widening comes before the multiplication: radius 2147483647 gives 4294967295, more than a
    // 32-bit int holds.
    const int64_t w = 2 * static_cast<int64_t>(radius) + 1;
    if (checkGeometry(src, w, first, last) != 0) return 4;
    // For uint16_t, radius 90 can sum to 181 x 181 x 65535 = 2146992135, just under 2^31, while
    // radius 91 can reach 183 x 183 x 65535 = 2194701615, which is past it.
    if (!ozi::boxWindowFits<T>(w)) return 4;
    return ozi::boxBlurBand<T>(src, dst, radius, first, last, border, 11);
}

}  // namespace

extern "C" {

// The null test has to precede the read of src->height. That height is then checked against
// dst->height, so a destination shorter than the source is refused with 3.
int oziBoxBlurV1(const YImage* src, YImage* dst, int radius) {
    if (src == nullptr || dst == nullptr) return 3;
    return oziBoxBlurV1Rows(src, dst, radius, 0, src->height);
}

int oziBoxBlurV1Rows(const YImage* src, YImage* dst, int radius, int first, int last) {
    if (src == nullptr || dst == nullptr) return 3;
    if (radius < 1 || src->data[0] == dst->data[0]) return 3;
    OZI_CHECK_RET(oziImageCheck(src));
    OZI_CHECK_RET(oziImageCheck(dst));
    OZI_CHECK_RET(oziCheckRowRange(dst->height, first, last));
    const int64_t w = 2 * static_cast<int64_t>(radius) + 1;
    // Stands before the format switch, so a band that is too small gives 4 whatever the format is.
    if (checkGeometry(*src, w, first, last) != 0) return 4;

    int ret = 0;
    switch (src->format) {
        case OZI_GRAY_U16:
        case OZI_GRAY_S16: {
            // Both formats have 2-byte samples, so one set of overlap and alignment tests serves
            // them; only the window limit and the sample type differ below.
            if (dst->format != src->format || !sameSize(*src, *dst) || ozi::boxPlanesOverlap(*src, *dst, 2) ||
                !ozi::boxRowsAligned(*src, 2) || !ozi::boxRowsAligned(*dst, 2)) {
                return 3;
            }
            if (src->format == OZI_GRAY_U16) {
                if (!ozi::boxWindowFits<uint16_t>(w)) return 4;
                ret = ozi::boxBlurBand<uint16_t>(*src, *dst, radius, first, last, ozi::BoxBorder::Replicate, 101);
            } else {
                if (!ozi::boxWindowFits<int16_t>(w)) return 4;
                ret = ozi::boxBlurBand<int16_t>(*src, *dst, radius, first, last, ozi::BoxBorder::Replicate, 101);
            }
            if (ret != 0) {
                OZI_LOG_PTR(nullptr);
                OZI_LOG_RET(ret);
            }
            return ret;
        }
        case OZI_GRAY:
            if (dst->format != OZI_GRAY || !sameSize(*src, *dst)) return 3;
            return oziBoxBlurRows(src, dst, radius, first, last);
        default:
            return 3;
    }
}

int oziBoxBlurV1Border(const YImage* src, YImage* dst, int radius, int8_t border) {
    if (src == nullptr || dst == nullptr) return 3;
    return oziBoxBlurV1BorderRows(src, dst, radius, 0, src->height, border);
}

int oziBoxBlurV1BorderRows(const YImage* src, YImage* dst, int radius, int first, int last, int8_t border) {
    OZI_CHECK_RET(oziImageCheck(src));
    OZI_CHECK_RET(oziImageCheck(dst));
    OZI_CHECK_RET(oziCheckRowRange(dst->height, first, last));
    // The cast folds negative values into the same test: border -1 becomes 255 and is refused,
    // which leaves only 0 and 1 for the choice of rule below.
    if (radius < 1 || static_cast<uint8_t>(border) >= 2) return 3;
    if (src->format != dst->format) return 3;
    const auto rule = border == OZI_BORDER_REPLICATE ? ozi::BoxBorder::Replicate : ozi::BoxBorder::Reflect101;
    switch (src->format) {
        case OZI_GRAY:
            return borderTyped<uint8_t>(*src, *dst, radius, first, last, rule);
        case OZI_GRAY_U16:
            return borderTyped<uint16_t>(*src, *dst, radius, first, last, rule);
        case OZI_GRAY_S16:
            return borderTyped<int16_t>(*src, *dst, radius, first, last, rule);
        case OZI_GRAY_FLOAT:
            return borderTyped<float>(*src, *dst, radius, first, last, rule);
        default:
            return 4;
    }
}

}  // extern "C"
