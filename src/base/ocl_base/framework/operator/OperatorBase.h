// The runtime's gateway to the OpenCL device: owns the engine and the allocator, and offers the
// memory operations that named device memory is built from.
#ifndef OCL_BASE_FRAMEWORK_OPERATOR_OPERATOR_BASE_H
#define OCL_BASE_FRAMEWORK_OPERATOR_OPERATOR_BASE_H

#include <cstdint>
#include <memory>
#include <string>

#include "../OpenCLEngine.h"
#include "OclMemDesc.h"
#include "OperatorFactory.h"

class OperatorBase {
public:
    explicit OperatorBase(int32_t reserved) : mReserved(reserved) {}
    ~OperatorBase() = default;
    OperatorBase(const OperatorBase&) = delete;
    OperatorBase& operator=(const OperatorBase&) = delete;

    // Creates the engine (with the cache folder when useCache) and the allocator: 0, or -32 when the
    // device cannot be set up.
    int init(bool useCache, const char* cacheFolder);
    // Destroys engine and allocator; 0.
    int deinit();

    // CL_KERNEL_WORK_GROUP_SIZE of the kernel on the engine's device, or -30.
    int32_t getKernelWorkGroupSize(const cl::Kernel& kernel);
    // Null handle on failure.
    OclMemHandle create2DImage(const OclMemDesc& desc);
    OclMemHandle createBuffer(const OclMemDesc& desc);
    // Blocking transfers between the holder's image and host pointer; the OpenCL status.
    cl_int enqueueWriteImage(const OclMemDesc& desc);
    // For an image made over host memory: maps the region (width x height) for writing and unmaps it,
    // which hands what the host wrote to the device (no copy where the device uses the host memory).
    cl_int syncHostImage(const OclMemDesc& desc);
    cl_int enqueueReadImage(OclMemDesc& desc);
    // The holder's buffer (size bytes) copied into the host pointer through a mapping; -38 when it
    // cannot be mapped, else the unmap status.
    cl_int readBuffer(const OclMemDesc& desc);
    // Release the handle's memory (every copy of the handle sees it released); 0.
    int releaseBuffer(OclMemHandle& handle);
    int releaseImage(OclMemHandle& handle);

    // Null before init and after deinit.
    OpenCLEngine* getEngine() const { return mEngine.get(); }
    bool isMali() const { return mIsMali; }
    const std::string& getDeviceName() const { return mDeviceName; }
    const std::string& getDriverVersion() const { return mDriverVersion; }

private:
    std::unique_ptr<OpenCLEngine> mEngine;
    std::unique_ptr<OperatorFactory> mAllocator;
    bool mIsMali = false;
    int32_t mReserved;
    std::string mDeviceName;
    std::string mDriverVersion;
};

#endif
