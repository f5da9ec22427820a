// CPU references of the kernels of "relight" and "rotate_rgb", written from their formulas, and the
// host-side planes they work on. Shared by the kernel tests and the runtime operation tests.
#ifndef TESTS_OCL_PROGRAMS_KERNEL_REFERENCE_H
#define TESTS_OCL_PROGRAMS_KERNEL_REFERENCE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace cltest {

// An 8-bit plane of w x h pixels with `ch` bytes per pixel, rows packed.
struct Plane {
    int w = 0;
    int h = 0;
    int ch = 1;
    // Row by row with channels interleaved: for w = 4 and ch = 2, channel 1 of pixel (1, 2) is at
    // (2 * 4 + 1) * 2 + 1 = 19.
    std::vector<uint8_t> px;
    Plane() = default;
    // The size_t cast comes first, so the product is not computed in int.
    Plane(int w_, int h_, int ch_ = 1, uint8_t fill = 0) : w(w_), h(h_), ch(ch_), px(size_t(w_) * h_ * ch_, fill) {}
    // Does no bounds check; coordinates that may leave the plane go through atc.
    uint8_t& at(int x, int y, int c = 0) { return px[(size_t(y) * w + x) * ch + c]; }
    uint8_t at(int x, int y, int c = 0) const { return px[(size_t(y) * w + x) * ch + c]; }
    // Clamp-to-edge read.
    uint8_t atc(int x, int y, int c = 0) const {
        // std::clamp needs its lower bound not above the upper one, so the plane must be at least
        // 1 x 1.
        return at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1), c);
    }
};

// Four floats per pixel.
struct Layer {
    int w = 0;
    int h = 0;
    std::vector<float> px;
    Layer() = default;
    Layer(int w_, int h_, float fill = 0.f) : w(w_), h(h_), px(size_t(w_) * h_ * 4, fill) {}
    float& at(int x, int y, int c) { return px[(size_t(y) * w + x) * 4 + c]; }
    float at(int x, int y, int c) const { return px[(size_t(y) * w + x) * 4 + c]; }
    float atc(int x, int y, int c) const { return at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1), c); }
};

// The same seed gives the same plane on each run. Values are drawn as int because the standard
// distribution does not support 8-bit types; lo and hi must stay within 0 to 255.
inline Plane randomPlane(int w, int h, int ch, uint32_t seed, int lo = 0, int hi = 255) {
    Plane p(w, h, ch);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto& v : p.px) v = static_cast<uint8_t>(d(rng));
    return p;
}

