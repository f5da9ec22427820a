// Resize core of the image kernels: the horizontal index tables, the row kernels shared by the
// resizers (vertical blends, exact 2:1 and 4:1 reductions, exact 2x and 4x enlargements), the
// enlargement steps of the per-type resizer and the per-type resizer itself.
//
// Conventions:
// - Row pitches ("pitch", "stride") are counted in elements of the sample type of the routine
//   (bytes for 8-bit data, 16-bit units for 16-bit data, 32-bit units for 32-bit data), except the
//   byte strides that OziResizer::create takes from a YImage. Offsets are formed in 64 bits.
// - rh(a, b) = floor((a + b + 1) / 2); R4(v) = (v + 2) >> 2; R8(v) = (v + 4) >> 3; R16(v) = (v + 8) >> 4.
// - A kernel writes only the rows stated for it; none allocates, except the table builders and the
//   per-type resizer, which take their scratch memory from oziMemAlloc with the caller's handle.
#ifndef OZI_BASE_OZI_RESIZER_H
#define OZI_BASE_OZI_RESIZER_H

#include <cstdint>

#include "ydk_types.h"

// ---------------------------------------------------------------------------------------------
// Horizontal index and weight table.
//
// For destination column k (single precision, no fused or widened steps):
//   x = (sw / dw) * (k + 0.5) - 0.5; left = trunc(max(x, 0)); right = trunc(min(sw - 1, x + 1));
//   weight = trunc(|256 * (x - left)|), 0 to 255.
// Block layout: dw weights, then dw left columns, then dw right columns (unsigned 16-bit).
// Null when the allocation fails (or dw < 1). Release with oziMemFree(memHandle, table).

uint16_t* oziResizeTable(void* memHandle, int32_t srcWidth, int32_t dstWidth);
// The same three arrays at the same places, in a block of 32 bytes per destination column.
uint16_t* oziResizeTableEven(void* memHandle, int32_t srcWidth, int32_t dstWidth);

inline uint16_t* oziTableWeights(uint16_t* table, int32_t dstWidth) { return table; }
inline uint16_t* oziTableLeft(uint16_t* table, int32_t dstWidth) { return table + dstWidth; }
inline uint16_t* oziTableRight(uint16_t* table, int32_t dstWidth) { return table + 2 * static_cast<int64_t>(dstWidth); }

// ---------------------------------------------------------------------------------------------
// Vertical blends of two horizontally interpolated rows (256 x the sample) with weight w (0-255):
//   U8, U16: ((256 - w) * T + w * B + 32768) >> 16 (unsigned)
//   S16: v = (256 - w) * T + w * B; (v + 32768) >> 16 for v > 0, else -((32768 - v) >> 16)

void oziBlendRowsU8(const uint16_t* top, const uint16_t* bottom, uint8_t* out, int32_t count, int32_t w);
void oziBlendRowsU16(const uint32_t* top, const uint32_t* bottom, uint16_t* out, int32_t count, int32_t w);
void oziBlendRowsS16(const int32_t* top, const int32_t* bottom, int16_t* out, int32_t count, int32_t w);

// ---------------------------------------------------------------------------------------------
// Exact 2:1 reductions: destination rows 0 to rows - 1 from source rows 2i and 2i + 1 (src points at
// the first source row, dst at the first band row); dstWidth in pixels.
//   U8, U16, U16C4: R4(sum of the 2 x 2 block); S16: floor((sum + 2) / 4).

void oziDown2xU8C1(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                   int64_t dstPitch);
void oziDown2xU16C1(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                    int64_t dstPitch);
void oziDown2xS16C1(const int16_t* src, int16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                    int64_t dstPitch);
void oziDown2xU16C4(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                    int64_t dstPitch);

// Exact 4:1 reductions of the band rows [first, last): src is the whole source image (row 0), dst the
// first band row. U8: (s(4i+1, 4j+1) + s(4i+1, 4j+2) + s(r2, 4j+1) + s(r2, 4j+2)) >> 2 with
// r2 = min(4i + 2, srcHeight - 1); U16C4: R4 of the centre 2 x 2 per channel.
void oziDown4xU8C1(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight, int64_t srcPitch,
                   int64_t dstPitch, int32_t first, int32_t last);
