// Per-type resizer: one design for 8-bit, 16-bit signed and unsigned and 32-bit signed and unsigned
// samples with 1, 3 or 4 interleaved channels. It takes the cheapest exact path the geometry allows
// (copy, exact 2:1 or 4:1 reduction, exact 2x or 4x enlargement) and otherwise the separable
// bilinear rule with 8-bit weights and a two-row cache of horizontal passes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "oziBase/ozi_log.h"
#include "ozi_resize_bilinear.h"

namespace {

// Source lines of the scratch-allocation messages of create, as the log readers know them.
constexpr int kLineTable = 1512;
constexpr int kLineRow1 = 1520;
constexpr int kLineRow2 = 1521;
// Create stores this key in both cached row indices, so the first row that process computes finds
// no match and fills both buffers. Source row indices have to stay below it for the key to remain
// distinct.
constexpr uint16_t kNoRow = 65535;

// Called after an allocation has failed, hence the constant null in the message. The number comes
// from the caller and not from __LINE__, so the logged text survives moved code.
void logMissing(int line) { OZI_LOG(6, "%s %d ptr=%p\n", __FILE__, line, static_cast<const void*>(nullptr)); }

// The stride counts elements, not bytes, and the offset is formed in 64 bits.
template <typename T>
inline T* rowAt(T* base, int64_t row, int64_t stride) {
    return base + row * stride;
}

// Formats that process keeps off the reduction and enlargement kernels even when the geometry is
// exact; equal sizes are still copied.
bool isYuv420Luma(uint32_t format) { return format == OZI_NV12 || format == OZI_NV21; }
// Format values that admit a four-channel 16-bit plane to the exact 2x kernel; with another value
// up2xStep reports 4 and the plane takes the general path.
bool isU16C4(uint32_t format) { return format == 52 || format == 53 || format == 16387; }

// ---- vertical blends by element type ------------------------------------------------------------

template <typename T, typename W>
void blendRows(const W* a, const W* b, T* out, int32_t count, int32_t wy) {
    // The branch is picked at compile time. The count is in samples, columns times channels,
    // because the blend treats neighbouring channels like neighbouring columns.
    if constexpr (std::is_same<T, uint8_t>::value) {
        oziBlendRowsU8(a, b, out, count, wy);
    } else if constexpr (std::is_same<T, uint16_t>::value) {
        oziBlendRowsU16(a, b, out, count, wy);
    } else if constexpr (std::is_same<T, int16_t>::value) {
        oziBlendRowsS16(a, b, out, count, wy);
    } else {
        // 32-bit samples: W holds 256 x the sample in 64 bits; the result lies between the samples.
        const W wt = static_cast<W>(256 - wy);
        const W wb = static_cast<W>(wy);
        // The shift by 16 removes the horizontal and the vertical factor of 256 together. Samples
        // 100 and 200 with wy = 64 arrive as 25600 and 51200: (192 * 25600 + 64 * 51200 + 32768)
        // >> 16 = 125.
        for (int32_t i = 0; i < count; ++i) out[i] = static_cast<T>((wt * a[i] + wb * b[i] + 32768) >> 16);
    }
}

// ---- exact enlargement steps by element type (0, or 4 for the general path) ---------------------

template <typename T>
int up2xStep(const T* src, T* dst, int32_t sw, int32_t dw, int32_t dh, int64_t ss, int64_t ds, int32_t first,
             int32_t last, uint32_t format, int32_t ch) {
    // The 2x kernels expect the source row of the band's first row pair and count from there,
    // whereas the 4x gray kernels below take row 0 of the plane and index it by absolute row.
    const T* srcFirst = rowAt(src, first / 2, ss);
    if constexpr (std::is_same<T, uint16_t>::value) {
        if (format == OZI_GRAY_U16 && ch == 1) {
            oziUp2xGrayU16(srcFirst, dst, dw, dh, ss, ds, first, last);
            return 0;
        }
        if (isU16C4(format) && ch == 4) {
            oziUp2xU16C4(srcFirst, dst, dw, dh, ss, ds, first, last);
            return 0;
        }
        return 4;
    } else if constexpr (std::is_same<T, int16_t>::value) {
        return 4;
    } else {
        // The count is in source rows, half the band, and the two flags tell whether the band
        // touches the first and the last destination row.
        return oziUp2x<T>(srcFirst, dst, sw, (last - first) / 2, ss, ds, first == 0, last == dh, ch);
    }
}

template <typename T>
int up4xStep(const T* src, T* dst, int32_t sw, int32_t dw, int32_t dh, int64_t ss, int64_t ds, int32_t first,
             int32_t last, uint32_t format, int32_t ch) {
    if constexpr (std::is_same<T, uint16_t>::value) {
        if (format == OZI_GRAY_U16 && ch == 1) {
            oziUp4xGrayU16(src, dst, dw, dh, ss, ds, first, last);
            return 0;
        }
        return 4;
    } else if constexpr (std::is_same<T, int16_t>::value) {
        if (format == OZI_GRAY_S16 && ch == 1) {
            oziUp4xGrayS16(src, dst, dw, dh, ss, ds, first, last);
            return 0;
        }
        return 4;
    } else {
        // Unlike the gray kernels above, this one gets the source moved to the band: first = 8
        // hands over row 2.
        return oziUp4x<T>(rowAt(src, first / 4, ss), dst, sw, (last - first) / 4, ss, ds, first == 0, last == dh, ch);
    }
}

// ---- entry checks -------------------------------------------------------------------------------

// A plane the resizer can address: sizes within the kernel limits, a row pitch that holds a row and is
// a whole number of elements, and (for wider samples) an element-aligned plane.
template <typename T>
bool planeUsable(const YImage* img, int32_t ch) {
    if (img->width < 1 || img->width > OZI_MAX_SIDE || img->height < 1 || img->height > OZI_MAX_SIDE) return false;
    const int64_t rowBytes = static_cast<int64_t>(img->width) * ch * static_cast<int64_t>(sizeof(T));
    // A negative pitch fails as well, because rowBytes is positive. The remainder test makes the
    // division into elements in create exact.
    if (img->stride[0] < rowBytes || img->stride[0] % static_cast<int32_t>(sizeof(T)) != 0) return false;
    // A null plane passes this test, its address being a multiple of the alignment; process
    // returns 3 for it.
    return reinterpret_cast<uintptr_t>(img->data[0]) % alignof(T) == 0;
}

}  // namespace

