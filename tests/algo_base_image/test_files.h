// Files for the image tests: a temporary folder, whole-file reads and an independent BMP decoder
// (ImageMagick's identify) when it is installed.
#ifndef ALGO_BASE_IMAGE_TEST_FILES_H
#define ALGO_BASE_IMAGE_TEST_FILES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testfiles {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/algo_base_image_XXXXXX";
        const char* p = mkdtemp(tmpl);
        path_ = p != nullptr ? p : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint32_t u16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// True when ImageMagick's identify can be run.
inline bool haveIdentify() {
    static const bool have = std::system("command -v identify >/dev/null 2>&1") == 0;
    return have;
}

// identify -format `format` of a file; the empty string when the tool fails.
inline std::string identify(const std::string& path, const std::string& format) {
    const std::string cmd = "identify -format '" + format + "' '" + path + "' 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    return pclose(p) == 0 ? out : "";
}

}  // namespace testfiles

#endif
