// Row kernels of the resizers: horizontal index tables, vertical blends, exact 2:1 and 4:1
// reductions and exact 2x and 4x enlargements. Every kernel runs its Advanced SIMD loop over the
// leading columns and finishes with the scalar code of this file, which defines the results; each
// vector loop stands right after the scalar code it must equal.
#include "ozi_resize_bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "oziBase/ozi_mem_static.h"
#include "oziBase/ozi_neon.h"

namespace ozi {

// Sizes below one yield null without asking the allocator, which also keeps a negative size from
// turning into a huge size_t. The callers treat null as a failed allocation.
void* resizeAlloc(void* memHandle, int64_t bytes) {
    if (bytes < 1) return nullptr;
    return oziMemAllocStatic(memHandle, static_cast<size_t>(bytes));
}

}  // namespace ozi

namespace {

// ---- scalar arithmetic --------------------------------------------------------------------------

inline int32_t rh(int32_t a, int32_t b) { return (a + b + 1) >> 1; }
// Rounded quarter of a sum of four. The shift floors, so a sum of -5 gives -3 >> 2 = -1, and the
// signed vector code agrees with that.
inline int32_t r4(int32_t v) { return (v + 2) >> 2; }
// Rounded sixteenth for the 9:3:3:1 weights; sixteen times 65535 plus 8 is far below 2^32.
inline uint32_t r16(uint32_t v) { return (v + 8) >> 4; }
// (wa * a + wb * b + 4) >> 3, the eighth-weight blend (wa + wb = 8), floor for negative values.
inline int32_t eighth(int32_t a, int32_t b, int32_t wa, int32_t wb) { return (wa * a + wb * b + 4) >> 3; }

// Takes 64 bits so that the limits of each sample type used can be compared without conversion
// surprises.
template <typename T>
inline T clampTo(int64_t v) {
    constexpr int64_t lo = std::numeric_limits<T>::min();
    constexpr int64_t hi = std::numeric_limits<T>::max();
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// The pitch is in elements. Negative rows are meaningful, as the enlargements step back to the row
// above.
template <typename P>
inline P* rowAt(P* base, int64_t row, int64_t pitch) {
    return base + row * pitch;
}

// ---- horizontal table ---------------------------------------------------------------------------

// Fills weight, left and right for every destination column. The steps are kept apart (and the
// library is built without contraction) so that each one rounds to single precision on every target.
void fillTable(uint16_t* table, int32_t sw, int32_t dw) {
    uint16_t* weight = oziTableWeights(table, dw);
    uint16_t* left = oziTableLeft(table, dw);
    uint16_t* right = oziTableRight(table, dw);
    // Source columns per destination column. With 6 source and 4 destination columns it is 1.5,
    // and k = 1 gives x = 1.5 * 1.5 - 0.5 = 1.75, so left = 1, right = 2 and weight = 192.
    const float scale = static_cast<float>(sw) / static_cast<float>(dw);
    const float lastCol = static_cast<float>(sw - 1);
    for (int32_t k = 0; k < dw; ++k) {
        const float centre = static_cast<float>(k) + 0.5f;
        const float scaled = scale * centre;
        const float x = scaled - 0.5f;
        // Left of the first source centre x is negative. Clamping gives left = 0, and x + 1 is
        // still below 1, so right is 0 too.
        const float xl = std::max(x, 0.0f);
        const int32_t l = static_cast<int32_t>(xl);
        const float x1 = x + 1.0f;
        // Right of the last source centre both indices are the last column. With 2 source and 4
        // destination columns, k = 3 has x = 1.25: left = 1, and x + 1 = 2.25 is cut to 1.
        const int32_t r = static_cast<int32_t>(std::min(lastCol, x1));
        const float frac = x - static_cast<float>(l);
        const float w256 = 256.0f * frac;
        // The weight belongs to the right sample and lies in 0..255, because the fraction is below
        // 1. At the left edge the fraction is negative, hence fabs; both samples are the same
        // there, so the weight does not change the result.
        weight[k] = static_cast<uint16_t>(static_cast<int32_t>(std::fabs(w256)));
        left[k] = static_cast<uint16_t>(l);
        right[k] = static_cast<uint16_t>(r);
    }
}

uint16_t* buildTable(void* memHandle, int32_t sw, int32_t dw, int64_t bytesPerColumn) {
    // Column indices are stored in 16 bits, which is why the source width may reach 65536 (last
    // index 65535) and no more.
    if (sw < 1 || sw > 65536 || dw < 1) return nullptr;
    const int64_t bytes = bytesPerColumn * dw;
    auto* table = static_cast<uint16_t*>(ozi::resizeAlloc(memHandle, bytes));
    if (table == nullptr) return nullptr;
    // The filling writes three 16-bit entries, 6 bytes, per column. A roomier table is zeroed
    // first so that its remaining entries have a defined value.
    if (bytesPerColumn > 6) std::memset(table, 0, static_cast<size_t>(bytes));
    fillTable(table, sw, dw);
    return table;
}

// ---- vertical blends ----------------------------------------------------------------------------

void blendU8Cols(const uint16_t* t, const uint16_t* b, uint8_t* o, int32_t i, int32_t n, int32_t w) {
    // Takes H values, that is samples times 256, and w from 0 to 256 as the weight of the lower
    // row. Starts at column i, where the vector loop stopped, or at 0.
    const uint32_t wt = static_cast<uint32_t>(256 - w);
    const uint32_t wb = static_cast<uint32_t>(w);
    for (; i < n; ++i) {
        // For 8-bit samples the weighted sum is at most 256 * 65280, well inside 32 bits. Samples
        // 100 and 200 with w = 128 give (128 * 25600 + 128 * 51200 + 32768) >> 16 = 150.
        const uint32_t v = (wt * t[i] + wb * b[i] + 32768u) >> 16;
        o[i] = static_cast<uint8_t>(std::min(v, 255u));
    }
}

#if defined(OZI_HAVE_NEON)
// ((256 - w) T + w B + 32768) >> 16 in 16-bit lanes: with T = 256 Th + Tl (and B alike),
// P = (256 - w) Th + w Bh and Q = (256 - w) Tl + w Bl both stay below 2^16, and the result is
// (P + 128 + (Q >> 8)) >> 8, which stays below 2^16 for every H value of 8-bit samples (at most
// 255 * 256); the low byte of Q cannot carry into the result.
inline uint8x8_t blendU8Oct(uint16x8_t t, uint16x8_t b, uint16x8_t wt, uint16x8_t wb) {
    // Splitting each H value into its high and low byte keeps the products in 16-bit lanes, so
    // eight columns fit one register throughout.
    const uint16x8_t lowMask = vdupq_n_u16(0xFF);
    const uint16x8_t p = vmlaq_u16(vmulq_u16(vshrq_n_u16(t, 8), wt), vshrq_n_u16(b, 8), wb);
    const uint16x8_t q = vmlaq_u16(vmulq_u16(vandq_u16(t, lowMask), wt), vandq_u16(b, lowMask), wb);
    // The 128 is the rounding term 32768 after the first shift by 8. For the largest H value,
    // 65280, P is 65280 and Q is 0; the sum 65408 still fits the lane and yields 255.
    const uint16x8_t sum = vaddq_u16(vaddq_u16(p, vdupq_n_u16(128)), vshrq_n_u16(q, 8));
    return vqmovn_u16(vshrq_n_u16(sum, 8));
}

// Returns the first column not done. The row function passes that to the scalar loop, which
// finishes up to 15 remaining columns.
int32_t blendU8Neon(const uint16_t* t, const uint16_t* b, uint8_t* o, int32_t n, int32_t w) {
    const uint16x8_t wt = vdupq_n_u16(static_cast<uint16_t>(256 - w));
    const uint16x8_t wb = vdupq_n_u16(static_cast<uint16_t>(w));
    int32_t i = 0;
    // The bound keeps loads and stores inside the first n columns, so the buffers need no padding.
    for (; i + 16 <= n; i += 16) {
        const uint8x8_t lo = blendU8Oct(vld1q_u16(t + i), vld1q_u16(b + i), wt, wb);
        const uint8x8_t hi = blendU8Oct(vld1q_u16(t + i + 8), vld1q_u16(b + i + 8), wt, wb);
        vst1q_u8(o + i, vcombine_u8(lo, hi));
    }
    return i;
}
#endif

// Unsigned throughout: the weighted sum of two 16-bit H values needs the full 32-bit range.
void blendU16Cols(const uint32_t* t, const uint32_t* b, uint16_t* o, int32_t i, int32_t n, int32_t w) {
    const uint64_t wt = static_cast<uint64_t>(256 - w);
    const uint64_t wb = static_cast<uint64_t>(w);
    for (; i < n; ++i) {
        // At full scale the sum is 256 * 256 * 65535 + 32768, and the shift brings it back to
        // 65535; the minimum then has nothing to cut.
        const uint64_t v = (wt * t[i] + wb * b[i] + 32768u) >> 16;
        o[i] = static_cast<uint16_t>(std::min<uint64_t>(v, 65535u));
    }
}

#if defined(OZI_HAVE_NEON)
// The weighted sums reach 2^32 - 2^16, so they are formed in 64-bit lanes.
inline uint16x4_t blendU16Quad(uint32x4_t t, uint32x4_t b, uint32_t wt, uint32_t wb) {
    const uint64x2_t lo = vmlal_n_u32(vmull_n_u32(vget_low_u32(t), wt), vget_low_u32(b), wb);
    const uint64x2_t hi = vmlal_n_u32(vmull_n_u32(vget_high_u32(t), wt), vget_high_u32(b), wb);
    // The rounding narrow by 16 adds 32768 before shifting, exactly as the scalar code does, and
    // the saturating narrow stands for its minimum with 65535.
    return vqmovn_u32(vcombine_u32(vqrshrn_n_u64(lo, 16), vqrshrn_n_u64(hi, 16)));
}

// Works through eight columns per step in two quads, because the H values of 16-bit samples occupy
// 32-bit lanes.
int32_t blendU16Neon(const uint32_t* t, const uint32_t* b, uint16_t* o, int32_t n, int32_t w) {
    const uint32_t wt = static_cast<uint32_t>(256 - w);
    const uint32_t wb = static_cast<uint32_t>(w);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16x4_t lo = blendU16Quad(vld1q_u32(t + i), vld1q_u32(b + i), wt, wb);
        const uint16x4_t hi = blendU16Quad(vld1q_u32(t + i + 4), vld1q_u32(b + i + 4), wt, wb);
        vst1q_u16(o + i, vcombine_u16(lo, hi));
    }
    return i;
}
#endif

// Halves round away from zero. The negative branch is formed unsigned: 32768 - v reaches 2^31 + 32768
// for v = -2^31 (every sample -32768), which a signed 32-bit step cannot hold.
inline int32_t blendS16One(int32_t t, int32_t b, int32_t w) {
    // The top end fits as well: 65536 * 32767 + 32768 is still below 2^31.
    const int32_t v = (256 - w) * t + w * b;
    if (v > 0) return (v + 32768) >> 16;
    // H values of -640 in both rows, which is -2.5, give v = -163840 and (32768 + 163840) >> 16 =
    // 3, so -3, the mirror image of +2.5 becoming 3. Zero takes this branch too and stays 0.
    const uint32_t mag = (32768u - static_cast<uint32_t>(v)) >> 16;
    return -static_cast<int32_t>(mag);
}

void blendS16Cols(const int32_t* t, const int32_t* b, int16_t* o, int32_t i, int32_t n, int32_t w) {
    for (; i < n; ++i) o[i] = clampTo<int16_t>(blendS16One(t[i], b[i], w));
}

#if defined(OZI_HAVE_NEON)
inline int16x4_t blendS16Quad(int32x4_t t, int32x4_t b, int32_t w) {
    // Plain 32-bit products suffice because the weights sum to 256, which bounds the result by the
    // larger of the two inputs times 256.
    const int32x4_t v = vmlaq_n_s32(vmulq_n_s32(t, 256 - w), b, w);
    const int32x4_t pos = vshrq_n_s32(vaddq_s32(v, vdupq_n_s32(32768)), 16);
    // The subtraction is unsigned so that it wraps by definition. In lanes with positive v the
    // outcome is meaningless, and the select below discards it.
    const uint32x4_t mag = vshrq_n_u32(vsubq_u32(vdupq_n_u32(32768u), vreinterpretq_u32_s32(v)), 16);
    const int32x4_t neg = vnegq_s32(vreinterpretq_s32_u32(mag));
    // Both roundings are computed for each lane and the sign of v chooses between them, replacing
    // the scalar branch.
    return vqmovn_s32(vbslq_s32(vcgtq_s32(v, vdupq_n_s32(0)), pos, neg));
}

int32_t blendS16Neon(const int32_t* t, const int32_t* b, int16_t* o, int32_t n, int32_t w) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16x4_t lo = blendS16Quad(vld1q_s32(t + i), vld1q_s32(b + i), w);
        const int16x4_t hi = blendS16Quad(vld1q_s32(t + i + 4), vld1q_s32(b + i + 4), w);
        vst1q_s16(o + i, vcombine_s16(lo, hi));
    }
    return i;
}
#endif

