// Box blur against a naive reference, its limits, bands, borders and failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "alloc_fault.h"
#include "blur_test_util.h"
#include "ozi_boxblur.h"
#include "platform/ylog.h"

using namespace blurtest;

namespace {

// Blurs random, uniform and ramp images and compares the pixels with naively computed window sums,
// with worked values or with another call of the blur. An Entry picks the library call inside
// runBlur, so the radius sweep and the band test run the same checks through several entry points.
// The other tests call the library directly and pin its return codes: 0 for success, 3 for refused
// arguments, 4 for sizes or formats it does not blur, 5 when scratch memory is missing. Tests that
// switch stderr logging off switch it on again at their end, so that later tests keep their log.
enum class Entry { V1Rows, BorderReflect, BorderReplicate };

template <typename T>
int runBlur(Entry e, Plane<T>& src, Plane<T>& dst, int r, int first, int last) {
    YImage s = src.image(), d = dst.image();
    switch (e) {
        case Entry::V1Rows:
            return oziBoxBlurV1Rows(&s, &d, r, first, last);
        case Entry::BorderReflect:
            return oziBoxBlurV1BorderRows(&s, &d, r, first, last, OZI_BORDER_REFLECT_101);
        case Entry::BorderReplicate:
            return oziBoxBlurV1BorderRows(&s, &d, r, first, last, OZI_BORDER_REPLICATE);
    }
    // Not reached for the three entries above. -1 is none of the codes expected here, so an entry
    // added without a case fails its first assertion.
    return -1;
}

template <typename T>
void expectMatchesReference(const Plane<T>& src, const Plane<T>& dst, int r, bool replicate, int first, int last,
                            const std::string& what) {
    // The sums cover the whole image in row order even when a band is checked, so rows are indexed
    // from the top of the image, not from first.
    const std::vector<double> sums = boxSums(src, r, replicate);
    // Five mismatches end the comparison, which keeps a broken blur from printing a line for every
    // pixel.
    int bad = 0;
    for (int y = first; y < last && bad < 5; ++y)
        for (int x = 0; x < src.w && bad < 5; ++x) {
            const double want = expectedPixel<T>(sums[size_t(y) * src.w + x], r);
            const double got = double(dst.at(x, y));
            // Float: accumulators of 32-bit floats over the band, relative to the window's magnitude.
            const double tol = std::is_floating_point<T>::value ? 2e-5 : 0.0;
            // With a tolerance of 0, integer formats have to match the reference exactly.
            if (std::fabs(got - want) > tol) {
                ADD_FAILURE() << what << " r=" << r << " at (" << x << "," << y << "): " << got << " want " << want;
                ++bad;
            }
        }
}

template <typename T>
void sweepRadii(Entry e) {
    std::mt19937 rng(1234 + int(e));
    // V1Rows takes no border argument and is held to the replicate reference, so reflect applies
    // to one entry alone.
    const bool replicate = e != Entry::BorderReflect;
    for (int r = 1; r <= 20; ++r) {
        // Widths that are not a multiple of 8 exercise the scalar tails; the smallest legal sizes too.
        const int w = std::max(32, 2 * r + 1) + (r % 3) * 5 + 1;
        // A band needs at least 2r + 2 rows. At r = 20 this gives max(24, 42) + 0 = 42, exactly
        // that limit; odd radii get one row more.
        const int h = std::max(24, 2 * r + 2) + (r % 2);
        Plane<T> src(w, h), dst(w, h);
        src.random(rng);
        ASSERT_EQ(runBlur(e, src, dst, r, 0, h), 0) << "r=" << r;
        expectMatchesReference(src, dst, r, replicate, 0, h, "entry " + std::to_string(int(e)));
    }
}

TEST(BoxBlur, MatchesNaiveReferenceForEveryRadiusTypeAndBorder) {
    for (Entry e : {Entry::V1Rows, Entry::BorderReflect, Entry::BorderReplicate}) {
        sweepRadii<uint8_t>(e);
        sweepRadii<uint16_t>(e);
        sweepRadii<int16_t>(e);
        // Float planes go through the border entries here, so the V1Rows sweep leaves them out.
        if (e != Entry::V1Rows) sweepRadii<float>(e);
    }
}

TEST(BoxBlur, WholeImageEntriesEqualTheirBandForms) {
    std::mt19937 rng(7);
    Plane<uint8_t> src(77, 50), a(77, 50), b(77, 50);
    src.random(rng);
    YImage s = src.image(), da = a.image(), db = b.image();
    ASSERT_EQ(oziBoxBlurV1(&s, &da, 4), 0);
    ASSERT_EQ(oziBoxBlurRows(&s, &db, 4, 0, 50), 0);
    EXPECT_TRUE(a == b);
    // Border 0 is reflect: the call overwrites the replicate result in a, which the reference
    // check then reads with replicate = false.
    ASSERT_EQ(oziBoxBlurV1Border(&s, &da, 4, 0), 0);
    expectMatchesReference(src, a, 4, false, 0, 50, "whole image reflect");
}

template <typename T>
void twoBandsEqualOneCall(Entry e) {
    std::mt19937 rng(99);
    // Each band has 40 rows and needs 2r + 2 of them, so 19 is the largest radius that fits: 2 *
    // 19 + 2 = 40.
    for (int r = 1; r <= 19; ++r) {
        Plane<T> src(53, 80), whole(53, 80), banded(53, 80);
        src.random(rng);
        ASSERT_EQ(runBlur(e, src, whole, r, 0, 80), 0);
        ASSERT_EQ(runBlur(e, src, banded, r, 0, 40), 0) << r;
        // The second band writes into the same destination as the first. Its windows reach up to r
        // rows above row 40, which is why both calls get the full source image and not a cut-out
        // of it.
        ASSERT_EQ(runBlur(e, src, banded, r, 40, 80), 0) << r;
        if constexpr (std::is_floating_point<T>::value) {
            // Float windows are summed in a different order after a band start: equal within rounding.
            double worst = 0;
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 53; ++x) worst = std::max(worst, std::fabs(double(whole.at(x, y) - banded.at(x, y))));
            EXPECT_LE(worst, 2e-6) << "r=" << r;
        } else {
            EXPECT_TRUE(whole == banded) << "entry " << int(e) << " r=" << r;
        }
    }
}

