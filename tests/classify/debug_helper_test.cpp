// Debug dumps: the nine dumped formats with their file names, sizes and values read back, the gain
// and clipping of each conversion, the dump property switching every dump off, the checks, and the
// watermarked copy of an image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "classify_test_util.h"
#include "cv/shared_img.h"
#include "cv_test_util.h"
#include "framework/xthread_flow.h"
#include "platform/system_properties.h"
#include "relighting/classify/debug_helper.h"

using classifytest::readBytes;
using classifytest::TempDir;
using cvtest::checksDuring;

namespace {

// Builds small synthetic images, sends them through dumpYImage and dumpImageWithWatermark into a
// temporary directory, and compares the files read back with values worked out here. OwnedImage
// holds the source pixels, and clip gives the expected byte after a gain. The property and
// SImage's enable flag and path are shared by the process, so the fixture turns the property on
// before a test and clears all three after it. Dumps are made from a copy with even width and
// height, so odd sources are expected to gain a zero column or row.
const char* const kDumpProperty = "vendor.zelo.3rovoduvo.dump_enable";

// An image over its own bytes: `bpp` bytes per pixel in plane 0, `pad` bytes after each row, and for
// NV12/NV21 a chroma plane of half height.
struct OwnedImage {
    // The stride counts the padding: a 5 x 3 NV12 image with pad 2 has 3 + 3 / 2 = 4 rows of 7
    // bytes, 28 in all, with chroma from byte 21. Clearing img first leaves unused planes null.
    // img points into bytes, so bytes must not be resized later.
    OwnedImage(uint32_t format, int w, int h, int bpp, int pad = 0) {
        std::memset(&img, 0, sizeof(img));
        img.format = format;
        img.width = w;
        img.height = h;
        img.stride[0] = w * bpp + pad;
        const bool yuv = format == kYIFormatNV12 || format == kYIFormatNV21;
        bytes.assign(static_cast<size_t>(img.stride[0]) * (yuv ? h + h / 2 : h), 0);
        img.data[0] = bytes.data();
        if (yuv) {
            img.data[1] = bytes.data() + static_cast<size_t>(img.stride[0]) * h;
            img.stride[1] = img.stride[0];
        }
    }
    uint8_t* row(int y, int plane = 0) { return img.data[plane] + static_cast<size_t>(y) * img.stride[plane]; }
    // Copies bytewise because the buffer is plain bytes. x counts pixels and c the channel within
    // one: with three floats per pixel, x = 1 and c = 2 lands (3 + 2) * 4 = 20 bytes into the row.
    template <typename T>
    void set(int x, int y, int c, int channels, T v) {
        std::memcpy(row(y) + (static_cast<size_t>(x) * channels + c) * sizeof(T), &v, sizeof(T));
    }

    YImage img;
    std::vector<uint8_t> bytes;
};

class DebugDump : public ::testing::Test {
protected:
    void SetUp() override {
        (void)framework::Flow::getInstance().init(3, 2);  // the colour conversions run on the worker pool
        __system_property_set(kDumpProperty, "1");
    }
    // An empty property counts as off. A dump also leaves SImage's own flag and path set, and
    // without this reset the next test would start with them.
    void TearDown() override {
        __system_property_set(kDumpProperty, "");
        SImage::setDumpEnable(false);
        SImage::setDumpPath("");
    }
    std::string file(const std::string& name) const { return dir.path() + "/" + name; }

    TempDir dir;
};

// The 8-bit value a conversion gives: v clamped to [0, 255] and truncated.
uint8_t clip(float v) { return static_cast<uint8_t>(std::fmin(std::fmax(v, 0.f), 255.f)); }

}  // namespace

TEST_F(DebugDump, GrayIsCopiedEvenAndWrittenRaw) {
    // Both sides are odd, so the copy grows to 256 in each direction. The source stride is 258, so
    // rows read at the wrong pitch would shift the x ^ y pattern.
    OwnedImage g(kYIFormatGray, 255, 255, 1, 3);
    for (int y = 0; y < 255; ++y)
        for (int x = 0; x < 255; ++x) g.row(y)[x] = static_cast<uint8_t>(x ^ y);
    ASSERT_EQ(dumpYImage(dir.path(), g.img, "m", 30.f), YDKResultSuccess);
    EXPECT_EQ(dir.files(), std::set<std::string>{"m_256x256_id0.gray"});
    const std::vector<uint8_t> bytes = readBytes(file("m_256x256_id0.gray"));
    ASSERT_EQ(bytes.size(), 256u * 256u);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int expect = (x < 255 && y < 255) ? (x ^ y) : 0;  // no gain for gray
            ASSERT_EQ(bytes[y * 256 + x], expect) << x << "," << y;
        }
    EXPECT_TRUE(SImage::isDumpEnabled());
    EXPECT_EQ(SImage::dumpPath(), dir.path());
}

