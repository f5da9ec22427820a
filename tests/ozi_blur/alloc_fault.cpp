/*
 * Counts the calls to each of the two allocators and returns null for the one whose index was
 * chosen, while the others go on to the real allocator.
 */
#include "alloc_fault.h"

#include <atomic>
#include <cstdint>

extern "C" {
void* __real_oziGuardedMalloc(int32_t n);
void* __real_oziMemAlloc(void* handle, uint32_t size, int32_t a0, int32_t a1, const char* file, int32_t line);
}

namespace allocfault {
namespace {
std::atomic<int> g_failAt[2] = {{-1}, {-1}};
std::atomic<int> g_calls[2] = {{0}, {0}};

bool shouldFail(Kind kind) {
    const int i = static_cast<int>(kind);
    // fetch_add gives the count before this call, so after reset() and failAt(kind, 2) the third
    // call fails and later ones pass; -1 matches no index.
    const int seen = g_calls[i].fetch_add(1);
    return seen == g_failAt[i].load();
}
}  // namespace

void failAt(Kind kind, int n) { g_failAt[static_cast<int>(kind)] = n; }
void reset() {
    for (int i = 0; i < 2; ++i) {
        g_failAt[i] = -1;
        g_calls[i] = 0;
    }
}
int calls(Kind kind) { return g_calls[static_cast<int>(kind)].load(); }

}  // namespace allocfault

extern "C" {
void* __wrap_oziGuardedMalloc(int32_t n) {
    if (allocfault::shouldFail(allocfault::Kind::Guarded)) return nullptr;
    return __real_oziGuardedMalloc(n);
}
void* __wrap_oziMemAlloc(void* handle, uint32_t size, int32_t a0, int32_t a1, const char* file, int32_t line) {
    if (allocfault::shouldFail(allocfault::Kind::Mem)) return nullptr;
    return __real_oziMemAlloc(handle, size, a0, a1, file, line);
}
}
