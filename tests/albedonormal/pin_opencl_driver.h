// Keeps the OpenCL loader and PoCL loaded for the whole process. The runtime's own loading of the
// OpenCL library is undone at exit, after which the few bytes the loader keeps for good show up
// under LeakSanitizer from an unknown module, which no suppression by library can match.
#ifndef TESTS_ALBEDONORMAL_PIN_OPENCL_DRIVER_H
#define TESTS_ALBEDONORMAL_PIN_OPENCL_DRIVER_H

#include <dlfcn.h>

namespace albedonormal_test {

inline bool pinOpenClDriver() {
    bool pinned = true;
    for (const char* lib : {"libOpenCL.so.1", "libpocl.so.2"})
        pinned = dlopen(lib, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL) != nullptr && pinned;
    return pinned;
}
[[maybe_unused]] static const bool kOpenClDriverPinned = pinOpenClDriver();

}  // namespace albedonormal_test

#endif
