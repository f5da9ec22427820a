// The program-binary cache file as plain bytes: made-up files built here from the layout, read by
// the codec; the codec's own files compared with the same layout.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "ocl_base/framework/OclBinaryCache.h"
#include "ocl_test_util.h"

namespace {

using oclcache::Error;

// The fixed size of a cache file. 256 header bytes and a 4-byte count come first; each record then
// takes 260 bytes plus its binary.
constexpr size_t kFile = 120000;
const std::string kTag = "ZeloPh4xRelightOclBinaries_1.0.5006";
const std::string kDriver = "3_1_Debian_3_1-3+deb12u1";
const std::string kHeader = kDriver + "_" + kTag;
// The programs a file must contain, in any order; a missing, extra or repeated name is an error.
const std::vector<std::string> kPrograms = {"relight", "rotate_rgb"};

using ocltest::cacheFile;
using ocltest::RawRecord;

RawRecord rec(const std::string& name, size_t n, unsigned char fill) { return ocltest::record(name, n, fill); }

std::vector<unsigned char> makeFile(const std::string& header, int32_t count, const std::vector<RawRecord>& records,
                                    size_t fileSize = kFile) {
    return cacheFile(header, count, records, fileSize);
}

struct Case {
    const char* what;
    std::vector<unsigned char> file;
    Error expected;
};

TEST(OclCacheCodec, ReadsValidFilesAndRejectsEveryDamage) {
    const RawRecord relight = rec("relight", 1000, 0x11);
    const RawRecord rotate = rec("rotate_rgb", 700, 0x22);
    // A record that claims one byte more than the file has left after it.
    const int32_t pastEnd = static_cast<int32_t>(kFile - 260 - (260 + 1000) - 260 + 1);
    // pastEnd works out to 120000 - 260 - 1260 - 260 + 1 = 118221, so 118220 bytes still fit. With
    // a count of 3 after such a full file there is no room for another record's size and name,
    // which is reported as a size error. A count of 11 is one above the limit of ten records.
    const std::vector<Case> cases = {
        {"valid", makeFile(kHeader, 2, {relight, rotate}), Error::kNone},
        {"valid, other record order", makeFile(kHeader, 2, {rotate, relight}), Error::kNone},
        {"empty binaries", makeFile(kHeader, 2, {rec("relight", 0, 0), rec("rotate_rgb", 0, 0)}), Error::kNone},
        {"empty file", {}, Error::kWrongSize},
        {"short file", makeFile(kHeader, 2, {relight, rotate}, kFile - 1), Error::kWrongSize},
        {"long file", makeFile(kHeader, 2, {relight, rotate}, kFile + 1), Error::kWrongSize},
        {"header only", makeFile(kHeader, 2, {relight, rotate}, 256), Error::kWrongSize},
        {"other driver", makeFile("3_0_Other_" + kTag, 2, {relight, rotate}), Error::kHeader},
        {"other version tag", makeFile(kDriver + "_ZeloPh4xRelightOclBinaries_1.0.5005", 2, {relight, rotate}),
         Error::kHeader},
        {"header without terminator", makeFile(std::string(256, 'h'), 2, {relight, rotate}), Error::kHeader},
        {"count 0", makeFile(kHeader, 0, {relight, rotate}), Error::kCount},
        {"count -1", makeFile(kHeader, -1, {relight, rotate}), Error::kCount},
        {"count 11", makeFile(kHeader, 11, {relight, rotate}), Error::kCount},
        {"count INT_MIN", makeFile(kHeader, INT32_MIN, {relight, rotate}), Error::kCount},
        {"negative size", makeFile(kHeader, 2, {relight, {-1, "rotate_rgb", {}}}), Error::kRecordSize},
        {"size INT_MIN", makeFile(kHeader, 2, {{INT32_MIN, "relight", {}}, rotate}), Error::kRecordSize},
        {"size INT_MAX", makeFile(kHeader, 2, {{INT32_MAX, "relight", {}}, rotate}), Error::kRecordSize},
        {"record past the end by one byte", makeFile(kHeader, 2, {relight, {pastEnd, "rotate_rgb", {}}}),
         Error::kRecordSize},
        {"record exactly to the end", makeFile(kHeader, 2, {relight, {pastEnd - 1, "rotate_rgb", {}}}), Error::kNone},
        {"count beyond the records", makeFile(kHeader, 3, {relight, {pastEnd - 1, "rotate_rgb", {}}}),
         Error::kRecordSize},
        {"name without terminator", makeFile(kHeader, 2, {relight, {10, std::string(256, 'r'), {}}}),
         Error::kNameUnterminated},
        {"name with a suffix", makeFile(kHeader, 2, {relight, rec("rotate_rgb2", 10, 0)}), Error::kNameUnknown},
        {"name cut short", makeFile(kHeader, 2, {relight, rec("rotate", 10, 0)}), Error::kNameUnknown},
        {"empty name", makeFile(kHeader, 2, {relight, rec("", 10, 0)}), Error::kNameUnknown},
        {"duplicate name", makeFile(kHeader, 2, {relight, relight}), Error::kNameDuplicate},
        {"program missing", makeFile(kHeader, 1, {relight}), Error::kProgramMissing},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so anything found in it was put there by this decode.
        std::vector<oclcache::Record> records;
        // For the empty file data() may be null, so the size has to be checked before any byte is
        // read.
        EXPECT_EQ(oclcache::decode(c.file.data(), c.file.size(), kHeader, kPrograms, &records), c.expected) << c.what;
        if (c.expected != Error::kNone) {
            // A late error must not leave earlier records behind: in the duplicate case the first
            // record is valid, yet nothing may be returned.
            EXPECT_TRUE(records.empty()) << c.what;
        }
    }
}

TEST(OclCacheCodec, DecodedRecordsAreTheFilesBytes) {
    // The records are stored in the reverse order of kPrograms, which shows that decoding keeps
    // the file's order.
    const auto file = makeFile(kHeader, 2, {rec("rotate_rgb", 5, 0x22), rec("relight", 3, 0x11)});
    std::vector<oclcache::Record> records;
    ASSERT_EQ(oclcache::decode(file.data(), file.size(), kHeader, kPrograms, &records), Error::kNone);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "rotate_rgb");
    EXPECT_EQ(records[0].binary, std::vector<unsigned char>(5, 0x22));
    EXPECT_EQ(records[1].name, "relight");
    EXPECT_EQ(records[1].binary, std::vector<unsigned char>(3, 0x11));
}

