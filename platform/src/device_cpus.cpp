#include "platform/device_cpus.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

// Taken while the library loads, on the process's first thread, before the host or the library
// binds it.
struct StartCpus {
    cpu_set_t set;
    StartCpus() {
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) {
            CPU_ZERO(&set);
        }
    }
};

const StartCpus& startCpus() {
    static const StartCpus cpus;
    return cpus;
}

// Taken at load time as well (the function-local object is made by the first call).
[[maybe_unused]] const StartCpus& gLoadTimeCpus = startCpus();

// The first two OpenCL entry points, as the ICD loader exports them.
using GetPlatformIdsFn = int (*)(unsigned, void**, unsigned*);
using GetDeviceIdsFn = int (*)(void*, unsigned long, unsigned, void**, unsigned*);
constexpr unsigned long kDeviceTypeAll = 0xFFFFFFFFul;

}  // namespace

namespace zplat {

const cpu_set_t& processCpus() { return startCpus().set; }

bool deviceOnAllCpus() {
    const char* v = std::getenv("ZELO_DEVICE_CPUS");
    return v == nullptr || std::strcmp(v, "host") != 0;
}

bool startOpenClDevice() {
    if (!deviceOnAllCpus()) return false;
    void* lib = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_NODELETE);
    if (lib == nullptr) return false;
    auto getPlatformIds = reinterpret_cast<GetPlatformIdsFn>(dlsym(lib, "clGetPlatformIDs"));
    auto getDeviceIds = reinterpret_cast<GetDeviceIdsFn>(dlsym(lib, "clGetDeviceIDs"));
    if (getPlatformIds == nullptr || getDeviceIds == nullptr) return false;
    void* platform = nullptr;
    unsigned count = 0;
    if (getPlatformIds(1, &platform, &count) != 0 || count == 0) return false;
    void* device = nullptr;
    return getDeviceIds(platform, kDeviceTypeAll, 1, &device, &count) == 0 && count > 0;
}

DeviceCpuScope::DeviceCpuScope() {
    CPU_ZERO(&mSaved);
    if (!deviceOnAllCpus() || CPU_COUNT(&processCpus()) == 0) return;
    if (sched_getaffinity(0, sizeof mSaved, &mSaved) != 0) return;
    mWidened = sched_setaffinity(0, sizeof(cpu_set_t), &processCpus()) == 0;
}

DeviceCpuScope::~DeviceCpuScope() {
    if (mWidened) (void)sched_setaffinity(0, sizeof mSaved, &mSaved);
}

}  // namespace zplat
