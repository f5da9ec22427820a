#include "cv/shared_img.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "image/qmr_image_ops.h"
#include "log/xlog.h"

namespace {

// The process-wide dump settings of every shared image. Each handle's dehazer writes them on its
// calling thread while another handle's dumps read them: the switch is atomic, and the folder is
// written and read under the lock, which also orders the switch with it, so a dump sees one setting's
// folder whole.
struct DumpSettings {
    std::atomic<bool> enabled{false};
    std::mutex mutex;  // guards path
    std::string path;
};

DumpSettings& dumpSettings() {
    // Constructed on first use, so the static setters also work when called from another file's
    // static initializer. Later reads and writes of the two fields take no lock.
    static DumpSettings settings;
    return settings;
}

// What one dump needs, taken at once.
struct DumpTarget {
    bool on;
    std::string path;
};

DumpTarget dumpTarget() {
    DumpSettings& settings = dumpSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    return {settings.enabled.load(std::memory_order_relaxed), settings.path};
}

// Logs the standardization and standardizes.
Rect standardized(const Rect& rect) {
    Rect r = rect;
    if (!r.isStandard()) {
        XLOGD("standardize the input rect[%d, %d, %d, %d]! (%s:%d)", r.left(), r.top(), r.right(), r.bottom(),
              __FILE__, __LINE__);
        r.standardize();
    }
    return r;
}

// Copies the part of `count` bytes per row starting at byte column `col0` of rows [row0, row0 + rows)
// of a source plane that lies inside [0, srcCols) x [0, srcRows) into rows 0 onwards of `dst`. A
// source row holds no more than its pitch: a narrower source (an RGB copy of a gray image, say) gives
// only the bytes it has, the rest of the destination row stays as it was.
void copyInside(const uint8_t* src, int32_t srcPitch, int64_t srcCols, int64_t srcRows, int64_t col0, int64_t row0,
                int64_t count, int64_t rows, uint8_t* dst, int32_t dstPitch) {
    const int64_t c0 = std::max<int64_t>(col0, 0);
    const int64_t c1 = std::min<int64_t>({col0 + count, srcCols, static_cast<int64_t>(srcPitch)});
    if (c1 <= c0) return;
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t r = row0 + i;
        if (r < 0 || r >= srcRows) continue;
        std::memcpy(dst + i * dstPitch + (c0 - col0), src + r * srcPitch + c0, static_cast<size_t>(c1 - c0));
    }
}

}  // namespace

void SImage::setDumpEnable(bool enable) {
    DumpSettings& settings = dumpSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.enabled.store(enable, std::memory_order_relaxed);
}

void SImage::setDumpPath(const std::string& path) {
    DumpSettings& settings = dumpSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.path = path;
}

bool SImage::isDumpEnabled() { return dumpSettings().enabled.load(std::memory_order_relaxed); }

std::string SImage::dumpPath() { return dumpTarget().path; }

std::string SImage::toString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "[%dx%d], s[0]:%d, fmt:%s, p[0]:%p, p[1]:%p, ref:%ld, id:%d", mImg.width,
                  mImg.height, mImg.stride[0], qmr::imageFormatName(static_cast<int>(mImg.format)).c_str(),
                  static_cast<void*>(mImg.data[0]), static_cast<void*>(mImg.data[1]), useCount(), mId);
    return text;
}

int SImage::createBySize(int width, int height) {
    XCHECK_RET(width >= 0 && height >= 0, YDKResultInvalidParam);
    const Kind k = kind();
    mImg = YImage{};
    mImg.format = k.format;
    mImg.width = width;
    mImg.height = height;
    // Rounds up to a multiple of 8 in 64 bits, as width times bytes per pixel may exceed an int.
    // An RGB width of 5 gives 15 bytes and a pitch of 16.
    const int64_t pitch = (static_cast<int64_t>(width) * k.bytesPerPixel + 7) & ~static_cast<int64_t>(7);
    const int64_t lumaSize = pitch * height;
    const int64_t size = k.chroma ? lumaSize + lumaSize / 2 : lumaSize;  // lumaSize is even

    // A pitch that no descriptor can hold counts as a failed allocation.
    uint8_t* bytes = nullptr;
    if (pitch <= std::numeric_limits<int32_t>::max()) {
        // The trailing parentheses zero the bytes, which the clipped copies depend on. The nothrow
        // form yields null on failure, so it joins the error path below.
        bytes = new (std::nothrow) uint8_t[static_cast<size_t>(size)]();
    }
    // Drops only this image's reference; copies that share the old pixels keep them alive.
    mBuffer.reset();
    if (bytes != nullptr) {
        try {
            // The array deleter matches new[]; the default one for this pointer type would call
            // plain delete.
            mBuffer = std::shared_ptr<uint8_t>(bytes, std::default_delete<uint8_t[]>());
        } catch (const std::bad_alloc&) {
            // The buffer was freed by the failed construction.
            bytes = nullptr;
        }
    }
    // On this path the descriptor keeps the new size and format but its plane pointers are null.
    if (bytes == nullptr) {
        XLOGE("shared_ptr alloc(size=%lu) failed! (%s:%d)", static_cast<unsigned long>(size), __FILE__, __LINE__);
        return YDKResultNoResource;
    }
    mImg.data[0] = bytes;
    mImg.stride[0] = static_cast<int32_t>(pitch);
    if (k.chroma) {
        mImg.data[1] = bytes + lumaSize;
        mImg.stride[1] = static_cast<int32_t>(pitch);
    }
    return YDKResultSuccess;
}