inline Layer randomLayer(int w, int h, uint32_t seed, float lo, float hi) {
    Layer l(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (auto& v : l.px) v = d(rng);
    return l;
}

// Bytes (first, second) of a chroma pair, swapped for NV21 when asked.
inline void chromaUV(const Plane& uv, int cx, int cy, bool swap, float& u, float& v) {
    // The clamped read covers odd luma sizes: with W = 5 and two chroma columns, pixel 4 asks for
    // column 2 and gets column 1.
    u = uv.atc(cx, cy, swap ? 1 : 0);
    v = uv.atc(cx, cy, swap ? 0 : 1);
}

// The 0.5 is a rounding term for a later truncation, and the results may lie outside 0 to 255
// until the caller clamps them. Neutral chroma keeps grey: y = 100 with u = v = 128 gives 100.5 in
// all three channels, since 1.05828 * 128 equals (0.34414 + 0.71414) * 128.
inline void yuvToRgb(float y, float u, float v, float rgb[3]) {
    rgb[0] = y + 1.402f * (v - 128.0f) + 0.5f;
    rgb[1] = y + 1.05828f * 128.0f - 0.34414f * u - 0.71414f * v + 0.5f;
    rgb[2] = y + 1.772f * (u - 128.0f) + 0.5f;
}

// Clamps before the cast, because converting an out-of-range float to uint8_t is undefined. The
// cast truncates, so callers that want rounding add 0.5 first.
inline uint8_t clampByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Bilinear value at a normalised position with the texel centres of a linear clamp-to-edge sampler.
inline uint8_t bilinear(const Plane& p, float px, float py, int c) {
    // Texel i has its centre at (i + 0.5) / w: for w = 4, px = 0.375 gives u = 1.0, exactly texel
    // 1.
    const float u = px * p.w - 0.5f;
    const float v = py * p.h - 0.5f;
    // Needs floor, not truncation: u = -0.5 must give i0 = -1 and a = 0.5, whereas truncation
    // would give 0 and a negative weight.
    const int i0 = static_cast<int>(std::floor(u));
    const int j0 = static_cast<int>(std::floor(v));
    const float a = u - i0;
    const float b = v - j0;
    const float s = (1 - a) * (1 - b) * p.atc(i0, j0, c) + a * (1 - b) * p.atc(i0 + 1, j0, c) +
                    (1 - a) * b * p.atc(i0, j0 + 1, c) + a * b * p.atc(i0 + 1, j0 + 1, c);
    return clampByte(s + 0.5f);
}

// Minimum over the (2 k + 1)^2 window with clamp-to-edge reads; 255 for a negative k.
// The padded crop of net_pre_input_v1: crop pixel (x, y) shows frame pixel (x1 + x - padW, y1 + y -
// padH) beyond the letterbox and inside the frame, black elsewhere (luma 0, chroma 128, mask 0); the
// mask is at a quarter of the frame's resolution; a chroma texel holds the chroma of its block's first
// source position (clamped to the frame, then to the chroma plane) when any pixel of the block shows
// the frame. outY, outUV, outMask give the crop's size.
struct CropSpec {
    int x1, y1, padW, padH;
};
inline void paddedCropRef(const Plane& y, const Plane& uv, const Plane& mask, const CropSpec& c, Plane& outY,
                          Plane& outUV, Plane& outMask) {
    const auto shown = [&](int ox, int oy) {
        const int col = c.x1 + ox - c.padW, row = c.y1 + oy - c.padH;
        return ox >= c.padW && oy >= c.padH && row >= 0 && row < y.h && col >= 0 && col < y.w;
    };
    for (int oy = 0; oy < outY.h; ++oy) {
        for (int ox = 0; ox < outY.w; ++ox) {
            const bool in = shown(ox, oy);
            const int col = c.x1 + ox - c.padW, row = c.y1 + oy - c.padH;
            outY.at(ox, oy) = in ? y.at(col, row) : 0;
            outMask.at(ox, oy) = in ? mask.at(col / 4, row / 4) : 0;
        }
    }
    for (int by = 0; by < outUV.h; ++by) {
        for (int bx = 0; bx < outUV.w; ++bx) {
            const int ox = 2 * bx, oy = 2 * by;
            const bool any = shown(ox, oy) || shown(ox + 1, oy) || shown(ox, oy + 1) || shown(ox + 1, oy + 1);
            const int cc = std::clamp(c.x1 + ox - c.padW, 0, y.w - 1), cr = std::clamp(c.y1 + oy - c.padH, 0, y.h - 1);
            for (int k = 0; k < 2; ++k) outUV.at(bx, by, k) = any ? uv.atc(cc / 2, cr / 2, k) : 128;
        }
    }
}

// Minimum over the (2 k + 1)^2 window with clamp-to-edge reads; 255 for a negative k.
inline Plane dilateRef(const Plane& mask, int halfKernel) {
    Plane out(mask.w, mask.h);
    // A window reaching the longer side already covers the whole plane, so a larger one only
    // repeats edge pixels and costs time.
    const int k = std::min(halfKernel, std::max(mask.w, mask.h));
    for (int y = 0; y < mask.h; ++y) {
        for (int x = 0; x < mask.w; ++x) {
            // This start value is what remains when k is negative and the window loops do not run.
            uint8_t m = 255;
            for (int j = y - k; j <= y + k; ++j) {
                for (int i = x - k; i <= x + k; ++i) m = std::min(m, mask.atc(i, j));
            }
            out.at(x, y) = m;
        }
    }
    return out;
}

// Sum over the window cut to the image, divided by the full window's size (or by `size` when given;
// at least 1), truncated and limited to 255.
inline Plane boxBlurRef(const Plane& src, int r, int64_t size = -1) {
    Plane out(src.w, src.h);
    const double div = size < 0 ? double(2 * r + 1) * (2 * r + 1) : double(std::max<int64_t>(size, 1));
    for (int y = 0; y < src.h; ++y) {
        for (int x = 0; x < src.w; ++x) {
            double sum = 0;
            for (int j = std::max(y - r, 0); j <= std::min(y + r, src.h - 1); ++j) {
                for (int i = std::max(x - r, 0); i <= std::min(x + r, src.w - 1); ++i) sum += src.at(i, j);
            }
            out.at(x, y) = static_cast<uint8_t>(std::min(std::floor(sum / div), 255.0));
        }
    }
    return out;
}

// Read position P (luma, mask) and chroma position Q of output pixel (x, y) of a W x H output.
struct Pos {
    int x, y;
};
// For quarter turns the source is H wide and W high. With turn 90 and W = 4, output (0, 0) reads
// source (0, 3), the bottom-left corner, so the picture turns clockwise. Any other turn value
// means no rotation.
inline Pos posP(int turn, int x, int y, int W, int H) {
    switch (turn) {
        case 90: return {y, W - 1 - x};
        case 180: return {W - 1 - x, H - 1 - y};
        case 270: return {H - 1 - y, x};
        default: return {x, y};
    }
}
// Halves first and mirrors afterwards, so both pixels of a pair share a chroma sample: with W = 4
// and turn 180, x = 0 and 1 read column 1, x = 2 and 3 read column 0.
inline Pos posQ(int turn, int x, int y, int W, int H) {
    switch (turn) {
        case 90: return {y / 2, W / 2 - 1 - x / 2};
        case 180: return {W / 2 - 1 - x / 2, H / 2 - 1 - y / 2};
        case 270: return {H / 2 - 1 - y / 2, x / 2};
        default: return {x / 2, y / 2};
    }
}
inline bool quarter(int turn) { return turn == 90 || turn == 270; }

// Reference of blending_v1_buf_yuv (spot present) and blending_v2_buf_yuv (spot absent).
struct BlendRef {
    // The inputs are held by reference and pointer, so they must outlive this object.
    const Plane& y;
    const Plane& uv;
    const Plane& mask;
    const Layer& point;
    const Layer* spot;
    float i1, i2;
    // Scale from the picture to the light layers and the mask: pixel px lies at px / W * S in
    // them.
    int S;
    bool nv21;

    void light(const Layer& l, float sx, float sy, float out[3]) const {
        // Positions are never negative, so int() acts as floor. The right neighbour may reach S
        // itself; in a layer S wide, atc brings it back to the last column.
        const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, S), y1 = std::min(y0 + 1, S);
        const float a = sx - x0, b = sy - y0;
        for (int c = 0; c < 3; ++c) {
            out[c] = (1 - a) * (1 - b) * l.atc(x0, y0, c) + a * (1 - b) * l.atc(x1, y0, c) +
                     (1 - a) * b * l.atc(x0, y1, c) + a * b * l.atc(x1, y1, c);
        }
    }

    // Strides are in bytes and may exceed the row width; bytes beyond the picture are left as they
    // were.
    void run(std::vector<uint8_t>& dY, int strideY, std::vector<uint8_t>& dUV, int strideUV) const {
        const int W = y.w, H = y.h;
        const float fX = 1.0f / W, fY = 1.0f / H, Sf = float(S);
        // The weights sum to 1, and so do their 3 x 3 products, which keeps w between 0 and 1.
        const float tw[3] = {0.25f, 0.5f, 0.25f};
        for (int py = 0; py < H; ++py) {
            for (int px = 0; px < W; ++px) {
                float u, v, src[3];
                chromaUV(uv, px / 2, py / 2, nv21, u, v);
                yuvToRgb(y.at(px, py), u, v, src);
                float sum = 0;
                for (int j = 0; j < 3; ++j) {
                    for (int i = 0; i < 3; ++i) {
                        // Neighbours are clamped in picture pixels before scaling to the mask.
                        // With W = 8 and S = 4, column 5 falls on 2.5 and reads mask column 2.
                        const int ax = std::clamp(px + i - 1, 0, W - 1), by = std::clamp(py + j - 1, 0, H - 1);
                        const int mx = int(std::floor(ax * fX * Sf)), my = int(std::floor(by * fY * Sf));
                        sum += tw[i] * tw[j] * mask.atc(mx, my);
                    }
                }
                const float w = sum / 255.0f;
                const float sx = px * fX * Sf, sy = py * fY * Sf;
                float p[3], s[3] = {0, 0, 0};
                light(point, sx, sy, p);
                if (spot) light(*spot, sx, sy, s);
                float rgb[3];
                for (int c = 0; c < 3; ++c) {
                    const float value = src[c] + i1 * p[c] + (spot ? i2 * s[c] : 0.0f);
                    // A mask of 0 keeps the source colour. The truncation completes the rounding
                    // begun in yuvToRgb: source 100.5, w = 0.5 and 20 of added light mix to 110.5
                    // and give 110.
                    rgb[c] = float(unsigned(std::clamp((1 - w) * src[c] + w * value, 0.0f, 255.0f)));
                }
                dY[size_t(py) * strideY + px] = uint8_t(0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]);
                // Chroma comes from the top-left pixel of each 2 x 2 block, not from an average.
                // The last two conditions skip an odd last column or row, which has no chroma
                // pair.
                if (px % 2 == 0 && py % 2 == 0 && px / 2 < W / 2 && py / 2 < H / 2) {
                    const int U = std::clamp(int(-0.1687f * rgb[0] - 0.3313f * rgb[1] + 0.5f * rgb[2] + 128.0f + 0.5f), 0, 255);
                    const int V = std::clamp(int(0.5f * rgb[0] - 0.4187f * rgb[1] - 0.0813f * rgb[2] + 128.0f + 0.5f), 0, 255);
                    // px is even here, so it is also the byte offset of the two-byte pair.
                    uint8_t* d = &dUV[size_t(py / 2) * strideUV + px];
                    d[0] = uint8_t(nv21 ? V : U);
                    d[1] = uint8_t(nv21 ? U : V);
                }
            }
        }
    }
};

