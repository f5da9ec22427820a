// Plane layout of every format number, the kernels' entry checks, attaching planes to a buffer, and
// image allocation and release.
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "oziBase/ozi_mem_static.h"
#include "ozi_image.h"

namespace {

enum class Planes {
    kPacked,     // one plane of bytes x width per row
    kSemi420,    // Y plane, then one interleaved chroma plane of height / 2 rows, same stride
    kPlanar420,  // Y plane, then two chroma planes of height / 2 rows at half the stride
    kPlanar444,  // three full planes, one behind the other
    kRefused,    // has a size but no plane layout: the attach refuses it
};

struct FormatRule {
    int32_t bytes;   // bytes of one unit of plane 0
    Planes planes;
    int32_t ratio2;  // twice the byte-size ratio: 2, 3 or 6
    bool checked;    // oziImageCheck examines strides and planes
};

FormatRule formatRule(uint32_t format) {
    switch (format) {
        case 9:
            return {1, Planes::kPacked, 2, true};
        case 22: case 24: case 41: case 44:
        case 12289:  // no entry check of its own before; checked like its layout
            return {2, Planes::kPacked, 2, true};
        case 1: case 2: case 33:
            return {3, Planes::kPacked, 2, true};
        case 4: case 6: case 7: case 21: case 23: case 25: case 43:
            return {4, Planes::kPacked, 2, true};
        case 54: case 55:  // resized as 3 x 16-bit: checked like their layout
            return {6, Planes::kPacked, 2, true};
        case 26: case 36: case 42: case 47: case 52: case 53:
            return {8, Planes::kPacked, 2, true};
        case 16387:
            return {8, Planes::kRefused, 2, true};
        case 38: case 45:
            return {12, Planes::kPacked, 2, true};
        case 39:
            return {16, Planes::kPacked, 2, true};
        case 17: case 18:
            return {1, Planes::kSemi420, 3, true};
        case 10: case 11: case 8193: case 8194:
            return {2, Planes::kSemi420, 3, true};
        case 40:
            return {4, Planes::kSemi420, 3, true};
        case 8: case 20:
            return {1, Planes::kPlanar420, 3, true};
        case 19: case 34: case 35:
            return {1, Planes::kPlanar444, 6, true};
        case 46:  // checked like its layout
            return {2, Planes::kPlanar444, 6, true};
        case 37:
            return {4, Planes::kRefused, 6, false};
        default:
            return {1, Planes::kRefused, 2, false};
    }
}

bool is420(Planes p) { return p == Planes::kSemi420 || p == Planes::kPlanar420; }

bool strideAtLeast(int32_t stride, int64_t bytes) { return static_cast<int64_t>(stride) >= bytes; }

// Padded images: data[0] lies inside the buffer, whose start the descriptor does not hold. Each such
// image's buffer is recorded under its data[0] until the image is freed.
class PaddedBuffers {
public:
    void add(const void* plane0, void* buffer) {
        std::lock_guard<std::mutex> lock(mMutex);
        mBuffers[plane0] = buffer;
        mCount.store(mBuffers.size(), std::memory_order_release);
    }
    // The buffer recorded for plane0 (the record is dropped), else plane0 itself.
    void* take(void* plane0) {
        if (mCount.load(std::memory_order_acquire) == 0) return plane0;
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mBuffers.find(plane0);
        if (it == mBuffers.end()) return plane0;
        void* buffer = it->second;
        mBuffers.erase(it);
        mCount.store(mBuffers.size(), std::memory_order_release);
        return buffer;
    }

private:
    std::mutex mMutex;
    std::unordered_map<const void*, void*> mBuffers;
    std::atomic<size_t> mCount{0};
};

PaddedBuffers& paddedBuffers() {
    static PaddedBuffers* buffers = new PaddedBuffers();  // never destroyed: images may outlive exit handlers
    return *buffers;
}

}  // namespace

