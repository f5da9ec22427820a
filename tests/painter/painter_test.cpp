/*
 * Runs the drawing calls of cv (point, line, polygon, flood fill, filled contour) on small padded
 * images and checks both the pixels and the refusals. Expected pixels come from hand-made
 * pictures, from simple coordinate conditions, or from refpaint drawing the same shape into a
 * second image. Guard bytes in the row padding and in the chroma plane reveal stray writes.
 * Refused calls are checked by their result code and, for many of them, by the message caught in
 * the fixture's log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "cv/img_painter.h"
#include "log_capture.h"
#include "platform/ylog.h"
#include "reference_painter.h"

namespace {

// Being nonzero, it makes the stride differ from the width, so code that steps from row to row by
// the width lands on the wrong pixels.
constexpr int kPad = 3;         // bytes of padding at the end of every row
// No test draws with this value; a stray write of 0xA5 itself would go unnoticed.
constexpr uint8_t kGuard = 0xA5;  // value of the padding and of the chroma plane

// A small image of one format over a buffer with padded rows; plane 1 of NV12/NV21 is filled with
// the guard value so writes there show.
struct TestImage {
    // Both buffers start out full of guard bytes. The chroma buffer has (h + 1) / 2 rows, so an
    // odd height of 5 gets 3. It is allocated for every format but attached to the image for NV12
    // and NV21 only. Other formats, kYIFormatR8G8B8 included, get a plane of one byte per pixel,
    // so that format serves only for calls that must be refused.
    TestImage(int w, int h, uint32_t format = kYIFormatGray, uint8_t value = 0)
        : luma(static_cast<size_t>((w + kPad) * h), kGuard), chroma(static_cast<size_t>((w + kPad) * ((h + 1) / 2)), kGuard) {
        img = YImage{};
        img.format = format;
        img.width = w;
        img.height = h;
        img.stride[0] = w + kPad;
        img.data[0] = luma.data();
        if (format == kYIFormatNV12 || format == kYIFormatNV21) {
            img.stride[1] = w + kPad;
            img.data[1] = chroma.data();
        }
        // Only the first w bytes of a row are set, which leaves the kPad bytes behind them at the
        // guard value.
        for (int y = 0; y < h; ++y) std::fill_n(&luma[static_cast<size_t>(y * img.stride[0])], w, value);
    }
    // Reads the buffer itself and not img.data, so it still works after a test has set the plane
    // pointer to null. There is no range check.
    uint8_t at(int x, int y) const { return luma[static_cast<size_t>(y * img.stride[0] + x)]; }
    uint8_t& at(int x, int y) { return luma[static_cast<size_t>(y * img.stride[0] + x)]; }
    // The whole chroma buffer is scanned, also for gray images, where it is simply never attached.
    bool paddingIntact() const {
        for (int y = 0; y < img.height; ++y)
            for (int x = img.width; x < img.stride[0]; ++x)
                if (luma[static_cast<size_t>(y * img.stride[0] + x)] != kGuard) return false;
        return std::all_of(chroma.begin(), chroma.end(), [](uint8_t v) { return v == kGuard; });
    }
    // The pixels as rows of characters: '#' for `on`, '.' for anything else.
    std::vector<std::string> picture(uint8_t on) const {
        std::vector<std::string> rows;
        for (int y = 0; y < img.height; ++y) {
            std::string r;
            for (int x = 0; x < img.width; ++x) r += at(x, y) == on ? '#' : '.';
            rows.push_back(r);
        }
        return rows;
    }

    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    // Holds raw pointers into luma and chroma. Copying a TestImage copies the vectors, but the
    // copy's img still points at the buffers of the source; set data[0] again before drawing into
    // a copy.
    YImage img;
};

// gtest builds a new fixture for each test, so the capture object exists before the test body runs
// and lives until it ends.
class PainterTest : public ::testing::Test {
protected:
    testlog::LogCapture mLog;
};

// The square reaches radius pixels to each side of the centre. Radius 3 at (0, 0) covers -3..3, of
// which 0..3 lies in the image.
TEST_F(PainterTest, DrawPointFillsTheSquareCutToTheImage) {
    for (uint32_t fmt : {kYIFormatGray, kYIFormatNV12, kYIFormatNV21}) {
        TestImage t(10, 10, fmt);
        ASSERT_EQ(cv::drawPoint(t.img, 0, 0, 200, 3), YDKResultSuccess);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) EXPECT_EQ(t.at(x, y), (x <= 3 && y <= 3) ? 200 : 0) << x << "," << y;
        EXPECT_TRUE(t.paddingIntact());  // plane 1 and the row padding are never written
    }
    TestImage t(7, 5);
    // 15 is the largest radius accepted. Around (6, 4) it spans -9..21 by -11..19, which covers
    // the whole 7 x 5 image.
    ASSERT_EQ(cv::drawPoint(t.img, 6, 4, 9, 15), YDKResultSuccess);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(t.at(x, y), 9);
    EXPECT_TRUE(t.paddingIntact());
}

TEST_F(PainterTest, DrawPointRefusals) {
    struct Case {
        int x, y, value, radius;
        uint32_t format;
        bool nullData;
    };
    const Case cases[] = {
        {10, 5, 1, 0, kYIFormatGray, false},   // outside on the right
        {5, 10, 1, 0, kYIFormatGray, false},   // outside at the bottom
        {-1, 0, 1, 0, kYIFormatGray, false},
        {5, 5, 1, 16, kYIFormatGray, false},
        {5, 5, 1, -1, kYIFormatGray, false},
        {5, 5, 256, 0, kYIFormatGray, false},
        {5, 5, -1, 0, kYIFormatGray, false},
        {5, 5, 1, 0, kYIFormatR8G8B8, false},
        {5, 5, 1, 0, kYIFormatGray, true},
    };
    for (const Case& k : cases) {
        TestImage t(10, 10, k.format);
        if (k.nullData) t.img.data[0] = nullptr;
        EXPECT_EQ(cv::drawPoint(t.img, k.x, k.y, k.value, k.radius), YDKResultInvalidParam);
        // The image starts at 0, so the expected picture is all '#', and a pixel changed to
        // another value would appear as '.'.
        EXPECT_EQ(t.picture(0), TestImage(10, 10).picture(0));
    }
    EXPECT_TRUE(mLog.contains("point(10,5) out of img(10,10)!"));
    // These messages quote the checked expression as source text, so renaming a parameter or
    // rewording a check in the painter breaks the test even when the behaviour is the same.
    EXPECT_TRUE(mLog.contains("expression: 'range_ops::isInRangeCC(radius, 0, 15)' failed!"));
    EXPECT_TRUE(mLog.contains("expression: 'range_ops::isInRangeCC(val, 0, 255)' failed!"));
    EXPECT_TRUE(mLog.contains("expression: 'img.data[0] != nullptr' failed!"));
}

TEST_F(PainterTest, DrawLineHandChecked) {
    TestImage t(4, 2);
    ASSERT_EQ(cv::drawLine(t.img, YPoint{0, 0}, YPoint{3, 1}, 255, 0), YDKResultSuccess);
    // The line rises 1 over 3 columns, so y is 0, 0.33, 0.67 and 1, which rounds to 0, 0, 1, 1.
    EXPECT_EQ(t.picture(255), (std::vector<std::string>{"##..", "..##"}));

    // A line towards a point past the border runs along the border.
    TestImage b(10, 10);
    ASSERT_EQ(cv::drawLine(b.img, YPoint{5, 5}, YPoint{20, 5}, 7, 0), YDKResultSuccess);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(b.at(x, y), (y == 5 && x >= 5) ? 7 : 0);

    // Equal points draw one square.
    TestImage p(5, 5);
    // Radius 1 gives a 3 x 3 square, columns and rows 1 to 3.
    ASSERT_EQ(cv::drawLine(p.img, YPoint{2, 2}, YPoint{2, 2}, 1, 1), YDKResultSuccess);
    EXPECT_EQ(p.picture(1), (std::vector<std::string>{".....", ".###.", ".###.", ".###.", "....."}));
}

TEST_F(PainterTest, DrawLineMatchesReference) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> in(0, 22);
    std::uniform_int_distribution<int> far(-30, 50);
    std::uniform_int_distribution<int> rad(0, 3);
    for (int k = 0; k < 300; ++k) {
        // The start always lies inside the 23 x 17 image, x in 0..22 and y in 0..16, because a
        // line from outside is refused. Every third case takes its end from -30..50, which may lie
        // outside. The seed is fixed, but the standard leaves the algorithm of
        // uniform_int_distribution open, so the cases can differ between standard libraries.
        const YPoint a{in(rng), in(rng) % 17};
        const YPoint b = (k % 3 == 0) ? YPoint{far(rng), far(rng)} : YPoint{in(rng), in(rng) % 17};
        const int r = rad(rng);
        TestImage got(23, 17);
        TestImage want(23, 17);
        ASSERT_EQ(cv::drawLine(got.img, a, b, 99, r), YDKResultSuccess);
        refpaint::line(want.img, a, b, 99, r);
        // Compares the whole buffer, so a write into the row padding fails here as well.
        ASSERT_EQ(got.luma, want.luma) << "(" << a.x << "," << a.y << ")->(" << b.x << "," << b.y << ") r=" << r;
    }
}

TEST_F(PainterTest, DrawLineToExtremePointsEndsOnTheBorder) {
    TestImage t(10, 10);
    // The expected pixels are those of a line to (9, 9), so the diagonal keeps its slope.
    ASSERT_EQ(cv::drawLine(t.img, YPoint{0, 0}, YPoint{INT_MAX, INT_MAX}, 1, 0), YDKResultSuccess);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(t.at(x, y), x == y ? 1 : 0);
    TestImage u(10, 10);
    // The distance from 9 to INT_MIN is 2147483657, more than an int holds, so the end has to be
    // brought to the border before differences are taken in int.
    ASSERT_EQ(cv::drawLine(u.img, YPoint{9, 9}, YPoint{INT_MIN, 9}, 1, 0), YDKResultSuccess);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(u.at(x, 9), 1);
}

// The two ends are treated differently: an end point outside is brought to the border, a start
// point outside is an error and nothing is drawn.
TEST_F(PainterTest, DrawLineFromOutsideFails) {
    TestImage t(10, 10);
    EXPECT_EQ(cv::drawLine(t.img, YPoint{-1, 3}, YPoint{5, 3}, 1, 0), YDKResultInvalidParam);
    EXPECT_EQ(t.picture(1), TestImage(10, 10).picture(1));
    EXPECT_TRUE(mLog.contains("expression: 'err == YDKResultSuccess' failed!"));
}

TEST_F(PainterTest, DrawPolygon) {
    TestImage two(10, 10);
    EXPECT_EQ(cv::drawPolygon(two.img, {{1, 1}, {5, 5}}, 255, 0), YDKResultInvalidParam);
    EXPECT_EQ(two.picture(255), TestImage(10, 10).picture(255));
    EXPECT_TRUE(mLog.contains("expression: 'points.size() >= 3' failed!"));

    const std::vector<YPoint> tri{{1, 1}, {12, 3}, {4, 9}};
    TestImage got(14, 11);
    TestImage want(14, 11);
    ASSERT_EQ(cv::drawPolygon(got.img, tri, 128, 1), YDKResultSuccess);
    refpaint::line(want.img, tri[0], tri[1], 128, 1);
    refpaint::line(want.img, tri[1], tri[2], 128, 1);
    // The polygon closes itself, so three points need this third line back to the first one.
    refpaint::line(want.img, tri[2], tri[0], 128, 1);
    EXPECT_EQ(got.luma, want.luma);

    // A vertex outside the image: the line towards it is drawn (along the border), the line from
    // it fails and ends the polygon.
    TestImage bad(10, 10);
    // Lines drawn before the failure stay in the image. Row 1 gets x = 1..5 from the first line
    // and 5..9 from the second. The line from (20, 1) is refused, and the closing line from (1, 5)
    // is not reached, so row 5 stays empty.
    EXPECT_EQ(cv::drawPolygon(bad.img, {{1, 1}, {5, 1}, {20, 1}, {1, 5}}, 3, 0), YDKResultInvalidParam);
    EXPECT_EQ(bad.picture(3)[1], ".#########");
    EXPECT_EQ(bad.picture(3)[5], "..........");
    EXPECT_TRUE(mLog.contains("expression: 'retLine == YDKResultSuccess' failed!"));
}

TEST_F(PainterTest, FloodFillMatchesConnectedComponent) {
    std::mt19937 rng(11);
    // Three values: the target, the fill value and a third one that only bounds the regions.
    const uint8_t values[3] = {255, 0, 77};
    // The weights add up to 9: about two thirds of the pixels hold the target, one ninth the fill
    // value and two ninths the third value. That leaves regions large enough to wind around
    // obstacles.
    std::discrete_distribution<int> pick({6, 1, 2});
    for (int k = 0; k < 200; ++k) {
        TestImage got(19, 13);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 19; ++x) got.at(x, y) = values[pick(rng)];
        const YPoint seed{static_cast<int>(rng() % 19), static_cast<int>(rng() % 13)};
        // The random image may hold another value here. Forcing the target makes sure there is a
        // region of at least one pixel to fill.
        got.at(seed.x, seed.y) = 255;
        TestImage want = got;
        // After the copy this pointer still refers to got's buffer. Without the new value the
        // reference would work on got's pixels and leave want.luma unfilled.
        want.img.data[0] = want.luma.data();
        ASSERT_EQ(cv::floodFill(got.img, seed, 255, 0), YDKResultSuccess);
        refpaint::flood(want.img, seed, 255, 0);
        ASSERT_EQ(got.luma, want.luma) << "case " << k;
    }
}

TEST_F(PainterTest, FloodFillReachesRunsBoundedByOtherValues) {
    // The run on the left of the second row ends at a pixel that is neither target nor fill; it is
    // connected to the first row and must be filled too.
    TestImage t(5, 2);
    // The 77 splits the second row into the runs 0..1 and 3..4. They touch each other only through
    // the first row, so the fill has to find both from above.
    const uint8_t rows[2][5] = {{255, 255, 255, 255, 255}, {255, 255, 77, 255, 255}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) t.at(x, y) = rows[y][x];
    ASSERT_EQ(cv::floodFill(t.img, YPoint{2, 0}, 255, 0), YDKResultSuccess);
    EXPECT_EQ(t.picture(0), (std::vector<std::string>{"#####", "##.##"}));
    EXPECT_EQ(t.at(2, 1), 77);
}

TEST_F(PainterTest, FloodFillDegenerateSeeds) {
    // A seed that already holds the fill value changes nothing.
    TestImage t(6, 6, kYIFormatGray, 255);
    t.at(2, 2) = 0;
    // Only the copied luma vector is used later, so the copy's plane pointer does not matter here.
    TestImage before = t;
    ASSERT_EQ(cv::floodFill(t.img, YPoint{2, 2}, 255, 0), YDKResultSuccess);
    EXPECT_EQ(t.luma, before.luma);

    // Equal target and fill values (also through their low 8 bits) end at once without a change.
    TestImage u(6, 6, kYIFormatGray, 255);
    ASSERT_EQ(cv::floodFill(u.img, YPoint{3, 3}, 255, 255), YDKResultSuccess);
    ASSERT_EQ(cv::floodFill(u.img, YPoint{3, 3}, 255, -1), YDKResultSuccess);
    EXPECT_EQ(u.picture(255), TestImage(6, 6, kYIFormatGray, 255).picture(255));

    // Values are used through their low 8 bits.
    TestImage v(4, 4, kYIFormatNV21, 255);
    // 511 & 255 is 255 and 256 & 255 is 0, so this fills 255 with 0. drawPoint differs: it refuses
    // values outside 0..255.
    ASSERT_EQ(cv::floodFill(v.img, YPoint{0, 0}, 511, 256), YDKResultSuccess);
    EXPECT_EQ(v.picture(0), TestImage(4, 4, kYIFormatGray, 0).picture(0));
    EXPECT_TRUE(v.paddingIntact());

    TestImage w(4, 4);
    EXPECT_EQ(cv::floodFill(w.img, YPoint{4, 0}, 0, 1), YDKResultInvalidParam);
    w.img.format = kYIFormatR8G8B8;
    EXPECT_EQ(cv::floodFill(w.img, YPoint{0, 0}, 0, 1), YDKResultInvalidParam);
    EXPECT_TRUE(mLog.contains("expression: 'range_ops::isCoordInImage(seed, img)' failed!"));
}

TEST_F(PainterTest, FillContourSquare) {
    TestImage t(12, 10, kYIFormatNV12, 255);
    const std::vector<YPoint> square{{2, 2}, {8, 2}, {8, 7}, {2, 7}};
    ASSERT_EQ(cv::fillContour(t.img, square, YPoint{5, 4}, 255, 0), YDKResultSuccess);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // The bounds are inclusive because the outline itself is drawn in the fill value:
            // columns 2..8 and rows 2..7, 7 * 6 = 42 pixels.
            const bool inside = x >= 2 && x <= 8 && y >= 2 && y <= 7;
            EXPECT_EQ(t.at(x, y), inside ? 0 : 255) << x << "," << y;
        }
    EXPECT_TRUE(t.paddingIntact());
}

TEST_F(PainterTest, FillContourMatchesOutlineAndFill) {
    // An eye-like hexagon: the outline in the fill value, then its inside.
    const std::vector<YPoint> eye{{3, 8}, {8, 4}, {16, 3}, {24, 6}, {17, 12}, {8, 12}};
    TestImage got(28, 16, kYIFormatGray, 255);
    TestImage want(28, 16, kYIFormatGray, 255);
    ASSERT_EQ(cv::fillContour(got.img, eye, YPoint{13, 8}, 255, 0), YDKResultSuccess);
    // The index wraps to 0 after the last vertex and closes the outline. It must be complete
    // before the flood, which would otherwise run out through a gap and fill the background.
    for (size_t i = 0; i < eye.size(); ++i) refpaint::line(want.img, eye[i], eye[(i + 1) % eye.size()], 0, 0);
    refpaint::flood(want.img, YPoint{13, 8}, 255, 0);
    EXPECT_EQ(got.luma, want.luma);
    // Comparing the two images would also pass if both fills had leaked, so a corner outside and
    // the seed inside are checked by value.
    EXPECT_EQ(got.at(0, 0), 255);
    EXPECT_EQ(got.at(13, 8), 0);
}

TEST_F(PainterTest, FillContourRefusals) {
    TestImage t(10, 10, kYIFormatGray, 255);
    EXPECT_EQ(cv::fillContour(t.img, {{1, 1}, {5, 5}}, YPoint{2, 2}, 255, 0), YDKResultInvalidParam);
    EXPECT_EQ(cv::fillContour(t.img, {{1, 1}, {5, 1}, {5, 5}}, YPoint{10, 2}, 255, 0), YDKResultInvalidParam);
    // The line to (5, 50) is accepted, since only its end lies outside. The next one starts at (5,
    // 50) and fails, and that failure is passed on as the result of the whole call.
    EXPECT_EQ(cv::fillContour(t.img, {{1, 1}, {5, 1}, {5, 50}, {-5, 5}}, YPoint{2, 2}, 255, 0),
              YDKResultInvalidParam);
    EXPECT_TRUE(mLog.contains("expression: 'contour.size() >= 3' failed!"));
    EXPECT_TRUE(mLog.contains("expression: 'err == YDKResultSuccess' failed!"));
}

}  // namespace
