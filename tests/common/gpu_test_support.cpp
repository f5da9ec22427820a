// Linked into the GPU test programs (zelo_gpu_test_env):
// - keeps the OpenCL ICD loader and PoCL loaded until the process ends, and Mesa's software driver
//   (which eglTerminate would unload). The library closes its
//   OpenCL library at exit; with the driver unloaded under its own threads, sanitizer reports from
//   inside it would lose the driver's name (the suppressions match by library);
// - under AddressSanitizer, leaves the threads' alternate signal stacks alone: PoCL's LLVM installs
//   one of its own on a thread that compiles, and the sanitizer would unmap that at thread exit;
// - gives the process a private copy of the run's PoCL kernel cache (ZELO_POCL_CACHE_PRIVATE=1 with
//   POCL_CACHE_DIR naming the run's shared folder) and hands what it compiled back at exit. PoCL
//   reads a program's cache folder without checking its calls when it serialises a binary
//   (clGetProgramInfo with CL_PROGRAM_BINARIES or its sizes): a folder that another process fills at
//   that moment crashes it, so no two processes may share one folder;
// - where the GPU tests' environment sets ZELO_DEVICE_CPUS=all, starts the OpenCL device (PoCL's
//   worker threads) at load time, before a test binds its thread to the library's cores: the
//   emulated GPU runs on every CPU, as a device's GPU does not share the host thread's binding
//   (platform/device_cpus.h);
// - in builds without a sanitizer, prints the stack of a thread that aborts or faults (a test that
//   dies that way otherwise leaves only its log lines behind).
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "platform/device_cpus.h"

namespace {
struct GpuDriverPin {
    GpuDriverPin() {
        for (const char* lib : {"libOpenCL.so", "libOpenCL.so.1", "libpocl.so.2"}) dlopen(lib, RTLD_NOW | RTLD_NODELETE);
#ifdef ZELO_POCL_DEVICE_DIR
        // PoCL's device drivers hold thread-local data: unloaded at exit, they leave LeakSanitizer a
        // stale thread-local block to scan.
        for (const char* dev : {"/libpocl-devices-pthread.so", "/libpocl-devices-basic.so"}) {
            dlopen((std::string(ZELO_POCL_DEVICE_DIR) + dev).c_str(), RTLD_NOW | RTLD_NODELETE);
        }
#endif
#ifdef ZELO_SWRAST_DRI
        dlopen(ZELO_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE);
#endif
    }
} gPin;

namespace fs = std::filesystem;

// Folders the hand-back builds before renaming them into place; never copied.
const char kStaging[] = ".zelo-staging-";

// PoCL's own scratch files ("tempfile_*") are not kept either.
bool isStaging(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.rfind(kStaging, 0) == 0 || name.rfind("tempfile_", 0) == 0;
}

// Copies the tree under `from` into the existing folder `to`. Entries that appear or vanish while it
// runs are taken or skipped, never an error.
void copyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        if (isStaging(it->path())) continue;
        std::error_code entryEc;
        const fs::file_status st = it->symlink_status(entryEc);
        if (entryEc) continue;
        const fs::path target = to / it->path().filename();
        if (fs::is_directory(st)) {
            fs::create_directory(target, entryEc);
            if (!entryEc) copyTree(it->path(), target);
        } else if (fs::is_regular_file(st)) {
            fs::copy_file(it->path(), target, fs::copy_options::skip_existing, entryEc);
        }
    }
}

// Adds to `shared` what `mine` holds and it lacks: each missing entry is copied whole into a staging
// folder of `shared` and renamed into place, so a reader sees it complete or not at all.
void handBack(const fs::path& mine, const fs::path& shared) {
    std::error_code ec;
    for (fs::directory_iterator it(mine, ec), end; !ec && it != end; it.increment(ec)) {
        if (isStaging(it->path())) continue;
        std::error_code entryEc;
        const fs::file_status st = it->symlink_status(entryEc);
        if (entryEc || !(fs::is_directory(st) || fs::is_regular_file(st))) continue;
        const fs::path target = shared / it->path().filename();
        const fs::file_status there = fs::symlink_status(target, entryEc);
        if (fs::exists(there)) {
            if (fs::is_directory(st) && fs::is_directory(there)) handBack(it->path(), target);
            continue;
        }
        const fs::path staging = shared / (kStaging + std::to_string(getpid()));
        fs::remove_all(staging, entryEc);
        if (fs::is_directory(st)) {
            if (!fs::create_directory(staging, entryEc)) continue;
            copyTree(it->path(), staging);
        } else if (!fs::copy_file(it->path(), staging, entryEc)) {
            continue;
        }
        // Taken meanwhile by another process: its entry stays and ours goes; a folder is merged.
        fs::rename(staging, target, entryEc);
        if (entryEc) {
            fs::remove_all(staging, entryEc);
            if (fs::is_directory(st)) handBack(it->path(), target);
        }
    }
}

struct PrivateKernelCache {
    pid_t owner = 0;
    std::string shared;
    std::string mine;

    PrivateKernelCache() {
        const char* wanted = std::getenv("ZELO_POCL_CACHE_PRIVATE");
        const char* dir = std::getenv("POCL_CACHE_DIR");
        if (wanted == nullptr || std::string(wanted) != "1" || dir == nullptr || *dir == '\0') return;
        std::error_code ec;
        fs::create_directories(dir, ec);
        std::string name = std::string(dir) + ".run-XXXXXX";
        if (mkdtemp(&name[0]) == nullptr) return;  // PoCL then works in the shared folder
        copyTree(dir, name);
        setenv("POCL_CACHE_DIR", name.c_str(), 1);
        owner = getpid();
        shared = dir;
        mine = name;
    }

    // At the owner's exit (a forked child that exits leaves the folder to its parent).
    ~PrivateKernelCache() {
        if (owner == 0 || getpid() != owner) return;
        handBack(mine, shared);
        std::error_code ec;
        fs::remove_all(mine, ec);
    }
} gPrivateKernelCache;

// Only in the GPU tests' environment (ZELO_DEVICE_CPUS=all): the program's other runs (the listing of
// its tests at build time, tests outside that environment) start no driver. After the private kernel
// cache: PoCL takes its cache folder when it starts.
bool startOpenClDeviceForGpuTests() {
    const char* v = std::getenv("ZELO_DEVICE_CPUS");
    return v != nullptr && std::string(v) == "all" && zplat::startOpenClDevice();
}
[[maybe_unused]] const bool gOpenClDeviceStarted = startOpenClDeviceForGpuTests();

// GCC defines __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__; clang answers __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELO_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define ZELO_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELO_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ZELO_TEST_TSAN 1
#endif

#if !defined(ZELO_TEST_ASAN) && !defined(ZELO_TEST_TSAN)
void printStackAndDie(int sig) {
    static const char kHead[] = "\n*** fatal signal; stack of the thread that received it:\n";
    (void)!write(STDERR_FILENO, kHead, sizeof kHead - 1);
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    signal(sig, SIG_DFL);
    raise(sig);
}

struct FatalSignalStack {
    FatalSignalStack() {
        void* warm[1];
        backtrace(warm, 1);  // loads libgcc now, not inside the handler
        for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            struct sigaction sa = {};
            sa.sa_handler = printStackAndDie;
            sa.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
    }
} gFatalSignalStack;
#endif
}  // namespace

#if defined(ZELO_TEST_ASAN)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "use_sigaltstack=0";
}
#endif
