// The algo:: checks, ScopedImg, the frame conversions against the reference model, the float gray
// resize and the HSV conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "color_reference.h"
#include "cv/img_algo.h"
#include "cv_test_util.h"
#include "framework/xthread_flow.h"
#include "ozi_image.h"

using cvtest::GuardedPlane;
using cvtest::checksDuring;
using cvtest::descriptor;

namespace {


// The conversions run on the worker pool: initialise the process-wide flow once.
class WithFlow : public ::testing::Test {
protected:
    // The static's initialiser runs once per process, while gtest may call SetUpTestSuite again,
    // for instance under --gtest_repeat. Without it, init would be called a second time on the
    // same process-wide flow.
    static void SetUpTestSuite() {
        static const bool once = [] {
            framework::Flow::getInstance().init(3, 2);
            return true;
        }();
        (void)once;
    }
};

// An RGB frame and an NV12/NV21 frame of one size, every plane with guard rows and 5 spare bytes per row.
struct FramePair {
    // The chroma plane has half the rows but the same row length, since w / 2 pairs of two bytes
    // fill w bytes. For 18 x 4 the strides are 59 for RGB and 23 for both luma and chroma, and uv
    // has 2 rows. An odd height would lose its last chroma row, so sizes given here are even.
    FramePair(int w, int h, uint32_t yuvFormat)
        : width(w), height(h), rgb(h, 3 * w + 5), y(h, w + 5), uv(h / 2, w + 5), format(yuvFormat) {}
    // The descriptors hold raw pointers into this object's planes. They are usable only while the
    // FramePair lives and its buffers keep their storage.
    YImage rgbImage() { return descriptor(kYIFormatR8G8B8, width, height, &rgb); }
    YImage yuvImage() { return descriptor(format, width, height, &y, &uv); }

    int width, height;
    GuardedPlane rgb, y, uv;
    uint32_t format;
};

// Calls fn once per pixel in row order, so a lambda that draws from a seeded generator paints the
// same picture in each run. The 5 spare bytes of a row are not visited and keep their guard value.
void fillRgb(FramePair& f, const std::function<void(int r, int c, uint8_t* px)>& fn) {
    for (int r = 0; r < f.height; ++r) {
        for (int c = 0; c < f.width; ++c) fn(r, c, f.rgb.row(r) + 3 * c);
    }
}

// Compares the NV planes of `f` with the reference model of its RGB plane.
void expectYuvMatchesReference(FramePair& f) {
    // Walks the picture in 2 x 2 blocks: each block gives four luma values and one chroma pair. It
    // reads row r + 1 and column c + 1 without a bounds check, so width and height must be even.
    const bool nv21 = f.format == kYIFormatNV21;
    for (int r = 0; r < f.height; r += 2) {
        for (int c = 0; c < f.width; c += 2) {
            // The reference has to follow the path the converter takes for this column, because
            // fixed-point and float arithmetic may round differently. c is even and the groups are
            // 16 columns wide, so both columns of a block lie on the same path.
            const bool fixed = colorref::inVectorGroup(c, f.width);
            int cb = 0, cr = 0;
            for (int dr = 0; dr < 2; ++dr) {
                for (int dc = 0; dc < 2; ++dc) {
                    const uint8_t* px = f.rgb.row(r + dr) + 3 * (c + dc);
                    const colorref::Yuv e = fixed ? colorref::rgbToYuvFixed(px[0], px[1], px[2])
                                                  : colorref::rgbToYuvFloat(px[0], px[1], px[2]);
                    ASSERT_EQ(f.y.row(r + dr)[c + dc], e.y) << f.width << "x" << f.height << " at " << r + dr << "," << c + dc;
                    cb += e.cb;
                    cr += e.cr;
                }
            }
            // Mean of the block's four chroma values, with halves rounded up: a sum of 341 gives
            // 343 >> 2 = 85, and 342 gives 344 >> 2 = 86. The values are rounded per pixel first
            // and averaged afterwards; averaging the RGB pixels first could give other bytes.
            const int u = (cb + 2) >> 2, v = (cr + 2) >> 2;
            ASSERT_EQ(f.uv.row(r / 2)[c], nv21 ? v : u) << f.width << "x" << f.height << " chroma " << r / 2 << "," << c;
            ASSERT_EQ(f.uv.row(r / 2)[c + 1], nv21 ? u : v) << f.width << "x" << f.height << " chroma " << r / 2 << "," << c;
        }
    }
}

// The opposite check: it reads the NV planes as input and compares each RGB pixel exactly, so it
// must run while the planes still hold what the converter was given.
void expectRgbMatchesReference(FramePair& f) {
    const bool nv21 = f.format == kYIFormatNV21;
    for (int r = 0; r < f.height; ++r) {
        for (int c = 0; c < f.width; ++c) {
            // Clearing the lowest bit finds the pair shared by two columns: columns 16 and 17 both
            // read bytes 16 and 17. In the same way r / 2 lets rows 0 and 1 share chroma row 0.
            const uint8_t* pair = f.uv.row(r / 2) + (c & ~1);
            const int u = nv21 ? pair[1] : pair[0], v = nv21 ? pair[0] : pair[1];
            const int yv = f.y.row(r)[c];
            const colorref::Rgb e = colorref::inVectorGroup(c, f.width) ? colorref::yuvToRgbFixed(yv, u, v)
                                                                        : colorref::yuvToRgbFloat(yv, u, v);
            const uint8_t* px = f.rgb.row(r) + 3 * c;
            ASSERT_EQ(px[0], e.r) << f.width << "x" << f.height << " at " << r << "," << c;
            ASSERT_EQ(px[1], e.g) << f.width << "x" << f.height << " at " << r << "," << c;
            ASSERT_EQ(px[2], e.b) << f.width << "x" << f.height << " at " << r << "," << c;
        }
    }
}

// Guard rows intact and the spare bytes behind every row untouched.
void expectOnlyThePixelsWritten(const GuardedPlane& p, int rowBytes) {
    // Works only on a plane whose spare bytes still held kGuard before the call, so not on one
    // filled with fillRandom. rowBytes counts bytes, not pixels: an RGB row of 18 pixels passes
    // 54, and bytes 54 to 58 of its 59-byte stride are checked.
    EXPECT_TRUE(p.guardsIntact());
    for (int r = 0; r < p.rows; ++r) {
        for (int c = rowBytes; c < p.stride; ++c) ASSERT_EQ(p.row(r)[c], cvtest::kGuard) << "row " << r;
    }
}

// Width, height. The widths cover less than one 16-column group (2), whole groups (16, 32) and
// groups with a remainder, such as 18 = 16 + 2 or 100 = 96 + 4. All sides are even because the
// conversions refuse odd ones.
const int kSizes[][2] = {{2, 2}, {16, 2}, {18, 4}, {30, 6}, {32, 10}, {100, 34}, {50, 66}, {130, 8}};

}  // namespace

