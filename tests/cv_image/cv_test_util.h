// Helpers of the support-library image tests: planes with guard rows around them, views on them,
// the pool stand-in's counters and the pipeline log's check lines.
#ifndef TESTS_CV_IMAGE_CV_TEST_UTIL_H
#define TESTS_CV_IMAGE_CV_TEST_UTIL_H

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cv/ximage.h"
#include "mempool_stub.h"
#include "platform/ylog.h"

namespace cvtest {

constexpr uint8_t kGuard = 0xA5;
constexpr int kGuardRows = 2;

// A plane of `rows` rows of `stride` bytes with kGuardRows rows of kGuard bytes above and below.
struct GuardedPlane {
    GuardedPlane(int rowsIn, int strideIn) : rows(rowsIn), stride(strideIn) {
        buf.assign(static_cast<size_t>(rows + 2 * kGuardRows) * static_cast<size_t>(stride), kGuard);
    }
    uint8_t* row(int r) { return buf.data() + static_cast<size_t>(kGuardRows + r) * stride; }
    const uint8_t* row(int r) const { return buf.data() + static_cast<size_t>(kGuardRows + r) * stride; }
    bool guardsIntact() const {
        const size_t guard = static_cast<size_t>(kGuardRows) * stride;
        for (size_t i = 0; i < guard; ++i) {
            if (buf[i] != kGuard || buf[buf.size() - 1 - i] != kGuard) return false;
        }
        return true;
    }
    void fillRandom(std::mt19937& rng) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < stride; ++c) row(r)[c] = static_cast<uint8_t>(rng());
        }
    }

    int rows;
    int stride;
    std::vector<uint8_t> buf;
};

inline YImage descriptor(uint32_t format, int w, int h, GuardedPlane* p0, GuardedPlane* p1 = nullptr) {
    YImage img;
    std::memset(&img, 0, sizeof(img));
    img.format = format;
    img.width = w;
    img.height = h;
    if (p0 != nullptr) {
        img.data[0] = p0->row(0);
        img.stride[0] = p0->stride;
    }
    if (p1 != nullptr) {
        img.data[1] = p1->row(0);
        img.stride[1] = p1->stride;
    }
    return img;
}

inline cv::XImage view(const YImage& img) { return cv::XImage::wrap(img); }

// The pool stand-in that this test process loads (LD_LIBRARY_PATH); null before the first allocation.
inline MemPoolStubState* poolStub() {
    void* lib = dlopen("libzelo.mempool.so", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return nullptr;
    auto fn = reinterpret_cast<MemPoolStubStateFn>(dlsym(lib, "zeloMemPoolStubState"));
    dlclose(lib);
    return fn != nullptr ? fn() : nullptr;
}

// The pipeline's check lines (the maker's-log copy: "[error] expression: '<text>' failed! (...)").
inline std::vector<std::string> checkLines(const std::vector<zplat::LogRecord>& log) {
    std::vector<std::string> out;
    for (const auto& r : log) {
        const std::string head = "expression: '";
        const size_t a = r.text.find(head);
        if (a == std::string::npos) continue;
        const size_t b = r.text.find("' failed!", a);
        if (b == std::string::npos) continue;
        out.push_back(r.text.substr(a + head.size(), b - a - head.size()));
    }
    return out;
}

// The check lines logged while `fn` runs.
inline std::vector<std::string> checksDuring(const std::function<void()>& fn) {
    zplat::startLogCapture();
    fn();
    return checkLines(zplat::stopLogCapture());
}

}  // namespace cvtest

#endif