// ---- reductions ---------------------------------------------------------------------------------

void down2xU8Cols(const uint8_t* s0, const uint8_t* s1, uint8_t* d, int32_t j, int32_t dw) {
    // The operands are promoted to int, so the sum of up to 1020 is not cut to 8 bits before
    // rounding.
    for (; j < dw; ++j) d[j] = static_cast<uint8_t>(r4(s0[2 * j] + s0[2 * j + 1] + s1[2 * j] + s1[2 * j + 1]));
}

#if defined(OZI_HAVE_NEON)
int32_t down2xU8Neon(const uint8_t* s0, const uint8_t* s1, uint8_t* d, int32_t dw) {
    int32_t j = 0;
    for (; j + 16 <= dw; j += 16) {
        // Adjacent samples of the upper row are added in pairs into 16-bit lanes, then the pairs
        // of the lower row are added on top, which gives eight complete 2 x 2 sums.
        const uint16x8_t lo = vpadalq_u8(vpaddlq_u8(vld1q_u8(s0 + 2 * j)), vld1q_u8(s1 + 2 * j));
        const uint16x8_t hi = vpadalq_u8(vpaddlq_u8(vld1q_u8(s0 + 2 * j + 16)), vld1q_u8(s1 + 2 * j + 16));
        // The rounding narrow by 2 adds 2 before shifting and so equals r4. Sixteen results use up
        // 32 source columns of each row.
        vst1q_u8(d + j, vcombine_u8(vrshrn_n_u16(lo, 2), vrshrn_n_u16(hi, 2)));
    }
    return j;
}
#endif

void down2xU16Cols(const uint16_t* s0, const uint16_t* s1, uint16_t* d, int32_t j, int32_t dw) {
    for (; j < dw; ++j) d[j] = static_cast<uint16_t>(r4(s0[2 * j] + s0[2 * j + 1] + s1[2 * j] + s1[2 * j + 1]));
}

void down2xS16Cols(const int16_t* s0, const int16_t* s1, int16_t* d, int32_t j, int32_t dw) {
    // The four samples are summed as int and rounded by a flooring shift, so negative halves go
    // up: a sum of -6 gives -4 >> 2 = -1.
    for (; j < dw; ++j) d[j] = static_cast<int16_t>(r4(s0[2 * j] + s0[2 * j + 1] + s1[2 * j] + s1[2 * j + 1]));
}

