// Saving images to files and the debug settings: log level, dump switch, dump names and contents.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "image/qmr_image_ops.h"
#include "platform/system_properties.h"
#include "platform/ylog.h"
#include "test_files.h"
#include "utils/qmr_debug.h"
#include "utils/qmr_log.h"

namespace {

using testfiles::readFile;
using testfiles::TempDir;

// A test image whose planes live in one vector filled with 0, 1, 2, ...; strides and row counts
// are the test's own, so padded layouts can be described.
struct TestImage {
    // Owns the pixels that img points into. A copied TestImage would still point at the vector of
    // the original, so the tests hand these objects around by pointer.
    std::vector<uint8_t> bytes;
    YImage img{};
    // Each pair is the stride and row count of one plane, and both may differ from what the width
    // and height suggest.
    TestImage(uint32_t format, int w, int h, std::initializer_list<std::pair<int, int>> planes) {
        // The total is summed first so that the vector is sized once. Growing it after the plane
        // pointers are set could move the data and leave them dangling.
        size_t total = 0;
        for (auto& p : planes) total += static_cast<size_t>(p.first) * p.second;
        bytes.resize(total);
        std::iota(bytes.begin(), bytes.end(), 0);
        img.format = format;
        img.width = w;
        img.height = h;
        size_t at = 0;
        int i = 0;
        for (auto& p : planes) {
            img.data[i] = bytes.data() + at;
            img.stride[i] = p.first;
            // Planes lie back to back: with {4, 3} and {4, 2}, plane 1 starts at byte 12, and its
            // first value is 12.
            at += static_cast<size_t>(p.first) * p.second;
            ++i;
        }
    }
    // Bytes [col, col + n) of rows [0, rows) of plane p, row after row.
    std::vector<uint8_t> rows(int p, int rowCount, int n) const {
        std::vector<uint8_t> out;
        for (int r = 0; r < rowCount; ++r) {
            // Rows are found by stride but only n bytes of each are kept. With stride 5 and n 3
            // the result is 0, 1, 2, 5, 6, 7 and so on, without the padding.
            const uint8_t* row = img.data[p] + static_cast<size_t>(r) * img.stride[p];
            out.insert(out.end(), row, row + n);
        }
        return out;
    }
    // The first n bytes of a plane as they lie in memory, padding included. It is the expected
    // content where the writer copies whole blocks.
    std::vector<uint8_t> span(int p, size_t n) const { return std::vector<uint8_t>(img.data[p], img.data[p] + n); }
};

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Shared fixture of the SaveImage and DebugSettings tests, which are aliases of it. System
// properties, log level and dump settings belong to the process, so they are reset around each
// test.
class QuietLog : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_qmr_log_level;
        g_qmr_log_level = 5;
        zplat::setLogStderr(false);
        zeloPlatformPropertiesClear();
    }
    void TearDown() override {
        g_qmr_log_level = saved_;
        zplat::setLogStderr(true);
        zeloPlatformPropertiesClear();
        // A null key and a null folder switch dumping off. The dump settings outlive the fixture,
        // so they must not keep naming the folder of a finished test.
        qmr::Debug::setDumpPath(nullptr, nullptr);
    }
    TempDir dir_;
    int32_t saved_ = 2;
};

using SaveImage = QuietLog;