int SImage::createByRect(const Rect& rect) {
    const Rect r = standardized(rect);
    return createBySize(r.width(), r.height());
}

int SImage::checkSource(const YImage& src) const {
    XCHECK_RET(src.data[0] != nullptr, YDKResultInvalidParam);
    return YDKResultSuccess;
}

int SImage::createFromRect(const Rect& rect, const YImage& src) {
    // Runs before anything is allocated, so a refused source leaves this image and its buffer
    // unchanged.
    const int retCheck = checkSource(src);
    if (retCheck != YDKResultSuccess) return retCheck;
    const Rect r = standardized(rect);
    const int retCreateByRect = createByRect(r);
    XCHECK_SUCCESS(retCreateByRect);

    const Kind k = kind();
    // createBySize has just set NV12. The chroma bytes are copied without swapping, so an NV21
    // source must pass its format on.
    if (k.chroma) mImg.format = src.format;
    const int64_t bpp = k.bytesPerPixel;
    // Columns are counted in bytes: an RGB rectangle with left 4 and width 6 starts at byte 12 and
    // spans 18. The source limit is its width in bytes, not its pitch, so padding is not read as
    // pixels.
    copyInside(src.data[0], src.stride[0], static_cast<int64_t>(src.width) * bpp, src.height, r.left() * bpp,
               r.top(), static_cast<int64_t>(mImg.width) * bpp, mImg.height, mImg.data[0], mImg.stride[0]);
    // With no source chroma plane the call still succeeds, and the new chroma plane stays 0.
    if (k.chroma && src.data[1] != nullptr) {
        // Left is even, so the chroma pairs line up; chroma row j covers luma rows 2j and 2j + 1.
        copyInside(src.data[1], src.stride[1], src.width, src.height / 2, r.left(), r.top() / 2, mImg.width,
                   mImg.height / 2, mImg.data[1], mImg.stride[1]);
    }
    return YDKResultSuccess;
}

// A 5x3 source gives the rectangle (0, 0, 4, 2), which is standardized to (0, 0, 5, 3), a 6x4
// image.
int SImage::copyYImage(const YImage& src) { return createFromRect(Rect(0, 0, src.width - 1, src.height - 1), src); }

int SImage::dump(std::string name) {
    const Kind k = kind();
    const DumpTarget settings = dumpTarget();
    if (settings.path.empty()) xlog::assertionFailed("!dumpPath.empty()", __FILE__, __LINE__, k.dumpFunction);
    if (!settings.on) return YDKResultSuccess;

    const std::string ext =
        k.extension != nullptr ? std::string(k.extension) : qmr::imageFormatName(static_cast<int>(mImg.format));
    const std::string path = settings.path + "/" + name + "_" + std::to_string(mImg.width) + "x" +
                             std::to_string(mImg.height) + "_id" + std::to_string(mId) + "." + ext;
    XLOGV("[Dump] name: %s => %s", name.c_str(), toString().c_str());
    XLOGV("[Dump] path: %s", settings.path.c_str());
    const int retDump = qmr::saveImage(mImg, path);
    XCHECK_SUCCESS(retDump);
    return YDKResultSuccess;
}

SImage::Kind SImageGray::kind() const {
    return {kYIFormatGray, 1, false, "gray", "virtual int SImageGray::dump(std::string)"};
}

int SImageGray::checkSource(const YImage& src) const {
    XCHECK_RET(src.data[0] != nullptr, YDKResultInvalidParam);
    XCHECK_RET(src.format == YImageFormat::kYIFormatGray, YDKResultInvalidParam);
    return YDKResultSuccess;
}

SImage::Kind SImageYUV::kind() const {
    return {kYIFormatNV12, 1, true, nullptr, "virtual int SImageYUV::dump(std::string)"};
}

// Replaces the base check instead of calling it, so the null test is repeated here.
int SImageYUV::checkSource(const YImage& src) const {
    XCHECK_RET(src.data[0] != nullptr, YDKResultInvalidParam);
    XCHECK_RET(src.format == YImageFormat::kYIFormatNV12 || src.format == YImageFormat::kYIFormatNV21,
               YDKResultInvalidParam);
    return YDKResultSuccess;
}

// This kind keeps the base source check, so bytes of a source in another format are taken as they
// are, without conversion.
SImage::Kind SImageRGB::kind() const {
    return {kYIFormatR8G8B8, 3, false, "bmp", "virtual int SImageRGB::dump(std::string)"};
}
