/*
 * Sets up an OpenCL engine with the allocator that works on its queue and context, then creates,
 * fills, reads and releases device memory through the two. Creation and image reads go through the
 * allocator, while image writes, mapped transfers and the work-group query use the engine
 * directly. init must succeed before the memory operations can work; without engine or allocator
 * they return a null handle or an error code. Each transfer takes its device memory and host
 * pointer from the descriptor's holder.
 */
#include "OperatorBase.h"

#include <EGL/egl.h>
#include <sys/time.h>

#include <cstring>

#include "utils/qmr_log.h"

#define OP_LOGE(fmt, ...) QMR_LOGE("PH4XRELIGHT", fmt, ##__VA_ARGS__)

int OperatorBase::init(bool useCache, const char* cacheFolder) {
    const EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    // The allocator borrows the engine's queue and context: it never outlives the engine it was made on.
    mAllocator.reset();
    timeval start{};
    gettimeofday(&start, nullptr);
    // The null GL context means OpenCL is not shared with OpenGL ES, although a display is passed.
    // On a repeated init the new engine is fully constructed before the assignment destroys the
    // old one.
    mEngine = std::make_unique<OpenCLEngine>(nullptr, display, true, useCache ? cacheFolder : nullptr, mReserved);
    timeval end{};
    gettimeofday(&end, nullptr);
    // The microsecond difference may be negative and the seconds make up for it: from 10 s 900000
    // to 11 s 100000 gives 1000000 - 800000 = 200000, logged as 200.000 ms.
    const long long micros =
        (static_cast<long long>(end.tv_sec) - start.tv_sec) * 1000000LL + (end.tv_usec - start.tv_usec);
    OP_LOGE("gpu new OpenCLEngine cost = %.3f ms\n", static_cast<double>(micros) / 1000.0);

    mIsMali = mEngine->getFamily() == OpenCLEngine::kFamilyMali;
    // Failing here keeps the engine but leaves the allocator null, so later creates give null
    // handles.
    if (!mEngine->updateDeviceName()) return CL_INVALID_PLATFORM;
    mDeviceName = mEngine->getDeviceName();
    mDriverVersion = mEngine->getDriverVersion();
    mAllocator = std::make_unique<OperatorFactory>(mEngine->getQueue()(), mEngine->getContext()());
    return 0;
}

int OperatorBase::deinit() {
    mAllocator.reset();
    mEngine.reset();
    return 0;
}

int32_t OperatorBase::getKernelWorkGroupSize(const cl::Kernel& kernel) {
    // Preset to an error so that a missing engine or null kernel takes the same exit as a failed
    // query.
    cl_int err = CL_INVALID_VALUE;
    size_t size = 0;
    if (mEngine && kernel() != nullptr) {
        size = kernel.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(mEngine->getDevice(), &err);
    }
    if (err != CL_SUCCESS) {
        OP_LOGE("Failed to get CL_KERNEL_WORK_GROUP_SIZE\n");
        return CL_INVALID_VALUE;
    }
    return static_cast<int32_t>(size);
}

OclMemHandle OperatorBase::create2DImage(const OclMemDesc& desc) {
    OclMemHandle handle = mAllocator ? mAllocator->createImage2D(desc) : nullptr;
    if (!handle) OP_LOGE("Error: create2DImage failed! \n");
    return handle;
}

OclMemHandle OperatorBase::createBuffer(const OclMemDesc& desc) {
    OclMemHandle handle = mAllocator ? mAllocator->createBuffer(desc) : nullptr;
    if (!handle) OP_LOGE("Error: createBuffer failed! \n");
    return handle;
}

cl_int OperatorBase::enqueueWriteImage(const OclMemDesc& desc) {
    const cl_mem image = oclMemOf(desc.holder.mem);
    cl_int status = CL_INVALID_MEM_OBJECT;
    if (image != nullptr && mEngine) {
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {static_cast<size_t>(desc.width), static_cast<size_t>(desc.height), 1};
        status = clEnqueueWriteImage(mEngine->getQueue()(), image, CL_TRUE, origin, region, desc.rowPitch, 0,
                                     desc.holder.hostPtr, 0, nullptr, nullptr);
    }
    if (status != CL_SUCCESS) OP_LOGE("ERROR:enqueueWriteImage \n");
    return status;
}