// ---- checks ------------------------------------------------------------------------------------------

TEST(AlgoChecks, LogWhatFailed) {
    uint8_t px[16];
    // A 4 x 4 gray image exactly as large as px. Each variant below changes a single field, so a
    // logged line can be traced to that field.
    YImage ok = descriptor(9, 4, 4, nullptr);
    ok.data[0] = px;
    ok.stride[0] = 4;
    YImage noData = ok;
    noData.data[0] = nullptr;
    YImage wide = ok;
    wide.width = 5;
    YImage taller = ok;
    taller.height = 5;
    YImage rgb = ok;
    rgb.format = 2;

    bool result = true;
    // checksDuring takes a function without a result, so the check's answer comes back through the
    // captured variable. The whole list of lines is compared, so an extra line fails as well as an
    // absent one.
    EXPECT_EQ(checksDuring([&] { result = algo::isImgValid(noData); }), std::vector<std::string>{"img.data[0] != nullptr"});
    EXPECT_FALSE(result);
    EXPECT_EQ(checksDuring([&] { result = algo::isImgValid(wide); }), std::vector<std::string>{"img.width <= img.stride[0]"});
    EXPECT_FALSE(result);
    YImage negative = ok;
    negative.width = -3;  // neither the sign of the width nor the height is examined
    negative.height = 0;
    // -3 <= 4 satisfies the stride comparison. Code that needs positive sizes has to check them
    // itself, as the conversions do with rgb.width > 0 && rgb.height > 0.
    EXPECT_TRUE(algo::isImgValid(negative));

    EXPECT_EQ(checksDuring([&] { result = algo::isImgFormat(ok, kYIFormatR8G8B8); }),
              std::vector<std::string>{"img.format == format"});
    EXPECT_FALSE(result);
    // ok.format is 9, so these calls pass only as long as kYIFormatGray and OZI_GRAY both compare
    // equal to 9.
    EXPECT_TRUE(algo::isImgFormat(ok, kYIFormatGray));
    EXPECT_TRUE(algo::isImgFormat(ok, 9));
    EXPECT_TRUE(algo::isImgFormat(ok, OZI_GRAY));
    EXPECT_TRUE(algo::isImgFormat(ok, ok.format));
    // Unlike the single-format overload, the list overload fails without logging. That is why the
    // conversion refusals further down show one line for a list check but two for a single-format
    // check.
    EXPECT_EQ(checksDuring([&] { result = algo::isImgFormat(ok, {kYIFormatNV12, kYIFormatNV21}); }),
              std::vector<std::string>{});
    EXPECT_FALSE(result);
    EXPECT_TRUE(algo::isImgFormat(ok, {kYIFormatNV12, kYIFormatGray}));
    EXPECT_TRUE(algo::isImgFormat(ok, {17, 9}));
    // An empty list matches no format. Its type is spelled out because a bare {} could also
    // initialise a single format argument.
    EXPECT_FALSE(algo::isImgFormat(ok, std::initializer_list<int>{}));

    EXPECT_EQ(checksDuring([&] { result = algo::isImgSameSize(ok, wide); }),
              std::vector<std::string>{"img0.width == img1.width"});
    EXPECT_EQ(checksDuring([&] { result = algo::isImgSameSize(ok, taller); }),
              std::vector<std::string>{"img0.height == img1.height"});
    YImage strided = ok;
    strided.stride[0] = 8;
    EXPECT_TRUE(algo::isImgSameSize(ok, strided));  // strides are not compared
    EXPECT_EQ(checksDuring([&] { result = algo::isImgSameFormat(ok, rgb); }),
              std::vector<std::string>{"img0.format == img1.format"});
    // The inner check logs its failing comparison first, then the combined check logs the call
    // that failed. Size comes before format: here only the height differs, and in the next case
    // the sizes agree, so the format comparison is reached.
    EXPECT_EQ(checksDuring([&] { result = algo::isImgSameSizeAndFormat(ok, taller); }),
              (std::vector<std::string>{"img0.height == img1.height", "isImgSameSize(img0, img1)"}));
    EXPECT_EQ(checksDuring([&] { result = algo::isImgSameSizeAndFormat(ok, rgb); }),
              (std::vector<std::string>{"img0.format == img1.format", "isImgSameFormat(img0, img1)"}));
    EXPECT_FALSE(result);
    EXPECT_TRUE(algo::isImgSameSizeAndFormat(ok, strided));
}

