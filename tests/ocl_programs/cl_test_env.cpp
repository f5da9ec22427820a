/*
 * Opens the first device of the first OpenCL platform and builds three kernel programs on it from
 * source text compiled into the test. The constructor stops at the first step that fails and
 * leaves the reason in mError; mOk is set last, once every program has built.
 */
#include "cl_test_env.h"

namespace cltest {
namespace {
// The .inc file must expand to string literals, as the include stands in for the initializer.
const char* const kRelight =
#include "base/ocl_base/framework/ocl_program_relight.inc"
    ;
const char* const kRelightPrevious =
#include "relight_previous_kernels.inc"
    ;
const char* const kRotateRgb =
#include "base/ocl_base/framework/ocl_program_rotate_rgb.inc"
    ;
// The engine's options on a device without half precision.
const char* const kOptions =
    "-cl-std=CL2.0 -cl-mad-enable -DFLOAT=float -DFLOAT4=float4 -DREAD_IMAGEF=read_imagef -DWRITE_IMAGEF=write_imagef";
}  // namespace

Env::Env() {
    std::vector<cl::Platform> platforms;
    if (cl::Platform::get(&platforms) != CL_SUCCESS || platforms.empty()) {
        mError = "no OpenCL platform";
        return;
    }
    std::vector<cl::Device> devices;
    if (platforms[0].getDevices(CL_DEVICE_TYPE_ALL, &devices) != CL_SUCCESS || devices.empty()) {
        mError = "no OpenCL device";
        return;
    }
    cl_int err = CL_SUCCESS;
    mDevice = devices[0];
    mContext = cl::Context(devices[0], nullptr, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) {
        mError = "no context";
        return;
    }
    mQueue = cl::CommandQueue(mContext, devices[0], 0, &err);
    if (err != CL_SUCCESS) {
        mError = "no queue";
        return;
    }
    const std::pair<const char*, const char*> programs[] = {
        {"relight", kRelight}, {"relight_previous", kRelightPrevious}, {"rotate_rgb", kRotateRgb}};
    for (const auto& [name, text] : programs) {
        // Passing false puts off the build, so that kOptions reaches the compiler in the call
        // below.
        cl::Program program(mContext, std::string(text), false, &err);
        if (err == CL_SUCCESS) err = program.build(devices[0], kOptions);
        // Covers a failed creation too, since the build is then skipped.
        if (err != CL_SUCCESS) {
            mError = std::string("build of ") + name + " failed: " + program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(devices[0]);
            return;
        }
        // Programs stored before a later one fails stay in the map.
        mPrograms[name] = program;
    }
    mOk = true;
}

}  // namespace cltest