void oziDown4xU16C4(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                    int32_t first, int32_t last);

// ---------------------------------------------------------------------------------------------
// 8-bit one-channel enlargements.

// src at source row r0, dst at destination row 2 * r0: for i in [0, count) destination rows
// 2(r0 + i) - 1 and 2(r0 + i) from source rows r0 + i - 1 and r0 + i (chains of rh; edge columns copy
// the nearer source row).
void oziUp2xRowsU8(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t count, int64_t srcPitch,
                   int64_t dstPitch);
// Destination rows 4r + 2 to 4r + 5 (relative to dst) from source rows r and r + 1 (relative to src),
// all 4 * srcWidth columns (edge columns by oziUp4xEdgeColumns). With `edge` set the lower source
// row is row r itself.
void oziUp4xRowsU8(const uint8_t* src, uint8_t* dst, int32_t r, int32_t srcWidth, int64_t srcPitch,
                   int64_t dstPitch, bool edge);

// ---------------------------------------------------------------------------------------------
// 16-bit enlargements. Row kernels: src at source row r, dst at destination row 2r (4r); the row
// above is row r itself with `top`, the row below row r itself with `bottom`.

void oziUp2xRowGrayU16(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                       bool top, bool bottom);
void oziUp2xRowU16C4(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                     bool top, bool bottom);
void oziUp4xRowGrayS16(const int16_t* src, int16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                       bool top, bool bottom);
void oziUp4xRowGrayU16(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch, int64_t dstPitch,
                       bool top, bool bottom);

// Band drivers: exactly the destination rows [first, last). 2x: src at source row first / 2, first and
// last even. 4x: src is the whole source image, first and last multiples of 4. dst at row first.
void oziUp2xGrayU16(const uint16_t* src, uint16_t* dst, int32_t dstWidth, int32_t dstHeight, int64_t srcPitch,
                    int64_t dstPitch, int32_t first, int32_t last);
void oziUp2xU16C4(const uint16_t* src, uint16_t* dst, int32_t dstWidth, int32_t dstHeight, int64_t srcPitch,
                  int64_t dstPitch, int32_t first, int32_t last);
void oziUp4xGrayS16(const int16_t* src, int16_t* dst, int32_t dstWidth, int32_t dstHeight, int64_t srcPitch,
                    int64_t dstPitch, int32_t first, int32_t last);
void oziUp4xGrayU16(const uint16_t* src, uint16_t* dst, int32_t dstWidth, int32_t dstHeight, int64_t srcPitch,
                    int64_t dstPitch, int32_t first, int32_t last);

// ---------------------------------------------------------------------------------------------
// Exact enlargement steps of the per-type resizer, for T = uint8_t, int32_t and uint32_t
// (per channel; 8-bit data in at least 16 bits, 32-bit data in 64 bits; every division rounds toward
// minus infinity, so results lie between the source samples).

// H2 of one source row: out[0] = p[0], out[2W-1] = p[W-1], out[2x+1] = rh(p[x], m),
// out[2x+2] = rh(p[x+1], m) with m = rh(p[x], p[x+1]).
template <typename T>
void oziUp2xEdgeRow(const T* srcRow, T* dstRow, int32_t srcWidth, int32_t channels);
// Row pairs: src at source row k0, dst at destination row 2 * k0; destination rows 2(k0 + i) - 1 and
// 2(k0 + i) for i in [0, count).
template <typename T>
int oziUp2xRows(const T* src, T* dst, int32_t srcWidth, int32_t count, int64_t srcStride, int64_t dstStride,
                int32_t channels);