// ---- ScopedImg ---------------------------------------------------------------------------------------

TEST(ScopedImgTest, FreesOnceAtTheEndOfItsScope) {
    { cv::XImage warmUp(nullptr, 2, 2, 9); }  // binds the pool stand-in
    // poolStub() opens the library with RTLD_NOLOAD and returns null if nothing has loaded it yet,
    // so the allocation above has to come first.
    MemPoolStubState* s = cvtest::poolStub();
    ASSERT_NE(s, nullptr) << "the pool stand-in is not loaded (LD_LIBRARY_PATH)";
    void* handle = reinterpret_cast<void*>(0x31);
    // The counters belong to the whole process and earlier tests may have moved them, so the
    // expectations below are relative to these values.
    const int allocs = s->allocCalls, frees = s->freeCalls;
    {
        // An NV12 chroma row holds 6 / 2 = 3 pairs of two bytes, hence a chroma stride of 6 for a
        // width of 6.
        ScopedImg img(handle, 6, 4, kYIFormatNV12);
        ASSERT_TRUE(img.isValid());
        EXPECT_EQ(img.image().stride[1], 6);
        EXPECT_EQ(s->lastHandle, handle);
        // Ownership passes to moved and img becomes invalid. The buffer could then be freed four
        // times: by two explicit releases and two destructors. The counters after the scope allow
        // exactly one.
        ScopedImg moved(std::move(img));
        EXPECT_FALSE(img.isValid());
        EXPECT_TRUE(moved.isValid());
        moved.release();
        moved.release();
        EXPECT_FALSE(moved.isValid());
    }
    EXPECT_EQ(s->allocCalls, allocs + 1);
    EXPECT_EQ(s->freeCalls, frees + 1);
    EXPECT_EQ(s->lastFreeHandle, handle);

    s->failAt = s->allocCalls + 1;
    std::vector<std::string> lines = checksDuring([&] {
        ScopedImg failed(handle, 8, 8, kYIFormatGray);
        EXPECT_FALSE(failed.isValid());
    });
    s->failAt = 0;
    EXPECT_EQ(lines, std::vector<std::string>{"img.data[0] != nullptr"});
    // The failed image owns nothing, so its destructor must not add a call to the count reached
    // above.
    EXPECT_EQ(s->freeCalls, frees + 1);
}

// ---- RGB to NV12 / NV21 ------------------------------------------------------------------------------

TEST_F(WithFlow, RgbToYuvKnownColoursOnBothPaths) {
    struct Colour {
        const char* name;
        uint8_t r, g, b;
        int y, u, v;
    };
    // Neutral colours leave both chroma bytes at 128, and luma spans the full 0 to 255. Red agrees
    // with full-range BT.601 weights: Y is 0.299 x 255 = 76.2, so 76; U is 128 - 0.1687 x 255 =
    // 85.0; V is 128 + 127.5, which ends at the top of the byte range, 255.
    const Colour colours[] = {{"black", 0, 0, 0, 0, 128, 128},
                              {"white", 255, 255, 255, 255, 128, 128},
                              {"red", 255, 0, 0, 76, 85, 255}};
    for (const Colour& k : colours) {
        FramePair f(20, 2, kYIFormatNV12);  // columns 0-15 fixed point, 16-19 float
        fillRgb(f, [&](int, int, uint8_t* px) {
            px[0] = k.r;
            px[1] = k.g;
            px[2] = k.b;
        });
        ASSERT_EQ(algo::colorTransform(f.rgbImage(), f.yuvImage()), YDKResultSuccess);
        // The columns are the first and last of each path: 0 and 15 for fixed point, 16 and 19 for
        // float. Chroma is probed at 14 and 18 instead, the even columns where the last pair of
        // each path starts.
        for (int c : {0, 15, 16, 19}) EXPECT_EQ(f.y.row(1)[c], k.y) << k.name << " column " << c;
        for (int c : {0, 14, 16, 18}) {
            EXPECT_EQ(f.uv.row(0)[c], k.u) << k.name << " column " << c;
            EXPECT_EQ(f.uv.row(0)[c + 1], k.v) << k.name << " column " << c;
        }
    }
}

