// Exact 2x and 4x enlargement steps of the per-type resizer for 8-bit and 32-bit samples: the edge
// rows and columns, the row-pair and middle-row rules and the bands they write. The 8-bit
// one-channel interiors run on the vector row kernels; the rest are plain loops.
#include <cstring>
#include <type_traits>

#include "oziBase/ozi_resizer.h"

namespace {

// Arithmetic type of one sample: 8-bit data in int, 32-bit data in 64 bits of its own signedness.
template <typename T>
using Acc = typename std::conditional<sizeof(T) < 4, int32_t,
                                      typename std::conditional<std::is_signed<T>::value, int64_t, uint64_t>::type>::type;

// Both round toward minus infinity (arithmetic shifts), so every result lies between the samples
// it is formed from, for negative 32-bit samples as well.
template <typename A>
inline A rh(A a, A b) {
    // Ties go up: rh(3, 4) is 4 and rh(-3, -4) is -3.
    return (a + b + 1) >> 1;
}
template <typename A>
inline A d8(A v) {
    // Divides a sum whose weights total 8, with ties going up: 20 becomes 3 and -20 becomes -2.
    return (v + 4) >> 3;
}

// The stride counts samples of T, not bytes.
template <typename T>
inline T* rowAt(T* base, int64_t row, int64_t stride) {
    return base + row * stride;
}

// Channel count as a constant for the common counts, else taken at run time.
template <typename F>
inline void withChannels(int32_t channels, F f) {
    // The integral_constant argument instantiates the generic lambda f with a channel count known
    // at compile time. The last branch passes a plain int, so 2 channels, for example, take the
    // same loops with a run-time count.
    if (channels == 1) {
        f(std::integral_constant<int, 1>());
    } else if (channels == 3) {
        f(std::integral_constant<int, 3>());
    } else if (channels == 4) {
        f(std::integral_constant<int, 4>());
    } else {
        f(channels);
    }
}

// Interior H4 value of column t (2 <= t <= 4W - 3) for channel c.
template <typename T>
inline Acc<T> h4Interior(const T* p, int64_t t, int64_t ch, int64_t c) {
    using A = Acc<T>;
    // x is the left source column and s the step between it and the next, with weights 7:1, 5:3,
    // 3:5 and 1:7. Samples 0 and 80 give 10, 30, 50 and 70 for t = 2 to 5. At t = 4W - 3, x is W -
    // 2, so x + 1 is still inside the row.
    const int64_t x = (t - 2) >> 2;
    const int64_t s = (t - 2) & 3;
    return d8<A>(static_cast<A>(7 - 2 * s) * static_cast<A>(p[x * ch + c]) +
                 static_cast<A>(2 * s + 1) * static_cast<A>(p[(x + 1) * ch + c]));
}

}  // namespace

// Enlarges one row horizontally with no vertical blend, for the outermost output rows. The nearer
// sample gets about three quarters of the weight through two roundings: 0 and 100 give m = 50,
// then 25 and 75. The steps cannot be merged without changing results: 0 and 1 give 1 and 1 here,
// but a single 3:1 rounding gives 0 and 1.
template <typename T>
void oziUp2xEdgeRow(const T* p, T* out, int32_t w, int32_t channels) {
    using A = Acc<T>;
    withChannels(channels, [&](auto chv) {
        const int64_t ch = chv;
        for (int64_t c = 0; c < ch; ++c) {
            // For w = 1 the loop below does not run, and these two copies fill both output
            // columns.
            out[c] = p[c];
            out[(2 * static_cast<int64_t>(w) - 1) * ch + c] = p[(w - 1) * ch + c];
        }
        for (int64_t x = 0; x + 1 < w; ++x) {
            for (int64_t c = 0; c < ch; ++c) {
                const A a = p[x * ch + c], b = p[(x + 1) * ch + c];
                const A m = rh(a, b);
                out[(2 * x + 1) * ch + c] = static_cast<T>(rh(a, m));
                out[(2 * x + 2) * ch + c] = static_cast<T>(rh(b, m));
            }
        }
    });
}

