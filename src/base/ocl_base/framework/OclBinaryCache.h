// The OpenCL program-binary cache file: layout, path, reader and writer. The file is outside input:
// the reader checks every length against what is left of one read of the whole file before any
// byte of it is used.
//
// Layout (120000 bytes, integers little-endian):
//   0    256  header text "<driver version>_<version tag>", NUL-terminated, cut to 255 characters
//   256  4    count of records (1 to 10)
//   260  ...  records back to back: size (4), program name (256, NUL-terminated), size bytes of binary
//   ...       zero up to the end of the file
#ifndef OCL_BASE_FRAMEWORK_OCL_BINARY_CACHE_H
#define OCL_BASE_FRAMEWORK_OCL_BINARY_CACHE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oclcache {

constexpr std::size_t kFileSize = 120000;
constexpr std::size_t kHeaderSize = 256;
constexpr std::size_t kNameSize = 256;
constexpr std::size_t kRecordHeadSize = 4 + kNameSize;
constexpr std::size_t kRecordsOffset = kHeaderSize + 4;
constexpr std::size_t kRecordsCapacity = kFileSize - kRecordsOffset;  // 119740
constexpr int kMaxRecords = 10;
constexpr const char* kFileStem = "ZeloPh4xRelightOclBinaries";
constexpr const char* kVersionTag = "ZeloPh4xRelightOclBinaries_1.0.5006";

struct Record {
    std::string name;
    std::vector<unsigned char> binary;
};

// Why a file was refused (kNone: it is valid).
enum class Error {
    kNone,
    kOpenFailed,      // the file does not open or cannot be read
    kWrongSize,       // not exactly kFileSize bytes (cut short, or something else)
    kHeader,          // header unterminated or made for another driver or version
    kCount,           // count outside 1 to 10
    kRecordSize,      // a negative size, or a record running past the end of the file
    kNameUnterminated,
    kNameUnknown,     // a name that is not one of the registered programs
    kNameDuplicate,
    kProgramMissing,  // a registered program without a record
};
const char* errorText(Error error);

// The header the writer puts and the reader expects: "%s_%s" of the driver version and the version
// tag, cut to 255 characters.
std::string makeHeader(const std::string& driverVersion);

// The cache file's path in `folder` ("<folder>/ZeloPh4xRelightOclBinaries.bin"), formed in one place
// for reading, checking and writing; never cut short.
std::string cachePath(const std::string& folder);

// The header text of a file image (up to its first NUL within the header field), for log lines.
std::string headerText(const unsigned char* data, std::size_t size);

// Checks a whole file image and, when it is valid, returns its records in file order. Valid means:
// exactly kFileSize bytes, the expected header, a count of 1 to 10, every record inside the file,
// every name terminated and one of `programs`, each of `programs` exactly once.
Error decode(const unsigned char* data, std::size_t size, const std::string& expectedHeader,
             const std::vector<std::string>& programs, std::vector<Record>* records);

// Lays out a file image of kFileSize bytes. False (nothing laid out) when there are more than 10
// records, a name does not fit its field, or the records need more than kRecordsCapacity bytes;
// `needed` then receives the bytes the records need.
bool encode(const std::string& header, const std::vector<Record>& records, std::vector<unsigned char>* image,
            std::uint64_t* needed = nullptr);

// Reads the whole file (at most kFileSize + 1 bytes, so that a longer file shows as the wrong size).
Error readFile(const std::string& path, std::vector<unsigned char>* image);

// Writes `image` through a temporary file in the same folder, renamed over `path` once complete, so
// an interrupted write leaves the old file or none.
bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& image);

}  // namespace oclcache

#endif
