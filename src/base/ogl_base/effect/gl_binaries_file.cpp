/*
 * Builds, checks, reads and writes the fixed-size image in which GL program binaries are cached.
 * Saving goes from packGlBinFile, which lays out header, count and records in memory, to
 * writeFileReplacing; loading goes from readGlBinFile to parseGlBinFile, which compares the stored
 * header with a freshly built one. Nothing is kept between calls. Parsed records point into the
 * caller's buffer, so that buffer has to outlive the view.
 */
#include "base/ogl_base/effect/gl_binaries_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters: 04 01 00 00 gives 260.
uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void writeLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

std::string glBinHeaderText(const std::string& deviceVersion) {
    std::string header = deviceVersion + "_" + kGlBinVersionTag;
    // One byte of the field stays free for the NUL. The tag with its underscore takes 33
    // characters, so a device version longer than 222 starts to cut the tag's end.
    if (header.size() > static_cast<size_t>(kGlBinHeaderSize - 1)) header.resize(kGlBinHeaderSize - 1);
    return header;
}

std::string glBinFilePath(const std::string& folder) { return folder + "/" + kGlBinFileName + ".bin"; }

const char* glBinCheckText(GlBinCheck check) {
    switch (check) {
        case GlBinCheck::Valid: return "valid";
        case GlBinCheck::WrongSize: return "wrong file size";
        case GlBinCheck::NoHeaderText: return "header without end";
        case GlBinCheck::OtherVersion: return "other binary version";
        case GlBinCheck::BadCount: return "bad record count";
        case GlBinCheck::BadRecord: return "record out of bounds";
    }
    return "unknown";
}

GlBinCheck parseGlBinFile(const uint8_t* data, size_t size, const std::string& expectedHeader, GlBinFileView* out) {
    if (out != nullptr) *out = GlBinFileView();
    // The exact size is checked first because the reads at fixed offsets below rely on it.
    if (data == nullptr || size != static_cast<size_t>(kGlBinFileSize)) return GlBinCheck::WrongSize;
    const void* nul = std::memchr(data, 0, kGlBinHeaderSize);
    if (nul == nullptr) return GlBinCheck::NoHeaderText;
    std::string header(reinterpret_cast<const char*>(data), static_cast<const uint8_t*>(nul) - data);
    if (out != nullptr) out->header = header;
    if (header != expectedHeader) return GlBinCheck::OtherVersion;

    const int32_t count = static_cast<int32_t>(readLe32(data + kGlBinCountOffset));
    // The count is read as signed, so FF FF FF FF becomes -1 and is refused here, before it can
    // index records.
    if (count < 0 || count > kGlBinMaxRecords) return GlBinCheck::BadCount;
    // Records are collected locally and copied out only after the last one passes, so a bad third
    // record does not leave two usable ones in out.
    GlBinRecord records[kGlBinMaxRecords];
    int64_t offset = kGlBinRecordsOffset;
    for (int32_t i = 0; i < count; ++i) {
        if (offset + 8 > kGlBinFileSize) return GlBinCheck::BadRecord;
        const int32_t recordSize = static_cast<int32_t>(readLe32(data + offset));
        // Compares with the space left rather than adding to the offset. The first record, at 260,
        // may hold at most 120000 - 268 = 119732 bytes.
        if (recordSize < 0 || recordSize > kGlBinFileSize - (offset + 8)) return GlBinCheck::BadRecord;
        records[i].size = recordSize;
        records[i].format = readLe32(data + offset + 4);
        records[i].bytes = recordSize > 0 ? data + offset + 8 : nullptr;
        offset += 8 + static_cast<int64_t>(recordSize);
    }
    if (out != nullptr) {
        out->count = count;
        for (int32_t i = 0; i < count; ++i) out->records[i] = records[i];
    }
    return GlBinCheck::Valid;
}

bool packGlBinFile(const std::string& header, int32_t count, const GlBinRecord* records, std::vector<uint8_t>* out) {
    out->clear();
    if (count < 0 || count > kGlBinMaxRecords || (count > 0 && records == nullptr)) return false;
    // Adds up all sizes before anything is written; 64 bits hold ten sizes near the 32-bit limit
    // without overflow.
    int64_t end = kGlBinRecordsOffset;
    for (int32_t i = 0; i < count; ++i) {
        if (records[i].size < 0 || (records[i].size > 0 && records[i].bytes == nullptr)) return false;
        end += 8 + static_cast<int64_t>(records[i].size);
    }
    if (end > kGlBinFileSize) return false;

    // The zero fill also supplies the header's NUL and the tail after the last record.
    out->assign(kGlBinFileSize, 0);
    uint8_t* image = out->data();
    std::memcpy(image, header.data(), std::min(header.size(), static_cast<size_t>(kGlBinHeaderSize - 1)));
    writeLe32(image + kGlBinCountOffset, static_cast<uint32_t>(count));
    size_t offset = kGlBinRecordsOffset;
    for (int32_t i = 0; i < count; ++i) {
        writeLe32(image + offset, static_cast<uint32_t>(records[i].size));
        writeLe32(image + offset + 4, records[i].format);
        if (records[i].size > 0) std::memcpy(image + offset + 8, records[i].bytes, records[i].size);
        offset += 8 + static_cast<size_t>(records[i].size);
    }
    return true;
}

bool readGlBinFile(const std::string& path, std::vector<uint8_t>* bytes) {
    bytes->clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bytes->resize(kGlBinFileSize + 1);
    const size_t got = std::fread(bytes->data(), 1, bytes->size(), file);
    // The error state has to be read before fclose, which ends the stream's life.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    bytes->resize(failed ? 0 : got);
    return !failed;
}

bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the six X in place, so temp holds the real name for the rename and unlink
    // below.
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            // Reached on a zero-byte write or a real error; a write interrupted by a signal
            // (EINTR) is simply tried again.
            ok = false;
        }
    }
    // mkstemp creates the file for its owner only, hence the mode change. The flush comes before
    // the rename so that the final name does not get ahead of the data.
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close stands first in the expression so that it runs even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
