// The emulated GPU's CPUs, for the host programs of this machine (tests, benchmarks, the sample).
//
// On the device the GPU is hardware of its own: the binding of the host's thread to a few cores does
// not slow it down. Here the GPU is PoCL (OpenCL) and llvmpipe (GLES), whose worker threads are made
// when the drivers start and take the CPU mask of the thread that starts them: started on a thread
// that the library has bound to its cores, the emulated GPU would run on those cores only. The host
// programs therefore start the drivers on a thread with every CPU the process may use:
//   - zplat::startOpenClDevice() makes PoCL's workers at once (they live until the process ends);
//   - a zplat::DeviceCpuScope around the host's Init call lets llvmpipe's rasterizer threads (made
//     with the library's EGL display and context) and an OpenCL device not started yet use every CPU;
//     the calling thread gets its own binding back when the scope ends.
// ZELO_DEVICE_CPUS=host in the environment turns both off: the drivers then share the host thread's
// binding, as they would without these calls (to measure the difference).
#ifndef ZELO_PLATFORM_DEVICE_CPUS_H
#define ZELO_PLATFORM_DEVICE_CPUS_H

#include <sched.h>

namespace zplat {

// The CPUs the process's first thread could run on when the process started, before any binding.
const cpu_set_t& processCpus();

// False when ZELO_DEVICE_CPUS is "host": the emulated GPU shares the host thread's binding.
bool deviceOnAllCpus();

// Starts the OpenCL runtime's device from the calling thread (its first platform and device query)
// when the emulated GPU gets every CPU; true when a device was found. Call it before anything binds
// the thread. The OpenCL loader is opened at run time and kept loaded.
bool startOpenClDevice();

// The calling thread may run on every CPU of processCpus() until the scope ends; then its former
// binding is restored. Does nothing when the emulated GPU shares the host's binding.
class DeviceCpuScope {
public:
    DeviceCpuScope();
    ~DeviceCpuScope();
    DeviceCpuScope(const DeviceCpuScope&) = delete;
    DeviceCpuScope& operator=(const DeviceCpuScope&) = delete;

private:
    cpu_set_t mSaved;
    bool mWidened = false;
};

}  // namespace zplat

#endif