#if defined(OZI_HAVE_NEON)
// 16-bit 2 x 2 sums of 4 destination samples and their R4 (for the signed type: (sum + 2) >> 2 with an
// arithmetic shift, i.e. floor((sum + 2) / 4)).
inline uint16x4_t down2xQuad(const uint16_t* s0, const uint16_t* s1) {
    // Eight samples of each row become four sums in 32-bit lanes, since four 16-bit samples can
    // reach 262140.
    return vrshrn_n_u32(vpadalq_u16(vpaddlq_u16(vld1q_u16(s0)), vld1q_u16(s1)), 2);
}
inline int16x4_t down2xQuad(const int16_t* s0, const int16_t* s1) {
    return vrshrn_n_s32(vpadalq_s16(vpaddlq_s16(vld1q_s16(s0)), vld1q_s16(s1)), 2);
}
// The overloads of store8 and down2xQuad let one template below serve the signed and the unsigned
// type.
inline void store8(uint16_t* d, uint16x4_t lo, uint16x4_t hi) { vst1q_u16(d, vcombine_u16(lo, hi)); }
inline void store8(int16_t* d, int16x4_t lo, int16x4_t hi) { vst1q_s16(d, vcombine_s16(lo, hi)); }

template <typename T>
int32_t down2x16Neon(const T* s0, const T* s1, T* d, int32_t dw) {
    int32_t j = 0;
    // Each quad consumes 8 source columns, so the second one starts 8 samples further on.
    for (; j + 8 <= dw; j += 8) store8(d + j, down2xQuad(s0 + 2 * j, s1 + 2 * j), down2xQuad(s0 + 2 * j + 8, s1 + 2 * j + 8));
    return j;
}
#endif

void down2xU16C4Cols(const uint16_t* s0, const uint16_t* s1, uint16_t* d, int32_t j, int32_t dw) {
    for (; j < dw; ++j) {
        for (int32_t c = 0; c < 4; ++c) {
            // Two source pixels of four channels span 8 samples per destination pixel; the offset
            // of 4 reaches the same channel of the next pixel.
            const int64_t a = 8 * static_cast<int64_t>(j) + c;
            d[4 * static_cast<int64_t>(j) + c] = static_cast<uint16_t>(r4(s0[a] + s0[a + 4] + s1[a] + s1[a + 4]));
        }
    }
}

#if defined(OZI_HAVE_NEON)
// Sum of the two pixels (4 channels each) held by one vector of each row, rounded by R4.
inline uint16x4_t pixelPairMean(uint16x8_t a, uint16x8_t b) {
    // The low half of a vector is one pixel and the high half the next, so adding the halves pairs
    // equal channels. Widening comes first, as two samples may exceed 16 bits.
    const uint32x4_t s = vaddq_u32(vaddl_u16(vget_low_u16(a), vget_high_u16(a)),
                                   vaddl_u16(vget_low_u16(b), vget_high_u16(b)));
    return vrshrn_n_u32(s, 2);
}

int32_t down2xU16C4Neon(const uint16_t* s0, const uint16_t* s1, uint16_t* d, int32_t dw) {
    int32_t j = 0;
    // Two destination pixels per step consume four source pixels, 16 samples, of each row; an odd
    // last pixel is left to the scalar loop.
    for (; j + 2 <= dw; j += 2) {
        const int64_t a = 8 * static_cast<int64_t>(j);
        const uint16x4_t p0 = pixelPairMean(vld1q_u16(s0 + a), vld1q_u16(s1 + a));
        const uint16x4_t p1 = pixelPairMean(vld1q_u16(s0 + a + 8), vld1q_u16(s1 + a + 8));
        vst1q_u16(d + 4 * static_cast<int64_t>(j), vcombine_u16(p0, p1));
    }
    return j;
}
#endif

void down4xU8Cols(const uint8_t* s1, const uint8_t* s2, uint8_t* d, int32_t j, int32_t dw) {
    for (; j < dw; ++j) {
        // Column 4j + 1 and its right neighbour are the middle of the four source columns that
        // belong to destination column j.
        const int64_t a = 4 * static_cast<int64_t>(j) + 1;
        // This reduction truncates: samples 1, 2, 3 and 5 give 11 >> 2 = 2. A rounding term added
        // here would have to be added in the vector loop as well.
        d[j] = static_cast<uint8_t>((s1[a] + s1[a + 1] + s2[a] + s2[a + 1]) >> 2);
    }
}

#if defined(OZI_HAVE_NEON)
int32_t down4xU8Neon(const uint8_t* s1, const uint8_t* s2, uint8_t* d, int32_t dw) {
    int32_t j = 0;
    for (; j + 16 <= dw; j += 16) {
        // The de-interleaving load sorts 64 source bytes by their column modulo 4, so val[1] and
        // val[2] are the two middle columns of sixteen blocks.
        const uint8x16x4_t a = vld4q_u8(s1 + 4 * static_cast<int64_t>(j));
        const uint8x16x4_t b = vld4q_u8(s2 + 4 * static_cast<int64_t>(j));
        const uint16x8_t lo = vaddq_u16(vaddl_u8(vget_low_u8(a.val[1]), vget_low_u8(a.val[2])),
                                        vaddl_u8(vget_low_u8(b.val[1]), vget_low_u8(b.val[2])));
        const uint16x8_t hi = vaddq_u16(vaddl_u8(vget_high_u8(a.val[1]), vget_high_u8(a.val[2])),
                                        vaddl_u8(vget_high_u8(b.val[1]), vget_high_u8(b.val[2])));
        // A plain narrowing shift, not the rounding one used for 2:1, to match the truncation of
        // the scalar code.
        vst1q_u8(d + j, vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2)));
    }
    return j;
}
#endif

void down4xU16C4Cols(const uint16_t* s1, const uint16_t* s2, uint16_t* d, int32_t j, int32_t dw) {
    for (; j < dw; ++j) {
        for (int32_t c = 0; c < 4; ++c) {
            // Four pixels of four channels make 16 samples per block, and the 4 skips the block's
            // first pixel. Unlike the 8-bit reduction, this one rounds.
            const int64_t a = 16 * static_cast<int64_t>(j) + 4 + c;
            d[4 * static_cast<int64_t>(j) + c] = static_cast<uint16_t>(r4(s1[a] + s1[a + 4] + s2[a] + s2[a + 4]));
        }
    }
}

#if defined(OZI_HAVE_NEON)
int32_t down4xU16C4Neon(const uint16_t* s1, const uint16_t* s2, uint16_t* d, int32_t dw) {
    int32_t j = 0;
    for (; j + 2 <= dw; j += 2) {
        // One vector from here covers exactly the two middle pixels of a block; the next block
        // lies 16 samples further on.
        const int64_t a = 16 * static_cast<int64_t>(j) + 4;
        const uint16x4_t p0 = pixelPairMean(vld1q_u16(s1 + a), vld1q_u16(s2 + a));
        const uint16x4_t p1 = pixelPairMean(vld1q_u16(s1 + a + 16), vld1q_u16(s2 + a + 16));
        vst1q_u16(d + 4 * static_cast<int64_t>(j), vcombine_u16(p0, p1));
    }
    return j;
}
#endif

// ---- 2x enlargement, rh chains ------------------------------------------------------------------

// Interior columns 2x + 1 and 2x + 2 (x from `x` to W - 2) of the destination row nearer to `near`
// and farther from `far`: rh(hn, rh(hn, hf)) of the horizontal halves of both rows.
template <typename T>
void up2xNearCols(const T* near, const T* far, T* d, int32_t x, int32_t w) {
    // Each pair of neighbouring source columns yields two destination columns. Columns 0 and 2W -
    // 1 have no such pair and are written by the callers.
    for (; x + 1 < w; ++x) {
        // Averaging twice towards one sample approximates weights of 3/4 and 1/4. For samples 10
        // and 20 the middle is 15, and the two columns become rh(10, 15) = 13 and rh(20, 15) = 18.
        const int32_t mn = rh(near[x], near[x + 1]);
        const int32_t mf = rh(far[x], far[x + 1]);
        const int32_t n1 = rh(near[x], mn);
        const int32_t n2 = rh(near[x + 1], mn);
        const int32_t f1 = rh(far[x], mf);
        const int32_t f2 = rh(far[x + 1], mf);
        // Each step of the chain rounds up, so collapsing it into one weighted sum would change
        // results and break the match with the vector loops.
        d[2 * x + 1] = static_cast<T>(rh(n1, rh(n1, f1)));
        d[2 * x + 2] = static_cast<T>(rh(n2, rh(n2, f2)));
    }
}

