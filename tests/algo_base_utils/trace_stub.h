// Access from a test to the stand-in libcutils.so that the atrace binding loaded.
#ifndef TESTS_ALGO_BASE_UTILS_TRACE_STUB_H
#define TESTS_ALGO_BASE_UTILS_TRACE_STUB_H

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/system_properties.h"

namespace utest {

// Turns the binding on before any test of the process runs (the binding is set up once, at first use).
struct EnableAtraceProperty {
    EnableAtraceProperty() { __system_property_set("vendor.zelo.algo.trace", "1"); }
};

#ifdef ZELO_CUTILS_STUB
// Loads the program's stand-in libcutils.so (by full path, so the binding finds it by its soname).
class TraceStub {
public:
    TraceStub() {
        mHandle = dlopen(ZELO_CUTILS_STUB, RTLD_NOW);
        if (mHandle == nullptr) return;
        mSetTags = reinterpret_cast<void (*)(uint64_t)>(dlsym(mHandle, "zeloStubSetTags"));
        mTake = reinterpret_cast<void (*)(char*, size_t)>(dlsym(mHandle, "zeloStubTakeEvents"));
    }
    ~TraceStub() {
        if (mHandle != nullptr) dlclose(mHandle);
    }
    bool ok() const { return mSetTags != nullptr && mTake != nullptr; }
    void setTags(uint64_t tags) const { mSetTags(tags); }
    std::string takeEvents() const {
        char buf[4096];
        mTake(buf, sizeof(buf));
        return buf;
    }

private:
    void* mHandle = nullptr;
    void (*mSetTags)(uint64_t) = nullptr;
    void (*mTake)(char*, size_t) = nullptr;
};
#endif

}  // namespace utest

#endif
