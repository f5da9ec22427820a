// Resize entries: route choice, format dispatch, the YUV 4:2:0 paths and the RGBA to BGR resize
// against the reference model; band partitions, odd bands, codes, messages and scratch failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

#include "../ozi_blur/alloc_fault.h"
#include "ozi_resize.h"
#include "platform/ylog.h"
#include "yuv_ref.h"

using namespace yuvref;

namespace {

// Destinations are filled with this byte before a call, and a row still holding it afterwards
// counts as not written. A resized pixel may happen to equal 0xA5, so writes are judged by rows
// rather than by single bytes.
constexpr uint8_t kCanary = 0xA5;

// Error lines of a capture (the pool binding's debug line may come with the first allocation).
std::vector<zplat::LogRecord> errorLines(std::vector<zplat::LogRecord> lines) {
    // Records of priority 6 and above stay. Counts such as "one log line" depend on this, because
    // lines of lower priority may be mixed into a capture.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const zplat::LogRecord& l) { return l.prio < 6; }),
                lines.end());
    return lines;
}

// A kernel log line "<path> <line> ..." names a source file of the project and the line of the check
// that wrote it: that line of that file holds `statement`.
void expectNamesItsCheck(const std::string& text, const std::string& path, const std::string& statement) {
    std::istringstream in(text);
    std::string logged;
    // Text without a number after the path leaves this at 0. The loop below then reads nothing,
    // `row` stays empty and the search for the statement fails, so a malformed log line is
    // reported and not passed over.
    int line = 0;
    in >> logged >> line;
    EXPECT_EQ(logged, path) << text;
    // The source tree has to be present under ZELO_SOURCE_DIR when the tests run, since the file
    // is opened at run time. ASSERT stops here if it is missing.
    std::ifstream file(std::string(ZELO_SOURCE_DIR) + "/" + logged);
    ASSERT_TRUE(file.good()) << logged;
    std::string row;
    // Line numbers start at 1, so after `line` successful reads `row` holds the logged line
    // itself: for 3, the third read.
    for (int n = 0; n < line && std::getline(file, row); ++n) {
    }
    EXPECT_NE(row.find(statement), std::string::npos) << text << " names the line: " << row;
}

// Silences stderr logging for a scope. The destructor turns it on whatever the setting was before,
// so an inner guard that ends early would end the silence of an outer one too.
struct QuietLog {
    QuietLog() { zplat::setLogStderr(false); }
    ~QuietLog() { zplat::setLogStderr(true); }
};

// Runs the whole resize and the given bands into fresh destinations and checks the result against
// the reference, that every band writes only its own rows (luma and chroma), and that the bands
// together write every row once.
void checkNv12(int32_t W, int32_t H, int32_t w, int32_t h, const std::vector<int32_t>& cuts, uint32_t format,
               std::mt19937& rng) {
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " -> " + std::to_string(w) + "x" + std::to_string(h) +
                 " (" + name(nv12Route(W, H, w, h)) + ")");
    // The image view `s` points into this buffer, so `src` has to outlive all the calls below. The
    // random content is new for each call of checkNv12.
    Yuv<uint8_t> src(W, H);
    src.random(rng);
    const Yuv<uint8_t> want = refNv12(src, w, h);
    YImage s = src.image(format);

    Yuv<uint8_t> whole(w, h);
    whole.fill(kCanary);
    YImage d = whole.image(format);
    // A failure here leaves checkNv12 but not the test that called it: ASSERT returns from the
    // current function, so the caller goes on with its next case.
    ASSERT_EQ(oziResize(&s, &d, nullptr), 0);
    EXPECT_EQ(firstDiff(whole.y, want.y, 0, h), "") << "luma";
    EXPECT_EQ(firstDiff(whole.uv, want.uv, 0, h / 2), "") << "chroma";
    // The size equals h when all h rows changed and nothing else did. Together with the comparison
    // above it catches a write before or after the plane, which firstDiff over [0, h) is not asked
    // about.
    EXPECT_EQ(touchedRows(whole.y, kCanary).size(), size_t(h)) << "rows outside the luma plane";
    EXPECT_EQ(touchedRows(whole.uv, kCanary).size(), size_t(h / 2)) << "rows outside the chroma plane";

    // One counter per row, summed over the bands. The range asserts in the loops below come before
    // the increments, so a stray row number fails the test and does not index outside these
    // vectors.
    std::vector<int> lumaHits(h, 0), chromaHits(h / 2, 0);
    // A list of n + 1 cuts describes n bands. The hit counts at the end can hold only if the list
    // starts at 0 and ends at h. Writing b + 1 < size() avoids the unsigned wrap that size() - 1
    // would give for an empty list.
    for (size_t b = 0; b + 1 < cuts.size(); ++b) {
        // A new canary-filled destination for each band shows which rows this band wrote. With a
        // shared one, a row written twice could not be told from a row written once.
        Yuv<uint8_t> band(w, h);
        band.fill(kCanary);
        YImage bd = band.image(format);
        const int ret = oziResizeRows(&s, &bd, cuts[b], cuts[b + 1], nullptr);
        // A band that rounds to an empty range of the quarter route is refused; every other succeeds.
        if (nv12Route(W, H, w, h) == Route::Quarter && cuts[b] / 2 == cuts[b + 1] / 2) {
            // Halving rounds down: [4, 5) becomes chroma [2, 2), which is empty, while [5, 6)
            // becomes [2, 3) and writes luma rows 4 and 5. Skipping the refused band therefore
            // loses no row, and the counts below still come to one.
            EXPECT_EQ(ret, 3);
            EXPECT_TRUE(touchedRows(band.y, kCanary).empty() && touchedRows(band.uv, kCanary).empty());
            continue;
        }
        ASSERT_EQ(ret, 0) << "band [" << cuts[b] << ", " << cuts[b + 1] << ")";
        for (int32_t r : touchedRows(band.y, kCanary)) {
            ASSERT_TRUE(r >= 0 && r < h) << "luma row " << r;
            ++lumaHits[r];
            // Compares the touched row alone. The untouched rows still hold the canary and would
            // differ from the reference.
            EXPECT_EQ(firstDiff(band.y, want.y, r, r + 1), "");
        }
        for (int32_t r : touchedRows(band.uv, kCanary)) {
            ASSERT_TRUE(r >= 0 && r < h / 2) << "chroma row " << r;
            ++chromaHits[r];
            EXPECT_EQ(firstDiff(band.uv, want.uv, r, r + 1), "");
        }
    }
    // Counting the entries equal to 1 catches both errors at once, a row left out by all bands (0)
    // and a row written by two of them (2 or more).
    EXPECT_EQ(std::count(lumaHits.begin(), lumaHits.end(), 1), h) << "every luma row written by exactly one band";
    EXPECT_EQ(std::count(chromaHits.begin(), chromaHits.end(), 1), h / 2) << "every chroma row exactly once";
}