#if defined(OZI_HAVE_NEON)
// Interior of the 8-bit 2x row pair; returns the first source column x not done.
int32_t up2xU8Neon(const uint8_t* u, const uint8_t* l, uint8_t* d1, uint8_t* d2, int32_t w) {
    int32_t x = 0;
    // The second load of each row begins one column later and reaches column x + 16, hence 17
    // columns must remain.
    for (; x + 17 <= w; x += 16) {
        const uint8x16_t ua = vld1q_u8(u + x), ub = vld1q_u8(u + x + 1);
        const uint8x16_t la = vld1q_u8(l + x), lb = vld1q_u8(l + x + 1);
        const uint8x16_t um = vrhaddq_u8(ua, ub), lm = vrhaddq_u8(la, lb);
        const uint8x16_t u1 = vrhaddq_u8(ua, um), u2 = vrhaddq_u8(ub, um);
        const uint8x16_t l1 = vrhaddq_u8(la, lm), l2 = vrhaddq_u8(lb, lm);
        // The average of both rows is symmetric, so one value serves the upper and the lower
        // destination row, which the scalar code computes in two calls with swapped arguments.
        const uint8x16_t v1 = vrhaddq_u8(u1, l1), v2 = vrhaddq_u8(u2, l2);
        uint8x16x2_t up, lo;
        up.val[0] = vrhaddq_u8(u1, v1);
        up.val[1] = vrhaddq_u8(u2, v2);
        lo.val[0] = vrhaddq_u8(l1, v1);
        lo.val[1] = vrhaddq_u8(l2, v2);
        // The interleaving store alternates the two column kinds, filling destination columns 2x +
        // 1 to 2x + 32.
        vst2q_u8(d1 + 2 * x + 1, up);
        vst2q_u8(d2 + 2 * x + 1, lo);
    }
    return x;
}

// Interior of the 16-bit gray 2x row (nearer row n, farther row f) for 8 source columns per step.
int32_t up2xU16Neon(const uint16_t* n, const uint16_t* f, uint16_t* d, int32_t w) {
    int32_t x = 0;
    // Nine columns must remain, because the loads shifted by one column reach x + 8.
    for (; x + 9 <= w; x += 8) {
        const uint16x8_t na = vld1q_u16(n + x), nb = vld1q_u16(n + x + 1);
        const uint16x8_t fa = vld1q_u16(f + x), fb = vld1q_u16(f + x + 1);
        const uint16x8_t nm = vrhaddq_u16(na, nb), fm = vrhaddq_u16(fa, fb);
        const uint16x8_t n1 = vrhaddq_u16(na, nm), n2 = vrhaddq_u16(nb, nm);
        const uint16x8_t f1 = vrhaddq_u16(fa, fm), f2 = vrhaddq_u16(fb, fm);
        uint16x8x2_t o;
        // The rounding average instruction computes (a + b + 1) >> 1 without losing the carry, so
        // it equals rh lane by lane even for full-range 16-bit samples.
        o.val[0] = vrhaddq_u16(n1, vrhaddq_u16(n1, f1));
        o.val[1] = vrhaddq_u16(n2, vrhaddq_u16(n2, f2));
        vst2q_u16(d + 2 * x + 1, o);
    }
    return x;
}
#endif

// Destination row of the four-channel 2x rule from row r and its neighbour q.
void up2xU16C4Cols(const uint16_t* r, const uint16_t* q, uint16_t* d, int32_t x, int32_t w) {
    for (; x + 1 < w; ++x) {
        for (int32_t c = 0; c < 4; ++c) {
            const int64_t a = 4 * static_cast<int64_t>(x) + c;
            const uint32_t r0 = r[a], r1 = r[a + 4], q0 = q[a], q1 = q[a + 4];
            // One rounding for the whole 9:3:3:1 sum. If both rows hold 100 and 200, the two
            // columns are (900 + 600 + 300 + 200 + 8) >> 4 = 125 and (300 + 1800 + 100 + 600 + 8)
            // >> 4 = 175.
            d[8 * static_cast<int64_t>(x) + 4 + c] = static_cast<uint16_t>(r16(9 * r0 + 3 * r1 + 3 * q0 + q1));
            d[8 * static_cast<int64_t>(x) + 8 + c] = static_cast<uint16_t>(r16(3 * r0 + 9 * r1 + q0 + 3 * q1));
        }
    }
}

#if defined(OZI_HAVE_NEON)
// R16(wa * a + wb * b + wc * c + wd * e) on 4 lanes.
inline uint16x4_t weigh16(uint16x4_t a, uint16x4_t b, uint16x4_t c, uint16x4_t e, uint16_t wa, uint16_t wb,
                          uint16_t wc, uint16_t wd) {
    // Products are accumulated in 32 bits, and the rounding narrow by 4 at the end adds 8 like
    // r16.
    uint32x4_t s = vmull_n_u16(a, wa);
    s = vmlal_n_u16(s, b, wb);
    s = vmlal_n_u16(s, c, wc);
    s = vmlal_n_u16(s, e, wd);
    return vrshrn_n_u32(s, 4);
}

// Interior of the 16-bit four-channel 2x row (row r, neighbour row q), two source pixels per step.
int32_t up2xU16C4Neon(const uint16_t* r, const uint16_t* q, uint16_t* d, int32_t w) {
    int32_t x = 0;
    // The shifted loads cover pixels x + 1 and x + 2, so three pixels must remain.
    for (; x + 3 <= w; x += 2) {
        const int64_t o = 4 * static_cast<int64_t>(x);
        const uint16x8_t ra = vld1q_u16(r + o), rb = vld1q_u16(r + o + 4);
        const uint16x8_t qa = vld1q_u16(q + o), qb = vld1q_u16(q + o + 4);
        // The low halves hold pixel x with its right neighbour and the high halves pixel x + 1
        // with its own. The weights 9, 3, 3, 1 give the column nearer the left pixel, 3, 9, 1, 3
        // the one nearer the right.
        const uint16x4_t c1x = weigh16(vget_low_u16(ra), vget_low_u16(rb), vget_low_u16(qa), vget_low_u16(qb), 9, 3, 3, 1);
        const uint16x4_t c2x = weigh16(vget_low_u16(ra), vget_low_u16(rb), vget_low_u16(qa), vget_low_u16(qb), 3, 9, 1, 3);
        const uint16x4_t c1y =
            weigh16(vget_high_u16(ra), vget_high_u16(rb), vget_high_u16(qa), vget_high_u16(qb), 9, 3, 3, 1);
        const uint16x4_t c2y =
            weigh16(vget_high_u16(ra), vget_high_u16(rb), vget_high_u16(qa), vget_high_u16(qb), 3, 9, 1, 3);
        // Destination pixel 2x + 1, the first one right of the centre of source pixel x. The four
        // results are stored in order as pixels 2x + 1 to 2x + 4.
        uint16_t* out = d + 8 * static_cast<int64_t>(x) + 4;
        vst1q_u16(out, vcombine_u16(c1x, c2x));
        vst1q_u16(out + 8, vcombine_u16(c1y, c2y));
    }
    return x;
}
#endif

// ---- 4x enlargement, eighth weights -------------------------------------------------------------

