// Image blocks of the utility library: one allocation holding every plane of a YImage, from the
// host's memory pool or from the heap; the format tables; image description and saving to files.
#ifndef QMR_IMAGE_QMR_IMAGE_OPS_H
#define QMR_IMAGE_QMR_IMAGE_OPS_H

#include <cstdint>
#include <string>

#include "ydk_types.h"

namespace qmr {

// Filled by createImage: the descriptor (planes the format lacks are null with stride 0), the row
// count of each plane and the block size in bytes.
struct ImageRecord {
    YImage image;
    int32_t rows[4];
    int32_t size;
};

// Lays out `format` at width x height and allocates the block: from MemPoolAlloc when memHandle is
// set, else from the heap (not zeroed). 0; 3 without a record; 4 for an unsupported format, a size
// below 1 or a block that does not fit 31 bits; 5 when no block was given.
int createImage(void* memHandle, int width, int height, int format, ImageRecord* out);
// createImage, handing out only the descriptor (cleared on failure).
int allocImage(void* memHandle, int width, int height, int format, YImage* out);
// Frees data[0] through the handle it came from (or the heap) and clears the descriptor. 0.
int releaseImage(const void* memHandle, YImage* img);

// Small owner of one image block. Plain data: the owner calls release, there is no destructor.
struct ImageBuffer {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t pixelBytes;
    int32_t stride[4];
    int32_t rows[4];      // height for every plane with a stride, else 0
    int32_t reserved[4];  // always 0
    uint8_t* data[4];
    int32_t sizes[4];     // plane 0: stride x height; the others 0
    void* memHandle;
    bool allocated;

    // Clears itself and allocates; a failed allocation leaves the plane pointers null.
    // Returns the bytes per pixel of the format.
    int create(void* memHandle, int width, int height, int format);
    // Releases the block once; a second call does nothing.
    void release();
    // The descriptor: strides only for planes with a pointer.
    YImage image() const;
};

// Bytes per pixel (0 for planar and unknown formats) and printable name ("UNKNOWN" when unknown).
int imagePixelBytes(int format);
std::string imageFormatName(int format);
// "wid %4d hei %4d str %4d data %p %p fmt %s", at most 127 characters.
std::string imageToString(const YImage& img);

// Writes the image to filePath: raw planes or a BMP file depending on the format.
// 0 once every byte is written; 3 bad arguments, 4 unsupported format, 18 a failed write.
int saveImage(const YImage& img, const std::string& filePath);

namespace detail {
// Writes `size` bytes (truncating, or appending); true exactly when all of them were written.
// A truncating write that fails removes the partial file it left.
bool writeBytes(const std::string& path, const void* buff, int64_t size, bool append);
// Removes what a failed write left at `path` when it is a regular file (never a device or folder).
void removePartialFile(const std::string& path);
}  // namespace detail

}  // namespace qmr

#endif
