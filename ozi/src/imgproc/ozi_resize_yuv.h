// Row kernels of the YUV 4:2:0 resize paths (internal to the image kernels).
//
// Chroma rows are interleaved pairs (two bytes per unit). Pitches are in bytes. Each kernel writes
// exactly the rows stated for it and reads the source rows it names, which must exist.
#ifndef OZI_SRC_IMGPROC_OZI_RESIZE_YUV_H
#define OZI_SRC_IMGPROC_OZI_RESIZE_YUV_H

#include <cstdint>

#include "ydk_types.h"

namespace ozi {

// Source position of destination row i: (srcN / dstN) x (i + 0.5) - 0.5 in single precision, each
// operation rounded on its own (the kernels are built without contraction).
inline float resizeSourcePos(int32_t srcN, int32_t dstN, int32_t i) {
    const float scale = static_cast<float>(srcN) / static_cast<float>(dstN);
    const float centre = static_cast<float>(i) + 0.5f;
    const float scaled = scale * centre;
    return scaled - 0.5f;
}

// Chroma plane of a 4:2:0 image as a two-channel image (UV_U8 or UV_U16) of half width and height on
// the plane's own rows: the pitch stays stride[1] (rounding it down to a whole unit would shift every
// row of a plane whose pitch is not a multiple of the unit). No planes when the image has none.
YImage chromaView(const YImage& img, uint32_t viewFormat);

}  // namespace ozi

// Exact 2:1 reduction, R4 of each 2 x 2 block: dst at the first band row, src at source row 2 x that;
// srcRows source rows (even) give srcRows / 2 destination rows of srcWidth / 2 samples (pairs for UV).
void oziDownscaleY2x(uint8_t* dst, const uint8_t* src, int32_t srcWidth, int32_t srcRows, int64_t srcPitch,
                     int64_t dstPitch);
void oziDownscaleUV2x(uint8_t* dst, const uint8_t* src, int32_t srcPairs, int32_t srcRows, int64_t srcPitch,
                      int64_t dstPitch);

// Exact 2x enlargement of the source rows [s, s + srcRows) of a plane whose first destination row of the
// band is 2s: dst points at destination row 2s, src at source row s. Writes destination rows 2s - 1 to
// 2(s + srcRows) - 2 (from row 0 with `top`, when s is 0) and the last row 2(s + srcRows) - 1 too with
// `bottom` (the band ends at the bottom of the image). Reads source row s - 1 unless `top`.
void oziUpscaleY2x(uint8_t* dst, const uint8_t* src, int32_t srcWidth, int32_t srcRows, int64_t srcPitch,
                   int64_t dstPitch, bool top, bool bottom);
// The same for a chroma plane of srcPairs pairs per row, through per-channel temporaries: 0, or 5 with
// nothing written when they cannot be allocated.
int oziUpscaleUV2x(void* memHandle, uint8_t* dst, const uint8_t* src, int32_t srcPairs, int32_t srcRows,
                   int64_t srcPitch, int64_t dstPitch, bool top, bool bottom);

// Exact 4x enlargement of the source rows [s, s + srcRows): src at source row s, dst at destination
// row 4s. Writes destination rows 4s + 2 to 4(s + srcRows) + 1, plus rows 0 and 1 with `top`, and only
// up to 4(s + srcRows) - 1 with `bottom`. Reads source row s + srcRows unless `bottom`.
void oziUpscaleY4x(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcRows, int64_t srcPitch,
                   int64_t dstPitch, bool top, bool bottom);
// The same for a chroma plane: 0, or 5 with nothing written when a temporary cannot be allocated.
int oziUpscaleUV4x(const uint8_t* src, uint8_t* dst, int32_t srcPairs, int32_t srcRows, int64_t srcPitch,
                   int64_t dstPitch, bool top, bool bottom);

#endif
