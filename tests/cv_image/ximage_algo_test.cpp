// copyImage and the rotations against a naive mapping, on odd sizes, with guard rows around every
// destination plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cv/ximage_algo.h"
#include "cv_test_util.h"

using cvtest::GuardedPlane;
using cvtest::checksDuring;
using cvtest::descriptor;
using cvtest::view;

namespace {


// Gives the row size for the one-plane formats listed in the next test. A format without a case
// counts as one byte per pixel, so a wider format added to that list needs a case here, or its
// rows are sized too small.
int bytesPerPixel(uint32_t format) {
    switch (format) {
        case 22: case 24: return 2;
        case 1: case 2: case 33: return 3;
        case 4: case 6: case 7: case 21: case 23: case 25: return 4;
        case 54: case 55: return 6;
        case 26: case 47: return 8;
        case 38: case 45: return 12;
        case 39: return 16;
        default: return 1;
    }
}

}  // namespace

TEST(CopyImage, OnePlaneFormatsWithEqualAndDifferentStrides) {
    std::mt19937 rng(7);
    const uint32_t formats[] = {1, 2, 4, 6, 7, 9, 21, 22, 23, 24, 25, 26, 33, 38, 39, 45, 47, 54, 55};
    for (uint32_t format : formats) {
        // The row length in bytes without padding: format 2 has three bytes per pixel, so 7 pixels
        // take 21.
        const int w = 7, h = 5, row = w * bytesPerPixel(format);
        for (int dstPad : {0, 3}) {
            for (int srcPad : {0, 5}) {
                GuardedPlane s(h, row + srcPad), d(h, row + dstPad);
                s.fillRandom(rng);
                const std::vector<uint8_t> before = d.buf;
                cv::XImage src = view(descriptor(format, w, h, &s));
                cv::XImage dst = view(descriptor(format, w, h, &d));
                ASSERT_EQ(cv::copyImage(src, dst), YDKResultSuccess) << format;
                for (int r = 0; r < h; ++r) {
                    // Whole rows as the pitches allow; the last row stops after its pixels.
                    const int copied = r + 1 < h ? std::min(s.stride, d.stride) : row;
                    // copyImage may carry source padding into the destination. For format 9 with
                    // strides 12 and 10, rows 0 to 3 receive 10 bytes, three of them padding, and
                    // row 4 only its 7 pixels. With a source stride of 7, the destination's
                    // padding keeps its old bytes.
                    for (int c = 0; c < d.stride; ++c) {
                        const uint8_t want = c < copied ? s.row(r)[c] : before[(cvtest::kGuardRows + r) * d.stride + c];
                        ASSERT_EQ(d.row(r)[c], want) << "format " << format << " row " << r << " byte " << c;
                    }
                }
                EXPECT_TRUE(d.guardsIntact()) << format;
            }
        }
    }
}

