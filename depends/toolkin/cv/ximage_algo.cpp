/*
 * Copies planes between images of equal format and size, and rotates 8-bit gray images in
 * quarter-turn steps. Both public copies go through copyPlanes, which checks the images, picks the
 * planes by format and has copyPlane move the rows. rotateImage maps an angle to a copy or to one
 * of three row-range functions run over the full height. Those functions can also be called
 * directly on disjoint row ranges, as each writes only its own destination rows. They work in
 * blocks of 8 bytes and finish the leftovers byte by byte.
 */
#include "cv/ximage_algo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "log/xlog.h"
#include "ozi_image.h"
#include "oziBase/ozi_neon.h"

namespace cv {
namespace {

enum class PlaneSet { kOne, kTwo, kNone };

// Some formats with a printable name, such as 36, 41 to 44, fall to kNone, and copies of them end
// in the unsupported result.
PlaneSet planeSet(uint32_t format) {
    switch (format) {
        case 1: case 2: case 4: case 6: case 7: case 9: case 21: case 22: case 23: case 24: case 25: case 26:
        case 33: case 38: case 39: case 45: case 47: case 54: case 55:
            return PlaneSet::kOne;
        case 10: case 11: case 17: case 18: case 40:
            return PlaneSet::kTwo;
        default:
            return PlaneSet::kNone;
    }
}

// How much of each row a plane copy moves.
enum class RowSpan {
    kPitch,   // whole rows as the pitches allow (padding included), the last row up to its pixels
    kPixels,  // only each row's pixels: what lies between them and the next row stays as it is
};

// A host plane may end right after the last row's pixels, so that row never goes past them.
void copyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t rows,
               size_t pixelBytes, RowSpan span) {
    // A one-row semi-planar image has 1 / 2 = 0 chroma rows; without this return, rows - 1 would
    // wrap to a huge size_t.
    if (rows < 1) return;
    // The smaller stride keeps a whole-row copy inside both planes. With strides 104 and 128 and
    // 100 pixel bytes, kPitch moves 104 bytes per row and 100 for the last one.
    const size_t rowBytes =
        span == RowSpan::kPixels ? pixelBytes : static_cast<size_t>(std::min(srcStride, dstStride));
    const size_t lastBytes = std::min(rowBytes, pixelBytes);
    const size_t body = static_cast<size_t>(rows - 1);
    // One block copy also writes the padding between rows, so it is allowed only when the span
    // permits that or there is no padding. Three rows of stride 104 with 100 pixel bytes take 104
    // * 2 + 100 = 308 bytes.
    if (srcStride == dstStride && (span == RowSpan::kPitch || static_cast<size_t>(srcStride) == pixelBytes)) {
        std::memcpy(dst, src, static_cast<size_t>(srcStride) * body + lastBytes);
        return;
    }
    for (size_t r = 0; r < body; ++r) {
        std::memcpy(dst + r * static_cast<size_t>(dstStride), src + r * static_cast<size_t>(srcStride), rowBytes);
    }
    std::memcpy(dst + body * static_cast<size_t>(dstStride), src + body * static_cast<size_t>(srcStride), lastBytes);
}

// 8 x 8 byte tiles: rows[j] points at 8 bytes of tile row j; out[k] receives tile column k.
#if defined(OZI_HAVE_NEON)
inline void transpose8x8(const uint8_t* const rows[8], uint8_t* const out[8]) {
    // Three rounds of pairwise interleaving transpose the tile, with elements of 8, 16 and then 32
    // bits. After this round val[0] holds the even columns of two rows side by side and val[1] the
    // odd ones.
    const uint8x8x2_t b01 = vtrn_u8(vld1_u8(rows[0]), vld1_u8(rows[1]));
    const uint8x8x2_t b23 = vtrn_u8(vld1_u8(rows[2]), vld1_u8(rows[3]));
    const uint8x8x2_t b45 = vtrn_u8(vld1_u8(rows[4]), vld1_u8(rows[5]));
    const uint8x8x2_t b67 = vtrn_u8(vld1_u8(rows[6]), vld1_u8(rows[7]));
    // Each result now holds two half columns: c02.val[0] has columns 0 and 4 of rows 0 to 3, and
    // c46.val[0] the same columns of rows 4 to 7.
    const uint16x4x2_t c02 = vtrn_u16(vreinterpret_u16_u8(b01.val[0]), vreinterpret_u16_u8(b23.val[0]));
    const uint16x4x2_t c13 = vtrn_u16(vreinterpret_u16_u8(b01.val[1]), vreinterpret_u16_u8(b23.val[1]));
    const uint16x4x2_t c46 = vtrn_u16(vreinterpret_u16_u8(b45.val[0]), vreinterpret_u16_u8(b67.val[0]));
    const uint16x4x2_t c57 = vtrn_u16(vreinterpret_u16_u8(b45.val[1]), vreinterpret_u16_u8(b67.val[1]));
    // Joins the upper and lower halves into full columns; the digits in each name are the columns
    // in val[0] and val[1].
    const uint32x2x2_t d04 = vtrn_u32(vreinterpret_u32_u16(c02.val[0]), vreinterpret_u32_u16(c46.val[0]));
    const uint32x2x2_t d15 = vtrn_u32(vreinterpret_u32_u16(c13.val[0]), vreinterpret_u32_u16(c57.val[0]));
    const uint32x2x2_t d26 = vtrn_u32(vreinterpret_u32_u16(c02.val[1]), vreinterpret_u32_u16(c46.val[1]));
    const uint32x2x2_t d37 = vtrn_u32(vreinterpret_u32_u16(c13.val[1]), vreinterpret_u32_u16(c57.val[1]));
    vst1_u8(out[0], vreinterpret_u8_u32(d04.val[0]));
    vst1_u8(out[1], vreinterpret_u8_u32(d15.val[0]));
    vst1_u8(out[2], vreinterpret_u8_u32(d26.val[0]));
    vst1_u8(out[3], vreinterpret_u8_u32(d37.val[0]));
    vst1_u8(out[4], vreinterpret_u8_u32(d04.val[1]));
    vst1_u8(out[5], vreinterpret_u8_u32(d15.val[1]));
    vst1_u8(out[6], vreinterpret_u8_u32(d26.val[1]));
    vst1_u8(out[7], vreinterpret_u8_u32(d37.val[1]));
}

// dst[0..7] = src[7..0]
inline void reverse8(const uint8_t* src, uint8_t* dst) { vst1_u8(dst, vrev64_u8(vld1_u8(src))); }
#else
inline void transpose8x8(const uint8_t* const rows[8], uint8_t* const out[8]) {
    // All input is read before the first output byte is written, as in the vector version. Byte 2
    // of row 5 ends up as byte 5 of out[2].
    uint8_t tile[8][8];
    for (int j = 0; j < 8; ++j) std::memcpy(tile[j], rows[j], 8);
    for (int k = 0; k < 8; ++k) {
        for (int j = 0; j < 8; ++j) out[k][j] = tile[j][k];
    }
}

inline void reverse8(const uint8_t* src, uint8_t* dst) {
    uint8_t tmp[8];
    for (int k = 0; k < 8; ++k) tmp[k] = src[7 - k];
    std::memcpy(dst, tmp, 8);
}
#endif

YDKResult checkQuarterTurn(const XImage& src, XImage& dst, int rowDstStart, int rowDstEnd) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    // Turning an image onto itself would overwrite source bytes that are still to be read.
    XCHECK_RET(!src.isSameWith(dst), YDKResultInvalidParam);
    XCHECK_RET(src.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    XCHECK_RET(dst.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    // An empty range is an error, not a no-op, so a caller that splits few rows over many threads
    // must leave out the empty pieces.
    XCHECK_RET(rowDstStart >= 0 && rowDstStart < rowDstEnd, YDKResultInvalidParam);
    XCHECK_RET(rowDstEnd > 0 && rowDstEnd <= dst.height, YDKResultInvalidParam);
    // The sides swap: a 640x480 source needs a 480x640 destination. A mismatch gives the
    // unsupported result, unlike the checks above.
    XCHECK_RET(src.width == dst.height && src.height == dst.width, YDKResultUnsupported);
    return YDKResultSuccess;
}

YDKResult copyPlanes(const XImage& src, XImage& dst, RowSpan span) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isSameFormatWith(dst), YDKResultInvalidParam);
    // Compares width and height directly because isSameSizeWith would also demand equal strides,
    // which copyPlane does not need.
    XCHECK_RET(src.width == dst.width && src.height == dst.height, YDKResultInvalidParam);
    if (src.format > 55) return YDKResultUnsupported;
    const PlaneSet set = planeSet(src.format);
    if (set == PlaneSet::kNone) return YDKResultUnsupported;
    if (set == PlaneSet::kTwo) {
        // Validity speaks of plane 0 only; the chroma plane must exist in both before anything is written.
        XCHECK_RET(src.data[1] != nullptr && dst.data[1] != nullptr, YDKResultInvalidParam);
        XCHECK_RET(src.stride[1] >= src.width && dst.stride[1] >= dst.width, YDKResultInvalidParam);
    }
    // Bytes of one row's pixels; the chroma row of the semi-planar formats is as wide as the luma row.
    const size_t pixelBytes = static_cast<size_t>(src.width) *
                              static_cast<size_t>(oziImageLayout(src.width, 2, src.format, 0, 0).bytesPerUnit);
    if (src.data[0] == dst.data[0] && src.data[1] == dst.data[1]) return YDKResultSuccess;  // copy onto itself
    copyPlane(src.data[0], src.stride[0], dst.data[0], dst.stride[0], src.height, pixelBytes, span);
    if (set == PlaneSet::kTwo) {
        // Chroma has one row for two luma rows, rounded down: a height of 5 copies two chroma
        // rows.
        copyPlane(src.data[1], src.stride[1], dst.data[1], dst.stride[1], src.height / 2, pixelBytes, span);
    }
    return YDKResultSuccess;
}

}  // namespace