TEST_F(DebugDump, RgbIsBrightenedByTheGain) {
    OwnedImage rgb(kYIFormatR8G8B8, 3, 2, 3, 1);
    const uint8_t values[] = {9, 3, 0, 1, 8, 200};
    // Fills the 9 used bytes of each 10-byte row from the six values in turn. Row 1 starts at
    // index 9 % 6 = 3, so it begins 1, 8, 200 while row 0 begins 9, 3, 0.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) rgb.row(y)[i] = values[(y * 9 + i) % 6];
    ASSERT_EQ(dumpYImage(dir.path(), rgb.img, "m", 30.f), YDKResultSuccess);
    const std::string bmp = file("m_4x2_id0.bmp");
    EXPECT_EQ(classifytest::identify(bmp), "BMP3 4 2");
    const std::vector<uint8_t> px = classifytest::rgbPixels(bmp);
    ASSERT_EQ(px.size(), 4u * 2u * 3u);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i) {
            // The first 9 bytes are the source pixels after the gain, such as 8 * 30 = 240. The
            // last 3 belong to the column added to make the width even; they are zero and stay
            // zero under the gain.
            const int expect = i < 9 ? clip(values[(y * 9 + i) % 6] * 30.f) : 0;
            EXPECT_EQ(px[y * 12 + i], expect) << y << "," << i;
        }
    EXPECT_EQ(px[0], 255);  // 9 * 30 clipped
    EXPECT_EQ(px[1], 90);   // 3 * 30
}

TEST_F(DebugDump, RgbaIsSplitIntoColourAndAlpha) {
    OwnedImage rgba(kYIFormatR8G8B8A8, 100, 50, 4);
    // The 50 * c term makes the channels of a pixel differ, so a swapped channel would show. With
    // a gain of 1.5, values from 170 up reach 255.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            for (int c = 0; c < 4; ++c) rgba.row(y)[x * 4 + c] = static_cast<uint8_t>((x + 3 * y + 50 * c) % 200);
    ASSERT_EQ(dumpYImage(dir.path(), rgba.img, "m", 1.5f), YDKResultSuccess);
    EXPECT_EQ(dir.files(), (std::set<std::string>{"m_RGB_100x50_id0.bmp", "m_A_100x50_id0.gray"}));
    const std::vector<uint8_t> px = classifytest::rgbPixels(file("m_RGB_100x50_id0.bmp"));
    const std::vector<uint8_t> alpha = readBytes(file("m_A_100x50_id0.gray"));
    ASSERT_EQ(px.size(), 100u * 50u * 3u);
    ASSERT_EQ(alpha.size(), 104u * 50u);  // rows padded to 8 bytes
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(px[(y * 100 + x) * 3 + c], clip(rgba.row(y)[x * 4 + c] * 1.5f));
            ASSERT_EQ(alpha[y * 104 + x], clip(rgba.row(y)[x * 4 + 3] * 1.5f));
        }
}

