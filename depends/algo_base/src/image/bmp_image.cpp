/*
 * Turns an image in memory into a BMP file. writeBmp sorts by format: 1, 9 and 24 go straight to
 * writeBmpFile, the formats listed in kToBgr are first reordered into a temporary 24-bit buffer,
 * and the rest are refused. writeBmpFile checks the descriptor, builds all headers in one byte
 * array, then writes the rows from last to first through a padded line buffer. A failed write
 * removes the file, so a path holds either a complete image or none.
 */
#include "image/bmp_image.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/qmr_image_ops.h"
#include "utils/qmr_log.h"

namespace qmr {
namespace {

constexpr const char* kModule = "ALGO_BASE";
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
// This table is written for 24-bit files as well as 8-bit ones, so their pixels start at 14 + 40 +
// 1024 = 1078. A 16-bit file starts them at 14 + 40 + 16 = 70.
constexpr uint32_t kPaletteSize = 256 * 4;   // gray ramp
constexpr uint32_t kBitFieldsSize = 4 * 4;   // 5-6-5 masks and a zero word

// BMP fields are little-endian; storing them byte by byte keeps the file independent of the host's
// byte order and of struct padding.
void putU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Byte offsets of blue, green and red inside one pixel of a colour format that becomes B8G8R8.
struct ChannelOrder {
    int format;
    int pixelBytes;
    // Offsets count from the first byte of the pixel: with alpha in front, as in A8R8G8B8, blue
    // sits at 3 and red at 1.
    int b, g, r;
};

constexpr ChannelOrder kToBgr[] = {
    {2, 3, 2, 1, 0},  // R8G8B8
    {4, 4, 0, 1, 2},  // B8G8R8A8
    {6, 4, 3, 2, 1},  // A8R8G8B8
    {7, 4, 2, 1, 0},  // R8G8B8A8
};

}  // namespace

// The format just sets the pixel size here and no channels are swapped, so format 2 ends up with
// its bytes in their original order.
int writeBmpFile(const char* path, const YImage& img) {
    QMR_CHECK_RET(kModule, path != nullptr && path[0] != '\0', YDKResultInvalidParam);
    const int bitsPerPixel = (img.format == 1 || img.format == 2) ? 24 : (img.format == 24 ? 16 : 8);
    const int64_t pixelBytes = bitsPerPixel / 8;
    // The stride must cover a whole row in bytes, since every row is copied at that length; this
    // also refuses negative strides.
    QMR_CHECK_RET(kModule,
                  img.data[0] != nullptr && img.width > 0 && img.height > 0 &&
                      img.stride[0] >= img.width * pixelBytes,
                  YDKResultInvalidParam);

    const bool bitFields = bitsPerPixel == 16;
    // Rounds a row up to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes for 15 of pixels. The 64-bit type keeps wide images from overflowing.
    const int64_t bytesPerLine = (static_cast<int64_t>(bitsPerPixel) * img.width + 31) / 32 * 4;
    const int64_t dataSize = bytesPerLine * img.height;
    const uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + (bitFields ? kBitFieldsSize : kPaletteSize);
    // The header fields are 32 bits wide.
    QMR_CHECK_RET(kModule, dataSize + offBits <= INT32_MAX, YDKResultInvalidParam);
    const uint32_t fileSize = static_cast<uint32_t>(dataSize) + offBits;

    if (QMR_LOG_ENABLED(2)) {
        QMR_LOGV(kModule,
                 "img %s pixelSize %d chanNum %d bitsPerPixel %d bytesPerLine %d dataSize %d dumpPath %s",
                 imageToString(img).c_str(), bitFields ? 16 : 8, bitsPerPixel == 24 ? 3 : 1, bitsPerPixel,
                 static_cast<int>(bytesPerLine), static_cast<int>(dataSize), path);
    }

    // Sized for the larger layout with the palette; a 16-bit file uses its first 70 bytes.
    // Clearing it supplies the reserved fields, the fourth palette bytes and the zero word after
    // the masks.
    uint8_t header[kFileHeaderSize + kInfoHeaderSize + kPaletteSize];
    std::memset(header, 0, sizeof(header));
    uint8_t* bf = header;
    // Stored low byte first, this gives the letters BM that open every BMP file.
    putU16(bf + 0, 0x4D42);
    putU32(bf + 2, fileSize);
    putU32(bf + 10, offBits);
    QMR_LOGV(kModule, "bfHeader: sizeof(bfHeader) %ld flag %x size %d offBits %d", static_cast<long>(kFileHeaderSize),
             0x4D42u, static_cast<int>(fileSize), static_cast<int>(offBits));

    uint8_t* bi = header + kFileHeaderSize;
    putU32(bi + 0, kInfoHeaderSize);
    putU32(bi + 4, static_cast<uint32_t>(img.width));
    putU32(bi + 8, static_cast<uint32_t>(img.height));  // positive: rows bottom-up
    putU16(bi + 12, 1);
    putU16(bi + 14, static_cast<uint32_t>(bitsPerPixel));
    // Compression 3 announces the colour masks that follow the header; 0 is plain uncompressed
    // data.
    putU32(bi + 16, bitFields ? 3 : 0);
    putU32(bi + 20, static_cast<uint32_t>(dataSize));
    QMR_LOGV(kModule, "biHeader: sizeof(biHeader) %ld size %d width %d height %d planes %d bitCount %d",
             static_cast<long>(kInfoHeaderSize), static_cast<int>(kInfoHeaderSize), img.width, img.height, 1,
             bitsPerPixel);

    uint8_t* table = bi + kInfoHeaderSize;
    // The masks satisfy the 16-bit layout, while the gray samples themselves are stored unchanged;
    // a viewer will show them as 5-6-5 colours.
    if (bitFields) {
        putU32(table + 0, 0xF800);
        putU32(table + 4, 0x07E0);
        putU32(table + 8, 0x001F);
    } else {
        for (uint32_t i = 0; i < 256; ++i) {
            table[4 * i + 0] = static_cast<uint8_t>(i);
            table[4 * i + 1] = static_cast<uint8_t>(i);
            table[4 * i + 2] = static_cast<uint8_t>(i);
        }
    }

    std::FILE* fp = std::fopen(path, "wb+");
    if (fp == nullptr) {
        QMR_LOGE(kModule, "fopen %s failed! error %s", path, std::strerror(errno));
        return YDKResultFileError;
    }
    bool ok = std::fwrite(header, 1, offBits, fp) == offBits;
    std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine), 0);  // padding stays zero
    const size_t rowBytes = static_cast<size_t>(img.width * pixelBytes);
    // A positive height in the header means the bottom row comes first, so the loop runs
    // downwards. It ends at the first short write.
    for (int64_t r = img.height - 1; ok && r >= 0; --r) {
        std::memcpy(line.data(), img.data[0] + r * img.stride[0], rowBytes);
        ok = std::fwrite(line.data(), 1, line.size(), fp) == line.size();
    }
    // Closing flushes buffered data, so a full disk may show up only here and has to count as a
    // failed write.
    if (std::fclose(fp) != 0) ok = false;
    if (!ok) {
        QMR_LOGE(kModule, "fwrite %s failed! error %s", path, std::strerror(errno));
        detail::removePartialFile(path);  // no partial file is left behind
        return YDKResultFileError;
    }
    return YDKResultSuccess;
}

