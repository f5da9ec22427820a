// CPU steps of the albedo-normal stage: the crop from the body mask, its mapping into the small
// upright frame, the dequantisation, the recolouring of the albedo and the paste.
#include <algorithm>
#include <cmath>

#include "log/xlog.h"
#include "relighting/albedonormal/albedonormal.h"

namespace albedonormal {

namespace {

// Edges within this many mask pixels of the frame's first row or column snap to it.
constexpr int32_t kSnapMaskPixels = 8;
// Margin around the portrait in frame pixels.
constexpr int32_t kMarginPixels = 30;
// Keeps the divisions in tuningHSV off zero, and marks the saturation below which hsvToRgbF32
// treats a colour as grey.
constexpr float kEpsilon = 1.1920929e-7f;

// The product is taken in 64 bits, so a tall image with a long stride does not overflow. The row
// is not checked here, so callers must stay within the height.
inline uint8_t* rowOf(const YImage& img, int32_t row) {
    return img.data[0] + static_cast<int64_t>(row) * img.stride[0];
}

// Looks at plane 0 only. A row must hold three bytes per pixel for R8G8B8 and one for the other
// format used here, gray; padding after the pixels is allowed.
bool isImage(const YImage& img, uint32_t format) {
    return img.data[0] != nullptr && img.width > 0 && img.height > 0 && img.format == format &&
           img.stride[0] >= img.width * (format == kYIFormatR8G8B8 ? 3 : 1);
}

bool sameSize(const YImage& a, const YImage& b) { return a.width == b.width && a.height == b.height; }

// Limited to 0..255 and truncated; not a number gives 0.
inline uint8_t toByte(float v) {
    // Written as a negated comparison because not a number fails every comparison and so ends here
    // too, before the cast.
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

inline uint8_t toByte(double v) {
    if (!(v > 0.0)) return 0;
    return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

}  // namespace

// Scans the whole mask for the extreme rows and columns at or above kMaskThreshold, then widens
// that box in frame pixels. Both results are built in locals and stored at the end, so a failed
// check leaves crop and pad as they were.
int calcPadding(const YImage& mask, int32_t frameW, int32_t frameH, int32_t netW, int32_t netH, CropInfo& crop,
                FramePadding& pad) {
    XCHECK_RET(isImage(mask, kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(frameW > 0 && frameH > 0, YDKResultInvalidParam);
    XCHECK_RET(netW > 0 && netH > 0, YDKResultInvalidParam);
    int32_t minRow = 9999, maxRow = 0, minCol = 9999, maxCol = 0;
    bool found = false;
    for (int32_t i = 0; i < mask.height; ++i) {
        const uint8_t* m = rowOf(mask, i);
        for (int32_t j = 0; j < mask.width; ++j) {
            if (m[j] < kMaskThreshold) continue;
            found = true;
            minRow = std::min(minRow, i);
            maxRow = std::max(maxRow, i);
            minCol = std::min(minCol, j);
            maxCol = std::max(maxCol, j);
        }
    }
    // Without a portrait pixel there is no box to cut.
    XCHECK_RET(found, YDKResultInvalidParam);

    CropInfo c;
    // One mask pixel stands for four frame pixels. From column 8 on the margin fits, as 4 * 8 - 30
    // = 2, so left and top never become negative; below 8 the edge is set to 0.
    c.rect.left = minCol < kSnapMaskPixels ? 0 : 4 * minCol - kMarginPixels;
    c.rect.top = minRow < kSnapMaskPixels ? 0 : 4 * minRow - kMarginPixels;
    c.rect.right = std::min(4 * maxCol + kMarginPixels, frameW);
    int32_t bottom = std::min(4 * maxRow + kMarginPixels, frameH);
    // A mask larger than a quarter of the frame can place the box beyond it: it keeps one column
    // and two rows (one in a frame of one row).
    c.rect.left = std::min(c.rect.left, frameW - 1);
    // Leaves room for two rows below top, which the even height further down needs; in a frame of
    // one row top is 0.
    c.rect.top = std::min(c.rect.top, std::max(frameH - 2, 0));
    c.rect.right = std::max(c.rect.right, c.rect.left + 1);
    bottom = std::max(bottom, std::min(c.rect.top + 2, frameH));
    c.cropWidth = c.rect.right - c.rect.left;
    const int32_t height = bottom - c.rect.top;
    // An odd height loses its last row: top 2 and bottom 101 give 99 rows, cut to 98, and
    // rect.bottom becomes 100. The width may stay odd.
    c.cropHeight = height >= 2 ? height - height % 2 : 1;
    c.rect.bottom = c.rect.top + c.cropHeight;

    const float cw = static_cast<float>(c.cropWidth), ch = static_cast<float>(c.cropHeight);
    // The longer side fills the network input and the other follows the aspect ratio, truncated. A
    // 400 x 200 crop for a 256 x 256 input gives 256 x 128 with padding_w 0 and padding_h 64.
    if (c.cropWidth > c.cropHeight) {
        c.scaledWidth = netW;
        c.scaledHeight = static_cast<int32_t>(ch / cw * static_cast<float>(netW));
    } else {
        c.scaledWidth = static_cast<int32_t>(cw / ch * static_cast<float>(netH));
        c.scaledHeight = netH;
    }
    // A very thin crop truncates to 0: 1 x 600 gives 256 / 600 = 0.43. recalcPadding divides by
    // these sizes and rejects 0.
    c.scaledWidth = std::max(c.scaledWidth, 1);
    c.scaledHeight = std::max(c.scaledHeight, 1);
    c.padding_w = (netW - c.scaledWidth) / 2;
    c.padding_h = (netH - c.scaledHeight) / 2;

    // The same letterbox in frame pixels: 400 x 200 gets padY 100 and becomes 400 x 400. When the
    // difference of the sides is odd the halving drops one, so 401 x 200 becomes 401 x 400.
    FramePadding p;
    if (c.cropWidth > c.cropHeight) {
        p.padY = (c.cropWidth - c.cropHeight) / 2;
    } else {
        p.padX = (c.cropHeight - c.cropWidth) / 2;
    }
    p.width = c.cropWidth + 2 * p.padX;
    p.height = c.cropHeight + 2 * p.padY;
    crop = c;
    pad = p;
    return YDKResultSuccess;
}

// Expects the crop as calcPadding left it. Since crop is replaced by its turned form, a second
// call on the same crop would turn it again.
int recalcPadding(int32_t rotation, int32_t frameW, int32_t frameH, int32_t outW, int32_t outH, CropInfo& crop,
                  SmallBox& box) {
    XCHECK_RET(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270 || rotation == 360,
               YDKResultInvalidParam);
    XCHECK_RET(frameW > 0 && frameH > 0 && outW > 0 && outH > 0, YDKResultInvalidParam);
    XCHECK_RET(crop.scaledWidth > 0 && crop.scaledHeight > 0, YDKResultInvalidParam);
    const int32_t L = crop.rect.left, R = crop.rect.right, T = crop.rect.top, B = crop.rect.bottom;
    const float fW = static_cast<float>(frameW), fH = static_cast<float>(frameH);
    const float fOutW = static_cast<float>(outW), fOutH = static_cast<float>(outH);
    CropInfo c = crop;
    // outW is paired with the frame's width and outH with its height. On a quarter turn the
    // upright x axis runs along the frame's height, so the two factors trade places below.
    float sx = fOutW / fW, sy = fOutH / fH;
    bool exchange = false;
    switch (rotation) {
        case 90:
            // The initialiser follows the field order left, right, top, bottom. A frame pixel (x,
            // y) moves to (frameH - 1 - y, x): with frameH 3000, rows 100..500 become columns
            // 2500..2900, and the old columns become rows.
            c.rect = {frameH - B, frameH - T, L, R};
            sx = fOutH / fH;
            sy = fOutW / fW;
            exchange = true;
            break;
        case 180: c.rect = {frameW - R, frameW - L, frameH - B, frameH - T}; break;
        case 270:
            // Here (x, y) moves to (y, frameW - 1 - x), so the rows become columns unchanged and
            // the columns become rows counted from the right edge.
            c.rect = {T, B, frameW - R, frameW - L};
            sx = fOutH / fH;
            sy = fOutW / fW;
            exchange = true;
            break;
        default: break;
    }
    // The sizes and paddings must follow the axes of the turned rect, as the quotients below pair
    // cropWidth with scaledWidth and padding_w.
    if (exchange) {
        std::swap(c.cropWidth, c.cropHeight);
        std::swap(c.scaledWidth, c.scaledHeight);
        std::swap(c.padding_w, c.padding_h);
    }
    // Rounds to the nearest pixel for coordinates that are not negative; 0.25 * 2 = 0.5 gives 1.
    // The half is added in double, so the sum is not rounded to float first.
    const auto place = [](float s, int32_t v) {
        return static_cast<int32_t>(static_cast<double>(s * static_cast<float>(v)) + 0.5);
    };
    SmallBox b;
    b.x1 = place(sx, c.rect.left);
    b.x2 = place(sx, c.rect.right);
    b.y1 = place(sy, c.rect.top);
    b.y2 = place(sy, c.rect.bottom);
    // The crop's frame pixels per network pixel, as a float quotient.
    const float perNetX = static_cast<float>(c.cropWidth) / static_cast<float>(c.scaledWidth);
    const float perNetY = static_cast<float>(c.cropHeight) / static_cast<float>(c.scaledHeight);
    // Network pixels go to frame pixels and then to small pixels. For the height of a 400 x 200
    // crop scaled to 256 x 128, at sy 0.25: 0.25 * 1.5625 * 64 = 25. The 50 small rows plus 2 * 25
    // then match the 100 small columns.
    b.padW = static_cast<int32_t>(static_cast<double>(sx * perNetX * static_cast<float>(c.padding_w)) + 0.5);
    b.padH = static_cast<int32_t>(static_cast<double>(sy * perNetY * static_cast<float>(c.padding_h)) + 0.5);
    crop = c;
    box = b;
    return YDKResultSuccess;
}

// Overwrites the quantised bytes, so it may run only once per network result. With scale 1/256 and
// zero point 0, the byte 128 becomes 0.5 * 255 = 127.5 and is stored as 127.
int dequantise(const YImage& img, float scale, int32_t zeroPoint) {
    XCHECK_RET(isImage(img, kYIFormatR8G8B8), YDKResultInvalidParam);
    for (int32_t i = 0; i < img.height; ++i) {
        uint8_t* p = rowOf(img, i);
        for (int32_t k = 0; k < 3 * img.width; ++k) {
            const float v = std::trunc(scale * static_cast<float>(static_cast<int32_t>(p[k]) - zeroPoint) * 255.0f);
            p[k] = toByte(v);
        }
    }
    return YDKResultSuccess;
}

void hsvToRgbF32(float h, float s, float v, float rgb[3]) {
    // Without saturation the hue has no effect, so the result is a plain grey of brightness v.
    if (std::fabs(s) < kEpsilon) {
        rgb[0] = rgb[1] = rgb[2] = v * 255.0f;
        return;
    }
    // Undoes the half-turn offset that tuningHSV adds and counts in sixths of the circle. A hue of
    // 0.25 gives -1.5, which wraps to 4.5: sector 4, halfway through.
    float hh = (h - 0.5f) * 6.0f;
    if (!std::isfinite(hh)) hh = 0.0f;
    // Far outside the circle the remainder comes first, so that the loops below stay short.
    if (std::fabs(hh) > 12.0f) hh = std::fmod(hh, 6.0f);
    while (hh < 0.0f) hh += 6.0f;
    while (hh >= 6.0f) hh -= 6.0f;
    int sector = static_cast<int>(hh);
    float f = hh - static_cast<float>(sector);
    if (sector > 5) {
        sector = 0;
        f = 0.0f;
    }
    // In order: the highest channel, the lowest, the one falling through the sector and the one
    // rising through it.
    const float tab[4] = {v, v * (1.0f - s), v * (1.0f - s * f), v * (1.0f - s * (1.0f - f))};
    // Indices into tab of (B, G, R) per sector.
    static const int kIndex[6][3] = {{1, 3, 0}, {1, 0, 2}, {3, 0, 1}, {0, 2, 1}, {0, 1, 3}, {2, 1, 0}};
    // The table lists blue first while rgb starts with red, hence the reversed indices. Values may
    // leave 0..255 here; the caller limits them with toByte.
    rgb[2] = tab[kIndex[sector][0]] * 255.0f;
    rgb[1] = tab[kIndex[sector][1]] * 255.0f;
    rgb[0] = tab[kIndex[sector][2]] * 255.0f;
}

// The albedo is both read and overwritten, so a second call would apply a and b again. Only its
// largest channel survives, as the brightness; its own colour is replaced.
int tuningHSV(const YImage& src, const YImage& mask, const YImage& albedo, float a, float b) {
    XCHECK_RET(isImage(src, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(isImage(mask, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(isImage(albedo, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(sameSize(src, mask) && sameSize(src, albedo), YDKResultInvalidParam);
    for (int32_t i = 0; i < src.height; ++i) {
        const uint8_t* in = rowOf(src, i);
        const uint8_t* m = rowOf(mask, i);
        uint8_t* out = rowOf(albedo, i);
        for (int32_t j = 0; j < src.width; ++j, in += 3, m += 3, out += 3) {
            if (m[0] == 0) {
                out[0] = out[1] = out[2] = 0;
                continue;
            }
            const float r = in[0], g = in[1], bl = in[2];
            const float mx = std::max(r, std::max(g, bl)), mn = std::min(r, std::min(g, bl));
            // For a grey pixel the divisor is only kEpsilon, but the channel differences it
            // multiplies are 0, so the hue comes out as 0.
            const float k = 60.0f / (mx - mn + kEpsilon);
            float h;
            if (mx == r) {
                h = (g - bl) * k;
            } else if (mx == g) {
                h = (bl - r) * k + 120.0f;
            } else {
                h = (r - g) * k + 240.0f;
            }
            // Only the red case can be negative, when blue exceeds green: (200, 0, 100) gives -100
            // * 0.3 = -30, stored as 330.
            if (h < 0.0f) h += 360.0f;
            // Degrees become a fraction of the circle plus half a turn: 330 gives 0.917 + 0.5 =
            // 1.417, wrapped to 0.417.
            float hue = h * 0.0027777778f + 0.5f;
            if (hue < 0.0f) hue += 1.0f;
            if (hue > 1.0f) hue -= 1.0f;
            // A black source pixel gives 0 / kEpsilon = 0, so its albedo becomes a neutral grey.
            const float sat = (mx - mn) / (mx + kEpsilon);
            // Must be read before out is written below. b is on the 0..1 scale, so 0.1 adds about
            // 25 levels.
            const float value = a * static_cast<float>(std::max(out[0], std::max(out[1], out[2]))) / 255.0f + b;
            float rgb[3];
            hsvToRgbF32(hue, sat, value, rgb);
            for (int c = 0; c < 3; ++c) out[c] = toByte(rgb[c]);
        }
    }
    return YDKResultSuccess;
}

int paste(const YImage& srcSmall, const YImage& maskSmall, const YImage& albedoSmall, const YImage& normalSmall,
          const SmallBox& box, const YImage& albedo, const YImage& normal) {
    XCHECK_RET(isImage(srcSmall, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(isImage(maskSmall, kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(isImage(albedo, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(isImage(normal, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(isImage(albedoSmall, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(isImage(normalSmall, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(sameSize(srcSmall, maskSmall) && sameSize(srcSmall, albedo) && sameSize(srcSmall, normal),
               YDKResultInvalidParam);
    XCHECK_RET(sameSize(albedoSmall, normalSmall), YDKResultInvalidParam);
    // Every pixel of the box reads the scaled results at (i - y1 + padH, j - x1 + padW).
    XCHECK_RET(box.x1 <= box.x2 && box.y1 <= box.y2 && box.padW >= 0 && box.padH >= 0, YDKResultInvalidParam);
    // Both letterbox sides must fit: x1 100, x2 200 and padW 25 need 150 columns, and column 100
    // then reads column 25. The sum is 64-bit so that large box values cannot overflow.
    XCHECK_RET(static_cast<int64_t>(box.x2) - box.x1 + 2 * static_cast<int64_t>(box.padW) <= albedoSmall.width,
               YDKResultInvalidParam);
    XCHECK_RET(static_cast<int64_t>(box.y2) - box.y1 + 2 * static_cast<int64_t>(box.padH) <= albedoSmall.height,
               YDKResultInvalidParam);
    static const uint8_t kFlat[3] = {127, 127, 255};
    for (int32_t i = 0; i < srcSmall.height; ++i) {
        const uint8_t* s = rowOf(srcSmall, i);
        const uint8_t* m = rowOf(maskSmall, i);
        uint8_t* a = rowOf(albedo, i);
        uint8_t* n = rowOf(normal, i);
        // The box may reach past the small frame. The loops run over the frame, so the excess is
        // not drawn, and result rows are addressed only for rows inside the box.
        const bool rowInside = i >= box.y1 && i < box.y2;
        const uint8_t* as = rowInside ? rowOf(albedoSmall, i - box.y1 + box.padH) : nullptr;
        const uint8_t* ns = rowInside ? rowOf(normalSmall, i - box.y1 + box.padH) : nullptr;
        for (int32_t j = 0; j < srcSmall.width; ++j) {
            if (!rowInside || j < box.x1 || j >= box.x2) {
                for (int c = 0; c < 3; ++c) {
                    a[3 * j + c] = s[3 * j + c];
                    n[3 * j + c] = kFlat[c];
                }
                continue;
            }
            // The mask is the weight of the network result. At 51 it is 0.2: a source of 100 and
            // an albedo of 200 give 80 + 40 = 120.
            const float z = static_cast<float>(m[j]) / 255.0f;
            const double keep = 1.0 - static_cast<double>(z);
            const int64_t at = 3 * (static_cast<int64_t>(j) - box.x1 + box.padW);
            for (int c = 0; c < 3; ++c) {
                const double scaledA = static_cast<double>(z * static_cast<float>(as[at + c]));
                const double scaledN = static_cast<double>(z * static_cast<float>(ns[at + c]));
                // toByte truncates, so the added half turns it into rounding. The normal is
                // blended byte by byte and not brought back to unit length.
                a[3 * j + c] = toByte(keep * s[3 * j + c] + scaledA + 0.5);
                n[3 * j + c] = toByte(keep * kFlat[c] + scaledN + 0.5);
            }
        }
    }
    return YDKResultSuccess;
}

// Needs the crop from calcPadding before recalcPadding has swapped its paddings, because the turn
// is applied here. The cleared mask makes tuningHSV write black in the bands.
int clearLetterbox(int32_t rotation, const CropInfo& crop, const YImage& rgb, const YImage& mask) {
    XCHECK_RET(isImage(rgb, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(isImage(mask, kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(sameSize(rgb, mask), YDKResultInvalidParam);
    // The letterbox lies in the frame's orientation: a quarter turn puts its columns into rows.
    const bool turned = rotation == 90 || rotation == 270;
    const int32_t padCols = turned ? crop.padding_h : crop.padding_w;
    const int32_t padRows = turned ? crop.padding_w : crop.padding_h;
    // With a padding of 64, 65 columns are cleared on each side. A padding of 0 clears none, so
    // the extra line does not eat into an unpadded side.
    const int32_t bandCols = padCols > 0 ? std::min(padCols + 1, rgb.width) : 0;
    const int32_t bandRows = padRows > 0 ? std::min(padRows + 1, rgb.height) : 0;
    for (int32_t i = 0; i < rgb.height; ++i) {
        uint8_t* p = rowOf(rgb, i);
        uint8_t* m = rowOf(mask, i);
        const bool wholeRow = i < bandRows || i >= rgb.height - bandRows;
        for (int32_t j = 0; j < rgb.width; ++j) {
            if (!wholeRow && j >= bandCols && j < rgb.width - bandCols) continue;
            for (int c = 0; c < 3; ++c) {
                p[3 * j + c] = 0;
                m[3 * j + c] = 0;
            }
        }
    }
    return YDKResultSuccess;
}

}  // namespace albedonormal