// Host planes often end right after the last row's pixels even when the pitch is wider: the copy
// must neither read nor write past them (AddressSanitizer watches the exact-size buffers).
TEST(CopyImage, PlanesEndingAfterTheLastRowsPixelsAreNotOverrun) {
    struct Case { uint32_t format; int w, h, srcStride, dstStride; };
    const Case cases[] = {{9, 7, 5, 12, 12}, {9, 7, 5, 12, 9}, {2, 5, 3, 20, 16}, {17, 6, 4, 10, 10}, {18, 6, 4, 8, 14}};
    std::mt19937 rng(11);
    for (const Case& k : cases) {
        const bool twoPlanes = k.format == 17 || k.format == 18;
        // Valid for the chroma plane too: for formats 17 and 18 a row of w / 2 pairs takes w
        // bytes.
        const int rowBytes = k.w * (k.format == 2 ? 3 : 1);
        // The last row has no padding. Width 7, height 5 and stride 12 give 4 x 12 + 7 = 55 bytes
        // instead of 60, so copying stride x rows would run 5 bytes past the end.
        auto planeBytes = [&](int stride, int rows) { return static_cast<size_t>(stride) * (rows - 1) + rowBytes; };
        std::vector<uint8_t> s0(planeBytes(k.srcStride, k.h)), d0(planeBytes(k.dstStride, k.h), 0xEE);
        std::vector<uint8_t> s1(twoPlanes ? planeBytes(k.srcStride, k.h / 2) : 0);
        std::vector<uint8_t> d1(twoPlanes ? planeBytes(k.dstStride, k.h / 2) : 0, 0xEE);
        for (auto& b : s0) b = static_cast<uint8_t>(rng());
        for (auto& b : s1) b = static_cast<uint8_t>(rng());
        // The descriptor is built by hand because these buffers have no guard rows. One-plane
        // formats get a null second pointer and a stride of 0.
        YImage si{k.format, k.w, k.h, {s0.data(), twoPlanes ? s1.data() : nullptr}, {k.srcStride, twoPlanes ? k.srcStride : 0}};
        YImage di{k.format, k.w, k.h, {d0.data(), twoPlanes ? d1.data() : nullptr}, {k.dstStride, twoPlanes ? k.dstStride : 0}};
        cv::XImage src = view(si);
        cv::XImage dst = view(di);
        ASSERT_EQ(cv::copyImage(src, dst), YDKResultSuccess) << k.format;
        for (int r = 0; r < k.h; ++r) {
            // Only pixel bytes are compared, since the padding between rows may or may not be
            // copied, depending on the strides.
            for (int c = 0; c < rowBytes; ++c) {
                ASSERT_EQ(d0[r * k.dstStride + c], s0[r * k.srcStride + c]) << k.format << " y " << r << "," << c;
            }
        }
        // The chroma plane has half the rows. For one-plane formats s1 and d1 are empty, and the
        // loop condition keeps them from being indexed.
        for (int r = 0; twoPlanes && r < k.h / 2; ++r) {
            for (int c = 0; c < rowBytes; ++c) {
                ASSERT_EQ(d1[r * k.dstStride + c], s1[r * k.srcStride + c]) << k.format << " uv " << r << "," << c;
            }
        }
    }
}

TEST(CopyImage, TwoPlaneFormatsCopyHalfTheChromaRows) {
    std::mt19937 rng(11);
    for (uint32_t format : {10u, 11u, 17u, 18u, 40u}) {
        // NV21 of 101 rows: 101 luma rows and 50 chroma rows.
        const int w = 6, h = 101;
        // The chroma strides differ, 8 against 10, while the luma strides are equal. Bytes 8 and 9
        // of a destination chroma row therefore have no source and must keep their guard value.
        GuardedPlane sy(h, 8), suv(h / 2, 8), dy(h, 8), duv(h / 2, 10);
        sy.fillRandom(rng);
        suv.fillRandom(rng);
        cv::XImage src = view(descriptor(format, w, h, &sy, &suv));
        cv::XImage dst = view(descriptor(format, w, h, &dy, &duv));
        ASSERT_EQ(cv::copyImage(src, dst), YDKResultSuccess);
        // Equal strides: whole rows, padding included, but the last row stops after its pixels.
        const int unit = (format == 40u) ? 4 : (format == 10u || format == 11u) ? 2 : 1;
        // With one byte per unit the last row ends after 6 bytes. For the other formats w * unit
        // is 12 or 24, more than the 8-byte stride, so the comparison stops at 8.
        const int last = std::min(8, w * unit);
        for (int r = 0; r < h; ++r) {
            EXPECT_EQ(0, std::memcmp(dy.row(r), sy.row(r), r + 1 < h ? 8 : last)) << r;
        }
        EXPECT_TRUE(dy.guardsIntact());
        for (int r = 0; r < h / 2; ++r) {
            EXPECT_EQ(0, std::memcmp(duv.row(r), suv.row(r), r + 1 < h / 2 ? 8 : last)) << r;
            EXPECT_EQ(duv.row(r)[8], cvtest::kGuard);
        }
        EXPECT_TRUE(duv.guardsIntact());
    }
}

