// Memory of the image kernels: the run-time binding of the memory-pool library (libzelo.mempool.so)
// and the allocation helpers every kernel uses for image buffers and scratch memory.
//
// Allocations go through oziMemAlloc with this header's path and the fixed line of
// oziMemAllocStatic below, so the pool library sees one call site for the whole kernel library.
#ifndef OZI_BASE_OZI_MEM_STATIC_H
#define OZI_BASE_OZI_MEM_STATIC_H

#include <stddef.h>
#include <stdint.h>

#include "ozi_image.h"

// Entry points of the memory-pool library. Only the allocation and the release are called; the
// other seven only have to resolve for the library to be used.
typedef void* (*OziLegacyMemMgrCreateFn)(void);
typedef void* (*OziLegacyMemMgrCreateV1Fn)(uint32_t size);
typedef void* (*OziLegacyMemMgrCreateV2Fn)(void* buffer, uint32_t size);
typedef void* (*OziLegacyMemAllocFn)(void* memHandle, uint32_t size, int32_t arg0, int32_t arg1, const char* file,
                                     int32_t line);
typedef void (*OziLegacyMemFreeFn)(void* memHandle, void* ptr);
typedef void (*OziLegacyMemMgrDestroyFn)(void* memHandle);
typedef uint32_t (*OziLegacyGetMaxAllocMemSizeFn)(void* memHandle);
typedef uint32_t (*OziLegacyMemGetUsedSizeFn)(void* memHandle);
typedef void (*OziLegacyMemDumpMemMgrStackFn)(void* memHandle);

// The process-wide binding: the nine entry points in resolution order, the library handle and the
// loaded flag. Set up once, on first use, and read-only afterwards.
struct LegacyMemLib {
    OziLegacyMemMgrCreateFn memMgrCreate;
    OziLegacyMemMgrCreateV1Fn memMgrCreateV1;
    OziLegacyMemMgrCreateV2Fn memMgrCreateV2;
    OziLegacyMemAllocFn memAlloc;
    OziLegacyMemFreeFn memFree;
    OziLegacyMemMgrDestroyFn memMgrDestroy;
    OziLegacyGetMaxAllocMemSizeFn getMaxAllocMemSize;
    OziLegacyMemGetUsedSizeFn memGetUsedSize;
    OziLegacyMemDumpMemMgrStackFn memDumpMemMgrStack;
    void* handle;
    bool loaded;
};

// Binds the pool library on the first call in the process; the record when it is bound, else null.
const LegacyMemLib* getLegacyMemLib();

// Image buffers and scratch memory of the kernels: the pool library when bound, else the guarded heap.
// Null for sizes that do not fit the allocator (above 4 GiB - 1, or above 2 GiB - 1 on the heap).
inline void* oziMemAllocStatic(void* memHandle, size_t size) {
    if (size > UINT32_MAX) return nullptr;
    static_assert(__LINE__ == 50, "the pool library sees line 50"); return oziMemAlloc(memHandle, static_cast<uint32_t>(size), 0, 0, __FILE__, __LINE__);
}

// Guarded-heap scratch buffer for a 64-bit size; null when the size is 0 or does not fit.
inline void* oziGuardedAlloc(size_t size) {
    if (size == 0 || size > INT32_MAX) return nullptr;
    return oziGuardedMalloc(static_cast<int32_t>(size));
}

#endif