// Cuts at 0, step, 2 * step and so on, closed by h, so the last band may be shorter: h = 18 with
// step 8 gives 0, 8, 16, 18. A step of h or more gives a single band. The step must be positive or
// the loop does not end.
std::vector<int32_t> cutsEvery(int32_t h, int32_t step) {
    std::vector<int32_t> c;
    for (int32_t r = 0; r < h; r += step) c.push_back(r);
    c.push_back(h);
    return c;
}

// Random inner cuts between 0 and h, at most `count` of them. h must be at least 2, since the
// distribution over [1, h - 1] needs a range that is not empty.
std::vector<int32_t> randomCuts(int32_t h, std::mt19937& rng, int count = 7) {
    std::vector<int32_t> c{0, h};
    std::uniform_int_distribution<int32_t> d(1, h - 1);
    for (int i = 0; i < std::min(h - 1, count); ++i) c.push_back(d(rng));
    std::sort(c.begin(), c.end());
    // Equal draws would make empty bands, which the entries refuse with 3, so duplicates go.
    // unique needs the sort before it, because it compares neighbours.
    c.erase(std::unique(c.begin(), c.end()), c.end());
    return c;
}

TEST(ResizeNv12, RoutesMatchTheReferenceAndBandsPartitionTheImage) {
    QuietLog quiet;
    struct Case {
        int32_t W, H, w, h;
        Route route;
    };
    // Widths chosen so that rows are not multiples of the vector width.
    const Case cases[] = {
        {104, 36, 52, 18, Route::Down2},    {128, 64, 32, 16, Route::Quarter}, {68, 40, 17 * 2, 20, Route::Down2},
        {50, 22, 100, 44, Route::Up2},      {16, 12, 32, 24, Route::Up2},      {18, 6, 72, 24, Route::Up4},
        {34, 10, 136, 40, Route::Up4},      {14, 8, 28, 16, Route::General},   {14, 8, 56, 32, Route::General},
        {48, 32, 12, 8, Route::General},    {30, 20, 15 * 2, 20, Route::General}, {62, 38, 40, 26, Route::General},
        {40, 26, 62, 38, Route::General},   {64, 32, 16, 8, Route::Quarter},
    };
    std::mt19937 rng(2024);
    for (const Case& c : cases) {
        // Makes sure the case still stands for its route before its bands are checked. checkNv12
        // asks nv12Route again to decide which bands may be refused, so a wrong route here would
        // make those expectations wrong too.
        ASSERT_EQ(nv12Route(c.W, c.H, c.w, c.h), c.route) << c.W << "x" << c.H;
        // Step 1 gives bands of a single row, half of which the Quarter route refuses. Step 32 is
        // more than most of these heights and then means one band for the whole image.
        for (int32_t step : {1, 6, 8, 16, 32}) checkNv12(c.W, c.H, c.w, c.h, cutsEvery(c.h, step), OZI_NV12, rng);
        checkNv12(c.W, c.H, c.w, c.h, randomCuts(c.h, rng), OZI_NV21, rng);
    }
}

TEST(ResizeNv12, FrameSizedExamples) {
    struct Case {
        int32_t W, H, w, h;
        Route route;
    };
    // Ordinary frame sizes, with the route each is expected to take. At most three inner cuts are
    // drawn for them, because checkNv12 allocates a full destination for each band.
    const Case cases[] = {
        {640, 480, 1280, 960, Route::Up2},     {1920, 1080, 960, 540, Route::Down2},
        {1920, 1080, 1280, 720, Route::General}, {2048, 1536, 512, 384, Route::Quarter},
        {1984, 1536, 496, 384, Route::Quarter}, {160, 120, 640, 480, Route::Up4},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        ASSERT_EQ(nv12Route(c.W, c.H, c.w, c.h), c.route);
        checkNv12(c.W, c.H, c.w, c.h, randomCuts(c.h, rng, 3), OZI_NV12, rng);
    }
}

// Pins which luma rows a band writes, since for these enlargements they are not the rows of the
// band itself. Row 3 lies in [0, 4) but is written by the band [6, 8), and [4, 6) writes nothing
// yet returns 0. A caller has the complete image only after all the bands have run.
TEST(ResizeNv12, BandRowsOfTheExactEnlargements) {
    struct Case {
        int32_t W, H;
        int scale;
        std::vector<int32_t> cuts;
        // Expected rows by band, so this holds one entry fewer than `cuts`.
        std::vector<std::set<int32_t>> luma;
    };
    const Case cases[] = {
        // 2x over [0, 4), [4, 6), [6, 8): rows 0 to 2, nothing, 3 to 7.
        {16, 4, 2, {0, 4, 6, 8}, {{0, 1, 2}, {}, {3, 4, 5, 6, 7}}},
        // 4x over [0, 8), [8, 16): rows 0 to 9, then 10 to 15.
        {16, 4, 4, {0, 8, 16}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15}}},
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        Yuv<uint8_t> src(c.W, c.H);
        src.random(rng);
        YImage s = src.image(OZI_NV12);
        for (size_t b = 0; b + 1 < c.cuts.size(); ++b) {
            Yuv<uint8_t> dst(c.W * c.scale, c.H * c.scale);
            dst.fill(kCanary);
            YImage d = dst.image(OZI_NV12);
            ASSERT_EQ(oziResizeRows(&s, &d, c.cuts[b], c.cuts[b + 1], nullptr), 0);
            EXPECT_EQ(touchedRows(dst.y, kCanary), c.luma[b]) << c.scale << "x band " << b;
        }
    }
}

