// Internal parts of the resize core shared by its sources (and by the kernel tests):
// the scratch allocator call and the scalar forms of the row kernels.
#ifndef OZI_SRC_OZI_RESIZE_BILINEAR_H
#define OZI_SRC_OZI_RESIZE_BILINEAR_H

#include <cstdint>

#include "oziBase/ozi_resizer.h"
#include "ozi_image.h"

namespace ozi {

// Scratch memory of the resize core: the library allocator with the caller's handle; null when the
// size is not positive or does not fit the allocator's 32-bit size.
void* resizeAlloc(void* memHandle, int64_t bytes);

}  // namespace ozi

// The same kernels computed by their scalar code alone (every column); the public kernels run their
// vector loops and finish with this code, so both must agree bit for bit.
namespace ozi_scalar {

void oziBlendRowsU8(const uint16_t* top, const uint16_t* bottom, uint8_t* out, int32_t count, int32_t w);
void oziBlendRowsU16(const uint32_t* top, const uint32_t* bottom, uint16_t* out, int32_t count, int32_t w);
void oziBlendRowsS16(const int32_t* top, const int32_t* bottom, int16_t* out, int32_t count, int32_t w);
void oziDown2xU8C1(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                   int64_t dstPitch);
void oziDown2xU16C1(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                    int64_t dstPitch);
void oziDown2xS16C1(const int16_t* src, int16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                    int64_t dstPitch);
void oziDown2xU16C4(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                    int64_t dstPitch);
void oziDown4xU8C1(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight, int64_t srcPitch,
                   int64_t dstPitch, int32_t first, int32_t last);
void oziDown4xU16C4(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                    int32_t first, int32_t last);
void oziUp2xRowsU8(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t count, int64_t srcPitch,
                   int64_t dstPitch);
void oziUp4xRowsU8(const uint8_t* src, uint8_t* dst, int32_t r, int32_t srcWidth, int64_t srcPitch,
                   int64_t dstPitch, bool edge);
void oziUp2xRowGrayU16(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                       bool top, bool bottom);
void oziUp2xRowU16C4(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                     bool top, bool bottom);
void oziUp4xRowGrayS16(const int16_t* src, int16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                       bool top, bool bottom);
void oziUp4xRowGrayU16(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                       bool top, bool bottom);

}  // namespace ozi_scalar

#endif
