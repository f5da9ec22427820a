// Stand-in for the maker's memory-pool library (built as libzelo.mempool.so in the test tree): it
// serves allocations from the heap, records every call and can fail the N-th allocation.
#ifndef TESTS_OZI_IMAGE_MEMPOOL_STUB_H
#define TESTS_OZI_IMAGE_MEMPOOL_STUB_H

#include <cstdint>

struct MemPoolStubState {
    int allocCalls;
    int freeCalls;
    int failAt;  // the allocation with this number (1 = the first) returns null; 0 = never
    void* lastHandle;
    uint32_t lastSize;
    int32_t lastArg0;
    int32_t lastArg1;
    const char* lastFile;
    int32_t lastLine;
    void* lastResult;
    void* lastFreeHandle;
    void* lastFreePtr;
};

// Exported by the stand-in; tests find it with dlsym.
extern "C" MemPoolStubState* zeloMemPoolStubState();
using MemPoolStubStateFn = MemPoolStubState* (*)();

#endif