extern "C" {

int oziImageCheck(const YImage* img) {
    if (img == nullptr) return YDKResultInvalidParam;
    if (img->width < 1 || img->height < 1 || img->width > OZI_MAX_SIDE || img->height > OZI_MAX_SIDE) {
        return YDKResultInvalidParam;
    }
    const FormatRule rule = formatRule(img->format);
    if (!rule.checked) return YDKResultSuccess;

    const int64_t rowBytes = static_cast<int64_t>(img->width) * rule.bytes;
    int planes = 1;
    int64_t chromaRowBytes = rowBytes;
    switch (rule.planes) {
        case Planes::kPacked:
        case Planes::kRefused:
            break;
        case Planes::kSemi420:
            planes = 2;
            break;
        case Planes::kPlanar420:
            planes = 3;
            chromaRowBytes = static_cast<int64_t>(img->width / 2) * rule.bytes;
            break;
        case Planes::kPlanar444:
            planes = 3;
            break;
    }
    if (!strideAtLeast(img->stride[0], rowBytes) || img->data[0] == nullptr) return YDKResultInvalidParam;
    for (int p = 1; p < planes; ++p) {
        if (!strideAtLeast(img->stride[p], chromaRowBytes) || img->data[p] == nullptr) return YDKResultInvalidParam;
    }
    if (is420(rule.planes) && ((img->width & 1) != 0 || (img->height & 1) != 0)) return YDKResultInvalidParam;
    return YDKResultSuccess;
}

OziImageLayoutInfo oziImageLayout(int32_t width, int32_t height, uint32_t format, int32_t padX, int32_t padY) {
    const FormatRule rule = formatRule(format);
    OziImageLayoutInfo info{};
    info.bytesPerUnit = rule.bytes;
    info.ratio = static_cast<float>(rule.ratio2) / 2.0f;
    if (width < 1 || height < 1 || padX < 0 || padY < 0) return info;

    int64_t pw = width;
    if (padX > 0) pw = (static_cast<int64_t>(width) + 2 * static_cast<int64_t>(padX) + 7) / 8 * 8;
    const int64_t ph = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(padY);
    if (pw > INT32_MAX || ph > INT32_MAX) return info;
    info.paddedWidth = static_cast<int32_t>(pw);
    info.paddedHeight = static_cast<int32_t>(ph);
    if (is420(rule.planes) && ((width & 1) != 0 || (height & 1) != 0)) return info;

    // Every intermediate fits in 64 bits: pw * ph is checked before the small factors join.
    const int64_t units = pw * ph;
    if (units > INT32_MAX) return info;
    const int64_t size = units * rule.bytes * rule.ratio2 / 2;
    if (size > INT32_MAX) return info;
    info.byteSize = size;
    return info;
}

int oziCheckRowRange(int32_t height, int32_t first, int32_t last) {
    const int32_t limit = height < OZI_MAX_SIDE ? height : OZI_MAX_SIDE;
    return (first >= 0 && first < last && last <= limit) ? YDKResultSuccess : YDKResultInvalidParam;
}

YImage oziImageAttach(int32_t width, int32_t height, uint32_t format, int32_t padX, int32_t padY, void* buffer,
                      int64_t capacity) {
    YImage img;
    std::memset(&img, 0, sizeof(img));
    img.format = format;
    img.width = width;
    img.height = height;

    const OziImageLayoutInfo info = oziImageLayout(width, height, format, padX, padY);
    if (info.byteSize < 1 || info.byteSize > capacity || buffer == nullptr) return img;

    const FormatRule rule = formatRule(format);
    uint8_t* base = static_cast<uint8_t*>(buffer);
    const int64_t stride = static_cast<int64_t>(info.paddedWidth) * rule.bytes;
    const int64_t planeSize = stride * info.paddedHeight;
    const int64_t unitOffset = static_cast<int64_t>(padX) * rule.bytes;
    switch (rule.planes) {
        case Planes::kRefused:
            std::memset(&img, 0, sizeof(img));
            return img;
        case Planes::kPacked:
            img.stride[0] = static_cast<int32_t>(stride);
            img.data[0] = base + padY * stride + unitOffset;
            break;
        case Planes::kSemi420:
            img.stride[0] = img.stride[1] = static_cast<int32_t>(stride);
            img.data[0] = base + padY * stride + unitOffset;
            img.data[1] = base + planeSize + (padY / 2) * stride + unitOffset;
            break;
        case Planes::kPlanar420: {
            const int64_t half = stride / 2;
            const int64_t chromaOffset = (padY / 2) * half + static_cast<int64_t>(padX / 2) * rule.bytes;
            img.stride[0] = static_cast<int32_t>(stride);
            img.stride[1] = img.stride[2] = static_cast<int32_t>(half);
            img.data[0] = base + padY * stride + unitOffset;
            img.data[1] = base + planeSize + chromaOffset;
            img.data[2] = base + planeSize + (info.paddedHeight * half) / 2 + chromaOffset;
            break;
        }
        case Planes::kPlanar444:
            for (int p = 0; p < 3; ++p) {
                img.stride[p] = static_cast<int32_t>(stride);
                img.data[p] = base + p * planeSize + padY * stride + unitOffset;
            }
            break;
    }
    return img;
}

YImage oziImageAllocPadded(void* memHandle, int32_t width, int32_t height, uint32_t format, int32_t padX,
                           int32_t padY) {
    YImage img;
    std::memset(&img, 0, sizeof(img));
    img.format = format;
    img.width = width;
    img.height = height;
    if (width < 1 || height < 1) return img;

    // A size that cannot be laid out (odd 4:2:0, more than 2 GiB) is refused before any allocation,
    // so the buffer is never smaller than the planes that would be placed on it.
    const int64_t size = oziImageLayout(width, height, format, padX, padY).byteSize;
    if (size < 1) return img;
    void* buffer = oziMemAllocStatic(memHandle, static_cast<size_t>(size));
    if (buffer == nullptr) return img;

    YImage attached = oziImageAttach(width, height, format, padX, padY, buffer, size);
    if (attached.data[0] == nullptr) {
        oziMemFree(memHandle, buffer);
    } else if (attached.data[0] != buffer) {
        paddedBuffers().add(attached.data[0], buffer);
    }
    return attached;
}

YImage oziImageAlloc(void* memHandle, int32_t width, int32_t height, uint32_t format) {
    return oziImageAllocPadded(memHandle, width, height, format, 0, 0);
}

int oziImageFree(void* memHandle, YImage* img) {
    if (img == nullptr || img->data[0] == nullptr) return YDKResultInvalidParam;
    // A padded image releases the buffer it was placed on, not its first plane inside it.
    oziMemFree(memHandle, paddedBuffers().take(img->data[0]));
    img->data[0] = nullptr;
    return YDKResultSuccess;
}

}  // extern "C"
