// Shared images: layouts of the three kinds, creation by size and by rectangle, copies that read only
// inside the source, buffer sharing, the text form and the dumps with their file names and bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classify_test_util.h"
#include "cv/shared_img.h"
#include "cv_test_util.h"
#include "log_capture.h"

using classifytest::TempDir;
using cvtest::checksDuring;

namespace {

// Every byte of the buffer span [data[0], data[0] + size) is 0.
bool zeroSpan(const YImage& img, size_t size) {
    // The walk runs on from plane 0 through the row padding and, for NV12, into the chroma plane,
    // so it relies on all planes lying in one allocation of at least `size` bytes. A wrong `size`
    // would make it read past the buffer.
    for (size_t i = 0; i < size; ++i) {
        if (img.data[0][i] != 0) return false;
    }
    return true;
}

// Restores the process-wide dump settings after each test.
class SharedImage : public ::testing::Test {
protected:
    // gtest runs this even when an ASSERT ended the test early. The dump switch and folder are
    // static, so a test that turned dumping on would otherwise change what dump() does in the next
    // one.
    void TearDown() override {
        SImage::setDumpEnable(false);
        SImage::setDumpPath("");
    }
};

}  // namespace

// The sizes are chosen so that the packed row is shorter than the pitch, which shows the rounding.
// The sources of the expected numbers are the row bytes rounded up to the pitch, times the rows of
// all planes.
TEST_F(SharedImage, EachKindLaysOutItsPlanes) {
    struct Case {
        SImage* img;
        int w, h;
        uint32_t format;
        int pitch;
        size_t size;
        int chromaOffset;  // -1: no chroma plane
    };
    SImageGray gray;
    SImageYUV yuv;
    SImageRGB rgb;
    // Gray: 5 bytes give a pitch of 8, and 8 * 3 = 24. NV12: 6 bytes give 8, luma takes 8 * 4 =
    // 32, which is also where chroma starts, and two chroma rows add 16 to make 48. RGB: 5 * 3 =
    // 15 bytes give 16, and 16 * 2 = 32.
    const Case cases[] = {{&gray, 5, 3, kYIFormatGray, 8, 24, -1},
                          {&yuv, 6, 4, kYIFormatNV12, 8, 48, 32},
                          {&rgb, 5, 2, kYIFormatR8G8B8, 16, 32, -1}};
    for (const Case& c : cases) {
        ASSERT_EQ(c.img->createBySize(c.w, c.h), YDKResultSuccess);
        const YImage img = c.img->image();
        EXPECT_EQ(img.format, c.format);
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        EXPECT_EQ(img.stride[0], c.pitch);
        EXPECT_TRUE(zeroSpan(img, c.size)) << c.format;  // the whole buffer is there and zero
        if (c.chromaOffset < 0) {
            EXPECT_EQ(img.data[1], nullptr);
            EXPECT_EQ(img.stride[1], 0);
        } else {
            EXPECT_EQ(img.data[1] - img.data[0], c.chromaOffset);
            EXPECT_EQ(img.stride[1], c.pitch);
        }
        EXPECT_EQ(img.data[2], nullptr);
        EXPECT_EQ(c.img->useCount(), 1);
    }
}

TEST_F(SharedImage, SizesZeroAndNegative) {
    SImageGray g;
    // An empty size is accepted and still counts one owner, unlike an image that was never
    // created, whose text form shows ref:0.
    EXPECT_EQ(g.createBySize(0, 0), YDKResultSuccess);
    EXPECT_EQ(g.image().width, 0);
    EXPECT_EQ(g.useCount(), 1);

    ASSERT_EQ(g.createBySize(3, 2), YDKResultSuccess);
    // The descriptor is kept so that the rejected call below can be shown to leave size, strides
    // and plane pointers alike: the old buffer stays in place.
    const YImage before = g.image();
    int ret = 0;
    const std::vector<std::string> lines = checksDuring([&] { ret = g.createBySize(-1, 4); });
    EXPECT_EQ(ret, YDKResultInvalidParam);
    EXPECT_EQ(lines, std::vector<std::string>{"width >= 0 && height >= 0"});
    const YImage after = g.image();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(YImage)), 0) << "left as it was";
    EXPECT_EQ(g.createBySize(4, -1), YDKResultInvalidParam);
}

