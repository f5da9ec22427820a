// The GL program-binary cache file through the renderer's starts: written on the first start, used on
// the next, and rebuilt or bypassed program by program for every kind of stale or damaged file.
// The file is checked against its layout, written out here: 120000 bytes, the header text, the count
// at 256, records {size, format, bytes} packed from 260.
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "render_fixture.h"
#include "utils/qmr_log.h"

namespace {

constexpr size_t kFileSize = 120000;
// The leading slash lets the name be appended to a folder path as it is; kFileName + 1 is the bare
// name that a folder listing shows.
constexpr const char* kFileName = "/ZeloPh4xRelightOGlBinaries.bin";
constexpr const char* kFirstVersion = "OpenCL 3.0 gpu 1.0";

// Little-endian, whatever the host: the bytes 04 01 00 00 give 260. The top byte is widened to
// unsigned first, as a value of 128 or more shifted into bit 31 would not fit an int. There is no
// bounds check, so at + 3 must lie inside b.
int32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}
[[maybe_unused]] void wr32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
// The text ends at the first zero byte or after 256 bytes, whichever comes first. The buffer must
// hold those 256 bytes unless a zero comes earlier.
std::string headerOf(const std::vector<uint8_t>& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), 256));
}
// Offset of record i (0-based) of a well-formed file.
size_t recordAt(const std::vector<uint8_t>& b, int i) {
    // Each step skips the 8 bytes of size and format plus the payload. With a first size of 100,
    // record 1 starts at 260 + 8 + 100 = 368. An i equal to the record count gives the end of the
    // packed data, which is how the padding is found.
    size_t at = 260;
    for (int k = 0; k < i; ++k) at += 8 + static_cast<size_t>(rd32(b, at));
    return at;
}

[[maybe_unused]] std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// A valid file as the first start writes it, for `version`.
void expectWrittenFile(const std::vector<uint8_t>& b, const std::string& version, bool withBinaries) {
    // The size is asserted first because the fixed offsets below are read without a check. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(kFileSize, b.size());
    EXPECT_EQ(version + "_ZeloPh4xRelightOGlBinaries_1.5.4", headerOf(b));
    for (size_t i = headerOf(b).size(); i < 256; ++i) ASSERT_EQ(0, b[i]) << "header padding at " << i;
    EXPECT_EQ(2, rd32(b, 256));
    const int32_t point = rd32(b, 260);
    const int32_t spot = rd32(b, recordAt(b, 1));
    if (withBinaries) {
        EXPECT_GT(point, 0);
        EXPECT_GT(spot, 0);
    } else {
        EXPECT_EQ(0, point);
        EXPECT_EQ(0, spot);
    }
    // Zero padding matters to the cases as well: behind the spot record it reads as a row of empty
    // records, each 8 bytes long with size 0.
    for (size_t i = recordAt(b, 2); i < kFileSize; ++i) ASSERT_EQ(0, b[i]) << "padding at " << i;
}

enum class From { Binary, Source };

// One way to treat the file between two starts, and what the second start must make of it. A case
// may lose one program and keep the other, so the two origins are stated separately.
struct CacheCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;  // null: the file is deleted
    const char* secondVersion;
    From point;
    From spot;
    bool rewritten;  // else the file stays as it was before the second start
};

[[maybe_unused]] void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

