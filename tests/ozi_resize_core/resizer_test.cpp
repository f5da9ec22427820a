// Per-type resizer: every path and element type against the reference model, uniform images at the
// extreme values, band partitions with canary rows, the worked examples and the entry's failures.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "alloc_fault.h"
#include "oziBase/ozi_resizer.h"
#include "platform/ylog.h"
#include "resize_ref.h"

namespace {

template <typename T>
int resize(rz::Plane<T>& s, rz::Plane<T>& d, uint32_t f, int32_t first, int32_t last) {
    YImage si = s.image(f), di = d.image(f);
    return oziResizeTyped<T>(nullptr, &si, &di, first, last, s.ch);
}

struct Geometry {
    int32_t sw, sh, dw, dh;
};

std::string describe(const Geometry& g, int32_t ch, uint32_t f) {
    return std::to_string(g.sw) + "x" + std::to_string(g.sh) + " -> " + std::to_string(g.dw) + "x" +
           std::to_string(g.dh) + " ch " + std::to_string(ch) + " format " + std::to_string(f);
}

// Geometries of every path; no width a multiple of 16, several wide enough for the vector loops.
const std::vector<Geometry> kGeometries = {
    {37, 9, 37, 9},                                          // copy
    {54, 14, 27, 7},    {70, 6, 35, 3},    {14, 14, 7, 7},    // exact 2:1, and below width 16
    {68, 16, 17, 4},    {140, 8, 35, 2},   {8, 8, 2, 2},      // exact 4:1, and below width 16
    {13, 7, 26, 14},    {41, 6, 82, 12},   {7, 4, 14, 8},     // exact 2x, and below width 8
    {11, 5, 44, 20},    {29, 4, 116, 16},  {9, 1, 36, 4},     // exact 4x, one source row
    {37, 23, 53, 31},   {53, 31, 37, 23},  {100, 3, 61, 2},   // general
    {5, 2, 9, 3},       {1, 1, 7, 5},      {17, 1, 3, 1},     {40, 30, 40, 17}, {20, 7, 40, 13},
};

struct TypeCase {
    int32_t ch;
    uint32_t format;
};

template <typename T>
void checkAgainstReference(const std::vector<TypeCase>& cases) {
    std::mt19937 rng(1234);
    for (const auto& tc : cases) {
        for (const auto& g : kGeometries) {
            rz::Plane<T> s(g.sw, g.sh, tc.ch, 3);
            rz::fillRandom(s, rng);
            const rz::Plane<T> ref = rz::refResize(s, g.dw, g.dh, tc.format, 5);
            rz::Plane<T> d(g.dw, g.dh, tc.ch, 5);
            rz::fillRandom(d, rng);
            rz::Plane<T> before = d;
            ASSERT_EQ(resize(s, d, tc.format, 0, g.dh), 0) << describe(g, tc.ch, tc.format);
            for (int64_t r = 0; r < g.dh; ++r) {
                ASSERT_EQ(d.pixels(r), ref.pixels(r)) << describe(g, tc.ch, tc.format) << " row " << r;
            }
            // Padding columns and the canary rows around the destination are never written.
            for (int64_t r = -d.margin; r < g.dh + d.margin; ++r) {
                const bool inside = r >= 0 && r < g.dh;
                for (int64_t x = inside ? static_cast<int64_t>(g.dw) * tc.ch : 0; x < d.stride; ++x) {
                    ASSERT_EQ(d.row(r)[x], before.row(r)[x]) << describe(g, tc.ch, tc.format) << " row " << r;
                }
            }
        }
    }
}

TEST(Resizer, EveryPathMatchesTheReference8Bit) {
    checkAgainstReference<uint8_t>({{1, 9}, {3, 2}, {4, 7}, {1, 17}, {1, 18}, {3, 1}, {4, 4}});
}
TEST(Resizer, EveryPathMatchesTheReference16BitSigned) { checkAgainstReference<int16_t>({{1, 22}}); }
TEST(Resizer, EveryPathMatchesTheReference16BitUnsigned) {
    checkAgainstReference<uint16_t>({{1, 24}, {3, 54}, {3, 55}, {4, 52}, {4, 53}, {4, 16387}, {1, 8193}, {1, 8194}});
}
TEST(Resizer, EveryPathMatchesTheReference32Bit) {
    checkAgainstReference<int32_t>({{1, 21}, {3, 38}, {4, 39}});
    checkAgainstReference<uint32_t>({{1, 23}, {3, 23}, {4, 23}});
}

// ---- uniform images ---------------------------------------------------------------------------------

template <typename T>
void checkUniform(const std::vector<TypeCase>& cases) {
    for (const auto& tc : cases) {
        const int64_t mid = std::is_signed<T>::value ? -3 : 3;
        for (int64_t value : {rz::lo<T>(), rz::hi<T>(), rz::lo<T>() + 1, rz::hi<T>() - 1, mid}) {
            for (const auto& g : kGeometries) {
                rz::Plane<T> s(g.sw, g.sh, tc.ch, 2);
                std::fill(s.buf.begin(), s.buf.end(), static_cast<T>(value));
                rz::Plane<T> d(g.dw, g.dh, tc.ch, 2);
                ASSERT_EQ(resize(s, d, tc.format, 0, g.dh), 0);
                const std::vector<T> row(static_cast<size_t>(g.dw) * tc.ch, static_cast<T>(value));
                for (int64_t r = 0; r < g.dh; ++r)
                    ASSERT_EQ(d.pixels(r), row) << describe(g, tc.ch, tc.format) << " value " << value << " row " << r;
            }
        }
    }
}

TEST(Resizer, UniformImagesStayUniformAtTheExtremes) {
    checkUniform<uint8_t>({{1, 9}, {3, 2}, {4, 7}, {1, 17}});
    checkUniform<int16_t>({{1, 22}});
    checkUniform<uint16_t>({{1, 24}, {3, 54}, {4, 52}, {1, 8193}});
    checkUniform<int32_t>({{1, 21}, {3, 38}, {4, 39}});
    checkUniform<uint32_t>({{1, 23}});
}

// ---- bands ------------------------------------------------------------------------------------------

std::vector<std::pair<int32_t, int32_t>> partition(int32_t h, int32_t step) {
    std::vector<std::pair<int32_t, int32_t>> bands;
    for (int32_t a = 0; a < h; a += step) bands.emplace_back(a, std::min(h, a + step));
    return bands;
}

std::vector<std::pair<int32_t, int32_t>> randomPartition(int32_t h, std::mt19937& rng) {
    std::vector<std::pair<int32_t, int32_t>> bands;
    std::uniform_int_distribution<int32_t> step(1, 11);
    for (int32_t a = 0; a < h;) {
        const int32_t b = std::min(h, a + step(rng));
        bands.emplace_back(a, b);
        a = b;
    }
    return bands;
}

// Every band alone into a canary destination: the rows it changes. Together the bands must change
// each destination row exactly once, nothing around the image, and give the whole-image result.
template <typename T>
void checkBands(const Geometry& g, int32_t ch, uint32_t f) {
    std::mt19937 rng(99);
    rz::Plane<T> s(g.sw, g.sh, ch, 1);
    rz::fillRandom(s, rng);
    const rz::Plane<T> ref = rz::refResize(s, g.dw, g.dh, f, 2);
    rz::Plane<T> canary(g.dw, g.dh, ch, 2, 3);
    rz::fillRandom(canary, rng);

    std::vector<std::vector<std::pair<int32_t, int32_t>>> partitions;
    for (int32_t step : {1, 6, 8, 16, 32}) partitions.push_back(partition(g.dh, step));
    partitions.push_back(randomPartition(g.dh, rng));
    partitions.push_back(randomPartition(g.dh, rng));

    for (const auto& bands : partitions) {
        std::vector<int> writes(g.dh, 0);
        rz::Plane<T> whole = canary;
        for (const auto& [a, b] : bands) {
            rz::Plane<T> d = canary;
            ASSERT_EQ(resize(s, d, f, a, b), 0);
            ASSERT_EQ(resize(s, whole, f, a, b), 0);
            for (int64_t r = -d.margin; r < g.dh + d.margin; ++r) {
                if (d.rowEquals(r, canary)) continue;
                ASSERT_TRUE(r >= 0 && r < g.dh) << describe(g, ch, f) << " band [" << a << ", " << b << ") wrote row " << r;
                ++writes[r];
            }
        }
        for (int32_t r = 0; r < g.dh; ++r) {
            ASSERT_EQ(writes[r], 1) << describe(g, ch, f) << " row " << r << " with " << bands.size() << " bands";
            ASSERT_EQ(whole.pixels(r), ref.pixels(r)) << describe(g, ch, f) << " row " << r;
        }
    }
}

TEST(ResizerBands, PartitionsWriteEachRowOnceAndGiveTheWholeImage) {
    checkBands<uint8_t>({37, 23, 53, 71}, 1, 9);    // general
    checkBands<uint8_t>({21, 19, 42, 38}, 1, 9);    // exact 2x
    checkBands<uint8_t>({21, 19, 42, 38}, 3, 2);    // exact 2x by the general path, band still rounded
    checkBands<uint8_t>({21, 19, 42, 38}, 1, 17);   // NV12 luma, band still rounded
    checkBands<uint8_t>({19, 17, 76, 68}, 1, 9);    // exact 4x
    checkBands<uint8_t>({19, 17, 76, 68}, 4, 7);    // exact 4x by the general path
    checkBands<uint8_t>({50, 66, 25, 33}, 1, 9);    // exact 2:1
    checkBands<uint8_t>({68, 76, 17, 19}, 1, 9);    // exact 4:1
    checkBands<uint16_t>({19, 17, 38, 34}, 1, 24);  // 16-bit gray 2x
    checkBands<uint16_t>({19, 17, 38, 34}, 4, 52);  // 16-bit four-channel 2x
    checkBands<uint16_t>({11, 9, 44, 36}, 1, 24);   // 16-bit gray 4x
    checkBands<int16_t>({11, 9, 44, 36}, 1, 22);    // signed 16-bit gray 4x
    checkBands<int32_t>({10, 9, 20, 18}, 3, 38);    // 32-bit 2x
    checkBands<int32_t>({10, 9, 40, 36}, 4, 39);    // 32-bit 4x
    checkBands<uint32_t>({10, 9, 40, 36}, 1, 23);
}

// Rows each band writes, by the enlargement rules.
template <typename T>
std::vector<int32_t> rowsWritten(rz::Plane<T>& s, int32_t dw, int32_t dh, uint32_t f, int32_t a, int32_t b) {
    rz::Plane<T> d(dw, dh, s.ch, 0, 0);
    std::fill(d.buf.begin(), d.buf.end(), T(0xAB));
    const rz::Plane<T> before = d;
    EXPECT_EQ(resize(s, d, f, a, b), 0);
    std::vector<int32_t> rows;
    for (int32_t r = 0; r < dh; ++r)
        if (!d.rowEquals(r, before)) rows.push_back(r);
    return rows;
}

std::vector<int32_t> range(int32_t a, int32_t b) {
    std::vector<int32_t> v;
    for (int32_t r = a; r <= b; ++r) v.push_back(r);
    return v;
}

TEST(ResizerBands, EnlargementRowSets) {
    std::mt19937 rng(3);
    rz::Plane<uint8_t> s88(8, 8, 1);
    rz::fillRandom(s88, rng);
    // 2x: a band writes from max(first - 1, 0) to last - 2, and last - 1 at the bottom.
    EXPECT_EQ(rowsWritten(s88, 16, 16, 9, 0, 4), range(0, 2));
    EXPECT_EQ(rowsWritten(s88, 16, 16, 9, 4, 8), range(3, 6));
    EXPECT_EQ(rowsWritten(s88, 16, 16, 9, 8, 12), range(7, 10));
    EXPECT_EQ(rowsWritten(s88, 16, 16, 9, 12, 16), range(11, 15));
    // 4x: first + 2 to last + 1, rows 0 and 1 from the top band, the bottom band stops at the end.
    rz::Plane<uint8_t> s84(8, 4, 1);
    rz::fillRandom(s84, rng);
    EXPECT_EQ(rowsWritten(s84, 32, 16, 9, 0, 8), range(0, 9));
    EXPECT_EQ(rowsWritten(s84, 32, 16, 9, 8, 16), range(10, 15));
    // Three-channel exact 2x: the general path over the rounded band.
    rz::Plane<uint8_t> s3(8, 5, 3);
    rz::fillRandom(s3, rng);
    EXPECT_EQ(rowsWritten(s3, 16, 10, 2, 3, 7), range(2, 5));
    EXPECT_EQ(rowsWritten(s3, 16, 10, 2, 0, 1), std::vector<int32_t>{});
    // NV12 luma with an exact 2x geometry: the general path over [4, 8).
    EXPECT_EQ(rowsWritten(s88, 16, 16, 17, 5, 9), range(4, 7));
    // Three-channel 4x in the bands [0, 12) and [12, 16): the general path, every row once.
    rz::Plane<uint8_t> s34(8, 4, 3);
    rz::fillRandom(s34, rng);
    EXPECT_EQ(rowsWritten(s34, 32, 16, 2, 0, 12), range(0, 11));
    EXPECT_EQ(rowsWritten(s34, 32, 16, 2, 12, 16), range(12, 15));
}

// ---- worked examples -----------------------------------------------------------------------------

TEST(ResizerExamples, ThreeRowsIntoTwoAndTwoIntoThree) {
    const rz::VRow a = rz::vrow(3, 2, 0), b = rz::vrow(3, 2, 1);
    EXPECT_EQ((std::vector<int32_t>{a.top, a.bottom, a.wy, b.top, b.bottom, b.wy}),
              (std::vector<int32_t>{0, 1, 64, 1, 2, 192}));
    const rz::VRow c = rz::vrow(2, 3, 0), m = rz::vrow(2, 3, 1), e = rz::vrow(2, 3, 2);
    EXPECT_EQ((std::vector<int32_t>{c.top, c.bottom, m.top, m.bottom, m.wy, e.top, e.bottom}),
              (std::vector<int32_t>{0, 0, 0, 1, 128, 1, 1}));
    // Through the resizer: one column, rows 0, 100, 200 (3 -> 2) and 0, 200 (2 -> 3).
    rz::Plane<uint8_t> s(1, 3, 1);
    s.at(0, 0, 0) = 0;
    s.at(1, 0, 0) = 100;
    s.at(2, 0, 0) = 200;
    rz::Plane<uint8_t> d(1, 2, 1);
    ASSERT_EQ(resize(s, d, 9, 0, 2), 0);
    EXPECT_EQ(d.at(0, 0, 0), 25);   // (192 * 0 + 64 * 100) / 256
    EXPECT_EQ(d.at(1, 0, 0), 175);  // (64 * 100 + 192 * 200) / 256
    rz::Plane<uint8_t> s2(1, 2, 1);
    s2.at(0, 0, 0) = 0;
    s2.at(1, 0, 0) = 200;
    rz::Plane<uint8_t> d3(1, 3, 1);
    ASSERT_EQ(resize(s2, d3, 9, 0, 3), 0);
    EXPECT_EQ(d3.pixels(0), std::vector<uint8_t>{0});
    EXPECT_EQ(d3.pixels(1), std::vector<uint8_t>{100});
    EXPECT_EQ(d3.pixels(2), std::vector<uint8_t>{200});
}

TEST(ResizerExamples, Exact2xEdgesAndPairs) {
    // Rows 0 and 1 begin 0, 4 and 8, 12: row 0 begins 0, 1, 3; row 1 0, 3, 5; row 2 8, 7, 9.
    rz::Plane<uint8_t> s(8, 4, 1);
    const uint8_t r0[8] = {0, 4, 4, 4, 4, 4, 4, 4}, r1[8] = {8, 12, 12, 12, 12, 12, 12, 12};
    for (int x = 0; x < 8; ++x) {
        s.at(0, x, 0) = r0[x];
        s.at(1, x, 0) = r1[x];
    }
    rz::Plane<uint8_t> d(16, 8, 1);
    ASSERT_EQ(resize(s, d, 9, 0, 8), 0);
    EXPECT_EQ(std::vector<uint8_t>(d.row(0), d.row(0) + 3), (std::vector<uint8_t>{0, 1, 3}));
    EXPECT_EQ(std::vector<uint8_t>(d.row(1), d.row(1) + 3), (std::vector<uint8_t>{0, 3, 5}));
    EXPECT_EQ(std::vector<uint8_t>(d.row(2), d.row(2) + 3), (std::vector<uint8_t>{8, 7, 9}));

    // H2 of rows beginning 0, 4 and 0, 1; a 32-bit signed row beginning -1, -2.
    const uint8_t a[2] = {0, 4}, b[2] = {0, 1};
    uint8_t ha[4], hb[4];
    oziUp2xEdgeRow<uint8_t>(a, ha, 2, 1);
    oziUp2xEdgeRow<uint8_t>(b, hb, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(ha, ha + 4), (std::vector<uint8_t>{0, 1, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(hb, hb + 4), (std::vector<uint8_t>{0, 1, 1, 1}));
    const int32_t c[2] = {-1, -2};
    int32_t hc[4];
    oziUp2xEdgeRow<int32_t>(c, hc, 2, 1);
    EXPECT_EQ(std::vector<int32_t>(hc, hc + 3), (std::vector<int32_t>{-1, -1, -1}));
}

TEST(ResizerExamples, Exact4xEdgeRowsAndColumns) {
    // H4 of a row beginning 0, 8 begins 0, 0, 1, 3, 5, 7 and ends with two copies of the last sample.
    const uint8_t p[3] = {0, 8, 20};
    uint8_t out[2 * 12];
    oziUp4xEdgeRows<uint8_t>(p, out, 3, 3, 12, 12, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0, 0, 1, 3, 5, 7}));
    EXPECT_EQ(out[10], 20);
    EXPECT_EQ(out[11], 20);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(out + 12, out + 24));