// Horizontal value of destination column t of the 4x rule for a row p of width w.
template <typename T>
inline int32_t h4At(const T* p, int32_t t, int32_t w) {
    // Destination column t sits at source position (2t - 3) / 8. For t = 5 that is 0.875: x = 1
    // and c = 3, so columns 0 and 1 get the weights 1 and 7.
    const int32_t x = (t + 2) >> 2;  // right source column
    const int32_t c = (t + 2) & 3;
    // At the borders the clamps make both columns the same. As the weights sum to 8, the blend
    // then returns that sample unchanged.
    const int32_t l = std::max(x - 1, 0);
    const int32_t r = std::min(x, w - 1);
    return eighth(p[l], p[r], 7 - 2 * c, 2 * c + 1);
}

// Destination columns [t0, t1) of one 4x row at vertical phase weights (wa on a, wb on b).
template <typename T>
void up4xCols(const T* a, const T* b, T* d, int32_t t0, int32_t t1, int32_t w, int32_t wa, int32_t wb) {
    // Both rows are first rounded horizontally and then blended vertically with a second rounding.
    // The vector loops keep this order, and exchanging it could change the last bit.
    for (int32_t t = t0; t < t1; ++t) d[t] = clampTo<T>(eighth(h4At(a, t, w), h4At(b, t, w), wa, wb));
}

#if defined(OZI_HAVE_NEON)
// Horizontal 4x values of 8 source columns x .. x + 7 at the four phases.
inline void h4U8(const uint8_t* p, uint8x8_t h[4]) {
    // Reads nine source bytes in total. Phase c here corresponds to destination column 4x + 2 + c,
    // whose right source column is x + 1.
    const uint8x8_t a = vld1_u8(p), b = vld1_u8(p + 1);
    for (int c = 0; c < 4; ++c) {
        const uint16x8_t v = vmlal_u8(vmull_u8(a, vdup_n_u8(static_cast<uint8_t>(7 - 2 * c))), b,
                                      vdup_n_u8(static_cast<uint8_t>(2 * c + 1)));
        // The weighted sum is at most 8 * 255 = 2040, so 16-bit lanes are enough, and the rounding
        // narrow by 3 adds the same 4 as eighth().
        h[c] = vrshrn_n_u16(v, 3);
    }
}

// Interior of the four 8-bit 4x middle rows; returns the first source column x not done.
int32_t up4xU8Neon(const uint8_t* u, const uint8_t* l, uint8_t* const d[4], int32_t w) {
    int32_t x = 0;
    // In this loop x is the left source column of each pair; nine columns must remain because of
    // the load shifted by one.
    for (; x + 9 <= w; x += 8) {
        uint8x8_t hu[4], hl[4];
        h4U8(u + x, hu);
        h4U8(l + x, hl);
        for (int k = 0; k < 4; ++k) {
            // The vertical weights follow the same pattern as the horizontal ones: the four rows
            // lie 1/8, 3/8, 5/8 and 7/8 of the way from u to l.
            const uint8x8_t wu = vdup_n_u8(static_cast<uint8_t>(7 - 2 * k));
            const uint8x8_t wl = vdup_n_u8(static_cast<uint8_t>(2 * k + 1));
            uint8x8x4_t o;
            for (int c = 0; c < 4; ++c) o.val[c] = vrshrn_n_u16(vmlal_u8(vmull_u8(hu[c], wu), hl[c], wl), 3);
            // Interleaving the four phases puts 32 neighbouring columns in order, starting at
            // column 4x + 2.
            vst4_u8(d[k] + 4 * static_cast<int64_t>(x) + 2, o);
        }
    }
    return x;
}
#endif

// Four destination rows 4r .. 4r + 3 of the 16-bit gray rule from rows above (pa), r (pr), below (pb).
template <typename T>
void up4xGrayRowsCols(const T* pa, const T* pr, const T* pb, T* d0, T* d1, T* d2, T* d3, int32_t t0, int32_t t1,
                      int32_t w) {
    // The first two rows lie above the centre of source row r, 3/8 and 1/8 of a row away, and
    // blend with the row above. The last two lie equally far below it and blend with the row
    // below.
    up4xCols(pr, pa, d0, t0, t1, w, 5, 3);
    up4xCols(pr, pa, d1, t0, t1, w, 7, 1);
    up4xCols(pr, pb, d2, t0, t1, w, 7, 1);
    up4xCols(pr, pb, d3, t0, t1, w, 5, 3);
}

#if defined(OZI_HAVE_NEON)
// 16-bit 4x gray rows: lane helpers per sample type.
inline int16x8_t eighthV(int16x8_t a, int16x8_t b, int16_t wa, int16_t wb) {
    // Widening to 32 bits holds the sum of up to eight full-range samples. The narrowing step
    // rounds with 4 and saturates, which corresponds to eighth() followed by clampTo.
    const int32x4_t lo = vmlal_n_s16(vmull_n_s16(vget_low_s16(a), wa), vget_low_s16(b), wb);
    const int32x4_t hi = vmlal_n_s16(vmull_n_s16(vget_high_s16(a), wa), vget_high_s16(b), wb);
    return vcombine_s16(vqrshrn_n_s32(lo, 3), vqrshrn_n_s32(hi, 3));
}
inline uint16x8_t eighthV(uint16x8_t a, uint16x8_t b, uint16_t wa, uint16_t wb) {
    const uint32x4_t lo = vmlal_n_u16(vmull_n_u16(vget_low_u16(a), wa), vget_low_u16(b), wb);
    const uint32x4_t hi = vmlal_n_u16(vmull_n_u16(vget_high_u16(a), wa), vget_high_u16(b), wb);
    return vcombine_u16(vqrshrn_n_u32(lo, 3), vqrshrn_n_u32(hi, 3));
}
// These overloads hide the sample type from up4xGray16Neon, so one body covers signed and unsigned
// rows.
inline int16x8_t load8(const int16_t* p) { return vld1q_s16(p); }
inline uint16x8_t load8(const uint16_t* p) { return vld1q_u16(p); }
inline void store4x8(int16_t* p, const int16x8_t v[4]) {
    int16x8x4_t o;
    for (int c = 0; c < 4; ++c) o.val[c] = v[c];
    vst4q_s16(p, o);
}
inline void store4x8(uint16_t* p, const uint16x8_t v[4]) {
    uint16x8x4_t o;
    for (int c = 0; c < 4; ++c) o.val[c] = v[c];
    vst4q_u16(p, o);
}

// Source columns x from 1 (both neighbours inside the row) in steps of 8; returns the first x not done.
template <typename T, typename V>
int32_t up4xGray16Neon(const T* pa, const T* pr, const T* pb, T* const d[4], int32_t w) {
    using S = typename std::conditional<std::is_signed<T>::value, int16_t, uint16_t>::type;
    // Here x is the right source column of a pair, one more than in the 8-bit loop, so it starts
    // at 1 to keep x - 1 inside the row.
    int32_t x = 1;
    for (; x + 8 <= w; x += 8) {
        V ha[4], hr[4], hb[4];
        const V aa = load8(pa + x - 1), ab = load8(pa + x);
        const V ra = load8(pr + x - 1), rb = load8(pr + x);
        const V ba = load8(pb + x - 1), bb = load8(pb + x);
        for (int c = 0; c < 4; ++c) {
            const S wl = static_cast<S>(7 - 2 * c), wr = static_cast<S>(2 * c + 1);
            // The horizontal values of the three source rows are computed once per phase and then
            // reused for the four destination rows.
            ha[c] = eighthV(aa, ab, wl, wr);
            hr[c] = eighthV(ra, rb, wl, wr);
            hb[c] = eighthV(ba, bb, wl, wr);
        }
        V o[4];
        // First destination column whose right source column is x, since (4x - 2 + 2) >> 2 = x.
        // The scalar code resumes at the same expression with the returned x.
        const int64_t t = 4 * static_cast<int64_t>(x) - 2;
        for (int c = 0; c < 4; ++c) o[c] = eighthV(hr[c], ha[c], 5, 3);
        store4x8(d[0] + t, o);
        for (int c = 0; c < 4; ++c) o[c] = eighthV(hr[c], ha[c], 7, 1);
        store4x8(d[1] + t, o);
        for (int c = 0; c < 4; ++c) o[c] = eighthV(hr[c], hb[c], 7, 1);
        store4x8(d[2] + t, o);
        for (int c = 0; c < 4; ++c) o[c] = eighthV(hr[c], hb[c], 5, 3);
        store4x8(d[3] + t, o);
    }
    return x;
}
#endif