#ifndef ZELO_NO_BINARY_FORMATS
// The limits are hit exactly. RecordPastTheEnd claims 119733 bytes, and 260 + 8 + 119733 = 120001
// is one more than the file holds. Ten records are accepted and eleven are not. Damage inside one
// payload costs that program alone and leaves the file as it is, while a broken size, header or
// count sends both programs to source and has the file written again.
std::vector<CacheCase> cases() {
    // Not the same as a null damage: the file is written back with equal bytes instead of being
    // deleted.
    auto keep = [](std::vector<uint8_t>&) {};
    return {
        {"NextStartLoadsBoth", keep, kFirstVersion, From::Binary, From::Binary, false},
        {"NewDeviceVersionRewrites", keep, "OpenCL 3.0 gpu 2.0", From::Source, From::Source, true},
        {"MissingFileIsWritten", nullptr, kFirstVersion, From::Source, From::Source, true},
        {"CorruptedPointBinary",
         [](std::vector<uint8_t>& b) {
             // The payload starts at 268, behind the size at 260 and the format at 264. Both
             // fields stay intact, so the spot record is still found and only the point binary is
             // bad.
             for (int32_t i = 0; i < rd32(b, 260); i += 7) b[268 + i] ^= 0x5a;
         },
         kFirstVersion, From::Source, From::Binary, false},
        {"CorruptedSpotBinary",
         [](std::vector<uint8_t>& b) {
             const size_t at = recordAt(b, 1);
             // The offset is taken before the bytes change. Only payload bytes from at + 8 on are
             // flipped, so the record sizes still add up.
             for (int32_t i = 0; i < rd32(b, at); i += 5) b[at + 8 + i] ^= 0xff;
         },
         kFirstVersion, From::Binary, From::Source, false},
        {"UnknownBinaryFormat", [](std::vector<uint8_t>& b) { wr32(b, 264, 0x1234); }, kFirstVersion, From::Source,
         From::Binary, false},
        {"EmptyPointRecord",
         [](std::vector<uint8_t>& b) {
             // As a driver without binary formats writes it: size 0, the spot record right behind.
             const size_t spotAt = recordAt(b, 1);
             // The copy takes the 8 bytes of size and format along with the payload, because the
             // fill below wipes everything from 260 on.
             std::vector<uint8_t> spot(b.begin() + spotAt, b.begin() + recordAt(b, 2));
             std::fill(b.begin() + 260, b.end(), 0);
             // The point record is now 8 zero bytes, so record 1 starts at 260 + 8 + 0 = 268.
             std::copy(spot.begin(), spot.end(), b.begin() + 268);
         },
         kFirstVersion, From::Source, From::Binary, false},
        {"CountOfOne", [](std::vector<uint8_t>& b) { wr32(b, 256, 1); }, kFirstVersion, From::Binary, From::Source,
         false},
        {"TruncatedFile", [](std::vector<uint8_t>& b) { b.resize(kFileSize - 1); }, kFirstVersion, From::Source,
         From::Source, true},
        {"CutAfterTheHeader", [](std::vector<uint8_t>& b) { b.resize(300); }, kFirstVersion, From::Source,
         From::Source, true},
        {"EmptyFile", [](std::vector<uint8_t>& b) { b.clear(); }, kFirstVersion, From::Source, From::Source, true},
        {"OverlongFile", [](std::vector<uint8_t>& b) { b.push_back(0); }, kFirstVersion, From::Source, From::Source,
         true},
        {"CountAboveTen", [](std::vector<uint8_t>& b) { wr32(b, 256, 11); }, kFirstVersion, From::Source,
         From::Source, true},
        {"NegativeCount", [](std::vector<uint8_t>& b) { wr32(b, 256, -1); }, kFirstVersion, From::Source,
         From::Source, true},
        {"RecordPastTheEnd", [](std::vector<uint8_t>& b) { wr32(b, 260, 119733); }, kFirstVersion, From::Source,
         From::Source, true},
        {"NegativeRecordSize", [](std::vector<uint8_t>& b) { wr32(b, 260, -8); }, kFirstVersion, From::Source,
         From::Source, true},
        {"ThirdRecordPastTheEnd",
         [](std::vector<uint8_t>& b) {
             // The count of 3 turns the padding behind the spot record into a third record, whose
             // size is then set. Three record heads and 119000 bytes end at 260 + 24 + 119000 =
             // 119284, so the record passes the end once the two binaries together hold more than
             // 716 bytes.
             wr32(b, 256, 3);
             wr32(b, recordAt(b, 2), 119000);
         },
         kFirstVersion, From::Source, From::Source, true},
        {"TenRecordsEightEmpty", [](std::vector<uint8_t>& b) { wr32(b, 256, 10); }, kFirstVersion, From::Binary,
         From::Binary, false},
        {"HeaderWithoutEnd", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.begin() + 256, 'A'); },
         kFirstVersion, From::Source, From::Source, true},
    };
}
#endif