// ---- horizontal pass ------------------------------------------------------------------------------

namespace {

// One horizontal pass with the channel count fixed at compile time (C > 0) or taken at run time.
template <typename T, int C>
void interpRow(const T* srcRow, typename OziWide<T>::type* out, int32_t dstWidth, const uint16_t* left,
               const uint16_t* right, const uint16_t* weight, int32_t weightBits, int32_t channels) {
    using W = typename OziWide<T>::type;
    // Signed products for signed samples; the unsigned wide types hold every product exactly.
    using M = typename std::conditional<std::is_signed<W>::value, int64_t, uint64_t>::type;
    // Both weights of a column sum to 2^weightBits and the output keeps that factor unrounded.
    // With 8 bits, weight 64 and samples 10 and 20, the value is 192 * 10 + 64 * 20 = 3200, which
    // is 256 * 12.5.
    const M one = static_cast<M>(1) << weightBits;
    // A fixed C gives the channel loop a constant length that the compiler can unroll.
    const int64_t ch = C > 0 ? C : channels;
    for (int64_t k = 0; k < dstWidth; ++k) {
        const M wr = weight[k];
        const M wl = one - wr;
        // The table holds pixel columns, so they are multiplied by the channel count to reach
        // samples.
        const T* pl = srcRow + left[k] * ch;
        const T* pr = srcRow + right[k] * ch;
        W* o = out + k * ch;
        for (int64_t c = 0; c < ch; ++c) o[c] = static_cast<W>(wl * static_cast<M>(pl[c]) + wr * static_cast<M>(pr[c]));
    }
}

}  // namespace