TEST(OclCacheCodec, EncodeLaysOutTheFormatAndRoundTrips) {
    struct Trip {
        const char* what;
        std::string driver;
        std::vector<size_t> sizes;  // one record a size, named p0, p1, ...
        // What encode must return: false when the records are too many or too large for one file.
        bool fits;
    };
    // 10 records of 260 + binary bytes each; 117140 binary bytes fill the 119740 bytes exactly.
    const std::vector<size_t> full = {11714, 11714, 11714, 11714, 11714, 11714, 11714, 11714, 11714, 11714};
    // One extra byte brings the records to 119741 bytes, one more than the file has left after its
    // header and count.
    std::vector<size_t> overfull = full;
    overfull[9] += 1;
    const std::vector<Trip> trips = {
        {"two records", kDriver, {1000, 700}, true},
        {"one empty record", kDriver, {0}, true},
        {"ten records filling the file", kDriver, full, true},
        {"one byte too many", kDriver, overfull, false},
        {"eleven records", kDriver, std::vector<size_t>(11, 1), false},
        {"header cut at 255 characters", std::string(300, 'd'), {1000, 700}, true},
        {"driver version of 219 characters", std::string(219, 'd'), {1}, true},
    };
    for (const Trip& t : trips) {
        std::vector<oclcache::Record> records;
        std::vector<RawRecord> raw;
        std::vector<std::string> names;
        uint64_t total = 0;
        for (size_t i = 0; i < t.sizes.size(); ++i) {
            const std::string name = "p" + std::to_string(i);
            names.push_back(name);
            // The fill i + 1 differs for each record and is never 0, so swapped binaries would be
            // noticed.
            records.push_back({name, std::vector<unsigned char>(t.sizes[i], static_cast<unsigned char>(i + 1))});
            raw.push_back(rec(name, t.sizes[i], static_cast<unsigned char>(i + 1)));
            // The total covers the records alone, without the 260 bytes before them: sizes 1000
            // and 700 give 520 + 1700 = 2220.
            total += 260 + t.sizes[i];
        }
        // Header as the format makes it: "%s_%s", cut to 255 characters.
        const std::string header = (t.driver + "_" + kTag).substr(0, 255);
        EXPECT_EQ(oclcache::makeHeader(t.driver), header) << t.what;

        std::vector<unsigned char> image;
        uint64_t needed = 0;
        ASSERT_EQ(oclcache::encode(header, records, &image, &needed), t.fits) << t.what;
        // The needed size is reported on refusal as well. Eleven one-byte records need only 2871
        // bytes, so they are refused for their number and not for their size.
        EXPECT_EQ(needed, total) << t.what;
        // After a refusal there is no image to compare or decode.
        if (!t.fits) continue;
        // Compares the whole file, including the unused bytes after the last record.
        EXPECT_EQ(image, makeFile(header, static_cast<int32_t>(raw.size()), raw)) << t.what;
        std::vector<oclcache::Record> back;
        ASSERT_EQ(oclcache::decode(image.data(), image.size(), oclcache::makeHeader(t.driver), names, &back),
                  Error::kNone)
            << t.what;
        ASSERT_EQ(back.size(), records.size()) << t.what;
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].name, records[i].name) << t.what;
            EXPECT_EQ(back[i].binary, records[i].binary) << t.what;
        }
    }
    // The tag itself is cut when the driver version is longer than 219 characters.
    EXPECT_EQ(oclcache::makeHeader(std::string(220, 'd')), std::string(220, 'd') + "_" + kTag.substr(0, 34));
}