TEST(CopyImage, RefusalsWriteNothing) {
    GuardedPlane s(4, 8), d(4, 8), suv(2, 8), duv(2, 8);
    std::mt19937 rng(3);
    s.fillRandom(rng);
    const std::vector<uint8_t> pristine = d.buf;
    struct Case {
        const char* what;
        YImage src, dst;
        YDKResult result;
        std::vector<std::string> lines;
    };
    YImage noData = descriptor(9, 8, 4, &s);
    noData.data[0] = nullptr;
    // Each case expects at most one line, so the call has to stop at its first failed check.
    // Formats 41 and 3 are turned down as unsupported without any line. A width of 9 over a stride
    // of 8 is what makes the destination invalid.
    const Case cases[] = {
        {"src invalid", noData, descriptor(9, 8, 4, &d), YDKResultInvalidParam, {"src.isValid()"}},
        {"dst invalid", descriptor(9, 8, 4, &s), descriptor(9, 9, 4, &d), YDKResultInvalidParam, {"dst.isValid()"}},
        {"formats", descriptor(9, 8, 4, &s), descriptor(2, 2, 4, &d), YDKResultInvalidParam,
         {"src.isSameFormatWith(dst)"}},
        {"sizes", descriptor(9, 8, 4, &s), descriptor(9, 8, 3, &d), YDKResultInvalidParam,
         {"src.width == dst.width && src.height == dst.height"}},
        {"UV_U8", descriptor(41, 4, 4, &s), descriptor(41, 4, 4, &d), YDKResultUnsupported, {}},
        {"unnamed", descriptor(3, 4, 4, &s), descriptor(3, 4, 4, &d), YDKResultUnsupported, {}},
        {"NV12 without chroma", descriptor(17, 8, 4, &s), descriptor(17, 8, 4, &d, &duv), YDKResultInvalidParam,
         {"src.data[1] != nullptr && dst.data[1] != nullptr"}},
        {"NV12 short chroma stride", descriptor(17, 8, 4, &s, &suv),
         [&] {
             // The lambda is called on the spot, because descriptor() takes the stride from the
             // plane and the 0 has to be put in afterwards.
             YImage y = descriptor(17, 8, 4, &d, &duv);
             y.stride[1] = 0;
             return y;
         }(),
         YDKResultInvalidParam, {"src.stride[1] >= src.width && dst.stride[1] >= dst.width"}},
    };
    // The pixel-only copy makes the same checks.
    for (auto copy : {&cv::copyImage, &cv::copyImagePixels}) {
        // Both functions run against the same d, which no case may change, so the second round can
        // rely on the snapshot taken at the start.
        for (const Case& c : cases) {
            cv::XImage src = view(c.src), dst = view(c.dst);
            YDKResult result = YDKResultSuccess;
            EXPECT_EQ(checksDuring([&] { result = copy(src, dst); }), c.lines) << c.what;
            EXPECT_EQ(result, c.result) << c.what;
            EXPECT_EQ(d.buf, pristine) << c.what;
        }
    }
}

