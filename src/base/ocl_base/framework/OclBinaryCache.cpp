/*
 * Packs program binaries into one fixed-size image and takes them apart again. Writing goes from
 * encode, which lays out header and records in memory, to writeFileAtomically, which puts the
 * image on disk. Reading goes from readFile to decode, which hands out records after the image has
 * passed its checks. The functions share no state; writer and reader agree through makeHeader,
 * cachePath and the layout constants, so a layout change has to be made in encode and decode
 * together.
 */
#include "OclBinaryCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace oclcache {

namespace {
// Assembling the value byte by byte makes the result independent of the host's byte order and
// alignment. Bytes 04 01 00 00 give 260; FF FF FF FF gives -1, which decode refuses both as a
// count and as a size.
std::int32_t readInt32(const unsigned char* p) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    std::int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

void writeInt32(unsigned char* p, std::int32_t s) {
    std::uint32_t v;
    std::memcpy(&v, &s, sizeof v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The text of a NUL-terminated field, or false when the field holds no NUL.
bool fieldText(const unsigned char* field, std::size_t size, std::string* text) {
    // Searching at most size bytes keeps an unterminated field from running on into the bytes
    // after it.
    const void* end = std::memchr(field, '\0', size);
    if (end == nullptr) return false;
    text->assign(reinterpret_cast<const char*>(field), static_cast<const unsigned char*>(end) - field);
    return true;
}
}  // namespace

const char* errorText(Error error) {
    switch (error) {
        case Error::kNone: return "valid";
        case Error::kOpenFailed: return "cannot be read";
        case Error::kWrongSize: return "wrong file size";
        case Error::kHeader: return "header of another driver or version";
        case Error::kCount: return "record count out of range";
        case Error::kRecordSize: return "record size out of range";
        case Error::kNameUnterminated: return "record name unterminated";
        case Error::kNameUnknown: return "record of an unknown program";
        case Error::kNameDuplicate: return "program recorded twice";
        case Error::kProgramMissing: return "program missing";
    }
    return "unknown";
}

std::string makeHeader(const std::string& driverVersion) {
    char header[kHeaderSize];
    std::snprintf(header, sizeof header, "%s_%s", driverVersion.c_str(), kVersionTag);
    return header;
}

std::string cachePath(const std::string& folder) { return folder + "/" + kFileStem + ".bin"; }

// Also works on images that decode has refused: a file shorter than the header field is searched
// over its real length, and a field without a NUL is returned whole.
std::string headerText(const unsigned char* data, std::size_t size) {
    const std::size_t n = size < kHeaderSize ? size : kHeaderSize;
    const void* end = std::memchr(data, '\0', n);
    return std::string(reinterpret_cast<const char*>(data),
                       end != nullptr ? static_cast<const unsigned char*>(end) - data : n);
}

Error decode(const unsigned char* data, std::size_t size, const std::string& expectedHeader,
             const std::vector<std::string>& programs, std::vector<Record>* records) {
    // Cleared first and filled at the very end, so the caller gets either the complete set or an
    // empty vector.
    records->clear();
    if (data == nullptr || size != kFileSize) return Error::kWrongSize;
    std::string header;
    if (!fieldText(data, kHeaderSize, &header) || header != expectedHeader) return Error::kHeader;
    const std::int32_t count = readInt32(data + kHeaderSize);
    if (count < 1 || count > kMaxRecords) return Error::kCount;

    std::vector<Record> found;
    std::vector<bool> seen(programs.size(), false);
    std::size_t offset = kRecordsOffset;
    for (std::int32_t i = 0; i < count; ++i) {
        // offset never exceeds kFileSize, so the differences below cannot wrap.
        if (kFileSize - offset < kRecordHeadSize) return Error::kRecordSize;
        const std::int32_t recordSize = readInt32(data + offset);
        // For the first record, at offset 260, 120000 - 260 - 260 = 119480 bytes are left for the
        // binary, so a size of 119481 is refused. Once this passes, the name field and the binary
        // read below lie inside the image.
        if (recordSize < 0 || static_cast<std::uint64_t>(recordSize) > kFileSize - offset - kRecordHeadSize) {
            return Error::kRecordSize;
        }
        Record record;
        if (!fieldText(data + offset + 4, kNameSize, &record.name)) return Error::kNameUnterminated;
        std::size_t index = 0;
        while (index < programs.size() && programs[index] != record.name) ++index;
        if (index == programs.size()) return Error::kNameUnknown;
        if (seen[index]) return Error::kNameDuplicate;
        // The count alone would let a repeated program hide a missing one; the marks catch the
        // repeat above and the gap after the loop.
        seen[index] = true;
        const unsigned char* binary = data + offset + kRecordHeadSize;
        record.binary.assign(binary, binary + recordSize);
        found.push_back(std::move(record));
        offset += kRecordHeadSize + static_cast<std::size_t>(recordSize);
    }
    for (bool s : seen) {
        if (!s) return Error::kProgramMissing;
    }
    *records = std::move(found);
    return Error::kNone;
}

bool encode(const std::string& header, const std::vector<Record>& records, std::vector<unsigned char>* image,
            std::uint64_t* needed) {
    // Summed in 64 bits and reported before the limits are checked, so a caller can log the size
    // of a set that does not fit. Binaries of 1000 and 2000 bytes need 260 + 1000 + 260 + 2000 =
    // 3520.
    std::uint64_t total = 0;
    for (const Record& r : records) total += kRecordHeadSize + static_cast<std::uint64_t>(r.binary.size());
    if (needed != nullptr) *needed = total;
    if (records.size() > static_cast<std::size_t>(kMaxRecords) || total > kRecordsCapacity) return false;
    for (const Record& r : records) {
        if (r.name.size() >= kNameSize) return false;
    }
    // The zero fill supplies the NUL after the header and after the names, which is why the header
    // copy stops at 255 bytes and names must be shorter than 256.
    image->assign(kFileSize, 0);
    unsigned char* out = image->data();
    std::memcpy(out, header.data(), header.size() < kHeaderSize ? header.size() : kHeaderSize - 1);
    writeInt32(out + kHeaderSize, static_cast<std::int32_t>(records.size()));
    std::size_t offset = kRecordsOffset;
    for (const Record& r : records) {
        writeInt32(out + offset, static_cast<std::int32_t>(r.binary.size()));
        std::memcpy(out + offset + 4, r.name.data(), r.name.size());
        if (!r.binary.empty()) std::memcpy(out + offset + kRecordHeadSize, r.binary.data(), r.binary.size());
        offset += kRecordHeadSize + r.binary.size();
    }
    return true;
}

Error readFile(const std::string& path, std::vector<unsigned char>* image) {
    image->clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return Error::kOpenFailed;
    image->resize(kFileSize + 1);
    const std::size_t got = std::fread(image->data(), 1, image->size(), file);
    // The error flag has to be taken before fclose, after which the stream no longer exists.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    image->resize(got);
    if (failed) return Error::kOpenFailed;
    return got == kFileSize ? Error::kNone : Error::kWrongSize;
}

bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& image) {
    // mkstemp replaces the six X characters in place with a unique suffix, so two writers do not
    // share a temporary file.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < image.size()) {
        // A write may take fewer bytes than offered, so done advances by what was taken. A result
        // of 0 counts as a failure, which keeps the loop from spinning.
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ok = false;
        }
    }
    // mkstemp makes the file accessible to its owner alone, hence the new mode. The fsync comes
    // before the rename so that the final name is not given to data still waiting to reach the
    // disk.
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // The close stands left of the && so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace oclcache