TEST(ResizeNv12, QuarterRouteBands) {
    QuietLog quiet;
    std::mt19937 rng(4);
    Yuv<uint8_t> src(128, 64);
    src.random(rng);
    YImage s = src.image(OZI_NV12);
    Yuv<uint8_t> dst(32, 16);
    dst.fill(kCanary);
    YImage d = dst.image(OZI_NV12);
    zplat::startLogCapture();
    // [4, 5): its chroma band [2, 2) is empty: 3, logged by the quarter path and by the entry.
    EXPECT_EQ(oziResizeRows(&s, &d, 4, 5, nullptr), 3);
    // Ends the capture before the next call, so the two lines checked below come from the refused
    // band alone. Their order matters: the quarter path logs first, then the entry that received
    // its code.
    const auto lines = errorLines(zplat::stopLogCapture());
    EXPECT_TRUE(touchedRows(dst.y, kCanary).empty());
    ASSERT_EQ(lines.size(), 2u);
    expectNamesItsCheck(lines[0].text, "ozi/src/imgproc/ozi_resize_yuv.cpp", "OZI_QUARTER_CHECK(oziCheckRowRange");
    EXPECT_NE(lines[1].text.find("ozi/src/imgproc/ozi_resize.cpp"), std::string::npos) << lines[1].text;
    EXPECT_NE(lines[1].text.find("ret=3"), std::string::npos);
    // [5, 9): luma rows 4 to 7 and chroma rows 2 and 3.
    ASSERT_EQ(oziResizeRows(&s, &d, 5, 9, nullptr), 0);
    // Both ends are halved, rounding down: 5 / 2 = 2 and 9 / 2 = 4, so chroma is [2, 4) and luma
    // is twice that, [4, 8). Row 8 is left to the band that starts at 9.
    EXPECT_EQ(touchedRows(dst.y, kCanary), (std::set<int32_t>{4, 5, 6, 7}));
    EXPECT_EQ(touchedRows(dst.uv, kCanary), (std::set<int32_t>{2, 3}));
}

TEST(ResizeNv12, QuarterKernelsDirectly) {
    QuietLog quiet;
    // A 4 x 4 block whose centre is 10, 11, 12, 13 gives 46 >> 2 = 11.
    Plane<uint8_t> y(64, 4, 1), out(16, 1, 1);
    std::fill(y.buf.begin(), y.buf.end(), 0);
    // These are rows 1 and 2, columns 1 and 2 of the first block; its other pixels stay 0 and must
    // not count. The sum is chosen so that 46 / 4 = 11.5 tells truncation (11) from rounding (12).
    y.at(1, 1, 0) = 10, y.at(1, 2, 0) = 11, y.at(2, 1, 0) = 12, y.at(2, 2, 0) = 13;
    YImage s = y.image(OZI_GRAY), d = out.image(OZI_GRAY);
    ASSERT_EQ(oziResizeQuarterY(&s, &d, 0, 1), 0);
    EXPECT_EQ(out.at(0, 0, 0), 11);
    // A destination that is not a quarter of the source: 3, nothing written, no log line.
    Plane<uint8_t> wrong(15, 1, 1);
    std::fill(wrong.buf.begin(), wrong.buf.end(), kCanary);
    YImage dw = wrong.image(OZI_GRAY);
    zplat::startLogCapture();
    EXPECT_EQ(oziResizeQuarterY(&s, &dw, 0, 1), 3);
    // The kernel returns its code silently. The log lines seen in QuarterRouteBands are written by
    // the code that calls it.
    EXPECT_TRUE(errorLines(zplat::stopLogCapture()).empty());
    EXPECT_TRUE(touchedRows(wrong, kCanary).empty());
    YImage uvS = s, uvD = d;
    uvS.format = uvD.format = OZI_UV_U8;
    // Counted in two-byte units, the 64-byte row is 32 wide and the 16-byte row 8 wide. The 4:1
    // ratio is kept, so the format is what the luma kernel refuses here.
    uvS.width = 32, uvD.width = 8;
    EXPECT_EQ(oziResizeQuarterY(&uvS, &uvD, 0, 1), 3) << "luma kernel given UV views";
    EXPECT_EQ(oziResizeQuarterUV(&s, &d, 0, 1), 3) << "chroma kernel given gray views";
    // A height that is not a multiple of 4: the second centre row is clamped to the last row.
    Plane<uint8_t> tall(64, 5, 2), small(16, 1, 2);
    std::mt19937 rng(9);
    rz::fillRandom(tall, rng);
    YImage ts = tall.image(OZI_UV_U8), td = small.image(OZI_UV_U8);
    ts.width = 64, td.width = 16;
    ASSERT_EQ(oziResizeQuarterUV(&ts, &td, 0, 1), 0);
    // The two channels are averaged separately, each from the four centre units of its block. Unit
    // k reads columns 4k + 1 and 4k + 2, so the last one, k = 15, reads columns 61 and 62 of 64.
    for (int k = 0; k < 16; ++k)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(small.at(0, k, c), (tall.at(1, 4 * k + 1, c) + tall.at(1, 4 * k + 2, c) + tall.at(2, 4 * k + 1, c) +
                                          tall.at(2, 4 * k + 2, c)) >> 2);
}

TEST(ResizeNv12, OddSizesAndMissingPlanesAreRefused) {
    QuietLog quiet;
    std::mt19937 rng(1);
    Yuv<uint8_t> src(1922, 1080), dst(962, 540);
    YImage s = src.image(OZI_NV12), d = dst.image(OZI_NV12);
    // 1922 to 961 and 1080 to 540 are both exact halvings, so the ratio gives no ground for
    // refusal and the odd width is what is tested.
    d.width = 961;  // odd destination width
    EXPECT_EQ(oziResize(&s, &d, nullptr), 3);
    EXPECT_EQ(oziResizeNv12(nullptr, &s, &d, 0, 540), 3);
    YImage noChroma = dst.image(OZI_NV12);
    noChroma.data[1] = nullptr;
    EXPECT_EQ(oziResizeNv12(nullptr, &s, &noChroma, 0, 540), 3);
    EXPECT_EQ(oziResizeNv12(nullptr, &s, &noChroma, 0, 540), 3);
    // A fresh view, because `d` now has the odd width. With valid views on both sides, the band
    // limits are what the next two calls are refused for.
    YImage good = dst.image(OZI_NV12);
    EXPECT_EQ(oziResizeNv12(nullptr, &s, &good, 0, 541), 3) << "band past the destination";
    EXPECT_EQ(oziResizeNv12(nullptr, &s, &good, 7, 7), 3) << "empty band";
}

