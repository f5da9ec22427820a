// Allocator of device memory on the engine's context, and the image reads on its queue.
#ifndef OCL_BASE_FRAMEWORK_OPERATOR_OPERATOR_FACTORY_H
#define OCL_BASE_FRAMEWORK_OPERATOR_OPERATOR_FACTORY_H

#include "OclMemDesc.h"

class OperatorFactory {
public:
    // Borrows the queue and context (the engine owns them and outlives the factory).
    OperatorFactory(cl_command_queue queue, cl_context context) : mQueue(queue), mContext(context) {}

    // Null for flags other than 1, 2, 4 (no host pointer), 10 or 36 (the holder's host pointer), or
    // when the runtime fails. Images are made with packed host rows.
    OclMemHandle createBuffer(const OclMemDesc& desc);
    OclMemHandle createImage2D(const OclMemDesc& desc);
    // Blocking reads of the holder's image into the host pointer: rows packed, or of the row pitch.
    cl_int enqueueReadImage(const OclMemDesc& desc);
    cl_int enqueueReadImagePitched(const OclMemDesc& desc);
    int releaseBuffer(OclMemHandle& handle);
    int releaseImage(OclMemHandle& handle);

private:
    cl_int readImage(const OclMemDesc& desc, size_t rowPitch);

    cl_command_queue mQueue;
    cl_context mContext;
};

#endif
