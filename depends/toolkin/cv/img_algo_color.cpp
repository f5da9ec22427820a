// Row bodies of the RGB <-> NV12/NV21 conversions.
//
// Whole groups of 16 columns take the fixed-point path (NEON, or its scalar definition, which gives
// the same bytes); the remaining columns, two at a time, the float path. Fixed point, with
// mulhi(a, c) = floor(a * c / 32768) and round6(x) = min(255, (x + 32) >> 6), subtractions saturating at 0:
//   Y  = round6(mulhi(32 R, 19595) + mulhi(64 G, 19234) + mulhi(8 B, 29884))
//   Cb = round6(32 B + 8192 - mulhi(16 R, 22111) - mulhi(32 G, 21712))
//   Cr = round6(32 R + 8192 - mulhi(32 G, 27439) - mulhi(8 B, 21312))
//   U, V = (sum of the 2 x 2 block's Cb, Cr + 2) >> 2
//   R = round6(64 Y + mulhi(128 V, 22970) - 11485)
//   G = round6(64 Y + 8669 - mulhi(32 U, 22553) - mulhi(64 V, 23400))
//   B = round6(64 Y + mulhi(128 U, 29032) - 14516)
#include <algorithm>
#include <cstddef>

#include "cv/img_algo.h"
#include "oziBase/ozi_neon.h"