// Pair i blends source rows i - 1 and i into destination rows 2i - 1 and 2i, so both src and dst
// need a valid row above the one passed in.
template <typename T>
int oziUp2xRows(const T* src, T* dst, int32_t w, int32_t count, int64_t ss, int64_t ds, int32_t channels) {
    // This is an ordinary if, so its body is compiled for every T; the casts make that possible.
    if (std::is_same<T, uint8_t>::value && channels == 1) {
        oziUp2xRowsU8(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), w, count, ss, ds);
        return 0;
    }
    using A = Acc<T>;
    withChannels(channels, [&](auto chv) {
        const int64_t ch = chv;
        for (int64_t i = 0; i < count; ++i) {
            const T* l = rowAt(src, i, ss);
            const T* u = l - ss;
            T* d2 = rowAt(dst, 2 * i, ds);
            T* d1 = d2 - ds;
            for (int64_t x = 0; x + 1 < w; ++x) {
                for (int64_t c = 0; c < ch; ++c) {
                    const A ua = u[x * ch + c], ub = u[(x + 1) * ch + c];
                    const A la = l[x * ch + c], lb = l[(x + 1) * ch + c];
                    const A um = rh(ua, ub), lm = rh(la, lb);
                    const A u1 = rh(ua, um), u2 = rh(ub, um);
                    const A l1 = rh(la, lm), l2 = rh(lb, lm);
                    // The vertical step repeats the horizontal one: with u1 = 0 and l1 = 100, m1
                    // is 50 and the two output rows get 25 and 75.
                    const A m1 = rh(u1, l1), m2 = rh(u2, l2);
                    d1[(2 * x + 1) * ch + c] = static_cast<T>(rh(u1, m1));
                    d1[(2 * x + 2) * ch + c] = static_cast<T>(rh(u2, m2));
                    d2[(2 * x + 1) * ch + c] = static_cast<T>(rh(l1, m1));
                    d2[(2 * x + 2) * ch + c] = static_cast<T>(rh(l2, m2));
                }
            }
            const int64_t lastIn = (w - 1) * ch;
            const int64_t lastOut = (2 * static_cast<int64_t>(w) - 1) * ch;
            for (int64_t c = 0; c < ch; ++c) {
                d1[c] = u[c];
                d1[lastOut + c] = u[lastIn + c];
                d2[c] = l[c];
                d2[lastOut + c] = l[lastIn + c];
            }
        }
    });
    return 0;
}

// With pairs = 3 at both edges, the top edge row fills row 0, the pairs fill rows 1 to 4 and the
// bottom edge row fills row 5. Without atTop, the first pair reads the source row above src and
// writes the row above dst. That is the row a preceding band without atBottom leaves out, so
// adjoining bands meet without a gap.
template <typename T>
int oziUp2x(const T* src, T* dst, int32_t w, int32_t pairs, int64_t ss, int64_t ds, bool atTop, bool atBottom,
            int32_t channels) {
    if (std::is_same<T, uint8_t>::value && channels != 1) return 4;
    if (pairs <= 0) return 0;
    if (atTop) oziUp2xEdgeRow(src, dst, w, channels);
    const int32_t k0 = atTop ? 1 : 0;
    if (pairs > k0) oziUp2xRows(rowAt(src, k0, ss), rowAt(dst, 2 * k0, ds), w, pairs - k0, ss, ds, channels);
    if (atBottom) oziUp2xEdgeRow(rowAt(src, pairs - 1, ss), rowAt(dst, 2 * static_cast<int64_t>(pairs) - 1, ds), w,
                                 channels);
    return 0;
}

// Columns 0 and 1 lie outside the first pair of source columns and the last two outside the last
// pair, so they are blended only vertically and each value is written twice. With s = 1 the
// weights are 5 and 3: upper 0 and lower 80 give 30.
template <typename T>
void oziUp4xEdgeColumns(const T* upper, const T* lower, T* dstRow, int32_t s, int32_t w, int32_t channels) {
    using A = Acc<T>;
    const A wu = static_cast<A>(7 - 2 * s);
    const A wl = static_cast<A>(2 * s + 1);
    const int64_t ch = channels;
    const int64_t lastIn = (w - 1) * ch;
    const int64_t out2 = (4 * static_cast<int64_t>(w) - 2) * ch;
    for (int64_t c = 0; c < ch; ++c) {
        const T first = static_cast<T>(d8<A>(wu * static_cast<A>(upper[c]) + wl * static_cast<A>(lower[c])));
        const T last = static_cast<T>(
            d8<A>(wu * static_cast<A>(upper[lastIn + c]) + wl * static_cast<A>(lower[lastIn + c])));
        dstRow[c] = first;
        dstRow[ch + c] = first;
        dstRow[out2 + c] = last;
        dstRow[out2 + ch + c] = last;
    }
}