TEST_F(DebugDump, Yuv420FramesKeepTheirFormatWithoutGain) {
    for (uint32_t format : {kYIFormatNV12, kYIFormatNV21}) {
        TempDir here;
        OwnedImage f(format, 5, 3, 1, 2);
        // The bytes become 10 to 37. The chroma row begins at byte 21 and so with the value 31.
        // The row padding is non-zero too and must not turn up in the dump's added column.
        for (size_t i = 0; i < f.bytes.size(); ++i) f.bytes[i] = static_cast<uint8_t>(10 + i);
        ASSERT_EQ(dumpYImage(here.path(), f.img, "f", 9.f), YDKResultSuccess);
        const std::string name = std::string("f_6x4_id0.") + (format == kYIFormatNV12 ? "NV12" : "NV21");
        EXPECT_EQ(here.files(), std::set<std::string>{name});
        const std::vector<uint8_t> bytes = readBytes(here.path() + "/" + name);
        ASSERT_EQ(bytes.size(), 6u * 4u + 6u * 2u);  // luma rows, then chroma rows of the even copy
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(bytes[y * 6 + x], (x < 5 && y < 3) ? f.row(y)[x] : 0) << x << "," << y;
        // The source has one chroma row (3 / 2), read for columns 0 to 4.
        for (int x = 0; x < 6; ++x) {
            // Chroma follows 24 bytes of luma. Its first row is 31 to 35 and then the zero of the
            // added column; the second has no source row and stays zero.
            EXPECT_EQ(bytes[24 + x], x < 5 ? f.row(0, 1)[x] : 0) << x;
            EXPECT_EQ(bytes[30 + x], 0) << x;
        }
    }
}

TEST_F(DebugDump, FloatAndWideFormatsAreConvertedFirst) {
    // 25: v * 255, no gain.
    OwnedImage gf(kYIFormatGrayF32, 2, 2, 4);
    const float gv[4] = {0.5f, 1.5f, -0.25f, 0.999f};
    for (int i = 0; i < 4; ++i) gf.set<float>(i % 2, i / 2, 0, 1, gv[i]);
    // A gain of 7 would push 0.5 to 255, so 127 (127.5 truncated) shows that it is left out. -0.25
    // is raised to 0 and 1.5 cut to 255. Row 1 starts at byte 8 because rows are padded.
    ASSERT_EQ(dumpYImage(dir.path(), gf.img, "g", 7.f), YDKResultSuccess);
    std::vector<uint8_t> bytes = readBytes(file("g_2x2_id0.gray"));
    ASSERT_EQ(bytes.size(), 16u);  // pitch 8
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[8], 0);
    EXPECT_EQ(bytes[9], clip(0.999f * 255.f));

    // 45: v * gain, no scaling by 255; 38: integers * gain.
    OwnedImage rf(kYIFormatRf32Gf32Bf32, 2, 2, 12);
    OwnedImage ri(kYIFormatR32G32B32, 2, 2, 12);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c) {
                // x + 2 * y is the pixel index i of the checks below. The largest float is 0.75 *
                // 3 + 80 = 82.25, doubled to 164.5 and stored as 164; a further factor of 255
                // would saturate it.
                rf.set<float>(x, y, c, 3, 0.75f * (x + 2 * y) + 40.f * c);
                // The integers pass both ends after the gain: -10 * 1.5 = -15 becomes 0, and 215 *
                // 1.5 = 322.5 becomes 255.
                ri.set<int32_t>(x, y, c, 3, -10 + 35 * (x + 2 * y) + 60 * c);
            }
    ASSERT_EQ(dumpYImage(dir.path(), rf.img, "rf", 2.f), YDKResultSuccess);
    ASSERT_EQ(dumpYImage(dir.path(), ri.img, "ri", 1.5f), YDKResultSuccess);
    const std::vector<uint8_t> pf = classifytest::rgbPixels(file("rf_2x2_id0.bmp"));
    const std::vector<uint8_t> pi = classifytest::rgbPixels(file("ri_2x2_id0.bmp"));
    ASSERT_EQ(pf.size(), 12u);
    ASSERT_EQ(pi.size(), 12u);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(pf[i * 3 + c], clip((0.75f * i + 40.f * c) * 2.f)) << i << "," << c;
            EXPECT_EQ(pi[i * 3 + c], clip(static_cast<float>(-10 + 35 * i + 60 * c) * 1.5f)) << i << "," << c;
        }

    // 39: v * 255 * gain in all four channels.
    OwnedImage af(kYIFormatR32G32B32A32, 2, 1, 16);
    // 0.1 gives 0.1 * 255 * 1.25 = 31.875, stored as 31; the alpha of pixel 0 is 0.1 + 0.2 * 3 =
    // 0.7 and gives 223.
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 4; ++c) af.set<float>(x, 0, c, 4, 0.1f * (x + 1) + 0.2f * c);
    ASSERT_EQ(dumpYImage(dir.path(), af.img, "a", 1.25f), YDKResultSuccess);
    const std::vector<uint8_t> pa = classifytest::rgbPixels(file("a_RGB_2x1_id0.bmp"));
    const std::vector<uint8_t> aa = readBytes(file("a_A_2x1_id0.gray"));
    ASSERT_EQ(pa.size(), 6u);
    ASSERT_EQ(aa.size(), 8u);
    for (int x = 0; x < 2; ++x) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(pa[x * 3 + c], clip((0.1f * (x + 1) + 0.2f * c) * 255.f * 1.25f));
        EXPECT_EQ(aa[x], clip((0.1f * (x + 1) + 0.6f) * 255.f * 1.25f));
    }
}