namespace algo {
namespace {

// One group is 48 RGB bytes, 16 luma bytes and 8 chroma pairs, exactly what the vector loads and
// stores below move at once. It has to stay even, because two neighbouring columns share one
// chroma pair.
constexpr int kGroup = 16;

// ---- fixed point, scalar definition ----------------------------------------------------------------

inline int mulhi(int a, int c) { return (a * c) >> 15; }  // a, c >= 0
// Only the upper end is limited here. Pure blue gives 8160 + 8192 = 16352 for Cb, and (16352 + 32)
// >> 6 is 256, which would wrap to 0 in a byte without the min.
inline int round6(int x) { return std::min(255, (x + 32) >> 6); }
// Supplies the lower limit that round6 lacks. With Y = 0 and V = 0 the red term would be -11485,
// which round6 turns into -179 and the cast to a byte into 77; stopping at 0 gives black.
inline int subSat(int a, int b) { return a > b ? a - b : 0; }

// The shifts differ so that each weight fills most of a 15-bit constant: 32 * 19595 / 32768 is
// 0.299 * 64. For white the terms are 4879 + 9579 + 1860 = 16318, and (16318 + 32) >> 6 is 255.
inline int fixedY(int r, int g, int b) { return round6(mulhi(32 * r, 19595) + mulhi(64 * g, 19234) + mulhi(8 * b, 29884)); }
// 8192 is 128 * 64, the neutral chroma level. White gives 16352 - 2753 - 5406 = 8193, which rounds
// to 128, so it carries no colour.
inline int fixedCb(int r, int g, int b) {
    return round6(subSat(subSat(32 * b + 8192, mulhi(16 * r, 22111)), mulhi(32 * g, 21712)));
}
inline int fixedCr(int r, int g, int b) {
    return round6(subSat(subSat(32 * r + 8192, mulhi(32 * g, 27439)), mulhi(8 * b, 21312)));
}

// Converts two rows of 16 pixels at once, because each chroma pair covers a 2 x 2 block. Cb and Cr
// are rounded to bytes per pixel and only then averaged; averaging the unrounded sums would no
// longer match the vector path.
void rgbToYuvGroupScalar(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1, uint8_t* uv,
                         bool nv21) {
    for (int c = 0; c < kGroup; c += 2) {
        int cb = 0, cr = 0;
        for (int k = 0; k < 2; ++k) {
            const uint8_t* p0 = rgb0 + 3 * (c + k);
            const uint8_t* p1 = rgb1 + 3 * (c + k);
            y0[c + k] = static_cast<uint8_t>(fixedY(p0[0], p0[1], p0[2]));
            y1[c + k] = static_cast<uint8_t>(fixedY(p1[0], p1[1], p1[2]));
            cb += fixedCb(p0[0], p0[1], p0[2]) + fixedCb(p1[0], p1[1], p1[2]);
            cr += fixedCr(p0[0], p0[1], p0[2]) + fixedCr(p1[0], p1[1], p1[2]);
        }
        // Adding 2 rounds the mean of the four: values 100, 101, 101 and 101 sum to 403, and 405
        // >> 2 is 101.
        const uint8_t u = static_cast<uint8_t>((cb + 2) >> 2);
        const uint8_t v = static_cast<uint8_t>((cr + 2) >> 2);
        uv[c] = nv21 ? v : u;
        uv[c + 1] = nv21 ? u : v;
    }
}

void yuvToRgbGroupScalar(const uint8_t* yRow, const uint8_t* uvRow, uint8_t* rgb, bool nv21) {
    for (int c = 0; c < kGroup; ++c) {
        const int y64 = 64 * yRow[c];
        // Clearing the lowest bit makes both pixels of a pair read the same chroma: columns 4 and
        // 5 both use bytes 4 and 5.
        const int pair = c & ~1;
        const int u = nv21 ? uvRow[pair + 1] : uvRow[pair];
        const int v = nv21 ? uvRow[pair] : uvRow[pair + 1];
        // The constant cancels neutral chroma exactly: for V = 128, mulhi(16384, 22970) is 11485,
        // so red equals Y. Blue works the same way with 14516.
        rgb[3 * c] = static_cast<uint8_t>(round6(subSat(y64 + mulhi(128 * v, 22970), 11485)));
        // For U = V = 128 the two products are 2819 and 5850, whose sum is the 8669 added first,
        // so gray stays gray.
        rgb[3 * c + 1] = static_cast<uint8_t>(round6(subSat(subSat(y64 + 8669, mulhi(32 * u, 22553)), mulhi(64 * v, 23400))));
        rgb[3 * c + 2] = static_cast<uint8_t>(round6(subSat(y64 + mulhi(128 * u, 29032), 14516)));
    }
}

// ---- fixed point, NEON -------------------------------------------------------------------------------

#if defined(OZI_HAVE_NEON)
// mulhi on 16-bit lanes of (x << shift), x unsigned 8-bit: the saturating doubling multiply-high.
template <int kShift>
inline uint16x8_t mulhiShifted(uint8x8_t x, int16_t c) {
    // Doubling the product and keeping its high 16 bits equals a shift right by 15. The signed
    // instruction is usable because 255 << 7 is 32640, still a positive 16-bit value; a shift of 8
    // would not fit, nor would a constant above 32767.
    return vreinterpretq_u16_s16(vqdmulhq_n_s16(vreinterpretq_s16_u16(vshll_n_u8(x, kShift)), c));
}

inline uint8x8_t lumaHalf(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
    const uint16x8_t sum =
        vaddq_u16(vaddq_u16(mulhiShifted<5>(r, 19595), mulhiShifted<6>(g, 19234)), mulhiShifted<3>(b, 29884));
    // The signed view is harmless here since the sum never exceeds 16318. The narrowing adds 32,
    // shifts by 6 and saturates to a byte, as round6 does.
    return vqrshrun_n_s16(vreinterpretq_s16_u16(sum), 6);
}

inline uint8x16_t luma(const uint8x16x3_t& p) {
    return vcombine_u8(lumaHalf(vget_low_u8(p.val[0]), vget_low_u8(p.val[1]), vget_low_u8(p.val[2])),
                       lumaHalf(vget_high_u8(p.val[0]), vget_high_u8(p.val[1]), vget_high_u8(p.val[2])));
}

// round6((x << 5) + 8192 - mulhi(a) - mulhi(b)) for the 8 lanes of one half.
inline uint8x8_t chromaHalf(uint8x8_t x, uint16x8_t subA, uint16x8_t subB) {
    const uint16x8_t base = vaddq_u16(vshll_n_u8(x, 5), vdupq_n_u16(8192));
    // Two saturating subtractions in a row give the same result as the nested subSat calls of the
    // scalar code.
    return vqrshrn_n_u16(vqsubq_u16(vqsubq_u16(base, subA), subB), 6);
}

inline uint8x16_t cb(const uint8x16x3_t& p) {
    const uint8x8_t rl = vget_low_u8(p.val[0]), gl = vget_low_u8(p.val[1]), bl = vget_low_u8(p.val[2]);
    const uint8x8_t rh = vget_high_u8(p.val[0]), gh = vget_high_u8(p.val[1]), bh = vget_high_u8(p.val[2]);
    return vcombine_u8(chromaHalf(bl, mulhiShifted<4>(rl, 22111), mulhiShifted<5>(gl, 21712)),
                       chromaHalf(bh, mulhiShifted<4>(rh, 22111), mulhiShifted<5>(gh, 21712)));
}

inline uint8x16_t cr(const uint8x16x3_t& p) {
    const uint8x8_t rl = vget_low_u8(p.val[0]), gl = vget_low_u8(p.val[1]), bl = vget_low_u8(p.val[2]);
    const uint8x8_t rh = vget_high_u8(p.val[0]), gh = vget_high_u8(p.val[1]), bh = vget_high_u8(p.val[2]);
    return vcombine_u8(chromaHalf(rl, mulhiShifted<5>(gl, 27439), mulhiShifted<3>(bl, 21312)),
                       chromaHalf(rh, mulhiShifted<5>(gh, 27439), mulhiShifted<3>(bh, 21312)));
}

// (sum of the four values of each 2 x 2 block + 2) >> 2.
inline uint8x8_t blockMean(uint8x16_t row0, uint8x16_t row1) {
    // Adds horizontal neighbours of the first row into 16-bit lanes, then accumulates those of the
    // second, so the four bytes (at most 1020) cannot overflow before the rounding shift.
    return vrshrn_n_u16(vpadalq_u8(vpaddlq_u8(row0), row1), 2);
}

void rgbToYuvGroupNeon(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1, uint8_t* uv, bool nv21) {
    // The load separates the interleaved bytes into one vector each for R, G and B, 16 pixels per
    // row.
    const uint8x16x3_t p0 = vld3q_u8(rgb0);
    const uint8x16x3_t p1 = vld3q_u8(rgb1);
    vst1q_u8(y0, luma(p0));
    vst1q_u8(y1, luma(p1));
    const uint8x8_t u = blockMean(cb(p0), cb(p1));
    const uint8x8_t v = blockMean(cr(p0), cr(p1));
    uint8x8x2_t pairs;
    pairs.val[0] = nv21 ? v : u;
    pairs.val[1] = nv21 ? u : v;
    vst2_u8(uv, pairs);
}

// 64 Y + add - sub for 8 pixels, saturating at 0 and narrowed by round6.
inline uint8x8_t rgbHalf(uint8x8_t y, uint16x8_t add, uint16x8_t sub) {
    // The lanes must stay unsigned: blue can reach 16320 + 28918 = 45238 before the subtraction,
    // which a signed 16-bit lane would hold as a negative number.
    return vqrshrn_n_u16(vqsubq_u16(vaddq_u16(vshll_n_u8(y, 6), add), sub), 6);
}

void yuvToRgbGroupNeon(const uint8_t* yRow, const uint8_t* uvRow, uint8_t* rgb, bool nv21) {
    const uint8x16_t y = vld1q_u8(yRow);
    const uint8x8x2_t pairs = vld2_u8(uvRow);
    const uint8x8_t u = nv21 ? pairs.val[1] : pairs.val[0];
    const uint8x8_t v = nv21 ? pairs.val[0] : pairs.val[1];
    // Chroma terms of the 8 pairs, each then spread over its two pixels.
    const uint16x8x2_t rAdd = vzipq_u16(mulhiShifted<7>(v, 22970), mulhiShifted<7>(v, 22970));
    // Each chroma product is computed once for 8 pairs. Zipping a vector with itself repeats every
    // lane, so val[0] serves pixels 0 to 7 and val[1] pixels 8 to 15.
    const uint16x8_t gSubU = mulhiShifted<5>(u, 22553);
    const uint16x8_t gSubV = mulhiShifted<6>(v, 23400);
    const uint16x8x2_t gSub1 = vzipq_u16(gSubU, gSubU);
    const uint16x8x2_t gSub2 = vzipq_u16(gSubV, gSubV);
    const uint16x8x2_t bAdd = vzipq_u16(mulhiShifted<7>(u, 29032), mulhiShifted<7>(u, 29032));
    const uint16x8_t rSub = vdupq_n_u16(11485);
    const uint16x8_t gAdd = vdupq_n_u16(8669);
    const uint16x8_t bSub = vdupq_n_u16(14516);
    uint8x16x3_t out;
    const uint8x8_t yl = vget_low_u8(y), yh = vget_high_u8(y);
    out.val[0] = vcombine_u8(rgbHalf(yl, rAdd.val[0], rSub), rgbHalf(yh, rAdd.val[1], rSub));
    // The constant is added before the subtractions because those stop at 0. Subtracting first
    // would turn black with neutral chroma into 0 + 8669, a green of 135.
    out.val[1] = vcombine_u8(vqrshrn_n_u16(vqsubq_u16(vqsubq_u16(vaddq_u16(vshll_n_u8(yl, 6), gAdd), gSub1.val[0]), gSub2.val[0]), 6),
                             vqrshrn_n_u16(vqsubq_u16(vqsubq_u16(vaddq_u16(vshll_n_u8(yh, 6), gAdd), gSub1.val[1]), gSub2.val[1]), 6));
    out.val[2] = vcombine_u8(rgbHalf(yl, bAdd.val[0], bSub), rgbHalf(yh, bAdd.val[1], bSub));
    vst3q_u8(rgb, out);
}
#endif

// ---- float path --------------------------------------------------------------------------------------

inline uint8_t clampTrunc(float x) {
    // The negated comparison also sends NaN to 0. Both limits are tested before the cast, since
    // converting a float outside the range of uint8_t is undefined.
    if (!(x > 0.0f)) return 0;
    if (x >= 255.0f) return 255;
    return static_cast<uint8_t>(x);
}

// The 0.5 added at the end turns the truncation in clampTrunc into rounding to nearest.
inline uint8_t floatY(float r, float g, float b) { return clampTrunc(0.299f * r + 0.587f * g + 0.114f * b + 0.5f); }
inline uint8_t floatCb(float r, float g, float b) {
    return clampTrunc(-0.1687f * r - 0.3313f * g + 0.5f * b + 128.0f + 0.5f);
}
inline uint8_t floatCr(float r, float g, float b) {
    return clampTrunc(0.5f * r - 0.4187f * g - 0.0813f * b + 128.0f + 0.5f);
}

// Handles one 2 x 2 block for the columns left over after the groups. As in the group versions,
// the four chroma values are bytes before they are averaged.
void rgbToYuvPairFloat(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1, uint8_t* uv, bool nv21) {
    int cbSum = 0, crSum = 0;
    for (int k = 0; k < 2; ++k) {
        for (const uint8_t* p : {rgb0 + 3 * k, rgb1 + 3 * k}) {
            const float r = p[0], g = p[1], b = p[2];
            cbSum += floatCb(r, g, b);
            crSum += floatCr(r, g, b);
        }
        y0[k] = floatY(rgb0[3 * k], rgb0[3 * k + 1], rgb0[3 * k + 2]);
        y1[k] = floatY(rgb1[3 * k], rgb1[3 * k + 1], rgb1[3 * k + 2]);
    }
    const uint8_t u = static_cast<uint8_t>((cbSum + 2) >> 2);
    const uint8_t v = static_cast<uint8_t>((crSum + 2) >> 2);
    uv[0] = nv21 ? v : u;
    uv[1] = nv21 ? u : v;
}

void yuvToRgbPairFloat(const uint8_t* yRow, const uint8_t* uvPair, uint8_t* rgb, bool nv21) {
    // Chroma is centred on 0 here, so U = V = 128 leaves R = G = B = Y.
    const float u = static_cast<float>((nv21 ? uvPair[1] : uvPair[0]) - 128);
    const float v = static_cast<float>((nv21 ? uvPair[0] : uvPair[1]) - 128);
    for (int k = 0; k < 2; ++k) {
        const float y = yRow[k];
        rgb[3 * k] = clampTrunc(y + 1.402f * v + 0.5f);
        rgb[3 * k + 1] = clampTrunc(y - 0.344f * u - 0.714f * v + 0.5f);
        rgb[3 * k + 2] = clampTrunc(y + 1.772f * u + 0.5f);
    }
}

// Plane 1 holds one chroma row for two image rows, so callers pass r / 2 for it.
inline const uint8_t* row(const YImage& img, int plane, size_t r) {
    return img.data[plane] + static_cast<ptrdiff_t>(r) * img.stride[plane];
}
inline uint8_t* rowMut(const YImage& img, int plane, size_t r) {
    return img.data[plane] + static_cast<ptrdiff_t>(r) * img.stride[plane];
}

}  // namespace

void rgbToYuvRows(const YImage& src, const YImage& dst, size_t first, size_t count, bool useSimd) {
    const bool nv21 = dst.format == kYIFormatNV21;
    const int width = dst.width;
    // The last chunk may ask for more rows than remain; the range is cut at the image height.
    const size_t end = std::min(first + count, static_cast<size_t>(dst.height));
    // Only complete row pairs are converted: with 5 rows, pairs 0-1 and 2-3 are written and row 4
    // is left as it was. Ranges that start on even rows and have even counts write separate luma
    // and chroma rows, so they can run in parallel.
    for (size_t r = first; r + 1 < end; r += 2) {
        const uint8_t* rgb0 = row(src, 0, r);
        const uint8_t* rgb1 = row(src, 0, r + 1);
        uint8_t* y0 = rowMut(dst, 0, r);
        uint8_t* y1 = rowMut(dst, 0, r + 1);
        uint8_t* uv = rowMut(dst, 1, r / 2);
        int c = 0;
#if defined(OZI_HAVE_NEON)
        if (useSimd) {
            for (; c + kGroup <= width; c += kGroup) {
                rgbToYuvGroupNeon(rgb0 + 3 * c, rgb1 + 3 * c, y0 + c, y1 + c, uv + c, nv21);
            }
        }
#else
        (void)useSimd;
#endif
        // Continues from the shared column c. After the vector loop fewer than 16 columns remain
        // and this loop does nothing; otherwise it does all the groups.
        for (; c + kGroup <= width; c += kGroup) {
            rgbToYuvGroupScalar(rgb0 + 3 * c, rgb1 + 3 * c, y0 + c, y1 + c, uv + c, nv21);
        }
        // A width of 38 takes groups at 0 and 16, then pairs at 32, 34 and 36. The chroma offset
        // equals the column because two columns own two bytes.
        for (; c + 2 <= width; c += 2) rgbToYuvPairFloat(rgb0 + 3 * c, rgb1 + 3 * c, y0 + c, y1 + c, uv + c, nv21);
    }
}

void yuvToRgbRows(const YImage& src, const YImage& dst, size_t first, size_t count, bool useSimd) {
    const bool nv21 = src.format == kYIFormatNV21;
    const int width = dst.width;
    const size_t end = std::min(first + count, static_cast<size_t>(dst.height));
    // Rows are independent here, so an odd height is converted to its end: with 5 rows, row 4
    // reads chroma row 2, which the source must have.
    for (size_t r = first; r < end; ++r) {
        const uint8_t* yRow = row(src, 0, r);
        const uint8_t* uvRow = row(src, 1, r / 2);
        uint8_t* rgb = rowMut(dst, 0, r);
        int c = 0;
#if defined(OZI_HAVE_NEON)
        if (useSimd) {
            for (; c + kGroup <= width; c += kGroup) yuvToRgbGroupNeon(yRow + c, uvRow + c, rgb + 3 * c, nv21);
        }
#else
        (void)useSimd;
#endif
        for (; c + kGroup <= width; c += kGroup) yuvToRgbGroupScalar(yRow + c, uvRow + c, rgb + 3 * c, nv21);
        for (; c + 2 <= width; c += 2) yuvToRgbPairFloat(yRow + c, uvRow + c, rgb + 3 * c, nv21);
    }
}

}  // namespace algo
