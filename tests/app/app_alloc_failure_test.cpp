// Allocation failures on the caller's thread during the five lifecycle calls: each allocation made by
// create, init, two frames (one passed through, one portrait of a dehazing mode) and uninit fails in
// turn. No exception may leave the library, a failed frame leaves the destination untouched, no model
// task of a frame may outlive its Process call, and nothing leaks (AddressSanitizer build).
//
// This program replaces the global operator new: run it on its own, not merged into another test.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/ylog.h"
#include "portrait_fixture.h"
#include "zelo_ph4x_relight.h"

namespace {

// Allocations on this thread still to succeed before one fails (-1: none fails).
thread_local long t_allocationsLeft = -1;
thread_local bool t_failed = false;
thread_local bool t_inHook = false;

// The GPU drivers (Mesa, PoCL and the LLVM they compile with) are C code around C++: an exception
// thrown through them leaves their locks taken; so does one thrown by the static constructors of a
// library the dynamic loader is loading for them. Their own allocations are neither counted nor failed;
// the sweep is over the allocations of the library and of the standard library on its behalf.
bool isDriverLibrary(const char* name) {
    for (const char* driver : {"libLLVM", "swrast_dri", "libgallium", "libEGL", "libGLES", "libGLdispatch",
                               "libglapi", "libpocl", "libOpenCL", "libclang", "libz3", "libgbm", "libdrm",
                               "ld-linux"}) {
        if (std::strstr(name, driver) != nullptr) return true;
    }
    return false;
}

// Whether a code address lies in a driver library, remembered per address (only the thread that
// counts its allocations asks, so the table needs no lock and allocates nothing).
bool inDriver(void* address) {
    constexpr size_t kSlots = 1 << 16;
    static uintptr_t keys[kSlots];
    static bool values[kSlots];
    const uintptr_t key = reinterpret_cast<uintptr_t>(address);
    size_t slot = (key * 0x9E3779B97F4A7C15ull) >> 48;
    for (size_t probe = 0; probe < 64; ++probe, slot = (slot + 1) & (kSlots - 1)) {
        if (keys[slot] == key) return values[slot];
        if (keys[slot] == 0) {
            Dl_info info;
            const bool driver = dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
                                isDriverLibrary(info.dli_fname);
            keys[slot] = key;
            values[slot] = driver;
            return driver;
        }
    }
    Dl_info info;
    return dladdr(address, &info) != 0 && info.dli_fname != nullptr && isDriverLibrary(info.dli_fname);
}

bool fromDriver() {
    void* frames[40];
    const int n = backtrace(frames, 40);
    for (int i = 1; i < n; ++i) {
        if (inDriver(frames[i])) return true;
    }
    return false;
}

// backtrace loads its unwinder on first use: done here, before any allocation is counted.
[[maybe_unused]] const bool kUnwinderLoaded = [] {
    void* frame[1];
    return backtrace(frame, 1) >= 0;
}();

}  // namespace

