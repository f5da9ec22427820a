// Allocation faults for the image-kernel tests: the test binary is linked with
// -Wl,--wrap=oziGuardedMalloc,--wrap=oziMemAlloc, so the kernels' calls to these allocators pass
// through here and the n-th one can be made to fail.
#ifndef TESTS_OZI_ALLOC_FAULT_H
#define TESTS_OZI_ALLOC_FAULT_H

namespace allocfault {

enum class Kind { Guarded, Mem };

// The call with index `n` (0 = the next one) of that allocator returns null; -1 never fails.
void failAt(Kind kind, int n);
// Clears both settings and counters.
void reset();
// Calls seen since the last reset.
int calls(Kind kind);

// Fails the chosen call while alive.
struct Scope {
    Scope(Kind kind, int n) { reset(), failAt(kind, n); }
    ~Scope() { reset(); }
};

}  // namespace allocfault

#endif
