/*
 * Allocates, describes, releases and saves images, all driven by a numeric format code. For
 * allocation the code is looked up in kFormats, whose entry gives the stride and the rows of every
 * plane; createImage then lays all planes into one block that starts at data[0]. That pointer is
 * what releaseImage gives back, to the pool or to the heap, so the handle used for allocation must
 * be passed again. saveImage chooses by format between a BMP file and a raw dump of the planes,
 * and the raw helpers remove a file they could not complete.
 */
#include "image/qmr_image_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "image/bmp_image.h"
#include "platform/mempool.h"
#include "utils/qmr_file.h"
#include "utils/qmr_log.h"

namespace qmr {
namespace {

constexpr const char* kModule = "ALGO_BASE";
constexpr const char* kPoolOwner = "ZELO_PH4X_RELIGHT";
constexpr const char* kCreateImageTag = "createImage_386";

// Rows of a plane as a function of the image height.
enum RowRule : uint8_t { kRowsFull, kRowsHalf, kRowsQuarter };

struct FormatInfo {
    int code;
    const char* name;
    int pixelBytes;
    int planes;      // 0: no block layout
    // A fraction, because packed 12-bit samples take one and a half bytes: with 3 / 2 a width of
    // 640 gives a stride of 960. The division rounds down, so a width of 5 gives 7.
    int strideNum;   // stride of every plane = width * strideNum / strideDen
    int strideDen;
    // Only the first planes entries are read; the others default to kRowsFull and have no meaning.
    RowRule rows[3];
};

// Formats 8 and 20 keep the full stride for chroma but a quarter of the rows, which holds the same
// bytes as half width by half height: for 8 x 8, 8 * 2 = 4 * 4 = 16.
constexpr FormatInfo kFormats[] = {
    {1, "B8G8R8", 3, 1, 3, 1, {kRowsFull}},
    {2, "R8G8B8", 3, 1, 3, 1, {kRowsFull}},
    {4, "B8G8R8A8", 4, 1, 4, 1, {kRowsFull}},
    {6, "A8R8G8B8", 4, 1, 4, 1, {kRowsFull}},
    {7, "R8G8B8A8", 4, 1, 4, 1, {kRowsFull}},
    {8, "I420", 0, 3, 1, 1, {kRowsFull, kRowsQuarter, kRowsQuarter}},
    {9, "Gray", 1, 1, 1, 1, {kRowsFull}},
    {17, "NV12", 1, 2, 1, 1, {kRowsFull, kRowsHalf}},
    {18, "NV21", 1, 2, 1, 1, {kRowsFull, kRowsHalf}},
    {19, "YUV", 0, 0, 0, 1, {}},
    {20, "YV12", 0, 3, 1, 1, {kRowsFull, kRowsQuarter, kRowsQuarter}},
    {21, "GrayS32", 4, 1, 4, 1, {kRowsFull}},
    {22, "GrayS16", 2, 1, 2, 1, {kRowsFull}},
    {23, "GrayU32", 4, 1, 4, 1, {kRowsFull}},
    {24, "GrayU16", 2, 1, 2, 1, {kRowsFull}},
    {25, "GrayFLOAT", 4, 1, 4, 1, {kRowsFull}},
    {0x1000, "B8G8R8_P", 0, 3, 1, 1, {kRowsFull, kRowsFull, kRowsFull}},
    {0x1001, "R8G8B8_P", 0, 3, 1, 1, {kRowsFull, kRowsFull, kRowsFull}},
    {0x1002, "R16G16B16_P", 0, 3, 2, 1, {kRowsFull, kRowsFull, kRowsFull}},
    {0x1003, "R12G12B12P_P", 0, 3, 3, 2, {kRowsFull, kRowsFull, kRowsFull}},
    {0x1004, "R16G16B16", 6, 1, 6, 1, {kRowsFull}},
    {0x1100, "YUV_422_SP", 0, 2, 1, 1, {kRowsFull, kRowsFull}},
    {0x1101, "YVU_422_SP", 0, 2, 1, 1, {kRowsFull, kRowsFull}},
    {0x1102, "YUYV_422", 0, 1, 2, 1, {kRowsFull}},
    {0x1103, "YVYU_422", 0, 1, 2, 1, {kRowsFull}},
    {0x2001, "P010", 0, 2, 2, 1, {kRowsFull, kRowsHalf}},
    {0x2002, "P016", 0, 2, 2, 1, {kRowsFull, kRowsHalf}},
    {0x2003, "UBWC", 0, 0, 0, 1, {}},
    {0x4003, "RawUnpacked14C4", 0, 0, 0, 1, {}},
};

// Returns null for a code that is not in the table, so callers have to test the result.
const FormatInfo* findFormat(int format) {
    for (const FormatInfo& f : kFormats) {
        if (f.code == format) return &f;
    }
    return nullptr;
}

// Partial rows round up, so odd heights keep their last chroma row: 5 rows give 3 for half and 2
// for quarter. The 64-bit height leaves room for the added 1 or 3.
int64_t planeRows(RowRule rule, int64_t h) {
    switch (rule) {
        case kRowsHalf: return (h + 1) / 2;
        case kRowsQuarter: return (h + 3) / 4;
        case kRowsFull: break;
    }
    return h;
}

// Used for the error message alone, where the stride has not been range-checked yet and may be
// negative or beyond an int.
int clampInt(int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace

// Fills the record for a new image whose planes share one allocation. The record is cleared before
// anything can fail, so after an error it holds null pointers and zero sizes. The pixels are not
// initialised here.
int createImage(void* memHandle, int width, int height, int format, ImageRecord* out) {
    QMR_CHECK_RET(kModule, out != nullptr, YDKResultInvalidParam);
    std::memset(out, 0, sizeof(*out));

    const FormatInfo* f = findFormat(format);
    // Unknown codes and known ones without a block layout both end up with 0 planes and are
    // refused together below.
    const int planeNum = f != nullptr ? f->planes : 0;
    // A width of zero or below gives a stride below 1, so the test that follows needs no separate
    // width check.
    const int64_t stride0 = planeNum > 0 ? static_cast<int64_t>(width) * f->strideNum / f->strideDen : 0;
    // Sizes below 1 are refused as well as the formats without a block layout.
    if (planeNum == 0 || stride0 < 1 || height < 1) {
        QMR_LOGE(kModule,
                 "unsupported format! format 0x%x width %d height %d planeNum %d stride %d scanline %d",
                 static_cast<unsigned>(format), width, height, planeNum, clampInt(stride0), height);
        return YDKResultUnsupported;
    }

    // Every stride, row count and the block size must fit the record's 32-bit fields. The stride is
    // checked first and the sum stops once too large, so no product or sum leaves 64 bits.
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t rows[3] = {};
    int64_t total = 0;
    bool fits = stride0 <= kMax;
    // For format 17 at 40000 x 40000 luma needs 1,600,000,000 bytes and chroma 800,000,000; the
    // sum passes 2,147,483,647 at the second plane and the image is refused before any allocation.
    for (int p = 0; fits && p < planeNum; ++p) {
        rows[p] = planeRows(f->rows[p], height);
        total += stride0 * rows[p];
        fits = total <= kMax;
    }
    if (!fits) {
        QMR_LOGE(kModule, "image too large! format 0x%x width %d height %d dataSize %" PRId64,
                 static_cast<unsigned>(format), width, height, total);
        return YDKResultUnsupported;
    }
    const int32_t stride = static_cast<int32_t>(stride0);
    const int32_t dataSize = static_cast<int32_t>(total);

    QMR_LOGV(kModule, "planeNum %d stride %d scanline %d", planeNum, stride, height);
    QMR_LOGV(kModule, "memHandle %p width %d height %d format 0x%x stride %d scanline %d dataSize %d ...E",
             memHandle, width, height, static_cast<unsigned>(format), stride, height, dataSize);

    uint8_t* block = nullptr;
    // A handle selects the pool and null the heap; releaseImage makes the same choice, so the two
    // must stay in step.
    if (memHandle != nullptr) {
        int32_t blockId = 0;  // given by the pool, not needed here
        block = static_cast<uint8_t*>(MemPoolAlloc(memHandle, static_cast<size_t>(dataSize), kPoolOwner,
                                                   kCreateImageTag, nullptr, 1, &blockId));
    } else {
        block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(dataSize)));
    }
    if (block == nullptr) {
        QMR_LOGE(kModule, "malloc memory failed! memHandle %p dataSize %d", memHandle, dataSize);
        return YDKResultNoResource;
    }

