/*
 * Checks image descriptors, converts frames between RGB and NV12 or NV21, resizes single-channel
 * float images, converts single colours between RGB and HSV, and ties an allocated image to a
 * scope. colorTransform is the general entry for frames: it looks at both formats and goes to
 * YUVtoRGB, RGBtoYUV or a row-by-row copy. The two frame conversions check their planes and then
 * pass row ranges to the shared Flow, while the copy and the resize run in the calling thread.
 * Destinations are written through their plane pointers, so they must be allocated beforehand.
 */
#include "cv/img_algo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/xthread_flow.h"
#include "log/xlog.h"
#include "ozi_image.h"

namespace algo {
namespace {

// Logs a mismatch, unlike formatIn, which only returns false and leaves the reporting to its
// caller.
bool formatMatches(const YImage& img, uint32_t format) {
    if (img.format == format) return true;
    XLOG_CHECK_FAILED("img.format == format");
    return false;
}

template <typename T>
bool formatIn(const YImage& img, std::initializer_list<T> formats) {
    for (T f : formats) {
        if (img.format == static_cast<uint32_t>(f)) return true;
    }
    return false;
}

// A row of `width` units of `bytes` bytes fits in the plane's stride.
bool rowBytesFit(const YImage& img, int plane, int bytes) {
    // Widened to 64 bits so that a huge width cannot overflow the product. A row of 1920 pixels at
    // 3 bytes needs a stride of at least 5760.
    return static_cast<int64_t>(img.stride[plane]) >= static_cast<int64_t>(img.width) * bytes;
}

bool isYuvFrame(const YImage& img) { return img.format == kYIFormatNV12 || img.format == kYIFormatNV21; }

// Every plane the frame conversions touch, with the size they assume (2 x 2 chroma blocks).
YDKResult checkRgbPlanes(const YImage& rgb) {
    XCHECK_RET(rgb.width > 0 && rgb.height > 0, YDKResultInvalidParam);
    XCHECK_RET(rgb.data[0] != nullptr && rowBytesFit(rgb, 0, 3), YDKResultInvalidParam);
    return YDKResultSuccess;
}

YDKResult checkYuvPlanes(const YImage& yuv) {
    XCHECK_RET(yuv.width > 0 && yuv.height > 0, YDKResultInvalidParam);
    // One chroma pair covers a block of 2 x 2 pixels, so an odd width or height would leave a
    // partial block.
    XCHECK_RET(yuv.width % 2 == 0 && yuv.height % 2 == 0, YDKResultInvalidParam);
    XCHECK_RET(yuv.data[0] != nullptr && rowBytesFit(yuv, 0, 1), YDKResultInvalidParam);
    // A chroma row holds width / 2 pairs of 2 bytes, that is width bytes, hence the same bound as
    // for the first plane.
    XCHECK_RET(yuv.data[1] != nullptr && rowBytesFit(yuv, 1, 1), YDKResultInvalidParam);
    return YDKResultSuccess;
}

// Takes the RGB image first whatever the direction of the conversion. Equal sizes let the row
// functions use one row number for both images.
YDKResult checkFramePair(const YImage& rgb, const YImage& yuv) {
    XCHECK_RET(isImgSameSize(rgb, yuv), YDKResultInvalidParam);
    const YDKResult retRgb = checkRgbPlanes(rgb);
    if (retRgb != YDKResultSuccess) return retRgb;
    return checkYuvPlanes(yuv);
}

// Splits total rows into pieces for fn, which receives a first row and a row count. A failure code
// of the flow is logged and passed on.
YDKResult runRows(size_t total, size_t chunk, const framework::Flow::ChunkFn& fn) {
    const YDKResult retParallelFor = framework::Flow::getInstance().parallelFor(total, chunk, fn);
    XCHECK_RET(retParallelFor == YDKResultSuccess, retParallelFor);
    return YDKResultSuccess;
}

// Conversions within one family: a format into itself copies; NV12 <-> NV21 swaps each chroma pair.
YDKResult convertWithinFamily(const YImage& src, const YImage& dst) {
    // Looking at src is enough: colorTransform has already sent mixed RGB and YUV pairs elsewhere,
    // so dst belongs to the same family.
    const bool yuv = isYuvFrame(src);
    if (yuv) {
        const YDKResult retSrc = checkYuvPlanes(src);
        if (retSrc != YDKResultSuccess) return retSrc;
        const YDKResult retDst = checkYuvPlanes(dst);
        if (retDst != YDKResultSuccess) return retDst;
    } else {
        const YDKResult retSrc = checkRgbPlanes(src);
        if (retSrc != YDKResultSuccess) return retSrc;
        const YDKResult retDst = checkRgbPlanes(dst);
        if (retDst != YDKResultSuccess) return retDst;
    }
    // For a width of 640 this is 640 bytes in YUV and 1920 in RGB. The YUV value serves the chroma
    // rows too, since they are as long as the luma rows.
    const size_t rowBytes = static_cast<size_t>(src.width) * (yuv ? 1 : 3);
    for (int32_t r = 0; r < src.height; ++r) {
        // Rows are copied one at a time because the two strides may differ; padding after the
        // pixels is not written. memmove also allows a row to be copied onto itself.
        std::memmove(dst.data[0] + static_cast<ptrdiff_t>(r) * dst.stride[0],
                     src.data[0] + static_cast<ptrdiff_t>(r) * src.stride[0], rowBytes);
    }
    if (!yuv) return YDKResultSuccess;
    const bool swap = src.format != dst.format;
    // Chroma has one row for two image rows; the even height checked above makes the division
    // exact.
    for (int32_t r = 0; r < src.height / 2; ++r) {
        const uint8_t* in = src.data[1] + static_cast<ptrdiff_t>(r) * src.stride[1];
        uint8_t* out = dst.data[1] + static_cast<ptrdiff_t>(r) * dst.stride[1];
        if (!swap) {
            std::memmove(out, in, rowBytes);
            continue;
        }
        for (size_t c = 0; c < rowBytes; c += 2) {
            // Both bytes are read before either is written, so the swap also works when source and
            // destination are the same plane.
            const uint8_t first = in[c], second = in[c + 1];
            out[c] = second;
            out[c + 1] = first;
        }
    }
    return YDKResultSuccess;
}

// Copies the bytes instead of casting the pointer, because a row start need not be aligned for
// float.
inline float loadFloat(const uint8_t* rowStart, int x) {
    float v;
    std::memcpy(&v, rowStart + static_cast<ptrdiff_t>(x) * 4, sizeof(v));
    return v;
}

// Source sample positions of a destination axis: pos = (srcLen / dstLen) * (i + 0.5).
struct AxisSample {
    int i0, i1;
    float w;
};

// Picks the two neighbours and the weight of the second. From 4 to 8 samples, i = 2 gives pos
// 1.25, so samples 1 and 2 with weight 0.25. At i = 7 pos is 3.75 and both indices are clamped to
// 3, so the weight no longer matters.
AxisSample axisSample(int i, int srcLen, int dstLen) {
    const float pos = (static_cast<float>(srcLen) / static_cast<float>(dstLen)) * (static_cast<float>(i) + 0.5f);
    const int i0 = std::min(std::max(static_cast<int>(pos), 0), srcLen - 1);
    return {i0, std::min(i0 + 1, srcLen - 1), pos - static_cast<float>(i0)};
}

}  // namespace

// A basic test only: stride is compared with the width in pixels, not in bytes, and the height is
// not looked at. Functions that read pixels add rowBytesFit and their own size checks.
bool isImgValid(const YImage& img) {
    XCHECK_RET(img.data[0] != nullptr, false);
    XCHECK_RET(img.width <= img.stride[0], false);
    return true;
}

bool isImgFormat(const YImage& img, YImageFormat format) { return formatMatches(img, static_cast<uint32_t>(format)); }
bool isImgFormat(const YImage& img, int format) { return formatMatches(img, static_cast<uint32_t>(format)); }
bool isImgFormat(const YImage& img, uint32_t format) { return formatMatches(img, format); }
bool isImgFormat(const YImage& img, std::initializer_list<YImageFormat> formats) { return formatIn(img, formats); }
bool isImgFormat(const YImage& img, std::initializer_list<int> formats) { return formatIn(img, formats); }
bool isImgFormat(const YImage& img, std::initializer_list<uint32_t> formats) { return formatIn(img, formats); }

bool isImgSameSize(const YImage& img0, const YImage& img1) {
    XCHECK_RET(img0.width == img1.width, false);
    XCHECK_RET(img0.height == img1.height, false);
    return true;
}

bool isImgSameFormat(const YImage& img0, const YImage& img1) {
    XCHECK_RET(img0.format == img1.format, false);
    return true;
}

bool isImgSameSizeAndFormat(const YImage& img0, const YImage& img1) {
    XCHECK_RET(isImgSameSize(img0, img1), false);
    XCHECK_RET(isImgSameFormat(img0, img1), false);
    return true;
}

// Accepts the nine pairings of the three formats. Size and format are checked here, while plane
// pointers and byte strides are checked in the function that does the work.
YDKResult colorTransform(const YImage& src, const YImage& dst) {
    XCHECK_RET(isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(isImgSameSize(src, dst), YDKResultInvalidParam);
    XCHECK_RET(isImgFormat(src, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21, YImageFormat::kYIFormatR8G8B8}),
               YDKResultInvalidParam);
    XCHECK_RET(isImgFormat(dst, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21, YImageFormat::kYIFormatR8G8B8}),
               YDKResultInvalidParam);
    // With the formats limited to three, an image that is not RGB must be NV12 or NV21.
    const bool srcRgb = src.format == kYIFormatR8G8B8;
    const bool dstRgb = dst.format == kYIFormatR8G8B8;
    if (!srcRgb && dstRgb) {
        const YDKResult retYUVtoRGB = YUVtoRGB(src, dst);
        XCHECK_RET(retYUVtoRGB == YDKResultSuccess, retYUVtoRGB);
        return YDKResultSuccess;
    }
    if (srcRgb && !dstRgb) {
        const YDKResult retRGBtoYUV = RGBtoYUV(src, dst);
        XCHECK_RET(retRGBtoYUV == YDKResultSuccess, retRGBtoYUV);
        return YDKResultSuccess;
    }
    const YDKResult retConvert = convertWithinFamily(src, dst);
    XCHECK_RET(retConvert == YDKResultSuccess, retConvert);
    return YDKResultSuccess;
}

