/*
 * Reads and writes whole files over POSIX descriptors and splits path strings. The reading paths
 * share openForRead, which admits regular files and reports their length, and readAll, which then
 * fetches exactly that many bytes. FileOps works on the caller's buffer, while FileReader
 * allocates its own and frees it on destruction. Failures to open, read or write are logged, and
 * the FileOps calls that return a length answer them with 0.
 */
#include "utils/qmr_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "utils/qmr_log.h"
#include "ydk_types.h"

namespace qmr {

namespace {

const char* const kModule = "ALGO_BASE";

// Opens a regular file for reading and takes its length. Anything else (missing, a folder, a device,
// a pipe) is logged as an open failure and gives -1.
int openForRead(const std::string& path, long* length) {
    // O_NONBLOCK keeps a pipe standing at the path from blocking the open; it does nothing for
    // regular files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        QMR_LOGE(kModule, "open %s failed! %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
        QMR_LOGE(kModule, "open %s failed! %s", path.c_str(), std::strerror(err));
        ::close(fd);
        return -1;
    }
    *length = static_cast<long>(st.st_size);
    return fd;
}

// Reads exactly n bytes from the start of fd; false on a short read or an error.
bool readAll(int fd, void* buff, long n) {
    char* p = static_cast<char*>(buff);
    long done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, p + done, static_cast<size_t>(n - done), done);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the file ended before n bytes, for instance because it shrank after its
        // length was taken.
        if (r <= 0) return false;
        done += r;
    }
    return true;
}

}  // namespace

// An empty file and one that can't be opened both give 0, so the result alone doesn't tell them
// apart.
long FileOps::size(const std::string& filepath) {
    QMR_CHECK_RET(kModule, !filepath.empty(), kFileOpsInvalidParam);
    long length = 0;
    const int fd = openForRead(filepath, &length);
    if (fd < 0) return 0;
    ::close(fd);
    return length;
}

// All or nothing: a file of 100 bytes with a buffsize of 64 returns 0 before a byte is copied. On
// success the return value is the file's length, which may be below buffsize; the rest of buff
// stays untouched and no terminator is added.
long FileOps::read(const std::string& filepath, void* buff, long buffsize) {
    QMR_CHECK_RET(kModule, !filepath.empty() && buff != NULL && buffsize > 0, kFileOpsInvalidParam);
    long length = 0;
    const int fd = openForRead(filepath, &length);
    if (fd < 0) return 0;
    if (length > buffsize) {
        QMR_LOGE(kModule, "read %s failed! buffsize %ld < filesize %ld", filepath.c_str(), buffsize, length);
        ::close(fd);
        return 0;
    }
    const bool ok = readAll(fd, buff, length);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!ok) {
        QMR_LOGE(kModule, "read %s failed! %s", filepath.c_str(), std::strerror(err));
        return 0;
    }
    return length;
}

// Returns size only when every byte was written and the close succeeded. After a failure it
// returns 0, yet the file may already be truncated or hold part of the data.
long FileOps::write(const std::string& filepath, const void* buff, long size, bool append) {
    const long buffsize = size;
    QMR_CHECK_RET(kModule, !filepath.empty() && buff != NULL && buffsize > 0, kFileOpsInvalidParam);
    // O_NONBLOCK keeps a pipe without a reader from blocking the open (it fails instead); the writes
    // themselves block as usual.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(filepath.c_str(), flags, 0644);
    if (fd < 0) {
        QMR_LOGE(kModule, "open %s failed! %s", filepath.c_str(), std::strerror(errno));
        return 0;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    const char* p = static_cast<const char*>(buff);
    long done = 0;
    int err = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, p + done, static_cast<size_t>(size - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for the reason.
            err = w < 0 ? errno : EIO;
            break;
        }
        done += w;
    }
    // Some file systems report a delayed write error only at close, so its result counts too; an
    // earlier error is kept, being the first cause.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (done != size || err != 0) {
        QMR_LOGE(kModule, "write %s failed! %s", filepath.c_str(), std::strerror(err != 0 ? err : EIO));
        return 0;
    }
    return size;
}

int FileOps::mkdir(const std::string& fullpath) {
    QMR_CHECK_RET(kModule, !fullpath.empty() && fullpath.length() < FILE_NAME_LEN, YDKResultInvalidParam);
    const int fd = ::open(fullpath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return YDKResultFileError;
    ::close(fd);
    return YDKResultSuccess;
}

std::string FileOps::dirname(const std::string& fullpath) {
    QMR_CHECK_RET(kModule, !fullpath.empty() && fullpath.length() < FILE_NAME_LEN, std::string());
    const size_t slash = fullpath.rfind('/');
    if (slash == std::string::npos) return fullpath;
    return fullpath.substr(0, slash);
}

// For "/a/b.txt" the last slash is at 2 and the result is "b.txt"; a path ending in a slash gives
// an empty string.
std::string FileOps::basename(const std::string& fullpath) {
    QMR_CHECK_RET(kModule, !fullpath.empty() && fullpath.length() < FILE_NAME_LEN, std::string());
    const size_t slash = fullpath.rfind('/');
    if (slash == std::string::npos) return fullpath;
    return fullpath.substr(slash + 1);
}

// Loads the whole file into a malloc buffer. An empty file is treated like one that did not open:
// no buffer is allocated.
FileReader::FileReader(const std::string& filepath) {
    int fd = -1;
    try {
        long length = 0;
        fd = openForRead(filepath, &length);
        if (fd < 0 || length < 1) {
            if (fd >= 0) ::close(fd);
            return;
        }
        uint8_t* buff = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
        if (buff == nullptr) {
            QMR_LOGE(kModule, "%s malloc %ld failed!", filepath.c_str(), length);
            ::close(fd);
            return;
        }
        if (!readAll(fd, buff, length)) {
            QMR_LOGE(kModule, "read %s failed! %s", filepath.c_str(), std::strerror(errno));
            std::free(buff);
            ::close(fd);
            return;
        }
        ::close(fd);
        // The members are set only after the complete read, so data never points to a partly
        // filled buffer.
        data = buff;
        size = length;
    } catch (const std::exception& e) {
        QMR_LOGE(kModule, "FileOps %s failed! %s", filepath.c_str(), e.what());
        if (fd >= 0) ::close(fd);
        std::free(data);
        data = nullptr;
        size = 0;
    }
}

// Pointers taken from data become invalid here; freeing a null pointer does nothing.
FileReader::~FileReader() {
    std::free(data);
    data = nullptr;
    size = 0;
}

}  // namespace qmr
