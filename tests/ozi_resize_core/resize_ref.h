// Test images and a reference model of the resize rules, written from the formulas: float32 index
// and weight computations, 64-bit integer sums, divisions rounded toward minus infinity.
#ifndef TESTS_OZI_RESIZE_CORE_RESIZE_REF_H
#define TESTS_OZI_RESIZE_CORE_RESIZE_REF_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "ozi_image.h"
#include "ydk_types.h"

namespace rz {

// Predicts, one element at a time, what a resize must produce, and supplies the images for
// comparing it. refResize builds the column table once and calls refSample for each destination
// element; refSample asks route which rule applies to the sizes, element type, channels and
// format, then evaluates that rule in 64-bit integers. Ratios without a special rule use table for
// columns, vrow for rows and blend for the single final rounding. Plane stores the pixels with
// guard rows and padding around them, so that stray writes can be detected. There is no shared
// state; random fills draw from the generator the caller passes in.
inline int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    // C++ division truncates toward zero, so -7 / 4 gives -1 with a remainder. The signs differ,
    // hence one is subtracted and the result is -2.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
// Mean of two values with halves rounded up: rh(1, 2) is 2 and rh(-2, -1) is -1.
inline int64_t rh(int64_t a, int64_t b) { return floorDiv(a + b + 1, 2); }
// Divides a sum whose weights add up to 8, halves going up: 12 gives 2 and -12 gives -1.
inline int64_t d8(int64_t v) { return floorDiv(v + 4, 8); }

template <typename T>
int64_t lo() {
    // For integer types min() is the lowest value; for floating-point types it would be the
    // smallest positive one, so T must be an integer type.
    return static_cast<int64_t>(std::numeric_limits<T>::min());
}
template <typename T>
int64_t hi() {
    return static_cast<int64_t>(std::numeric_limits<T>::max());
}

// One plane with `margin` canary rows above and below and padding columns at the end of each row.
template <typename T>
struct Plane {
    int32_t w = 0, h = 0, ch = 1, margin = 2;
    int64_t stride = 0;  // elements
    // Must stay declared after stride, since members are initialised in declaration order and the
    // buffer size is computed from stride.
    std::vector<T> buf;

    Plane() = default;
    // Elements start at zero. A 5x3 plane with 4 channels and pad 3 has a stride of 23 and 3 + 2 *
    // 2 = 7 rows, so 161 elements.
    Plane(int32_t w_, int32_t h_, int32_t ch_, int32_t pad = 3, int32_t margin_ = 2)
        : w(w_), h(h_), ch(ch_), margin(margin_), stride(static_cast<int64_t>(w_) * ch_ + pad),
          buf(static_cast<size_t>(stride * (h_ + 2 * margin_))) {}

    // Valid for r from -margin to h + margin - 1, with no check; row(-margin) is the start of the
    // buffer.
    T* row(int64_t r) { return buf.data() + (r + margin) * stride; }
    const T* row(int64_t r) const { return buf.data() + (r + margin) * stride; }
    T& at(int64_t r, int64_t x, int64_t c) { return row(r)[x * ch + c]; }
    // Returns the sample widened to 64 bits, so the sums in refSample cannot overflow even for
    // 32-bit samples. The non-const overload returns a plain T reference.
    int64_t at(int64_t r, int64_t x, int64_t c) const { return row(r)[x * ch + c]; }

