/*
 * Turns memory descriptors into OpenCL buffers and 2D images, reads images back to the host, and
 * releases both. A create first checks the descriptor's flags, then calls the runtime, and returns
 * either a shared handle or null with the status logged. Both read variants end in one blocking
 * call that differs only in the row pitch. No method keeps a record of what it made, so whoever
 * holds the handle decides when it is released.
 */
#include "OperatorFactory.h"

#include "utils/qmr_log.h"

#define OP_LOGE(fmt, ...) QMR_LOGE("PH4XRELIGHT", fmt, ##__VA_ARGS__)

namespace {
// The accepted flag sets; *hostPtr tells whether the holder's host pointer goes with them.
bool acceptedFlags(uint32_t flags, bool* hostPtr) {
    // The whole flag value is compared, not single bits: read-only with use-host-pointer (4 | 8 =
    // 12) passes, while read-write with use-host-pointer (1 | 8 = 9) is refused.
    switch (flags) {
        case CL_MEM_READ_WRITE:
        case CL_MEM_WRITE_ONLY:
        case CL_MEM_READ_ONLY:
            *hostPtr = false;
            return true;
        case CL_MEM_WRITE_ONLY | CL_MEM_USE_HOST_PTR:
        case CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR:
        case CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR:
            *hostPtr = true;
            return true;
        default:
            return false;
    }
}
}  // namespace

OclMemHandle OperatorFactory::createBuffer(const OclMemDesc& desc) {
    bool withHost = false;
    if (!acceptedFlags(desc.flags, &withHost)) return nullptr;
    cl_int status = CL_SUCCESS;
    // OpenCL rejects a host pointer that comes without a host-pointer flag, so the holder's
    // pointer is passed only for the flag sets that need it.
    const cl_mem mem = clCreateBuffer(mContext, desc.flags, static_cast<size_t>(desc.size),
                                      withHost ? desc.holder.hostPtr : nullptr, &status);
    if (status != CL_SUCCESS || mem == nullptr) {
        if (mem != nullptr) clReleaseMemObject(mem);
        OP_LOGE("Error: %s status = %d", "create buffer", status);
        return nullptr;
    }
    return std::make_shared<OclMemObject>(mem);
}

OclMemHandle OperatorFactory::createImage2D(const OclMemDesc& desc) {
    bool withHost = false;
    if (!acceptedFlags(desc.flags, &withHost)) return nullptr;
    // Zeroed because the mip, sample and parent-object fields must be 0 for a plain 2D image.
    cl_image_desc image{};
    image.image_type = CL_MEM_OBJECT_IMAGE2D;
    image.image_width = static_cast<size_t>(desc.width);
    image.image_height = static_cast<size_t>(desc.height);
    // An image over host memory takes the host rows as they lie (0: rows packed).
    image.image_row_pitch = withHost ? desc.rowPitch : 0;
    cl_int status = CL_SUCCESS;
    const cl_mem mem = clCreateImage(mContext, desc.flags, &desc.imageFormat, &image,
                                     withHost ? desc.holder.hostPtr : nullptr, &status);
    if (status != CL_SUCCESS || mem == nullptr) {
        if (mem != nullptr) clReleaseMemObject(mem);
        OP_LOGE("Error: %s status = %d", "create image2D", status);
        return nullptr;
    }
    return std::make_shared<OclMemObject>(mem);
}

cl_int OperatorFactory::readImage(const OclMemDesc& desc, size_t rowPitch) {
    const cl_mem image = oclMemOf(desc.holder.mem);
    // Preset so that a missing image is logged and returned as an error without touching the
    // queue.
    cl_int status = CL_INVALID_MEM_OBJECT;
    if (image != nullptr) {
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {static_cast<size_t>(desc.width), static_cast<size_t>(desc.height),
                                  static_cast<size_t>(desc.depth)};
        status = clEnqueueReadImage(mQueue, image, CL_TRUE, origin, region, rowPitch, 0, desc.holder.hostPtr, 0,
                                    nullptr, nullptr);
    }
    if (status != CL_SUCCESS) OP_LOGE("Error: %s status = %d", "enqueueReadImage", status);
    return status;
}

cl_int OperatorFactory::enqueueReadImage(const OclMemDesc& desc) { return readImage(desc, 0); }

// For a one-byte image 100 wide with a row pitch of 128, the second row lands at byte 128 here and
// at byte 100 in the packed read.
cl_int OperatorFactory::enqueueReadImagePitched(const OclMemDesc& desc) { return readImage(desc, desc.rowPitch); }

int OperatorFactory::releaseBuffer(OclMemHandle& handle) {
    // The object is released at once, not when the last copy of the handle goes; an empty handle
    // is accepted.
    if (handle) handle->release();
    handle.reset();
    return 0;
}

int OperatorFactory::releaseImage(OclMemHandle& handle) { return releaseBuffer(handle); }