YDKResult copyImage(const XImage& src, XImage& dst) { return copyPlanes(src, dst, RowSpan::kPitch); }

YDKResult copyImagePixels(const XImage& src, XImage& dst) { return copyPlanes(src, dst, RowSpan::kPixels); }

YDKResult rotateImage(const XImage& src, XImage& dst, int angle) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    // Tested here because the row functions report a format other than gray as an invalid
    // parameter, while this call reports it as unsupported.
    XCHECK_RET(src.isFormat(cv::XFMT_GRAY_U8), YDKResultUnsupported);
    XCHECK_RET(src.isSameFormatWith(dst), YDKResultInvalidParam);
    switch (angle) {
        case 0:
        case 360:
            // The only angles for which src and dst may be the same image; the copy then returns
            // success without writing, while the rotations refuse it.
            return copyImage(src, dst);
        case 90:
        case -270:
            return rotate90Rows(src, dst, 0, dst.height);
        case 180:
        case -180:
            return rotate180Rows(src, dst, 0, dst.height);
        case 270:
        case -90:
            return rotate270Rows(src, dst, 0, dst.height);
        default:
            // Angles are not reduced modulo 360, so 450 is refused rather than treated as 90.
            XLOG_CHECK_FAILED(
                "angle == 0 || angle == 360 || angle == 90 || angle == -90 || angle == 180 || angle == -180 || "
                "angle == 270 || angle == -270");
            return YDKResultInvalidParam;
    }
}

