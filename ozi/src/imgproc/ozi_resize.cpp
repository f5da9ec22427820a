// Resize entries (whole images, row bands, gray rows into a band buffer), the exact-quarter route of
// NV12/NV21, the format dispatcher and the RGBA to BGR resize.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../oziBase/ozi_boxblur.hpp"
#include "../oziBase/ozi_resize_bilinear.h"
#include "oziBase/ozi_log.h"
#include "oziBase/ozi_resizer.h"
#include "ozi_image.h"
#include "ozi_resize.h"
#include "ozi_resize_yuv.h"

namespace {

// The three checks of every entry, in order; the first failure is logged and returned.
#define OZI_RESIZE_CHECKS(src, dst, first, last)                      \
    do {                                                              \
        OZI_CHECK_RET(oziImageCheck(src));                            \
        OZI_CHECK_RET(oziImageCheck(dst));                            \
        OZI_CHECK_RET(oziCheckRowRange((dst)->height, (first), (last))); \
    } while (0)

// Gates the luma-only conversions to and from gray. Formats 19 and 20 have no case of their own in
// the dispatcher's switch, so resizing one of them to itself returns 4.
bool isYuv420Or444(uint32_t f) { return f == OZI_NV12 || f == OZI_NV21 || f == 19 || f == 20; }

// Handles chroma and luma as two independent reductions. Both round the band ends down to a luma
// row pair, so neighbouring bands still meet: [0, 3) gives chroma row 0 and luma rows 0 to 1, and
// [3, 8) gives chroma rows 1 to 3 and luma rows 2 to 7.
int quarterRoute(const YImage* src, YImage* dst, int32_t first, int32_t last) {
    // Copies of the descriptors, not of the pixels: oziResizeQuarterY accepts gray only, and the
    // caller's format field must stay as it is.
    YImage ySrc = *src, yDst = *dst;
    ySrc.format = yDst.format = OZI_GRAY;
    const YImage uvSrc = ozi::chromaView(*src, OZI_UV_U8);
    YImage uvDst = ozi::chromaView(*dst, OZI_UV_U8);
    OZI_CHECK_RET(oziResizeQuarterUV(&uvSrc, &uvDst, first / 2, last / 2));
    OZI_CHECK_RET(oziResizeQuarterY(&ySrc, &yDst, first & ~1, last & ~1));
    return 0;
}

}  // namespace

