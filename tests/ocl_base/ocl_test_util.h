// Shared by the OpenCL base tests: a temporary folder of the test run, the cache file layout written
// from the format, and a utility log level that lets every line through.
#ifndef TESTS_OCL_BASE_OCL_TEST_UTIL_H
#define TESTS_OCL_BASE_OCL_TEST_UTIL_H

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/qmr_log.h"

namespace ocltest {

constexpr size_t kCacheFileSize = 120000;
const std::string kVersionTag = "ZeloPh4xRelightOclBinaries_1.0.5006";
const std::string kCacheName = "ZeloPh4xRelightOclBinaries.bin";

// Every utility log line is written while the object lives.
class VerboseLog {
public:
    VerboseLog() : saved_(g_qmr_log_level) { g_qmr_log_level = 6; }
    ~VerboseLog() { g_qmr_log_level = saved_; }

private:
    int32_t saved_;
};

// A fresh folder under the test tree, removed with its files.
class TempDir {
public:
    explicit TempDir(const char* stem) {
        std::string tmpl = std::string(ZELO_TEST_TMP_DIR) + "/" + stem + "_XXXXXX";
        if (mkdtemp(&tmpl[0]) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        if (path_.empty()) return;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") std::remove((path_ + "/" + name).c_str());
            }
            closedir(d);
        }
        rmdir(path_.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The names of the files in the folder, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// One record as it stands in the cache file: size field, raw name field (NUL-padded to 256 bytes
// when shorter) and the bytes that follow (fewer than the size says when a case wants it so).
struct RawRecord {
    int32_t size;
    std::string name;
    std::vector<unsigned char> binary;
};

inline RawRecord record(const std::string& name, size_t n, unsigned char fill) {
    return {static_cast<int32_t>(n), name, std::vector<unsigned char>(n, fill)};
}

inline RawRecord record(const std::string& name, const std::vector<unsigned char>& binary) {
    return {static_cast<int32_t>(binary.size()), name, binary};
}

inline void put32(std::vector<unsigned char>& f, size_t at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<unsigned char>(u >> (8 * i));
}

// A file laid out from the format: 256-byte header text, count, records from offset 260, zeros;
// bytes past `fileSize` are dropped.
inline std::vector<unsigned char> cacheFile(const std::string& header, int32_t count,
                                            const std::vector<RawRecord>& records,
                                            size_t fileSize = kCacheFileSize) {
    size_t need = 260;
    for (const RawRecord& r : records) need += 260 + r.binary.size();
    std::vector<unsigned char> f(std::max(need, fileSize), 0);
    for (size_t i = 0; i < header.size() && i < 256; ++i) f[i] = static_cast<unsigned char>(header[i]);
    put32(f, 256, count);
    size_t at = 260;
    for (const RawRecord& r : records) {
        put32(f, at, r.size);
        for (size_t i = 0; i < r.name.size() && i < 256; ++i) f[at + 4 + i] = static_cast<unsigned char>(r.name[i]);
        for (size_t i = 0; i < r.binary.size(); ++i) f[at + 260 + i] = r.binary[i];
        at += 260 + r.binary.size();
    }
    f.resize(fileSize);
    return f;
}

inline bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

}  // namespace ocltest

#endif