namespace {

// True when this allocation is the one to fail (counting only the library's own allocations).
bool failThisOne() {
    if (t_allocationsLeft < 0 || t_inHook) return false;
    t_inHook = true;
    const bool driver = fromDriver();
    t_inHook = false;
    if (driver) return false;
    if (t_allocationsLeft == 0) {
        t_allocationsLeft = -1;
        t_failed = true;
        return true;
    }
    --t_allocationsLeft;
    return false;
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (failThisOne()) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    void* p = allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

// The whole family, so that every allocation and its release go through malloc and free (memory of
// one form released by another is a mismatch for AddressSanitizer).
void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// The test's own allocations between the calls do not count.
class Paused {
public:
    Paused() : mLeft(t_allocationsLeft) { t_allocationsLeft = -1; }
    ~Paused() { t_allocationsLeft = mLeft; }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

private:
    long mLeft;
};

// The bytes of both planes of a frame, pitch padding included.
std::vector<uint8_t> planeBytes(const YImage& img) {
    std::vector<uint8_t> out(img.data[0], img.data[0] + static_cast<size_t>(img.stride[0]) * img.height);
    out.insert(out.end(), img.data[1], img.data[1] + static_cast<size_t>(img.stride[1]) * (img.height / 2));
    return out;
}

// True when both planes of `img` hold `bytes`.
bool planesHold(const YImage& img, const std::vector<uint8_t>& bytes) {
    Paused paused;
    return planeBytes(img) == bytes;
}

void restorePlanes(const YImage& img, const std::vector<uint8_t>& bytes) {
    const size_t luma = static_cast<size_t>(img.stride[0]) * img.height;
    std::memcpy(img.data[0], bytes.data(), luma);
    std::memcpy(img.data[1], bytes.data() + luma, bytes.size() - luma);
}

struct Outcome {
    bool failureInjected = false;
    bool exceptionEscaped = false;
    std::vector<std::string> problems;
};

// One lifecycle in which allocation `failAt` of the calling thread fails (-1: none).
Outcome runLifecycle(long failAt, zelo_test::SyntheticPortrait& portrait, const std::vector<uint8_t>& dstBefore) {
    Outcome o;
    Ph4xRelightProcessParam& frame = portrait.param();
    Ph4xRelightProcessParam noFace = frame;
    noFace.faces.numFaceDetected = 0;
    restorePlanes(frame.dstImg.image, dstBefore);

    Ph4xRelightCreateParam cp{};
    cp.mode = DehazeAndAdaptiveRelighting;
    cp.modelConfPath = ZELO_TEST_MODEL_CONF;
    cp.effectConfPath = ZELO_TEST_EFFECT_CONF;
    cp.logLevel = 4;  // info too: the timing trees are printed while allocations fail
    Ph4xRelightInitParam ip{};
    ip.isHDR = 1;
    ip.width = portrait.spec().width;
    ip.height = portrait.spec().height;
    ip.format = portrait.spec().format;
    ip.dumpPath = ZELO_TEST_TMP_DIR;
    ip.binPath = ZELO_TEST_TMP_DIR;
    ip.needCreateEGL = 1;

    ::testing::internal::CaptureStdout();  // the pipeline log's standard-output half
    t_failed = false;
    t_allocationsLeft = failAt;
    try {
        Ph4xRelightHandle h = zeloPH4XRelightCreate(&cp);
        if (h != nullptr) {
            if (zeloPH4XRelightInit(h, &ip) == YDKResultSuccess) {
                int32_t r = zeloPH4XRelightProcess(h, &noFace);
                if (r != YDKResultSuccess && !planesHold(frame.dstImg.image, dstBefore)) {
                    Paused paused;
                    o.problems.push_back("a failed pass-through changed the destination");
                }
                restorePlanes(frame.dstImg.image, dstBefore);
                r = zeloPH4XRelightProcess(h, &frame);
                if (r != YDKResultSuccess && !planesHold(frame.dstImg.image, dstBefore)) {
                    Paused paused;
                    o.problems.push_back("a failed frame changed the destination");
                }
                (void)zeloPH4XRelightUninit(h);
            }
            if (zeloPH4XRelightDestroy(h) != YDKResultSuccess) {
                Paused paused;
                o.problems.push_back("destroy did not return 0");
            }
        }
    } catch (...) {
        o.exceptionEscaped = true;
    }
    t_allocationsLeft = -1;
    o.failureInjected = t_failed;
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (out.find("albedo normal model process joined in") != std::string::npos)
        o.problems.push_back("a frame's model task outlived its Process call");
    return o;
}

TEST(AllocationFailure, EveryAllocationOfTheCallerFailsInTurn) {
    zelo_test::PortraitSpec spec;
    spec.width = 320;
    spec.height = 240;
    zelo_test::SyntheticPortrait portrait(spec);
    const std::vector<uint8_t> dstBefore = planeBytes(portrait.param().dstImg.image);
    zplat::setLogStderr(false);

    // The first failures hit the set-up of the process-wide pools; the last lifecycle runs without one.
    // Every point at first, then ever sparser ones, so a lifecycle of many allocations stays quick.
    long points = 0;
    for (long n = 0;; n += n < 256 ? 1 : 1 + (n - 256) / 16) {
        const Outcome o = runLifecycle(n, portrait, dstBefore);
        EXPECT_FALSE(o.exceptionEscaped) << "allocation " << n;
        for (const std::string& p : o.problems) ADD_FAILURE() << "allocation " << n << ": " << p;
        if (!o.failureInjected) break;  // the lifecycle made fewer than n + 1 allocations
        ++points;
    }
    zplat::setLogStderr(true);
    EXPECT_GT(points, 0);
    RecordProperty("failurePoints", static_cast<int>(points));
}

}  // namespace
