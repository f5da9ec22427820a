/*
 * Moves pictures between PNG files, packed 8-bit buffers and semi-planar 4:2:0 frames, and
 * resamples them by area averaging. The RGB and gray entry points are thin wrappers that pass a
 * libpng format and a byte count per pixel to shared helpers, so the two values must agree.
 * Resampling first works out the weights of each axis on its own, then combines them per output
 * pixel. In the colour conversions, NV12 and NV21 differ only in the order of the two bytes of a
 * chroma pair. Nothing is shared between calls; failures come back as false, with a text where the
 * call takes an error string.
 */
#include "frame_convert.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace sample {

namespace {

// Largest side the tool accepts; keeps every byte count far inside 32-bit pitches.
constexpr int32_t kMaxSide = 16384;

// Rounds to nearest and limits the result before the cast, which would otherwise wrap: pure red
// gives V = 128 + 127.5 = 255.5, rounded to 256, and a bare cast would turn that into 0 instead of
// 255.
uint8_t clampByte(double v) {
    long r = std::lround(v);
    return static_cast<uint8_t>(std::min(255L, std::max(0L, r)));
}


// Decodes a PNG as `format` with `channels` bytes per pixel.
bool readPngAs(const std::string& path, uint32_t format, int channels, int32_t& width, int32_t& height,
               std::vector<uint8_t>& pixels, std::string& error) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&img, path.c_str()) == 0) {
        error = std::string("cannot read ") + path + ": " + img.message;
        return false;
    }
    // The header has been read but no pixel decoded yet, so an oversized picture is turned down
    // before its buffer is allocated. From here on img owns libpng state, which an early exit has
    // to free.
    if (img.width < 1 || img.height < 1 || img.width > static_cast<png_uint_32>(kMaxSide) ||
        img.height > static_cast<png_uint_32>(kMaxSide)) {
        error = path + ": picture size out of range";
        png_image_free(&img);
        return false;
    }
    // Set after the header read, which fills this field with the file's own format; the value
    // stored here is what the final read converts to.
    img.format = format;
    width = static_cast<int32_t>(img.width);
    height = static_cast<int32_t>(img.height);
    // The zero fill matters for pictures with transparency: with no background colour given,
    // libpng blends them onto what the buffer already holds, here black. The row stride of 0 below
    // asks for rows without padding, which this size relies on.
    pixels.assign(static_cast<size_t>(width) * height * channels, 0);
    if (png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr) == 0) {
        error = std::string("cannot decode ") + path + ": " + img.message;
        png_image_free(&img);
        return false;
    }
    return true;
}

bool writePngAs(const std::string& path, uint32_t format, int channels, int32_t width, int32_t height,
                const std::vector<uint8_t>& pixels, std::string& error) {
    // libpng gets only a bare pointer and takes the sizes on trust, so the buffer length must
    // match them exactly or it would read past the end.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        pixels.size() != static_cast<size_t>(width) * height * channels) {
        error = "no picture to write";
        return false;
    }
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(width);
    img.height = static_cast<png_uint_32>(height);
    img.format = format;
    if (png_image_write_to_file(&img, path.c_str(), 0, pixels.data(), 0, nullptr) == 0) {
        error = std::string("cannot write ") + path + ": " + img.message;
        return false;
    }
    return true;
}

// For every output index of an axis of `dst` samples over `src` samples: the source samples it covers
// and their weights (the covered length, summing to src / dst).
struct AxisWeights {
    std::vector<int32_t> first;      // first source sample of each output sample
    std::vector<int32_t> count;      // number of source samples
    std::vector<double> weights;     // count weights per output sample, in order
    std::vector<size_t> offset;      // start of each output sample's weights
};

// Works in source coordinates, where output sample o covers [o * step, (o + 1) * step). For 5
// samples onto 2 the step is 2.5: output 0 takes samples 0 to 2 with weights 1, 1, 0.5, and output
// 1 takes samples 2 to 4 with 0.5, 1, 1. When enlarging, the step is below 1 and neighbouring
// outputs can share one source sample.
AxisWeights axisWeights(int32_t src, int32_t dst) {
    AxisWeights a;
    const double step = static_cast<double>(src) / dst;
    for (int32_t o = 0; o < dst; ++o) {
        const double lo = o * step;
        const double hi = std::min(static_cast<double>(src), (o + 1) * step);
        const int32_t i0 = static_cast<int32_t>(std::floor(lo));
        // Rounding in (o + 1) * step may land just above the end of the axis; limiting both the
        // end and this index keeps the last output from reaching beyond the source.
        const int32_t i1 = std::min(src, static_cast<int32_t>(std::ceil(hi)));
        a.first.push_back(i0);
        a.count.push_back(i1 - i0);
        a.offset.push_back(a.weights.size());
        for (int32_t i = i0; i < i1; ++i)
            a.weights.push_back(std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i)));
    }
    return a;
}

