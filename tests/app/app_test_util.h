// Small helpers of the handle tests: host-side frames and masks with guard bytes and parameter
// records.
#ifndef TESTS_APP_APP_TEST_UTIL_H
#define TESTS_APP_APP_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"
#include "platform/system_properties.h"
#include "platform/ylog.h"
#include "zelo_ph4x_relight.h"

namespace apptest {

// Builds the inputs the handle tests pass in: picture buffers with a guarded tail, and create and
// init records filled with usable defaults. A HostImage owns its bytes and exposes them through a
// YImage whose pointers lead into that buffer. The fill methods and samePixels reach pixels
// through rows() and at(), so they skip row padding, while guardIntact looks just at the tail.
// Tests take a default record and change single fields to reach a given case.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

// A host frame (NV12/NV21: luma rows then height / 2 chroma rows, each plane with its own pitch) or a
// gray mask, in one buffer followed by guard bytes.
struct HostImage {
    std::vector<uint8_t> buffer;
    YImage image{};

    // The whole buffer starts as kGuard, row padding included. A 64x48 NV12 frame with stride 64
    // gets 3072 luma and 64 * 24 = 1536 chroma bytes, so its guard starts at byte 4608. A stride1
    // of 0 takes over stride0.
    HostImage(uint32_t format, int32_t width, int32_t height, int32_t stride0, int32_t stride1 = 0) {
        const bool twoPlanes = format != kYIFormatGray;
        if (stride1 == 0) stride1 = stride0;
        const size_t luma = static_cast<size_t>(stride0) * height;
        const size_t chroma = twoPlanes ? static_cast<size_t>(stride1) * (height / 2) : 0;
        buffer.assign(luma + chroma + kGuardBytes, kGuard);
        image.format = format;
        image.width = width;
        image.height = height;
        image.data[0] = buffer.data();
        image.stride[0] = stride0;
        if (twoPlanes) {
            image.data[1] = buffer.data() + luma;
            image.stride[1] = stride1;
        }
    }
    // image.data points into buffer, so a memberwise copy would keep pointing at the source
    // object's bytes.
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;

    size_t payloadBytes() const { return buffer.size() - kGuardBytes; }
    int planes() const { return image.data[1] != nullptr ? 2 : 1; }
    int32_t rows(int plane) const { return plane == 0 ? image.height : image.height / 2; }
    // col counts bytes, not pixels: a U/V pair takes two columns, so a chroma row is also width
    // bytes wide.
    uint8_t* at(int plane, int32_t row, int32_t col) { return image.data[plane] + row * image.stride[plane] + col; }
    const uint8_t* at(int plane, int32_t row, int32_t col) const {
        return image.data[plane] + row * image.stride[plane] + col;
    }

    // Fills the visible bytes of every plane with a position-dependent pattern.
    void fillPattern(uint32_t seed) {
        for (int p = 0; p < planes(); ++p)
            for (int32_t r = 0; r < rows(p); ++r)
                for (int32_t c = 0; c < image.width; ++c)
                    *at(p, r, c) = static_cast<uint8_t>((r * 31 + c * 7 + p * 101 + seed) & 0xFF);
    }
    void fill(uint8_t luma, uint8_t chroma) {
        for (int p = 0; p < planes(); ++p)
            for (int32_t r = 0; r < rows(p); ++r)
                for (int32_t c = 0; c < image.width; ++c) *at(p, r, c) = p == 0 ? luma : chroma;
    }
    bool guardIntact() const {
        for (size_t i = payloadBytes(); i < buffer.size(); ++i)
            if (buffer[i] != kGuard) return false;
        return true;
    }
};

// True when the visible bytes of every plane of `a` and `b` agree.
inline bool samePixels(const HostImage& a, const HostImage& b) {
    // Strides and formats are not compared, so frames with different padding can still match.
    if (a.image.width != b.image.width || a.image.height != b.image.height || a.planes() != b.planes()) return false;
    for (int p = 0; p < a.planes(); ++p)
        for (int32_t r = 0; r < a.rows(p); ++r)
            for (int32_t c = 0; c < a.image.width; ++c)
                if (*a.at(p, r, c) != *b.at(p, r, c)) return false;
    return true;
}

inline Ph4xRelightCreateParam createParam(uint32_t mode = AdaptiveRelighting, int32_t logLevel = 1) {
    Ph4xRelightCreateParam p{};
    p.mode = mode;
    p.modelConfPath = ZELO_TEST_MODEL_CONF;
    p.effectConfPath = ZELO_TEST_EFFECT_CONF;
    p.logLevel = logLevel;
    p.memoryPool = nullptr;
    return p;
}

inline Ph4xRelightInitParam initParam(int32_t width, int32_t height, uint32_t format) {
    // Static, because the record keeps bare c_str() pointers that must stay valid after this
    // function returns.
    static const std::string dump = ZELO_TEST_TMP_DIR;
    Ph4xRelightInitParam p{};
    p.width = width;
    p.height = height;
    p.format = format;
    p.dumpPath = dump.c_str();
    p.binPath = dump.c_str();
    p.needCreateEGL = 1;
    p.nativeWindow = nullptr;
    return p;
}

using testlog::LogCapture;

}  // namespace apptest

#endif