TEST_F(SaveImage, RawLayoutsByFormat) {
    struct Case {
        const char* what;
        TestImage t;
        std::vector<uint8_t> want;
    };
    TestImage gray(9, 3, 2, {{5, 2}});
    TestImage nv12(17, 4, 4, {{4, 4}, {4, 2}});
    TestImage nv21Odd(18, 4, 3, {{4, 3}, {4, 2}});
    TestImage i420(8, 4, 4, {{4, 4}, {4, 1}, {4, 1}});
    TestImage yv12(20, 4, 8, {{4, 8}, {4, 2}, {4, 2}});
    TestImage sp422(0x1100, 2, 2, {{2, 2}, {2, 2}});
    TestImage yuyv(0x1102, 2, 2, {{4, 2}});
    TestImage p010(0x2001, 2, 3, {{4, 3}, {6, 2}});
    // Tiny images whose chroma share rounds to no bytes: only the luma is written.
    TestImage nv12Dot(17, 1, 1, {{1, 1}, {1, 1}});
    TestImage i420Line(8, 3, 1, {{3, 1}, {3, 1}, {3, 1}});
    TestImage p010Line(0x2001, 2, 1, {{4, 1}, {4, 1}});
    // The expected chroma length comes from integer division of the plane size. NV21 with stride 4
    // and height 3 has 4 x 3 / 2 = 6 chroma bytes, which is one and a half rows. I420 at 4x4 has
    // 16 / 4 = 4 bytes per chroma plane, and P010 of height 3 has 6 x (3 / 2) = 6.
    const std::vector<std::pair<TestImage*, std::vector<uint8_t>>> cases = {
        {&gray, gray.span(0, 10)},  // stride x height, padding included
        {&nv12, cat(nv12.span(0, 16), nv12.span(1, 8))},
        {&nv21Odd, cat(nv21Odd.span(0, 12), nv21Odd.span(1, 6))},  // (stride x h) / 2 chroma bytes
        {&i420, cat(cat(i420.span(0, 16), i420.span(1, 4)), i420.span(2, 4))},
        {&yv12, cat(cat(yv12.span(0, 32), yv12.span(1, 8)), yv12.span(2, 8))},
        {&sp422, cat(sp422.span(0, 4), sp422.span(1, 4))},
        {&yuyv, yuyv.span(0, 8)},
        {&p010, cat(p010.span(0, 12), p010.span(1, 6))},  // stride[1] x (h / 2)
        {&nv12Dot, nv12Dot.span(0, 1)},
        {&i420Line, i420Line.span(0, 3)},
        {&p010Line, p010Line.span(0, 4)},
    };
    for (const auto& c : cases) {
        const YImage& img = c.first->img;
        SCOPED_TRACE(qmr::imageFormatName(static_cast<int>(img.format)));
        // Every case writes to the same path, so each save must also replace the whole content
        // left by the case before it.
        const std::string path = dir_.file("raw");
        ASSERT_EQ(qmr::saveImage(img, path), 0);
        EXPECT_EQ(readFile(path), c.second);
        ASSERT_EQ(qmr::saveImage(img, path), 0);  // the first write truncates
        EXPECT_EQ(readFile(path).size(), c.second.size());
    }
}

TEST_F(SaveImage, PaddedSemiPlanarRowsStepEachPlaneByItsOwnStride) {
    // Luma stride 5 and chroma stride 7 for a 3-wide image: width bytes of every row.
    TestImage t(17, 3, 4, {{5, 4}, {7, 2}});
    const std::string path = dir_.file("padded.nv12");
    ASSERT_EQ(qmr::saveImage(t.img, path), 0);
    // The file holds 4 x 3 luma and 2 x 3 chroma bytes, 18 in all. Chroma starts at byte 20 and
    // its second row at 27; stepping by the luma stride would wrongly read from 25.
    EXPECT_EQ(readFile(path), cat(t.rows(0, 4, 3), t.rows(1, 2, 3)));

    // Tight luma but a wider chroma stride also goes row by row.
    TestImage u(18, 4, 2, {{4, 2}, {8, 1}});
    ASSERT_EQ(qmr::saveImage(u.img, path), 0);
    // Eight luma bytes are followed by the first four of the eight bytes in the chroma row.
    EXPECT_EQ(readFile(path), cat(u.rows(0, 2, 4), u.rows(1, 1, 4)));
}

TEST_F(SaveImage, ColourGoesThroughTheBmpWriter) {
    TestImage rgb(2, 2, 2, {{6, 2}});
    const std::string path = dir_.file("c.bmp");
    ASSERT_EQ(qmr::saveImage(rgb.img, path), 0);
    const std::vector<uint8_t> got = readFile(path);
    // The pixels start after 14 + 40 header bytes and a 1024-byte colour table, which is 1078.
    // Each 6-byte row is padded to 8, so two rows take 16.
    ASSERT_EQ(got.size(), 1078u + 16u);
    EXPECT_EQ(got[0], 'B');
    EXPECT_EQ(got[1], 'M');
    // The last image row comes first, blue first: pixel (0, 1) is bytes 6, 7, 8 (r, g, b).
    EXPECT_EQ(got[1078], 8);
    // Red of the same pixel comes third in the file and is byte 6 of the source.
    EXPECT_EQ(got[1080], 6);
}

