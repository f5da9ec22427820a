// Watermark: glyph placement, contrast ink, line and column limits, clipping at the plane's edges,
// and the quarter-turn plane copy, against a reference written here from the drawing rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ylog.h"
#include "utils/qmr_debug.h"
#include "utils/qmr_watermark.h"

namespace {

// The capital A of the face, as the library documents it.
const uint8_t kGlyphA[16] = {0x00, 0x00, 0x00, 0x10, 0x10, 0x18, 0x28, 0x28,
                             0x24, 0x3C, 0x44, 0x42, 0x42, 0xE7, 0x00, 0x00};

const uint8_t* glyphOf(unsigned char c) { return c == 'A' ? kGlyphA : qmr::watermarkGlyph(c); }

// An NV12 image whose luma rows are `stride` apart, with `guard` spare rows after the luma plane
// that nothing may touch.
struct Nv12 {
    int w, h, stride;
    std::vector<uint8_t> luma;  // stride x (h + guard)
    std::vector<uint8_t> chroma;
    Nv12(int w_, int h_, int stride_, uint8_t fill, int guard = 0)
        : w(w_), h(h_), stride(stride_), luma(static_cast<size_t>(stride_) * (h_ + guard), fill),
          chroma(static_cast<size_t>(stride_) * ((h_ + 1) / 2), 0x80) {}
    YImage image() {
        YImage img{};
        img.format = 17;
        img.width = w;
        img.height = h;
        img.data[0] = luma.data();
        img.data[1] = chroma.data();
        img.stride[0] = stride;
        img.stride[1] = stride;
        return img;
    }
    uint8_t& at(int x, int y) { return luma[static_cast<size_t>(y) * stride + x]; }
};

// Reference drawing on a plane: cells of 16s x 32s, lines 32s + 16 apart; the ink is the contrast to
// the mean of the part of the cell inside the plane; nothing outside the plane is touched.
void refStamp(std::vector<uint8_t>& px, long W, long H, long stride, const std::string& text, YPoint pos, long s) {
    const long x0 = (pos.x >= 0 && pos.x < W) ? pos.x : 0;
    const long y0 = (pos.y >= 0 && pos.y < H) ? pos.y : 0;
    const long hh = H - y0;
    const long lines = hh - 32 * s >= 16 ? hh / (32 * s + 16) + (hh % (32 * s + 16)) / (32 * s) : 1;
    const long perLine = W - x0 >= 16 * s ? (W - x0) / (16 * s) : 1;
    long line = 0, col = 0;
    for (unsigned char c : text) {
        if (c == 0) break;
        if (c == '\n') {
            col = 0;
            if (++line >= lines) break;
            continue;
        }
        if (col >= perLine) {
            col = 0;
            if (++line >= lines) break;
        }
        const long cx = x0 + 16 * s * col, cy = y0 + (32 * s + 16) * line;
        ++col;
        const uint8_t* g = c < 128 ? glyphOf(c) : nullptr;
        if (g == nullptr) continue;
        long sum = 0, n = 0;
        for (long y = cy; y < cy + 32 * s && y < H; ++y)
            for (long x = cx; x < cx + 16 * s && x < W; ++x) sum += px[y * stride + x], ++n;
        const uint8_t ink = sum < 128 * n ? 0xFF : 0x00;
        for (long y = 0; y < 32 * s && cy + y < H; ++y) {
            for (long x = 0; x < 16 * s && cx + x < W; ++x) {
                if ((g[y / (2 * s)] >> (7 - x / (2 * s))) & 1) px[(cy + y) * stride + cx + x] = ink;
            }
        }
    }
}

// Reference quarter turns of a tight plane.
std::vector<uint8_t> turn90(const std::vector<uint8_t>& p, int W, int H) {  // to H wide, W high
    std::vector<uint8_t> d(p.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) d[static_cast<size_t>(W - 1 - x) * H + y] = p[static_cast<size_t>(y) * W + x];
    return d;
}
std::vector<uint8_t> turn270(const std::vector<uint8_t>& p, int W, int H) {
    std::vector<uint8_t> d(p.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) d[static_cast<size_t>(x) * H + (H - 1 - y)] = p[static_cast<size_t>(y) * W + x];
    return d;
}

class Watermark : public ::testing::Test {
protected:
    void SetUp() override { zplat::setLogStderr(false); }
    void TearDown() override { zplat::setLogStderr(true); }
};

TEST_F(Watermark, FontBlanksAndTheCapitalA) {
    for (int c = 0; c <= 32; ++c) {
        const uint8_t* g = qmr::watermarkGlyph(c);
        ASSERT_NE(g, nullptr);
        for (int r = 0; r < 16; ++r) EXPECT_EQ(g[r], 0) << c;
    }
    for (int r = 0; r < 16; ++r) EXPECT_EQ(qmr::watermarkGlyph(127)[r], 0);
    EXPECT_EQ(std::memcmp(qmr::watermarkGlyph('A'), kGlyphA, 16), 0);
    for (int c = 33; c < 127; ++c) {
        int ink = 0;
        for (int r = 0; r < 16; ++r) ink |= qmr::watermarkGlyph(c)[r];
        EXPECT_NE(ink, 0) << "glyph " << c << " is blank";
    }
    EXPECT_EQ(qmr::watermarkGlyph(128), nullptr);
    EXPECT_EQ(qmr::watermarkGlyph(-1), nullptr);
}

TEST_F(Watermark, CapitalAOnABrightCell) {
    Nv12 img(64, 48, 64, 200);
    YImage yi = img.image();
    ASSERT_EQ(qmr::Debug::addWatermark("A", yi, {0, 0}, 1), 0);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool ink = y < 32 && x < 16 && ((kGlyphA[y / 2] >> (7 - x / 2)) & 1);
            ASSERT_EQ(img.at(x, y), ink ? 0x00 : 200) << x << "," << y;
        }
    }
    for (uint8_t c : img.chroma) ASSERT_EQ(c, 0x80);
}

