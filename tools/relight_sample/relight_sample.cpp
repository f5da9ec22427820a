// Relights a portrait picture with the library: converts the PNG to an NV21 (or NV12) frame, drives
// the five lifecycle calls (create, init, process, uninit, destroy) and writes the result as a PNG.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame_convert.h"
#include "zelo_ph4x_relight.h"

namespace {

struct Options {
    std::string input = "data/astronaut.png";
    std::string output = "out/astronaut_relit.png";
    std::string effectConf = "data/config/ph4x_relight_effect.xml";
    std::string modelConf = "data/config/ph4x_relight_models.xml";
    std::string dumpDir = "out/dump";
    std::string cacheDir = "out/cache";
    uint32_t format = kYIFormatNV21;
    uint32_t mode = AdaptiveRelighting;
    int32_t logLevel = 4;
    int32_t rotation = 0;
    int frames = 1;
};

void usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s [--input PNG] [--output PNG] [--effect XML] [--model XML] [--mode 0-6]\n"
                 "          [--format nv21|nv12] [--rotation 0|90|180|270] [--frames N] [--log-level N]\n"
                 "          [--dump DIR] [--cache DIR]\n",
                 argv0);
}

bool parseInt(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") return false;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value after %s\n", a.c_str());
            return false;
        }
        const char* v = argv[++i];
        long n = 0;
        if (a == "--input") {
            o.input = v;
        } else if (a == "--output") {
            o.output = v;
        } else if (a == "--effect") {
            o.effectConf = v;
        } else if (a == "--model") {
            o.modelConf = v;
        } else if (a == "--dump") {
            o.dumpDir = v;
        } else if (a == "--cache") {
            o.cacheDir = v;
        } else if (a == "--format") {
            std::string f = v;
            if (f == "nv21") {
                o.format = kYIFormatNV21;
            } else if (f == "nv12") {
                o.format = kYIFormatNV12;
            } else {
                std::fprintf(stderr, "--format must be nv21 or nv12\n");
                return false;
            }
        } else if (a == "--mode" && parseInt(v, 0, 6, n)) {
            o.mode = static_cast<uint32_t>(n);
        } else if (a == "--rotation" && parseInt(v, 0, 360, n)) {
            o.rotation = static_cast<int32_t>(n);
        } else if (a == "--frames" && parseInt(v, 1, 1000, n)) {
            o.frames = static_cast<int>(n);
        } else if (a == "--log-level" && parseInt(v, -1, 10, n)) {
            o.logLevel = static_cast<int32_t>(n);
        } else {
            std::fprintf(stderr, "bad option or value: %s %s\n", a.c_str(), v);
            return false;
        }
    }
    return true;
}

// mkdir -p
bool makeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (i < path.size()) cur += path[i];
    }
    return true;
}

