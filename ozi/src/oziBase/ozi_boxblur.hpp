// Running-sum engine shared by the box-blur entries (internal to the image kernels).
#ifndef OZI_SRC_OZIBASE_OZI_BOXBLUR_HPP
#define OZI_SRC_OZIBASE_OZI_BOXBLUR_HPP

#include <cstdint>

#include "ydk_types.h"

namespace ozi {

enum class BoxBorder : int { Reflect101 = 0, Replicate = 1 };

// Whether the box sum of a window of side w holding only the extreme samples of T fits in a signed
// 32-bit integer (the integer accumulators are exact only then). Always true for float.
template <typename T>
bool boxWindowFits(int64_t w);

// True when plane 0 of a and plane 0 of b may share bytes (samples of bytesPerSample bytes).
bool boxPlanesOverlap(const YImage& a, const YImage& b, int bytesPerSample);

// True when every row of plane 0 starts on a whole sample: plane and row pitch aligned to the sample
// size (a 16-bit or float plane at an odd address or with an odd pitch cannot be read as samples).
bool boxRowsAligned(const YImage& img, int bytesPerSample);

// Blurs the destination rows [first, last) of plane 0 of dst from plane 0 of src. The caller has
// checked the images, the band and the limits (2r+1 <= width, 2r+1 < last - first). The accumulator
// scratch holds width + 2r + extraWords 32-bit words from the guarded heap. Returns 0, or 5 with
// nothing written when the scratch cannot be allocated.
template <typename T>
int boxBlurBand(const YImage& src, YImage& dst, int radius, int first, int last, BoxBorder border,
                int extraWords);

}  // namespace ozi

#endif