TEST_F(Watermark, InkContrastsWithEachCell) {
    // Left cell dark, right cell bright: white ink on the first, black on the second.
    Nv12 img(32, 32, 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 16; x < 32; ++x) img.at(x, y) = 230;
    img.at(0, 0) = 127;  // still a dark mean
    YImage yi = img.image();
    ASSERT_EQ(qmr::Debug::addWatermark("MM", yi, {0, 0}, 1), 0);
    int white = 0, black = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const uint8_t v = img.at(x, y);
            if (x < 16) {
                EXPECT_TRUE(v == 0 || v == 0xFF || (x == 0 && y == 0));
                white += v == 0xFF;
            } else {
                EXPECT_TRUE(v == 230 || v == 0);
                black += v == 0;
            }
        }
    }
    EXPECT_GT(white, 0);
    EXPECT_EQ(white, black);  // the same glyph twice
}

TEST_F(Watermark, ColumnsLinesAndNewlines) {
    struct Case {
        const char* what;
        int w, h;
        std::string text;
        YPoint pos;
        int scale;
    };
    const Case kCases[] = {
        {"four per line, one line: the fifth is not drawn", 64, 48, "ABCDE", {0, 0}, 1},
        {"a leading newline ends the text without a second line", 64, 48, "\nAB", {0, 0}, 1},
        {"wrap onto a second line", 48, 100, "Hello, world", {0, 0}, 1},
        {"last line needs no gap below it", 40, 80, "abcdefgh", {0, 0}, 1},
        {"origin inside the image", 100, 120, "Hi\nyou!", {3, 5}, 2},
        {"origin outside falls back to 0", 60, 60, "Zq", {-4, 500}, 1},
        {"codes above 127 keep their cells", 64, 40, "\xC3\xA9" "A", {0, 0}, 1},
        {"a zero byte ends the text", 64, 40, std::string("AB\0CD", 5), {0, 0}, 1},
        {"scale 3", 100, 100, "g{", {1, 1}, 3},
    };
    std::mt19937 rng(7);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Nv12 img(c.w, c.h, c.w + 3, 0);
        for (uint8_t& v : img.luma) v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> want = img.luma;
        refStamp(want, c.w, c.h, img.stride, c.text, c.pos, c.scale);
        YImage yi = img.image();
        ASSERT_EQ(qmr::Debug::addWatermark(c.text, yi, c.pos, c.scale), 0);
        EXPECT_EQ(img.luma, want);
    }

    // The fifth character of the first case is really dropped, not drawn over the fourth.
    Nv12 a(64, 48, 64, 90), b(64, 48, 64, 90);
    YImage ya = a.image(), yb = b.image();
    qmr::Debug::addWatermark("ABCDE", ya, {0, 0}, 1);
    qmr::Debug::addWatermark("ABCD", yb, {0, 0}, 1);
    EXPECT_EQ(a.luma, b.luma);
    Nv12 blank(64, 48, 64, 90);
    YImage yn = blank.image();
    qmr::Debug::addWatermark("\nAB", yn, {0, 0}, 1);
    EXPECT_EQ(blank.luma, std::vector<uint8_t>(blank.luma.size(), 90));
}