TEST_F(WithFlow, RgbToYuvMatchesTheReference) {
    std::mt19937 rng(21);
    // One generator runs through all sizes and formats, so the pixels of a failing case depend on
    // the cases before it. Reordering kSizes changes the data of the later ones.
    for (const auto& size : kSizes) {
        for (uint32_t format : {kYIFormatNV12, kYIFormatNV21}) {
            FramePair f(size[0], size[1], format);
            // Random pixels, with saturated primaries and secondaries and the extremes mixed in.
            const uint8_t levels[] = {0, 255};
            fillRgb(f, [&](int, int, uint8_t* px) {
                // A quarter of the pixels take each channel from levels and so land on one of the
                // eight corners of the RGB cube. The others have three independent random bytes.
                const unsigned pick = rng() % 4;
                for (int k = 0; k < 3; ++k) px[k] = pick == 0 ? levels[rng() % 2] : static_cast<uint8_t>(rng());
            });
            ASSERT_EQ(algo::colorTransform(f.rgbImage(), f.yuvImage()), YDKResultSuccess);
            expectYuvMatchesReference(f);
            expectOnlyThePixelsWritten(f.y, f.width);
            // The chroma limit is the width as well, not half of it, because the two interleaved
            // components fill one byte per column.
            expectOnlyThePixelsWritten(f.uv, f.width);
        }
    }
}

TEST_F(WithFlow, Nv21IsNv12WithTheChromaSwapped) {
    std::mt19937 rng(4);
    FramePair a(100, 34, kYIFormatNV12), b(100, 34, kYIFormatNV21);
    fillRgb(a, [&](int, int, uint8_t* px) {
        for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(rng());
    });
    // Copies the whole buffer, guards included, so both conversions start from identical pixels
    // and only the chroma order can differ.
    b.rgb.buf = a.rgb.buf;
    ASSERT_EQ(algo::RGBtoYUV(a.rgbImage(), a.yuvImage()), YDKResultSuccess);
    ASSERT_EQ(algo::RGBtoYUV(b.rgbImage(), b.yuvImage()), YDKResultSuccess);
    EXPECT_EQ(a.y.buf, b.y.buf);
    // 34 rows of pixels give 17 chroma rows, each with 50 pairs in 100 bytes.
    for (int r = 0; r < 17; ++r) {
        for (int c = 0; c < 100; c += 2) {
            ASSERT_EQ(a.uv.row(r)[c], b.uv.row(r)[c + 1]);
            ASSERT_EQ(a.uv.row(r)[c + 1], b.uv.row(r)[c]);
        }
    }
    // Back to RGB, both orders give the same pixels.
    FramePair ra(100, 34, kYIFormatNV12), rb(100, 34, kYIFormatNV21);
    // Uses new pairs because a and b still hold the source pixels in their RGB planes: converting
    // back into those would hide a call that wrote nothing. Each side gets the chroma in its own
    // order.
    ra.y.buf = a.y.buf;
    ra.uv.buf = a.uv.buf;
    rb.y.buf = b.y.buf;
    rb.uv.buf = b.uv.buf;
    ASSERT_EQ(algo::YUVtoRGB(ra.yuvImage(), ra.rgbImage()), YDKResultSuccess);
    ASSERT_EQ(algo::YUVtoRGB(rb.yuvImage(), rb.rgbImage()), YDKResultSuccess);
    EXPECT_EQ(ra.rgb.buf, rb.rgb.buf);
}

// ---- NV12 / NV21 to RGB ------------------------------------------------------------------------------

TEST_F(WithFlow, YuvToRgbMatchesTheReference) {
    std::mt19937 rng(8);
    for (const auto& size : kSizes) {
        for (uint32_t format : {kYIFormatNV12, kYIFormatNV21}) {
            FramePair f(size[0], size[1], format);
            for (int r = 0; r < f.height; ++r) {
                // One sample in five is 0 or 255. Y, U and V are drawn independently, so many
                // triples lie outside what an RGB picture can produce and the results have to be
                // limited to 0 to 255.
                for (int c = 0; c < f.width; ++c) f.y.row(r)[c] = rng() % 5 == 0 ? (rng() % 2) * 255 : rng();
            }
            for (int r = 0; r < f.height / 2; ++r) {
                for (int c = 0; c < f.width; ++c) f.uv.row(r)[c] = rng() % 5 == 0 ? (rng() % 2) * 255 : rng();
            }
            ASSERT_EQ(algo::colorTransform(f.yuvImage(), f.rgbImage()), YDKResultSuccess);
            expectRgbMatchesReference(f);
            // An RGB row takes three bytes per pixel, so the spare bytes begin at 3 x width.
            expectOnlyThePixelsWritten(f.rgb, 3 * f.width);
        }
    }
}