    YImage& img = out->image;
    img.format = static_cast<uint32_t>(format);
    img.width = width;
    img.height = height;
    uint8_t* plane = block;
    // Planes lie back to back with no gap. For format 17 at 640 x 480, data[1] is 307,200 bytes
    // after data[0], and the block is 460,800 bytes long.
    for (int p = 0; p < planeNum; ++p) {
        img.data[p] = plane;
        img.stride[p] = stride;
        out->rows[p] = static_cast<int32_t>(rows[p]);
        plane += static_cast<size_t>(stride) * static_cast<size_t>(rows[p]);
    }
    out->size = dataSize;

    QMR_LOGV(kModule,
             "memHandle %p width %d height %d format 0x%x stride %d scanline %d dataSize %d data %p ...X",
             memHandle, width, height, static_cast<unsigned>(format), stride, height, dataSize,
             static_cast<void*>(block));
    return YDKResultSuccess;
}

// Same allocation for callers that need just the descriptor; the row counts and block size are
// dropped. On failure the output stays all zero.
int allocImage(void* memHandle, int width, int height, int format, YImage* out) {
    QMR_CHECK_RET(kModule, out != nullptr, YDKResultInvalidParam);
    std::memset(out, 0, sizeof(*out));
    ImageRecord rec;
    const int ret = createImage(memHandle, width, height, format, &rec);
    if (ret == YDKResultSuccess) *out = rec.image;
    return ret;
}

// Frees the whole block through data[0], so the descriptor must still hold the pointer createImage
// stored there, not one moved to another row or plane. A null descriptor or one without data
// counts as success.
int releaseImage(const void* memHandle, YImage* img) {
    if (img == nullptr) return YDKResultSuccess;
    if (img->data[0] != nullptr) {
        if (QMR_LOG_ENABLED(2)) QMR_LOGV(kModule, "memHandle %p img %s", memHandle, imageToString(*img).c_str());
        if (memHandle != nullptr) {
            MemPoolFree(const_cast<void*>(memHandle), img->data[0]);
        } else {
            std::free(img->data[0]);
        }
    }
    // Clearing the descriptor makes a second release through it harmless; other copies of it keep
    // dangling pointers.
    std::memset(img, 0, sizeof(*img));
    return YDKResultSuccess;
}

// Overwrites every field without freeing, so a buffer that still holds an image must be released
// first. The return value is the pixel size of the format and says nothing about the allocation;
// test data[0] for that.
int ImageBuffer::create(void* handle, int w, int h, int fmt) {
    std::memset(this, 0, sizeof(*this));
    YImage img;
    allocImage(handle, w, h, fmt, &img);  // a failure shows as null plane pointers
    format = fmt;
    width = w;
    height = h;
    pixelBytes = imagePixelBytes(fmt);
    for (int p = 0; p < 4; ++p) {
        stride[p] = img.stride[p];
        data[p] = img.data[p];
        // Holds the image height for each plane in use, not the plane's own row count: at 480 rows
        // of format 17 the chroma entry is 480, where ImageRecord::rows has 240.
        rows[p] = img.stride[p] != 0 ? h : 0;
    }
    // Bytes of the first plane. The product fits, since createImage has bounded the whole block to
    // 32 bits, and after a failure the stride is 0.
    sizes[0] = img.stride[0] * h;
    memHandle = handle;
    // Set after a failed allocation too, which is why release also looks at data[0].
    allocated = true;
    return pixelBytes;
}

// Can be called repeatedly: the first call clears the pointers and the flag, so later ones free
// nothing. Format, dimensions and strides keep their values.
void ImageBuffer::release() {
    if (allocated && data[0] != nullptr) {
        // releaseImage clears this temporary descriptor, not the buffer itself, so the members
        // have to be reset separately below.
        YImage img = image();
        releaseImage(memHandle, &img);
    }
    for (uint8_t*& p : data) p = nullptr;
    allocated = false;
}

// Builds a borrowed view; the buffer keeps ownership, and the view's pointers end with release.
YImage ImageBuffer::image() const {
    YImage img;
    std::memset(&img, 0, sizeof(img));
    img.format = static_cast<uint32_t>(format);
    img.width = width;
    img.height = height;
    for (int p = 0; p < 4; ++p) {
        img.data[p] = data[p];
        img.stride[p] = data[p] != nullptr ? stride[p] : 0;
    }
    return img;
}

// Returns 0 for an unknown code, but also for known ones such as 8 or 0x2001 whose table entry has
// no single pixel size, so 0 does not prove that a code is unknown.
int imagePixelBytes(int format) {
    const FormatInfo* f = findFormat(format);
    return f != nullptr ? f->pixelBytes : 0;
}

std::string imageFormatName(int format) {
    const FormatInfo* f = findFormat(format);
    return f != nullptr ? f->name : "UNKNOWN";
}

std::string imageToString(const YImage& img) {
    char buf[128];
    // Lists the stride of the first plane and the pointers of the first two; snprintf cuts the
    // text if it would exceed the buffer.
    std::snprintf(buf, sizeof(buf), "wid %4d hei %4d str %4d data %p %p fmt %s", img.width, img.height,
                  img.stride[0], static_cast<void*>(img.data[0]), static_cast<void*>(img.data[1]),
                  imageFormatName(static_cast<int>(img.format)).c_str());
    return buf;
}

namespace detail {

void removePartialFile(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link, a device or a pipe given as the dump path
    // is never unlinked.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
}

bool writeBytes(const std::string& path, const void* buff, int64_t size, bool append) {
    if (path.empty() || buff == nullptr || size <= 0) return false;
    struct stat before;
    // Has to be recorded before the write: afterwards a file created here looks the same as one
    // that was there already.
    const bool existed = lstat(path.c_str(), &before) == 0;
    // A short count is treated as a failure too. When appending, the partial file is left for the
    // caller to remove.
    if (FileOps::write(path, buff, static_cast<long>(size), append) == size) return true;
    // A truncating write that failed after its open left a partial file: one it created, or one it
    // could open for writing and so truncated. A file it could not open stays as it was.
    if (!append && (!existed || (S_ISREG(before.st_mode) && access(path.c_str(), W_OK) == 0))) {
        removePartialFile(path);
    }
    return false;
}

}  // namespace detail

namespace {

// The raw pieces of one file, written in order (the first truncating).
struct RawPiece {
    // Borrowed from the image being saved; nothing here frees it.
    const uint8_t* data;
    int64_t size;
};

// The first piece has to hold bytes, because it alone truncates an older file. saveImage ensures
// this by requiring a positive height and a stride of at least the width.
int writePieces(const std::string& path, const RawPiece* pieces, int count) {
    for (int i = 0; i < count; ++i) {
        if (pieces[i].data == nullptr) {
            QMR_LOGE(kModule, "check cond '%s' failed!", "plane data");
            // With i above 0 the file already holds earlier planes, so it is removed; at 0 nothing
            // has been written and an older file is left alone.
            if (i > 0) detail::removePartialFile(path);
            return YDKResultInvalidParam;
        }
        // The chroma share of a tiny image (1 x 1 NV12, I420 below 4 pixels) rounds to no bytes.
        if (pieces[i].size <= 0) continue;
        if (!detail::writeBytes(path, pieces[i].data, pieces[i].size, i > 0)) {
            // writeBytes cleans up after a truncating write only, so a failed append is cleaned up
            // here.
            if (i > 0) detail::removePartialFile(path);  // the file is ours: leave no partial dump
            return YDKResultFileError;
        }
    }
    return YDKResultSuccess;
}

// NV12/NV21 with padded rows: width bytes of each luma row, then of each chroma row, every plane
// stepping by its own stride, gathered and written at once.
int writeSemiPlanarRows(const std::string& path, const YImage& img) {
    if (img.data[1] == nullptr || img.stride[1] < img.width) {
        QMR_LOGE(kModule, "check cond '%s' failed!", "img.data[1] && img.stride[1] >= img.width");
        return YDKResultInvalidParam;
    }
    const size_t w = static_cast<size_t>(img.width);
    const size_t lumaRows = static_cast<size_t>(img.height);
    const size_t chromaRows = lumaRows / 2;
    // The nothrow form returns null when memory runs out, which becomes a result code instead of
    // an exception. For 640 x 480 the buffer is 640 * (480 + 240) = 460,800 bytes.
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[w * (lumaRows + chromaRows)]);
    if (!packed) {
        QMR_LOGE(kModule, "malloc memory failed! dataSize %zu", w * (lumaRows + chromaRows));
        return YDKResultNoResource;
    }
    uint8_t* out = packed.get();
    // The output advances by the width while the source advances by its stride, which drops the
    // padding at the end of each row.
    for (size_t r = 0; r < lumaRows; ++r, out += w) std::memcpy(out, img.data[0] + r * img.stride[0], w);
    for (size_t r = 0; r < chromaRows; ++r, out += w) std::memcpy(out, img.data[1] + r * img.stride[1], w);
    const int64_t size = static_cast<int64_t>(w * (lumaRows + chromaRows));
    return detail::writeBytes(path, packed.get(), size, false) ? YDKResultSuccess : YDKResultFileError;
}

}  // namespace