// ---- row drivers with an optional vector prefix -----------------------------------------------
// Each `...Row` function computes one row (or row group) completely: its vector part (when `simd`
// is set and the target has Advanced SIMD) for the leading columns, then the scalar code.

#if defined(OZI_HAVE_NEON)
#define OZI_VEC(call, none) ((simd) ? (call) : (none))
// Both macros read a variable named `simd` from the function that uses them. This one yields a
// null pointer when it is false, which down2xRows takes as a start at column 0.
#define OZI_VECFN(fn) ((simd) ? &(fn) : nullptr)
#else
// The first argument is dropped unexpanded, so the vector functions need not exist on targets
// without Advanced SIMD.
#define OZI_VEC(call, none) (none)
#define OZI_VECFN(fn) nullptr
#endif

void blendU8Row(const uint16_t* t, const uint16_t* b, uint8_t* o, int32_t n, int32_t w, bool simd) {
    // The vector loop runs while the arguments are evaluated, and its return value is the column
    // where the scalar loop starts.
    blendU8Cols(t, b, o, OZI_VEC(blendU8Neon(t, b, o, n, w), 0), n, w);
}
void blendU16Row(const uint32_t* t, const uint32_t* b, uint16_t* o, int32_t n, int32_t w, bool simd) {
    blendU16Cols(t, b, o, OZI_VEC(blendU16Neon(t, b, o, n, w), 0), n, w);
}
void blendS16Row(const int32_t* t, const int32_t* b, int16_t* o, int32_t n, int32_t w, bool simd) {
    blendS16Cols(t, b, o, OZI_VEC(blendS16Neon(t, b, o, n, w), 0), n, w);
}

// Scalar half of a reduction: two source rows, the destination row, the start column and the
// destination width. The vector half has no start column and returns the first column it left
// undone.
template <typename T>
using RowPairCols = void (*)(const T*, const T*, T*, int32_t, int32_t);
template <typename T>
using RowPairVec = int32_t (*)(const T*, const T*, T*, int32_t);

// Rows 2i and 2i + 1 of the source into row i of the destination.
template <typename T>
void down2xRows(const T* src, T* dst, int32_t rows, int32_t dw, int64_t sp, int64_t dp, RowPairCols<T> cols,
                RowPairVec<T> vec) {
    for (int32_t i = 0; i < rows; ++i) {
        // Pitches are in elements and rows are counted from the pointers given, so a caller
        // working on a band moves both pointers beforehand.
        const T* s0 = rowAt(src, 2 * static_cast<int64_t>(i), sp);
        const T* s1 = s0 + sp;
        T* d = rowAt(dst, i, dp);
        cols(s0, s1, d, vec != nullptr ? vec(s0, s1, d, dw) : 0, dw);
    }
}

void down2xU8(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t dw, int64_t sp, int64_t dp, bool simd) {
    down2xRows<uint8_t>(src, dst, rows, dw, sp, dp, down2xU8Cols, OZI_VECFN(down2xU8Neon));
}
void down2xU16(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dw, int64_t sp, int64_t dp, bool simd) {
    down2xRows<uint16_t>(src, dst, rows, dw, sp, dp, down2xU16Cols, OZI_VECFN(down2x16Neon<uint16_t>));
}
void down2xS16(const int16_t* src, int16_t* dst, int32_t rows, int32_t dw, int64_t sp, int64_t dp, bool simd) {
    down2xRows<int16_t>(src, dst, rows, dw, sp, dp, down2xS16Cols, OZI_VECFN(down2x16Neon<int16_t>));
}
void down2xU16C4(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dw, int64_t sp, int64_t dp, bool simd) {
    // The width counts pixels here, not samples; the two column functions multiply by the four
    // channels themselves.
    down2xRows<uint16_t>(src, dst, rows, dw, sp, dp, down2xU16C4Cols, OZI_VECFN(down2xU16C4Neon));
}

void down4xU8(const uint8_t* src, uint8_t* dst, int32_t sw, int32_t sh, int64_t sp, int64_t dp, int32_t first,
              int32_t last, bool simd) {
    const int32_t dw = sw / 4;
    for (int32_t i = first; i < last; ++i) {
        const uint8_t* s1 = rowAt(src, 4 * static_cast<int64_t>(i) + 1, sp);
        // If the height is a multiple of 4 the limit has no effect. With a last block of just two
        // rows, row 4i + 1 is the last one and is used twice.
        const uint8_t* s2 = rowAt(src, std::min<int64_t>(4 * static_cast<int64_t>(i) + 2, sh - 1), sp);
        // Source rows are absolute while destination rows count from `first`, so the caller passes
        // plane row 0 on one side and the band's start on the other.
        uint8_t* d = rowAt(dst, i - first, dp);
        down4xU8Cols(s1, s2, d, OZI_VEC(down4xU8Neon(s1, s2, d, dw), 0), dw);
    }
}

void down4xU16C4(const uint16_t* src, uint16_t* dst, int32_t sw, int64_t sp, int64_t dp, int32_t first, int32_t last,
                 bool simd) {
    const int32_t dw = sw / 4;
    for (int32_t i = first; i < last; ++i) {
        const uint16_t* s1 = rowAt(src, 4 * static_cast<int64_t>(i) + 1, sp);
        const uint16_t* s2 = s1 + sp;
        uint16_t* d = rowAt(dst, i - first, dp);
        down4xU16C4Cols(s1, s2, d, OZI_VEC(down4xU16C4Neon(s1, s2, d, dw), 0), dw);
    }
}

void up2xRowsU8(const uint8_t* src, uint8_t* dst, int32_t w, int32_t count, int64_t sp, int64_t dp, bool simd) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* l = rowAt(src, i, sp);
        // The row before the source pointer is read and the row before the destination pointer is
        // written. Both pointers must therefore name the lower row of the first pair.
        const uint8_t* u = l - sp;
        uint8_t* d2 = rowAt(dst, 2 * static_cast<int64_t>(i), dp);
        uint8_t* d1 = d2 - dp;
        // Both destination rows advance together in the vector loop, so one start column serves
        // both scalar calls.
        const int32_t x = OZI_VEC(up2xU8Neon(u, l, d1, d2, w), 0);
        up2xNearCols(u, l, d1, x, w);
        up2xNearCols(l, u, d2, x, w);
        // The outer columns have no horizontal partner and simply copy the nearer source row,
        // without a vertical blend.
        d1[0] = u[0];
        d1[2 * w - 1] = u[w - 1];
        d2[0] = l[0];
        d2[2 * w - 1] = l[w - 1];
    }
}