TEST_F(WithFlow, ScalarDefinitionGivesTheVectorBytes) {
    std::mt19937 rng(13);
    for (uint32_t format : {kYIFormatNV12, kYIFormatNV21}) {
        FramePair vec(130, 12, format), sca(130, 12, format);
        fillRgb(vec, [&](int, int, uint8_t* px) {
            for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(rng());
        });
        sca.rgb.buf = vec.rgb.buf;
        // Calls the row functions directly on rows 0 to 11, without the entry points' dispatch.
        // The two calls differ only in the last argument, which selects the path, so the outputs
        // must agree byte for byte.
        algo::rgbToYuvRows(vec.rgbImage(), vec.yuvImage(), 0, 12, true);
        algo::rgbToYuvRows(sca.rgbImage(), sca.yuvImage(), 0, 12, false);
        EXPECT_EQ(vec.y.buf, sca.y.buf);
        EXPECT_EQ(vec.uv.buf, sca.uv.buf);

        // Each side converts the planes it has just produced, so a difference in the first
        // direction can show up again here.
        algo::yuvToRgbRows(vec.yuvImage(), vec.rgbImage(), 0, 12, true);
        algo::yuvToRgbRows(sca.yuvImage(), sca.rgbImage(), 0, 12, false);
        EXPECT_EQ(vec.rgb.buf, sca.rgb.buf);
    }
    // Every fixed-point input: all (Y, U, V) triples through the 16-column groups of both paths.
    FramePair vec(256, 2, kYIFormatNV12), sca(256, 2, kYIFormatNV12);
    // u takes 86 values, 0 to 255 in steps of 3, and v all 256, which makes 86 x 256 = 22016
    // rounds. Each round covers the 256 luma values at once.
    for (int u = 0; u < 256; u += 3) {
        for (int v = 0; v < 256; ++v) {
            // Luma equals the column number, so one row holds every value. The width of 256 is
            // exactly 16 groups, which leaves no float remainder, and both rows share the single
            // chroma row.
            for (int c = 0; c < 256; ++c) vec.y.row(0)[c] = vec.y.row(1)[c] = static_cast<uint8_t>(c);
            for (int c = 0; c < 256; c += 2) {
                vec.uv.row(0)[c] = static_cast<uint8_t>(u);
                vec.uv.row(0)[c + 1] = static_cast<uint8_t>(v);
            }
            sca.y.buf = vec.y.buf;
            sca.uv.buf = vec.uv.buf;
            algo::yuvToRgbRows(vec.yuvImage(), vec.rgbImage(), 0, 2, true);
            algo::yuvToRgbRows(sca.yuvImage(), sca.rgbImage(), 0, 2, false);
            ASSERT_EQ(vec.rgb.buf, sca.rgb.buf) << "u " << u << " v " << v;
        }
    }
}

// ---- colorTransform pairs and refusals ---------------------------------------------------------------

TEST_F(WithFlow, PairsWithinOneFamilyDoWhatTheirNamesSay) {
    std::mt19937 rng(17);
    FramePair a(18, 6, kYIFormatNV12), b(18, 6, kYIFormatNV21);
    // fillRandom also fills the spare bytes of a's rows. A conversion that copied by stride
    // instead of by width would carry them into b, where the checks below still expect kGuard.
    a.y.fillRandom(rng);
    a.uv.fillRandom(rng);
    ASSERT_EQ(algo::colorTransform(a.yuvImage(), b.yuvImage()), YDKResultSuccess);
    for (int r = 0; r < 6; ++r) ASSERT_EQ(0, std::memcmp(a.y.row(r), b.y.row(r), 18));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 18; c += 2) {
            ASSERT_EQ(b.uv.row(r)[c], a.uv.row(r)[c + 1]);
            ASSERT_EQ(b.uv.row(r)[c + 1], a.uv.row(r)[c]);
        }
    }
    expectOnlyThePixelsWritten(b.y, 18);
    expectOnlyThePixelsWritten(b.uv, 18);

    FramePair c(18, 6, kYIFormatNV12);
    ASSERT_EQ(algo::colorTransform(a.yuvImage(), c.yuvImage()), YDKResultSuccess);
    for (int r = 0; r < 6; ++r) ASSERT_EQ(0, std::memcmp(a.y.row(r), c.y.row(r), 18));
    for (int r = 0; r < 3; ++r) ASSERT_EQ(0, std::memcmp(a.uv.row(r), c.uv.row(r), 18));

    // 18 pixels take 54 bytes, and the 5 bytes after them must stay at kGuard in the destination.
    // So RGB to RGB has to copy pixels only, not whole strides.
    a.rgb.fillRandom(rng);
    ASSERT_EQ(algo::colorTransform(a.rgbImage(), c.rgbImage()), YDKResultSuccess);
    for (int r = 0; r < 6; ++r) ASSERT_EQ(0, std::memcmp(a.rgb.row(r), c.rgb.row(r), 54));
    expectOnlyThePixelsWritten(c.rgb, 54);
}