int writeBmp(const char* path, const YImage& img) {
    if (img.format == 1 || img.format == 9 || img.format == 24) return writeBmpFile(path, img);

    // Format codes in the table are distinct, so at most one entry matches; none leaves the
    // pointer null.
    const ChannelOrder* order = nullptr;
    for (const ChannelOrder& o : kToBgr) {
        if (static_cast<uint32_t>(o.format) == img.format) order = &o;
    }
    if (order == nullptr) {
        QMR_LOGW(kModule, "Unsuported format %d", static_cast<int>(img.format));
        return YDKResultUnsupported;
    }
    QMR_CHECK_RET(kModule,
                  img.data[0] != nullptr && img.width > 0 && img.height > 0 &&
                      img.stride[0] >= static_cast<int64_t>(img.width) * order->pixelBytes,
                  YDKResultInvalidParam);

    ImageBuffer bgr;
    bgr.create(nullptr, img.width, img.height, 1);
    // The pointer is tested because create returns the pixel size even when the allocation failed.
    if (bgr.data[0] == nullptr) {
        // Without a buffer an R8G8B8 image is written as it lies (red and blue exchanged).
        if (img.format == 2) return writeBmpFile(path, img);
        return YDKResultNoResource;
    }
    const int pb = order->pixelBytes;
    for (int y = 0; y < img.height; ++y) {
        const uint8_t* s = img.data[0] + static_cast<int64_t>(y) * img.stride[0];
        uint8_t* d = bgr.data[0] + static_cast<int64_t>(y) * bgr.stride[0];
        // Both pointers restart from their strides on every row, which skips row padding. An
        // R8G8B8A8 pixel 10 20 30 40 becomes 30 20 10, and alpha is dropped.
        for (int x = 0; x < img.width; ++x, s += pb, d += 3) {
            d[0] = s[order->b];
            d[1] = s[order->g];
            d[2] = s[order->r];
        }
    }
    // The result is kept until the buffer has been released, so a failed write does not leak it.
    const int ret = writeBmpFile(path, bgr.image());
    bgr.release();
    return ret;
}

}  // namespace qmr