    // A source of height 1: all four rows are H4 of that row.
    rz::Plane<uint8_t> s(9, 1, 1);
    std::mt19937 rng(8);
    rz::fillRandom(s, rng);
    rz::Plane<uint8_t> d(36, 4, 1);
    ASSERT_EQ(resize(s, d, 9, 0, 4), 0);
    std::vector<uint8_t> h(2 * 36);
    oziUp4xEdgeRows<uint8_t>(s.row(0), h.data(), 9, s.stride, 36, 36, 1);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(d.pixels(r), std::vector<uint8_t>(h.begin(), h.begin() + 36)) << r;

    // Negative 32-bit samples round toward minus infinity: an edge row of -3 holds -3.
    const int32_t n[2] = {-3, -3};
    int32_t no[2 * 8];
    oziUp4xEdgeRows<int32_t>(n, no, 2, 2, 8, 8, 1);
    EXPECT_EQ(std::vector<int32_t>(no, no + 16), std::vector<int32_t>(16, -3));
}

TEST(ResizerExamples, ReductionsByType) {
    // 16 x 16 into 4 x 4, centre samples 1, 2, 2, 2 (GRAY_S32 truncates, GRAY_U16 rounds) and
    // -1, -1, -1, -2 for GRAY_S16.
    const auto centre = [](auto& s, int64_t a, int64_t b, int64_t c, int64_t e) {
        s.at(1, 1, 0) = static_cast<std::decay_t<decltype(s.at(0, 0, 0))>>(a);
        s.at(1, 2, 0) = static_cast<std::decay_t<decltype(s.at(0, 0, 0))>>(b);
        s.at(2, 1, 0) = static_cast<std::decay_t<decltype(s.at(0, 0, 0))>>(c);
        s.at(2, 2, 0) = static_cast<std::decay_t<decltype(s.at(0, 0, 0))>>(e);
    };
    rz::Plane<int32_t> s32(16, 16, 1);
    rz::Plane<uint16_t> u16(16, 16, 1);
    rz::Plane<int16_t> s16(16, 16, 1);
    centre(s32, 1, 2, 2, 2);
    centre(u16, 1, 2, 2, 2);
    centre(s16, -1, -1, -1, -2);
    rz::Plane<int32_t> d32(4, 4, 1);
    rz::Plane<uint16_t> du16(4, 4, 1);
    rz::Plane<int16_t> ds16(4, 4, 1);
    ASSERT_EQ(resize(s32, d32, 21, 0, 4), 0);
    ASSERT_EQ(resize(u16, du16, 24, 0, 4), 0);
    ASSERT_EQ(resize(s16, ds16, 22, 0, 4), 0);
    EXPECT_EQ(d32.at(0, 0, 0), 1);
    EXPECT_EQ(du16.at(0, 0, 0), 2);
    EXPECT_EQ(ds16.at(0, 0, 0), -1);

    // RGB_U8 100 x 100 into 50 x 50 takes the general path and yields the rounded 2 x 2 mean.
    std::mt19937 rng(4);
    rz::Plane<uint8_t> rgb(100, 100, 3);
    rz::fillRandom(rgb, rng);
    rz::Plane<uint8_t> half(50, 50, 3);
    ASSERT_EQ(resize(rgb, half, 2, 0, 50), 0);
    for (int r = 0; r < 50; ++r)
        for (int x = 0; x < 50; ++x)
            for (int c = 0; c < 3; ++c) {
                const int sum = rgb.at(2 * r, 2 * x, c) + rgb.at(2 * r, 2 * x + 1, c) + rgb.at(2 * r + 1, 2 * x, c) +
                                rgb.at(2 * r + 1, 2 * x + 1, c);
                ASSERT_EQ(half.at(r, x, c), (sum + 2) >> 2);
            }
    // GRAY_U16 8 x 8 into 2 x 2 (general path, width below 16) gives the rounded centre mean.
    rz::Plane<uint16_t> g8(8, 8, 1);
    centre(g8, 1, 2, 2, 2);
    rz::Plane<uint16_t> g2(2, 2, 1);
    ASSERT_EQ(resize(g8, g2, 24, 0, 2), 0);
    EXPECT_EQ(g2.at(0, 0, 0), 2);
}