TEST_F(Watermark, CellsPastTheEdgeAreClipped) {
    struct Case {
        int w, h;
        YPoint pos;
        int scale;
        bool drawn;  // whether any glyph pixel falls inside the plane
    };
    // A plane smaller than one cell, a cell starting near the corner, an enormous scale (whose
    // visible part lies in the blank top rows of the glyphs).
    const Case kCases[] = {{10, 12, {0, 0}, 1, true},
                           {20, 20, {12, 8}, 1, true},
                           {33, 17, {0, 0}, 1000000, false},
                           {5, 70, {4, 0}, 2, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const int stride = c.w + 5;
        const int guard = 4;
        Nv12 img(c.w, c.h, stride, 10, guard);
        std::vector<uint8_t> want = img.luma;
        refStamp(want, c.w, c.h, stride, "W#@", c.pos, c.scale);
        YImage yi = img.image();
        ASSERT_EQ(qmr::Debug::addWatermark("W#@", yi, c.pos, c.scale), 0);
        EXPECT_EQ(img.luma, want);
        for (int y = 0; y < c.h + guard; ++y) {
            for (int x = 0; x < stride; ++x) {
                if (x >= c.w || y >= c.h) {
                    ASSERT_EQ(img.at(x, y), 10) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(img.luma != std::vector<uint8_t>(img.luma.size(), 10), c.drawn);
    }
}

TEST_F(Watermark, RotatedTextRunsDownTheImage) {
    const int W = 40, H = 70;
    Nv12 img(W, H, W, 0);
    std::mt19937 rng(3);
    for (uint8_t& v : img.luma) v = static_cast<uint8_t>(rng() % 256);
    // Drawn on the counter-clockwise turn (H wide, W high), then turned back.
    std::vector<uint8_t> turned = turn90(img.luma, W, H);
    refStamp(turned, H, W, H, "AB1", {2, 1}, 1);
    const std::vector<uint8_t> want = turn270(turned, H, W);
    YImage yi = img.image();
    ASSERT_EQ(qmr::Debug::addWatermark("AB1", yi, {2, 1}, 1, true), 0);
    EXPECT_EQ(img.luma, want);
}

TEST_F(Watermark, RefusesOtherImagesAndEmptyText) {
    Nv12 img(32, 32, 32, 50);
    zplat::startLogCapture();
    YImage gray = img.image();
    gray.format = 9;
    EXPECT_EQ(qmr::Debug::addWatermark("A", gray, {0, 0}, 1), 3);
    YImage noChroma = img.image();
    noChroma.data[1] = nullptr;
    EXPECT_EQ(qmr::Debug::addWatermark("A", noChroma, {0, 0}, 1), 3);
    YImage ok = img.image();
    EXPECT_EQ(qmr::Debug::addWatermark("", ok, {0, 0}, 1), 3);
    YImage narrow = img.image();
    narrow.stride[0] = 31;
    EXPECT_EQ(qmr::Debug::addWatermark("A", narrow, {0, 0}, 1), 3);
    EXPECT_TRUE(zplat::logContains("invalid param!"));
    EXPECT_TRUE(zplat::logContains("img wid   32 hei   32 str   32 data"));
    zplat::stopLogCapture();
    EXPECT_EQ(qmr::Debug::addWatermark("A", ok, {0, 0}, 0), 0);  // scale below 1 draws nothing
    EXPECT_EQ(qmr::Debug::addWatermark("A", ok, {0, 0}, -3, true), 0);
    EXPECT_EQ(img.luma, std::vector<uint8_t>(img.luma.size(), 50));
}

TEST(RotatePlane, QuarterTurnsAndRoundTrip) {
    // 3 x 2 source: 90 maps (x, y) to (y, 2 - x), 270 maps it to (1 - y, x).
    uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    uint8_t dst[6] = {};
    YImage s{}, d{};
    s.format = d.format = 9;
    s.width = 3, s.height = 2, s.stride[0] = 3, s.data[0] = src;
    d.width = 2, d.height = 3, d.stride[0] = 2, d.data[0] = dst;
    ASSERT_EQ(qmr::rotatePlane(s, d, 90), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{3, 6, 2, 5, 1, 4}));
    ASSERT_EQ(qmr::rotatePlane(s, d, 270), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{4, 1, 5, 2, 6, 3}));

    // Round trip over tiles and padded strides.
    const int W = 133, H = 71;
    std::vector<uint8_t> a(static_cast<size_t>(W + 3) * H), b(static_cast<size_t>(H + 5) * W), c(a.size(), 0);
    std::mt19937 rng(11);
    for (uint8_t& v : a) v = static_cast<uint8_t>(rng());
    YImage ia{}, ib{}, ic{};
    ia.width = W, ia.height = H, ia.stride[0] = W + 3, ia.data[0] = a.data();
    ib.width = H, ib.height = W, ib.stride[0] = H + 5, ib.data[0] = b.data();
    ic = ia;
    ic.data[0] = c.data();
    ASSERT_EQ(qmr::rotatePlane(ia, ib, 90), 0);
    ASSERT_EQ(qmr::rotatePlane(ib, ic, 270), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(c[y * (W + 3) + x], a[y * (W + 3) + x]);

    // Other angles and a destination too small copy nothing.
    std::fill(dst, dst + 6, 0);
    EXPECT_EQ(qmr::rotatePlane(s, d, 180), 3);
    EXPECT_EQ(qmr::rotatePlane(s, d, 0), 3);
    d.height = 2;
    EXPECT_EQ(qmr::rotatePlane(s, d, 90), 3);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), std::vector<uint8_t>(6, 0));
}

}  // namespace