TEST(BoxBlur, TwoRowBandsEqualOneCall) {
    twoBandsEqualOneCall<uint8_t>(Entry::V1Rows);
    twoBandsEqualOneCall<uint16_t>(Entry::V1Rows);
    twoBandsEqualOneCall<int16_t>(Entry::V1Rows);
    twoBandsEqualOneCall<float>(Entry::BorderReflect);
    twoBandsEqualOneCall<uint8_t>(Entry::BorderReplicate);
}

TEST(BoxBlur, FloatWindowsStayAccurateDownALargeImage) {
    // Without a fresh start now and then, float sums that slide down many rows drift (here to 5e-5).
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int w = 1024, h = 768, r = 9;
    Plane<float> src(w, h), dst(w, h), banded(w, h);
    for (auto& v : src.px) v = unit(rng);
    YImage s = src.image(), d = dst.image(), b = banded.image();
    ASSERT_EQ(oziBoxBlurV1Border(&s, &d, r, OZI_BORDER_REPLICATE), 0);
    double worst = 0;
    // Summing 361 samples for every pixel of the image would be slow, so four rows stand for it:
    // both edges and two rows far enough down for drift to show.
    for (int y : {0, 383, 700, h - 1})
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) sum += src.at(mapIndex(x + i, w, true), mapIndex(y + j, h, true));
            // The divisor is the sample count of the window: (2 * 9 + 1)^2 = 361.
            worst = std::max(worst, std::fabs(sum / 361.0 - dst.at(x, y)));
        }
    EXPECT_LT(worst, 3e-5);
    // Bands that start at a multiple of 64 rows give the same bits as one call.
    ASSERT_EQ(oziBoxBlurV1BorderRows(&s, &b, r, 0, 320, OZI_BORDER_REPLICATE), 0);
    // 320 is 5 * 64, so bit equality can be asked for. The band test above splits at row 40, which
    // is no multiple of 64, and allows float a small difference.
    ASSERT_EQ(oziBoxBlurV1BorderRows(&s, &b, r, 320, h, OZI_BORDER_REPLICATE), 0);
    EXPECT_TRUE(dst == banded);
}