    // The image points into this plane's buffer and owns nothing, so the plane must outlive it.
    // Data starts at row 0, past the upper margin, and the stride is converted from elements to
    // bytes.
    YImage image(uint32_t format) {
        YImage img{};
        img.format = format;
        img.width = w;
        img.height = h;
        img.data[0] = reinterpret_cast<uint8_t*>(row(0));
        img.stride[0] = static_cast<int32_t>(stride * static_cast<int64_t>(sizeof(T)));
        return img;
    }
    // The pixels of row r (no padding).
    std::vector<T> pixels(int64_t r) const { return std::vector<T>(row(r), row(r) + static_cast<int64_t>(w) * ch); }
    // Compares the padding as well as the pixels, over this plane's stride, so both planes need
    // the same stride.
    bool rowEquals(int64_t r, const Plane& o) const {
        return std::memcmp(row(r), o.row(r), static_cast<size_t>(stride) * sizeof(T)) == 0;
    }
};

template <typename T>
T randomSample(std::mt19937& rng) {
    // Draws in int64_t because the standard distribution does not accept 8-bit integer types. The
    // sequence for a given seed may differ between standard libraries, so no expected value should
    // depend on it.
    std::uniform_int_distribution<int64_t> d(lo<T>(), hi<T>());
    return static_cast<T>(d(rng));
}

template <typename T>
void fillRandom(Plane<T>& p, std::mt19937& rng) {
    // Fills the margins and padding too, which makes them usable as guard content.
    for (auto& v : p.buf) v = randomSample<T>(rng);
}

// ---- horizontal table ------------------------------------------------------------------------

struct Table {
    // Parallel arrays with one entry per destination column.
    std::vector<int32_t> left, right, weight;
};

// x = (sw / dw) * (k + 0.5) - 0.5 in float32, one rounding per operation.
inline Table table(int32_t sw, int32_t dw) {
    Table t;
    // Storing each step in a volatile float forces it to be rounded to single precision and keeps
    // the compiler from fusing the multiply with the subtract, which could change an index or
    // weight.
    volatile float scale = static_cast<float>(sw) / static_cast<float>(dw);
    for (int32_t k = 0; k < dw; ++k) {
        volatile float c = static_cast<float>(k) + 0.5f;
        volatile float p = scale * c;
        volatile float x = p - 0.5f;
        const int32_t l = static_cast<int32_t>(x > 0.0f ? x : 0.0f);
        volatile float x1 = x + 1.0f;
        const float lastCol = static_cast<float>(sw - 1);
        // Derived from x + 1, not from l + 1: at x = -0.25 the right index is 0.75 cut to 0, equal
        // to the left one, whereas l + 1 would give 1.
        const int32_t r = static_cast<int32_t>(x1 < lastCol ? x1 : lastCol);
        volatile float f = x - static_cast<float>(l);
        volatile float w = 256.0f * f;
        t.left.push_back(l);
        t.right.push_back(r);
        // The fraction is negative when x lies left of column 0; the absolute value is kept, so
        // -0.25 gives 64.
        t.weight.push_back(static_cast<int32_t>(std::fabs(w)));
    }
    return t;
}

// Vertical rows and weight of destination row r: T, B, wy.
struct VRow {
    int32_t top, bottom, wy;
};
inline VRow vrow(int32_t sh, int32_t dh, int32_t r) {
    volatile float scale = static_cast<float>(sh) / static_cast<float>(dh);
    volatile float c = static_cast<float>(r) + 0.5f;
    volatile float t = c * scale;
    volatile float y = t - 0.5f;
    // The lower row comes from t + 0.5, not from y + 1 as in the column table, since the two may
    // round differently. For 4 to 8 rows and r = 1, t is 0.75, y is 0.25 and tb is 1.25, giving
    // rows 0 and 1 and weight 64.
    volatile float tb = t + 0.5f;
    const float last = static_cast<float>(sh - 1);
    // Clamps before converting, so positions above the first or below the last row land on that
    // edge row.
    const auto clampRow = [last](float v) { return static_cast<int32_t>(std::min(std::max(v, 0.0f), last)); };
    VRow v;
    v.top = clampRow(y);
    v.bottom = clampRow(tb);
    volatile float dy = y - static_cast<float>(v.top);
    volatile float w = 256.0f * std::fabs(dy);
    v.wy = static_cast<int32_t>(w);
    return v;
}

// ---- vertical blend of two exact H values by element type -----------------------------------

template <typename T>
int64_t blend(int64_t a, int64_t b, int64_t wy) {
    // The inputs already carry a factor of 256 from the horizontal pass and these weights add
    // another, so v is the sample value times 65536.
    const int64_t v = (256 - wy) * a + wy * b;
    int64_t out;
    if (std::is_same<T, int16_t>::value) {
        // At v = -32768 this gives -1, while the rule in the other branch gives 0. Only int16_t
        // uses it; int32_t follows the other branch.
        out = v > 0 ? floorDiv(v + 32768, 65536) : -floorDiv(32768 - v, 65536);  // halves away from zero
    } else {
        out = floorDiv(v + 32768, 65536);
    }
    return std::min(std::max(out, lo<T>()), hi<T>());
}

// ---- routes ----------------------------------------------------------------------------------

inline bool isYuvLuma(uint32_t f) { return f == 17 || f == 18; }

enum class Path { Copy, Down2, Down4, Up2, Up4, General };

template <typename T>
Path route(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t ch, uint32_t f) {
    const bool u8 = std::is_same<T, uint8_t>::value, s16 = std::is_same<T, int16_t>::value,
               u16 = std::is_same<T, uint16_t>::value, w32 = sizeof(T) == 4;
    if (sw == dw && sh == dh) return Path::Copy;
    const bool fast = !isYuvLuma(f);
    // Both directions must have the exact ratio, and the source must be at least 16 wide: 14 to 7
    // columns takes the general path.
    if (sh == 2 * dh && sw >= 16 && sw == 2 * dw && fast) {
        // 32-bit elements qualify with any channel count, but 8-bit ones only with a single
        // channel, so three-channel 8-bit images use the general path even at an exact 2:1.
        if ((ch == 1 && !w32) || (u16 && ch == 4) || w32) return Path::Down2;
        return Path::General;
    }
    if (sh == 4 * dh && sw >= 16 && sw == 4 * dw && fast) {
        if ((ch == 1 && !w32) || (u16 && ch == 4) || w32) return Path::Down4;
        return Path::General;
    }
    if (dh == 2 * sh && sw >= 8 && dw == 2 * sw && fast) {
        // For 16-bit unsigned data the format decides as well as the channel count. Signed 16-bit
        // data has no rule for two times larger, though it has one for four times.
        if ((u8 && ch == 1) || w32 || (u16 && f == 24) || (u16 && ch == 4 && (f == 52 || f == 53 || f == 16387)))
            return Path::Up2;
        return Path::General;
    }
    if (dh == 4 * sh && sw >= 8 && dw == 4 * sw && fast) {
        if ((u8 && ch == 1) || w32 || (u16 && f == 24) || (s16 && f == 22)) return Path::Up4;
        return Path::General;
    }
    return Path::General;
}

// H2 of row p at destination column t, channel c.
template <typename T>
int64_t h2(const Plane<T>& s, int64_t r, int64_t t, int64_t c) {
    const int64_t w = s.w;
    if (t == 0) return s.at(r, 0, c);
    if (t == 2 * w - 1) return s.at(r, w - 1, c);
    const int64_t x = (t - 1) / 2;
    const int64_t a = s.at(r, x, c), b = s.at(r, x + 1, c);
    // Approximates (3 * a + b) / 4 by two rounded means, which is not the same as rounding once:
    // for a = 0 and b = 1, m is 1 and the result is 1, while (0 + 1 + 2) / 4 is 0.
    const int64_t m = rh(a, b);
    return (t % 2 == 1) ? rh(a, m) : rh(b, m);
}

// H4 of row r at destination column t, channel c (edge columns copy the edge samples).
template <typename T>
int64_t h4(const Plane<T>& s, int64_t r, int64_t t, int64_t c) {
    const int64_t w = s.w;
    if (t <= 1) return s.at(r, 0, c);
    if (t >= 4 * w - 2) return s.at(r, w - 1, c);
    // The phase runs from 0 to 3 and moves the weights from 7 and 1 to 1 and 7. For t = 5 with w =
    // 2, x is 0 and ph is 3, so samples 0 and 8 give d8(56) = 7.
    const int64_t x = (t - 2) / 4, ph = (t - 2) % 4;
    return d8((7 - 2 * ph) * s.at(r, x, c) + (2 * ph + 1) * s.at(r, x + 1, c));
}

template <typename T>
int64_t refSample(const Plane<T>& s, int32_t dw, int32_t dh, uint32_t f, int64_t r, int64_t x, int64_t c,
                  const Table& tab) {
    const int32_t sw = s.w, sh = s.h, ch = s.ch;
    const bool u8 = std::is_same<T, uint8_t>::value;
    switch (route<T>(sw, sh, dw, dh, ch, f)) {
        case Path::Copy:
            return s.at(r, x, c);
        case Path::Down2: {
            const int64_t sum =
                s.at(2 * r, 2 * x, c) + s.at(2 * r, 2 * x + 1, c) + s.at(2 * r + 1, 2 * x, c) + s.at(2 * r + 1, 2 * x + 1, c);
            return floorDiv(sum + 2, 4);
        }
        case Path::Down4: {
            const int64_t r1 = 4 * r + 1, r2 = std::min<int64_t>(4 * r + 2, sh - 1);
            const int64_t sum = s.at(r1, 4 * x + 1, c) + s.at(r1, 4 * x + 2, c) + s.at(r2, 4 * x + 1, c) +
                                s.at(r2, 4 * x + 2, c);
            // For a sum of 7, 8-bit and 32-bit elements give 1, while 16-bit ones round to 2.
            if (u8 || sizeof(T) == 4) return floorDiv(sum, 4);
            return floorDiv(sum + 2, 4);
        }
        case Path::Up2: {
            const int64_t h = sh, w = sw;
            if (std::is_same<T, uint16_t>::value && ch == 4) {
                // Bilinear weights 9, 3, 3, 1 / 16 about the nearer source row; edge columns 3, 1 / 4.
                const int64_t rn = r / 2;
                // Even rows look to the row above and odd rows to the row below. At the top and
                // bottom the clamp makes rf equal rn, so the vertical blend leaves the row
                // unchanged.
                const int64_t rf = std::min(std::max<int64_t>(r % 2 == 0 ? rn - 1 : rn + 1, 0), h - 1);
                if (x == 0) return floorDiv(3 * s.at(rn, 0, c) + s.at(rf, 0, c) + 2, 4);
                if (x == 2 * w - 1) return floorDiv(3 * s.at(rn, w - 1, c) + s.at(rf, w - 1, c) + 2, 4);
                const int64_t sx = (x - 1) / 2;
                const int64_t a = s.at(rn, sx, c), b = s.at(rn, sx + 1, c);
                const int64_t p = s.at(rf, sx, c), q = s.at(rf, sx + 1, c);
                return (x % 2 == 1) ? floorDiv(9 * a + 3 * b + 3 * p + q + 8, 16)
                                    : floorDiv(3 * a + 9 * b + p + 3 * q + 8, 16);
            }
            // Destination row r lies at source row r / 2 - 1/4: rows 0 and 2H - 1 take one source row.
            int64_t near, far;
            if (r == 0 || r == 2 * h - 1) {
                near = far = r / 2;
            } else {
                // Rows 1 and 2 both lie between source rows 0 and 1: row 1 is nearer to 0 and row
                // 2 nearer to 1.
                const int64_t k = (r + 1) / 2;
                near = (r % 2 == 1) ? k - 1 : k;
                far = (r % 2 == 1) ? k : k - 1;
            }
            if (x == 0 || x == 2 * w - 1) {
                // Copies of the nearer row's edge sample; the 16-bit gray kernel takes them from the
                // row below for odd rows.
                const int64_t src = (std::is_same<T, uint16_t>::value && r % 2 == 1) ? std::min(r / 2 + 1, h - 1) : near;
                return s.at(src, x == 0 ? 0 : w - 1, c);
            }
            const int64_t a = h2(s, near, x, c), b = h2(s, far, x, c);
            // The same double rounding as in h2, now between rows; the horizontal results are
            // rounded first, so swapping the passes could change values.
            return rh(a, rh(a, b));
        }
        case Path::Up4: {
            const int64_t h = sh;
            int64_t u, l, ph;
            if (r <= 1 || r >= 4 * h - 2) {
                // With u equal to l the weights 7 and 1 act on the same row, and d8(8 * v) is v,
                // so the edge rows are a plain horizontal result.
                u = l = (r <= 1) ? 0 : h - 1;
                ph = 0;
            } else {
                // The last row to get here is 4 * h - 3, which gives u = h - 2, so l never passes
                // the last source row.
                u = (r - 2) / 4;
                l = u + 1;
                ph = (r - 2) % 4;
            }
            return d8((7 - 2 * ph) * h4(s, u, x, c) + (2 * ph + 1) * h4(s, l, x, c));
        }
        case Path::General:
            break;
    }
    const VRow v = vrow(sh, dh, static_cast<int32_t>(r));
    const auto hpass = [&](int64_t row) {
        const int64_t wx = tab.weight[x];
        // Left unrounded on purpose: blend does the only rounding, once both passes are summed.
        return (256 - wx) * s.at(row, tab.left[x], c) + wx * s.at(row, tab.right[x], c);
    };
    return blend<T>(hpass(v.top), hpass(v.bottom), v.wy);
}

// The whole destination by the reference rules, into a plane shaped like `like`.
template <typename T>
Plane<T> refResize(const Plane<T>& s, int32_t dw, int32_t dh, uint32_t f, int32_t pad = 3) {
    Plane<T> d(dw, dh, s.ch, pad);
    // Depends on the widths alone, so one table serves each row and channel.
    const Table tab = table(s.w, dw);
    for (int64_t r = 0; r < dh; ++r)
        for (int64_t x = 0; x < dw; ++x)
            for (int64_t c = 0; c < s.ch; ++c) d.at(r, x, c) = static_cast<T>(refSample(s, dw, dh, f, r, x, c, tab));
    return d;
}

}  // namespace rz

#endif