// Turns the run-time channel count into a template argument where a fixed version exists. The
// arithmetic is the same in each case, so the choice affects speed alone.
template <typename T>
void oziInterpRow(const T* srcRow, typename OziWide<T>::type* out, int32_t dstWidth, const uint16_t* left,
                  const uint16_t* right, const uint16_t* weight, int32_t weightBits, int32_t channels) {
    switch (channels) {
        case 1:
            interpRow<T, 1>(srcRow, out, dstWidth, left, right, weight, weightBits, 1);
            break;
        case 3:
            interpRow<T, 3>(srcRow, out, dstWidth, left, right, weight, weightBits, 3);
            break;
        case 4:
            interpRow<T, 4>(srcRow, out, dstWidth, left, right, weight, weightBits, 4);
            break;
        default:
            // Two channels end up here, since oziResizeTyped admits 1 to 4.
            interpRow<T, 0>(srcRow, out, dstWidth, left, right, weight, weightBits, channels);
            break;
    }
}

// ---- exact reductions -----------------------------------------------------------------------------

template <typename T>
int oziDown2xTyped(T* dst, const T* src, int32_t srcWidth, int32_t srcRows, int64_t ss, int64_t ds, int32_t channels) {
    // Both divisions would drop an odd last row or column; process calls this at exactly 2:1,
    // where nothing is left over.
    const int32_t rows = srcRows / 2;
    const int32_t dw = srcWidth / 2;
    if constexpr (std::is_same<T, uint8_t>::value) {
        // The refusal comes before the first write, so process can still compute the band by the
        // general path.
        if (channels != 1) return 4;
        oziDown2xU8C1(src, dst, rows, dw, ss, ds);
    } else if constexpr (std::is_same<T, uint16_t>::value) {
        if (channels == 1) {
            oziDown2xU16C1(src, dst, rows, dw, ss, ds);
        } else if (channels == 4) {
            oziDown2xU16C4(src, dst, rows, dw, ss, ds);
        } else {
            return 4;
        }
    } else if constexpr (std::is_same<T, int16_t>::value) {
        if (channels != 1) return 4;
        oziDown2xS16C1(src, dst, rows, dw, ss, ds);
    } else {
        // Block mean, 64-bit sums of the signedness of T, floor((sum + 2) / 4).
        using A = typename OziWide<T>::type;
        const int64_t ch = channels;
        for (int64_t i = 0; i < rows; ++i) {
            const T* s0 = rowAt(src, 2 * i, ss);
            const T* s1 = s0 + ss;
            T* d = rowAt(dst, i, ds);
            for (int64_t x = 0; x < dw; ++x) {
                for (int64_t c = 0; c < ch; ++c) {
                    const int64_t a = 2 * x * ch + c;
                    const A sum = static_cast<A>(s0[a]) + static_cast<A>(s0[a + ch]) + static_cast<A>(s1[a]) +
                                  static_cast<A>(s1[a + ch]);
                    // Samples 1, 2, 3 and 5 give (11 + 2) >> 2 = 3; samples -1, -1, -1 and -2 give
                    // (-5 + 2) >> 2 = -1.
                    d[x * ch + c] = static_cast<T>((sum + 2) >> 2);
                }
            }
        }
    }
    return 0;
}