// Into a host's image: each row's pixels and nothing else, whatever the two pitches, so a destination
// with padding, or one that views part of a wider picture, keeps every byte beyond its rows' pixels.
TEST(CopyImagePixels, WritesOnlyEachRowsPixels) {
    struct Case {
        uint32_t format;
        int bytes;  // per pixel of plane 0 (and of a chroma row's pixel pair per 2 columns)
        int srcPad, dstPad;
    };
    const Case cases[] = {{9, 1, 0, 0}, {9, 1, 4, 4}, {9, 1, 0, 6}, {2, 3, 5, 2}, {22, 2, 6, 6},
                          {17, 1, 8, 8}, {17, 1, 0, 3}, {18, 1, 7, 1}};
    std::mt19937 rng(17);
    const int w = 10, h = 6;
    for (const Case& c : cases) {
        const bool twoPlanes = c.format == 17 || c.format == 18;
        const int row = w * c.bytes;
        // The chroma planes exist for every case but are attached only for formats 17 and 18. For
        // the others duv serves as a bystander that must not change.
        GuardedPlane s(h, row + c.srcPad), d(h, row + c.dstPad), suv(h / 2, row + c.srcPad), duv(h / 2, row + c.dstPad);
        s.fillRandom(rng);
        suv.fillRandom(rng);
        // Random bytes in the destination, padding included, make each old value recognisable; the
        // snapshots are taken afterwards and hold them.
        d.fillRandom(rng);
        duv.fillRandom(rng);
        const std::vector<uint8_t> before = d.buf, beforeUV = duv.buf;
        cv::XImage src = view(descriptor(c.format, w, h, &s, twoPlanes ? &suv : nullptr));
        cv::XImage dst = view(descriptor(c.format, w, h, &d, twoPlanes ? &duv : nullptr));
        ASSERT_EQ(cv::copyImagePixels(src, dst), YDKResultSuccess) << c.format;
        auto expectRows = [&](const GuardedPlane& from, const GuardedPlane& to, const std::vector<uint8_t>& old) {
            for (int r = 0; r < to.rows; ++r) {
                for (int k = 0; k < to.stride; ++k) {
                    // The limit is the pixel length whatever the strides are. The case with 4
                    // spare bytes on both sides separates this function from copyImage, which
                    // copies the padding when the strides are equal.
                    const uint8_t want = k < row ? from.row(r)[k] : old[(cvtest::kGuardRows + r) * to.stride + k];
                    ASSERT_EQ(to.row(r)[k], want) << "format " << c.format << " pads " << c.srcPad << "/" << c.dstPad
                                                  << " row " << r << " byte " << k;
                }
            }
            EXPECT_TRUE(to.guardsIntact()) << c.format;
        };
        expectRows(s, d, before);
        if (twoPlanes) {
            expectRows(suv, duv, beforeUV);
        } else {
            EXPECT_EQ(duv.buf, beforeUV);
        }
    }
}

namespace {

using Mapping = std::function<uint8_t(const GuardedPlane& src, int r, int c)>;

// swapsSides tells the tests to build an h x w destination. map names the source byte that belongs
// at row r, column c of the destination.
struct Turn {
    int angle;
    bool swapsSides;
    Mapping map;
};

// Positive angles turn counter-clockwise: for 90 the destination's top left pixel is the source's
// top right one, for 270 it is the bottom left. The mappings take the stride as the width, so they
// hold only for a source without padding.
const Turn kTurns[] = {
    {90, true, [](const GuardedPlane& s, int r, int c) { return s.row(c)[s.stride - 1 - r]; }},
    {180, false,
     [](const GuardedPlane& s, int r, int c) { return s.row(s.rows - 1 - r)[s.stride - 1 - c]; }},
    {270, true, [](const GuardedPlane& s, int r, int c) { return s.row(s.rows - 1 - c)[r]; }},
};

// Every angle other than 90 and 180 ends up in the 270 branch, so pass only the angles stored in
// kTurns.
YDKResult rotateRows(int angle, const cv::XImage& src, cv::XImage& dst, int first, int last) {
    switch (angle) {
        case 90: return cv::rotate90Rows(src, dst, first, last);
        case 180: return cv::rotate180Rows(src, dst, first, last);
        default: return cv::rotate270Rows(src, dst, first, last);
    }
}

}  // namespace