YDKResult RGBtoYUV(const YImage& src, const YImage& dst) {
    XCHECK_RET(algo::isImgFormat(src, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21}), YDKResultInvalidParam);
    const YDKResult retPlanes = checkFramePair(src, dst);
    if (retPlanes != YDKResultSuccess) return retPlanes;
    return runRows(static_cast<size_t>(dst.height), 8,
                   [&](const size_t& first, const size_t& count) { rgbToYuvRows(src, dst, first, count); });
}

YDKResult YUVtoRGB(const YImage& src, const YImage& dst) {
    XCHECK_RET(algo::isImgFormat(dst, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21}), YDKResultInvalidParam);
    // The arguments are swapped on purpose: checkFramePair expects the RGB image first, and here
    // that is the destination.
    const YDKResult retPlanes = checkFramePair(dst, src);
    if (retPlanes != YDKResultSuccess) return retPlanes;
    return runRows(static_cast<size_t>(dst.height), 32,
                   [&](const size_t& first, const size_t& count) { yuvToRgbRows(src, dst, first, count); });
}

// Bilinear resize of 4-byte float pixels, with any ratio on either axis. src and dst need separate
// memory, because source rows are still read after output rows have been written.
YDKResult resizeGrayFloatBilinear(const YImage& src, const YImage& dst) {
    XCHECK_RET(isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(isImgFormat(src, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(isImgFormat(dst, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(src.width > 0 && src.height > 0 && dst.width > 0 && dst.height > 0, YDKResultInvalidParam);
    XCHECK_RET(rowBytesFit(src, 0, 4) && rowBytesFit(dst, 0, 4), YDKResultInvalidParam);

    // The column positions are the same in each row, so they are computed once up front.
    std::vector<AxisSample> columns(static_cast<size_t>(dst.width));
    for (int j = 0; j < dst.width; ++j) columns[static_cast<size_t>(j)] = axisSample(j, src.width, dst.width);
    for (int i = 0; i < dst.height; ++i) {
        const AxisSample y = axisSample(i, src.height, dst.height);
        const uint8_t* top = src.data[0] + static_cast<ptrdiff_t>(y.i0) * src.stride[0];
        const uint8_t* bottom = src.data[0] + static_cast<ptrdiff_t>(y.i1) * src.stride[0];
        uint8_t* out = dst.data[0] + static_cast<ptrdiff_t>(i) * dst.stride[0];
        for (int j = 0; j < dst.width; ++j) {
            const AxisSample& x = columns[static_cast<size_t>(j)];
            // Blends along x in both rows, then along y. With 10 and 20 above, 30 and 40 below,
            // x.w 0.25 and y.w 0.5, upper is 12.5, lower is 32.5 and v is 22.5.
            const float upper = (1.0f - x.w) * loadFloat(top, x.i0) + x.w * loadFloat(top, x.i1);
            const float lower = (1.0f - x.w) * loadFloat(bottom, x.i0) + x.w * loadFloat(bottom, x.i1);
            const float v = (1.0f - y.w) * upper + y.w * lower;
            std::memcpy(out + static_cast<ptrdiff_t>(j) * 4, &v, sizeof(v));
        }
    }
    return YDKResultSuccess;
}

// Gives h in degrees from 0 up to but not including 360, and s and v from 0 to 1.
void rgbToHsv(uint8_t r8, uint8_t g8, uint8_t b8, float& h, float& s, float& v) {
    const float r = static_cast<float>(r8) / 255.0f;
    const float g = static_cast<float>(g8) / 255.0f;
    const float b = static_cast<float>(b8) / 255.0f;
    v = std::max(r, std::max(g, b));
    const float delta = v - std::min(r, std::min(g, b));
    // Greys have no hue, and the divisions below would be by zero. The smallest step between
    // different channels is 1/255, about 0.004, so only equal channels end here, black among them.
    if (delta <= 1e-6f) {
        s = 0.0f;
        h = 0.0f;
        return;
    }
    s = delta / v;
    if (v == r) {
        h = 60.0f * (g - b) / delta;
    } else if (v == g) {
        h = 60.0f * (b - r) / delta + 120.0f;
    } else {
        h = 60.0f * (r - g) / delta + 240.0f;
    }
    // Only the red branch can go negative: for 255, 0, 128 it gives about -30.1, which becomes
    // 329.9.
    if (h < 0.0f) h += 360.0f;
}

// Takes h in degrees and s and v from 0 to 1. For h 210, s 0.5, v 0.8, c is 3.5, so the sector is
// 3 and f is 0.5; p is 0.4 and q is 0.6, which gives 102, 153, 204.
void hsvToRgb(float h, float s, float v, uint8_t& r, uint8_t& g, uint8_t& b) {
    const float c = h / 60.0f;
    const float whole = std::trunc(c);
    const float f = c - whole;
    // Sectors 0 to 5; anything else (360 and above, negative, not a number) takes the last rule.
    const int sector = (whole >= 0.0f && whole <= 5.0f) ? static_cast<int>(whole) : 6;
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    auto out = [](float x) {
        const float scaled = 255.0f * x + 0.5f;
        // Written as a negated comparison so that a value that is not a number also ends up as 0.
        // Both limits are applied before the cast, since converting an out-of-range float to an
        // integer is undefined.
        if (!(scaled > 0.0f)) return static_cast<uint8_t>(0);
        if (scaled >= 255.0f) return static_cast<uint8_t>(255);
        return static_cast<uint8_t>(scaled);
    };
    float rf, gf, bf;
    switch (sector) {
        case 0: rf = v, gf = t, bf = p; break;
        case 1: rf = q, gf = v, bf = p; break;
        case 2: rf = p, gf = v, bf = t; break;
        case 3: rf = p, gf = q, bf = v; break;
        case 4: rf = t, gf = p, bf = v; break;
        default: rf = v, gf = p, bf = q; break;
    }
    r = out(rf);
    g = out(gf);
    b = out(bf);
}

}  // namespace algo

// A failed allocation shows only as an invalid image, in which case nothing is owned or freed
// later. memHandle is kept for the release and must outlive the object.
ScopedImg::ScopedImg(void* memHandle, int32_t width, int32_t height, uint32_t format)
    : mImg(oziImageAlloc(memHandle, width, height, format)), mMemHandle(memHandle) {
    mValid = algo::isImgValid(mImg);
    mOwns = mValid;
}

ScopedImg::ScopedImg(ScopedImg&& other) noexcept
    : mValid(other.mValid), mOwns(other.mOwns), mImg(other.mImg), mMemHandle(other.mMemHandle) {
    // Clearing the flags of the source leaves exactly one object that frees the image.
    other.mValid = false;
    other.mOwns = false;
}

ScopedImg& ScopedImg::operator=(ScopedImg&& other) noexcept {
    // Without this test a self-assignment would free the very image it is meant to keep.
    if (this != &other) {
        release();
        mValid = other.mValid;
        mOwns = other.mOwns;
        mImg = other.mImg;
        mMemHandle = other.mMemHandle;
        other.mValid = false;
        other.mOwns = false;
    }
    return *this;
}

ScopedImg::~ScopedImg() { release(); }

void ScopedImg::release() {
    // Does nothing for a moved-from or invalid image, and clearing mValid afterwards makes a
    // second call harmless.
    if (!mOwns || !mValid) return;
    oziImageFree(mMemHandle, &mImg);
    mValid = false;
}
