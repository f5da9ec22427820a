// The GL program-binary cache file: always kGlBinFileSize bytes, little-endian. A 256-byte header text
// ("<device version>_ZeloPh4xRelightOGlBinaries_1.5.4", NUL-terminated, zero-filled), a signed 32-bit
// record count at 256, then the records packed from 260 (signed 32-bit size, unsigned 32-bit binary
// format, the binary), then zeros. The file is outside input: parseGlBinFile validates the whole
// image before anything of it is used. No GL here.
#ifndef OGL_BASE_EFFECT_GL_BINARIES_FILE_H
#define OGL_BASE_EFFECT_GL_BINARIES_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t kGlBinFileSize = 120000;
constexpr int32_t kGlBinHeaderSize = 256;
constexpr int32_t kGlBinCountOffset = 256;
constexpr int32_t kGlBinRecordsOffset = 260;
constexpr int32_t kGlBinMaxRecords = 10;
constexpr const char* kGlBinFileName = "ZeloPh4xRelightOGlBinaries";
constexpr const char* kGlBinVersionTag = "ZeloPh4xRelightOGlBinaries_1.5.4";

// One record; `bytes` points into the buffer it was parsed from (or is given to pack).
struct GlBinRecord {
    int32_t size = 0;
    uint32_t format = 0;
    const uint8_t* bytes = nullptr;
};

struct GlBinFileView {
    std::string header;  // the header text up to its NUL
    int32_t count = 0;
    GlBinRecord records[kGlBinMaxRecords];
};

enum class GlBinCheck {
    Valid,
    WrongSize,     // not exactly kGlBinFileSize bytes
    NoHeaderText,  // no NUL within the header field
    OtherVersion,  // header text differs from the expected one
    BadCount,      // count below 0 or above kGlBinMaxRecords
    BadRecord      // a record's size is negative or runs past the end of the file
};

// "<device version>_<version tag>", cut to 255 characters.
std::string glBinHeaderText(const std::string& deviceVersion);
// "<folder>/ZeloPh4xRelightOGlBinaries.bin".
std::string glBinFilePath(const std::string& folder);
// Readable reason of a check result.
const char* glBinCheckText(GlBinCheck check);

// Validates size, header text, version, count and every record; fills `out` (when not null) only
// with what a valid file holds. The header text is filled whenever the header field has a NUL.
GlBinCheck parseGlBinFile(const uint8_t* data, size_t size, const std::string& expectedHeader, GlBinFileView* out);

// The file image of `count` records: false (out cleared) when count is outside 0..kGlBinMaxRecords,
// a size is negative, a non-empty record has no bytes, or the records do not fit.
bool packGlBinFile(const std::string& header, int32_t count, const GlBinRecord* records, std::vector<uint8_t>* out);

// Reads at most kGlBinFileSize + 1 bytes (enough to see an overlong file); false when the file does
// not open or a read fails.
bool readGlBinFile(const std::string& path, std::vector<uint8_t>* bytes);
// Writes a temporary file in the same folder, flushes it to disk and renames it over `path`, so
// that an interrupted write leaves the old file or none. False (and no temporary left) on failure.
bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes);

#endif
