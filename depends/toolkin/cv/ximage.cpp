/*
 * Tracks who frees the pixels behind an image descriptor and prints descriptors as text. The
 * allocating constructor makes an owning image from oziImageAlloc, takeFrom moves the ownership
 * on, and release returns the pixels through oziImageFree with the same memory handle. Freeing
 * needs both the ownership flag and a descriptor that passes isValid, so the constructor sets the
 * flag only after that test.
 */
#include "cv/ximage.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ozi_image.h"

namespace cv {

const char* formatName(uint32_t format) {
    switch (format) {
        case XFMT_BGR_U8: return "BGR_U8";
        case XFMT_RGB_U8: return "RGB_U8";
        case XFMT_BGRA_U8: return "BGRA_U8";
        case XFMT_ARGB_U8: return "ARGB_U8";
        case XFMT_RGBA_U8: return "RGBA_U8";
        case XFMT_GRAY_U8: return "GRAY_U8";
        case XFMT_NV12_U16: return "NV12_U16";
        case XFMT_NV21_U16: return "NV21_U16";
        case XFMT_NV12_U8: return "NV12_U8";
        case XFMT_NV21_U8: return "NV21_U8";
        case XFMT_GRAY_S32: return "GRAY_S32";
        case XFMT_GRAY_S16: return "GRAY_S16";
        case XFMT_GRAY_U32: return "GRAY_U32";
        case XFMT_GRAY_U16: return "GRAY_U16";
        case XFMT_GRAY_F32: return "GRAY_F32";
        case XFMT_GRAY_D64: return "GRAY_D64";
        case XFMT_HSV_U8: return "HSV_U8";
        case XFMT_UV_S32: return "UV_S32";
        case XFMT_RGB_U32: return "RGB_U32";
        case XFMT_RGBA_U32: return "RGBA_U32";
        case XFMT_NV21_F32: return "NV21_F32";
        case XFMT_UV_U8: return "UV_U8";
        case XFMT_UV_F32: return "UV_F32";
        case XFMT_UV_U16: return "UV_U16";
        case XFMT_YUYV_U8: return "YUYV_U8";
        case XFMT_RGB_F32: return "RGB_F32";
        case XFMT_GRAY_U64: return "GRAY_U64";
        case XFMT_BGR_U16: return "BGR_U16";
        case XFMT_RGB_U16: return "RGB_U16";
        default: return "Unknown";
    }
}

XImage::XImage() : YImage() { setEmpty(); }

XImage::XImage(void* memHandle, int32_t width, int32_t height, uint32_t format) : YImage() {
    setEmpty();
    YImage img = oziImageAlloc(memHandle, width, height, format);
    if (img.data[0] == nullptr) return;
    // Assigns only the descriptor part; the handle and the ownership flag are set once the result
    // has passed isValid.
    static_cast<YImage&>(*this) = img;
    if (!isValid()) {
        // A format the kernels lay out but an image does not count as valid (above 55): release()
        // would never free these pixels, so they go back at once and the image stays empty.
        oziImageFree(memHandle, &img);
        setEmpty();
        return;
    }
    mMemHandle = memHandle;
    mOwns = true;
}

// Clearing the other's flag leaves one owner, so the pixels are freed once. The other's descriptor
// still points at them and is usable only as long as they live.
XImage::XImage(XImage&& other) noexcept : YImage(other), mMemHandle(other.mMemHandle), mOwns(other.mOwns) {
    other.mMemHandle = nullptr;
    other.mOwns = false;
}

XImage::~XImage() { release(); }

void XImage::takeFrom(XImage& other) {
    // Covers self-assignment, where release would free the very pixels to be taken. It also means
    // that a view assigned from its owner stays a view, and the owner goes on owning.
    if (isSameWith(other)) return;
    // Must come before the descriptor and handle are overwritten, since freeing the old pixels
    // needs both.
    release();
    static_cast<YImage&>(*this) = static_cast<const YImage&>(other);
    mMemHandle = other.mMemHandle;
    mOwns = other.mOwns;
    other.mMemHandle = nullptr;
    other.mOwns = false;
}

XImage& XImage::operator=(XImage& other) {
    takeFrom(other);
    return *this;
}

XImage& XImage::operator=(XImage&& other) {
    takeFrom(other);
    return *this;
}

XImage XImage::wrap(const YImage& img) {
    XImage view;
    static_cast<YImage&>(view) = img;
    return view;
}

void XImage::release() {
    if (!mOwns || !isValid()) return;
    oziImageFree(mMemHandle, this);
    setEmpty();
    mMemHandle = nullptr;
    mOwns = false;
}

void XImage::reset() { setEmpty(); }

void XImage::setEmpty() {
    YImage& d = *this;
    // Clears just the descriptor part of the object, so the handle and ownership flag survive. The
    // format set next lies outside 1 to 55, which makes the image invalid.
    std::memset(&d, 0, sizeof(YImage));
    d.format = XFMT_UNKNOWN;
}

bool XImage::isValid() const {
    // Looks at plane 0 only; code that uses a chroma plane has to test it separately, as
    // copyPlanes does.
    return format >= 1 && format <= 55 && width >= 1 && height >= 1 && stride[0] >= width && data[0] != nullptr;
}

bool XImage::isFormatIn(std::initializer_list<uint32_t> formats) const {
    for (uint32_t f : formats) {
        if (f == format) return true;
    }
    return false;
}

bool XImage::isSameSizeWith(const YImage& o) const {
    // The stride counts as part of the size: two 100x50 images with strides 104 and 128 differ
    // here, and so in isSameWith too.
    return width == o.width && height == o.height && stride[0] == o.stride[0];
}

uint8_t* XImage::ptr(int plane, int row, int col) const {
    // The column is a byte offset, not a pixel index, and nothing is range-checked. The row is
    // widened first because row times stride can pass the int range, as 50000 * 50000 does.
    return data[plane] + static_cast<ptrdiff_t>(row) * stride[plane] + col;
}

std::string XImage::toString() const {
    char buf[256];
    std::snprintf(buf, sizeof(buf), "[%dx%d|%d,%d,%d,%d], fmt:%s, data:[%p,%p,%p,%p]", width, height, stride[0],
                  stride[1], stride[2], stride[3], formatName(), static_cast<const void*>(data[0]),
                  static_cast<const void*>(data[1]), static_cast<const void*>(data[2]),
                  static_cast<const void*>(data[3]));
    return std::string(buf);
}

}  // namespace cv