TEST(ResizerExamples, CopyKeepsEveryElement) {
    std::mt19937 rng(6);
    rz::Plane<uint32_t> s(19, 7, 4, 2);
    rz::fillRandom(s, rng);
    rz::Plane<uint32_t> d(19, 7, 4, 9);
    ASSERT_EQ(resize(s, d, 23, 2, 5), 0);
    for (int r = 2; r < 5; ++r) EXPECT_EQ(d.pixels(r), s.pixels(r));
    EXPECT_EQ(d.pixels(1), std::vector<uint32_t>(19 * 4, 0));
}

// Row positions of awkward ratios, pinned: one result on every target for the single-precision row
// formula (a generator of its own, so the source bytes are the same everywhere).
TEST(ResizerExamples, PinnedAcrossTargets) {
    uint64_t hash = 1469598103934665603ull;
    for (const Geometry& g : {Geometry{17, 1023, 13, 1917}, Geometry{19, 1917, 23, 1023}, Geometry{7, 3000, 5, 512}}) {
        rz::Plane<uint8_t> s(g.sw, g.sh, 1, 0);
        uint32_t x = 12345;
        for (auto& v : s.buf) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        rz::Plane<uint8_t> d(g.dw, g.dh, 1, 0);
        ASSERT_EQ(resize(s, d, 9, 0, g.dh), 0);
        for (int32_t r = 0; r < g.dh; ++r)
            for (uint8_t v : d.pixels(r)) hash = (hash ^ v) * 1099511628211ull;
    }
    EXPECT_EQ(hash, 2045122765504525886ull);
}

