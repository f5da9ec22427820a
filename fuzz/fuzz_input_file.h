// The parsers read files: each fuzz input is written to one file of a private folder first.
#ifndef FUZZ_FUZZ_INPUT_FILE_H
#define FUZZ_FUZZ_INPUT_FILE_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ylog.h"
#include "utils/qmr_log.h"

namespace fuzz {

// Folder of this process, made at the first call.
inline const std::string& folder() {
    static const std::string dir = [] {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zelo_fuzz_XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr) abort();
        return tmpl;
    }();
    return dir;
}

// Writes the input to <folder>/name and returns the path.
inline std::string writeInput(const char* name, const uint8_t* data, size_t size) {
    const std::string path = folder() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
    std::fclose(f);
    return path;
}

// Every log line is formatted (level 5) but none is printed.
inline void quietLogs() {
    zplat::setLogStderr(false);
    g_qmr_log_level = 5;
}

}  // namespace fuzz

#endif
