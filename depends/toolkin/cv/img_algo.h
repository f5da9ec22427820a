// Toolbox of the pipeline stages on plain YImage descriptors: checks that log what failed, a scoped
// image, the conversions between R8G8B8 and NV12/NV21, a bilinear resize of float gray images and the
// per-pixel RGB/HSV conversions.
#ifndef TOOLKIN_CV_IMG_ALGO_H
#define TOOLKIN_CV_IMG_ALGO_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ydk_types.h"

namespace algo {

// Each check logs the expression that failed (pipeline check line) and returns false.
// data[0] set and width <= stride[0]; format, height and the sign of the width are not examined.
bool isImgValid(const YImage& img);
bool isImgFormat(const YImage& img, YImageFormat format);
bool isImgFormat(const YImage& img, int format);
bool isImgFormat(const YImage& img, uint32_t format);
// Format among the list (false for an empty list); logs nothing.
bool isImgFormat(const YImage& img, std::initializer_list<YImageFormat> formats);
bool isImgFormat(const YImage& img, std::initializer_list<int> formats);
bool isImgFormat(const YImage& img, std::initializer_list<uint32_t> formats);
// Width and height equal (strides are not compared).
bool isImgSameSize(const YImage& img0, const YImage& img1);
bool isImgSameFormat(const YImage& img0, const YImage& img1);
bool isImgSameSizeAndFormat(const YImage& img0, const YImage& img1);

// Converts between NV12, NV21 and R8G8B8 images of the same size: RGB to NV12/NV21 (RGBtoYUV), NV12/NV21
// to RGB (YUVtoRGB), and between formats of one family (NV12 to NV21 swaps the chroma bytes, a format
// into itself copies). 3 for invalid images, mismatched sizes or formats outside the three.
YDKResult colorTransform(const YImage& src, const YImage& dst);
// R8G8B8 to NV12 or NV21, in chunks of 8 rows on the worker pool of framework::Flow.
YDKResult RGBtoYUV(const YImage& src, const YImage& dst);
// NV12 or NV21 to R8G8B8, in chunks of 32 rows on the worker pool of framework::Flow.
YDKResult YUVtoRGB(const YImage& src, const YImage& dst);

// Bilinear resize of a float gray image (format 25) into another of any size, on the calling thread.
YDKResult resizeGrayFloatBilinear(const YImage& src, const YImage& dst);

// H in degrees [0, 360), S and V in [0, 1].
void rgbToHsv(uint8_t r, uint8_t g, uint8_t b, float& h, float& s, float& v);
void hsvToRgb(float h, float s, float v, uint8_t& r, uint8_t& g, uint8_t& b);

// Row-range bodies of the two frame conversions (the row pairs of [first, first + count), which must
// start on an even row). useSimd = false takes the scalar definition of the vector path, which gives
// the same bytes; builds without SIMD always do. No checks: the callers above check the images.
void rgbToYuvRows(const YImage& src, const YImage& dst, size_t first, size_t count, bool useSimd = true);
void yuvToRgbRows(const YImage& src, const YImage& dst, size_t first, size_t count, bool useSimd = true);

}  // namespace algo

// An image allocated through the kernels that frees its pixels when it goes out of scope.
// Not copyable (a copy would free twice); a move hands the pixels over.
class ScopedImg {
public:
    // Allocates with oziImageAlloc; valid when the allocation gave a valid image (algo::isImgValid,
    // which logs a failed allocation).
    ScopedImg(void* memHandle, int32_t width, int32_t height, uint32_t format);
    ScopedImg(const ScopedImg&) = delete;
    ScopedImg& operator=(const ScopedImg&) = delete;
    ScopedImg(ScopedImg&& other) noexcept;
    ScopedImg& operator=(ScopedImg&& other) noexcept;
    ~ScopedImg();

    YImage image() const { return mImg; }
    bool isValid() const { return mValid; }
    // Frees the pixels once (when owned and valid); otherwise nothing.
    void release();

private:
    bool mValid = false;
    bool mOwns = false;
    YImage mImg{};
    void* mMemHandle = nullptr;
};

namespace algo {
using ::ScopedImg;
}

#endif