extern "C" {

int oziResize(const YImage* src, YImage* dst, void* memHandle) {
    OZI_CHECK_RET(oziImageCheck(src));
    OZI_CHECK_RET(oziImageCheck(dst));
    return oziResizeRows(src, dst, 0, dst->height, memHandle);
}

int oziResizeRows(const YImage* src, YImage* dst, int32_t first, int32_t last, void* memHandle) {
    // The check macro reads dst->height, so null descriptors are turned away first.
    if (src == nullptr || dst == nullptr) return 3;
    OZI_RESIZE_CHECKS(src, dst, first, last);
    // Exact 4:1 in both directions, for example 1920 x 1080 to 480 x 270. Destinations narrower
    // than 16 go on to oziResizeNv12, whose general path interpolates luma and picks the nearest
    // chroma pair.
    if (src->format == dst->format && (src->format == OZI_NV12 || src->format == OZI_NV21) &&
        src->width == 4 * dst->width && src->height == 4 * dst->height && dst->width >= 16) {
        return quarterRoute(src, dst, first, last);
    }
    return oziResizeMode(src, dst, first, last, memHandle);
}

int oziResizeGrayRowsToBand(const YImage* src, int32_t dstWidth, int32_t dstHeight, int32_t first, int32_t last,
                            uint8_t* band, int32_t bandStride, void* memHandle) {
    OZI_CHECK_RET(oziImageCheck(src));
    OZI_CHECK_RET(src->format == OZI_GRAY ? 0 : 3);
    // The destination has no descriptor here, so its size is checked by hand.
    OZI_CHECK_RET((dstWidth < 1 || dstWidth > OZI_MAX_SIDE || dstHeight < 1 || dstHeight > OZI_MAX_SIDE) ? 3 : 0);
    OZI_CHECK_RET(oziCheckRowRange(dstHeight, first, last));
    OZI_CHECK_RET((band == nullptr || bandStride < dstWidth) ? 3 : 0);
    // This descriptor serves the overlap test alone. Its height is that of the band, so rows [100,
    // 140) are tested as the 40 rows the caller's buffer really holds.
    YImage bandImage{};
    bandImage.format = OZI_GRAY;
    bandImage.width = dstWidth;
    bandImage.height = last - first;
    bandImage.stride[0] = bandStride;
    bandImage.data[0] = band;
    OZI_CHECK_RET(ozi::boxPlanesOverlap(*src, bandImage, 1) ? 3 : 0);
    // The full dstHeight is passed along with the band, because the vertical scale follows from
    // the whole image and not from the number of rows asked for.
    return oziResizeGrayBandU8(memHandle, src, dstWidth, dstHeight, first, last, band, bandStride);
}

// Repeats the checks for callers that come here directly. The exact-quarter route is chosen in
// oziResizeRows, so a 4:1 NV12 resize started here takes the general path of oziResizeNv12.
int oziResizeMode(const YImage* src, YImage* dst, int32_t first, int32_t last, void* memHandle) {
    OZI_RESIZE_CHECKS(src, dst, first, last);
    return oziResizeDispatch(src, dst, first, last, memHandle);
}

// Checks nothing itself: descriptors and band must have passed the entry checks. In the
// oziResizeTyped calls the template type is the element type and the last argument the number of
// interleaved elements per pixel.
int oziResizeDispatch(const YImage* src, YImage* dst, int32_t first, int32_t last, void* memHandle) {
    if (src->format == dst->format) {
        switch (src->format) {
            case 1:
                return oziResizeTyped<uint8_t>(memHandle, src, dst, first, last, 3);
            case 2:
                return oziResizeRgb(memHandle, src, dst, first, last);
            case 4:
            case 6:
            case 7:
                return oziResizeTyped<uint8_t>(memHandle, src, dst, first, last, 4);
            case OZI_GRAY:
                return oziResizeGray<uint8_t>(memHandle, src, dst, first, last);
            case OZI_NV12:
            case OZI_NV21:
                return oziResizeNv12(memHandle, src, dst, first, last);
            case OZI_P010:
            case OZI_P016:
                return oziResizeP010(memHandle, src, dst, first, last);
            case 21:
                return oziResizeTyped<int32_t>(memHandle, src, dst, first, last, 1);
            case OZI_GRAY_S16:
                return oziResizeGray<int16_t>(memHandle, src, dst, first, last);
            case 23:
                return oziResizeTyped<uint32_t>(memHandle, src, dst, first, last, 1);
            case OZI_GRAY_U16:
                return oziResizeGray<uint16_t>(memHandle, src, dst, first, last);
            case OZI_R32G32B32:
                return oziResizeTyped<int32_t>(memHandle, src, dst, first, last, 3);
            case OZI_R32G32B32A32:
                return oziResizeTyped<int32_t>(memHandle, src, dst, first, last, 4);
            case 52:
            case 53:
            case 16387:
                return oziResizeTyped<uint16_t>(memHandle, src, dst, first, last, 4);
            case 54:
            case 55:
                return oziResizeTyped<uint16_t>(memHandle, src, dst, first, last, 3);
            default:
                return 4;
        }
    }
    // Luma only between gray and the YUV formats: the typed resizer reads plane 0 and stride[0] alone.
    if ((isYuv420Or444(src->format) && dst->format == OZI_GRAY) ||
        (src->format == OZI_GRAY && isYuv420Or444(dst->format))) {
        // Going from gray to a YUV format fills plane 0 and leaves the destination's chroma as it
        // was.
        return oziResizeGray<uint8_t>(memHandle, src, dst, first, last);
    }
    if (src->format == OZI_R8G8B8A8 && dst->format == 1) return oziResizeRgbaToBgr(memHandle, src, dst, first, last);
    std::printf("unsupported mode\n");
    return 4;
}

// Works in two passes: source rows are first interpolated horizontally into 16-bit rows already in
// BGR order, then two such rows are blended vertically into each destination row.
int oziResizeRgbaToBgr(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last) {
    if (src == nullptr || dst == nullptr || src->format != OZI_R8G8B8A8 || dst->format != 1) return 3;
    if (oziImageCheck(src) != 0 || oziImageCheck(dst) != 0 || oziCheckRowRange(dst->height, first, last) != 0) return 3;
    const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    uint16_t* table = oziResizeTableEven(memHandle, sw, dw);
    if (table == nullptr) {
        OZI_LOG_PTR(nullptr);
        return 5;
    }
    // Horizontal rows hold 256 x the interpolated sample (up to 65280): unsigned 16-bit elements.
    const int32_t count = 3 * dw;
    uint16_t* rows[2] = {static_cast<uint16_t*>(oziGuardedMalloc(count * 2)),
                         static_cast<uint16_t*>(oziGuardedMalloc(count * 2))};
    if (rows[0] == nullptr || rows[1] == nullptr) {
        OZI_LOG_PTR(nullptr);
        oziGuardedFree(rows[0]);
        oziGuardedFree(rows[1]);
        oziMemFree(memHandle, table);
        return 5;
    }
    // Weights and left and right column numbers lie in the one table block, so they are valid only
    // until it is freed.
    const uint16_t* wx = oziTableWeights(table, dw);
    const uint16_t* L = oziTableLeft(table, dw);
    const uint16_t* R = oziTableRight(table, dw);
    auto horizontal = [&](int32_t r, uint16_t* out) {
        const uint8_t* s = src->data[0] + static_cast<int64_t>(r) * src->stride[0];
        for (int32_t k = 0; k < dw; ++k) {
            const uint8_t* a = s + 4 * static_cast<int64_t>(L[k]);
            const uint8_t* b = s + 4 * static_cast<int64_t>(R[k]);
            // The weights sum to 256. With samples 100 and 200 and w1 = 64 the result is 192 * 100
            // + 64 * 200 = 32000, which is 125 * 256.
            const uint32_t w1 = wx[k], w0 = 256 - w1;
            // Index 2 - j reverses the colour order, and the alpha byte at offset 3 is never read.
            for (int j = 0; j < 3; ++j) out[3 * k + j] = static_cast<uint16_t>(w0 * a[2 - j] + w1 * b[2 - j]);
        }
    };
    // Each buffer remembers the source row it holds; rows move from bottom to top as y grows.
    struct Held {
        // Row -1 matches no source row, so both buffers are filled on the first pass.
        uint16_t* h;
        int32_t row;
    } top{rows[0], -1}, bottom{rows[1], -1};
    for (int32_t i = first; i < last; ++i) {
        const float y = ozi::resizeSourcePos(sh, dh, i);
        // For y = 10.25 this gives T = 10, B = 11 and wy = 64. At the lower edge both rows clamp
        // to sh - 1, and the weight then has no effect because the two rows are equal.
        const int32_t T = std::min(static_cast<int32_t>(y), sh - 1);
        const int32_t B = std::min(static_cast<int32_t>(y + 1.0f), sh - 1);
        const int32_t wy = static_cast<int32_t>(std::fabs(256.0f * (y - static_cast<float>(T))));
        // The top row must be settled before the bottom one. Going from rows 10 and 11 to 11 and
        // 12, the swap reuses row 11 and leaves the stale row 10 in bottom, so only row 12 is
        // computed. When enlarging, successive destination rows often need the same pair and skip
        // both steps.
        if (top.row != T) {
            if (bottom.row == T) {
                std::swap(top, bottom);
            } else {
                horizontal(T, top.h);
                top.row = T;
            }
        }
        if (bottom.row != B) {
            if (B == T) {
                std::copy(top.h, top.h + count, bottom.h);
            } else {
                horizontal(B, bottom.h);
            }
            bottom.row = B;
        }
        // Row i depends only on i and the full image sizes, so a band gets the same bytes as a
        // whole-image call.
        oziBlendRowsU8(top.h, bottom.h, dst->data[0] + static_cast<int64_t>(i) * dst->stride[0], count, wy);
    }
    // The rows array keeps the two original pointers however often top and bottom were swapped, so
    // each buffer is released once.
    oziGuardedFree(rows[0]);
    oziGuardedFree(rows[1]);
    oziMemFree(memHandle, table);
    return 0;
}

}  // extern "C"