cl_int OperatorBase::syncHostImage(const OclMemDesc& desc) {
    const cl_mem image = oclMemOf(desc.holder.mem);
    const cl_command_queue queue = mEngine ? mEngine->getQueue()() : nullptr;
    if (image == nullptr || queue == nullptr) {
        OP_LOGE("ERROR:syncHostImage \n");
        return CL_INVALID_MEM_OBJECT;
    }
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(desc.width), static_cast<size_t>(desc.height), 1};
    size_t rowPitch = 0;
    cl_int status = CL_SUCCESS;
    // The runtime requires somewhere to put the row pitch, even though no pixel is touched through
    // the mapping.
    void* mapped = clEnqueueMapImage(queue, image, CL_TRUE, CL_MAP_WRITE, origin, region, &rowPitch, nullptr, 0,
                                     nullptr, nullptr, &status);
    if (mapped == nullptr || status != CL_SUCCESS) {
        OP_LOGE("ERROR:syncHostImage map %d \n", status);
        return status != CL_SUCCESS ? status : CL_INVALID_MEM_OBJECT;
    }
    status = clEnqueueUnmapMemObject(queue, image, mapped, 0, nullptr, nullptr);
    // Unmapping is only enqueued, so the queue is drained before returning.
    if (status == CL_SUCCESS) status = clFinish(queue);
    if (status != CL_SUCCESS) OP_LOGE("ERROR:syncHostImage unmap %d \n", status);
    return status;
}

cl_int OperatorBase::enqueueReadImage(OclMemDesc& desc) {
    desc.depth = 1;
    cl_int status = CL_INVALID_MEM_OBJECT;
    if (mAllocator) {
        // Compares pixels with bytes: width 640 with pitch 640 takes the plain read, while 640
        // four-byte pixels with pitch 2560 take the pitched one.
        status = static_cast<uint32_t>(desc.width) == desc.rowPitch ? mAllocator->enqueueReadImage(desc)
                                                                    : mAllocator->enqueueReadImagePitched(desc);
    }
    if (status != CL_SUCCESS) OP_LOGE("Error: %d \n", status);
    return status;
}

cl_int OperatorBase::readBuffer(const OclMemDesc& desc) {
    const cl_mem buffer = oclMemOf(desc.holder.mem);
    cl_int err = CL_INVALID_MEM_OBJECT;
    void* mapped = nullptr;
    const cl_command_queue queue = mEngine ? mEngine->getQueue()() : nullptr;
    if (buffer != nullptr && queue != nullptr) {
        mapped = clEnqueueMapBuffer(queue, buffer, CL_TRUE, CL_MAP_READ, 0, static_cast<size_t>(desc.size), 0,
                                    nullptr, nullptr, &err);
    }
    // Whatever the map reported, the caller gets CL_INVALID_MEM_OBJECT.
    if (mapped == nullptr || err != CL_SUCCESS) {
        OP_LOGE("Error: enqueueMapBuffer is nullptr! \n");
        return CL_INVALID_MEM_OBJECT;
    }
    // The blocking map has made the data readable by now. The host pointer must have room for size
    // bytes.
    std::memcpy(desc.holder.hostPtr, mapped, static_cast<size_t>(desc.size));
    const cl_int status = clEnqueueUnmapMemObject(queue, buffer, mapped, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) OP_LOGE("ERROR unmapping source image data buffer! \n");
    return status;
}

int OperatorBase::releaseBuffer(OclMemHandle& handle) {
    // Emptying the shared object first is what makes other copies see null; reset alone would drop
    // just this reference. An empty handle passes through harmlessly.
    if (handle) handle->release();
    handle.reset();
    return 0;
}

int OperatorBase::releaseImage(OclMemHandle& handle) { return releaseBuffer(handle); }