TEST_F(SharedImage, CopiesShareTheBufferUntilTheLastGoes) {
    SImageGray a;
    EXPECT_NE(a.toString().find("ref:0, id:0"), std::string::npos) << a.toString();
    EXPECT_NE(a.toString().find("[0x0], s[0]:0"), std::string::npos) << a.toString();
    EXPECT_NE(a.toString().find("p[0]:(nil), p[1]:(nil)"), std::string::npos) << a.toString();
    ASSERT_EQ(a.createBySize(4, 2), YDKResultSuccess);
    a.image().data[0][3] = 77;
    {
        SImageGray b = a;
        EXPECT_EQ(a.useCount(), 2);
        EXPECT_EQ(b.image().data[0], a.image().data[0]);
        EXPECT_NE(b.toString().find("ref:2"), std::string::npos);
    }
    EXPECT_EQ(a.useCount(), 1);
    SImageGray c = a;
    ASSERT_EQ(a.createBySize(2, 2), YDKResultSuccess);  // a new buffer: c keeps the old one
    EXPECT_EQ(c.useCount(), 1);
    EXPECT_EQ(c.image().data[0][3], 77);
    const std::string text = c.toString();
    EXPECT_EQ(text.rfind("[4x2], s[0]:8, fmt:", 0), 0u) << text;
    EXPECT_NE(text.find("ref:1, id:0"), std::string::npos) << text;
}

TEST_F(SharedImage, CopyOfAnOddGrayImageIsEvenWithZeroEdges) {
    // The plane is 9 bytes wide while the image below claims only 7. Columns 7 and 8 are filled
    // with non-zero values, so a copy that read beyond the image width would show up: pixel (7, 0)
    // would be 8 instead of 0.
    cvtest::GuardedPlane plane(5, 9);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) plane.row(y)[x] = static_cast<uint8_t>(1 + 10 * y + x);
    const YImage src = cvtest::descriptor(kYIFormatGray, 7, 5, &plane);
    SImageGray g;
    testlog::LogCapture log;
    ASSERT_EQ(g.copyYImage(src), YDKResultSuccess);
    // Rectangle corners are inclusive, so a 7 x 5 image is the rectangle 0, 0 to 6, 4. Evening it
    // out moves the far corner to 7, 5, which gives the 8 x 6 result checked next.
    EXPECT_TRUE(log.contains("standardize the input rect[0, 0, 6, 4]!"));
    const YImage img = g.image();
    ASSERT_EQ(img.width, 8);
    ASSERT_EQ(img.height, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const int expect = (x < 7 && y < 5) ? 1 + 10 * y + x : 0;
            EXPECT_EQ(img.data[0][y * img.stride[0] + x], expect) << x << "," << y;
        }
}