class GlCacheTest : public gltest::RenderFixture, public ::testing::WithParamInterface<CacheCase> {
protected:
    void SetUp() override {
        savedLevel = g_qmr_log_level;
        g_qmr_log_level = 4;  // the debug lines say where each program came from
        // The base class has to run first, since it provides the folder and the renderer used
        // below.
        gltest::RenderFixture::SetUp();
        // The first start of the test: a renderer of kFirstVersion on an empty folder.
        render->release();
        // The base class's own start may already have written a cache file. Without this the start
        // below could load it instead of building from source.
        unlink((folder + kFileName).c_str());
        render = makeRender(RelightConfig(), kFirstVersion);
    }
    void TearDown() override {
        // The level is put back last, so the base class's teardown still logs at the level of the
        // test.
        gltest::RenderFixture::TearDown();
        g_qmr_log_level = savedLevel;
    }
    // Both passes with the same inputs; their targets read back.
    std::vector<float> renderBoth(RelightRender& r) {
        gltest::ByteImage normal(kYIFormatR8G8B8, 512, 512, 3);
        gltest::ByteImage albedo(kYIFormatR8G8B8, 512, 512, 3);
        // Normal bytes run from 128 to 224, so every decoded component is above zero (2 * 128 /
        // 255 - 1 = 0.004) and no normal has length zero. Neither 97 nor 251 divides the 1536
        // bytes of a row, so neighbouring rows differ.
        for (size_t i = 0; i < normal.bytes.size(); ++i) {
            normal.bytes[i] = static_cast<uint8_t>(128 + (i % 97));
            albedo.bytes[i] = static_cast<uint8_t>(i % 251);
        }
        EXPECT_EQ(0, r.uploadNormalAlbedo(albedo.image, normal.image));
        LightParams params;
        gltest::viewportProjection(512, params.m_proj);
        r.mPointLightParams = params;
        r.mSpotLightParams = params;
        // The outer cosine lies below the cutoff, which gives the spot a soft edge 0.45 wide
        // instead of a hard step.
        r.mSpotLightParams.cutoff = 0.95f;
        r.mSpotLightParams.outer_cutoff = 0.5f;
        EXPECT_EQ(0, r.drawPointLight(gltest::fullQuad(512)));
        EXPECT_EQ(0, r.drawSpotLight(gltest::fullQuad(512)));
        std::vector<float> out = readTarget(r.pointFramebuffer(), 512);
        const std::vector<float> spot = readTarget(r.spotFramebuffer(), 512);
        // The point image comes first, 512 * 512 * 4 floats, and the spot image follows. A single
        // comparison of the result therefore covers both passes.
        out.insert(out.end(), spot.begin(), spot.end());
        return out;
    }
    int32_t savedLevel = 2;
};

void expectOrigin(const testlog::LogCapture& log, const char* program, From from) {
    const std::string binary = std::string("compileProgramFromBinBuffer ") + program + " program";
    const std::string source = std::string("createProgramFromCode ") + program + " program";
    // A binary that was tried and then replaced by a build from source logs both lines. That
    // counts as Source, so Binary also asks that the source line is missing.
    EXPECT_EQ(from == From::Binary, log.contains(binary) && !log.contains(source)) << program;
    EXPECT_EQ(from == From::Source, log.contains(source)) << program;
    EXPECT_TRUE(log.contains(std::string("create ") + program + " program success"));
}

#ifndef ZELO_NO_BINARY_FORMATS

TEST_P(GlCacheTest, SecondStart) {
    const CacheCase& c = GetParam();
    const std::string path = folder + kFileName;

    // First start (the fixture's renderer): nothing in the folder, both programs from source, the file
    // written once with both binaries.
    const std::vector<float> reference = renderBoth(*render);
    // The first renderer is released and destroyed before the file is read, so the second start
    // has nothing but the file to go by.
    render->release();
    render.reset();
    std::vector<uint8_t> bytes = gltest::readBytes(path);
    expectWrittenFile(bytes, kFirstVersion, true);
    ASSERT_EQ(std::vector<std::string>{kFileName + 1}, folderEntries(folder)) << "no temporary file is left";

    if (c.damage) {
        c.damage(bytes);
        gltest::writeBytes(path, bytes);
    } else {
        ASSERT_EQ(0, unlink(path.c_str()));
    }

    // The capture begins after the first start, whose source builds and file write would otherwise
    // satisfy or break the checks below.
    testlog::LogCapture log;
    render = makeRender(RelightConfig(), c.secondVersion);
    expectOrigin(log, "point_light", c.point);
    expectOrigin(log, "spot_light", c.spot);
    ASSERT_NE(0u, render->mPointLight.program);
    ASSERT_NE(0u, render->mSpotLight.program);
    EXPECT_EQ(c.rewritten, log.contains("write files to"));

    // Programs from binaries and from source draw the same.
    const std::vector<float> again = renderBoth(*render);
    ASSERT_EQ(reference.size(), again.size());
    size_t differing = 0;
    // Each comparison adds 0 or 1. The tolerance is far below one step of an 8-bit channel, 1 /
    // 255 = 0.0039.
    for (size_t i = 0; i < again.size(); ++i) differing += std::fabs(again[i] - reference[i]) > 1e-6f;
    EXPECT_EQ(0u, differing);

    const std::vector<uint8_t> after = gltest::readBytes(path);
    if (c.rewritten) {
        expectWrittenFile(after, c.secondVersion, true);
    } else {
        // Here bytes is the content after the damage, so even a damaged file must stay as it is.
        // The case that deletes the file is marked as rewritten and does not get here.
        EXPECT_TRUE(after == bytes) << "the file is left as it was";
    }
    EXPECT_EQ(std::vector<std::string>{kFileName + 1}, folderEntries(folder));
}

