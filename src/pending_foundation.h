// NOT BUILT YET
// Temporary stand-in for the support library's owning image and its copy, which the pipeline needs
// before the real ones land. It goes away as soon as they do.
#ifndef ZELO_PENDING_FOUNDATION_H
#define ZELO_PENDING_FOUNDATION_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "log/xlog.h"
#include "ydk_types.h"

// ---- owning image and copy ---------------------------------------------------------------------
namespace cv {
// XFMT_EMPTY lies just above the range 1 to 55 that isValid accepts, so an image after reset
// counts as invalid by its format alone.
enum { XFMT_GRAY_U8 = 9, XFMT_NV12_U8 = 17, XFMT_NV21_U8 = 18, XFMT_EMPTY = 56 };

// Either owns its pixels or is a view of someone else's; mOwns tells which. It can be moved but
// not copied, so one buffer has one owner. Assigning it to a plain YImage copies the descriptor
// and yields another view.
class XImage : public YImage {
public:
    XImage() { reset(); }
    // Failure is not reported: a bad size, another format or a failed allocation leaves the image
    // empty, so callers test isValid. Pixels start at zero.
    XImage(void* memHandle, int32_t w, int32_t h, uint32_t fmt) {
        reset();
        if (w < 1 || h < 1) return;
        size_t luma = static_cast<size_t>(w) * h;
        // Chroma follows luma at the same pitch. The extra w bytes leave room for a rounded-up
        // chroma row: 4 x 5 gives 20 + 10 + 4 = 34 bytes, and three chroma rows need 12 of the
        // last 14.
        size_t total = fmt == XFMT_GRAY_U8 ? luma : luma + luma / 2 + w;
        if (fmt != XFMT_GRAY_U8 && fmt != XFMT_NV12_U8 && fmt != XFMT_NV21_U8) return;
        uint8_t* p = static_cast<uint8_t*>(std::calloc(total, 1));
        if (p == nullptr) return;
        format = fmt;
        width = w;
        height = h;
        data[0] = p;
        stride[0] = w;
        if (fmt != XFMT_GRAY_U8) {
            data[1] = p + luma;
            stride[1] = w;
        }
        mHandle = memHandle;
        mOwns = true;
    }
    XImage(const XImage&) = delete;
    XImage& operator=(const XImage&) = delete;
    XImage(XImage&& o) noexcept {
        reset();
        *this = std::move(o);
    }
    XImage& operator=(XImage&& o) noexcept {
        // Without this test a self-assignment would free the pixels it is about to keep.
        if (this == &o) return *this;
        release();
        static_cast<YImage&>(*this) = o;
        mHandle = o.mHandle;
        mOwns = o.mOwns;
        // The source loses ownership but keeps its descriptor, so after a move it is still a
        // valid-looking view of the moved pixels.
        o.mOwns = false;
        o.mHandle = nullptr;
        return *this;
    }
    ~XImage() { release(); }
    // The view frees nothing, so the wrapped pixels must outlive it.
    static XImage wrap(const YImage& img) {
        XImage x;
        static_cast<YImage&>(x) = img;
        return x;
    }
    // Does nothing on a view. For an owner, data[0] must still be the allocated address and the
    // descriptor valid, as both are relied on here.
    void release() {
        if (mOwns && isValid()) {
            std::free(data[0]);
            reset();
            mOwns = false;
            mHandle = nullptr;
        }
    }
    // Drops the descriptor without freeing, so it is meant for images that own nothing or were
    // just freed.
    void reset() {
        format = XFMT_EMPTY;
        width = height = 0;
        for (int i = 0; i < 4; ++i) {
            data[i] = nullptr;
            stride[i] = 0;
        }
    }
    // Looks at the first plane alone; users of NV12 or NV21 check the chroma plane themselves.
    bool isValid() const {
        return format >= 1 && format <= 55 && width >= 1 && height >= 1 && stride[0] >= width && data[0] != nullptr;
    }
    bool isFormat(uint32_t f) const { return format == f; }
    bool isFormatIn(std::initializer_list<uint32_t> l) const {
        for (uint32_t f : l)
            if (f == format) return true;
        return false;
    }
    bool isSameFormatWith(const XImage& o) const { return format == o.format; }
    // The pitch counts as part of the size: 100 x 50 at pitch 100 differs from 100 x 50 at pitch
    // 128.
    bool isSameSizeWith(const XImage& o) const {
        return width == o.width && height == o.height && stride[0] == o.stride[0];
    }
    bool isSameSizeAndFormatWith(const XImage& o) const { return isSameSizeWith(o) && isSameFormatWith(o); }
    bool isSameWith(const XImage& o) const { return isSameSizeAndFormatWith(o) && data[0] == o.data[0]; }
    std::string toString() const { return std::string(); }

private:
    void* mHandle = nullptr;
    bool mOwns = false;
};

inline int copyImage(const XImage& src, XImage& dst) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isSameFormatWith(dst), YDKResultInvalidParam);
    XCHECK_RET(src.width == dst.width && src.height == dst.height, YDKResultInvalidParam);
    int planes = src.format == XFMT_GRAY_U8 ? 1 : (src.format == XFMT_NV12_U8 || src.format == XFMT_NV21_U8) ? 2 : 0;
    if (planes == 0) return YDKResultUnsupported;
    for (int p = 0; p < planes; ++p) {
        int rows = p == 0 ? src.height : src.height / 2;
        // Pitches may differ, so rows are copied one by one with the shorter pitch: 1920 against
        // 2048 copies 1920 bytes.
        int n = src.stride[p] < dst.stride[p] ? src.stride[p] : dst.stride[p];
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst.data[p] + static_cast<size_t>(r) * dst.stride[p],
                        src.data[p] + static_cast<size_t>(r) * src.stride[p], n);
    }
    return YDKResultSuccess;
}
}  // namespace cv

#endif