TEST_F(SharedImage, RectanglesReadOnlyInsideTheSource) {
    // NV21 6 x 4 source; the rectangle (2, 1)-(6, 4) becomes (2, 0)-(7, 5) and reaches past the
    // source on the right and at the bottom.
    cvtest::GuardedPlane y(4, 6), uv(2, 6);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) y.row(r)[c] = static_cast<uint8_t>(100 + 10 * r + c);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c) uv.row(r)[c] = static_cast<uint8_t>(200 + 10 * r + c);
    const YImage src = cvtest::descriptor(kYIFormatNV21, 6, 4, &y, &uv);
    SImageYUV img;
    ASSERT_EQ(img.createFromRect(Rect(2, 1, 6, 4), src), YDKResultSuccess);
    const YImage d = img.image();
    EXPECT_EQ(d.format, static_cast<uint32_t>(kYIFormatNV21)) << "takes the source's format";
    ASSERT_EQ(d.width, 6);
    ASSERT_EQ(d.height, 6);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            // Column c of the copy is source column c + 2, while rows start at 0 because the top
            // edge moved up from 1. So (0, 0) is 102, and columns 4 and 5 and rows 4 and 5 have no
            // source and stay zero.
            const int expect = (r < 4 && c + 2 < 6) ? 100 + 10 * r + c + 2 : 0;
            EXPECT_EQ(d.data[0][r * d.stride[0] + c], expect) << r << "," << c;
        }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 6; ++c) {
            // Chroma has half the rows but the same bytes per row, as two interleaved samples
            // serve two pixels. The left edge of 2 is therefore also a byte offset of 2, and its
            // being even keeps the sample pairs whole.
            const int expect = (r < 2 && c + 2 < 6) ? 200 + 10 * r + c + 2 : 0;
            EXPECT_EQ(d.data[1][r * d.stride[1] + c], expect) << r << "," << c;
        }
    EXPECT_TRUE(y.guardsIntact());

    // A rectangle left of and above the source keeps zeros there.
    SImageGray g;
    cvtest::GuardedPlane gp(4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) gp.row(r)[c] = static_cast<uint8_t>(1 + 4 * r + c);
    // The corners are even-sized already: -2 to 1 is 4 pixels each way. Source pixel (0, 0), whose
    // value is 1, lands at (2, 2) of the copy.
    ASSERT_EQ(g.createFromRect(Rect(-2, -2, 1, 1), cvtest::descriptor(kYIFormatGray, 4, 4, &gp)), YDKResultSuccess);
    const YImage gi = g.image();
    const uint8_t expect[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 2}, {0, 0, 5, 6}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(gi.data[0][r * gi.stride[0] + c], expect[r][c]) << r << "," << c;
}

TEST_F(SharedImage, RgbCopiesThreeBytesPerPixelOfAnyFormat) {
    cvtest::GuardedPlane p(2, 16);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 16; ++c) p.row(r)[c] = static_cast<uint8_t>(16 * r + c);
    // A gray descriptor is copied as if it held three bytes per pixel.
    const YImage src = cvtest::descriptor(kYIFormatGray, 4, 2, &p);
    SImageRGB rgb;
    ASSERT_EQ(rgb.copyYImage(src), YDKResultSuccess);
    const YImage d = rgb.image();
    EXPECT_EQ(d.format, static_cast<uint32_t>(kYIFormatR8G8B8));
    ASSERT_EQ(d.stride[0], 16);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 12; ++c) EXPECT_EQ(d.data[0][r * 16 + c], 16 * r + c);
}

// A source row holds its pitch and no more: an RGB copy of a packed gray image (rows of w bytes, no
// slack after the last one) reads only those bytes and keeps the rest of each row 0.
TEST_F(SharedImage, RgbCopyOfAPackedSourceReadsOnlyItsRows) {
    struct Case {
        int w, h;
    };
    for (const Case& c : {Case{4, 2}, Case{5, 3}, Case{8, 1}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Exactly w x h bytes on the heap: a read past them is a heap overflow under AddressSanitizer.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(c.w) * c.h]);
        for (int i = 0; i < c.w * c.h; ++i) bytes[i] = static_cast<uint8_t>(1 + i);
        YImage src{};
        src.format = kYIFormatGray;
        src.width = c.w;
        src.height = c.h;
        src.data[0] = bytes.get();
        src.stride[0] = c.w;
        SImageRGB rgb;
        ASSERT_EQ(rgb.copyYImage(src), YDKResultSuccess);
        const YImage d = rgb.image();
        const int dw = (c.w + 1) / 2 * 2, dh = (c.h + 1) / 2 * 2;
        ASSERT_EQ(d.width, dw);
        ASSERT_EQ(d.height, dh);
        for (int r = 0; r < dh; ++r)
            for (int col = 0; col < 3 * dw; ++col) {
                const int want = r < c.h && col < c.w ? 1 + r * c.w + col : 0;
                EXPECT_EQ(d.data[0][r * d.stride[0] + col], want) << r << "," << col;
            }
    }
}