// Float sums pinned: the scalar build adds the rows of every width in the order of the vector code
// (Advanced SIMD on arm64, its translation here), so all targets give the same bits, tails included.
TEST(BoxBlur, FloatResultsPinnedAcrossTargets) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the bits of every output pixel
    // Width 32 is a whole number of groups of 8; the others leave 3, 5, 4 and 3 columns over, so
    // the tails take part in the hash.
    for (int w : {32, 35, 37, 44, 51}) {
        for (int8_t border : {OZI_BORDER_REFLECT_101, OZI_BORDER_REPLICATE}) {
            Plane<float> src(w, 70), dst(w, 70);
            uint32_t x = 12345;  // a generator of its own: the same source on every target
            // The unsigned product wraps modulo 2^32 by definition. The shift leaves 24 bits,
            // which a float holds exactly, and dividing by 2^24 only changes the exponent, so the
            // samples lie in [0, 1) with no rounding that could differ between targets.
            for (auto& v : src.px) v = float((x = x * 1103515245u + 12345u) >> 8) / 16777216.0f;
            YImage s = src.image(), d = dst.image();
            ASSERT_EQ(oziBoxBlurV1Border(&s, &d, 5, border), 0);
            // Reading by coordinates keeps bytes past the image width, if the pitch leaves some,
            // out of the hash.
            for (int yy = 0; yy < dst.h; ++yy)
                for (int xx = 0; xx < dst.w; ++xx) {
                    uint32_t bits;
                    const float v = dst.at(xx, yy);
                    // Copying the bits avoids reading a float through an integer pointer, and
                    // tells apart values that compare equal, such as 0 and -0.
                    std::memcpy(&bits, &v, sizeof(bits));
                    hash = (hash ^ bits) * 1099511628211ull;
                }
        }
    }
    // The hash depends on the order of widths, borders and pixels as well as on the values, so a
    // change to the loops above needs a new constant even if the blur stays the same.
    EXPECT_EQ(hash, 9751713666516813429ull);
}