// Averages the middle 2 x 2 samples of each 4 x 4 block. The centre of destination row i falls at
// source position 4i + 1.5, midway between rows 4i + 1 and 4i + 2, and columns behave alike, so
// the bilinear weights are equal. The source pointer is row 0 of the plane, the destination
// pointer is row `first`.
template <typename T>
int oziDown4xTyped(const T* src, T* dst, int32_t srcWidth, int32_t srcHeight, int64_t ss, int64_t ds, int32_t first,
                   int32_t last, int32_t channels) {
    const int64_t dw = srcWidth / 4;
    if constexpr (std::is_same<T, uint8_t>::value) {
        if (channels != 1) return 4;
        oziDown4xU8C1(src, dst, srcWidth, srcHeight, ss, ds, first, last);
        return 0;
    } else if constexpr (std::is_same<T, uint16_t>::value) {
        if (channels == 4) {
            oziDown4xU16C4(src, dst, srcWidth, ss, ds, first, last);
            return 0;
        }
    }
    // 32-bit samples pass with their channel count as given, while 16-bit ones reach the loop
    // below with one channel.
    if constexpr (sizeof(T) == 2) {
        if (channels != 1) return 4;
    }
    // 16-bit one channel: (sum + 2) >> 2 in 32 bits (floor for the signed type);
    // 32-bit: floor(sum / 4) in 64 bits, without a rounding term.
    using A = typename std::conditional<sizeof(T) == 2, int32_t, typename OziWide<T>::type>::type;
    // A block sum of 11 becomes (11 + 2) >> 2 = 3 for 16-bit samples and 11 >> 2 = 2 for 32-bit
    // ones.
    constexpr A bias = sizeof(T) == 2 ? 2 : 0;
    const int64_t ch = channels;
    for (int64_t i = first; i < last; ++i) {
        const T* s1 = rowAt(src, 4 * i + 1, ss);
        const T* s2 = s1 + ss;
        T* d = rowAt(dst, i - first, ds);
        for (int64_t x = 0; x < dw; ++x) {
            for (int64_t c = 0; c < ch; ++c) {
                const int64_t a = (4 * x + 1) * ch + c;
                const A sum = static_cast<A>(s1[a]) + static_cast<A>(s1[a + ch]) + static_cast<A>(s2[a]) +
                              static_cast<A>(s2[a + ch]);
                d[x * ch + c] = static_cast<T>((sum + bias) >> 2);
            }
        }
    }
    return 0;
}

// ---- the work object ------------------------------------------------------------------------------

template <typename T>
OziResizer<T>* OziResizer<T>::create(void* memHandle, int32_t srcWidth, int32_t srcHeight, int32_t srcStrideBytes,
                                     int32_t dstWidth, int32_t dstHeight, int32_t dstStrideBytes, uint32_t format,
                                     int32_t channels) {
    auto* rz = static_cast<OziResizer*>(ozi::resizeAlloc(memHandle, sizeof(OziResizer)));
    if (rz == nullptr) return nullptr;
    // The zeroes matter for the failure exits: release tests each pointer, so an object abandoned
    // half-built gives back just what it obtained.
    std::memset(static_cast<void*>(rz), 0, sizeof(OziResizer));
    const auto toElements = [](int32_t bytes) {
        const int32_t e = static_cast<int32_t>(sizeof(T));
        // Negative pitches round away from zero: -7 bytes of 4-byte samples become -((7 + 3) / 4)
        // = -2.
        return bytes >= 0 ? bytes / e : -((-bytes + e - 1) / e);
    };
    rz->srcWidth = srcWidth;
    rz->srcHeight = srcHeight;
    rz->srcStride = toElements(srcStrideBytes);
    rz->dstWidth = dstWidth;
    rz->dstHeight = dstHeight;
    rz->dstStride = toElements(dstStrideBytes);
    rz->memHandle = memHandle;
    rz->format = format;
    rz->channels = channels;
    // Source rows per destination row, in single precision like the column scale of the table;
    // dstHeight must not be zero.
    rz->vScale = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);

    rz->table = oziResizeTable(memHandle, srcWidth, dstWidth);
    if (rz->table == nullptr) {
        logMissing(kLineTable);
        release(rz);
        return nullptr;
    }
    // The three pointers lead into the one table allocation, so release frees the table and not
    // them.
    rz->weight = oziTableWeights(rz->table, dstWidth);
    rz->left = oziTableLeft(rz->table, dstWidth);
    rz->right = oziTableRight(rz->table, dstWidth);

    const int64_t rowBytes = static_cast<int64_t>(dstWidth) * channels * static_cast<int64_t>(sizeof(Wide));
    rz->row1 = static_cast<Wide*>(ozi::resizeAlloc(memHandle, rowBytes));
    rz->row2 = static_cast<Wide*>(ozi::resizeAlloc(memHandle, rowBytes));
    if (rz->row1 == nullptr || rz->row2 == nullptr) {
        // When both rows are missing, the first one is logged.
        logMissing(rz->row1 == nullptr ? kLineRow1 : kLineRow2);
        release(rz);
        return nullptr;
    }
    rz->cachedTop = kNoRow;
    rz->cachedBottom = kNoRow;
    // bufA plays the upper row and bufB the lower one. Process swaps these two and leaves row1 and
    // row2 alone, which therefore stay the pointers to free.
    rz->bufA = rz->row1;
    rz->bufB = rz->row2;
    return rz;
}