TEST_F(SharedImage, SourceChecksOfEachKind) {
    cvtest::GuardedPlane p(2, 8);
    const YImage nv12 = cvtest::descriptor(kYIFormatNV12, 2, 2, &p, &p);
    YImage none = nv12;
    none.data[0] = nullptr;
    SImageGray g;
    SImageYUV y;
    SImageRGB rgb;
    struct Case {
        SImage* img;
        YImage src;
        std::vector<std::string> lines;
    };
    const std::string yuvLine = "src.format == YImageFormat::kYIFormatNV12 || src.format == YImageFormat::kYIFormatNV21";
    // The first case is wrong twice for a gray image, with no data and an NV12 format, yet only
    // the pointer line is expected: checking stops at the first failure. The RGB kind has no
    // format case because it takes a gray source too.
    const Case cases[] = {{&g, none, {"src.data[0] != nullptr"}},
                          {&g, nv12, {"src.format == YImageFormat::kYIFormatGray"}},
                          {&y, none, {"src.data[0] != nullptr"}},
                          {&y, cvtest::descriptor(kYIFormatGray, 2, 2, &p), {yuvLine}},
                          {&rgb, none, {"src.data[0] != nullptr"}}};
    for (const Case& c : cases) {
        int ret = 0;
        EXPECT_EQ(checksDuring([&] { ret = c.img->createFromRect(Rect(0, 0, 1, 1), c.src); }), c.lines);
        EXPECT_EQ(ret, YDKResultInvalidParam);
    }
}

TEST_F(SharedImage, DumpsOffWriteNothing) {
    TempDir dir;
    // A valid folder is set even though nothing is written, because dump() asserts on an empty one
    // before it looks at the switch.
    SImage::setDumpPath(dir.path());
    SImage::setDumpEnable(false);
    SImageGray g;
    ASSERT_EQ(g.createBySize(4, 4), YDKResultSuccess);
    EXPECT_EQ(g.dump("x"), YDKResultSuccess);
    EXPECT_TRUE(dir.files().empty());
}

TEST_F(SharedImage, EmptyDumpFolderStopsTheProcess) {
    // In this style gtest starts the test binary afresh for the child process instead of only
    // forking, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        SImage* img;
        const char* function;
    };
    SImageGray g;
    SImageYUV y;
    SImageRGB r;
    // The strings are parts of a regular expression, so the parentheses of the signature are
    // escaped. They also pin the signature: renaming dump() or changing its parameter type means
    // changing them here.
    for (const Case& c : {Case{&g, "virtual int SImageGray::dump\\(std::string\\)"},
                          Case{&y, "virtual int SImageYUV::dump\\(std::string\\)"},
                          Case{&r, "virtual int SImageRGB::dump\\(std::string\\)"}}) {
        SImage::setDumpPath("");
        SImage::setDumpEnable(false);  // checked before the switch
        EXPECT_DEATH(c.img->dump("x"), std::string(c.function) + ": Assertion `!dumpPath.empty\\(\\)' failed");
    }
}