TEST(ResizeNv12, NearestChromaTakesTheFarUnitAtWeight128) {
    // 2 units into 4: columns at -0.25, 0.25, 0.75, 1.25: weights 64, 64, 192, 64 (left 0, 0, 0, 1).
    // 4 units into 2: columns at 0.5 and 2.5: weight 128 takes the right unit (1 and 3).
    Plane<uint8_t> s(4, 4, 2), d(2, 2, 2);
    // Each value names its own origin: row in the sixteens, then unit, then channel. The largest
    // is 16 * 3 + 2 * 3 + 1 = 55, so nothing wraps and a wrong pick shows which sample was taken.
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 2; ++c) s.at(r, x, c) = uint8_t(16 * r + 2 * x + c);
    YImage si = s.image(OZI_UV_U8), di = d.image(OZI_UV_U8);
    ASSERT_EQ(oziResizeNearestUV(nullptr, &si, &di, 0, 2), 0);
    // Rows at 0.5 and 2.5 too: the bottom rows 1 and 3.
    EXPECT_EQ(d.at(0, 0, 0), 16 * 1 + 2 * 1);
    // Destination unit 1 has its centre at 1.5 * 2 - 0.5 = 2.5 in the source, halfway between
    // units 2 and 3, which is weight 128 of 256. The tie goes to unit 3, and the rows behave
    // alike: 16 + 6 + 1 = 23.
    EXPECT_EQ(d.at(0, 1, 1), 16 * 1 + 2 * 3 + 1);
    EXPECT_EQ(d.at(1, 0, 0), 16 * 3 + 2 * 1);
    EXPECT_EQ(firstDiff(d, refNearest(s, 2, 2), 0, 2), "");
}

TEST(ResizeP010, MatchesTheReferenceInBands) {
    std::mt19937 rng(10);
    struct Case {
        int32_t W, H, w, h;
    };
    // A free ratio, an exact halving, an exact doubling and an unchanged size, all held to the
    // same reference model.
    for (const Case c : {Case{38, 22, 62, 30}, Case{64, 32, 32, 16}, Case{20, 12, 40, 24}, Case{40, 24, 40, 24}}) {
        Yuv<uint16_t> src(c.W, c.H);
        src.random(rng);
        const Yuv<uint16_t> want = refP010(src, c.w, c.h);
        // Both formats are compared with the one result computed above: the samples are resized as
        // 16-bit values in the same way, whichever of the two the image is labelled with.
        for (uint32_t format : {uint32_t(OZI_P010), uint32_t(OZI_P016)}) {
            YImage s = src.image(format);
            Yuv<uint16_t> dst(c.w, c.h);
            YImage d = dst.image(format);
            // The whole image as one band, then bands of three rows, which start and end on odd
            // rows, then random cuts. They all write into the same destination, which is compared
            // once they have run.
            for (const auto& cuts : {cutsEvery(c.h, c.h), cutsEvery(c.h, 3), randomCuts(c.h, rng)})
                for (size_t b = 0; b + 1 < cuts.size(); ++b) ASSERT_EQ(oziResizeRows(&s, &d, cuts[b], cuts[b + 1], nullptr), 0);
            EXPECT_EQ(firstDiff(dst.y, want.y, 0, c.h), "") << c.W << "x" << c.H << " luma";
            EXPECT_EQ(firstDiff(dst.uv, want.uv, 0, c.h / 2), "") << c.W << "x" << c.H << " chroma";
        }
    }
}

// A 16-bit luma plane the resizer cannot address (odd pitch, or an odd address) is refused before
// either plane is written.
TEST(ResizeP010, UnaddressableLumaPlaneIsRefusedBeforeAnyWrite) {
    struct Case {
        const char* name;
        bool inSource;
        int32_t pitchExtra;   // bytes added to the luma pitch
        int32_t offset;       // bytes data[0] is moved by
    };
    // With these widths the spoilt luma pitches are 2 * 20 + 1 = 41 and 2 * 40 + 3 = 83 bytes. The
    // third case keeps an even pitch and moves the start address by one byte.
    const Case cases[] = {{"source odd pitch", true, 1, 0}, {"destination odd pitch", false, 3, 0},
                          {"destination odd address", false, 0, 1}};
    const int32_t W = 20, H = 12, w = 40, h = 24;
    for (const Case& c : cases) {
        for (uint32_t format : {uint32_t(OZI_P010), uint32_t(OZI_P016)}) {
            // Builds a frame over buffers that the caller owns, since the returned image points
            // into them. The pointers are taken after assign(), which may move the storage.
            auto frame = [&](int32_t fw, int32_t fh, bool spoilt, std::vector<uint8_t>& y, std::vector<uint8_t>& uv) {
                const int32_t pitch0 = 2 * fw + (spoilt ? c.pitchExtra : 0);
                // The two spare bytes keep the last row inside the buffer when data[0] is moved by
                // one.
                y.assign(static_cast<size_t>(pitch0) * fh + 2, kCanary);
                uv.assign(static_cast<size_t>(2 * fw) * (fh / 2), kCanary);
                YImage img{};
                img.format = format;
                img.width = fw;
                img.height = fh;
                img.data[0] = y.data() + (spoilt ? c.offset : 0);
                img.data[1] = uv.data();
                img.stride[0] = pitch0;
                img.stride[1] = 2 * fw;
                return img;
            };
            std::vector<uint8_t> sy, suv, dy, duv;
            YImage s = frame(W, H, c.inSource, sy, suv);
            // The source is overwritten in place, so the pointers in `s` stay valid. The two
            // values differ from each other and from the canary, so a copied or blended sample
            // would show in the destination.
            for (auto& b : sy) b = 0x11;
            for (auto& b : suv) b = 0x22;
            YImage d = frame(w, h, !c.inSource, dy, duv);
            QuietLog quiet;
            EXPECT_EQ(oziResize(&s, &d, nullptr), 3) << c.name;
            EXPECT_TRUE(std::all_of(dy.begin(), dy.end(), [](uint8_t b) { return b == kCanary; })) << c.name;
            // The chroma planes are valid in all cases, so this is where a resize that handled
            // chroma before checking luma would be noticed.
            EXPECT_TRUE(std::all_of(duv.begin(), duv.end(), [](uint8_t b) { return b == kCanary; })) << c.name;
        }
    }
}

