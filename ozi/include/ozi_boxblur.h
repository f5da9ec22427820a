// Box blur of single-channel images: every output pixel is the mean of the (2r+1) x (2r+1) window
// centred on it. Running prefix sums make the cost per pixel independent of the radius.
//
// Results: 0 done, 3 invalid argument, 4 unsupported size, format or radius, 5 no scratch memory.
// The destination is untouched on every failure. src and dst must be distinct images of the same
// format and size (16-bit and float rows starting on whole samples); width at least 32, height at
// least 24, width at least 2r+1, and a band of more than 2r+1 rows. Integer box sums must fit in 32
// bits: radius up to 1450 for GRAY_U8, 90 for GRAY_U16 and 127 for GRAY_S16.
#ifndef OZI_BOXBLUR_H
#define OZI_BOXBLUR_H

#include <stdint.h>

#include "ydk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Border rules of oziBoxBlurV1Border: mirror without repeating the edge pixel, or repeat it. */
enum { OZI_BORDER_REFLECT_101 = 0, OZI_BORDER_REPLICATE = 1 };

/* Whole image, replicated borders; GRAY_U8, GRAY_S16, GRAY_U16. */
int oziBoxBlurV1(const YImage* src, YImage* dst, int radius);
/* Destination rows [first, last), reading source rows first - r to last - 1 + r; replicated borders. */
int oziBoxBlurV1Rows(const YImage* src, YImage* dst, int radius, int first, int last);
/* Whole image with the given border rule; GRAY_U8, GRAY_S16, GRAY_U16, GRAY_F32. */
int oziBoxBlurV1Border(const YImage* src, YImage* dst, int radius, int8_t border);

/* Band forms behind the entries above. */
int oziBoxBlurV1BorderRows(const YImage* src, YImage* dst, int radius, int first, int last, int8_t border);
/* GRAY_U8 band blur with replicated borders. */
int oziBoxBlurRows(const YImage* src, YImage* dst, int radius, int first, int last);

#ifdef __cplusplus
}
#endif

#endif
