// The run-time binding of the memory-pool library, once per process. Built three times, each run in
// a process of its own: without the library (ZELO_POOL_MODE 0), with the stand-in that has all nine
// entry points (1), and with the variant that lacks one (2).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mempool_stub.h"
#include "oziBase/ozi_mem_static.h"
#include "ozi_image.h"
#include "platform/ylog.h"

namespace {

// Capture from before the first allocation of the process, so the binding's lines are all seen.
const bool g_captureStarted = [] {
    // Runs during the initialisation of this file's globals, before any test body. The capture is
    // left running, so countLines sees everything the process has logged since then.
    zplat::startLogCapture();
    return true;
}();

// Counts the captured records that contain `needle`; a record counts once however often it
// matches. The count covers the whole process and not one test, which is why it can prove that a
// line was written once in total.
int countLines(const std::string& needle) {
    int n = 0;
    for (const auto& r : zplat::capturedLog()) n += r.text.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

#if ZELO_POOL_MODE != 1
// A guarded-heap block holds its payload size 32 bytes before the payload.
int32_t guardedSize(const void* payload) {
    // Meaningful only for a pointer at the start of a guarded payload, so the tests use it on
    // unpadded images, where data[0] is that start.
    int32_t n = 0;
    std::memcpy(&n, static_cast<const uint8_t*>(payload) - 32, sizeof(n));
    return n;
}
#endif

#if ZELO_POOL_MODE == 1
MemPoolStubState* stub() {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so
    // getLegacyMemLib must have bound it first; otherwise the result is null.
    void* lib = dlopen("libzelo.mempool.so", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return nullptr;
    auto fn = reinterpret_cast<MemPoolStubStateFn>(dlsym(lib, "zeloMemPoolStubState"));
    // Drops just the reference taken above. The binding holds its own, so the library stays mapped
    // and `fn` can still be called.
    dlclose(lib);
    return fn != nullptr ? fn() : nullptr;
}
#endif

}  // namespace

#if ZELO_POOL_MODE == 0

TEST(OziMemPoolMissing, OneDebugLineThenTheGuardedHeap) {
    ASSERT_TRUE(g_captureStarted);
    YImage a = oziImageAlloc(nullptr, 8, 2, 9);
    YImage b = oziImageAlloc(reinterpret_cast<void*>(0x1234), 4, 4, 9);  // the handle is ignored
    ASSERT_NE(a.data[0], nullptr);
    ASSERT_NE(b.data[0], nullptr);
    EXPECT_EQ(getLegacyMemLib(), nullptr);
    // Two allocations and a direct query lead to a single line: the failed binding is remembered
    // and not tried again.
    EXPECT_EQ(countLines("Failed to dlopen libzelo.mempool.so"), 1);
    for (const auto& r : zplat::capturedLog()) {
        if (r.text.find("Failed to dlopen") != std::string::npos) {
            EXPECT_EQ(r.prio, 3);
        }
    }
    // 8 * 2 and 4 * 4 bytes. Finding the size in the header shows that the blocks come from the
    // guarded heap.
    EXPECT_EQ(guardedSize(a.data[0]), 16);
    EXPECT_EQ(guardedSize(b.data[0]), 16);
    EXPECT_EQ(oziImageFree(nullptr, &a), 0);
    EXPECT_EQ(oziImageFree(reinterpret_cast<void*>(0x1234), &b), 0);
}

#elif ZELO_POOL_MODE == 1

TEST(OziMemPoolBound, AllNineNamesResolve) {
    const LegacyMemLib* lib = getLegacyMemLib();
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(lib->loaded);
    EXPECT_NE(lib->handle, nullptr);
    // The entries have different function types, so they are cast to plain addresses for one
    // common null check.
    const void* entries[] = {reinterpret_cast<const void*>(lib->memMgrCreate),
                             reinterpret_cast<const void*>(lib->memMgrCreateV1),
                             reinterpret_cast<const void*>(lib->memMgrCreateV2),
                             reinterpret_cast<const void*>(lib->memAlloc),
                             reinterpret_cast<const void*>(lib->memFree),
                             reinterpret_cast<const void*>(lib->memMgrDestroy),
                             reinterpret_cast<const void*>(lib->getMaxAllocMemSize),
                             reinterpret_cast<const void*>(lib->memGetUsedSize),
                             reinterpret_cast<const void*>(lib->memDumpMemMgrStack)};
    for (const void* e : entries) EXPECT_NE(e, nullptr);
    EXPECT_EQ(countLines("Failed to"), 0);
}

TEST(OziMemPoolBound, ImagesComeFromThePoolWithTheHandleAndTheHeaderCallSite) {
    // Binds the library before stub() looks for it, so the test also works when it runs alone.
    ASSERT_NE(getLegacyMemLib(), nullptr);
    MemPoolStubState* s = stub();
    ASSERT_NE(s, nullptr);
    void* handle = reinterpret_cast<void*>(0x5a5a);
    const int allocs = s->allocCalls;
    YImage img = oziImageAlloc(handle, 8, 6, 17);
    ASSERT_NE(img.data[0], nullptr);
    EXPECT_EQ(s->allocCalls, allocs + 1);
    EXPECT_EQ(s->lastHandle, handle);
    // 8 * 6 * 1.5 bytes: the pool is asked for the bare image size, with no header or guards
    // added.
    EXPECT_EQ(s->lastSize, 72u);
    EXPECT_EQ(s->lastArg0, 0);
    EXPECT_EQ(s->lastArg1, 0);
    EXPECT_STREQ(s->lastFile, "ozi/include/oziBase/ozi_mem_static.h");
    // The pool is told a call site inside the header, so moving that call to another line of the
    // header changes this number.
    EXPECT_EQ(s->lastLine, 50);
    EXPECT_EQ(img.data[0], s->lastResult);

    const int frees = s->freeCalls;
    EXPECT_EQ(oziImageFree(handle, &img), 0);
    EXPECT_EQ(s->freeCalls, frees + 1);
    EXPECT_EQ(s->lastFreeHandle, handle);
    EXPECT_EQ(s->lastFreePtr, s->lastResult);
    EXPECT_EQ(oziImageFree(handle, &img), 3);
    // The second release is refused before it reaches the pool.
    EXPECT_EQ(s->freeCalls, frees + 1);

    // oziMemAlloc hands all six arguments on unchanged, a null handle included.
    void* p = oziMemAlloc(nullptr, 5, 7, 9, "caller.cpp", 123);
    EXPECT_EQ(s->lastHandle, nullptr);
    EXPECT_EQ(s->lastSize, 5u);
    EXPECT_EQ(s->lastArg0, 7);
    EXPECT_EQ(s->lastArg1, 9);
    EXPECT_STREQ(s->lastFile, "caller.cpp");
    EXPECT_EQ(s->lastLine, 123);
    oziMemFree(nullptr, p);
    EXPECT_EQ(s->lastFreePtr, p);
}

TEST(OziMemPoolBound, FailedPoolAllocationGivesNoPlanes) {
    ASSERT_NE(getLegacyMemLib(), nullptr);
    MemPoolStubState* s = stub();
    ASSERT_NE(s, nullptr);
    // Makes exactly the next allocation fail, whatever earlier tests have allocated.
    s->failAt = s->allocCalls + 1;
    const int frees = s->freeCalls;
    YImage img = oziImageAlloc(nullptr, 16, 16, 2);
    EXPECT_EQ(img.format, 2u);
    EXPECT_EQ(img.width, 16);
    EXPECT_EQ(img.height, 16);
    EXPECT_EQ(img.data[0], nullptr);
    // With no block obtained, nothing may be handed back to the pool.
    EXPECT_EQ(s->freeCalls, frees);
    s->failAt = 0;
    YImage next = oziImageAlloc(nullptr, 16, 16, 2);  // only that one allocation failed
    EXPECT_NE(next.data[0], nullptr);
    oziImageFree(nullptr, &next);
}

TEST(OziMemPoolBound, RefusedFormatReleasesItsBufferToThePool) {
    ASSERT_NE(getLegacyMemLib(), nullptr);
    MemPoolStubState* s = stub();
    ASSERT_NE(s, nullptr);
    const int allocs = s->allocCalls, frees = s->freeCalls;
    // The refusal comes late for this format: it has a size, so a buffer is allocated first, and
    // only placing the planes fails. The buffer must then go back through the same handle or it
    // would leak.
    YImage r = oziImageAlloc(reinterpret_cast<void*>(0x77), 10, 10, 37);
    EXPECT_EQ(r.format, 0u);
    EXPECT_EQ(r.data[0], nullptr);
    EXPECT_EQ(s->allocCalls, allocs + 1);
    // 10 * 10 pixels * 4 bytes * ratio 3.
    EXPECT_EQ(s->lastSize, 1200u);
    EXPECT_EQ(s->freeCalls, frees + 1);
    EXPECT_EQ(s->lastFreePtr, s->lastResult);
    EXPECT_EQ(s->lastFreeHandle, reinterpret_cast<void*>(0x77));
}

#elif ZELO_POOL_MODE == 2

TEST(OziMemPoolIncomplete, OneLineNamingTheMissingSymbolThenTheGuardedHeap) {
    ASSERT_TRUE(g_captureStarted);
    YImage a = oziImageAlloc(reinterpret_cast<void*>(0x99), 3, 3, 2);
    YImage b = oziImageAlloc(nullptr, 3, 3, 2);
    ASSERT_NE(a.data[0], nullptr);
    ASSERT_NE(b.data[0], nullptr);
    // One missing entry point rejects the library as a whole, even though the others could be
    // found.
    EXPECT_EQ(getLegacyMemLib(), nullptr);
    EXPECT_EQ(countLines("Failed to load symbol  oziLegacyGetMaxAllocMemSize"), 1);
    // Two allocations and a query leave one failure line in all, so the binding stops at the first
    // missing name and is not repeated.
    EXPECT_EQ(countLines("Failed to"), 1);
    // 3 * 3 pixels of 3 bytes.
    EXPECT_EQ(guardedSize(a.data[0]), 27);
    EXPECT_EQ(guardedSize(b.data[0]), 27);
    // The library was closed again after the failed binding.
    EXPECT_EQ(dlopen("libzelo.mempool.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(oziImageFree(reinterpret_cast<void*>(0x99), &a), 0);
    EXPECT_EQ(oziImageFree(nullptr, &b), 0);
}

#endif
