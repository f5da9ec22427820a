// The resize reference model extended to the routes of the resize entries: NV12/NV21 and P010 images
// (luma by the per-type rules, chroma by the YUV paths' own rules), the exact-quarter route, and the
// RGBA to BGR resize. Written from the formulas, like the model it extends.
#ifndef TESTS_OZI_RESIZE_YUV_REF_H
#define TESTS_OZI_RESIZE_YUV_REF_H

#include <cstring>
#include <set>
#include <string>

#include "../ozi_resize_core/resize_ref.h"

namespace yuvref {

using rz::Plane;

// A semi-planar 4:2:0 image: luma plane and interleaved chroma plane (two channels), each with canary
// rows above and below and padding at the end of every row.
template <typename T>
struct Yuv {
    Plane<T> y, uv;
    Yuv(int32_t w, int32_t h, int32_t pad = 5) : y(w, h, 1, pad), uv(w / 2, h / 2, 2, pad) {}
    YImage image(uint32_t format) {
        YImage img = y.image(format);
        YImage c = uv.image(format);
        img.data[1] = c.data[0];
        img.stride[1] = c.stride[0];
        return img;
    }
    void random(std::mt19937& rng) {
        rz::fillRandom(y, rng);
        rz::fillRandom(uv, rng);
    }
    void fill(T v) {
        std::fill(y.buf.begin(), y.buf.end(), v);
        std::fill(uv.buf.begin(), uv.buf.end(), v);
    }
};

enum class Route { Quarter, Down2, Up2, Up4, General };

inline const char* name(Route r) {
    switch (r) {
        case Route::Quarter: return "quarter";
        case Route::Down2: return "2:1";
        case Route::Up2: return "2x";
        case Route::Up4: return "4x";
        case Route::General: return "general";
    }
    return "?";
}

// The route an NV12/NV21 resize takes through oziResizeRows (quarter) and oziResizeNv12 (the rest).
inline Route nv12Route(int32_t W, int32_t H, int32_t w, int32_t h) {
    if (W == 4 * w && H == 4 * h && w >= 16) return Route::Quarter;
    if (H == 2 * h && W == 2 * w && w >= 16) return Route::Down2;
    if (h == 2 * H && w == 2 * W && W >= 16) return Route::Up2;
    if (h == 4 * H && w == 4 * W && W >= 16) return Route::Up4;
    return Route::General;
}

// Luma: the exact routes follow the 8-bit gray rules (centre mean, R4 block mean, rh chains, eighths);
// the general route is the per-type resizer given a luma plane (no fast path).
inline Plane<uint8_t> refLuma(const Plane<uint8_t>& s, int32_t w, int32_t h, Route route) {
    return rz::refResize<uint8_t>(s, w, h, route == Route::General ? OZI_NV12 : OZI_GRAY, 5);
}

// Nearest sampling of a two-channel plane: column left/right by the table weight, row top/bottom by the
// row weight, each taken when its weight is 128 or more.
template <typename T>
Plane<T> refNearest(const Plane<T>& s, int32_t w, int32_t h) {
    Plane<T> d(w, h, s.ch, 5);
    const rz::Table tab = rz::table(s.w, w);
    for (int32_t i = 0; i < h; ++i) {
        const rz::VRow v = rz::vrow(s.h, h, i);
        const int32_t r = v.wy < 128 ? v.top : v.bottom;
        for (int32_t k = 0; k < w; ++k) {
            const int32_t x = tab.weight[k] < 128 ? tab.left[k] : tab.right[k];
            for (int32_t c = 0; c < s.ch; ++c) d.at(i, k, c) = s.at(r, x, c);
        }
    }
    return d;
}

// Chroma of the NV12 routes; (w, h) is the destination chroma size.
inline Plane<uint8_t> refChroma(const Plane<uint8_t>& s, int32_t w, int32_t h, Route route) {
    if (route == Route::General) return refNearest(s, w, h);
    Plane<uint8_t> d(w, h, 2, 5);
    const int64_t W = s.w, H = s.h;
    for (int64_t i = 0; i < h; ++i)
        for (int64_t k = 0; k < w; ++k)
            for (int64_t c = 0; c < 2; ++c) {
                int64_t v = 0;
                switch (route) {
                    case Route::Quarter: {
                        const int64_t r1 = 4 * i + 1, r2 = std::min<int64_t>(4 * i + 2, H - 1);
                        v = (s.at(r1, 4 * k + 1, c) + s.at(r1, 4 * k + 2, c) + s.at(r2, 4 * k + 1, c) +
                             s.at(r2, 4 * k + 2, c)) >> 2;
                        break;
                    }
                    case Route::Down2:
                        v = (s.at(2 * i, 2 * k, c) + s.at(2 * i, 2 * k + 1, c) + s.at(2 * i + 1, 2 * k, c) +
                             s.at(2 * i + 1, 2 * k + 1, c) + 2) >> 2;
                        break;
                    case Route::Up2: {
                        if (i == 0 || i == 2 * H - 1) {
                            v = rz::h2(s, i / 2, k, c);
                            break;
                        }
                        // Row 2r - 1 lies nearer source row r - 1, row 2r nearer row r.
                        const int64_t r = (i + 1) / 2;
                        const int64_t n = (i % 2 == 1) ? r - 1 : r, f = (i % 2 == 1) ? r : r - 1;
                        if (k == 0 || k == 2 * W - 1) {
                            v = s.at(n, k == 0 ? 0 : W - 1, c);
                            break;
                        }
                        const int64_t x = (k - 1) / 2;
                        const int64_t a = s.at(n, x, c), b = s.at(n, x + 1, c), p = s.at(f, x, c), q = s.at(f, x + 1, c);
                        v = (k % 2 == 1) ? (9 * a + 3 * b + 3 * p + q + 8) >> 4 : (3 * a + 9 * b + p + 3 * q + 8) >> 4;
                        break;
                    }
                    case Route::Up4: {
                        int64_t u, l, ph;
                        if (i <= 1 || i >= 4 * H - 2) {
                            u = l = (i <= 1) ? 0 : H - 1;
                            ph = 0;
                        } else {
                            u = (i - 2) / 4;
                            l = u + 1;
                            ph = (i - 2) % 4;
                        }
                        v = rz::d8((7 - 2 * ph) * rz::h4(s, u, k, c) + (2 * ph + 1) * rz::h4(s, l, k, c));
                        break;
                    }
                    case Route::General:
                        break;
                }
                d.at(i, k, c) = static_cast<uint8_t>(v);
            }
    return d;
}

// The whole NV12/NV21 destination.
inline Yuv<uint8_t> refNv12(const Yuv<uint8_t>& s, int32_t w, int32_t h) {
    const Route route = nv12Route(s.y.w, s.y.h, w, h);
    Yuv<uint8_t> d(w, h);
    d.y = refLuma(s.y, w, h, route);
    d.uv = refChroma(s.uv, w / 2, h / 2, route);
    return d;
}

// P010/P016: luma by the 16-bit resizer, chroma by nearest sampling of 4-byte units.
inline Yuv<uint16_t> refP010(const Yuv<uint16_t>& s, int32_t w, int32_t h) {
    Yuv<uint16_t> d(w, h);
    d.y = rz::refResize<uint16_t>(s.y, w, h, OZI_P010, 5);
    d.uv = refNearest(s.uv, w / 2, h / 2);
    return d;
}

// RGBA (4 channels) into BGR (3 channels): bilinear with 8-bit weights, the channel order reversed.
inline Plane<uint8_t> refRgbaToBgr(const Plane<uint8_t>& s, int32_t w, int32_t h) {
    Plane<uint8_t> d(w, h, 3, 5);
    const rz::Table tab = rz::table(s.w, w);
    for (int32_t i = 0; i < h; ++i) {
        const rz::VRow v = rz::vrow(s.h, h, i);
        for (int32_t k = 0; k < w; ++k)
            for (int32_t j = 0; j < 3; ++j) {
                const auto hp = [&](int32_t r) {
                    const int64_t wx = tab.weight[k];
                    return (256 - wx) * s.at(r, tab.left[k], 2 - j) + wx * s.at(r, tab.right[k], 2 - j);
                };
                d.at(i, k, j) = static_cast<uint8_t>(rz::blend<uint8_t>(hp(v.top), hp(v.bottom), v.wy));
            }
    }
    return d;
}

// ---- comparisons ----------------------------------------------------------------------------

// First differing sample of rows [first, last) as text, empty when they agree.
template <typename T>
std::string firstDiff(const Plane<T>& got, const Plane<T>& want, int32_t first, int32_t last) {
    for (int32_t r = first; r < last; ++r)
        for (int32_t x = 0; x < got.w; ++x)
            for (int32_t c = 0; c < got.ch; ++c)
                if (got.at(r, x, c) != want.at(r, x, c))
                    return "row " + std::to_string(r) + " col " + std::to_string(x) + " ch " + std::to_string(c) +
                           ": " + std::to_string(int64_t(got.at(r, x, c))) + " want " +
                           std::to_string(int64_t(want.at(r, x, c)));
    return {};
}

// Rows (from -margin to h + margin - 1, padding included) that differ from a canary-filled plane.
template <typename T>
std::set<int32_t> touchedRows(const Plane<T>& p, T canary) {
    std::set<int32_t> rows;
    for (int32_t r = -p.margin; r < p.h + p.margin; ++r) {
        const T* row = p.row(r);
        for (int64_t x = 0; x < p.stride; ++x)
            if (row[x] != canary) {
                rows.insert(r);
                break;
            }
    }
    return rows;
}

}  // namespace yuvref

#endif