// Separates the error codes: 3 for missing data or path, 4 for a format that cannot be written,
// and 18 for a file that cannot be opened or filled.
TEST_F(SaveImage, NothingWrittenIsNeverSuccess) {
    const std::string path = dir_.file("none");
    zplat::startLogCapture();
    TestImage gray(9, 2, 2, {{2, 2}});
    // Only the descriptor is copied, so clearing its pointer leaves the test image intact for the
    // later checks.
    YImage noData = gray.img;
    noData.data[0] = nullptr;
    EXPECT_EQ(qmr::saveImage(noData, path), 3);
    EXPECT_EQ(qmr::saveImage(gray.img, ""), 3);
    EXPECT_TRUE(zplat::logContains("check cond 'img.data[0] && !filePath.empty()' failed!"));

    TestImage nv12(17, 2, 2, {{2, 2}, {2, 1}});
    YImage noChroma = nv12.img;
    noChroma.data[1] = nullptr;
    // A semi-planar image with luma but no chroma is refused as a whole. No file with only the
    // luma may appear.
    EXPECT_EQ(qmr::saveImage(noChroma, path), 3);

    YImage other = gray.img;
    for (uint32_t f : {19u, 0x2003u, 56u}) {
        other.format = f;
        EXPECT_EQ(qmr::saveImage(other, path), 4) << f;
    }
    EXPECT_TRUE(zplat::logContains("Unsupported image format 0x38"));
    other.format = 22;  // a BMP-bound format the writer has no form for
    EXPECT_EQ(qmr::saveImage(other, path), 4);
    // All refused saves above used this one path, so a single check covers them.
    EXPECT_FALSE(testfiles::exists(path));

    EXPECT_EQ(qmr::saveImage(gray.img, dir_.file("missing/dir/x")), 18);
    EXPECT_EQ(qmr::saveImage(nv12.img, dir_.file("missing/dir/x")), 18);
    EXPECT_EQ(qmr::saveImage(gray.img, dir_.path()), 18);  // a folder stands there
    zplat::stopLogCapture();
    struct stat st;
    // This Linux device can be opened but every write to it fails for lack of space. It is tried
    // with a one-plane image, a tight semi-planar one and a padded one.
    if (stat("/dev/full", &st) == 0) {
        EXPECT_EQ(qmr::saveImage(gray.img, "/dev/full"), 18);
        EXPECT_EQ(qmr::saveImage(nv12.img, "/dev/full"), 18);
        TestImage padded(17, 2, 2, {{4, 2}, {4, 1}});
        EXPECT_EQ(qmr::saveImage(padded.img, "/dev/full"), 18);
        // Removing the partial file after a failed write must not extend to device nodes, so the
        // device has to be there still.
        EXPECT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// Regular files may grow to `bytes` only while it lives; a write past that fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The default action of SIGXFSZ ends the process. Ignoring it before the limit is lowered
        // makes an oversized write return an error instead.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
        rlimit lim = old_;
        // Only the soft limit is lowered. With the hard limit unchanged, the destructor can raise
        // it again without special rights.
        lim.rlim_cur = bytes;
        ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit() {
        // The limit is lifted before the old signal handler returns. In the other order, an
        // oversized write in between could end the process.
        if (ok_) setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
    void (*oldHandler_)(int) = SIG_DFL;
};

TEST_F(SaveImage, WriteCutShortLeavesNoPartialFile) {
    // Each of these stops after 4 of its bytes, in its first or only write.
    TestImage gray(9, 3, 2, {{5, 2}});
    TestImage nv12(17, 4, 2, {{4, 2}, {4, 1}});
    TestImage padded(17, 3, 2, {{5, 2}, {5, 1}});
    TestImage rgb(2, 2, 2, {{6, 2}});
    const std::string path = dir_.file("cut");
    zplat::startLogCapture();
    {
        // The limit lasts only for this inner block, so the final save below runs without it.
        FileSizeLimit limit(4);
        ASSERT_TRUE(limit.ok());
        for (TestImage* t : {&gray, &nv12, &padded, &rgb}) {
            SCOPED_TRACE(qmr::imageFormatName(static_cast<int>(t->img.format)));
            EXPECT_EQ(qmr::saveImage(t->img, path), 18);
            // The first 4 bytes did reach the file, so its absence shows that the writer removes
            // what it could not finish.
            EXPECT_FALSE(testfiles::exists(path));
        }
        __system_property_set("vendor.zelo.3rovoduvo.dump_enable", "1");
        qmr::Debug::setDumpPath("vendor.zelo.3rovoduvo.dump_enable", dir_.path().c_str());
        const std::string dumped = qmr::Debug::dumpImage("cut", gray.img, true);
        // The returned path says that a dump was attempted, not that it succeeded. Here it is
        // non-empty while no file exists.
        EXPECT_FALSE(dumped.empty());
        EXPECT_FALSE(testfiles::exists(dumped));
    }
    zplat::stopLogCapture();
    ASSERT_EQ(qmr::saveImage(gray.img, path), 0);  // without the limit the same write succeeds
    EXPECT_EQ(readFile(path).size(), 10u);
}

using DebugSettings = QuietLog;

constexpr const char* kLevelKey = "vendor.zelo.3rovoduvo.log_level";
constexpr const char* kDumpKey = "vendor.zelo.3rovoduvo.dump_enable";

TEST_F(DebugSettings, LogLevelFromThePropertyOrTheCaller) {
    struct Case {
        const char* property;  // null: unset
        const char* key;
        int level;
        int want;
    };
    // A usable property wins over the caller's level, as 5 does over 1. A negative one is passed
    // over, so -1 yields the caller's 3, but text without digits reads as 0 and is applied. With a
    // null key the property is not looked at, hence 2 and not 7.
    const Case kCases[] = {
        {nullptr, kLevelKey, 4, 4}, {"5", kLevelKey, 1, 5}, {"-1", kLevelKey, 3, 3},
        {"0", kLevelKey, 3, 0},     {"abc", kLevelKey, 3, 0}, {"7", nullptr, 2, 2},
    };
    for (const Case& c : kCases) {
        // Without this the unset case could see a value from an earlier round.
        zeloPlatformPropertiesClear();
        if (c.property != nullptr) __system_property_set(kLevelKey, c.property);
        qmr::Debug::setLogLevel(c.key, c.level);
        EXPECT_EQ(qmr::Debug::getLogLevel(), c.want) << (c.property ? c.property : "unset");
    }
    qmr::Debug::setLogLevel(nullptr, 2);
}

TEST_F(DebugSettings, DumpSwitchFollowsTheProperty) {
    // Fourteen digits, an underscore and three digits; regex_match requires the whole stamp to
    // fit.
    const std::regex stamp("[0-9]{14}_[0-9]{3}");
    struct Case {
        const char* property;
        const char* key;
        bool folder;
        bool on;
    };
    // Dumping needs a key, a folder and a property that reads as 1. The value 2 leaves it off,
    // while 1x turns it on because the text after the number is ignored.
    const Case kCases[] = {
        {nullptr, kDumpKey, true, false}, {"0", kDumpKey, true, false}, {"2", kDumpKey, true, false},
        {"1", kDumpKey, true, true},      {"1", kDumpKey, false, false}, {"1", nullptr, true, false},
        {"1x", kDumpKey, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.property ? c.property : "unset");
        zeloPlatformPropertiesClear();
        if (c.property != nullptr) __system_property_set(kDumpKey, c.property);
        qmr::Debug::setDumpPath(c.key, c.folder ? dir_.path().c_str() : nullptr);
        EXPECT_EQ(qmr::Debug::isDumpEnabled(), c.on);
        if (c.on) {
            EXPECT_EQ(qmr::Debug::getDumpFolder(), dir_.path());
            EXPECT_TRUE(std::regex_match(qmr::Debug::getDumpTimestamp(), stamp)) << qmr::Debug::getDumpTimestamp();
        }
        TestImage gray(9, 2, 2, {{2, 2}});
        const std::string path = qmr::Debug::dumpImage("x", gray.img, true);
        // With dumping off, dumpImage returns an empty path and writes nothing.
        EXPECT_EQ(path.empty(), !c.on);
        EXPECT_EQ(testfiles::exists(path), c.on);
        // Between rounds only the stamp in the file name can differ, so the file is removed to
        // keep it from satisfying the check of a later round.
        if (c.on) std::remove(path.c_str());
    }
    EXPECT_EQ(qmr::Debug::getDumpPrefix(), "3rovoduvo");
}

TEST_F(DebugSettings, DumpNamesAndContents) {
    __system_property_set(kDumpKey, "1");
    qmr::Debug::setDumpPath(kDumpKey, dir_.path().c_str());
    // The stamp is read after setDumpPath, which fixes it for this set-up. Every expected name
    // down to the second set-up is built from it.
    const std::string base = dir_.path() + "/3rovoduvo_" + qmr::Debug::getDumpTimestamp() + "_";

    TestImage gray(9, 3, 2, {{5, 2}});
    std::string path = qmr::Debug::dumpImage("mask", gray.img, true);
    EXPECT_EQ(path, base + "mask_3x2.gray");
    EXPECT_EQ(readFile(path), gray.span(0, 10));  // stride x height

    // Not raw, a ".bmp" dump is a BMP file of the image's rows.
    path = qmr::Debug::dumpImage("mask", gray.img, false);
    EXPECT_EQ(path, base + "mask_3x2.bmp");
    std::vector<uint8_t> got = readFile(path);
    ASSERT_EQ(got.size(), 1078u + 8u);
    // The last row comes first and each 3-byte row gets one zero byte. The source's padding values
    // 3, 4, 8 and 9 are dropped here, whereas the raw dump kept them.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 1078, got.end()),
              (std::vector<uint8_t>{5, 6, 7, 0, 0, 1, 2, 0}));
    if (testfiles::haveIdentify()) {
        EXPECT_EQ(testfiles::identify(path, "%m %w %h"), "BMP3 3 2");
    }

    TestImage nv21(18, 6, 4, {{6, 4}, {6, 2}});
    path = qmr::Debug::dumpImage("dstImg", nv21.img);
    EXPECT_EQ(path, base + "dstImg_6x4.nv21");
    EXPECT_EQ(readFile(path), nv21.span(0, 36));
    // Only the format number changes while the pixels stay the same, so the extension must follow
    // the format.
    nv21.img.format = 17;
    EXPECT_EQ(qmr::Debug::dumpImage("src", nv21.img, true), base + "src_6x4.nv12");

    struct Named {
        uint32_t format;
        bool raw;
        const char* ext;
        size_t size;  // expected file size
    };
    // Raw sizes are stride x height, 6 x 2 = 12 even for the one-pixel-wide format 7. As BMP, that
    // format has 3 bytes per row padded to 4, so 8 after the 1078-byte head. Format 24 has a
    // 70-byte head and two 4-byte rows, and it is a BMP in spite of its img extension. Format 22
    // produces no content.
    const Named kNamed[] = {
        {1, true, "bgr24", 12},       {1, false, "bmp", 1078 + 16}, {2, true, "rgb24", 12},
        {2, false, "bmp", 1078 + 16}, {7, true, "rgb32", 12},       {7, false, "bmp", 1078 + 8},
        {24, false, "img", 70 + 8},   {22, true, "img", 0},
    };
    TestImage px(1, 1, 2, {{6, 2}});  // 6-byte rows serve every one-plane format above
    for (const Named& n : kNamed) {
        px.img.format = n.format;
        // A pixel of format 7 takes 4 bytes, so two of them would not fit in the 6-byte rows.
        px.img.width = n.format == 7 ? 1 : 2;
        px.img.stride[0] = 6;
        const std::string name = "p" + std::to_string(n.format);
        path = qmr::Debug::dumpImage(name, px.img, n.raw);
        EXPECT_EQ(path, base + name + "_" + std::to_string(px.img.width) + "x2." + n.ext) << n.format;
        EXPECT_EQ(readFile(path).size(), n.size) << path;
        if (n.size != 0 && !n.raw && testfiles::haveIdentify()) {
            EXPECT_EQ(testfiles::identify(path, "%m %h"), "BMP3 2") << path;
        }
    }

    // A stamp is shared by every dump of one set-up; a failed dump still names its path.
    zplat::startLogCapture();
    __system_property_set(kDumpKey, "1");
    const std::string missing = dir_.file("gone");
    qmr::Debug::setDumpPath(kDumpKey, missing.c_str());
    path = qmr::Debug::dumpImage("x", gray.img, true);
    // The second set-up has its own stamp, so the expected name asks for it again and does not
    // reuse base.
    EXPECT_EQ(path, missing + "/3rovoduvo_" + qmr::Debug::getDumpTimestamp() + "_x_3x2.gray");
    EXPECT_FALSE(testfiles::exists(path));
    EXPECT_TRUE(zplat::logContains("dump " + path + " failed!"));
    zplat::stopLogCapture();
}

}  // namespace
