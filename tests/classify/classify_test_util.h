// Helpers of the shared-image, dump and classifier tests: a fresh folder per test, file contents,
// folder listings, and pixels of dumped BMP files read back with ImageMagick.
#ifndef TESTS_CLASSIFY_CLASSIFY_TEST_UTIL_H
#define TESTS_CLASSIFY_CLASSIFY_TEST_UTIL_H

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace classifytest {

// A new empty folder under the test binary's folder (removed with its files at the end).
class TempDir {
public:
    TempDir() {
        std::string tmpl = std::string(ZELO_TEST_TMP_DIR) + "/dumpXXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) mPath = buf.data();
    }
    ~TempDir() {
        for (const std::string& f : files()) std::remove((mPath + "/" + f).c_str());
        rmdir(mPath.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    // Names of the entries, "." and ".." left out.
    std::set<std::string> files() const {
        std::set<std::string> out;
        if (DIR* d = opendir(mPath.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") out.insert(n);
            }
            closedir(d);
        }
        return out;
    }

private:
    std::string mPath;
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Output of a shell command (empty when it cannot run).
inline std::string commandOutput(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// "<format> <width> <height>" as ImageMagick's identify reads the file.
inline std::string identify(const std::string& path) {
    return commandOutput("identify -format '%m %w %h' '" + path + "' 2>&1");
}

// The pixels of an image file as 8-bit R, G, B, row after row from the top (ImageMagick's convert).
inline std::vector<uint8_t> rgbPixels(const std::string& path) {
    const std::string out = path + ".rgb";
    commandOutput("convert '" + path + "' -depth 8 'rgb:" + out + "' 2>&1");
    std::vector<uint8_t> bytes = readBytes(out);
    std::remove(out.c_str());
    return bytes;
}

}  // namespace classifytest

#endif
