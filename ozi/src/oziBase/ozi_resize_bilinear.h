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

decltype(::oziBlendRowsU8) oziBlendRowsU8;
decltype(::oziBlendRowsU16) oziBlendRowsU16;
decltype(::oziBlendRowsS16) oziBlendRowsS16;
decltype(::oziDown2xU8C1) oziDown2xU8C1;
decltype(::oziDown2xU16C1) oziDown2xU16C1;
decltype(::oziDown2xS16C1) oziDown2xS16C1;
decltype(::oziDown2xU16C4) oziDown2xU16C4;
decltype(::oziDown4xU8C1) oziDown4xU8C1;
decltype(::oziDown4xU16C4) oziDown4xU16C4;
decltype(::oziUp2xRowsU8) oziUp2xRowsU8;
decltype(::oziUp4xRowsU8) oziUp4xRowsU8;
decltype(::oziUp2xRowGrayU16) oziUp2xRowGrayU16;
decltype(::oziUp2xRowU16C4) oziUp2xRowU16C4;
decltype(::oziUp4xRowGrayS16) oziUp4xRowGrayS16;
decltype(::oziUp4xRowGrayU16) oziUp4xRowGrayU16;

}  // namespace ozi_scalar

#endif
