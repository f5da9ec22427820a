// Helpers shared by the dehazer's sources.
#ifndef RELIGHTING_DEHAZE_DEHAZER_INTERNAL_H
#define RELIGHTING_DEHAZE_DEHAZER_INTERNAL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cv/img_algo.h"
#include "log/xlog.h"
#include "ydk_types.h"

namespace dehazing {

inline uint8_t* rowU8(const YImage& img, int32_t i) {
    return img.data[0] + static_cast<ptrdiff_t>(i) * img.stride[0];
}

// trunc(clamp(x, 0, 255)); a value that is not a number gives 0.
// std::max(0, x) is 0 for a NaN x; both selects compile to min/max instructions without branches.
inline uint8_t toByte(float x) {
    const float clamped = std::min(255.0f, std::max(0.0f, x));
    return static_cast<uint8_t>(static_cast<int32_t>(clamped));
}

}  // namespace dehazing

// A scoped temporary `name##Buffer` with the descriptor `name` of its pixels; returns `code` after
// the check line "algo::isImgValid(name)" when it cannot be allocated.
#define DEHAZE_SCOPED_IMG(name, handle, width, height, format, code) \
    ScopedImg name##Buffer((handle), (width), (height), (format));   \
    YImage name = name##Buffer.image();                              \
    XCHECK_RET(algo::isImgValid(name), (code))

#endif