// ---- entry failures ----------------------------------------------------------------------------

TEST(ResizerEntry, RefusesWhatItCannotAddress) {
    rz::Plane<uint16_t> s(20, 10, 1), d(10, 5, 1);
    YImage si = s.image(24), di = d.image(24);
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, nullptr, &di, 0, 5, 1), 3);
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, &si, nullptr, 0, 5, 1), 3);
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, &si, &di, 0, 6, 1), 3);
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, &si, &di, 3, 2, 1), 3);
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, &si, &di, -1, 2, 1), 3);
    YImage odd = si;
    odd.stride[0] = 41;  // not a whole number of samples
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, &odd, &di, 0, 5, 1), 3);
    YImage shortRow = di;
    shortRow.stride[0] = 18;
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, &si, &shortRow, 0, 5, 1), 3);
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, &si, &di, 0, 5, 2 * 0), 3);
    // Null planes reach the work object, which refuses them (twice) with 3.
    YImage noPlane = si;
    noPlane.data[0] = nullptr;
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, &noPlane, &di, 0, 5, 1), 3);
    // An empty band (also one that rounds to empty) is done at once.
    EXPECT_EQ(oziResizeTyped<uint16_t>(nullptr, &si, &di, 2, 2, 1), 0);
}

TEST(ResizerEntry, FailedChecksAreLogged) {
    rz::Plane<uint8_t> d(4, 4, 1);
    YImage di = d.image(9);
    zplat::startLogCapture();
    EXPECT_EQ(oziResizeGray<uint8_t>(nullptr, nullptr, &di, 0, 4), 3);
    const std::vector<zplat::LogRecord> log = zplat::stopLogCapture();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].prio, 6);
    EXPECT_EQ(log[0].tag, "QMR_LOG_DBG");
    EXPECT_EQ(log[0].text.rfind("ozi/src/oziBase/ozi_resizeTemplate.cpp ", 0), 0u) << log[0].text;
    EXPECT_NE(log[0].text.find(" ret=3"), std::string::npos) << log[0].text;
}

