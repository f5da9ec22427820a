// Linked into the GPU test programs (zelo_gpu_test_env):
// - keeps the OpenCL ICD loader and PoCL loaded until the process ends. The library closes its
//   OpenCL library at exit; with the driver unloaded under its own threads, sanitizer reports from
//   inside it would lose the driver's name (the suppressions match by library);
// - under AddressSanitizer, leaves the threads' alternate signal stacks alone: PoCL's LLVM installs
//   one of its own on a thread that compiles, and the sanitizer would unmap that at thread exit.
#include <dlfcn.h>

#include <initializer_list>

namespace {
struct GpuDriverPin {
    GpuDriverPin() {
        for (const char* lib : {"libOpenCL.so", "libpocl.so.2"}) dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    }
} gPin;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "use_sigaltstack=0";
}
#endif