INSTANTIATE_TEST_SUITE_P(Files, GlCacheTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A cache folder that does not exist only costs the cache.
using GlCacheFolderTest = gltest::RenderFixture;

TEST_F(GlCacheFolderTest, MissingCacheFolderBuildsFromSource) {
    EXPECT_EQ(0, render->checkBinariesFile(folder.c_str())) << "the fixture's start wrote a valid file";
    render->release();
    testlog::LogCapture log;
    const std::string gone = folder + "/not/there";
    auto r = std::make_unique<RelightRender>(RelightConfig(), 0, 640, 480);
    Ph4xRelightInitParam param{};
    param.binPath = gone.c_str();
    // The start has to succeed even though the cache file can be neither read nor written: both
    // programs exist and the log names the path that failed.
    EXPECT_EQ(0, r->init(&param));
    EXPECT_NE(0u, r->mPointLight.program);
    EXPECT_NE(0u, r->mSpotLight.program);
    EXPECT_TRUE(log.contains("Error: failed to open " + gone + kFileName));
    EXPECT_EQ(3, r->checkBinariesFile(nullptr));
    EXPECT_EQ(3, r->checkBinariesFile(""));
    // A folder that is given but missing is told apart from no folder at all: 18 against 3.
    EXPECT_EQ(18, r->checkBinariesFile(gone.c_str()));
    r->release();
}

#else

// A driver without program-binary formats (MESA_SHADER_CACHE_DISABLE=true): the file holds two empty
// records, and every start builds both programs from source and renders as before.
TEST_F(GlCacheTest, WithoutBinaryFormatsEveryStartBuildsFromSource) {
    // The start value of -1 keeps a query that sets nothing from passing as zero formats.
    GLint formats = -1;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    ASSERT_EQ(0, formats) << "the test runs with MESA_SHADER_CACHE_DISABLE=true";
    const std::string path = folder + kFileName;
    const std::vector<float> reference = renderBoth(*render);
    render->release();
    const std::vector<uint8_t> bytes = gltest::readBytes(path);
    expectWrittenFile(bytes, kFirstVersion, false);

    testlog::LogCapture log;
    render = makeRender(RelightConfig(), kFirstVersion);
    expectOrigin(log, "point_light", From::Source);
    expectOrigin(log, "spot_light", From::Source);
    // Two records of size 0 form a valid file, so the second start has no reason to write it
    // again.
    EXPECT_FALSE(log.contains("write files to"));
    const std::vector<float> again = renderBoth(*render);
    ASSERT_EQ(reference.size(), again.size());
    size_t differing = 0;
    size_t outOfRange = 0;
    for (size_t i = 0; i < again.size(); ++i) {
        // Both runs are built from the same source by the same driver, so the values are compared
        // exactly, without the tolerance of SecondStart.
        differing += again[i] != reference[i];
        const bool alpha = i % 4 == 3;
        // Every fourth float is alpha and must be 1. The colours must lie within the bounds 0.001
        // and 0.999 that the light programs clamp to.
        outOfRange += alpha ? again[i] != 1.0f : (again[i] < 0.001f || again[i] > 0.999f);
    }
    EXPECT_EQ(0u, differing);
    EXPECT_EQ(0u, outOfRange);
    // Compares the red of texel (0, 0) with that of texel (300, 200) in the point image. A flat
    // image would pass both counts above.
    EXPECT_NE(again[0], again[4 * 300 + 4 * 512 * 200]) << "the passes light the image";
    EXPECT_TRUE(gltest::readBytes(path) == bytes);
}

#endif

}  // namespace