void up4xRowsU8(const uint8_t* src, uint8_t* dst, int32_t r, int32_t w, int64_t sp, int64_t dp, bool edge,
                bool simd) {
    const uint8_t* u = rowAt(src, r, sp);
    // At the edge the row stands in for its missing lower neighbour, so row r + 1 is not read and
    // the vertical blend leaves the values as they are.
    const uint8_t* l = edge ? u : u + sp;
    uint8_t* d[4];
    // Destination rows 4r + 2 to 4r + 5 are the four whose centres lie between the centres of
    // source rows r and r + 1.
    for (int k = 0; k < 4; ++k) d[k] = rowAt(dst, 4 * static_cast<int64_t>(r) + 2 + k, dp);
    const int32_t x0 = OZI_VEC(up4xU8Neon(u, l, d, w), 0);
    // Interior columns t = 4x + 2 .. 4W - 3 from source column x0 on, then the four edge columns.
    for (int k = 0; k < 4; ++k) {
        // The scalar part resumes at column 4 * x0 + 2, just after the last column the vector loop
        // stored; without vectors x0 is 0 and it covers the whole interior.
        up4xCols(u, l, d[k], 4 * x0 + 2, 4 * w - 2, w, 7 - 2 * k, 2 * k + 1);
        oziUp4xEdgeColumns<uint8_t>(u, l, d[k], k, w, 1);
    }
}

void up2xRowGrayU16(const uint16_t* src, uint16_t* dst, int32_t w, int64_t sp, int64_t dp, bool top, bool bottom,
                    bool simd) {
    // At the top and bottom of the image the row is its own neighbour, so nothing outside the
    // plane is read. For other rows the adjacent source rows must be present even if they belong
    // to another band.
    const uint16_t* p = top ? src : src - sp;
    const uint16_t* q = bottom ? src : src + sp;
    uint16_t* d0 = dst;
    uint16_t* d1 = dst + dp;
    up2xNearCols(src, p, d0, OZI_VEC(up2xU16Neon(src, p, d0, w), 0), w);
    up2xNearCols(src, q, d1, OZI_VEC(up2xU16Neon(src, q, d1, w), 0), w);
    d0[0] = src[0];
    d0[2 * w - 1] = src[w - 1];
    d1[0] = q[0];
    d1[2 * w - 1] = q[w - 1];
}

void up2xRowU16C4(const uint16_t* src, uint16_t* dst, int32_t w, int64_t sp, int64_t dp, bool top, bool bottom,
                  bool simd) {
    // Index 0 is the neighbour above, for the upper destination row, and index 1 the one below. At
    // the image borders the row itself is used, which leaves a purely horizontal 3:1 blend.
    const uint16_t* nb[2] = {top ? src : src - sp, bottom ? src : src + sp};
    for (int k = 0; k < 2; ++k) {
        uint16_t* d = dst + k * dp;
        up2xU16C4Cols(src, nb[k], d, OZI_VEC(up2xU16C4Neon(src, nb[k], d, w), 0), w);
        // First and last destination pixel (column 2W - 1, placed by the width alone).
        const int64_t last = 4 * static_cast<int64_t>(w - 1);
        const int64_t lastOut = 4 * (2 * static_cast<int64_t>(w) - 1);
        for (int32_t c = 0; c < 4; ++c) {
            // Same as the 9:3:3:1 rule with the edge column repeated: (12s + 4n + 8) >> 4 equals
            // (3s + n + 2) >> 2.
            d[c] = static_cast<uint16_t>(r4(3 * src[c] + nb[k][c]));
            d[lastOut + c] = static_cast<uint16_t>(r4(3 * src[last + c] + nb[k][last + c]));
        }
    }
}

template <typename T>
void up4xRowGray16(const T* src, T* dst, int32_t w, int64_t sp, int64_t dp, bool top, bool bottom, bool simd) {
    // Border rows are repeated as their own neighbour; inside the image both adjacent source rows
    // must be readable.
    const T* pa = top ? src : src - sp;
    const T* pb = bottom ? src : src + sp;
    T* d[4] = {dst, dst + dp, dst + 2 * dp, dst + 3 * dp};
    int32_t x = 1;
#if defined(OZI_HAVE_NEON)
    using V = typename std::conditional<std::is_signed<T>::value, int16x8_t, uint16x8_t>::type;
    // Without the vector loop x stays 1, and the scalar call at the end then starts at column 2,
    // directly after the two columns done separately.
    if (simd) x = up4xGray16Neon<T, V>(pa, src, pb, d, w);
#endif
    // Columns 0 and 1 (source column 0 alone), the columns of x .. W - 1 and the last two columns.
    up4xGrayRowsCols(pa, src, pb, d[0], d[1], d[2], d[3], 0, 2, w);
    // Runs to column 4W - 1, so it includes the last two columns, for which h4At repeats the last
    // source column.
    up4xGrayRowsCols(pa, src, pb, d[0], d[1], d[2], d[3], 4 * x - 2, 4 * w, w);
}

}  // namespace

// ---- public kernels -------------------------------------------------------------------------------

uint16_t* oziResizeTable(void* memHandle, int32_t srcWidth, int32_t dstWidth) {
    // Six bytes per column are the three 16-bit entries weight, left and right, with no spare
    // room.
    return buildTable(memHandle, srcWidth, dstWidth, 6);
}

uint16_t* oziResizeTableEven(void* memHandle, int32_t srcWidth, int32_t dstWidth) {
    // Same three arrays of values in a table of 32 bytes per column, whose unused part is zero.
    return buildTable(memHandle, srcWidth, dstWidth, 32);
}

// Each kernel, then its twin without the vector loops (ozi_scalar::), which the tests compare with.

void oziBlendRowsU8(const uint16_t* top, const uint16_t* bottom, uint8_t* out, int32_t count, int32_t w) {
    // The count is in samples and w is the weight of the bottom row out of 256; the top row
    // receives 256 - w.
    blendU8Row(top, bottom, out, count, w, true);
}

void ozi_scalar::oziBlendRowsU8(const uint16_t* top, const uint16_t* bottom, uint8_t* out, int32_t count, int32_t w) {
    blendU8Row(top, bottom, out, count, w, false);
}

void oziBlendRowsU16(const uint32_t* top, const uint32_t* bottom, uint16_t* out, int32_t count,
                     int32_t w) {
    blendU16Row(top, bottom, out, count, w, true);
}

void ozi_scalar::oziBlendRowsU16(const uint32_t* top, const uint32_t* bottom, uint16_t* out, int32_t count,
                                 int32_t w) {
    blendU16Row(top, bottom, out, count, w, false);
}

void oziBlendRowsS16(const int32_t* top, const int32_t* bottom, int16_t* out, int32_t count, int32_t w) {
    blendS16Row(top, bottom, out, count, w, true);
}

void ozi_scalar::oziBlendRowsS16(const int32_t* top, const int32_t* bottom, int16_t* out, int32_t count, int32_t w) {
    blendS16Row(top, bottom, out, count, w, false);
}

void oziDown2xU8C1(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                   int64_t dstPitch) {
    // Here `rows` means destination rows, so twice as many source rows are read.
    down2xU8(src, dst, rows, dstWidth, srcPitch, dstPitch, true);
}

void ozi_scalar::oziDown2xU8C1(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                               int64_t dstPitch) {
    down2xU8(src, dst, rows, dstWidth, srcPitch, dstPitch, false);
}

void oziDown2xU16C1(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                    int64_t dstPitch) {
    down2xU16(src, dst, rows, dstWidth, srcPitch, dstPitch, true);
}

void ozi_scalar::oziDown2xU16C1(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                                int64_t dstPitch) {
    down2xU16(src, dst, rows, dstWidth, srcPitch, dstPitch, false);
}

void oziDown2xS16C1(const int16_t* src, int16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                    int64_t dstPitch) {
    down2xS16(src, dst, rows, dstWidth, srcPitch, dstPitch, true);
}

void ozi_scalar::oziDown2xS16C1(const int16_t* src, int16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                                int64_t dstPitch) {
    down2xS16(src, dst, rows, dstWidth, srcPitch, dstPitch, false);
}

void oziDown2xU16C4(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                    int64_t dstPitch) {
    down2xU16C4(src, dst, rows, dstWidth, srcPitch, dstPitch, true);
}

void ozi_scalar::oziDown2xU16C4(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t dstWidth, int64_t srcPitch,
                                int64_t dstPitch) {
    down2xU16C4(src, dst, rows, dstWidth, srcPitch, dstPitch, false);
}