// Accepts null and the half-built objects of create. The handle is copied out first because the
// object that holds it is itself freed with it.
template <typename T>
void OziResizer<T>::release(OziResizer* rz) {
    if (rz == nullptr) return;
    void* mem = rz->memHandle;
    if (rz->table != nullptr) oziMemFree(mem, rz->table);
    if (rz->row1 != nullptr) oziMemFree(mem, rz->row1);
    if (rz->row2 != nullptr) oziMemFree(mem, rz->row2);
    oziMemFree(mem, rz);
}

// The source pointer is row 0 of the plane, while dstFirst is already row `first`. The kernels'
// code 4 does not reach the caller, since the general path then does the work; the results are 0
// and, for a null pointer, 3.
template <typename T>
int OziResizer<T>::process(OziResizer* rz, const T* src, T* dstFirst, int32_t first, int32_t last) {
    if (rz == nullptr || src == nullptr || dstFirst == nullptr) return 3;
    const int32_t sw = rz->srcWidth, sh = rz->srcHeight, dw = rz->dstWidth, dh = rz->dstHeight;
    const int64_t ss = rz->srcStride, ds = rz->dstStride;
    const int32_t ch = rz->channels;
    const bool fastOk = !isYuv420Luma(rz->format);

    if (sw == dw && sh == dh) {
        const size_t rowBytes = static_cast<size_t>(sw) * static_cast<size_t>(ch) * sizeof(T);
        // Copies the samples and leaves the row padding untouched. memcpy requires that the two
        // planes do not overlap.
        for (int64_t r = first; r < last; ++r) std::memcpy(rowAt(dstFirst, r - first, ds), rowAt(src, r, ss), rowBytes);
        return 0;
    }
    if (sh == 2 * dh && sw >= 16 && sw == 2 * dw && fastOk) {
        // Offset and row count are doubled: destination rows 3 and 4 read four source rows
        // starting at row 6.
        if (oziDown2xTyped<T>(dstFirst, rowAt(src, 2 * static_cast<int64_t>(first), ss), sw, 2 * (last - first), ss,
                              ds, ch) == 0) {
            return 0;
        }
    } else if (sh == 4 * dh && sw >= 16 && sw == 4 * dw && fastOk) {
        // This reduction finds its rows by absolute index, so it gets the source pointer unmoved.
        if (oziDown4xTyped<T>(src, dstFirst, sw, sh, ss, ds, first, last, ch) == 0) return 0;
    } else if (dh == 2 * sh && sw >= 8 && dw == 2 * sw && fastOk) {
        // The entry hands over bands with even ends; any other band is computed row by row below.
        if (first % 2 == 0 && last % 2 == 0 && up2xStep<T>(src, dstFirst, sw, dw, dh, ss, ds, first, last, rz->format, ch) == 0) {
            return 0;
        }
    } else if (dh == 4 * sh && sw >= 8 && dw == 4 * sw && fastOk) {
        if (first % 4 == 0 && last % 4 == 0 && up4xStep<T>(src, dstFirst, sw, dw, dh, ss, ds, first, last, rz->format, ch) == 0) {
            return 0;
        }
    }

    // General path. Single-precision steps kept apart (no contraction) so every target agrees.
    const float lastRow = static_cast<float>(sh - 1);
    const int32_t count = dw * ch;
    for (int32_t r = first; r < last; ++r) {
        // Pixel centres are mapped onto each other. With 4 source and 8 destination rows, r = 3
        // gives t = 1.75, y = 1.25 and tb = 2.25, hence rows 1 and 2 and wy = 64.
        const float centre = static_cast<float>(r) + 0.5f;
        const float t = centre * rz->vScale;
        const float y = t - 0.5f;
        const float tb = t + 0.5f;
        // Truncation equals floor here because the position has been clamped to zero first.
        const int32_t top = static_cast<int32_t>(std::min(std::max(y, 0.0f), lastRow));
        const int32_t bottom = static_cast<int32_t>(std::min(std::max(tb, 0.0f), lastRow));
        // Above the first source centre dy is negative, below the last one it exceeds the clamped
        // row; top and bottom are then the same row, so the weight from fabs has no effect on the
        // mix.
        const float dy = y - static_cast<float>(top);
        const float w256 = 256.0f * std::fabs(dy);
        const int32_t wy = static_cast<int32_t>(w256);

        if (top != rz->cachedTop || bottom != rz->cachedBottom) {
            // Going down the image, the old lower row often becomes the new upper one. The swap
            // keeps its horizontal pass and leaves the stale buffer to be overwritten with the new
            // lower row.
            if (top == rz->cachedBottom) {
                std::swap(rz->bufA, rz->bufB);
            } else {
                // The 8 weight bits here and the 8 bits of wy make up the shift by 16 in the
                // blends; changing one means changing the others.
                oziInterpRow<T>(rowAt(src, top, ss), rz->bufA, dw, rz->left, rz->right, rz->weight, 8, ch);
            }
            oziInterpRow<T>(rowAt(src, bottom, ss), rz->bufB, dw, rz->left, rz->right, rz->weight, 8, ch);
            rz->cachedTop = static_cast<uint16_t>(top);
            rz->cachedBottom = static_cast<uint16_t>(bottom);
        }
        blendRows<T, Wide>(rz->bufA, rz->bufB, rowAt(dstFirst, r - first, ds), count, wy);
    }
    return 0;
}