TEST(OclCacheCodec, OnePathForEveryFolderLength) {
    // At 600 characters the folder would expose a path that gets cut to a short fixed length.
    const std::string longFolder(600, 'f');
    EXPECT_EQ(oclcache::cachePath("/data/cache"), "/data/cache/ZeloPh4xRelightOclBinaries.bin");
    EXPECT_EQ(oclcache::cachePath(longFolder), longFolder + "/ZeloPh4xRelightOclBinaries.bin");
}

class OclCacheFile : public ::testing::Test {
protected:
    // Must stay above path_: members are initialised in declaration order, and path_ is built from
    // this folder.
    ocltest::TempDir dir_{"cache_file"};
    std::string path_ = oclcache::cachePath(dir_.path());
};

TEST_F(OclCacheFile, WritesThroughATemporaryFileAndReadsBack) {
    const auto first = makeFile(kHeader, 2, {rec("relight", 10, 1), rec("rotate_rgb", 20, 2)});
    const auto second = makeFile(kHeader, 2, {rec("relight", 30, 3), rec("rotate_rgb", 40, 4)});
    ASSERT_TRUE(oclcache::writeFileAtomically(path_, first));
    // The second write goes over an existing file. The contents differ in size and fill, so
    // leftovers of the first would show in the comparison.
    ASSERT_TRUE(oclcache::writeFileAtomically(path_, second));
    std::vector<unsigned char> back;
    ASSERT_EQ(oclcache::readFile(path_, &back), Error::kNone);
    EXPECT_EQ(back, second);
    // Nothing but the cache file is left in the folder.
    EXPECT_EQ(dir_.listing(), std::vector<std::string>{ocltest::kCacheName});
}

TEST_F(OclCacheFile, ReadReportsMissingShortAndLongFiles) {
    std::vector<unsigned char> back;
    // Has to come before the loop, while the folder is still without a cache file.
    EXPECT_EQ(oclcache::readFile(path_, &back), Error::kOpenFailed);
    // Nothing, one byte short, one byte long and far too long: any size other than 120000 is
    // refused, whatever the bytes are.
    for (size_t size : {size_t{0}, kFile - 1, kFile + 1, kFile + 5000}) {
        ASSERT_TRUE(ocltest::writeBytes(path_, std::vector<unsigned char>(size, 7)));
        EXPECT_EQ(oclcache::readFile(path_, &back), Error::kWrongSize) << size;
    }
    // A folder that does not exist: the write fails and leaves nothing behind.
    EXPECT_FALSE(oclcache::writeFileAtomically(dir_.file("missing/x.bin"), makeFile(kHeader, 0, {})));
}

}  // namespace