TEST_F(SharedImage, DumpFilesOfEachKind) {
    TempDir dir;
    SImage::setDumpPath(dir.path());
    SImage::setDumpEnable(true);

    // Gray 5 x 3: raw plane with its pitch.
    SImageGray g;
    ASSERT_EQ(g.createBySize(5, 3), YDKResultSuccess);
    // 24 is pitch times height, 8 * 3, so the padding bytes get values too and the file can be
    // checked to contain them.
    for (int i = 0; i < 24; ++i) g.image().data[0][i] = static_cast<uint8_t>(i + 1);
    testlog::LogCapture log;
    ASSERT_EQ(g.dump("x"), YDKResultSuccess);
    EXPECT_TRUE(log.contains("[Dump] name: x => [5x3], s[0]:8"));
    EXPECT_TRUE(log.contains("[Dump] path: " + dir.path()));
    std::vector<uint8_t> bytes = classifytest::readBytes(dir.path() + "/x_5x3_id0.gray");
    ASSERT_EQ(bytes.size(), 24u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(bytes[i], i + 1);

    // NV21 4 x 2: both planes, the extension is the format's name.
    SImageYUV y;
    ASSERT_EQ(y.createBySize(4, 2), YDKResultSuccess);
    // Only the format changes after creation. The planes stay where they were, with luma in bytes
    // 0 to 15 and chroma in bytes 16 to 23 at a pitch of 8.
    y.setFormat(kYIFormatNV21);
    for (int i = 0; i < 24; ++i) y.image().data[0][i] = static_cast<uint8_t>(50 + i);
    ASSERT_EQ(y.dump("y"), YDKResultSuccess);
    bytes = classifytest::readBytes(dir.path() + "/y_4x2_id0.NV21");
    // Two luma rows and one chroma row of 4 bytes each make 12. Unlike the gray dump, the padding
    // is left out.
    ASSERT_EQ(bytes.size(), 12u);  // rows of the width only
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bytes[i], 50 + i);
        // The second luma row starts 8 bytes into the buffer, hence 58, and the chroma row starts
        // at 16, hence 66. Values such as 54 here would mean that padding had been written.
        EXPECT_EQ(bytes[4 + i], 58 + i);
        EXPECT_EQ(bytes[8 + i], 66 + i);
    }

    // RGB 3 x 2: a BMP file.
    SImageRGB r;
    ASSERT_EQ(r.createBySize(3, 2), YDKResultSuccess);
    // A row holds 9 bytes of pixels but starts every 16, so the fill steps by the pitch and leaves
    // the padding alone.
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 9; ++c) r.image().data[0][row * 16 + c] = static_cast<uint8_t>(10 * row + c);
    ASSERT_EQ(r.dump("z"), YDKResultSuccess);
    const std::string bmp = dir.path() + "/z_3x2_id0.bmp";
    EXPECT_EQ(classifytest::identify(bmp), "BMP3 3 2");
    const std::vector<uint8_t> rgb = classifytest::rgbPixels(bmp);
    // The decoded pixels come back packed, 3 * 2 * 3 = 18 bytes. Comparing them in buffer order
    // also catches swapped channels or a picture stored upside down.
    ASSERT_EQ(rgb.size(), 18u);
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 9; ++c) EXPECT_EQ(rgb[row * 9 + c], 10 * row + c) << row << "," << c;

    // Comparing the whole set shows that each dump left exactly one file and nothing else.
    EXPECT_EQ(dir.files(), (std::set<std::string>{"x_5x3_id0.gray", "y_4x2_id0.NV21", "z_3x2_id0.bmp"}));
}

TEST_F(SharedImage, FailedWriteIsReported) {
    // The folder is non-empty as a string, so the assertion on an empty one passes and the failure
    // comes from the write itself. It also shows that dump() does not create missing folders.
    SImage::setDumpPath(std::string(ZELO_TEST_TMP_DIR) + "/no/such/folder");
    SImage::setDumpEnable(true);
    SImageGray g;
    ASSERT_EQ(g.createBySize(2, 2), YDKResultSuccess);
    int ret = 0;
    EXPECT_EQ(checksDuring([&] { ret = g.dump("x"); }), std::vector<std::string>{"retDump == YDKResultSuccess"});
    EXPECT_EQ(ret, YDKResultFileError);
}

// One thread switches the dump folder and switch (as one handle's dehazer does every frame) while
// another dumps and reads the folder (as another handle's dump helper does): every folder read is
// one of the two whole, and every dump either writes nothing (off) or fails on the missing folder.
// The ThreadSanitizer and AddressSanitizer builds watch the accesses.
TEST_F(SharedImage, SettingsChangeWhileAnotherThreadDumps) {
    // Long enough to live on the heap, and missing, so that nothing is written.
    const std::string folderA = std::string(ZELO_TEST_TMP_DIR) + "/missing_shared_dump_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string folderB = std::string(ZELO_TEST_TMP_DIR) + "/missing_shared_dump_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    SImage::setDumpPath(folderA);
    SImageGray g;
    ASSERT_EQ(g.createBySize(4, 2), YDKResultSuccess);
    testlog::LogCapture quiet;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            SImage::setDumpEnable(i % 3 == 0);
            SImage::setDumpPath(i % 2 != 0 ? folderB : folderA);
        }
    });
    for (int i = 0; i < 400; ++i) {
        const std::string folder = SImage::dumpPath();
        EXPECT_TRUE(folder == folderA || folder == folderB) << folder;
        const int ret = g.dump("x");
        EXPECT_TRUE(ret == YDKResultSuccess || ret == YDKResultFileError) << ret;
        (void)SImage::isDumpEnabled();
    }
    stop.store(true);
    writer.join();
}
