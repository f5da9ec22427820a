// Resize of YImage descriptors: the whole destination (oziResize) or a band of destination rows
// (oziResizeRows, for splitting one resize over threads), within one format or between the few
// pairs of formats that have a routine.
//
// Results: 0 done, 3 invalid argument, 4 unsupported pair of formats, 5 no scratch memory.
// Bands: some routes round a band to the step of an exact ratio and write rows just outside it; both
// ends of every band are rounded alike, so bands that partition the destination rows write disjoint
// rows that together cover the image. The memory handle (may be null) goes to the scratch allocations.
#ifndef OZI_RESIZE_H
#define OZI_RESIZE_H

#include <stdint.h>

#include "ydk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resizes src into the whole of dst. */
int oziResize(const YImage* src, YImage* dst, void* memHandle);
/* Computes the destination rows [first, last) of the same resize. */
int oziResizeRows(const YImage* src, YImage* dst, int32_t first, int32_t last, void* memHandle);
/* Gray 8-bit (GRAY_U8) src resized to dstWidth x dstHeight, the destination rows [first, last) alone
   into a caller's band buffer: destination row first + i goes to band + i * bandStride (dstWidth bytes;
   bandStride >= dstWidth). Exactly those rows are written, with the bytes oziResize writes into a whole
   dstWidth x dstHeight gray image, for every band (the exact 2x and 4x enlargements, whose steps write
   whole row groups across band ends, go through scratch rows). 3 for a bad source, size, row range
   or band, or a band that shares bytes with the source; 5 without scratch memory. */
int oziResizeGrayRowsToBand(const YImage* src, int32_t dstWidth, int32_t dstHeight, int32_t first, int32_t last,
                            uint8_t* band, int32_t bandStride, void* memHandle);

/* ---- Routines behind the entries (arguments checked by the entries) ---- */

/* Checked entry of the dispatcher, and the dispatcher: the routine chosen by the pair of formats. */
int oziResizeMode(const YImage* src, YImage* dst, int32_t first, int32_t last, void* memHandle);
int oziResizeDispatch(const YImage* src, YImage* dst, int32_t first, int32_t last, void* memHandle);

/* RGBA_U8 (7) into BGR_U8 (1), bilinear with 8-bit weights; writes only rows inside the band. */
int oziResizeRgbaToBgr(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last);

/* NV12 or NV21 into the same format: exact 2:1, 2x and 4x paths, else the 8-bit resizer for luma
   and nearest sampling for chroma. 0, 3 or 5. */
int oziResizeNv12(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last);
/* P010 or P016 into the same format: the 16-bit resizer for luma, nearest sampling for chroma. */
int oziResizeP010(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last);
/* Nearest-neighbour resize of the rows [first, last) of a chroma view: UV_U8 (41) units of 2 bytes,
   or UV_U16 (43) units of 4 bytes. */
int oziResizeNearestUV(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last);
int oziResizeNearestUV16(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last);

/* Exact 4:1 reduction of a band of a GRAY_U8 (9) plane and of a UV_U8 (41) chroma view: the truncated
   mean of the centre 2 x 2 of each 4 x 4 block. 0 or 3. */
int oziResizeQuarterY(const YImage* src, YImage* dst, int32_t first, int32_t last);
int oziResizeQuarterUV(const YImage* src, YImage* dst, int32_t first, int32_t last);

#ifdef __cplusplus
}
#endif

#endif