// The 2x step over a band [first, last) (both even): src at source row first / 2, dst at destination
// row first, pairs = (last - first) / 2. Writes destination rows max(first - 1, 0) to last - 2, and
// last - 1 too when atBottom. Returns 0, or 4 (nothing written) for 8-bit data with channels != 1.
template <typename T>
int oziUp2x(const T* src, T* dst, int32_t srcWidth, int32_t pairs, int64_t srcStride, int64_t dstStride, bool atTop,
            bool atBottom, int32_t channels);
// H4 of one edge source row into two destination rows (dst at the first of them; dstWidth = 4W).
template <typename T>
void oziUp4xEdgeRows(const T* edgeRow, T* dst, int32_t srcWidth, int64_t srcStride, int32_t dstWidth,
                     int64_t dstStride, int32_t channels);
// Columns 0, 1, 4W - 2 and 4W - 1 of one destination row at phase s (0 to 3) between source rows U and L:
// D8((7 - 2s) * U + (2s + 1) * L) of the first and of the last source sample.
template <typename T>
void oziUp4xEdgeColumns(const T* upper, const T* lower, T* dstRow, int32_t s, int32_t srcWidth, int32_t channels);
// Middle rows: destination rows 4e + 2 to 4e + 5 (relative to dst) from source rows e and e + 1
// (relative to src).
template <typename T>
int oziUp4xRows(const T* src, T* dst, int32_t e, int32_t srcWidth, int64_t srcStride, int64_t dstStride,
                int32_t channels);
// The 4x step over a band [first, last) (multiples of 4): src at source row first / 4, dst at
// destination row first, groups = (last - first) / 4. Writes destination rows first + 2 to last + 1
// (plus 0 and 1 when atTop), or first + 2 to last - 1 when atBottom. Returns 0, or 4 (nothing
// written) for 8-bit data with channels != 1.
template <typename T>
int oziUp4x(const T* src, T* dst, int32_t srcWidth, int32_t groups, int64_t srcStride, int64_t dstStride, bool atTop,
            bool atBottom, int32_t channels);

// ---------------------------------------------------------------------------------------------
// Per-type resizer, for T = uint8_t, int16_t, uint16_t, int32_t and uint32_t with 1, 3 or 4
// interleaved channels.

// Element of a horizontally interpolated row (256 x the interpolated sample, exact).
template <typename T>
struct OziWide;
template <>
struct OziWide<uint8_t> {
    using type = uint16_t;
};
template <>
struct OziWide<int16_t> {
    using type = int32_t;
};
template <>
struct OziWide<uint16_t> {
    using type = uint32_t;
};
template <>
struct OziWide<int32_t> {
    using type = int64_t;
};
template <>
struct OziWide<uint32_t> {
    using type = uint64_t;
};

// Horizontal pass of one source row: out[k * channels + c] = (2^bits - w[k]) * p(L[k], c) + w[k] * p(R[k], c).
template <typename T>
void oziInterpRow(const T* srcRow, typename OziWide<T>::type* out, int32_t dstWidth, const uint16_t* left,
                  const uint16_t* right, const uint16_t* weight, int32_t weightBits, int32_t channels);

// Exact 2:1 reduction: dst at destination row first, src at source row 2 * first, srcRows = 2 * band rows.
// 0, or 4 when there is no routine for the type and channel count (nothing written).
template <typename T>
int oziDown2xTyped(T* dst, const T* src, int32_t srcWidth, int32_t srcRows, int64_t srcStride, int64_t dstStride,
                   int32_t channels);
// Exact 4:1 reduction of the band [first, last): src is the source plane (row 0), dst row first.
template <typename T>
int oziDown4xTyped(const T* src, T* dst, int32_t srcWidth, int32_t srcHeight, int64_t srcStride, int64_t dstStride,
                   int32_t first, int32_t last, int32_t channels);

// One work object per call; every field is filled by create.
template <typename T>
struct OziResizer {
    using Wide = typename OziWide<T>::type;