YDKResult rotate90Rows(const XImage& src, XImage& dst, int rowDstStart, int rowDstEnd) {
    const YDKResult check = checkQuarterTurn(src, dst, rowDstStart, rowDstEnd);
    if (check != YDKResultSuccess) return check;
    const int w = src.width;
    const int dstW = dst.width;
    int r = rowDstStart;
    for (; r + 8 <= rowDstEnd; r += 8) {
        // Destination rows r..r+7 are source columns W-1-r down to W-8-r.
        int c = 0;
        for (; c + 8 <= dstW; c += 8) {
            const uint8_t* rows[8];
            uint8_t* out[8];
            // Reads a tile from eight source rows, ending at column w - 1 - r. The loop bound
            // keeps w - 8 - r at 0 or more, since the row range ends at or before dst.height,
            // which equals w.
            for (int j = 0; j < 8; ++j) rows[j] = src.ptr(0, c + j, w - 8 - r);
            // Output rows are listed bottom up because the source columns run backwards. For w =
            // 16 and r = 0 the tile covers columns 8 to 15, and column 15, at k = 7, goes to
            // destination row 0.
            for (int k = 0; k < 8; ++k) out[k] = dst.ptr(0, r + 7 - k, c);
            transpose8x8(rows, out);
        }
        // Destination columns beyond the last full tile: with dstW = 20 the tiles cover 0 to 15
        // and this loop fills 16 to 19.
        for (; c < dstW; ++c) {
            for (int i = 0; i < 8; ++i) *dst.ptr(0, r + i, c) = *src.ptr(0, c, w - 1 - r - i);
        }
    }
    // The last rows of the range, fewer than eight. A range need not start or end on a multiple of
    // 8.
    for (; r < rowDstEnd; ++r) {
        uint8_t* out = dst.ptr(0, r, 0);
        for (int c = 0; c < dstW; ++c) out[c] = *src.ptr(0, c, w - 1 - r);
    }
    return YDKResultSuccess;
}