TEST_F(DebugDump, DumpsOffGiveFourAndWriteNothing) {
    OwnedImage g(kYIFormatGray, 4, 4, 1);
    OwnedImage rgb(kYIFormatR8G8B8, 4, 4, 3);
    // The arguments are valid, so the switch alone explains the result. It replaces the "1" from
    // SetUp just before the calls and has to take effect at once.
    for (const char* value : {"", "0"}) {
        __system_property_set(kDumpProperty, value);
        EXPECT_EQ(dumpYImage(dir.path(), g.img, "m", 1.f), YDKResultUnsupported);
        EXPECT_EQ(dumpImageWithWatermark(dir.path(), rgb.img, "w", "text", YPoint{1, 1}, 1), YDKResultUnsupported);
        EXPECT_TRUE(dir.files().empty());
        EXPECT_FALSE(SImage::isDumpEnabled());
    }
}

TEST_F(DebugDump, ArgumentChecks) {
    OwnedImage g(kYIFormatGray, 4, 4, 1);
    OwnedImage s16(kYIFormatGrayS16, 4, 4, 2);
    YImage none = g.img;
    none.data[0] = nullptr;
    struct Case {
        std::string folder, name;
        YImage img;
        int ret;
        std::string lastLine;
    };
    // The first three cases each break one argument. The last is a valid image in a format outside
    // the accepted nine, hence the different code. The copied headers own no pixels, so g and s16
    // must outlive the table.
    const Case cases[] = {
        {"", "m", g.img, YDKResultInvalidParam, "!folder.empty()"},
        {dir.path(), "", g.img, YDKResultInvalidParam, "!nameWithoutPostfix.empty()"},
        {dir.path(), "m", none, YDKResultInvalidParam, "algo::isImgValid(image)"},
        {dir.path(), "m", s16.img, YDKResultUnsupported,
         "algo::isImgFormat(image, { OZI_R32G32B32A32, OZI_Rf32Gf32Bf32, OZI_R32G32B32, OZI_GRAY_FLOAT, "
         "YImageFormat::kYIFormatR8G8B8, YImageFormat::kYIFormatR8G8B8A8, YImageFormat::kYIFormatGray, "
         "YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21})"},
    };
    for (const Case& c : cases) {
        int ret = 0;
        const std::vector<std::string> lines = checksDuring([&] { ret = dumpYImage(c.folder, c.img, c.name, 1.f); });
        EXPECT_EQ(ret, c.ret) << c.lastLine;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.lastLine);
    }
    EXPECT_TRUE(dir.files().empty());

    OwnedImage f(kYIFormatR32G32B32A32, 2, 2, 16);
    OwnedImage out(kYIFormatR8G8B8A8, 2, 2, 4);
    int ret = 0;
    EXPECT_EQ(checksDuring([&] { ret = convertRGBA32toU8(f.img, out.img, 0.f); }),
              std::vector<std::string>{"gain > 0"});
    EXPECT_EQ(ret, YDKResultInvalidParam);

    OwnedImage rgb(kYIFormatR8G8B8, 4, 4, 3);
    const YPoint at{1, 1};
    EXPECT_EQ(dumpImageWithWatermark(dir.path(), rgb.img, "w", "", at, 1), YDKResultInvalidParam);
    EXPECT_EQ(dumpImageWithWatermark(dir.path(), rgb.img, "w", "t", at, 0), YDKResultInvalidParam);
    EXPECT_EQ(checksDuring([&] { ret = dumpImageWithWatermark(dir.path(), g.img, "w", "t", at, 1); }),
              std::vector<std::string>{"algo::isImgFormat(image, {YImageFormat::kYIFormatR8G8B8, "
                                       "YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21})"});
    EXPECT_EQ(ret, YDKResultUnsupported);
}

