/*
 * Checks the float points, the point list, the integer rectangle and the small range helpers that
 * come in through gm/coordinate2.h. The lists are built from integer YPoint arrays, then indexed,
 * copied, sliced and scaled, with the source list checked to stay unchanged by a scale. Rectangles
 * and slices both use inclusive ends, so a size is last - first + 1. Limits such as INT_MIN,
 * INT_MAX and negative counts are tried beside the ordinary values.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "gm/coordinate2.h"

namespace {

TEST(Coordinate2Test, Arithmetic) {
    const Coordinate2 a(1.5f, -2.f);
    const Coordinate2 b(0.5f, 4.f);
    const Coordinate2 s = a + b;
    EXPECT_FLOAT_EQ(s.x, 2.f);
    EXPECT_FLOAT_EQ(s.y, 2.f);
    const Coordinate2 h = (a + b) / 2.f;
    EXPECT_FLOAT_EQ(h.x, 1.f);
    EXPECT_FLOAT_EQ(h.y, 1.f);
}

// x is the index and y is 1000 plus the index, so an element of a slice tells which source
// position it came from, and swapped coordinates would show.
std::vector<YPoint> numbered(int n) {
    std::vector<YPoint> pts;
    for (int i = 0; i < n; ++i) pts.push_back(YPoint{i, 1000 + i});
    return pts;
}

TEST(Coordinate2sTest, BuildsFromPointsInOrder) {
    const std::vector<YPoint> pts{{3, -4}, {INT_MAX, INT_MIN}, {0, 7}};
    const Coordinate2s c(pts.data(), 3);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c.at(0).x, 3.f);
    EXPECT_EQ(c.at(0).y, -4.f);
    // A float cannot hold INT_MAX and rounds it to 2147483648. The expected side takes the same
    // cast, so exact equality is right here.
    EXPECT_EQ(c.at(1).x, static_cast<float>(INT_MAX));
    EXPECT_EQ(c.at(1).y, static_cast<float>(INT_MIN));
    EXPECT_EQ(c.at(2).y, 7.f);
    EXPECT_EQ(Coordinate2s(pts.data(), 0).size(), 0u);
    // A negative count must give an empty list and not turn into a huge unsigned size.
    EXPECT_EQ(Coordinate2s(pts.data(), -5).size(), 0u);
}

TEST(Coordinate2sTest, AtGivesModifiableReference) {
    const std::vector<YPoint> pts = numbered(4);
    Coordinate2s c(pts.data(), 4);
    c.at(2).x = 42.f;
    EXPECT_EQ(c.at(2).x, 42.f);
    Coordinate2s copy = c;
    copy.at(2).x = 1.f;
    EXPECT_EQ(c.at(2).x, 42.f);  // copies own their points
}

// The range holds the first index in x and the last in y, both included: {39, 50} gives 50 - 39 +
// 1 = 12 points. With 103 points the last index is 102, so {100, 200} keeps 100 to 102, while
// {200, 300} lies wholly past the end and must come out empty, not as a copy of the last point.
TEST(Coordinate2sTest, Slice) {
    const std::vector<YPoint> pts = numbered(103);
    const Coordinate2s c(pts.data(), 103);
    struct Case {
        YPoint range;
        size_t size;
        float first;
    };
    const Case cases[] = {
        {{39, 50}, 12, 39.f},  // left-eye polygon of the outline
        {{0, 0}, 1, 0.f},
        {{102, 102}, 1, 102.f},
        {{5, 3}, 0, 0.f},        // last < first
        {{100, 200}, 3, 100.f},  // indices past the end are limited to the list
        {{-4, 1}, 2, 0.f},
        {{200, 300}, 0, 0.f},
    };
    for (const Case& k : cases) {
        const Coordinate2s s = c.slice(k.range);
        ASSERT_EQ(s.size(), k.size) << k.range.x << ".." << k.range.y;
        // An empty slice has no element 0 to look at, so only its size is checked.
        if (k.size > 0) {
            EXPECT_EQ(s.at(0).x, k.first);
            EXPECT_EQ(s.at(k.size - 1).x, k.first + static_cast<float>(k.size - 1));
            EXPECT_EQ(s.at(0).y, 1000.f + k.first);
        }
    }
}

TEST(Coordinate2sTest, ScaleIsComponentWise) {
    const std::vector<YPoint> pts{{10, 20}, {-3, 5}};
    const Coordinate2s c(pts.data(), 2);
    // The two factors differ, so a mix-up of the axes would show: (10, 20) becomes (10 * 0.5, 20 *
    // 3) = (5, 60).
    const Coordinate2s s = c.scale(Coordinate2(0.5f, 3.f));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_FLOAT_EQ(s.at(0).x, 5.f);
    EXPECT_FLOAT_EQ(s.at(0).y, 60.f);
    EXPECT_FLOAT_EQ(s.at(1).x, -1.5f);
    EXPECT_FLOAT_EQ(s.at(1).y, 15.f);
    EXPECT_EQ(c.at(0).x, 10.f);  // the source is unchanged
}

TEST(Coordinate2sDeathTest, NullArrayStopsTheProcess) {
    EXPECT_DEATH(Coordinate2s(nullptr, 3), "ppoint != nullptr");
}

TEST(RectTest, ConstructorsKeepSizeInStep) {
    const Rect a(YPoint{3, 5}, YPoint{10, 12});
    EXPECT_EQ(a.left(), 3);
    EXPECT_EQ(a.top(), 5);
    EXPECT_EQ(a.right(), 10);
    EXPECT_EQ(a.bottom(), 12);
    // The right and bottom edges belong to the rectangle, hence 10 - 3 + 1 = 8.
    EXPECT_EQ(a.width(), 8);
    EXPECT_EQ(a.height(), 8);
    const Rect b(3, 5, 10, 12);  // left, top, right, bottom
    EXPECT_EQ(b.right(), 10);
    EXPECT_EQ(b.bottom(), 12);
    EXPECT_EQ(b.width(), 8);
    const Rect e;
    EXPECT_EQ(e.width(), 0);
    EXPECT_EQ(e.height(), 0);
    // The true width is 2^32, which does not fit an int, so INT_MAX is expected.
    const Rect huge(INT_MIN, INT_MIN, INT_MAX, INT_MAX);  // saturates instead of wrapping
    EXPECT_EQ(huge.width(), INT_MAX);
}

// Standardizing only grows the rectangle: left and top go down to an even number, right and bottom
// go up to an odd one. The sizes thus become even: 3..10 turns into 2..11, width 10. The negative
// row shows that rounding goes outwards below zero too, -3 to -4 and -2 to -1.
TEST(RectTest, Standardize) {
    struct Case {
        int l, t, r, b;
        int sl, st, sr, sb;
        bool standardBefore;
    };
    const Case cases[] = {
        {3, 5, 10, 12, 2, 4, 11, 13, false},
        {2, 4, 11, 13, 2, 4, 11, 13, true},
        {-3, -1, -2, 0, -4, -2, -1, 1, false},
        {0, 0, 0, 0, 0, 0, 1, 1, false},
    };
    for (const Case& k : cases) {
        Rect r(k.l, k.t, k.r, k.b);
        // This has to be read before standardize(), which changes the rectangle in place and
        // returns a reference to it.
        EXPECT_EQ(r.isStandard(), k.standardBefore);
        Rect& same = r.standardize();
        EXPECT_EQ(&same, &r);
        EXPECT_EQ(r.left(), k.sl);
        EXPECT_EQ(r.top(), k.st);
        EXPECT_EQ(r.right(), k.sr);
        EXPECT_EQ(r.bottom(), k.sb);
        EXPECT_EQ(r.width(), k.sr - k.sl + 1);
        EXPECT_EQ(r.height(), k.sb - k.st + 1);
        EXPECT_TRUE(r.isStandard());
    }
}

TEST(RangeOpsTest, SmallHelpers) {
    const int cases[][2] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {641, 648}, {-3, 0}};
    for (const auto& c : cases) EXPECT_EQ(alignUp8(c[0]), c[1]) << c[0];
    // The next multiple of 8 above INT_MAX - 2 does not fit an int. The exact result is left open;
    // it just must not wrap to something below the input.
    EXPECT_GE(alignUp8(INT_MAX - 2), INT_MAX - 2);

    EXPECT_TRUE(range_ops::isInRangeCC(0, 0, 255));
    EXPECT_TRUE(range_ops::isInRangeCC(255, 0, 255));
    EXPECT_FALSE(range_ops::isInRangeCC(256, 0, 255));
    EXPECT_FALSE(range_ops::isInRangeCC(-1, 0, 255));
    EXPECT_FALSE(range_ops::isInRangeCC(static_cast<unsigned>(-1), 0, 255));

    // Only the size is set and the planes stay null, so the coordinate check has to work from
    // width and height alone. The last pixel inside is (3, 2).
    YImage img{};
    img.width = 4;
    img.height = 3;
    EXPECT_TRUE(range_ops::isCoordInImage(0, 0, img));
    EXPECT_TRUE(range_ops::isCoordInImage(YPoint{3, 2}, img));
    EXPECT_FALSE(range_ops::isCoordInImage(4, 0, img));
    EXPECT_FALSE(range_ops::isCoordInImage(0, 3, img));
    EXPECT_FALSE(range_ops::isCoordInImage(YPoint{-1, 0}, img));
}

}  // namespace