// ---- format dispatch ------------------------------------------------------------------------

template <typename T>
void checkSameFormat(uint32_t format, int32_t ch, std::mt19937& rng) {
    SCOPED_TRACE("format " + std::to_string(format));
    struct Size {
        int32_t W, H, w, h;
    };
    // A free ratio, an exact 2:1 reduction and an exact 2x enlargement, so that shortcuts for
    // exact ratios are compared with the reference as well as the general rule.
    for (const Size z : {Size{37, 23, 50, 17}, Size{32, 16, 16, 8}, Size{9, 5, 18, 10}}) {
        Plane<T> src(z.W, z.H, ch), dst(z.w, z.h, ch);
        rz::fillRandom(src, rng);
        YImage s = src.image(format), d = dst.image(format);
        ASSERT_EQ(oziResize(&s, &d, nullptr), 0);
        EXPECT_EQ(firstDiff(dst, rz::refResize<T>(src, z.w, z.h, format), 0, z.h), "");
    }
}

// Each call names the element type and the number of elements per pixel that the entry is expected
// to use for the format. A format sent to a resizer of another type or channel count would not
// match the reference.
TEST(ResizeDispatch, SameFormatRoutesToTheTypedResizer) {
    std::mt19937 rng(21);
    checkSameFormat<uint8_t>(1, 3, rng);
    checkSameFormat<uint8_t>(2, 3, rng);
    for (uint32_t f : {4u, 6u, 7u}) checkSameFormat<uint8_t>(f, 4, rng);
    checkSameFormat<uint8_t>(OZI_GRAY, 1, rng);
    checkSameFormat<int32_t>(21, 1, rng);
    checkSameFormat<int16_t>(OZI_GRAY_S16, 1, rng);
    checkSameFormat<uint32_t>(23, 1, rng);
    checkSameFormat<uint16_t>(OZI_GRAY_U16, 1, rng);
    checkSameFormat<int32_t>(OZI_R32G32B32, 3, rng);
    checkSameFormat<int32_t>(OZI_R32G32B32A32, 4, rng);
    for (uint32_t f : {52u, 53u, 16387u}) checkSameFormat<uint16_t>(f, 4, rng);
    for (uint32_t f : {54u, 55u}) checkSameFormat<uint16_t>(f, 3, rng);
}

TEST(ResizeDispatch, PairsWithoutARoutine) {
    QuietLog quiet;
    struct Case {
        uint32_t from, to;
        int32_t bytesFrom, bytesTo;
        // Whether "unsupported mode" is printed. In the table below it is true where the two
        // formats differ and false where one format is given on both sides and has no resizer.
        bool message;
    };
    const Case cases[] = {
        {OZI_NV12, OZI_NV21, 1, 1, true}, {OZI_GRAY, OZI_R8G8B8, 1, 3, true}, {OZI_NV12, OZI_R8G8B8, 1, 3, true},
        {OZI_GRAY_FLOAT, OZI_GRAY_FLOAT, 4, 4, false}, {OZI_R8G8B8, OZI_R8G8B8A8, 3, 4, true},
        {OZI_Rf32Gf32Bf32, OZI_Rf32Gf32Bf32, 12, 12, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> a(size_t(40) * 20 * 3 * c.bytesFrom, 7), b(size_t(20) * 10 * 3 * c.bytesTo, kCanary);
        YImage s{}, d{};
        s.format = c.from, s.width = 40, s.height = 20, s.data[0] = a.data(), s.stride[0] = 40 * c.bytesFrom;
        d.format = c.to, d.width = 20, d.height = 10, d.data[0] = b.data(), d.stride[0] = 20 * c.bytesTo;
        // A second plane is supplied for all pairs, and the buffers have room for three planes.
        // Without it the NV12 cases could be refused for a missing plane, and code 4 would say
        // nothing about the dispatch.
        s.data[1] = a.data() + size_t(40) * 20 * c.bytesFrom, s.stride[1] = s.stride[0];
        d.data[1] = b.data() + size_t(20) * 10 * c.bytesTo, d.stride[1] = d.stride[0];
        // The message goes to standard output and not to the log, so neither QuietLog nor a log
        // capture would catch it.
        testing::internal::CaptureStdout();
        EXPECT_EQ(oziResize(&s, &d, nullptr), 4) << c.from << " -> " << c.to;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out == "unsupported mode\n", c.message) << c.from << " -> " << c.to << ": '" << out << "'";
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == kCanary; }));
    }
}

TEST(ResizeDispatch, LumaOnlyBetweenGrayAndYuv) {
    std::mt19937 rng(5);
    Yuv<uint8_t> nv(60, 34);
    nv.random(rng);
    Plane<uint8_t> gray(45, 20, 1);
    YImage s = nv.image(OZI_NV21), g = gray.image(OZI_GRAY);
    ASSERT_EQ(oziResize(&s, &g, nullptr), 0);
    // The reference is given the Y plane alone, so a result that depended on the chroma of the
    // source would differ.
    EXPECT_EQ(firstDiff(gray, rz::refResize<uint8_t>(nv.y, 45, 20, OZI_NV21), 0, 20), "") << "17/18 -> 9";

    // 9 -> 17: only the Y plane changes; the gray source's exact 2:1 geometry takes its fast path.
    Plane<uint8_t> g2(64, 36, 1);
    rz::fillRandom(g2, rng);
    Yuv<uint8_t> out(32, 18);
    out.fill(kCanary);
    YImage gs = g2.image(OZI_GRAY), od = out.image(OZI_NV12);
    ASSERT_EQ(oziResize(&gs, &od, nullptr), 0);
    EXPECT_EQ(firstDiff(out.y, rz::refResize<uint8_t>(g2, 32, 18, OZI_GRAY), 0, 18), "");
    // The destination's chroma is left as it was. A caller who turns gray into NV12 has to fill
    // that plane itself.
    EXPECT_TRUE(touchedRows(out.uv, kCanary).empty());
}

// ---- RGBA to BGR ----------------------------------------------------------------------------