// ---- entries ----------------------------------------------------------------------------------------

namespace {

// The step of an exact enlargement that the resizer takes for this geometry (2 or 4), else 0.
int exactUpStep(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    if (dh == 2 * sh && sw >= 8 && dw == 2 * sw) return 2;
    if (dh == 4 * sh && sw >= 8 && dw == 4 * sw) return 4;
    return 0;
}

// One resizer of plane 0 of src into the rows [first, last) of a dw x dh destination whose row
// `first` is at dstFirst, rows dstStrideBytes apart (made again once when processing fails).
template <typename T>
int runResizer(void* memHandle, const YImage* src, int32_t dw, int32_t dh, int32_t dstStrideBytes, T* dstFirst,
               int32_t first, int32_t last, int32_t channels) {
    int ret = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        OziResizer<T>* rz = OziResizer<T>::create(memHandle, src->width, src->height, src->stride[0], dw, dh,
                                                  dstStrideBytes, src->format, channels);
        if (rz == nullptr) return 5;
        ret = OziResizer<T>::process(rz, reinterpret_cast<const T*>(src->data[0]), dstFirst, first, last);
        OziResizer<T>::release(rz);
        if (ret == 0) break;
    }
    return ret;
}

}  // namespace

template <typename T>
int oziResizeTyped(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last, int32_t channels) {
    OZI_CHECK_RET((src == nullptr || dst == nullptr) ? 3 : 0);
    OZI_CHECK_RET((channels < 1 || channels > 4) ? 3 : 0);
    OZI_CHECK_RET(planeUsable<T>(src, channels) ? 0 : 3);
    OZI_CHECK_RET(planeUsable<T>(dst, channels) ? 0 : 3);
    OZI_CHECK_RET((first < 0 || first > last || last > dst->height) ? 3 : 0);

    // Exact enlargements write rows next to their band: both ends are rounded down to the step, so
    // bands that partition the destination still write disjoint rows.
    const int32_t step = exactUpStep(src->width, src->height, dst->width, dst->height);
    if (step != 0) {
        first &= ~(step - 1);
        last &= ~(step - 1);
    }
    T* dstFirst = dst->data[0] == nullptr
                      ? nullptr
                      : reinterpret_cast<T*>(dst->data[0] + static_cast<int64_t>(first) * dst->stride[0]);
    return runResizer<T>(memHandle, src, dst->width, dst->height, dst->stride[0], dstFirst, first, last, channels);
}