TEST(BoxBlur, SizeBandAndRadiusLimits) {
    struct Case {
        const char* what;
        uint32_t format;
        int w, h, r, first, last;
        int want;
    };
    // The 16-bit radius limits match what a signed 32-bit sum can hold. For U16, 181^2 * 65535 =
    // 2146992135 fits and 183^2 * 65535 = 2194701615 does not; for S16, 255^2 * 32768 = 2130739200
    // fits and 257^2 * 32768 = 2164293632 does not. Those images have at least 2r + 2 rows and
    // columns, so size is not what refuses them. In the huge radius case 2r + 1 itself exceeds 32
    // bits, and code 4 is still expected.
    const Case cases[] = {
        {"radius 0", OZI_GRAY, 40, 40, 0, 0, 40, 3},
        {"negative radius", OZI_GRAY, 40, 40, -2, 0, 40, 3},
        {"width 31", OZI_GRAY, 31, 40, 1, 0, 40, 4},
        {"width 32", OZI_GRAY, 32, 40, 1, 0, 40, 0},
        {"height 23", OZI_GRAY_U16, 40, 23, 1, 0, 23, 4},
        {"height 24", OZI_GRAY_U16, 40, 24, 1, 0, 24, 0},
        {"band of 2r+1 rows", OZI_GRAY, 40, 40, 3, 10, 17, 4},
        {"band of 2r+2 rows", OZI_GRAY, 40, 40, 3, 10, 18, 0},
        {"width below the window", OZI_GRAY_S16, 40, 60, 20, 0, 60, 4},
        {"band past the height", OZI_GRAY, 40, 40, 1, 0, 41, 3},
        {"empty band", OZI_GRAY, 40, 40, 1, 5, 5, 3},
        {"U16 radius 90", OZI_GRAY_U16, 192, 192, 90, 0, 192, 0},
        {"U16 radius 91", OZI_GRAY_U16, 192, 192, 91, 0, 192, 4},
        {"S16 radius 127", OZI_GRAY_S16, 256, 256, 127, 0, 256, 0},
        {"S16 radius 128", OZI_GRAY_S16, 258, 258, 128, 0, 258, 4},
        {"huge radius", OZI_GRAY, 40, 40, 0x7fffffff, 0, 40, 4},
        {"GRAY_S32 is not blurred", 21, 40, 40, 1, 0, 40, 3},
    };
    zplat::setLogStderr(false);
    for (const Case& c : cases) {
        Plane<float> src(c.w, c.h), dst(c.w, c.h);  // 4-byte samples hold every format's rows
        src.fill(0.0f);
        YImage s = src.image(c.format), d = dst.image(c.format);
        EXPECT_EQ(oziBoxBlurV1Rows(&s, &d, c.r, c.first, c.last), c.want) << c.what;
    }
    zplat::setLogStderr(true);
}

TEST(BoxBlur, GrayU8WindowsWhoseSumsWouldWrapAreRefused) {
    // w = 2901 is the largest window whose sum of 255s fits in 31 bits; w = 2903 would wrap.
    const int side = 2904;
    // 2904 is 2 * 1451 + 2, so even the larger radius meets the size limit and code 4 must come
    // from the sum: 2903^2 * 255 = 2148989295 is above 2^31 - 1, while 2901^2 * 255 = 2146029255
    // is below it.
    Plane<uint8_t> src(side, side, 0), dst(side, side, 0);
    src.fill(255);
    YImage s = src.image(), d = dst.image();
    EXPECT_EQ(oziBoxBlurV1Rows(&s, &d, 1451, 0, side), 4);
    EXPECT_EQ(oziBoxBlurV1Border(&s, &d, 1451, 1), 4);
    ASSERT_EQ(oziBoxBlurV1Rows(&s, &d, 1450, 0, side), 0);
    // The corner windows are filled largely by border copies and the centre one by source samples;
    // a wrapped sum would show as a value other than 255.
    EXPECT_EQ(dst.at(0, 0), 255);
    EXPECT_EQ(dst.at(side / 2, side / 2), 255);
    EXPECT_EQ(dst.at(side - 1, side - 1), 255);
}