YDKResult rotate270Rows(const XImage& src, XImage& dst, int rowDstStart, int rowDstEnd) {
    const YDKResult check = checkQuarterTurn(src, dst, rowDstStart, rowDstEnd);
    if (check != YDKResultSuccess) return check;
    const int h = src.height;
    const int dstW = dst.width;
    int r = rowDstStart;
    for (; r + 8 <= rowDstEnd; r += 8) {
        // Destination column c is source row H-1-c read from column r.
        int c = 0;
        for (; c + 8 <= dstW; c += 8) {
            const uint8_t* rows[8];
            uint8_t* out[8];
            // Here the source rows are listed bottom up and the output rows stay in order. For h =
            // 16 and c = 0, tile row 0 is source row 15, which becomes destination column 0.
            for (int j = 0; j < 8; ++j) rows[j] = src.ptr(0, h - 1 - c - j, r);
            for (int k = 0; k < 8; ++k) out[k] = dst.ptr(0, r + k, c);
            transpose8x8(rows, out);
        }
        // Takes what is left at the top of the source: for h = 20, columns 16 to 19 come from
        // source rows 3 down to 0.
        for (; c < dstW; ++c) {
            for (int i = 0; i < 8; ++i) *dst.ptr(0, r + i, c) = *src.ptr(0, h - 1 - c, r + i);
        }
    }
    for (; r < rowDstEnd; ++r) {
        uint8_t* out = dst.ptr(0, r, 0);
        for (int c = 0; c < dstW; ++c) out[c] = *src.ptr(0, h - 1 - c, r);
    }
    return YDKResultSuccess;
}

YDKResult rotate180Rows(const XImage& src, XImage& dst, int rowDstStart, int rowDstEnd) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(!src.isSameWith(dst), YDKResultInvalidParam);
    XCHECK_RET(src.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    // Includes the stride, so a half turn needs equal strides, while the quarter turns accept
    // different ones.
    XCHECK_RET(src.isSameSizeAndFormatWith(dst), YDKResultInvalidParam);
    XCHECK_RET(rowDstStart >= 0 && rowDstStart < rowDstEnd, YDKResultInvalidParam);
    XCHECK_RET(rowDstEnd > 0 && rowDstEnd <= dst.height, YDKResultInvalidParam);
    const int w = src.width;
    const int h = src.height;
    for (int r = rowDstStart; r < rowDstEnd; ++r) {
        const uint8_t* in = src.ptr(0, h - 1 - r, 0);
        uint8_t* out = dst.ptr(0, r, 0);
        int c = 0;
        // Walks the source row from its right end. For w = 20 the first step reverses bytes 12 to
        // 19 into 0 to 7, the second bytes 4 to 11 into 8 to 15, and the loop below copies bytes 3
        // down to 0 into 16 to 19.
        for (; c + 8 <= w; c += 8) reverse8(in + w - 8 - c, out + c);
        for (; c < w; ++c) out[c] = in[w - 1 - c];
    }
    return YDKResultSuccess;
}

}  // namespace cv
