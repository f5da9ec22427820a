// Run-time loader of the device's OpenCL library. The process never links an OpenCL library: the
// first OpenCL call opens the candidates below with dlopen and takes the entry points with dlsym.
// The standard OpenCL functions that the GPU runtime calls are defined in OpenCLLibrary.cpp, each
// forwarding to the loaded entry point of its name; a missing entry point makes the forwarder fail
// with kOclMissingEntryPoint (null plus that code for the functions that create an object).
#ifndef OCL_BASE_OPENCL_LIBRARY_H
#define OCL_BASE_OPENCL_LIBRARY_H

#include <cstddef>

#include "OpenCLHeaders.h"

// The result of a forwarder whose entry point is missing (no library, or a library without it).
constexpr cl_int kOclMissingEntryPoint = CL_PLATFORM_NOT_FOUND_KHR;

// The 52 entry points, in the loader's order.
#define ZELO_OCL_ENTRY_POINTS(X)                                                                      \
    X(clReleaseDevice) X(clReleaseContext) X(clReleaseCommandQueue) X(clCreateImage)                  \
    X(clReleaseMemObject) X(clRetainDevice) X(clRetainMemObject) X(clGetDeviceInfo) X(clCreateContext)  \
    X(clCreateCommandQueue) X(clCreateCommandQueueWithProperties) X(clGetPlatformIDs) X(clGetDeviceIDs) \
    X(clReleaseProgram) X(clGetProgramBuildInfo) X(clGetKernelWorkGroupInfo) X(clEnqueueNDRangeKernel)  \
    X(clWaitForEvents) X(clReleaseEvent) X(clCreateProgramWithSource) X(clBuildProgram)                 \
    X(clCreateProgramWithBinary) X(clRetainProgram) X(clCreateKernel) X(clReleaseKernel)                \
    X(clCreateBuffer) X(clGetProgramInfo) X(clSetKernelArg) X(clEnqueueReadBuffer)                      \
    X(clEnqueueWriteBuffer) X(clRetainKernel) X(clGetEventProfilingInfo) X(clFinish) X(clFlush)         \
    X(clCreateKernelsInProgram) X(clGetImageInfo) X(clRetainContext) X(clRetainCommandQueue)            \
    X(clRetainEvent) X(clGetEventInfo) X(clSVMAlloc) X(clSVMFree) X(clSetKernelArgSVMPointer)           \
    X(clSetKernelExecInfo) X(clEnqueueSVMMap) X(clEnqueueSVMUnmap) X(clEnqueueWriteImage)               \
    X(clEnqueueReadImage) X(clEnqueueMapImage) X(clEnqueueUnmapMemObject) X(clEnqueueMapBuffer)         \
    X(clGetDeviceImageInfoQCOM)

class OpenCLLibrary {
public:
    // The process-wide loader, constructed (and the libraries opened) at the first call.
    static OpenCLLibrary& get();

    OpenCLLibrary(const OpenCLLibrary&) = delete;
    OpenCLLibrary& operator=(const OpenCLLibrary&) = delete;

    // Candidate libraries, in the order they are tried; the entry points of the last one that
    // loads are in force.
    static constexpr std::size_t kCandidateCount = 7;
    static const char* const kCandidates[kCandidateCount];
    // Libraries tried for the Arm memory import.
    static constexpr std::size_t kArmImportCandidateCount = 2;
    static const char* const kArmImportCandidates[kArmImportCandidateCount];

#define ZELO_OCL_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    ZELO_OCL_ENTRY_POINTS(ZELO_OCL_DECLARE_ENTRY)
#undef ZELO_OCL_DECLARE_ENTRY
    decltype(&::clImportMemoryARM) clImportMemoryARM = nullptr;

    // True when at least one candidate loaded.
    bool loaded() const { return mLoaded; }
    // True when a Mali library loaded for the Arm import.
    bool armImportLoaded() const { return mArmImportLoaded; }

private:
    OpenCLLibrary();
    ~OpenCLLibrary() = default;
    void loadSymbols();
    void loadArmImport();
    static void closeAtExit();

    void* mHandle = nullptr;
    bool mLoaded = false;
    void* mArmImportHandle = nullptr;
    bool mArmImportLoaded = false;
};

#endif
