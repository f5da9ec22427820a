// Device memory handles and the descriptor that every create, write and read of device memory takes.
#ifndef OCL_BASE_FRAMEWORK_OPERATOR_OCL_MEM_DESC_H
#define OCL_BASE_FRAMEWORK_OPERATOR_OCL_MEM_DESC_H

#include <cstdint>
#include <memory>

#include "../../OpenCLHeaders.h"

// Owns one OpenCL memory object. release() (or destruction) releases it once; every copy of the
// handle then sees a null object, which the operations below refuse instead of passing it on.
class OclMemObject {
public:
    explicit OclMemObject(cl_mem mem) noexcept : mMem(mem) {}
    ~OclMemObject() { release(); }
    OclMemObject(const OclMemObject&) = delete;
    OclMemObject& operator=(const OclMemObject&) = delete;

    cl_mem get() const { return mMem; }
    void release() {
        if (mMem != nullptr) {
            clReleaseMemObject(mMem);
            mMem = nullptr;
        }
    }

private:
    cl_mem mMem;
};

// A memory handle: null when a create failed; its object is null once released.
using OclMemHandle = std::shared_ptr<OclMemObject>;

// The OpenCL object of a handle, or null for a missing or released handle.
inline cl_mem oclMemOf(const OclMemHandle& handle) { return handle ? handle->get() : nullptr; }

// Sets a memory argument of a kernel; a missing or released handle is refused with
// CL_INVALID_MEM_OBJECT before the runtime sees it.
inline cl_int setKernelArgMem(cl::Kernel& kernel, cl_uint index, const OclMemHandle& handle) {
    const cl_mem mem = oclMemOf(handle);
    if (mem == nullptr || kernel() == nullptr) return mem == nullptr ? CL_INVALID_MEM_OBJECT : CL_INVALID_KERNEL;
    return clSetKernelArg(kernel(), index, sizeof(cl_mem), &mem);
}

// Memory descriptor: made zeroed, then filled.
struct OclMemDesc {
    int32_t width = 0;      // pixels (images)
    int32_t height = 0;     // pixels (images)
    uint32_t rowPitch = 0;  // bytes per host row
    int32_t depth = 0;      // region depth of image transfers
    int32_t size = 0;       // bytes (buffers and buffer reads)
    cl_image_format imageFormat{};  // channel order and channel type
    uint32_t flags = 0;     // CL_MEM_* value: 1, 2, 4, 10, 12 or 36
    struct Holder {
        OclMemHandle mem;          // the device memory a transfer works on
        void* hostPtr = nullptr;   // host memory a transfer reads from or writes to
    } holder;
};

#endif