TEST(RotateImage, EveryAngleMatchesTheMappingOnOddSizes) {
    std::mt19937 rng(5);
    // Width, height: a single pixel, sides that are multiples of 8 (8, 16, 24, 40) and sides that
    // are not, so both full blocks of 8 and leftovers occur if the rotation works in such blocks.
    const int sizes[][2] = {{1, 1}, {13, 21}, {8, 8}, {17, 9}, {40, 3}, {24, 16}, {31, 33}};
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        GuardedPlane s(h, w);  // the mappings read the source width from its stride
        s.fillRandom(rng);
        cv::XImage src = view(descriptor(9, w, h, &s));
        for (const Turn& t : kTurns) {
            const int dw = t.swapsSides ? h : w, dh = t.swapsSides ? w : h;
            // The second angle is the same turn written as a negative: 90 and -270, 180 and -180,
            // 270 and -90 must give the same picture.
            for (int angle : {t.angle, t.angle - 360}) {
                // Quarter turns into padded rows (the bytes past the width stay untouched); half turns
                // need the source's stride.
                GuardedPlane d(dh, t.swapsSides ? dw + 3 : dw);
                cv::XImage dst = view(descriptor(9, dw, dh, &d));
                ASSERT_EQ(cv::rotateImage(src, dst, angle), YDKResultSuccess) << angle << " " << w << "x" << h;
                for (int r = 0; r < dh; ++r) {
                    for (int c = 0; c < dw; ++c) {
                        ASSERT_EQ(d.row(r)[c], t.map(s, r, c)) << angle << " " << w << "x" << h << " at " << r << "," << c;
                    }
                    for (int c = dw; c < d.stride; ++c) ASSERT_EQ(d.row(r)[c], cvtest::kGuard);
                }
                EXPECT_TRUE(d.guardsIntact());
            }
        }
        // 0 and 360 copy.
        for (int angle : {0, 360}) {
            // Same stride and no padding, and the guard rows hold the same value on both sides, so
            // whole buffers can be compared.
            GuardedPlane d(h, w);
            cv::XImage dst = view(descriptor(9, w, h, &d));
            ASSERT_EQ(cv::rotateImage(src, dst, angle), YDKResultSuccess);
            EXPECT_EQ(d.buf, s.buf);
        }
    }
}

TEST(RotateImage, RowRangesWriteOnlyTheirRows) {
    std::mt19937 rng(9);
    const int w = 13, h = 19;  // quarter turns: 19 x 13 destinations
    GuardedPlane s(h, w);
    s.fillRandom(rng);
    cv::XImage src = view(descriptor(9, w, h, &s));
    // Half-open row ranges. They include the whole quarter turn, two that meet at row 8, single
    // rows, and starts and ends away from multiples of 8.
    const int ranges[][2] = {{0, 13}, {0, 8}, {3, 12}, {5, 6}, {8, 13}, {12, 13}};
    for (const Turn& t : kTurns) {
        const int dw = t.swapsSides ? h : w, dh = t.swapsSides ? w : h;
        for (const auto& range : ranges) {
            // Quarter turns have 13 destination rows and the half turn 19, so with the present
            // table nothing is skipped. It matters once a range ending beyond 13 is added.
            if (range[1] > dh) continue;
            GuardedPlane d(dh, dw);
            cv::XImage dst = view(descriptor(9, dw, dh, &d));
            ASSERT_EQ(rotateRows(t.angle, src, dst, range[0], range[1]), YDKResultSuccess);
            for (int r = 0; r < dh; ++r) {
                // Rows outside the range must keep their guard bytes, so a neighbouring range can
                // be rotated by a separate call without being overwritten.
                const bool inside = r >= range[0] && r < range[1];
                for (int c = 0; c < dw; ++c) {
                    ASSERT_EQ(d.row(r)[c], inside ? t.map(s, r, c) : cvtest::kGuard)
                        << t.angle << " [" << range[0] << ", " << range[1] << ") at " << r << "," << c;
                }
            }
            EXPECT_TRUE(d.guardsIntact());
        }
    }
}

