// Image layout, entry checks, allocation and CPU binding of the image kernels.
// (Declarations; the definitions live under ozi/src/oziBase.)
#ifndef OZI_IMAGE_H
#define OZI_IMAGE_H

#include <stdint.h>

#include "ydk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel-side names of the format numbers (same values as YImageFormat). */
enum {
    OZI_R8G8B8 = 2,
    OZI_R8G8B8A8 = 7,
    OZI_GRAY = 9,
    OZI_NV12 = 17,
    OZI_NV21 = 18,
    OZI_GRAY_S16 = 22,
    OZI_GRAY_U16 = 24,
    OZI_GRAY_FLOAT = 25,
    OZI_R32G32B32 = 38,
    OZI_R32G32B32A32 = 39,
    OZI_UV_U8 = 41,
    OZI_Rf32Gf32Bf32 = 45,
    OZI_P010 = 8193,
    OZI_P016 = 8194
};

/* Largest width or height any kernel accepts. */
#define OZI_MAX_SIDE 32760

/* Layout of one format at one size (see oziImageLayout). */
typedef struct OziImageLayoutInfo {
    int32_t paddedWidth;
    int32_t paddedHeight;
    int32_t bytesPerUnit;
    float ratio;
    /* exact; 0 when the size cannot be laid out: width or height below 1, negative padding, an odd
       unpadded width or height of a 4:2:0 format, or more bytes than a signed 32-bit size holds */
    int64_t byteSize;
} OziImageLayoutInfo;

/* Entry check of every kernel: 0, or 3 for a bad descriptor. */
int oziImageCheck(const YImage* img);
/* Plane layout of `format` at width x height with the given padding (pixels on each side). */
OziImageLayoutInfo oziImageLayout(int32_t width, int32_t height, uint32_t format, int32_t padX, int32_t padY);
/* 0 exactly when 0 <= first < last <= min(height, OZI_MAX_SIDE), else 3. */
int oziCheckRowRange(int32_t height, int32_t first, int32_t last);
/* Places the planes of `format` on `buffer` (capacity in bytes). */
YImage oziImageAttach(int32_t width, int32_t height, uint32_t format, int32_t padX, int32_t padY, void* buffer,
                      int64_t capacity);
/* Allocates one buffer for the whole image through the memory handle (or the guarded heap). */
YImage oziImageAllocPadded(void* memHandle, int32_t width, int32_t height, uint32_t format, int32_t padX,
                           int32_t padY);
YImage oziImageAlloc(void* memHandle, int32_t width, int32_t height, uint32_t format);
/* Releases data[0]: 0, or 3 for a null descriptor or a null data[0]. */
int oziImageFree(void* memHandle, YImage* img);

/* The kernels' allocator: the memory-pool library when it is bound, else the guarded heap. */
void* oziMemAlloc(void* memHandle, uint32_t size, int32_t arg0, int32_t arg1, const char* file, int32_t line);
void oziMemFree(void* memHandle, void* ptr);
/* Guarded heap: n + 48 bytes with a header and head and tail guards around the payload. */
void* oziGuardedMalloc(int32_t n);
void oziGuardedFree(void* ptr);

/* Pins the calling thread to the cores first to last inclusive; the system call's result. */
int oziBindCores(int32_t first, int32_t last);

#ifdef __cplusplus
}
#endif

#endif
