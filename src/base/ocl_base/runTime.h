// The OpenCL operation set of the GPU runtime: named device memory and the kernel operations.
// Only the transfer the relighting flow calls directly is declared so far.
#ifndef OCL_BASE_RUNTIME_H
#define OCL_BASE_RUNTIME_H

#include <cstdint>

#include "ydk_types.h"

class runTime {
public:
    // width, height: the frame size; reserved: handed to the operator base (the pipeline passes 7).
    runTime(int32_t width, int32_t height, int32_t reserved) : mWidth(width), mHeight(height), mReserved(reserved) {}

    // Writes plane 0 of an NV12 or NV21 frame into "srcBlendY" and plane 1 into "srcBlendUV";
    // returns the status of the chroma write.
    int uploadSrcBlend(const YImage& frame) {
        // NOT BUILT YET
        (void)frame;
        return YDKResultUnsupported;
    }

    // Releases the device memory of the persistent set; 0.
    int releasePersistentSet() {
        // NOT BUILT YET
        return YDKResultSuccess;
    }

private:
    [[maybe_unused]] int32_t mWidth;
    [[maybe_unused]] int32_t mHeight;
    [[maybe_unused]] int32_t mReserved;
};

#endif