TEST_F(WithFlow, RefusalsReadNothingOutOfBoundsAndWriteNothing) {
    FramePair f(32, 4, kYIFormatNV12);
    // Both are valid 32 x 4 images. The copies below break one property each, and where a size
    // changes for both sides, it changes equally so that the same-size check still passes.
    const YImage rgb = f.rgbImage(), yuv = f.yuvImage();
    YImage noChroma = yuv;
    noChroma.data[1] = nullptr;
    YImage shortChroma = yuv;
    // One byte below the 32 that a chroma row of 16 pairs needs.
    shortChroma.stride[1] = 31;
    YImage shortRgb = rgb;
    // One byte below 3 x 32 = 96. It is still larger than the width, so the general check
    // img.width <= img.stride[0] accepts it and only the three-bytes-per-pixel check can refuse
    // it.
    shortRgb.stride[0] = 95;
    YImage oddYuv = yuv, oddRgb = rgb;
    oddYuv.width = oddRgb.width = 31;
    YImage flatYuv = yuv, flatRgb = rgb;
    flatYuv.height = flatRgb.height = 0;
    YImage gray = yuv;
    gray.format = kYIFormatGray;
    YImage taller = yuv;
    taller.height = 6;
    YImage noY = yuv;
    noY.data[0] = nullptr;

    // lines lists the expected log in order, the failing condition first and then the enclosing
    // checks. It holds the literal text of the checked expressions, so renaming a variable or
    // rewording a check in the implementation means changing it here too.
    struct Case {
        const char* what;
        std::function<YDKResult()> call;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"sizes differ", [&] { return algo::colorTransform(rgb, taller); },
         {"img0.height == img1.height", "isImgSameSize(src, dst)"}},
        {"no luma", [&] { return algo::colorTransform(rgb, noY); }, {"img.data[0] != nullptr", "isImgValid(dst)"}},
        {"gray source", [&] { return algo::colorTransform(gray, rgb); },
         {"isImgFormat(src, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21, YImageFormat::kYIFormatR8G8B8})"}},
        {"gray destination", [&] { return algo::colorTransform(rgb, gray); },
         {"isImgFormat(dst, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21, YImageFormat::kYIFormatR8G8B8})"}},
        {"RGBtoYUV from gray", [&] { return algo::RGBtoYUV(gray, yuv); },
         {"img.format == format", "algo::isImgFormat(src, YImageFormat::kYIFormatR8G8B8)"}},
        {"RGBtoYUV into RGB", [&] { return algo::RGBtoYUV(rgb, rgb); },
         {"algo::isImgFormat(dst, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21})"}},
        {"YUVtoRGB into NV12", [&] { return algo::YUVtoRGB(yuv, yuv); },
         {"img.format == format", "algo::isImgFormat(dst, YImageFormat::kYIFormatR8G8B8)"}},
        {"YUVtoRGB from RGB", [&] { return algo::YUVtoRGB(rgb, rgb); },
         {"algo::isImgFormat(src, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21})"}},
        {"no chroma plane", [&] { return algo::colorTransform(rgb, noChroma); },
         {"yuv.data[1] != nullptr && rowBytesFit(yuv, 1, 1)", "retRGBtoYUV == YDKResultSuccess"}},
        {"short chroma stride", [&] { return algo::colorTransform(shortChroma, rgb); },
         {"yuv.data[1] != nullptr && rowBytesFit(yuv, 1, 1)", "retYUVtoRGB == YDKResultSuccess"}},
        {"RGB stride below 3 x width", [&] { return algo::colorTransform(shortRgb, yuv); },
         {"rgb.data[0] != nullptr && rowBytesFit(rgb, 0, 3)", "retRGBtoYUV == YDKResultSuccess"}},
        {"odd width", [&] { return algo::colorTransform(oddRgb, oddYuv); },
         {"yuv.width % 2 == 0 && yuv.height % 2 == 0", "retRGBtoYUV == YDKResultSuccess"}},
        {"no rows", [&] { return algo::colorTransform(flatYuv, flatRgb); },
         {"rgb.width > 0 && rgb.height > 0", "retYUVtoRGB == YDKResultSuccess"}},
        {"direct call with sizes that differ", [&] { return algo::RGBtoYUV(rgb, taller); },
         {"img0.height == img1.height", "isImgSameSize(rgb, yuv)"}},
        {"NV12 into NV21 without chroma", [&] {
             // Changes the format on a copy, so noChroma stays NV12 for the earlier case. This
             // request goes from one NV order to the other, whose failure is reported under
             // retConvert.
             YImage nv21 = noChroma;
             nv21.format = kYIFormatNV21;
             return algo::colorTransform(yuv, nv21);
         },
         {"yuv.data[1] != nullptr && rowBytesFit(yuv, 1, 1)", "retConvert == YDKResultSuccess"}},
    };
    for (const Case& k : cases) {
        YDKResult result = YDKResultSuccess;
        EXPECT_EQ(checksDuring([&] { result = k.call(); }), k.lines) << k.what;
        EXPECT_EQ(result, YDKResultInvalidParam) << k.what;
        // All cases share f, whose buffers have held kGuard since construction. One comparison
        // therefore covers pixels, spare bytes and guard rows.
        for (const GuardedPlane* p : {&f.rgb, &f.y, &f.uv}) {
            for (uint8_t b : p->buf) ASSERT_EQ(b, cvtest::kGuard) << k.what;
        }
    }
}

// ---- float gray resize -------------------------------------------------------------------------------

namespace {

// A plane of 4-byte floats with one spare float per row. Pixels not yet set hold the guard
// pattern, so a source must be filled before it is resized.
struct FloatImage {
    FloatImage(int w, int h) : width(w), height(h), plane(h, 4 * w + 4) {}
    YImage image() { return descriptor(OZI_GRAY_FLOAT, width, height, &plane); }
    // memcpy moves the value because the plane is a byte buffer: reading it through a float
    // pointer would break the aliasing rules.
    float at(int r, int c) const {
        float v;
        std::memcpy(&v, plane.row(r) + 4 * c, 4);
        return v;
    }
    void set(int r, int c, float v) { std::memcpy(plane.row(r) + 4 * c, &v, 4); }

