// BMP writer: the exact bytes of small gray, colour and 16-bit files, read back by ImageMagick.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/bmp_image.h"
#include "platform/ylog.h"
#include "test_files.h"
#include "utils/qmr_log.h"

namespace {

using testfiles::TempDir;

// Little-endian byte builder for expected files.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& raw(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// BITMAPFILEHEADER + BITMAPINFOHEADER + colour table, as the format defines them.
Bytes bmpHead(int w, int h, int bits, uint32_t dataSize) {
    const bool fields = bits == 16;
    const uint32_t off = 14 + 40 + (fields ? 16 : 1024);
    Bytes x;
    x.u8('B').u8('M').u32(off + dataSize).u16(0).u16(0).u32(off);
    x.u32(40).u32(static_cast<uint32_t>(w)).u32(static_cast<uint32_t>(h)).u16(1).u16(bits).u32(fields ? 3 : 0);
    x.u32(dataSize).u32(0).u32(0).u32(0).u32(0);
    if (fields) {
        x.u32(0xF800).u32(0x07E0).u32(0x001F).u32(0);
    } else {
        for (int i = 0; i < 256; ++i) x.u8(i).u8(i).u8(i).u8(0);
    }
    return x;
}

YImage plane(uint32_t format, int w, int h, int stride, uint8_t* data) {
    YImage img{};
    img.format = format;
    img.width = w;
    img.height = h;
    img.stride[0] = stride;
    img.data[0] = data;
    return img;
}

class BmpWriter : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_qmr_log_level;
        g_qmr_log_level = 5;
        zplat::setLogStderr(false);
    }
    void TearDown() override {
        g_qmr_log_level = saved_;
        zplat::setLogStderr(true);
    }
    // identify's view of a file, or skip when the tool is absent.
    std::string decoded(const std::string& path, const std::string& format) {
        return testfiles::identify(path, format);
    }
    TempDir dir_;
    int32_t saved_ = 2;
};

TEST_F(BmpWriter, GrayRowsBottomUpPaddedToFourBytes) {
    uint8_t px[] = {1, 2, 3, 0xEE, 0xEE,  //
                    4, 5, 6, 0xEE, 0xEE};  // stride 5: the padding is not copied
    const std::string path = dir_.file("g.bmp");
    ASSERT_EQ(qmr::writeBmpFile(path.c_str(), plane(9, 3, 2, 5, px)), 0);
    Bytes want = bmpHead(3, 2, 8, 8);
    want.raw({4, 5, 6, 0, 1, 2, 3, 0});
    const std::vector<uint8_t> got = testfiles::readFile(path);
    EXPECT_EQ(got.size(), 1086u);
    EXPECT_EQ(got, want.b);
}

TEST_F(BmpWriter, ColourRowsAreBlueGreenRed) {
    // R8G8B8 2x2: each pixel (r, g, b); the file holds (b, g, r) and 2 padding bytes per line.
    uint8_t rgb[] = {10, 11, 12, 20, 21, 22,  //
                     30, 31, 32, 40, 41, 42};
    const std::string path = dir_.file("rgb.bmp");
    ASSERT_EQ(qmr::writeBmp(path.c_str(), plane(2, 2, 2, 6, rgb)), 0);
    Bytes want = bmpHead(2, 2, 24, 16);
    want.raw({32, 31, 30, 42, 41, 40, 0, 0, 12, 11, 10, 22, 21, 20, 0, 0});
    EXPECT_EQ(testfiles::readFile(path), want.b);
    EXPECT_EQ(rgb[0], 10);  // the caller's image is left as it was

    // B8G8R8 is written as it lies, also through writeBmp.
    const std::string bgrPath = dir_.file("bgr.bmp");
    ASSERT_EQ(qmr::writeBmp(bgrPath.c_str(), plane(1, 2, 2, 6, rgb)), 0);
    Bytes bgr = bmpHead(2, 2, 24, 16);
    bgr.raw({30, 31, 32, 40, 41, 42, 0, 0, 10, 11, 12, 20, 21, 22, 0, 0});
    EXPECT_EQ(testfiles::readFile(bgrPath), bgr.b);
}

TEST_F(BmpWriter, FourByteColourFormatsBecomeBlueGreenRed) {
    struct Case {
        uint32_t format;
        uint8_t px[4];  // one pixel whose blue is 1, green 2, red 3
    };
    const Case kCases[] = {{7, {3, 2, 1, 9}}, {4, {1, 2, 3, 9}}, {6, {9, 3, 2, 1}}};
    for (const Case& c : kCases) {
        uint8_t px[4];
        std::memcpy(px, c.px, 4);
        const std::string path = dir_.file("c" + std::to_string(c.format) + ".bmp");
        ASSERT_EQ(qmr::writeBmp(path.c_str(), plane(c.format, 1, 1, 4, px)), 0) << c.format;
        Bytes want = bmpHead(1, 1, 24, 4);
        want.raw({1, 2, 3, 0});
        EXPECT_EQ(testfiles::readFile(path), want.b) << c.format;
    }
}

