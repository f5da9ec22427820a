// Helpers of the whole-pipeline tests: a handle made from the shipped configuration files and
// initialised on a pbuffer context of its own, and process-wide samples of the resources a handle
// holds (resident memory, open descriptors, threads).
#ifndef TESTS_WHOLE_WHOLE_SUPPORT_H
#define TESTS_WHOLE_WHOLE_SUPPORT_H

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/device_cpus.h"
#include "platform/ydnn_standin.h"
#include "zelo_ph4x_relight.h"

namespace whole {

// The host's neural-network runtime (the stand-in library), loaded before the library's first use.
inline bool loadRuntime() {
    static zplat::YdnnStandin runtime(ZELO_YDNN_STANDIN);
    return runtime.ok();
}
[[maybe_unused]] static const bool kRuntimeLoaded = loadRuntime();

inline Ph4xRelightCreateParam shippedCreateParam(uint32_t mode, int32_t logLevel = 1) {
    static const std::string effect = std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_effect.xml";
    static const std::string model = std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_models.xml";
    Ph4xRelightCreateParam p{};
    p.mode = mode;
    p.effectConfPath = effect.c_str();
    p.modelConfPath = model.c_str();
    p.logLevel = logLevel;
    return p;
}

// `folder` holds the program-binary caches and the dumps; it must outlive the handle's init.
inline Ph4xRelightInitParam pbufferInitParam(int32_t width, int32_t height, uint32_t format, const std::string& folder) {
    Ph4xRelightInitParam p{};
    p.width = width;
    p.height = height;
    p.format = format;
    p.dumpPath = folder.c_str();
    p.binPath = folder.c_str();
    p.needCreateEGL = 1;
    p.nativeWindow = nullptr;
    return p;
}

// A handle of the shipped configuration in `mode`, created with `logLevel` and initialised for HDR
// frames (the dehazing modes dehaze) of width x height in `format` on a pbuffer context of its own;
// null when either step fails. The drivers start their threads in Init: on every CPU, not on the
// cores Create bound this thread to.
inline Ph4xRelightHandle initialisedHdrHandle(uint32_t mode, int32_t width, int32_t height, uint32_t format,
                                              const std::string& folder, int32_t logLevel = 1) {
    Ph4xRelightCreateParam cp = shippedCreateParam(mode, logLevel);
    Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
    if (h == nullptr) return nullptr;
    Ph4xRelightInitParam ip = pbufferInitParam(width, height, format, folder);
    ip.isHDR = 1;
    int r = 0;
    {
        zplat::DeviceCpuScope deviceCpus;
        r = zeloPH4XRelightInit(h, &ip);
    }
    if (r != 0) {
        zeloPH4XRelightDestroy(h);
        return nullptr;
    }
    return h;
}

// The pixels of an NV12/NV21 frame's two planes, row by row (padding left out).
inline std::vector<uint8_t> pixelBytes(const YImage& f) {
    std::vector<uint8_t> out;
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < (p == 0 ? f.height : f.height / 2); ++r) {
            const uint8_t* row = f.data[p] + static_cast<int64_t>(r) * f.stride[p];
            out.insert(out.end(), row, row + f.width);
        }
    return out;
}

// Resident pages (/proc/self/statm, second field) in bytes.
inline int64_t residentBytes() {
    long size = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

// Resident anonymous and file-backed memory (/proc/self/status, RssAnon and RssFile) in bytes; -1
// each when unknown.
struct ResidentSplit {
    int64_t anonymous = -1;
    int64_t file = -1;
};
inline ResidentSplit residentSplit() {
    ResidentSplit out;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return out;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        long kib = 0;
        if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) out.anonymous = static_cast<int64_t>(kib) * 1024;
        if (std::sscanf(line, "RssFile: %ld kB", &kib) == 1) out.file = static_cast<int64_t>(kib) * 1024;
    }
    std::fclose(f);
    return out;
}

// Entries of a /proc/self folder, "." and ".." not counted.
inline int countEntries(const char* folder) {
    DIR* d = opendir(folder);
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1;  // the descriptor of the listing itself under /proc/self/fd; no effect on the task count
}

inline int openDescriptors() { return countEntries("/proc/self/fd"); }
inline int threadCount() { return countEntries("/proc/self/task") + 1; }

}  // namespace whole

#endif