TEST(ResizeRgbaToBgr, MatchesTheReferenceAndWritesOnlyItsBand) {
    std::mt19937 rng(6);
    struct Case {
        int32_t W, H, w, h;
    };
    // Enlargement, reduction, an unchanged size that still drops one channel and swaps the order,
    // and a destination of a single row.
    for (const Case c : {Case{37, 21, 53, 30}, Case{64, 48, 31, 17}, Case{20, 20, 20, 20}, Case{10, 7, 33, 1}}) {
        Plane<uint8_t> src(c.W, c.H, 4);
        rz::fillRandom(src, rng);
        const Plane<uint8_t> want = refRgbaToBgr(src, c.w, c.h);
        YImage s = src.image(OZI_R8G8B8A8);
        Plane<uint8_t> whole(c.w, c.h, 3);
        std::fill(whole.buf.begin(), whole.buf.end(), kCanary);
        YImage d = whole.image(1);
        ASSERT_EQ(oziResize(&s, &d, nullptr), 0);
        EXPECT_EQ(firstDiff(whole, want, 0, c.h), "");
        EXPECT_EQ(touchedRows(whole, kCanary).size(), size_t(c.h));
        // randomCuts needs a height of at least 2, so a one-row image asks for 2 and gets cuts 0,
        // 1, 2. The loop condition then drops [1, 2), which lies beyond the image.
        for (const auto& cuts : {cutsEvery(c.h, 3), cutsEvery(c.h, 2), randomCuts(std::max(c.h, 2), rng)}) {
            for (size_t b = 0; b + 1 < cuts.size() && cuts[b + 1] <= c.h; ++b) {
                Plane<uint8_t> band(c.w, c.h, 3);
                std::fill(band.buf.begin(), band.buf.end(), kCanary);
                YImage bd = band.image(1);
                ASSERT_EQ(oziResizeRows(&s, &bd, cuts[b], cuts[b + 1], nullptr), 0);
                std::set<int32_t> expected;
                for (int32_t r = cuts[b]; r < cuts[b + 1]; ++r) expected.insert(r);
                // The rows written are exactly those of the band, unlike the NV12 enlargements,
                // where rows near a cut may be written by a neighbouring band.
                EXPECT_EQ(touchedRows(band, kCanary), expected);
                EXPECT_EQ(firstDiff(band, want, cuts[b], cuts[b + 1]), "");
            }
        }
    }
}

// ---- gray rows into a band buffer ------------------------------------------------------------

// A caller's band buffer: `rows` rows of dw bytes, `pad` bytes apart beyond the row, between canary
// rows above and below.
struct BandBuffer {
    static constexpr int32_t kPad = 5, kMargin = 2;
    int32_t dw, rows;
    std::vector<uint8_t> buf;
    // The size of `buf` comes from stride(), which reads `dw`. Members are initialised in the
    // order of their declaration, so `dw` has to stay declared before `buf`.
    BandBuffer(int32_t dw_, int32_t rows_)
        : dw(dw_), rows(rows_), buf(static_cast<size_t>(stride()) * (rows_ + 2 * kMargin), kCanary) {}
    int32_t stride() const { return dw + kPad; }
    // Valid from -2 to rows + 1: row(-2) is the start of the buffer and row(0) is the pointer
    // handed to the resizer. The product is computed in 64 bits.
    uint8_t* row(int32_t i) { return buf.data() + static_cast<int64_t>(i + kMargin) * stride(); }
    // Band row i against destination row first + i of `whole`, and every other byte still the canary.
    std::string check(const Plane<uint8_t>& whole, int32_t first) {
        // Walks the margin rows and the padding too, so a write one row above, below or past the
        // end of a row is found. An empty string means that all bytes are as expected.
        for (int32_t i = -kMargin; i < rows + kMargin; ++i) {
            const uint8_t* r = row(i);
            for (int32_t x = 0; x < stride(); ++x) {
                const bool inside = i >= 0 && i < rows && x < dw;
                const int64_t want = inside ? whole.at(first + i, x, 0) : kCanary;
                if (r[x] != want) {
                    return "band row " + std::to_string(i) + " col " + std::to_string(x) + ": " + std::to_string(r[x]) +
                           " want " + std::to_string(want);
                }
            }
        }
        return {};
    }
};

// Every band [first, last) of the destination, of every size, against the rows of the whole resize
// (itself checked against the reference): the general rule both ways, the exact 2x and 4x
// enlargements (their steps write row groups across band ends; images of one source row too), the
// exact reductions and the copy.
TEST(ResizeGrayBand, EveryBandHasTheBytesOfTheWholeResize) {
    std::mt19937 rng(31);
    struct Case {
        const char* route;
        int32_t W, H, w, h;
    };
    // The names label failures only; the sizes decide the path. The enlargements from one source
    // row have no second row to blend with, so all their rows depend on how the image edge is
    // handled.
    const Case cases[] = {
        {"general up", 37, 23, 101, 61}, {"general down", 64, 48, 23, 17}, {"2x", 16, 9, 32, 18},
        {"2x one row", 8, 1, 16, 2},     {"4x", 9, 5, 36, 20},             {"4x one row", 8, 1, 32, 4},
        {"4x two rows", 11, 2, 44, 8},   {"2:1", 32, 16, 16, 8},           {"4:1", 64, 32, 16, 8},
        {"copy", 20, 10, 20, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.W) + "x" + std::to_string(c.H) + " -> " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        Plane<uint8_t> src(c.W, c.H, 1), whole(c.w, c.h, 1);
        rz::fillRandom(src, rng);
        YImage s = src.image(OZI_GRAY), d = whole.image(OZI_GRAY);
        ASSERT_EQ(oziResize(&s, &d, nullptr), 0);
        ASSERT_EQ(firstDiff(whole, rz::refResize<uint8_t>(src, c.w, c.h, OZI_GRAY), 0, c.h), "");
        int failures = 0;
        // The number of bands grows as h * (h + 1) / 2, which is 1891 for 61 rows. Stopping after
        // three failures keeps one fault from filling the report.
        for (int32_t first = 0; first < c.h && failures < 3; ++first) {
            for (int32_t last = first + 1; last <= c.h && failures < 3; ++last) {
                // The buffer has just the rows of this band, with destination row `first` at
                // row(0). Rows that an enlargement step produces beyond the band would land in the
                // margins and be reported by check().
                BandBuffer band(c.w, last - first);
                ASSERT_EQ(oziResizeGrayRowsToBand(&s, c.w, c.h, first, last, band.row(0), band.stride(), nullptr), 0);
                const std::string diff = band.check(whole, first);
                if (!diff.empty()) {
                    ADD_FAILURE() << "rows " << first << " to " << last << ": " << diff;
                    ++failures;
                }
            }
        }
    }
}

