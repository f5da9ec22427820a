// Conversion of the host tool's sample picture between 8-bit RGB and the library's NV12/NV21 frames,
// and PNG reading and writing through libpng.
#ifndef TOOLS_RELIGHT_SAMPLE_FRAME_CONVERT_H
#define TOOLS_RELIGHT_SAMPLE_FRAME_CONVERT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ydk_types.h"

namespace sample {

// Packed 8-bit RGB picture, rows without padding.
struct RgbPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3
};

// A semi-planar 4:2:0 frame that owns its bytes: `stride` bytes per row in both planes, `height` luma
// rows, then height / 2 chroma rows. Width and height are even.
struct YuvFrame {
    uint32_t format = kYIFormatNV21;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> bytes;
    // A descriptor of the frame's planes (valid while the frame lives and is not resized).
    YImage image();
};

// Packed 8-bit single-channel picture, rows without padding.
struct GrayPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height
};

// Reads any PNG that libpng can decode as 8-bit RGB; false with `error` set on failure.
bool readPng(const std::string& path, RgbPicture& out, std::string& error);
// Writes an 8-bit RGB PNG; false with `error` set on failure.
bool writePng(const std::string& path, const RgbPicture& picture, std::string& error);
// Reads any PNG as 8-bit gray (colour pictures through libpng's luminance conversion) and writes
// 8-bit gray PNGs.
bool readGrayPng(const std::string& path, GrayPicture& out, std::string& error);
bool writeGrayPng(const std::string& path, const GrayPicture& picture, std::string& error);

// Area-average resampling of a picture to width x height (each output pixel is the mean of the source
// area it covers); false for an empty picture or a size below 1.
bool resizePicture(const RgbPicture& src, int32_t width, int32_t height, RgbPicture& out);
bool resizePicture(const GrayPicture& src, int32_t width, int32_t height, GrayPicture& out);

// Full-range BT.601 (JFIF) conversion. A picture of odd width or height loses its last column or
// row (4:2:0 frames have even sizes); `stride` of 0 means the width. False for an empty picture, a
// format other than NV12 and NV21, or a stride below the width.
bool rgbToYuv(const RgbPicture& rgb, uint32_t format, int32_t stride, YuvFrame& out);
// The inverse, each chroma pair shared by its 2 x 2 block. False for an unsupported frame (not
// NV12/NV21, odd width, missing plane or short pitch).
bool yuvToRgb(const YImage& frame, RgbPicture& out);

}  // namespace sample

#endif