// `out` is refilled before `src` is read, so the two must be different vectors; resizeInto passes
// the buffer of a fresh picture.
bool resizePixels(const std::vector<uint8_t>& src, int32_t sw, int32_t sh, int channels, int32_t dw, int32_t dh,
                  std::vector<uint8_t>& out) {
    if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || dw > kMaxSide || dh > kMaxSide ||
        src.size() != static_cast<size_t>(sw) * sh * channels)
        return false;
    const AxisWeights ax = axisWeights(sw, dw);
    const AxisWeights ay = axisWeights(sh, dh);
    // The weights of one output pixel add up to this area, so dividing by it turns the weighted
    // sum into a mean. From 4 x 4 to 2 x 2 it is 4, the number of whole pixels averaged.
    const double area = (static_cast<double>(sw) / dw) * (static_cast<double>(sh) / dh);
    out.assign(static_cast<size_t>(dw) * dh * channels, 0);
    std::vector<double> acc(static_cast<size_t>(channels));
    for (int32_t y = 0; y < dh; ++y) {
        for (int32_t x = 0; x < dw; ++x) {
            std::fill(acc.begin(), acc.end(), 0.0);
            for (int32_t j = 0; j < ay.count[y]; ++j) {
                const double wy = ay.weights[ay.offset[y] + j];
                const uint8_t* row = &src[static_cast<size_t>(ay.first[y] + j) * sw * channels];
                for (int32_t i = 0; i < ax.count[x]; ++i) {
                    const double w = wy * ax.weights[ax.offset[x] + i];
                    const uint8_t* p = row + static_cast<size_t>(ax.first[x] + i) * channels;
                    for (int c = 0; c < channels; ++c) acc[c] += w * p[c];
                }
            }
            uint8_t* d = &out[(static_cast<size_t>(y) * dw + x) * channels];
            for (int c = 0; c < channels; ++c) d[c] = clampByte(acc[c] / area);
        }
    }
    return true;
}

template <typename Picture>
bool resizeInto(const Picture& src, int channels, int32_t width, int32_t height, Picture& out) {
    // Builds the result aside and moves it over at the end, so `out` may be the same object as
    // `src` and stays as it was on failure.
    Picture r;
    if (!resizePixels(src.pixels, src.width, src.height, channels, width, height, r.pixels)) return false;
    r.width = width;
    r.height = height;
    out = std::move(r);
    return true;
}

}  // namespace

YImage YuvFrame::image() {
    YImage img{};
    img.format = format;
    img.width = width;
    img.height = height;
    img.data[0] = bytes.data();
    // Chroma starts right after the luma rows, counted in strides rather than widths, and has the
    // same stride. The pointers go stale once `bytes` is reallocated.
    img.data[1] = bytes.data() + static_cast<size_t>(stride) * height;
    img.stride[0] = stride;
    img.stride[1] = stride;
    return img;
}

bool readPng(const std::string& path, RgbPicture& out, std::string& error) {
    return readPngAs(path, PNG_FORMAT_RGB, 3, out.width, out.height, out.pixels, error);
}

bool writePng(const std::string& path, const RgbPicture& picture, std::string& error) {
    return writePngAs(path, PNG_FORMAT_RGB, 3, picture.width, picture.height, picture.pixels, error);
}

bool readGrayPng(const std::string& path, GrayPicture& out, std::string& error) {
    return readPngAs(path, PNG_FORMAT_GRAY, 1, out.width, out.height, out.pixels, error);
}

bool writeGrayPng(const std::string& path, const GrayPicture& picture, std::string& error) {
    return writePngAs(path, PNG_FORMAT_GRAY, 1, picture.width, picture.height, picture.pixels, error);
}

bool resizePicture(const RgbPicture& src, int32_t width, int32_t height, RgbPicture& out) {
    return resizeInto(src, 3, width, height, out);
}

bool resizePicture(const GrayPicture& src, int32_t width, int32_t height, GrayPicture& out) {
    return resizeInto(src, 1, width, height, out);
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
    // Byte offset of U within a chroma pair, not a flag: 0 in NV12 (U, V) and 1 in NV21 (V, U). V
    // sits at 1 - uFirst.
    const int uFirst = format == kYIFormatNV12 ? 0 : 1;
    for (int32_t y = 0; y < h; y += 2) {
        for (int32_t x = 0; x < w; x += 2) {
            double sumR = 0, sumG = 0, sumB = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // Source rows are stepped by the full rgb.width, not the even w; with an odd
                    // width the dropped last column still takes up space in every row.
                    const uint8_t* p = &rgb.pixels[(static_cast<size_t>(y + dy) * rgb.width + x + dx) * 3];
                    const double r = p[0], g = p[1], b = p[2];
                    img.data[0][(y + dy) * stride + x + dx] = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
                    sumR += r;
                    sumG += g;
                    sumB += b;
                }
            }
            const double r = sumR / 4, g = sumG / 4, b = sumB / 4;
            // One chroma row serves two luma rows, and a pair takes two bytes for two columns, so
            // the byte offset equals x itself. Columns 6 and 7 share bytes 6 and 7.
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
        // An odd height is accepted, and its last row has no chroma row of its own: with 5 rows,
        // row 4 asks for chroma row 2, but only 0 and 1 exist, so it reuses 1.
        const uint8_t* chroma = frame.data[1] + static_cast<size_t>(std::min(y / 2, frame.height / 2 - 1)) * frame.stride[1];
        for (int32_t x = 0; x < frame.width; ++x) {
            const uint8_t* c = chroma + (x & ~1);
            const double yy = luma[x];
            const double u = c[uFirst] - 128.0;
            const double v = c[1 - uFirst] - 128.0;
            uint8_t* p = &out.pixels[(static_cast<size_t>(y) * out.width + x) * 3];
            // Rounding on the way in means the trip back is close but not exact: pure red is
            // stored as Y 76, U 85, V 255 and returns as 254, 0, 0. Blue comes to about -0.2
            // there, hence the clamp.
            p[0] = clampByte(yy + 1.402 * v);
            p[1] = clampByte(yy - 0.344136 * u - 0.714136 * v);
            p[2] = clampByte(yy + 1.772 * u);
        }
    }
    return true;
}

}  // namespace sample