// The low-light step's use: a 512 x 512 gain map enlarged in bands of 32 rows, the last one shorter.
TEST(ResizeGrayBand, BandsOf32RowsRebuildTheImage) {
    std::mt19937 rng(32);
    struct Size {
        int32_t w, h;
    };
    // From 512 x 512, the 1024 and 2048 sizes are the exact 2x and 4x enlargements, and the other
    // two use the general rule. A height of 750 ends with a band of 750 - 736 = 14 rows, and 77
    // with one of 13.
    for (const Size z : {Size{1000, 750}, Size{1024, 1024}, Size{2048, 2048}, Size{513, 77}}) {
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
        Plane<uint8_t> src(512, 512, 1), whole(z.w, z.h, 1);
        rz::fillRandom(src, rng);
        YImage s = src.image(OZI_GRAY), d = whole.image(OZI_GRAY);
        ASSERT_EQ(oziResize(&s, &d, nullptr), 0);
        for (int32_t first = 0; first < z.h; first += 32) {
            const int32_t last = std::min(z.h, first + 32);
            BandBuffer band(z.w, last - first);
            ASSERT_EQ(oziResizeGrayRowsToBand(&s, z.w, z.h, first, last, band.row(0), band.stride(), nullptr), 0);
            ASSERT_EQ(band.check(whole, first), "") << "rows " << first << " to " << last;
        }
    }
}

// Refused arguments: 3 with one log line, nothing written.
TEST(ResizeGrayBand, BadArgumentsAreRefused) {
    QuietLog quiet;
    Plane<uint8_t> src(32, 16, 1);
    YImage gray = src.image(OZI_GRAY);
    YImage nv12 = gray;
    nv12.format = OZI_NV12;
    // The chroma pointer and pitch are filled in so that the view is complete as NV12 and the
    // format is the reason for its refusal.
    nv12.data[1] = gray.data[0];
    nv12.stride[1] = gray.stride[0];
    YImage noPixels = gray;
    noPixels.data[0] = nullptr;
    BandBuffer band(64, 8);
    struct Case {
        const char* what;
        const YImage* src;
        int32_t w, h, first, last;
        uint8_t* band;
        int32_t stride;
    };
    uint8_t* const b = band.row(0);
    const int32_t bs = band.stride();
    // Each row is meant to break one rule while the rest stays valid. The width above the limit
    // brings a pitch just as large, so the pitch is not the cause. In the last row the band starts
    // three rows into the source's own pixels, so writing it would change what is still to be
    // read.
    const Case cases[] = {
        {"no source", nullptr, 64, 32, 0, 8, b, bs},
        {"source without pixels", &noPixels, 64, 32, 0, 8, b, bs},
        {"source not gray", &nv12, 64, 32, 0, 8, b, bs},
        {"width 0", &gray, 0, 32, 0, 8, b, bs},
        {"width above the limit", &gray, OZI_MAX_SIDE + 1, 32, 0, 8, b, OZI_MAX_SIDE + 1},
        {"height 0", &gray, 64, 0, 0, 0, b, bs},
        {"first below 0", &gray, 64, 32, -1, 7, b, bs},
        {"empty band", &gray, 64, 32, 4, 4, b, bs},
        {"last beyond the image", &gray, 64, 32, 28, 33, b, bs},
        {"no band", &gray, 64, 32, 0, 8, nullptr, bs},
        {"pitch below the width", &gray, 64, 32, 0, 8, b, 63},
        {"band inside the source", &gray, 16, 8, 0, 4, gray.data[0] + 3 * gray.stride[0], 16},
    };
    // The overlapping case would write into the source and not into `band`, so the source is
    // compared with this copy as well.
    const std::vector<uint8_t> before = src.buf;
    for (const Case& c : cases) {
        zplat::startLogCapture();
        EXPECT_EQ(oziResizeGrayRowsToBand(c.src, c.w, c.h, c.first, c.last, c.band, c.stride, nullptr), 3) << c.what;
        const auto lines = errorLines(zplat::stopLogCapture());
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].text.find("ozi/src/imgproc/ozi_resize.cpp"), std::string::npos) << c.what;
        EXPECT_TRUE(std::all_of(band.buf.begin(), band.buf.end(), [](uint8_t v) { return v == kCanary; })) << c.what;
        EXPECT_TRUE(src.buf == before) << c.what;
    }
}

// Each scratch allocation of a band, failed in turn (the resizer's object, table and rows; for the
// exact enlargements first the band's scratch rows): 5, nothing written.
TEST(ResizeGrayBand, MissingScratchGivesFiveAndWritesNothing) {
    QuietLog quiet;
    std::mt19937 rng(33);
    struct Case {
        const char* route;
        int32_t W, H, w, h, first, last;
    };
    for (const Case c : {Case{"general", 30, 20, 44, 26, 5, 13}, Case{"2x", 16, 8, 32, 16, 3, 12},
                         Case{"4x", 16, 8, 64, 32, 5, 19}}) {
        Plane<uint8_t> src(c.W, c.H, 1);
        rz::fillRandom(src, rng);
        YImage s = src.image(OZI_GRAY);
        allocfault::reset();
        {
            BandBuffer band(c.w, c.last - c.first);
            ASSERT_EQ(oziResizeGrayRowsToBand(&s, c.w, c.h, c.first, c.last, band.row(0), band.stride(), nullptr), 0);
        }
        // The successful run above tells how many allocations there are to fail, so the loop below
        // reaches each of them. The test's own buffers are vectors and do not count here.
        const int calls = allocfault::calls(allocfault::Kind::Mem);
        // The route name's first letter tells the general case, with four allocations, from the
        // exact enlargements, with one more for the band's scratch rows. A change in how scratch
        // is allocated has to be followed here.
        EXPECT_EQ(calls, c.route[0] == 'g' ? 4 : 5) << c.route;
        for (int n = 0; n < calls; ++n) {
            BandBuffer band(c.w, c.last - c.first);
            // Its constructor clears the counter first, so n counts from the start of the call
            // below. Its destructor removes the fault before the next round.
            allocfault::Scope fail(allocfault::Kind::Mem, n);
            EXPECT_EQ(oziResizeGrayRowsToBand(&s, c.w, c.h, c.first, c.last, band.row(0), band.stride(), nullptr), 5)
                << c.route << " call " << n;
            EXPECT_TRUE(std::all_of(band.buf.begin(), band.buf.end(), [](uint8_t v) { return v == kCanary; }))
                << c.route << " call " << n;
        }
    }
}

