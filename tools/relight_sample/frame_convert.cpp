#include "frame_convert.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sample {

namespace {

// Largest side the tool accepts; keeps every byte count far inside 32-bit pitches.
constexpr int32_t kMaxSide = 16384;

uint8_t clampByte(double v) {
    long r = std::lround(v);
    return static_cast<uint8_t>(std::min(255L, std::max(0L, r)));
}

}  // namespace

YImage YuvFrame::image() {
    YImage img{};
    img.format = format;
    img.width = width;
    img.height = height;
    img.data[0] = bytes.data();
    img.data[1] = bytes.data() + static_cast<size_t>(stride) * height;
    img.stride[0] = stride;
    img.stride[1] = stride;
    return img;
}

bool readPng(const std::string& path, RgbPicture& out, std::string& error) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&img, path.c_str()) == 0) {
        error = std::string("cannot read ") + path + ": " + img.message;
        return false;
    }
    if (img.width < 1 || img.height < 1 || img.width > static_cast<png_uint_32>(kMaxSide) ||
        img.height > static_cast<png_uint_32>(kMaxSide)) {
        error = path + ": picture size out of range";
        png_image_free(&img);
        return false;
    }
    img.format = PNG_FORMAT_RGB;
    out.width = static_cast<int32_t>(img.width);
    out.height = static_cast<int32_t>(img.height);
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
    if (png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        error = std::string("cannot decode ") + path + ": " + img.message;
        png_image_free(&img);
        return false;
    }
    return true;
}

bool writePng(const std::string& path, const RgbPicture& picture, std::string& error) {
    if (picture.width < 1 || picture.height < 1 ||
        picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height * 3) {
        error = "no picture to write";
        return false;
    }
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(picture.width);
    img.height = static_cast<png_uint_32>(picture.height);
    img.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&img, path.c_str(), 0, picture.pixels.data(), 0, nullptr) == 0) {
        error = std::string("cannot write ") + path + ": " + img.message;
        return false;
    }
    return true;
}

bool rgbToYuv(const RgbPicture& rgb, uint32_t format, int32_t stride, YuvFrame& out) {
    if (format != kYIFormatNV12 && format != kYIFormatNV21) return false;
    const int32_t w = rgb.width & ~1;
    const int32_t h = rgb.height & ~1;
    if (w < 2 || h < 2 || rgb.pixels.size() < static_cast<size_t>(rgb.width) * rgb.height * 3) return false;
    if (stride == 0) stride = w;
    if (stride < w || stride > 2 * kMaxSide) return false;
    out.format = format;
    out.width = w;
    out.height = h;
    out.stride = stride;
    out.bytes.assign(static_cast<size_t>(stride) * (h + h / 2), 0);
    YImage img = out.image();
    const int uFirst = format == kYIFormatNV12 ? 0 : 1;
    for (int32_t y = 0; y < h; y += 2) {
        for (int32_t x = 0; x < w; x += 2) {
            double sumR = 0, sumG = 0, sumB = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = &rgb.pixels[(static_cast<size_t>(y + dy) * rgb.width + x + dx) * 3];
                    const double r = p[0], g = p[1], b = p[2];
                    img.data[0][(y + dy) * stride + x + dx] = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
                    sumR += r;
                    sumG += g;
                    sumB += b;
                }
            }
            const double r = sumR / 4, g = sumG / 4, b = sumB / 4;
            uint8_t* c = img.data[1] + (y / 2) * stride + x;
            c[1 - uFirst] = clampByte(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b);  // V
            c[uFirst] = clampByte(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b);      // U
        }
    }
    return true;
}

bool yuvToRgb(const YImage& frame, RgbPicture& out) {
    if (frame.format != kYIFormatNV12 && frame.format != kYIFormatNV21) return false;
    if (frame.width < 2 || frame.height < 2 || frame.width > kMaxSide || frame.height > kMaxSide) return false;
    if ((frame.width & 1) != 0) return false;  // every chroma pair belongs to two columns
    if (frame.data[0] == nullptr || frame.data[1] == nullptr || frame.stride[0] < frame.width ||
        frame.stride[1] < frame.width)
        return false;
    const int uFirst = frame.format == kYIFormatNV12 ? 0 : 1;
    out.width = frame.width;
    out.height = frame.height;
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* luma = frame.data[0] + static_cast<size_t>(y) * frame.stride[0];
        const uint8_t* chroma = frame.data[1] + static_cast<size_t>(std::min(y / 2, frame.height / 2 - 1)) * frame.stride[1];
        for (int32_t x = 0; x < frame.width; ++x) {
            const uint8_t* c = chroma + (x & ~1);
            const double yy = luma[x];
            const double u = c[uFirst] - 128.0;
            const double v = c[1 - uFirst] - 128.0;
            uint8_t* p = &out.pixels[(static_cast<size_t>(y) * out.width + x) * 3];
            p[0] = clampByte(yy + 1.402 * v);
            p[1] = clampByte(yy - 0.344136 * u - 0.714136 * v);
            p[2] = clampByte(yy + 1.772 * u);
        }
    }
    return true;
}

}  // namespace sample
