// Keeps the GPU stack's driver libraries loaded for the whole test process. The library closes the
// OpenCL loader at exit, and EGL unloads Mesa's driver at eglTerminate; allocations those libraries
// keep until then are reported by LeakSanitizer with frames of unloaded modules, which no suppression
// by library name can match. Pinned, they stay attributable (and the driver-only reports are
// suppressed by library in the test environment).
#ifndef TESTS_COMMON_GPU_DRIVER_PIN_H
#define TESTS_COMMON_GPU_DRIVER_PIN_H

#include <dlfcn.h>

namespace gpu_pin {

inline bool pinDrivers() {
    bool ok = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_NODELETE) != nullptr;
#ifdef ZELO_SWRAST_DRI
    ok = dlopen(ZELO_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE) != nullptr && ok;
#endif
    return ok;
}
[[maybe_unused]] static const bool kDriversPinned = pinDrivers();

}  // namespace gpu_pin

#endif