// ---- codes, messages and scratch failures ---------------------------------------------------

TEST(ResizeEntry, RefusedArgumentsAreLoggedOnce) {
    QuietLog quiet;
    Plane<uint8_t> a(32, 16, 1), b(16, 8, 1);
    YImage s = a.image(OZI_GRAY), d = b.image(OZI_GRAY);
    EXPECT_EQ(oziResizeRows(nullptr, &d, 0, 8, nullptr), 3);
    EXPECT_EQ(oziResizeRows(&s, nullptr, 0, 8, nullptr), 3);
    struct Case {
        int32_t first, last;
    };
    // For a destination of 8 rows: an end one past the last row, a start below 0 and an empty
    // band.
    for (const Case c : {Case{0, 9}, Case{-1, 4}, Case{4, 4}}) {
        zplat::startLogCapture();
        EXPECT_EQ(oziResizeRows(&s, &d, c.first, c.last, nullptr), 3);
        const auto lines = errorLines(zplat::stopLogCapture());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].text.find("ozi/src/imgproc/ozi_resize.cpp"), std::string::npos);
        EXPECT_NE(lines[0].text.find("ret=3"), std::string::npos);
    }
    // A copy of the view, so that `d` stays usable for the call after it.
    YImage bad = d;
    bad.data[0] = nullptr;
    zplat::startLogCapture();
    EXPECT_EQ(oziResize(&s, &bad, nullptr), 3);
    EXPECT_EQ(errorLines(zplat::stopLogCapture()).size(), 1u);
    EXPECT_EQ(oziResize(nullptr, &d, nullptr), 3);
}

TEST(ResizeEntry, MissingScratchGivesFive) {
    QuietLog quiet;
    std::mt19937 rng(8);
    using allocfault::Kind;
    struct Case {
        const char* what;
        int32_t W, H, w, h;
        Kind kind;
        // Counted from 0 and separately for each allocator. The general luma resize makes four Mem
        // calls, 0 to 3, so call 4 is the first one of the chroma half.
        int failAt;
        const char* logged;  // expected in a log line, or null for none
        const char* statement;  // the logging statement on the line it names
        // Code 5 does not mean an untouched destination: one plane may already be complete, or may
        // still be written after the other has failed. These two flags record which.
        bool lumaWritten, chromaWritten;
    };
    const Case cases[] = {
        // General route: the luma resizer's object, then its table; then the chroma table and rows.
        // (the result is the OR of both halves: the other half is still written).
        {"general: luma object", 30, 20, 44, 26, Kind::Mem, 0, nullptr, nullptr, false, true},
        {"general: chroma table", 30, 20, 44, 26, Kind::Mem, 4, "ptr=", "OZI_LOG(6, \"%s %d ptr=%p\\n\"", true, false},
        {"general: chroma row", 30, 20, 44, 26, Kind::Mem, 5, nullptr, nullptr, true, false},
        // 2x: the two channel images, then the two row buffers; luma is already written.
        {"2x: channel image", 16, 8, 32, 16, Kind::Mem, 0, nullptr, nullptr, true, false},
        {"2x: row buffer", 16, 8, 32, 16, Kind::Mem, 3, "ptr=", "OZI_LOG(6, \"%s %d ptr=%p\\n\"", true, false},
        // 4x: the guarded-heap temporaries.
        {"4x: temporary", 16, 8, 64, 32, Kind::Guarded, 2, "zeloImage.data[0]=", "zeloImage.data[0]=%p", true, false},
    };
    for (const Case& c : cases) {
        Yuv<uint8_t> src(c.W, c.H), dst(c.w, c.h);
        src.random(rng);
        dst.fill(kCanary);
        YImage s = src.image(OZI_NV12), d = dst.image(OZI_NV12);
        zplat::startLogCapture();
        {
            allocfault::Scope fail(c.kind, c.failAt);
            EXPECT_EQ(oziResize(&s, &d, nullptr), 5) << c.what;
        }
        if (c.logged != nullptr) {
            // Asked while the capture is still running; the records are taken out by
            // stopLogCapture just below.
            EXPECT_TRUE(zplat::logContains(c.logged)) << c.what;
        }
        const auto lines = errorLines(zplat::stopLogCapture());
        if (c.logged == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.what;
        } else {
            ASSERT_FALSE(lines.empty()) << c.what;
            // The first error line must be the one written where the allocation failed. Lines that
            // callers add after it are not looked at.
            expectNamesItsCheck(lines[0].text, "ozi/src/imgproc/ozi_resize_yuv.cpp", c.statement);
        }
        EXPECT_EQ(!touchedRows(dst.y, kCanary).empty(), c.lumaWritten) << c.what;
        EXPECT_EQ(!touchedRows(dst.uv, kCanary).empty(), c.chromaWritten) << c.what;
    }

    // RGBA to BGR: the table (pool allocator), then a row buffer (guarded heap).
    Plane<uint8_t> rgba(20, 10, 4), bgr(30, 15, 3);
    YImage s = rgba.image(OZI_R8G8B8A8), d = bgr.image(1);
    // The first call of each allocator fails in turn. The table comes from one and the row buffers
    // from the other, so both failures are reached with index 0.
    for (Kind kind : {Kind::Mem, Kind::Guarded}) {
        zplat::startLogCapture();
        {
            allocfault::Scope fail(kind, 0);
            EXPECT_EQ(oziResize(&s, &d, nullptr), 5);
        }
        EXPECT_TRUE(zplat::logContains("ozi/src/imgproc/ozi_resize.cpp"));
        EXPECT_TRUE(zplat::logContains("ptr="));
        zplat::stopLogCapture();
    }
}

}  // namespace