std::string parentDir(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A gray mask of the given size filled with one value.
struct Mask {
    std::vector<uint8_t> bytes;
    YImage image{};
    Mask(int32_t w, int32_t h, uint8_t value) : bytes(static_cast<size_t>(w) * h, value) {
        image.format = kYIFormatGray;
        image.width = w;
        image.height = h;
        image.data[0] = bytes.data();
        image.stride[0] = w;
    }
};

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parseArgs(argc, argv, opt)) {
        usage(argv[0]);
        return 2;
    }

    std::string error;
    sample::RgbPicture picture;
    if (!sample::readPng(opt.input, picture, error)) {
        std::fprintf(stderr, "relight_sample: %s\n", error.c_str());
        return 1;
    }
    sample::YuvFrame src;
    sample::YuvFrame dst;
    if (!sample::rgbToYuv(picture, opt.format, 0, src) || !sample::rgbToYuv(picture, opt.format, 0, dst)) {
        std::fprintf(stderr, "relight_sample: %s is too small for a 4:2:0 frame\n", opt.input.c_str());
        return 1;
    }
    std::memset(dst.bytes.data(), 0, dst.bytes.size());
    if (!makeDirs(opt.dumpDir) || !makeDirs(opt.cacheDir) || !makeDirs(parentDir(opt.output))) {
        std::fprintf(stderr, "relight_sample: cannot create the output folders: %s\n", std::strerror(errno));
        return 1;
    }

    const Ph4xRelightVersion* version = zeloPH4XRelightGetVersion();
    std::printf("relight_sample: %s (%s)\n", version->version, version->buildDate);
    std::printf("relight_sample: %s, %d x %d, %s\n", opt.input.c_str(), src.width, src.height,
                opt.format == kYIFormatNV21 ? "NV21" : "NV12");

    Ph4xRelightCreateParam createParam{};
    createParam.mode = opt.mode;
    createParam.modelConfPath = opt.modelConf.c_str();
    createParam.effectConfPath = opt.effectConf.c_str();
    createParam.logLevel = opt.logLevel;
    createParam.memoryPool = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    Ph4xRelightHandle handle = zeloPH4XRelightCreate(&createParam);
    if (handle == nullptr) {
        std::fprintf(stderr, "relight_sample: create failed (effect %s, model %s)\n", opt.effectConf.c_str(),
                     opt.modelConf.c_str());
        return 1;
    }
    std::printf("relight_sample: create: ok (%.1f ms)\n", msSince(t0));

    Ph4xRelightInitParam initParam{};
    initParam.isHDR = 0;
    initParam.width = src.width;
    initParam.height = src.height;
    initParam.format = opt.format;
    initParam.dumpPath = opt.dumpDir.c_str();
    initParam.binPath = opt.cacheDir.c_str();
    initParam.needCreateEGL = 1;  // an own context on a 1x1 pbuffer
    initParam.nativeWindow = nullptr;
    t0 = std::chrono::steady_clock::now();
    int32_t ret = zeloPH4XRelightInit(handle, &initParam);
    std::printf("relight_sample: init: %d (%.1f ms)\n", ret, msSince(t0));

    // The sample has no face description or masks yet: the library passes the frame through.
    Mask maskBody(src.width / 4, src.height / 4, 255);
    Mask maskSkin(src.width / 4, src.height / 4, 255);
    Mask maskHair(src.width / 4, src.height / 4, 255);
    if (ret == YDKResultSuccess) {
        for (int i = 0; i < opt.frames && ret == YDKResultSuccess; ++i) {
            Ph4xRelightProcessParam processParam{};
            processParam.srcImg.image = src.image();
            processParam.dstImg.image = dst.image();
            processParam.faces.numFaceDetected = 0;
            processParam.maskBody = maskBody.image;
            processParam.maskSkin = maskSkin.image;
            processParam.maskHair = maskHair.image;
            processParam.rotation = opt.rotation;
            t0 = std::chrono::steady_clock::now();
            ret = zeloPH4XRelightProcess(handle, &processParam);
            std::printf("relight_sample: process frame %d: %d (%.1f ms)\n", i, ret, msSince(t0));
        }
        int32_t retUninit = zeloPH4XRelightUninit(handle);
        std::printf("relight_sample: uninit: %d\n", retUninit);
        if (ret == YDKResultSuccess) ret = retUninit;
    }
    zeloPH4XRelightDestroy(handle);
    std::printf("relight_sample: destroy: done\n");
    if (ret != YDKResultSuccess) {
        std::fprintf(stderr, "relight_sample: the library reported %d\n", ret);
        return 1;
    }

    sample::RgbPicture result;
    if (!sample::yuvToRgb(dst.image(), result) || !sample::writePng(opt.output, result, error)) {
        std::fprintf(stderr, "relight_sample: %s\n", error.empty() ? "cannot convert the result" : error.c_str());
        return 1;
    }
    std::printf("relight_sample: wrote %s\n", opt.output.c_str());
    return 0;
}
