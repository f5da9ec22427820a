// File-system helpers of the utility library: sizes, whole-file reads and writes, file entries and
// path names. Byte counts are signed 64-bit; no operation throws.
#ifndef QMR_UTILS_QMR_FILE_H
#define QMR_UTILS_QMR_FILE_H

#include <cstdint>
#include <string>

#include "utils/qmr_export.h"

namespace qmr {

// A path accepted by mkdir, dirname and basename has 1 to FILE_NAME_LEN - 1 characters.
constexpr size_t FILE_NAME_LEN = 256;

// Result of the byte-count operations for bad arguments: negative, so that it is never mistaken for
// a byte count (YDKResultInvalidParam, negated).
constexpr long kFileOpsInvalidParam = -3;

class QMR_EXPORT FileOps {
public:
    // Length of a regular file; 0 when it cannot be opened or read (a folder, a missing file);
    // kFileOpsInvalidParam for an empty path.
    static long size(const std::string& filepath);
    // Reads the whole file into buff; its length, 0 when it cannot be read or is longer than
    // buffsize (then buff is untouched); kFileOpsInvalidParam for bad arguments.
    static long read(const std::string& filepath, void* buff, long buffsize);
    // Writes (or appends) size bytes; size on success, 0 when the file could not be opened (a pipe
    // without a reader included, which does not block) or the bytes could not all be written;
    // kFileOpsInvalidParam for bad arguments.
    static long write(const std::string& filepath, const void* buff, long size, bool append = false);
    // Makes sure a file entry exists at the path (created empty, an existing file is kept as it is):
    // 0, 18 when the path cannot be opened for writing, 3 for an empty or over-long path.
    static int mkdir(const std::string& fullpath);
    // Text before the last '/' (empty when that is the first character); a path without '/' is
    // returned whole; empty for a path outside 1 to 255 characters.
    static std::string dirname(const std::string& fullpath);
    // Text after the last '/' (empty when the path ends with '/'); a path without '/' is returned
    // whole; empty for a path outside 1 to 255 characters.
    static std::string basename(const std::string& fullpath);
};

// A whole file read into a buffer the reader owns: data is null and size 0 when nothing was read.
class QMR_EXPORT FileReader {
public:
    explicit FileReader(const std::string& filepath);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    uint8_t* data = nullptr;  // exactly size bytes, no terminating zero
    long size = 0;
};

}  // namespace qmr

#endif