void oziDown4xU8C1(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight, int64_t srcPitch,
                   int64_t dstPitch, int32_t first, int32_t last) {
    // The source pointer is row 0 of the plane and the destination pointer row `first`; the height
    // serves to keep the second row of a block inside the source.
    down4xU8(src, dst, srcWidth, srcHeight, srcPitch, dstPitch, first, last, true);
}

void ozi_scalar::oziDown4xU8C1(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight, int64_t srcPitch,
                               int64_t dstPitch, int32_t first, int32_t last) {
    down4xU8(src, dst, srcWidth, srcHeight, srcPitch, dstPitch, first, last, false);
}

void oziDown4xU16C4(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch,
                    int64_t dstPitch, int32_t first, int32_t last) {
    down4xU16C4(src, dst, srcWidth, srcPitch, dstPitch, first, last, true);
}

void ozi_scalar::oziDown4xU16C4(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch,
                                int64_t dstPitch, int32_t first, int32_t last) {
    down4xU16C4(src, dst, srcWidth, srcPitch, dstPitch, first, last, false);
}

void oziUp2xRowsU8(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t count, int64_t srcPitch,
                   int64_t dstPitch) {
    // The kernel reaches one row back from both pointers, so it cannot be called with the first
    // row of a plane.
    up2xRowsU8(src, dst, srcWidth, count, srcPitch, dstPitch, true);
}

void ozi_scalar::oziUp2xRowsU8(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t count, int64_t srcPitch,
                               int64_t dstPitch) {
    up2xRowsU8(src, dst, srcWidth, count, srcPitch, dstPitch, false);
}

void oziUp4xRowsU8(const uint8_t* src, uint8_t* dst, int32_t r, int32_t srcWidth, int64_t srcPitch,
                   int64_t dstPitch, bool edge) {
    // The row index r applies to both pointers, the source row itself and four times that on the
    // destination side.
    up4xRowsU8(src, dst, r, srcWidth, srcPitch, dstPitch, edge, true);
}

void ozi_scalar::oziUp4xRowsU8(const uint8_t* src, uint8_t* dst, int32_t r, int32_t srcWidth, int64_t srcPitch,
                               int64_t dstPitch, bool edge) {
    up4xRowsU8(src, dst, r, srcWidth, srcPitch, dstPitch, edge, false);
}

void oziUp2xRowGrayU16(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch,
                       int64_t dstPitch, bool top, bool bottom) {
    // Writes the two destination rows that belong to one source row; the flags mark the first and
    // last source row of the image, not of the band.
    up2xRowGrayU16(src, dst, srcWidth, srcPitch, dstPitch, top, bottom, true);
}

void ozi_scalar::oziUp2xRowGrayU16(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch,
                                   int64_t dstPitch, bool top, bool bottom) {
    up2xRowGrayU16(src, dst, srcWidth, srcPitch, dstPitch, top, bottom, false);
}

void oziUp2xRowU16C4(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch,
                     int64_t dstPitch, bool top, bool bottom) {
    up2xRowU16C4(src, dst, srcWidth, srcPitch, dstPitch, top, bottom, true);
}

void ozi_scalar::oziUp2xRowU16C4(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch,
                                 int64_t dstPitch, bool top, bool bottom) {
    up2xRowU16C4(src, dst, srcWidth, srcPitch, dstPitch, top, bottom, false);
}

void oziUp4xRowGrayS16(const int16_t* src, int16_t* dst, int32_t srcWidth, int64_t srcPitch,
                       int64_t dstPitch, bool top, bool bottom) {
    up4xRowGray16(src, dst, srcWidth, srcPitch, dstPitch, top, bottom, true);
}

void ozi_scalar::oziUp4xRowGrayS16(const int16_t* src, int16_t* dst, int32_t srcWidth, int64_t srcPitch,
                                   int64_t dstPitch, bool top, bool bottom) {
    up4xRowGray16(src, dst, srcWidth, srcPitch, dstPitch, top, bottom, false);
}

void oziUp4xRowGrayU16(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch,
                       int64_t dstPitch, bool top, bool bottom) {
    // One template serves both 16-bit types; the sample type of the pointers selects the matching
    // vector lanes.
    up4xRowGray16(src, dst, srcWidth, srcPitch, dstPitch, top, bottom, true);
}

void ozi_scalar::oziUp4xRowGrayU16(const uint16_t* src, uint16_t* dst, int32_t srcWidth, int64_t srcPitch,
                                   int64_t dstPitch, bool top, bool bottom) {
    up4xRowGray16(src, dst, srcWidth, srcPitch, dstPitch, top, bottom, false);
}

// ---- 16-bit band drivers ---------------------------------------------------------------------------

namespace {

template <typename T, typename Row>
void up2xBand(const T* src, T* dst, int32_t dw, int32_t dh, int64_t sp, int64_t dp, int32_t first, int32_t last,
              Row row) {
    // Source width and height follow from the destination size, which presumes an exact factor of
    // 2.
    const int32_t w = dw / 2;
    const int32_t h = dh / 2;
    for (int32_t r = first / 2; r < last / 2; ++r) {
        // The source pointer already stands at row first / 2, so pointers use the relative row
        // while the border flags use the absolute one. A band 4..8 handles source rows 2 and 3 as
        // relative rows 0 and 1.
        const int64_t rel = r - first / 2;
        // The row function may read the source row before and after, so the pointer has to lie
        // within the full plane and not within a copied band.
        row(rowAt(src, rel, sp), rowAt(dst, 2 * rel, dp), w, sp, dp, r == 0, r == h - 1);
    }
}

template <typename T, typename Row>
void up4xBand(const T* src, T* dst, int32_t dw, int32_t dh, int64_t sp, int64_t dp, int32_t first, int32_t last,
              Row row) {
    const int32_t w = dw / 4;
    const int32_t h = dh / 4;
    for (int32_t r = first / 4; r < last / 4; ++r) {
        // In contrast to up2xBand, the source pointer is row 0 of the plane. A band 8..16 uses
        // source rows 2 and 3 and writes from relative rows 0 and 4. `first` must be a multiple of
        // 4, since first = 6 would start at row 4 - 6 = -2.
        row(rowAt(src, r, sp), rowAt(dst, 4 * static_cast<int64_t>(r) - first, dp), w, sp, dp, r == 0, r == h - 1);
    }
}

}  // namespace

void oziUp2xGrayU16(const uint16_t* src, uint16_t* dst, int32_t dstWidth, int32_t dstHeight, int64_t srcPitch,
                    int64_t dstPitch, int32_t first, int32_t last) {
    // The public row kernel is handed in as a function, so the band runs its vector loops wherever
    // the target has them.
    up2xBand(src, dst, dstWidth, dstHeight, srcPitch, dstPitch, first, last, oziUp2xRowGrayU16);
}

void oziUp2xU16C4(const uint16_t* src, uint16_t* dst, int32_t dstWidth, int32_t dstHeight, int64_t srcPitch,
                  int64_t dstPitch, int32_t first, int32_t last) {
    up2xBand(src, dst, dstWidth, dstHeight, srcPitch, dstPitch, first, last, oziUp2xRowU16C4);
}

void oziUp4xGrayS16(const int16_t* src, int16_t* dst, int32_t dstWidth, int32_t dstHeight, int64_t srcPitch,
                    int64_t dstPitch, int32_t first, int32_t last) {
    up4xBand(src, dst, dstWidth, dstHeight, srcPitch, dstPitch, first, last, oziUp4xRowGrayS16);
}

void oziUp4xGrayU16(const uint16_t* src, uint16_t* dst, int32_t dstWidth, int32_t dstHeight, int64_t srcPitch,
                    int64_t dstPitch, int32_t first, int32_t last) {
    up4xBand(src, dst, dstWidth, dstHeight, srcPitch, dstPitch, first, last, oziUp4xRowGrayU16);
}