// The format code alone decides the kind of file; the extension in the path is not looked at.
int saveImage(const YImage& img, const std::string& filePath) {
    QMR_CHECK_RET(kModule, img.data[0] && !filePath.empty(), YDKResultInvalidParam);
    // This compares the stride with the width in pixels, the least every format needs; the BMP
    // writer checks again with the real pixel size.
    QMR_CHECK_RET(kModule, img.width > 0 && img.height > 0 && img.stride[0] >= img.width, YDKResultInvalidParam);
    if (QMR_LOG_ENABLED(2)) QMR_LOGV(kModule, "dumpPath %s img %s", filePath.c_str(), imageToString(img).c_str());

    const int64_t h = img.height;
    // Counted with the stride, so raw dumps of plane 0 include any row padding.
    const int64_t plane0 = static_cast<int64_t>(img.stride[0]) * h;
    switch (img.format) {
        case 1: case 2: case 4: case 6: case 7:
        case 21: case 22: case 23: case 24: case 25:
        case 0x1000: case 0x1001: case 0x1002: case 0x1003: case 0x1004:
            // Of these codes writeBmp accepts 1, 2, 4, 6, 7 and 24; for the rest it returns
            // YDKResultUnsupported and creates no file.
            return writeBmp(filePath.c_str(), img);
        case 8: case 20: {
            // Chroma sizes derive from plane 0, not from their own strides: 640 x 480 gives
            // 307,200 + 76,800 + 76,800 bytes. Each chroma plane must therefore be readable for a
            // quarter of plane 0 in one run.
            const RawPiece pieces[] = {{img.data[0], plane0}, {img.data[1], plane0 / 4}, {img.data[2], plane0 / 4}};
            return writePieces(filePath, pieces, 3);
        }
        case 9: case 0x1102: case 0x1103: {
            // Gray is dumped raw here, without a header, although writeBmp could take it.
            const RawPiece pieces[] = {{img.data[0], plane0}};
            return writePieces(filePath, pieces, 1);
        }
        case 17: case 18: {
            // Without padding in either plane the image can be written straight from its memory;
            // otherwise the rows are first packed into a temporary buffer.
            if (img.stride[0] == img.width && img.stride[1] == img.width) {
                const RawPiece pieces[] = {{img.data[0], plane0}, {img.data[1], plane0 / 2}};
                return writePieces(filePath, pieces, 2);
            }
            return writeSemiPlanarRows(filePath, img);
        }
        case 0x1100: case 0x1101: {
            // These formats halve chroma in width but not in height, so the interleaved second
            // plane is as large as the first.
            const RawPiece pieces[] = {{img.data[0], plane0}, {img.data[1], plane0}};
            return writePieces(filePath, pieces, 2);
        }
        case 0x2001: case 0x2002: {
            // The chroma size uses that plane's own stride, which may differ from the luma stride.
            const RawPiece pieces[] = {{img.data[0], plane0},
                                       {img.data[1], static_cast<int64_t>(img.stride[1]) * (h / 2)}};
            return writePieces(filePath, pieces, 2);
        }
        default:  // 19 and 0x2003 included: they have no file form, so nothing is written
            QMR_LOGE(kModule, "Unsupported image format 0x%x", img.format);
            return YDKResultUnsupported;
    }
}

}  // namespace qmr