TEST(BoxBlur, UniformImagesAndTheTruncatedReciprocal) {
    // At r = 70 the window has 19881 samples and 2^31 / 19881 = 108016.88 is cut to 108016. That
    // takes about 0.54 off 65535, and 65534.46 rounds to 65534. At r = 90 the part cut off is only
    // 0.003, so 65535 survives.
    struct Case {
        int r;
        uint16_t want;
    };
    // 3x3 and 181x181 windows of 65535 give 65535; a 141x141 window gives 65534 (t is truncated).
    for (const Case c : {Case{1, 65535}, Case{70, 65534}, Case{90, 65535}}) {
        Plane<uint16_t> src(192, 192), dst(192, 192);
        src.fill(65535);
        YImage s = src.image(), d = dst.image();
        ASSERT_EQ(oziBoxBlurV1(&s, &d, c.r), 0);
        EXPECT_EQ(dst.at(0, 0), c.want) << c.r;
        EXPECT_EQ(dst.at(100, 191), c.want) << c.r;
    }
    Plane<uint8_t> src(40, 30), dst(40, 30);
    src.fill(255);
    YImage s = src.image(), d = dst.image();
    ASSERT_EQ(oziBoxBlurV1(&s, &d, 1), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(dst.at(x, y), 255);
    Plane<int16_t> s16(40, 30), d16(40, 30);
    s16.fill(-32768);
    // The two image descriptors are reused and now point at the 16-bit planes.
    s = s16.image(), d = d16.image();
    ASSERT_EQ(oziBoxBlurV1(&s, &d, 5), 0);
    // The most negative sample must come back unchanged from a sum of 121 * -32768, so the
    // truncated reciprocal may not pull it toward zero.
    EXPECT_EQ(d16.at(39, 29), -32768);
}

TEST(BoxBlur, BordersDifferOnARampAndTheLastRowRepeats) {
    Plane<uint8_t> src(40, 30);
    // The largest value is 39 * 6 = 234, so the ramp does not wrap in 8 bits.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) src.at(x, y) = uint8_t(x * 6);
    Plane<uint8_t> reflect(40, 30), replicate(40, 30);
    YImage s = src.image(), a = reflect.image(), b = replicate.image();
    ASSERT_EQ(oziBoxBlurV1Border(&s, &a, 2, 0), 0);
    ASSERT_EQ(oziBoxBlurV1Border(&s, &b, 2, 1), 0);
    // Column 0: mirror of columns 1, 2 -> (12 + 6 + 0 + 6 + 12) / 5 = 7.2; copies of column 0 -> 18 / 5.
    EXPECT_EQ(reflect.at(0, 5), 7);
    // The window holds 0 + 0 + 0 + 6 + 12 = 18, and 18 / 5 = 3.6 rounds to 4.
    EXPECT_EQ(replicate.at(0, 5), 4);
    // Column 10 lies more than r = 2 columns from either edge, so its window holds no border
    // samples and both modes agree.
    EXPECT_EQ(reflect.at(10, 5), replicate.at(10, 5));

    // Vertical ramp, replicate: the last output row's window holds the last source row r + 1 times.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) src.at(x, y) = uint8_t(y * 8);
    // The descriptors still point at the same planes, so this call blurs the rewritten ramp and
    // replaces the earlier replicate result.
    ASSERT_EQ(oziBoxBlurV1(&s, &b, 3), 0);
    // rows 26..29 then 29 three more times: (208 + 216 + 224 + 232 * 4) / 7 = 225.1
    EXPECT_EQ(replicate.at(20, 29), 225);
}

TEST(BoxBlur, RefusedArgumentsLeaveTheDestinationUntouched) {
    Plane<uint8_t> src(40, 40), dst(40, 40), other(40, 40);
    // Blurring this source would write 9s, so the 77s found at the end show that no refused call
    // wrote to dst.
    src.fill(9);
    dst.fill(77);
    YImage s = src.image(), d = dst.image();
    YImage u16 = Plane<uint16_t>(40, 40).image();
    zplat::setLogStderr(false);
    EXPECT_EQ(oziBoxBlurV1(nullptr, &d, 1), 3);
    EXPECT_EQ(oziBoxBlurV1(&s, nullptr, 1), 3);
    EXPECT_EQ(oziBoxBlurV1Border(nullptr, &d, 1, 0), 3);
    EXPECT_EQ(oziBoxBlurV1(&s, &s, 1), 3) << "in place";
    EXPECT_EQ(oziBoxBlurV1Border(&s, &s, 1, 1), 3) << "in place";
    EXPECT_EQ(oziBoxBlurV1(&s, &u16, 1), 3) << "format differs";
    EXPECT_EQ(oziBoxBlurV1Border(&s, &d, 1, 2), 3) << "border 2";
    EXPECT_EQ(oziBoxBlurV1Border(&s, &d, 1, -1), 3) << "border 255";
    YImage small = other.image();
    small.height = 39;
    EXPECT_EQ(oziBoxBlurV1(&s, &small, 1), 3) << "size differs";
    EXPECT_EQ(oziBoxBlurV1Border(&s, &small, 1, 0), 3) << "size differs";
    YImage nv = s;
    nv.format = OZI_UV_U8;
    nv.width = 20;
    // Starting from small gives nv2 storage of its own, and its height goes back to 40. Both
    // images then agree in size and format, so the answer is 4 for the format and not 3 for a
    // mismatch.
    YImage nv2 = small;
    nv2.format = OZI_UV_U8;
    nv2.width = 20;
    nv2.height = 40;
    EXPECT_EQ(oziBoxBlurV1Border(&nv, &nv2, 1, 0), 4) << "UV_U8 has no border blur";
    YImage shortStride = s;
    // A stride of 39 bytes cannot hold a row of 40 samples.
    shortStride.stride[0] = 39;
    EXPECT_EQ(oziBoxBlurV1(&shortStride, &d, 1), 3);
    zplat::setLogStderr(true);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(dst.at(x, y), 77);
}

// 16-bit and float rows that do not start on whole samples (a plane at an odd address, a pitch that
// is not a whole number of samples) are refused before any sample is read; dst stays untouched.
TEST(BoxBlur, RowsOffWholeSamplesAreRefused) {
    // Each run applies one fault. None is the control: it has to return 0, which shows that the
    // other runs are refused for the fault and not for the setup.
    enum class Off { None, SrcAddress, DstAddress, Pitch };
    struct Case {
        uint32_t format;
        int bytes;
        bool border;
    };
    for (const Case c : {Case{OZI_GRAY_U16, 2, false}, Case{OZI_GRAY_S16, 2, false}, Case{OZI_GRAY_S16, 2, true},
                         Case{OZI_GRAY_FLOAT, 4, true}}) {
        for (Off off : {Off::None, Off::SrcAddress, Off::DstAddress, Off::Pitch}) {
            // Strides count bytes. One extra byte makes a U16 pitch 81, so row 0 starts on a whole
            // sample and row 1 does not.
            const int w = 40, h = 30, pitch = w * c.bytes + (off == Off::Pitch ? 1 : 0);
            // Vector storage starts on a whole sample of every type; one byte further does not.
            std::vector<uint8_t> a(size_t(pitch) * h + 8, 0), b(size_t(pitch) * h + 8, 0x5A);
            YImage s{}, d{};
            s.format = d.format = c.format;
            s.width = d.width = w;
            s.height = d.height = h;
            s.stride[0] = d.stride[0] = pitch;
            // The 8 spare bytes at the end of each vector leave room for a plane moved on by one
            // byte.
            s.data[0] = a.data() + (off == Off::SrcAddress ? 1 : 0);
            d.data[0] = b.data() + (off == Off::DstAddress ? 1 : 0);
            const int ret = c.border ? oziBoxBlurV1Border(&s, &d, 2, OZI_BORDER_REPLICATE) : oziBoxBlurV1(&s, &d, 2);
            EXPECT_EQ(ret, off == Off::None ? 0 : 3) << "format " << c.format << " case " << int(off);
            if (off != Off::None) {
                // The whole buffer is searched, including the spare bytes and any byte before the
                // plane.
                EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0x5A; })) << int(off);
            }
        }
    }
}

