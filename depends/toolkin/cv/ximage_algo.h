// Whole-image operations on owning images: copy between images of one size and format, and quarter
// turns of 8-bit gray images, with row-range variants of the rotations for splitting over threads.
// Every check runs before the first write, so a refused call leaves dst untouched.
#ifndef TOOLKIN_CV_XIMAGE_ALGO_H
#define TOOLKIN_CV_XIMAGE_ALGO_H

#include "cv/ximage.h"

namespace cv {

// Copies the planes of src into dst (same format, width and height; strides may differ).
// 3 for invalid or mismatched images, 4 for formats without a plane set to copy.
YDKResult copyImage(const XImage& src, XImage& dst);
// The same checks and results, but only each row's pixels are written: the bytes between the end of
// a row's pixels and the next row of dst (padding, or the rest of a wider picture that dst views)
// keep their values. For copies into a host's images.
YDKResult copyImagePixels(const XImage& src, XImage& dst);

// Rotates a gray image by 0, +-90, +-180, +-270 or 360 degrees (90: a quarter turn counter-clockwise).
YDKResult rotateImage(const XImage& src, XImage& dst, int angle);

// The destination rows [rowDstStart, rowDstEnd) of a rotation of a gray image; no other row is written.
// 90: dst(r, c) = src(c, W - 1 - r); 180: dst(r, c) = src(H - 1 - r, W - 1 - c); 270: dst(r, c) = src(H - 1 - c, r).
YDKResult rotate90Rows(const XImage& src, XImage& dst, int rowDstStart, int rowDstEnd);
YDKResult rotate180Rows(const XImage& src, XImage& dst, int rowDstStart, int rowDstEnd);
YDKResult rotate270Rows(const XImage& src, XImage& dst, int rowDstStart, int rowDstEnd);

}  // namespace cv

#endif