template <typename T>
void oziUp4xEdgeRows(const T* edgeRow, T* dst, int32_t w, int64_t ss, int32_t dstWidth, int64_t ds,
                     int32_t channels) {
    withChannels(channels, [&](auto chv) {
        const int64_t ch = chv;
        for (int64_t t = 2; t + 2 < 4 * static_cast<int64_t>(w); ++t) {
            for (int64_t c = 0; c < ch; ++c) dst[t * ch + c] = static_cast<T>(h4Interior(edgeRow, t, ch, c));
        }
    });
    // Passing the same row twice makes this a plain copy, since (8v + 4) >> 3 is v. It must run
    // before the memcpy, which duplicates the finished row into the second edge row.
    oziUp4xEdgeColumns(edgeRow, edgeRow, dst, 0, w, channels);
    std::memcpy(dst + ds, dst, static_cast<size_t>(dstWidth) * static_cast<size_t>(channels) * sizeof(T));
}

// Blends source rows e and e + 1 into destination rows 4e + 2 to 4e + 5, with vertical weights
// 7:1, 5:3, 3:5 and 1:7. Row e + 1 must therefore be readable even when it belongs to the next
// band.
template <typename T>
int oziUp4xRows(const T* src, T* dst, int32_t e, int32_t w, int64_t ss, int64_t ds, int32_t channels) {
    if (std::is_same<T, uint8_t>::value && channels == 1) {
        oziUp4xRowsU8(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), e, w, ss, ds, false);
        return 0;
    }
    using A = Acc<T>;
    const T* u = rowAt(src, e, ss);
    const T* l = u + ss;
    withChannels(channels, [&](auto chv) {
        const int64_t ch = chv;
        for (int32_t k = 0; k < 4; ++k) {
            T* d = rowAt(dst, 4 * static_cast<int64_t>(e) + 2 + k, ds);
            const A wu = 7 - 2 * k, wl = 2 * k + 1;
            for (int64_t t = 2; t + 2 < 4 * static_cast<int64_t>(w); ++t) {
                for (int64_t c = 0; c < ch; ++c) {
                    d[t * ch + c] = static_cast<T>(d8<A>(wu * h4Interior(u, t, ch, c) + wl * h4Interior(l, t, ch, c)));
                }
            }
            oziUp4xEdgeColumns(u, l, d, k, w, channels);
        }
    });
    return 0;
}

// With groups = 3 at both edges, rows 0 and 1 come from the top edge, 2 to 9 from the row pairs
// and 10 and 11 from the bottom edge. Without atBottom, the last group also reads source row 3 and
// writes on to row 13, two rows past the band's own 12; a following band without atTop starts at
// its row 2 and leaves those two alone.
template <typename T>
int oziUp4x(const T* src, T* dst, int32_t w, int32_t groups, int64_t ss, int64_t ds, bool atTop, bool atBottom,
            int32_t channels) {
    if (std::is_same<T, uint8_t>::value && channels != 1) return 4;
    if (groups <= 0) return 0;
    // The last source row of the image has no row below it, so one group fewer is interpolated and
    // the edge rows take its place.
    const int32_t g = atBottom ? 1 : 0;
    const int32_t dw = 4 * w;
    if (atTop) oziUp4xEdgeRows(src, dst, w, ss, dw, ds, channels);
    for (int32_t e = 0; e < groups - g; ++e) oziUp4xRows(src, dst, e, w, ss, ds, channels);
    if (g) {
        oziUp4xEdgeRows(rowAt(src, groups - 1, ss), rowAt(dst, 4 * static_cast<int64_t>(groups) - 2, ds), w, ss, dw,
                        ds, channels);
    }
    return 0;
}

// The templates are defined in a source file, so other sources can link only to instantiated
// types; another sample type needs its own line below.
#define OZI_UPSTEP_INSTANTIATE(T)                                                                      \
    template void oziUp2xEdgeRow<T>(const T*, T*, int32_t, int32_t);                                   \
    template int oziUp2xRows<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, int32_t);            \
    template int oziUp2x<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, bool, bool, int32_t);    \
    template void oziUp4xEdgeRows<T>(const T*, T*, int32_t, int64_t, int32_t, int64_t, int32_t);       \
    template void oziUp4xEdgeColumns<T>(const T*, const T*, T*, int32_t, int32_t, int32_t);            \
    template int oziUp4xRows<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, int32_t);            \
    template int oziUp4x<T>(const T*, T*, int32_t, int32_t, int64_t, int64_t, bool, bool, int32_t);
OZI_UPSTEP_INSTANTIATE(uint8_t)
OZI_UPSTEP_INSTANTIATE(int32_t)
OZI_UPSTEP_INSTANTIATE(uint32_t)
