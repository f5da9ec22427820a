// Host stand-in for the linked entry points of the maker's memory-pool library.
// On Linux the pool hands out heap blocks; it records every call so that tests can check what the
// callers pass, and it can be told to refuse a chosen allocation.
#ifndef ZELO_PLATFORM_MEMPOOL_H
#define ZELO_PLATFORM_MEMPOOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates `size` bytes for `owner` under the allocation tag `tag`. `reserved` is unused, `flag`
   is passed through; `outId`, when set, receives an identifier of the block. Null when the handle
   is null, the size is 0 or no memory is left. */
void* MemPoolAlloc(void* handle, size_t size, const char* owner, const char* tag, void* reserved, int32_t flag,
                   int32_t* outId);
/* Returns a block to the pool; a null block does nothing. */
void MemPoolFree(void* handle, void* block);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

namespace zplat {

// What the stand-in saw since the last memPoolReset.
struct MemPoolStats {
    long allocCalls = 0;    // every MemPoolAlloc call, refused ones included
    long allocFailures = 0; // calls that returned null
    long freeCalls = 0;     // MemPoolFree calls with a non-null block
    long badFrees = 0;      // frees of an unknown block or through another handle than the allocating one
    long liveBlocks = 0;    // blocks handed out and not yet freed
    // The last MemPoolAlloc call's arguments.
    void* lastHandle = nullptr;
    size_t lastSize = 0;
    std::string lastOwner;
    std::string lastTag;
    bool lastReservedNull = true;
    int32_t lastFlag = 0;
    bool lastOutIdSet = false;
};

// Clears the counters and the refusal; blocks still live stay valid and can still be freed.
void memPoolReset();
// The n-th MemPoolAlloc call from now (1 = the next one) returns null; 0 refuses none.
void memPoolFailAt(long n);
MemPoolStats memPoolStats();

}  // namespace zplat
#endif

#endif