TEST(BoxBlur, OverlappingPlanesAreRefusedAndSideBySideImagesAreNot) {
    std::mt19937 rng(5);
    Plane<uint8_t> buf(80, 40, 0);  // two 40-wide images side by side, pitch 80
    buf.random(rng);
    YImage left = buf.image(), right = buf.image();
    // Only the width shrinks; both images keep the stride of 80.
    left.width = right.width = 40;
    // The two address ranges now interleave row by row without sharing a sample, so comparing
    // start and end addresses alone would wrongly refuse the pair.
    right.data[0] += 40;
    Plane<uint8_t> copy(40, 40), want(40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) copy.at(x, y) = buf.at(x, y);
    YImage c = copy.image(), wi = want.image();
    // The expected pixels come from a separate copy of the left half, so they do not depend on how
    // the blur treats neighbouring images.
    ASSERT_EQ(oziBoxBlurV1(&c, &wi, 2), 0);
    ASSERT_EQ(oziBoxBlurV1(&left, &right, 2), 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(buf.at(40 + x, y), want.at(x, y));

    YImage shifted = left;
    shifted.data[0] += 80;  // one row further down: the planes share 39 rows
    // Starting at row 1, 39 rows end at row 39, the last one in the buffer.
    shifted.height = 39;
    YImage l39 = left;
    l39.height = 39;
    EXPECT_EQ(oziBoxBlurV1(&l39, &shifted, 2), 3);
    EXPECT_EQ(oziBoxBlurV1Border(&l39, &shifted, 2, 0), 3);
}

TEST(BoxBlur, FailedChecksAreLoggedWithTheSourcePath) {
    Plane<uint16_t> src(40, 40), dst(40, 40);
    YImage s = src.image(), d = dst.image();
    d.data[0] = nullptr;
    zplat::setLogStderr(false);
    zplat::startLogCapture();
    EXPECT_EQ(oziBoxBlurV1Rows(&s, &d, 1, 0, 40), 3);
    EXPECT_TRUE(zplat::logContains("ozi/src/imgproc/ozi_boxblurV1.cpp"));
    EXPECT_TRUE(zplat::logContains("ret=3"));
    zplat::stopLogCapture();
    Plane<uint8_t> s8(40, 40), d8(40, 40);
    YImage a = s8.image(), b = d8.image();
    // A new capture starts here so that the messages of the first call cannot satisfy the checks
    // on the second.
    zplat::startLogCapture();
    EXPECT_EQ(oziBoxBlurRows(&a, &b, 1, 0, 41), 3);
    EXPECT_TRUE(zplat::logContains("ozi/src/oziBase/ozi_boxblur.cpp"));
    // Size limits are not logged.
    zplat::stopLogCapture();
    zplat::startLogCapture();
    // 31 columns is one below the smallest width, which yields code 4 while the pitch and planes
    // stay valid.
    b.width = a.width = 31;
    EXPECT_EQ(oziBoxBlurRows(&a, &b, 1, 0, 40), 4);
    EXPECT_TRUE(zplat::stopLogCapture().empty());
    zplat::setLogStderr(true);
}

TEST(BoxBlur, MissingScratchGivesFiveAndWritesNothing) {
    struct Case {
        // logged tells whether the entry reports the failed allocation with its pointer and return
        // code; the others return 5 without that message.
        uint32_t format;
        bool border;
        bool logged;
    };
    zplat::setLogStderr(false);
    for (const Case c : {Case{OZI_GRAY, false, false}, Case{OZI_GRAY_U16, false, true}, Case{OZI_GRAY_S16, false, true},
                         Case{OZI_GRAY_FLOAT, true, false}, Case{OZI_GRAY, true, false}}) {
        Plane<float> src(40, 40), dst(40, 40);
        src.fill(1.0f);
        dst.fill(-3.0f);
        YImage s = src.image(c.format), d = dst.image(c.format);
        zplat::startLogCapture();
        {
            // The fault scope has a block of its own, so it ends before the log and the pixels are
            // examined.
            allocfault::Scope fail(allocfault::Kind::Guarded, 0);
            EXPECT_EQ(c.border ? oziBoxBlurV1Border(&s, &d, 2, 1) : oziBoxBlurV1(&s, &d, 2), 5) << c.format;
        }
        EXPECT_EQ(zplat::logContains("ptr=") && zplat::logContains("ret=5"), c.logged) << c.format;
        zplat::stopLogCapture();
        // The destination is compared as floats over the full plane, so for narrower formats the
        // check also covers bytes past the end of the image rows.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(dst.at(x, y), -3.0f);
    }
    zplat::setLogStderr(true);
}

}  // namespace
