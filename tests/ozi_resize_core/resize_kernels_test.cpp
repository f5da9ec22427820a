// Row kernels and index tables: the worked examples, the extreme values of the blends, and the
// vector code against the scalar code and the reference formulas on widths that leave tails.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "oziBase/ozi_resizer.h"
#include "ozi_resize_bilinear.h"
#include "resize_ref.h"

namespace {

// Checks the resizer's building blocks one at a time: the column tables, the vertical row blends,
// and the fixed-ratio kernels for two and four times smaller or larger. Table tests compare
// oziResizeTable and oziResizeTableEven with rz::table or with literal values. The blend and
// kernel helpers take functions as parameters, so one body drives the vector code and the
// ozi_scalar code on the same seeded random input and then compares the results. Small hand-worked
// cases at the end fix the rounding and edge rules that a comparison of two implementations cannot
// settle. Tables are owned by TablePtr, which hands them back to oziMemFree with the same null
// first argument they were made with.
struct TableDeleter {
    void operator()(uint16_t* t) const { oziMemFree(nullptr, t); }
};
using TablePtr = std::unique_ptr<uint16_t, TableDeleter>;

// Widens the 16-bit entries to int32_t so that a table section compares directly with the vectors
// of rz::Table. The caller must ensure that n entries exist at p.
std::vector<int32_t> slice(const uint16_t* p, int32_t n) { return std::vector<int32_t>(p, p + n); }

TEST(ResizeTable, FourToEightColumns) {
    TablePtr t(oziResizeTable(nullptr, 4, 8));
    ASSERT_NE(t, nullptr);
    // Column k samples source position x = 0.5 * (k + 0.5) - 0.5. For k = 2 that is 0.75, so left
    // is 0, right is 1 and the weight is 0.75 * 256 = 192. For k = 0 it is -0.25: the weight is
    // the absolute value, 64, and left and right are both column 0, so the weight has no influence
    // there.
    EXPECT_EQ(slice(oziTableWeights(t.get(), 8), 8), (std::vector<int32_t>{64, 64, 192, 64, 192, 64, 192, 64}));
    EXPECT_EQ(slice(oziTableLeft(t.get(), 8), 8), (std::vector<int32_t>{0, 0, 0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(slice(oziTableRight(t.get(), 8), 8), (std::vector<int32_t>{0, 1, 1, 2, 2, 3, 3, 3}));
}

TEST(ResizeTable, EqualWidthsStepOneColumn) {
    for (int32_t w : {1, 2, 17, 640}) {
        TablePtr t(oziResizeTable(nullptr, w, w));
        ASSERT_NE(t, nullptr);
        for (int32_t k = 0; k < w; ++k) {
            EXPECT_EQ(oziTableWeights(t.get(), w)[k], 0);
            EXPECT_EQ(oziTableLeft(t.get(), w)[k], k);
            // The last column has no right neighbour, so its right index stays at w - 1. With w =
            // 1 both indexes are 0.
            EXPECT_EQ(oziTableRight(t.get(), w)[k], std::min(k + 1, w - 1));
        }
    }
}

TEST(ResizeTable, MatchesFloatFormulaForManySizes) {
    // Mixes strong shrinking, strong enlarging, ratios near one and very small widths, since each
    // stresses the single-precision scale differently.
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{512, 4000}, {4000, 512}, {1920, 1080}, {3, 2},
                                                            {2, 3},      {1, 9},      {9, 1},      {32760, 7},
                                                            {7, 32760},  {1001, 999}, {333, 1000}, {4000, 256}};
    for (const auto& [sw, dw] : sizes) {
        const rz::Table ref = rz::table(sw, dw);
        // Both builders share one signature and must give identical tables, so either can stand in
        // for the other.
        for (auto* make : {oziResizeTable, oziResizeTableEven}) {
            TablePtr t(make(nullptr, sw, dw));
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(slice(oziTableWeights(t.get(), dw), dw), ref.weight) << sw << " -> " << dw;
            EXPECT_EQ(slice(oziTableLeft(t.get(), dw), dw), ref.left) << sw << " -> " << dw;
            EXPECT_EQ(slice(oziTableRight(t.get(), dw), dw), ref.right) << sw << " -> " << dw;
        }
    }
}

// The tables of awkward ratios, pinned: the same values on every target (x86 through SIMDe and arm64),
// which a fused or widened step in the single-precision formula would break.
TEST(ResizeTable, PinnedAcrossTargets) {
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{512, 4000}, {4000, 512}, {1920, 1080}, {1080, 1920},
                                                            {513, 1023}, {32760, 333}, {77, 32760}, {3000, 256}};
    // The hash depends on the order of the sizes and of the entries within a table, so adding,
    // removing or moving a size changes the expected constant. Unsigned 64-bit multiplication
    // wraps by definition, which keeps the result the same on every target.
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over weight, left, right of every table
    for (const auto& [sw, dw] : sizes) {
        TablePtr t(oziResizeTable(nullptr, sw, dw));
        ASSERT_NE(t, nullptr);
        for (int64_t i = 0; i < 3 * static_cast<int64_t>(dw); ++i) {
            hash = (hash ^ t.get()[i]) * 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 6254427558259437207ull);
}

TEST(ResizeTable, RefusesEmptySizes) {
    // A zero destination, a zero source and a negative destination must each give a null pointer,
    // not an empty table.
    EXPECT_EQ(oziResizeTable(nullptr, 4, 0), nullptr);
    EXPECT_EQ(oziResizeTable(nullptr, 0, 4), nullptr);
    EXPECT_EQ(oziResizeTableEven(nullptr, 4, -1), nullptr);
}

// ---- vertical blends -----------------------------------------------------------------------------

template <typename W, typename T>
std::vector<T> runBlend(void (*fn)(const W*, const W*, T*, int32_t, int32_t), const std::vector<W>& a,
                        const std::vector<W>& b, int32_t w) {
    // The output has one element more than the count, preset to 7. A kernel that rounds its count
    // up to a full vector overwrites this element, and the check after the call reports it.
    std::vector<T> out(a.size() + 1, T(7));
    // The count comes from a alone, so b must be at least as long.
    fn(a.data(), b.data(), out.data(), static_cast<int32_t>(a.size()), w);
    EXPECT_EQ(out.back(), T(7)) << "wrote past the count";
    out.pop_back();
    return out;
}

TEST(BlendRows, ExtremeValuesStayPut) {
    for (int32_t w : {0, 1, 64, 128, 200, 255}) {
        for (int32_t n : {1, 7, 8, 16, 33}) {
            // Both inputs are the same row, so the weights sum to 256 whatever w is, and the sum
            // is -32768 * 256 * 256 = -2^31, exactly the smallest int32_t. Any rounding term
            // subtracted in 32 bits would overflow here.
            EXPECT_EQ(runBlend(oziBlendRowsS16, std::vector<int32_t>(n, -32768 * 256), std::vector<int32_t>(n, -32768 * 256), w),
                      std::vector<int16_t>(n, -32768));
            // The upper end leaves room for rounding: 32767 * 65536 + 32768 = 2147450880, still
            // below 2^31.
            EXPECT_EQ(runBlend(oziBlendRowsS16, std::vector<int32_t>(n, 32767 * 256), std::vector<int32_t>(n, 32767 * 256), w),
                      std::vector<int16_t>(n, 32767));
            // -128 * 256 = -32768 is exactly minus one half in units of 65536. The signed blend
            // rounds halves away from zero, so the result is -1; adding a half and flooring would
            // give 0.
            EXPECT_EQ(runBlend(oziBlendRowsS16, std::vector<int32_t>(n, -128), std::vector<int32_t>(n, -128), w),
                      std::vector<int16_t>(n, -1));
            EXPECT_EQ(runBlend(oziBlendRowsS16, std::vector<int32_t>(n, 128), std::vector<int32_t>(n, 128), w),
                      std::vector<int16_t>(n, 1));
            // 65535 * 65536 + 32768 = 4294934528 fits in 32 bits only when unsigned, so a signed
            // step in the vector code would show up here.
            EXPECT_EQ(runBlend(oziBlendRowsU16, std::vector<uint32_t>(n, 65535u * 256), std::vector<uint32_t>(n, 65535u * 256), w),
                      std::vector<uint16_t>(n, 65535));
            // 255 * 256 = 65280 is the largest value a horizontal pass can produce from 8-bit
            // samples, and it still fits uint16_t.
            EXPECT_EQ(runBlend(oziBlendRowsU8, std::vector<uint16_t>(n, 255 * 256), std::vector<uint16_t>(n, 255 * 256), w),
                      std::vector<uint8_t>(n, 255));
        }
    }
}

// H values as a horizontal pass produces them: (256 - wx) * a + wx * b of two samples.
template <typename T, typename W>
std::vector<W> randomH(std::mt19937& rng, int32_t n) {
    std::vector<W> v(n);
    std::uniform_int_distribution<int32_t> wd(0, 255);
    for (auto& e : v) {
        // The weight is 64-bit so that the products are formed in 64 bits. The result then fits W,
        // because the two weights sum to 256: for 16-bit samples the maximum is 65535 * 256 =
        // 16776960.
        const int64_t wx = wd(rng);
        e = static_cast<W>((256 - wx) * rz::randomSample<T>(rng) + wx * rz::randomSample<T>(rng));
    }
    return v;
}

// Runs the vector code once per input and holds it against two references: the scalar code, then
// rz::blend. If only the second check fails, both implementations share a departure from the
// formula.
template <typename T, typename W>
void checkBlend(void (*vec)(const W*, const W*, T*, int32_t, int32_t),
                void (*scalar)(const W*, const W*, T*, int32_t, int32_t)) {
    std::mt19937 rng(11);
    // Lengths just below, at and just above multiples of 16, plus odd ones, so that both the
    // vector loop and the leftover elements get exercised.
    for (int32_t n : {1, 5, 15, 16, 17, 31, 37, 100, 1001}) {
        for (int32_t w : {0, 1, 77, 128, 255}) {
            const auto a = randomH<T, W>(rng, n), b = randomH<T, W>(rng, n);
            const auto got = runBlend(vec, a, b, w);
            EXPECT_EQ(got, runBlend(scalar, a, b, w)) << "n=" << n << " w=" << w;
            std::vector<T> ref(n);
            // rz::blend already clamps to the range of T, so the cast loses nothing.
            for (int32_t i = 0; i < n; ++i) ref[i] = static_cast<T>(rz::blend<T>(a[i], b[i], w));
            EXPECT_EQ(got, ref) << "n=" << n << " w=" << w;
        }
    }
}

TEST(BlendRows, VectorScalarAndFormulaAgree) {
    checkBlend<uint8_t, uint16_t>(oziBlendRowsU8, ozi_scalar::oziBlendRowsU8);
    checkBlend<uint16_t, uint32_t>(oziBlendRowsU16, ozi_scalar::oziBlendRowsU16);
    checkBlend<int16_t, int32_t>(oziBlendRowsS16, ozi_scalar::oziBlendRowsS16);
}

// ---- multi-row kernels: vector against scalar ---------------------------------------------------

// One kernel call on a random source plane into a canary destination plane, by both codes.
template <typename T>
struct KernelCase {
    // Printed with the row number on failure, so it should carry the width and any flags of the
    // case.
    std::string name;
    // Source and destination sizes are given separately because nothing here enforces the kernel's
    // ratio; each case must choose sizes that hold what its call reads and writes. The channel
    // count applies to both planes.
    int32_t srcW, srcH, dstW, dstH, ch;
    // Called twice per case, with simd choosing the vector or the scalar function; the arguments
    // must otherwise be identical.
    std::function<void(const rz::Plane<T>&, rz::Plane<T>&, bool simd)> run;
};

template <typename T>
void checkKernel(const KernelCase<T>& kc) {
    std::mt19937 rng(5);
    rz::Plane<T> src(kc.srcW, kc.srcH, kc.ch, 5);
    rz::fillRandom(src, rng);
    rz::Plane<T> a(kc.dstW, kc.dstH, kc.ch, 5), b;
    rz::fillRandom(a, rng);
    // The copy is taken after the random fill, so both destinations start with the same bytes,
    // margins and padding included. An element written by only one of the two codes then shows up
    // as a difference, even outside the image.
    b = a;
    kc.run(src, a, true);
    kc.run(src, b, false);
    for (int64_t r = -a.margin; r < a.h + a.margin; ++r) EXPECT_TRUE(a.rowEquals(r, b)) << kc.name << " row " << r;
}

TEST(RowKernels, VectorMatchesScalar8Bit) {
    using P = rz::Plane<uint8_t>;
    std::vector<KernelCase<uint8_t>> cases;
    // Kernels are called directly, so widths below the limits in rz::route can be tested too; w =
    // 1 gives a source only 2 or 4 columns wide for the shrinking cases.
    for (int32_t w : {1, 2, 9, 16, 17, 18, 33, 50, 77}) {
        cases.push_back({"down2x w=" + std::to_string(w), 2 * w, 8, w, 4, 1, [](const P& s, P& d, bool v) {
                             (v ? oziDown2xU8C1 : ozi_scalar::oziDown2xU8C1)(s.row(0), d.row(0), 4, d.w, s.stride, d.stride);
                         }});
        // Takes the source width, while the 2:1 kernels take the destination width. The range 1 to
        // 3 also compares the handling of a start other than zero.
        cases.push_back({"down4x w=" + std::to_string(w), 4 * w, 12, w, 2, 1, [](const P& s, P& d, bool v) {
                             (v ? oziDown4xU8C1 : ozi_scalar::oziDown4xU8C1)(s.row(0), d.row(0), s.w, s.h, s.stride,
                                                                             d.stride, 1, 3);
                         }});
        // Starts at source row 1 and destination row 2 because the kernel also writes the
        // destination row above the pointer it is given, as the width-one test below shows.
        cases.push_back({"up2xRows w=" + std::to_string(w), w, 4, 2 * w, 8, 1, [](const P& s, P& d, bool v) {
                             (v ? oziUp2xRowsU8 : ozi_scalar::oziUp2xRowsU8)(s.row(1), d.row(2), s.w, 3, s.stride, d.stride);
                         }});
        for (bool edge : {false, true}) {
            // The flag is captured by value because the case runs only after the loop that owns
            // the variable has ended.
            cases.push_back({"up4xRows w=" + std::to_string(w), w, 3, 4 * w, 12, 1, [edge](const P& s, P& d, bool v) {
                                 (v ? oziUp4xRowsU8 : ozi_scalar::oziUp4xRowsU8)(s.row(0), d.row(0), 1, s.w, s.stride,
                                                                                 d.stride, edge);
                             }});
        }
    }
    for (const auto& c : cases) checkKernel(c);
}

TEST(RowKernels, VectorMatchesScalar16Bit) {
    using P = rz::Plane<uint16_t>;
    using S = rz::Plane<int16_t>;
    std::vector<KernelCase<uint16_t>> u;
    std::vector<KernelCase<int16_t>> s;
    for (int32_t w : {1, 2, 3, 8, 9, 10, 17, 25, 41}) {
        const std::string tag = " w=" + std::to_string(w);
        u.push_back({"down2x" + tag, 2 * w, 6, w, 3, 1, [](const P& a, P& d, bool v) {
                         (v ? oziDown2xU16C1 : ozi_scalar::oziDown2xU16C1)(a.row(0), d.row(0), 3, d.w, a.stride, d.stride);
                     }});
        u.push_back({"down2xC4" + tag, 2 * w, 6, w, 3, 4, [](const P& a, P& d, bool v) {
                         (v ? oziDown2xU16C4 : ozi_scalar::oziDown2xU16C4)(a.row(0), d.row(0), 3, d.w, a.stride, d.stride);
                     }});
        u.push_back({"down4xC4" + tag, 4 * w, 8, w, 2, 4, [](const P& a, P& d, bool v) {
                         (v ? oziDown4xU16C4 : ozi_scalar::oziDown4xU16C4)(a.row(0), d.row(0), a.w, a.stride, d.stride, 0, 2);
                     }});
        s.push_back({"down2xS16" + tag, 2 * w, 6, w, 3, 1, [](const S& a, S& d, bool v) {
                         (v ? oziDown2xS16C1 : ozi_scalar::oziDown2xS16C1)(a.row(0), d.row(0), 3, d.w, a.stride, d.stride);
                     }});
        // Bit 0 is top and bit 1 is bottom, so 0 to 3 covers the four combinations.
        for (int flags = 0; flags < 4; ++flags) {
            const bool top = flags & 1, bottom = flags & 2;
            const std::string ft = tag + " flags=" + std::to_string(flags);
            // The middle of three source rows is used, so there is a real row above and below
            // whichever flags are set.
            u.push_back({"up2xGray" + ft, w, 3, 2 * w, 6, 1, [top, bottom](const P& a, P& d, bool v) {
                             (v ? oziUp2xRowGrayU16 : ozi_scalar::oziUp2xRowGrayU16)(a.row(1), d.row(2), a.w, a.stride,
                                                                                     d.stride, top, bottom);
                         }});
            u.push_back({"up2xC4" + ft, w, 3, 2 * w, 6, 4, [top, bottom](const P& a, P& d, bool v) {
                             (v ? oziUp2xRowU16C4 : ozi_scalar::oziUp2xRowU16C4)(a.row(1), d.row(2), a.w, a.stride,
                                                                                 d.stride, top, bottom);
                         }});
            u.push_back({"up4xGrayU16" + ft, w, 3, 4 * w, 12, 1, [top, bottom](const P& a, P& d, bool v) {
                             (v ? oziUp4xRowGrayU16 : ozi_scalar::oziUp4xRowGrayU16)(a.row(1), d.row(4), a.w, a.stride,
                                                                                     d.stride, top, bottom);
                         }});
            s.push_back({"up4xGrayS16" + ft, w, 3, 4 * w, 12, 1, [top, bottom](const S& a, S& d, bool v) {
                             (v ? oziUp4xRowGrayS16 : ozi_scalar::oziUp4xRowGrayS16)(a.row(1), d.row(4), a.w, a.stride,
                                                                                     d.stride, top, bottom);
                         }});
        }
    }
    for (const auto& c : u) checkKernel(c);
    for (const auto& c : s) checkKernel(c);
}

// ---- worked examples of the kernels ----------------------------------------------------------------

TEST(RowKernels, Down4xTakesTheCentreOfEachBlock) {
    // Centre samples 1, 1, 1, 2: the 8-bit kernel truncates (5 >> 2), the 16-bit one rounds.
    rz::Plane<uint8_t> s8(16, 4, 1);
    rz::Plane<uint16_t> s16(16, 4, 4);
    const int32_t centre[2][2] = {{1, 1}, {1, 2}};
    // Only the four centre samples of the first 4x4 block are set; the rest of the plane is zero.
    // Averaging all 16 samples would give 5 / 16, which is 0, and fail.
    for (int r = 1; r <= 2; ++r)
        for (int x = 1; x <= 2; ++x) {
            s8.at(r, x, 0) = static_cast<uint8_t>(centre[r - 1][x - 1]);
            // Channel 0 sums to 5, and (5 + 2) / 4 is 1, the same as truncation. Channel 1 tells
            // the two rules apart: 1 + 2 + 2 + 2 = 7, where rounding gives (7 + 2) / 4 = 2 and
            // truncation would give 1.
            for (int c = 0; c < 4; ++c) s16.at(r, x, c) = static_cast<uint16_t>(c == 1 ? (r == 1 && x == 1 ? 1 : 2) : centre[r - 1][x - 1]);
        }
    rz::Plane<uint8_t> d8(4, 1, 1);
    rz::Plane<uint16_t> d16(4, 1, 4);
    oziDown4xU8C1(s8.row(0), d8.row(0), 16, 4, s8.stride, d8.stride, 0, 1);
    oziDown4xU16C4(s16.row(0), d16.row(0), 16, s16.stride, d16.stride, 0, 1);
    EXPECT_EQ(d8.at(0, 0, 0), 1);
    EXPECT_EQ(d16.at(0, 0, 0), 1);  // 1, 1, 1, 2
    EXPECT_EQ(d16.at(0, 0, 1), 2);  // 1, 2, 2, 2
}

TEST(RowKernels, Up2xU16C4WritesTheLastPixelWhateverThePitch) {
    for (int32_t pad : {0, 1, 4, 13}) {
        // With pad 0 the last source pixel is directly followed by the next row, so reading too
        // far picks up another row's samples. The destination pitch differs from the source's,
        // which catches a mix-up of the two strides.
        rz::Plane<uint16_t> s(5, 3, 4, pad);
        rz::Plane<uint16_t> d(10, 6, 4, pad + 7);
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < 4; ++c) s.at(r, x, c) = static_cast<uint16_t>(1000 * r + 10 * x + c);
        oziUp2xRowU16C4(s.row(1), d.row(2), 5, s.stride, d.stride, false, false);
        for (int c = 0; c < 4; ++c) {
            // The edge pixel blends vertically only, 3 to 1. For c = 0 that is (3 * 1040 + 40 + 2)
            // / 4 = 790; the next row uses the row below and gives (3 * 1040 + 2040 + 2) / 4 =
            // 1290.
            EXPECT_EQ(d.at(2, 9, c), rz::floorDiv(3 * s.at(1, 4, c) + s.at(0, 4, c) + 2, 4)) << "pad " << pad;
            EXPECT_EQ(d.at(3, 9, c), rz::floorDiv(3 * s.at(1, 4, c) + s.at(2, 4, c) + 2, 4)) << "pad " << pad;
        }
        for (int64_t x = 10 * 4; x < d.stride; ++x) EXPECT_EQ(d.row(2)[x], 0) << "padding written, pad " << pad;
    }
}

TEST(RowKernels, SourceWidthOneCopiesOrBlendsTheFirstSample) {
    rz::Plane<uint8_t> s8(1, 2, 1);
    s8.at(0, 0, 0) = 10;
    s8.at(1, 0, 0) = 50;
    rz::Plane<uint8_t> d8(2, 4, 1);
    oziUp2xRowsU8(s8.row(1), d8.row(2), 1, 1, s8.stride, d8.stride);
    // Destination row 1 lies nearer source row 0 and copies its 10. A 3 to 1 blend would give (3 *
    // 10 + 50 + 2) / 4 = 20.
    EXPECT_EQ(d8.pixels(1), (std::vector<uint8_t>{10, 10}));
    EXPECT_EQ(d8.pixels(2), (std::vector<uint8_t>{50, 50}));

    rz::Plane<uint16_t> s16(1, 3, 1);
    for (int r = 0; r < 3; ++r) s16.at(r, 0, 0) = static_cast<uint16_t>(100 * (r + 1));
    rz::Plane<uint16_t> d16(2, 6, 1);
    oziUp2xRowGrayU16(s16.row(1), d16.row(2), 1, s16.stride, d16.stride, false, false);
    EXPECT_EQ(d16.pixels(2), (std::vector<uint16_t>{200, 200}));
    // The 16-bit gray kernel takes the edge samples of an odd row from the source row below, so
    // row 3 shows 300, not the 200 of the nearer row. rz::refSample models the same rule.
    EXPECT_EQ(d16.pixels(3), (std::vector<uint16_t>{300, 300}));

    rz::Plane<uint16_t> s4(1, 3, 4);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) s4.at(r, 0, c) = static_cast<uint16_t>(100 * (r + 1) + c);
    rz::Plane<uint16_t> d4(2, 6, 4);
    oziUp2xRowU16C4(s4.row(1), d4.row(2), 1, s4.stride, d4.stride, false, false);
    for (int c = 0; c < 4; ++c) {
        // Unlike the two kernels above, the four-channel one blends even at width one: for c = 0,
        // (3 * 200 + 100 + 2) / 4 = 175, in both output pixels.
        const uint16_t up = static_cast<uint16_t>(rz::floorDiv(3 * (200 + c) + 100 + c + 2, 4));
        EXPECT_EQ(d4.at(2, 0, c), up);
        EXPECT_EQ(d4.at(2, 1, c), up);
    }
}

}  // namespace
