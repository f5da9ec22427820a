// Stand-in memory-pool library. ZELO_STUB_OMIT_NAME builds the variant that lacks one entry point.
#include <cstdlib>
#include <mutex>

#include "mempool_stub.h"

// Serves the pool library's allocation calls from malloc and free, with counts and the latest
// arguments kept in g_state under one lock. A test reaches that state through
// zeloMemPoolStubState, where it can also set failAt. The create calls return null, and handles
// are recorded but not dereferenced. C linkage keeps the exported names unmangled for dlsym.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
MemPoolStubState g_state;
std::mutex g_lock;
}  // namespace

STUB_EXPORT MemPoolStubState* zeloMemPoolStubState() { return &g_state; }

STUB_EXPORT void* oziLegacyMemMgrCreate() { return nullptr; }
STUB_EXPORT void* oziLegacyMemMgrCreateV1(uint32_t) { return nullptr; }
STUB_EXPORT void* oziLegacyMemMgrCreateV2(void*, uint32_t) { return nullptr; }

STUB_EXPORT void* oziLegacyMemAlloc(void* handle, uint32_t size, int32_t arg0, int32_t arg1, const char* file,
                                    int32_t line) {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_state.allocCalls;
    g_state.lastHandle = handle;
    g_state.lastSize = size;
    g_state.lastArg0 = arg0;
    g_state.lastArg1 = arg1;
    g_state.lastFile = file;
    g_state.lastLine = line;
    // The count has already gone up, so the first call compares as 1 and failAt = 0 matches none.
    // Size 0 asks for one byte because malloc(0) may return null, which would look like a forced
    // failure.
    g_state.lastResult = (g_state.allocCalls == g_state.failAt) ? nullptr : std::malloc(size == 0 ? 1 : size);
    return g_state.lastResult;
}

STUB_EXPORT void oziLegacyMemFree(void* handle, void* ptr) {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_state.freeCalls;
    g_state.lastFreeHandle = handle;
    g_state.lastFreePtr = ptr;
    std::free(ptr);
}

STUB_EXPORT void oziLegacyMemMgrDestroy(void*) {}
#ifndef ZELO_STUB_OMIT_NAME
STUB_EXPORT uint32_t oziLegacyGetMaxAllocMemSize(void*) { return UINT32_MAX; }
#endif
STUB_EXPORT uint32_t oziLegacyMemGetUsedSize(void*) { return 0; }
STUB_EXPORT void oziLegacyMemDumpMemMgrStack(void*) {}