    uint16_t* left;          // dstWidth source columns (inside table)
    uint16_t* right;         // dstWidth source columns (inside table)
    uint16_t* weight;        // dstWidth weights 0-255 (start of table)
    uint16_t cachedTop;      // source rows held by bufA / bufB; 65535 = none
    uint16_t cachedBottom;
    Wide* bufA;              // horizontal pass of the top source row
    Wide* bufB;              // horizontal pass of the bottom source row
    Wide* row1;              // the two owned row buffers behind bufA and bufB
    Wide* row2;
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t srcStride;       // elements
    int32_t dstWidth;
    int32_t dstHeight;
    int32_t dstStride;       // elements
    uint16_t* table;         // owned, from oziResizeTable
    void* memHandle;         // not owned
    float vScale;            // srcHeight / dstHeight
    uint32_t format;
    int32_t channels;

    // Strides in bytes. Null (after a log line for the table and the row buffers) when memory is missing.
    static OziResizer* create(void* memHandle, int32_t srcWidth, int32_t srcHeight, int32_t srcStrideBytes,
                              int32_t dstWidth, int32_t dstHeight, int32_t dstStrideBytes, uint32_t format,
                              int32_t channels);
    // src: plane 0 at row 0; dstFirst: destination row `first`. 0, or 3 for a null plane.
    static int process(OziResizer* resizer, const T* src, T* dstFirst, int32_t first, int32_t last);
    static void release(OziResizer* resizer);
};

// Resizes plane 0 of src into the rows [first, last) of plane 0 of dst: 0, 3 or 5.
template <typename T>
int oziResizeTyped(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last, int32_t channels);
// oziResizeTyped with one channel.
template <typename T>
int oziResizeGray(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last);
// The 8-bit oziResizeTyped with three channels.
int oziResizeRgb(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last);
// Gray 8-bit src (checked) resized to dw x dh, the destination rows [first, last) (checked by the
// caller) into band, row first + i at band + i * bandStride: exactly those rows are written, with the
// bytes of the whole resize. 0, 3 or 5.
int oziResizeGrayBandU8(void* memHandle, const YImage* src, int32_t dw, int32_t dh, int32_t first, int32_t last,
                        uint8_t* band, int32_t bandStride);

#define OZI_RESIZER_EXTERN(T)                                                                                   \
    extern template struct OziResizer<T>;                                                                      \
    extern template int oziResizeTyped<T>(void*, const YImage*, YImage*, int32_t, int32_t, int32_t);           \
    extern template int oziResizeGray<T>(void*, const YImage*, YImage*, int32_t, int32_t);                     \
    extern template void oziInterpRow<T>(const T*, typename OziWide<T>::type*, int32_t, const uint16_t*,       \
                                         const uint16_t*, const uint16_t*, int32_t, int32_t);                  \
    extern template int oziDown2xTyped<T>(T*, const T*, int32_t, int32_t, int64_t, int64_t, int32_t);          \
    extern template int oziDown4xTyped<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, int32_t, int32_t, \
                                          int32_t);
OZI_RESIZER_EXTERN(uint8_t)
OZI_RESIZER_EXTERN(int16_t)
OZI_RESIZER_EXTERN(uint16_t)
OZI_RESIZER_EXTERN(int32_t)
OZI_RESIZER_EXTERN(uint32_t)
#undef OZI_RESIZER_EXTERN

#define OZI_UPSTEP_EXTERN(T)                                                                                  \
    extern template void oziUp2xEdgeRow<T>(const T*, T*, int32_t, int32_t);                                   \
    extern template int oziUp2xRows<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, int32_t);            \
    extern template int oziUp2x<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, bool, bool, int32_t);    \
    extern template void oziUp4xEdgeRows<T>(const T*, T*, int32_t, int64_t, int32_t, int64_t, int32_t);       \
    extern template void oziUp4xEdgeColumns<T>(const T*, const T*, T*, int32_t, int32_t, int32_t);            \
    extern template int oziUp4xRows<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, int32_t);            \
    extern template int oziUp4x<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, bool, bool, int32_t);
OZI_UPSTEP_EXTERN(uint8_t)
OZI_UPSTEP_EXTERN(int32_t)
OZI_UPSTEP_EXTERN(uint32_t)
#undef OZI_UPSTEP_EXTERN

#endif
