// Owning image of the support library: a YImage descriptor, the memory handle its pixels came from
// and whether this object frees them. Also the printable names of the format numbers.
#ifndef TOOLKIN_CV_XIMAGE_H
#define TOOLKIN_CV_XIMAGE_H

#include <cstdint>
#include <initializer_list>
#include <string>

#include "ydk_types.h"

namespace cv {

// Format numbers with a printable name (the values of YImageFormat).
enum XFormat : uint32_t {
    XFMT_BGR_U8 = 1,
    XFMT_RGB_U8 = 2,
    XFMT_BGRA_U8 = 4,
    XFMT_ARGB_U8 = 6,
    XFMT_RGBA_U8 = 7,
    XFMT_GRAY_U8 = 9,
    XFMT_NV12_U16 = 10,
    XFMT_NV21_U16 = 11,
    XFMT_NV12_U8 = 17,
    XFMT_NV21_U8 = 18,
    XFMT_GRAY_S32 = 21,
    XFMT_GRAY_S16 = 22,
    XFMT_GRAY_U32 = 23,
    XFMT_GRAY_U16 = 24,
    XFMT_GRAY_F32 = 25,
    XFMT_GRAY_D64 = 26,
    XFMT_HSV_U8 = 33,
    XFMT_UV_S32 = 36,
    XFMT_RGB_U32 = 38,
    XFMT_RGBA_U32 = 39,
    XFMT_NV21_F32 = 40,
    XFMT_UV_U8 = 41,
    XFMT_UV_F32 = 42,
    XFMT_UV_U16 = 43,
    XFMT_YUYV_U8 = 44,
    XFMT_RGB_F32 = 45,
    XFMT_GRAY_U64 = 47,
    XFMT_BGR_U16 = 54,
    XFMT_RGB_U16 = 55,
    XFMT_UNKNOWN = 56,  // one above the last named number: the format of an empty image
};

// "BGR_U8", "NV21_U8", ...; "Unknown" for every number without a name.
const char* formatName(uint32_t format);

// An image that frees its pixels (when it owns them) on release and destruction.
//
// It cannot be copied: a copy would free the pixels twice. Assignment and moves transfer ownership;
// the source keeps its descriptor and becomes a view of the same pixels.
class XImage : public YImage {
public:
    // Empty: format XFMT_UNKNOWN, no size, no planes.
    XImage();
    // Allocates width x height pixels of `format` through `memHandle`; empty when that fails or when
    // the allocated image would not be valid (formats above 55), so callers test isValid().
    XImage(void* memHandle, int32_t width, int32_t height, uint32_t format);
    XImage(const XImage&) = delete;
    XImage(XImage&& other) noexcept;
    ~XImage();

    // Nothing happens when both show the same pixels (isSameWith); otherwise this image is released
    // and takes over the other's descriptor, handle and ownership.
    XImage& operator=(XImage& other);
    XImage& operator=(XImage&& other);
    XImage& operator=(const XImage&) = delete;

    // A view of `img`: the whole descriptor, no handle, not owning.
    static XImage wrap(const YImage& img);
    // Frees owned pixels of a valid image and empties it; a view or an invalid image is left as is.
    void release();
    // Empties the descriptor; the handle and the ownership stay.
    void reset();

    bool isValid() const;
    bool isFormat(uint32_t f) const { return format == f; }
    bool isFormatIn(std::initializer_list<uint32_t> formats) const;
    bool isSameFormatWith(const YImage& o) const { return format == o.format; }
    bool isSameSizeWith(const YImage& o) const;
    bool isSameSizeAndFormatWith(const YImage& o) const { return isSameSizeWith(o) && isSameFormatWith(o); }
    bool isSameWith(const YImage& o) const { return isSameSizeAndFormatWith(o) && data[0] == o.data[0]; }

    // Address of byte `col` of row `row` of plane `plane`.
    uint8_t* ptr(int plane, int row, int col) const;
    const char* formatName() const { return cv::formatName(format); }
    // "[WxH|s0,s1,s2,s3], fmt:NAME, data:[p0,p1,p2,p3]", at most 255 characters.
    std::string toString() const;

    void* memHandle() const { return mMemHandle; }
    bool owns() const { return mOwns; }

private:
    void setEmpty();
    void takeFrom(XImage& other);

    void* mMemHandle = nullptr;
    bool mOwns = false;
};

}  // namespace cv

#endif