    int width, height;
    GuardedPlane plane;
};

// pos = (src / dst) * (i + 0.5); i0 = trunc(pos) clamped, i1 = min(i0 + 1, last), w = pos - i0.
void sample(int i, int srcLen, int dstLen, int& i0, int& i1, float& w) {
    // The ratio is formed first and then multiplied, all in float. The bit-exact comparison
    // depends on this order. With 2 source and 4 output samples, i = 1 gives 0.5 x 1.5 = 0.75, so
    // i0 = 0, i1 = 1 and w = 0.75.
    const float pos = (static_cast<float>(srcLen) / static_cast<float>(dstLen)) * (static_cast<float>(i) + 0.5f);
    i0 = std::max(0, std::min(static_cast<int>(std::trunc(pos)), srcLen - 1));
    // At the far edge both indices are the last sample, so the blend has the same value on both
    // sides. For 13 to 7 samples, i = 6 gives pos 12.07 and i0 = i1 = 12.
    i1 = std::min(i0 + 1, srcLen - 1);
    w = pos - static_cast<float>(i0);
}

}  // namespace

TEST(ResizeGrayFloat, TwoByTwoToFourByFourSamplesAtQuarterSteps) {
    FloatImage src(2, 2), dst(4, 4);
    src.set(0, 0, 0.0f);
    src.set(0, 1, 4.0f);
    src.set(1, 0, 8.0f);
    src.set(1, 1, 12.0f);
    ASSERT_EQ(algo::resizeGrayFloatBilinear(src.image(), dst.image()), YDKResultSuccess);
    // Along x the samples are 0.25, 0.75, 1.25, 1.75: values 1, 3, then column 1 alone twice.
    const float row0[] = {1.0f, 3.0f, 4.0f, 4.0f};
    // The second source row is 8 higher than the first in each column, and output row 0 lies at
    // 0.25 between them, so every value gains 8 x 0.25 = 2. The first pixel becomes 1 + 2 = 3.
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(dst.at(0, c), row0[c] + 8.0f * 0.25f) << c;
    // Rows 2 and 3 lie at 1.25 and 1.75, where only the last source row is left to read, so they
    // must be equal.
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(dst.at(3, c), dst.at(2, c)) << c;
    EXPECT_FLOAT_EQ(dst.at(3, 3), 12.0f);
}

TEST(ResizeGrayFloat, MatchesTheFormulaBitForBit) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    // Source width and height, then output width and height: enlarging, shrinking, a single source
    // pixel, a strong reduction (48 rows to 3) and a single output row.
    const int sizes[][4] = {{7, 5, 13, 11}, {13, 11, 7, 5}, {1, 1, 3, 2}, {64, 48, 17, 3}, {3, 9, 40, 1}};
    for (const auto& s : sizes) {
        FloatImage src(s[0], s[1]), dst(s[2], s[3]);
        for (int r = 0; r < src.height; ++r) {
            for (int c = 0; c < src.width; ++c) src.set(r, c, value(rng));
        }
        ASSERT_EQ(algo::resizeGrayFloatBilinear(src.image(), dst.image()), YDKResultSuccess);
        for (int i = 0; i < dst.height; ++i) {
            int y0, y1, x0, x1;
            float wy, wx;
            sample(i, src.height, dst.height, y0, y1, wy);
            for (int j = 0; j < dst.width; ++j) {
                sample(j, src.width, dst.width, x0, x1, wx);
                // Blends along x in both rows first, then along y. ASSERT_EQ wants identical
                // floats, so regrouping the terms here or in the implementation may change the
                // last bit and fail.
                const float want = (1.0f - wy) * ((1.0f - wx) * src.at(y0, x0) + wx * src.at(y0, x1)) +
                                   wy * ((1.0f - wx) * src.at(y1, x0) + wx * src.at(y1, x1));
                ASSERT_EQ(dst.at(i, j), want) << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3] << " at " << i << "," << j;
            }
        }
        EXPECT_TRUE(dst.plane.guardsIntact());
    }
}

TEST(ResizeGrayFloat, Refusals) {
    FloatImage src(4, 4), dst(8, 8);
    YImage gray = dst.image();
    gray.format = kYIFormatGray;
    YImage narrow = src.image();
    narrow.stride[0] = 15;  // at least the width, but not 4 bytes per pixel
    YImage flat = dst.image();
    flat.height = 0;
    struct Case {
        YImage src, dst;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {src.image(), gray, {"img.format == format", "isImgFormat(dst, OZI_GRAY_FLOAT)"}},
        {gray, dst.image(), {"img.format == format", "isImgFormat(src, OZI_GRAY_FLOAT)"}},
        {narrow, dst.image(), {"rowBytesFit(src, 0, 4) && rowBytesFit(dst, 0, 4)"}},
        {src.image(), flat, {"src.width > 0 && src.height > 0 && dst.width > 0 && dst.height > 0"}},
    };
    // gray, flat and dst.image() all describe dst's plane, so one snapshot covers the destination
    // of every case.
    const std::vector<uint8_t> pristine = dst.plane.buf;
    for (const Case& k : cases) {
        YDKResult result = YDKResultSuccess;
        EXPECT_EQ(checksDuring([&] { result = algo::resizeGrayFloatBilinear(k.src, k.dst); }), k.lines);
        EXPECT_EQ(result, YDKResultInvalidParam);
    }
    EXPECT_EQ(dst.plane.buf, pristine);
}