TEST(RotateImage, Refusals) {
    GuardedPlane a(480, 640), b(480, 640), c(640, 480), nv(240, 640), small(8, 8);
    const std::vector<uint8_t> pristine = b.buf;
    cv::XImage gray = view(descriptor(9, 640, 480, &a));
    cv::XImage sameSize = view(descriptor(9, 640, 480, &b));
    cv::XImage turned = view(descriptor(9, 480, 640, &c));
    cv::XImage frame = view(descriptor(17, 640, 480, &a, &nv));
    // 160 pixels of three bytes are 480 bytes, which fit the 640-byte stride. The image is
    // therefore valid and is refused for its format; it shares plane b with sameSize.
    cv::XImage rgb = view(descriptor(2, 160, 480, &b));
    cv::XImage invalid;
    struct Case {
        const char* what;
        std::function<YDKResult()> call;
        YDKResult result;
        std::vector<std::string> lines;
    };
    // The single expected line also fixes the order of the checks. Rotating gray onto itself by 90
    // has the wrong size too, yet only the identity check is reported; 270 into RGB also has the
    // wrong size, yet only the format is.
    const Case cases[] = {
        {"90 into the same size", [&] { return cv::rotateImage(gray, sameSize, 90); }, YDKResultUnsupported,
         {"src.width == dst.height && src.height == dst.width"}},
        {"45 degrees", [&] { return cv::rotateImage(gray, turned, 45); }, YDKResultInvalidParam,
         {"angle == 0 || angle == 360 || angle == 90 || angle == -90 || angle == 180 || angle == -180 || "
          "angle == 270 || angle == -270"}},
        {"NV12 source", [&] { return cv::rotateImage(frame, turned, 90); }, YDKResultUnsupported,
         {"src.isFormat(cv::XFMT_GRAY_U8)"}},
        {"formats differ", [&] { return cv::rotateImage(gray, rgb, 180); }, YDKResultInvalidParam,
         {"src.isSameFormatWith(dst)"}},
        {"invalid src", [&] { return cv::rotateImage(invalid, turned, 90); }, YDKResultInvalidParam,
         {"src.isValid()"}},
        {"invalid dst", [&] { return cv::rotateImage(gray, invalid, 90); }, YDKResultInvalidParam,
         {"dst.isValid()"}},
        {"in place", [&] { return cv::rotate180Rows(gray, gray, 0, 480); }, YDKResultInvalidParam,
         {"!src.isSameWith(dst)"}},
        {"90 in place", [&] { return cv::rotate90Rows(gray, gray, 0, 480); }, YDKResultInvalidParam,
         {"!src.isSameWith(dst)"}},
        {"180 into a turned image", [&] { return cv::rotate180Rows(gray, turned, 0, 8); }, YDKResultInvalidParam,
         {"src.isSameSizeAndFormatWith(dst)"}},
        {"270 into RGB", [&] { return cv::rotate270Rows(gray, rgb, 0, 8); }, YDKResultInvalidParam,
         {"dst.isFormat(cv::XFMT_GRAY_U8)"}},
        {"empty range", [&] { return cv::rotate90Rows(gray, turned, 5, 5); }, YDKResultInvalidParam,
         {"rowDstStart >= 0 && rowDstStart < rowDstEnd"}},
        {"negative start", [&] { return cv::rotate270Rows(gray, turned, -1, 5); }, YDKResultInvalidParam,
         {"rowDstStart >= 0 && rowDstStart < rowDstEnd"}},
        {"past the end", [&] { return cv::rotate180Rows(gray, sameSize, 0, 481); }, YDKResultInvalidParam,
         {"rowDstEnd > 0 && rowDstEnd <= dst.height"}},
    };
    for (const Case& k : cases) {
        YDKResult result = YDKResultSuccess;
        EXPECT_EQ(checksDuring([&] { result = k.call(); }), k.lines) << k.what;
        EXPECT_EQ(result, k.result) << k.what;
    }
    // Plane b lies under both sameSize and rgb, so this covers the refused calls that were given
    // either of them. Plane c lies under turned, where the guard rows are checked.
    EXPECT_EQ(b.buf, pristine);
    EXPECT_TRUE(c.guardsIntact());
}