// Scratch memory of one call, in order: the work object, the table, row buffer 1, row buffer 2.
// A missing one gives 5 with the destination untouched; the table and the rows name their line.
TEST(ResizerEntry, MissingScratchMemoryGives5AndWritesNothing) {
    struct Case {
        int failAt;
        const char* line;  // null: no log line
    };
    const Case cases[] = {{0, nullptr}, {1, " 1512 ptr="}, {2, " 1520 ptr="}, {3, " 1521 ptr="}};
    // With all four the call goes through (this also binds the allocator before the log is watched);
    // the sanitizer build's leak checker watches the failure paths below for unreleased blocks.
    {
        rz::Plane<int16_t> s(9, 9, 1), d(5, 5, 1);
        allocfault::reset();
        EXPECT_EQ(resize(s, d, 22, 0, 5), 0);
        EXPECT_EQ(allocfault::calls(allocfault::Kind::Mem), 4);
    }
    std::mt19937 rng(2);
    for (const Geometry& g : {Geometry{37, 23, 53, 31}, Geometry{40, 20, 20, 10}, Geometry{20, 10, 40, 20}}) {
        rz::Plane<int16_t> s(g.sw, g.sh, 1);
        rz::fillRandom(s, rng);
        rz::Plane<int16_t> d(g.dw, g.dh, 1);
        rz::fillRandom(d, rng);
        const rz::Plane<int16_t> before = d;
        for (const Case& c : cases) {
            zplat::startLogCapture();
            int ret;
            {
                allocfault::Scope fault(allocfault::Kind::Mem, c.failAt);
                ret = resize(s, d, 22, 0, g.dh);
            }
            const std::vector<zplat::LogRecord> log = zplat::stopLogCapture();
            EXPECT_EQ(ret, 5) << "allocation " << c.failAt;
            EXPECT_EQ(d.buf, before.buf) << "allocation " << c.failAt;
            if (c.line == nullptr) {
                EXPECT_TRUE(log.empty());
                continue;
            }
            ASSERT_EQ(log.size(), 1u) << "allocation " << c.failAt;
            EXPECT_EQ(log[0].prio, 6);
            EXPECT_EQ(log[0].tag, "QMR_LOG_DBG");
            EXPECT_EQ(log[0].text.rfind("ozi/src/oziBase/ozi_resizeTemplate.cpp", 0), 0u) << log[0].text;
            EXPECT_NE(log[0].text.find(c.line), std::string::npos) << log[0].text;
        }
    }
}

}  // namespace