// ---- HSV ---------------------------------------------------------------------------------------------

TEST(Hsv, KnownColours) {
    // Hue is in degrees, saturation and value run from 0 to 1. Grays have no hue and report 0, and
    // black also reports saturation 0 although its maximum is 0.
    struct Case {
        uint8_t r, g, b;
        float h, s, v;
    };
    const Case cases[] = {{255, 0, 0, 0.0f, 1.0f, 1.0f},       {0, 0, 255, 240.0f, 1.0f, 1.0f},
                          {0, 255, 0, 120.0f, 1.0f, 1.0f},     {128, 128, 128, 0.0f, 0.0f, 128.0f / 255.0f},
                          {255, 0, 255, 300.0f, 1.0f, 1.0f},   {0, 0, 0, 0.0f, 0.0f, 0.0f},
                          {255, 255, 0, 60.0f, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        float h, s, v;
        algo::rgbToHsv(c.r, c.g, c.b, h, s, v);
        EXPECT_FLOAT_EQ(h, c.h) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_FLOAT_EQ(s, c.s);
        EXPECT_FLOAT_EQ(v, c.v);
    }
    float h, s, v;
    // Red is the maximum and green minus blue is -1, so the hue is 60 x (-1 / 255) = -0.24
    // degrees, which becomes 359.76.
    algo::rgbToHsv(255, 0, 1, h, s, v);  // just below 360: negative hue wrapped
    EXPECT_GT(h, 359.0f);
    EXPECT_LT(h, 360.0f);
}

TEST(Hsv, SectorsAndTheLastRule) {
    // At 30 degrees the fraction is 0.5, so t = 1 - 0.5 x 0.5 = 0.75, which is 191; p = 0.5 is
    // 127.5 and rounds to 128. A hue of 360 is not folded back to 0: blue comes out as 255 there,
    // against 128 at 0.
    struct Case {
        float h, s, v;
        uint8_t r, g, b;
    };
    // v = 1, s = 0.5: p = 0.5 (128), q and t depend on the fraction.
    const Case cases[] = {
        {0.0f, 0.5f, 1.0f, 255, 128, 128},   {30.0f, 0.5f, 1.0f, 255, 191, 128},  {90.0f, 0.5f, 1.0f, 191, 255, 128},
        {150.0f, 0.5f, 1.0f, 128, 255, 191}, {210.0f, 0.5f, 1.0f, 128, 191, 255}, {270.0f, 0.5f, 1.0f, 191, 128, 255},
        {330.0f, 0.5f, 1.0f, 255, 128, 191},
        {360.0f, 0.5f, 1.0f, 255, 128, 255},  // sector 6: (V, p, q) with f = 0
        {720.0f, 0.5f, 1.0f, 255, 128, 255},
        {0.0f, 0.0f, 2.0f, 255, 255, 255},    // clamped
        {0.0f, 0.0f, -1.0f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t r, g, b;
        algo::hsvToRgb(c.h, c.s, c.v, r, g, b);
        EXPECT_EQ(r, c.r) << c.h;
        EXPECT_EQ(g, c.g) << c.h;
        EXPECT_EQ(b, c.b) << c.h;
    }
    uint8_t r = 1, g = 1, b = 1;
    algo::hsvToRgb(NAN, NAN, NAN, r, g, b);  // no crash, no undefined conversion
    // 1e30 / 60 lies far outside the range of int, where a plain float-to-int cast would be
    // undefined. Red must come out as V, as it does for 360 and 720.
    algo::hsvToRgb(1e30f, 0.5f, 1.0f, r, g, b);
    EXPECT_EQ(r, 255);
}

TEST(Hsv, RoundTripStaysWithinOne) {
    std::mt19937 rng(6);
    for (int i = 0; i < 20000; ++i) {
        const uint8_t r = rng(), g = rng(), b = rng();
        float h, s, v;
        algo::rgbToHsv(r, g, b, h, s, v);
        // The hue has to stay below 360, because hsvToRgb treats 360 itself by its last rule and
        // not as red.
        ASSERT_GE(h, 0.0f);
        ASSERT_LT(h, 360.0f);
        uint8_t r2, g2, b2;
        algo::hsvToRgb(h, s, v, r2, g2, b2);
        // The bytes are promoted to int before the subtraction, so the difference can be negative
        // and does not wrap.
        ASSERT_LE(std::abs(r2 - r), 1) << int(r) << "," << int(g) << "," << int(b);
        ASSERT_LE(std::abs(g2 - g), 1) << int(r) << "," << int(g) << "," << int(b);
        ASSERT_LE(std::abs(b2 - b), 1) << int(r) << "," << int(g) << "," << int(b);
    }
}