TEST_F(BmpWriter, SixteenBitGrayUsesBitFields) {
    const uint16_t px[5] = {0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF};
    const std::string path = dir_.file("u16.bmp");
    ASSERT_EQ(qmr::writeBmp(path.c_str(), plane(24, 5, 1, 10, reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(px)))), 0);
    Bytes want = bmpHead(5, 1, 16, 12);  // 12 bytes per line
    want.u16(0xF800).u16(0x07E0).u16(0x001F).u16(0x1234).u16(0xFFFF).u16(0);
    const std::vector<uint8_t> got = testfiles::readFile(path);
    EXPECT_EQ(got, want.b);
    ASSERT_GE(got.size(), 54u);
    EXPECT_EQ(testfiles::u32(got, 10), 70u);
    EXPECT_EQ(testfiles::u32(got, 30), 3u);
}

TEST_F(BmpWriter, IndependentDecoderReadsTheFiles) {
    if (!testfiles::haveIdentify()) GTEST_SKIP() << "ImageMagick identify is not installed";
    uint8_t gray[] = {0, 100, 200, 0xEE, 10, 20, 30, 0xEE};
    const std::string g = dir_.file("g.bmp");
    ASSERT_EQ(qmr::writeBmpFile(g.c_str(), plane(9, 3, 2, 4, gray)), 0);
    EXPECT_EQ(decoded(g, "%m %w %h"), "BMP3 3 2");
    // Top-left is the first image row although rows are stored bottom-up.
    const std::string g00 = decoded(g, "%[fx:int(255*p{0,0}.r)] %[fx:int(255*p{2,0}.r)] %[fx:int(255*p{1,1}.r)]");
    EXPECT_EQ(g00, "0 200 20");

    uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255,  //
                     1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::string c = dir_.file("rgb.bmp");
    ASSERT_EQ(qmr::writeBmp(c.c_str(), plane(2, 3, 2, 9, rgb)), 0);
    EXPECT_EQ(decoded(c, "%m %w %h"), "BMP3 3 2");
    EXPECT_EQ(decoded(c, "%[fx:int(255*p{0,0}.r)],%[fx:int(255*p{0,0}.g)],%[fx:int(255*p{0,0}.b)]"), "255,0,0");
    EXPECT_EQ(decoded(c, "%[fx:int(255*p{2,0}.r)],%[fx:int(255*p{2,0}.g)],%[fx:int(255*p{2,0}.b)]"), "0,0,255");
    EXPECT_EQ(decoded(c, "%[fx:int(255*p{1,1}.r+0.5)],%[fx:int(255*p{1,1}.g+0.5)],%[fx:int(255*p{1,1}.b+0.5)]"),
              "4,5,6");

    // 16-bit samples are declared as 5-6-5 colour: 0xF800 is pure red, 0x001F pure blue.
    const uint16_t w16[5] = {0xF800, 0x07E0, 0x001F, 0, 0xFFFF};
    const std::string u = dir_.file("u16.bmp");
    ASSERT_EQ(qmr::writeBmp(u.c_str(), plane(24, 5, 1, 10, reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(w16)))), 0);
    EXPECT_EQ(decoded(u, "%m %w %h"), "BMP3 5 1");
    EXPECT_EQ(decoded(u, "%[fx:int(255*p{0,0}.r)],%[fx:int(255*p{0,0}.g)],%[fx:int(255*p{0,0}.b)]"), "255,0,0");
    EXPECT_EQ(decoded(u, "%[fx:int(255*p{2,0}.r)],%[fx:int(255*p{2,0}.g)],%[fx:int(255*p{2,0}.b)]"), "0,0,255");
}

TEST_F(BmpWriter, RefusesBadInputAndReportsFailedFiles) {
    uint8_t px[64] = {};
    const std::string path = dir_.file("x.bmp");
    // Formats without a BMP form write nothing.
    for (uint32_t f : {22u, 25u, 17u, 0x1004u, 56u}) {
        EXPECT_EQ(qmr::writeBmp(path.c_str(), plane(f, 2, 2, 16, px)), 4) << f;
    }
    EXPECT_FALSE(testfiles::exists(path));
    // Descriptors that would be read out of bounds, a null plane, no path.
    EXPECT_EQ(qmr::writeBmp(path.c_str(), plane(2, 4, 2, 11, px)), 3);
    EXPECT_EQ(qmr::writeBmpFile(path.c_str(), plane(24, 4, 2, 7, px)), 3);
    EXPECT_EQ(qmr::writeBmpFile(path.c_str(), plane(9, 4, 2, 4, nullptr)), 3);
    EXPECT_EQ(qmr::writeBmpFile(path.c_str(), plane(9, 0, 2, 4, px)), 3);
    EXPECT_EQ(qmr::writeBmpFile(nullptr, plane(9, 4, 2, 4, px)), 3);
    EXPECT_FALSE(testfiles::exists(path));

    zplat::startLogCapture();
    const std::string missing = dir_.file("no/such/dir.bmp");
    EXPECT_EQ(qmr::writeBmpFile(missing.c_str(), plane(9, 4, 2, 4, px)), 18);
    EXPECT_TRUE(zplat::logContains("fopen " + missing + " failed! error No such file or directory"));
    zplat::stopLogCapture();

    // A device that accepts the open but not the bytes: the failure is reported and the
    // device itself is left alone.
    struct stat st;
    if (stat("/dev/full", &st) == 0) {
        EXPECT_EQ(qmr::writeBmpFile("/dev/full", plane(9, 4, 2, 4, px)), 18);
        EXPECT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

}  // namespace