TEST_F(DebugDump, ConversionsWorkInPlaceAndCheckSizes) {
    OwnedImage g(kYIFormatGray, 3, 1, 1);
    g.row(0)[0] = 10, g.row(0)[1] = 100, g.row(0)[2] = 0;
    // Source and destination are one image, so a pixel must be read before it is overwritten. 100
    // * 2.6 = 260 is cut to 255.
    ASSERT_EQ(gainGrayU8(g.img, g.img, 2.6f), YDKResultSuccess);
    EXPECT_EQ(g.row(0)[0], 26);
    EXPECT_EQ(g.row(0)[1], 255);
    EXPECT_EQ(g.row(0)[2], 0);
    OwnedImage small(kYIFormatGray, 2, 1, 1);
    int ret = 0;
    EXPECT_EQ(checksDuring([&] { ret = gainGrayU8(g.img, small.img, 1.f); }).back(),
              "algo::isImgSameSize(src, dst)");
    EXPECT_EQ(ret, YDKResultInvalidParam);
}

// Pixels of a luma plane of w bytes per row that differ from `plain` inside [x0, x1) x [y0, y1).
int differing(const std::vector<uint8_t>& luma, int w, uint8_t plain, int x0, int x1, int y0, int y1) {
    // Indexing with y * w assumes rows without padding, which holds for the widths 64 and 48 used
    // below.
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += luma[y * w + x] != plain ? 1 : 0;
    return n;
}

TEST_F(DebugDump, WatermarkIsStampedOnAnNv12Copy) {
    // Cells of 16 x 32 pixels at font size 1, lines 48 pixels apart.
    OwnedImage rgb(kYIFormatR8G8B8, 64, 96, 3);
    std::fill(rgb.bytes.begin(), rgb.bytes.end(), static_cast<uint8_t>(60));
    const std::vector<uint8_t> before = rgb.bytes;
    ASSERT_EQ(dumpImageWithWatermark(dir.path(), rgb.img, "w", "AB\nC", YPoint{1, 1}, 1), YDKResultSuccess);
    EXPECT_EQ(rgb.bytes, before) << "the caller's image is not changed";
    const std::vector<uint8_t> bytes = readBytes(file("w_64x96_id0.NV12"));
    ASSERT_EQ(bytes.size(), 64u * 96u * 3u / 2u);
    // A grey image converts to one luma value, which the text changes only inside its cells: "AB"
    // from (1, 1), "C" a line lower.
    const uint8_t plain = bytes[63];
    // bytes[63] is the top right pixel, which no text cell covers. Two cells of 16 x 32 from (1,
    // 1) span 1 to 33 in both directions; the second line starts at 1 + 48 = 49 and has one cell.
    const int firstLine = differing(bytes, 64, plain, 1, 33, 1, 33);
    const int secondLine = differing(bytes, 64, plain, 1, 17, 49, 81);
    EXPECT_GT(firstLine, 20);
    EXPECT_GT(secondLine, 10);
    // The same total over the whole plane proves that no pixel outside the cells changed. The
    // lower bounds above ask for visible text, not for particular glyph shapes.
    EXPECT_EQ(differing(bytes, 64, plain, 0, 64, 0, 96), firstLine + secondLine);

    // A frame is stamped on a copy too; its chroma stays.
    OwnedImage nv21(kYIFormatNV21, 48, 40, 1);
    std::fill(nv21.bytes.begin(), nv21.bytes.end(), static_cast<uint8_t>(90));
    const std::vector<uint8_t> frame = nv21.bytes;
    ASSERT_EQ(dumpImageWithWatermark(dir.path(), nv21.img, "v", "X", YPoint{0, 0}, 1), YDKResultSuccess);
    EXPECT_EQ(nv21.bytes, frame);
    const std::vector<uint8_t> v = readBytes(file("v_48x40_id0.NV21"));
    ASSERT_EQ(v.size(), 48u * 40u * 3u / 2u);
    const int stamped = differing(v, 48, 90, 0, 16, 0, 32);
    EXPECT_GT(stamped, 20);
    EXPECT_EQ(differing(v, 48, 90, 0, 48, 0, 40), stamped);
    EXPECT_EQ(std::vector<uint8_t>(v.begin() + 48 * 40, v.end()), std::vector<uint8_t>(48 * 20, 90));
}
