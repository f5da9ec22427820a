// Text watermark of debug images (qmr::Debug::addWatermark): an 8x16 bitmap font for the ASCII
// codes and the quarter-turn copy of an 8-bit plane used to stamp text running down an image.
#ifndef QMR_UTILS_QMR_WATERMARK_H
#define QMR_UTILS_QMR_WATERMARK_H

#include <cstdint>

#include "ydk_types.h"

namespace qmr {

// The 16 rows (top to bottom, most significant bit leftmost) of the glyph of an ASCII code;
// null for codes outside 0 to 127. Codes 0 to 32 and 127 are blank.
const uint8_t* watermarkGlyph(int code);

// Copies plane 0 of `src` (8-bit) into plane 0 of `dst`, turned by `angle`:
//   90: source (x, y) goes to (y, W-1-x), a quarter turn counter-clockwise;
//  270: source (x, y) goes to (H-1-y, x), a quarter turn clockwise;
// W and H being the source's width and height; `dst` must be at least H wide and W high.
// 0; 3 for another angle or planes too small (nothing copied).
int rotatePlane(const YImage& src, YImage& dst, int angle);

}  // namespace qmr

#endif