inline void expectNear(const Plane& got, const Plane& want, int tol, const char* what) {
    ASSERT_EQ(got.px.size(), want.px.size());
    // bad counts values beyond the tolerance, off counts any difference. At most 1 % may differ at
    // all: 10 of 1000 values, and none in a plane of fewer than 100.
    int bad = 0, off = 0;
    for (int y = 0; y < want.h; ++y) {
        for (int x = 0; x < want.w; ++x) {
            for (int c = 0; c < want.ch; ++c) {
                off += got.at(x, y, c) != want.at(x, y, c);
                // bad++ runs for each value beyond the tolerance, but only the first five are
                // printed.
                if (std::abs(int(got.at(x, y, c)) - int(want.at(x, y, c))) > tol && bad++ < 5) {
                    ADD_FAILURE() << what << " at (" << x << ", " << y << ", " << c << "): " << int(got.at(x, y, c))
                                  << " want " << int(want.at(x, y, c));
                }
            }
        }
    }
    EXPECT_EQ(bad, 0) << what;
    // Rounding differences are rare; a systematic error (a lost rounding term) moves most values.
    EXPECT_LE(off * 100, int(want.px.size())) << what << ": " << off << " values off by 1";
}

// Treats the bytes as a plane one row high, so the x in a failure message is the byte offset.
// Stride padding is compared as well, and a length mismatch is caught by the size check in
// expectNear.
inline void expectBytesNear(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tol, const char* what) {
    Plane g(int(got.size()), 1), w(int(want.size()), 1);
    g.px = got;
    w.px = want;
    expectNear(g, w, tol, what);
}

}  // namespace cltest

#endif