int oziResizeGrayBandU8(void* memHandle, const YImage* src, int32_t dw, int32_t dh, int32_t first, int32_t last,
                        uint8_t* band, int32_t bandStride) {
    OZI_CHECK_RET(planeUsable<uint8_t>(src, 1) ? 0 : 3);
    const int32_t step = exactUpStep(src->width, src->height, dw, dh);
    // Every other path writes exactly the rows of its band, relative to the band's first row.
    if (step == 0) return runResizer<uint8_t>(memHandle, src, dw, dh, bandStride, band, first, last, 1);

    // The exact steps write whole row groups across their band's ends (2x: rows a - 1 to b - 2 of the
    // band [a, b), 4x: rows a + 2 to b + 1; the image's first and last rows with the edge bands). The
    // step runs on an aligned band [a, b) whose rows cover [first, last), into scratch rows [lo, hi),
    // and the caller's rows are copied out of them.
    int32_t a = 0, b = 0, lo = 0, hi = 0;
    if (step == 2) {
        b = std::min(dh, (last + 2) & ~1);
        a = std::min((first + 1) & ~1, b - 2);
        lo = a == 0 ? 0 : a - 1;
        hi = b == dh ? dh : b - 1;
    } else {
        a = first < 2 ? 0 : (first - 2) & ~3;
        b = std::min(dh, std::max(a + 4, (last + 1) & ~3));
        lo = a;
        hi = b == dh ? dh : b + 2;
    }
    auto* scratch = static_cast<uint8_t*>(ozi::resizeAlloc(memHandle, static_cast<int64_t>(hi - lo) * dw));
    if (scratch == nullptr) {
        OZI_LOG_PTR(nullptr);
        return 5;
    }
    const int ret = runResizer<uint8_t>(memHandle, src, dw, dh, dw, rowAt(scratch, a - lo, dw), a, b, 1);
    if (ret == 0) {
        for (int32_t r = first; r < last; ++r) {
            std::memcpy(rowAt(band, r - first, bandStride), rowAt(scratch, r - lo, dw), static_cast<size_t>(dw));
        }
    }
    oziMemFree(memHandle, scratch);
    return ret;
}

template <typename T>
int oziResizeGray(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last) {
    return oziResizeTyped<T>(memHandle, src, dst, first, last, 1);
}

// With three channels the 8-bit reduction kernels decline, so 2:1 and 4:1 go through the general
// path.
int oziResizeRgb(void* memHandle, const YImage* src, YImage* dst, int32_t first, int32_t last) {
    return oziResizeTyped<uint8_t>(memHandle, src, dst, first, last, 3);
}

// The templates are defined in this source file, so other sources can link only the sample types
// instantiated below. A further type also needs a wide type in OziWide and a fitting branch in
// blendRows.
#define OZI_RESIZER_INSTANTIATE(T)                                                                          \
    template struct OziResizer<T>;                                                                          \
    template int oziResizeTyped<T>(void*, const YImage*, YImage*, int32_t, int32_t, int32_t);               \
    template int oziResizeGray<T>(void*, const YImage*, YImage*, int32_t, int32_t);                         \
    template void oziInterpRow<T>(const T*, typename OziWide<T>::type*, int32_t, const uint16_t*,           \
                                  const uint16_t*, const uint16_t*, int32_t, int32_t);                      \
    template int oziDown2xTyped<T>(T*, const T*, int32_t, int32_t, int64_t, int64_t, int32_t);              \
    template int oziDown4xTyped<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, int32_t, int32_t, int32_t);
OZI_RESIZER_INSTANTIATE(uint8_t)
OZI_RESIZER_INSTANTIATE(int16_t)
OZI_RESIZER_INSTANTIATE(uint16_t)
OZI_RESIZER_INSTANTIATE(int32_t)
OZI_RESIZER_INSTANTIATE(uint32_t)
