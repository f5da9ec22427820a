// The kernels' allocator: the memory-pool library bound at run time, with the guarded heap as the
// fallback when that library is missing or incomplete.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "oziBase/ozi_log.h"
#include "oziBase/ozi_mem_static.h"

namespace {

const char kPoolLibrary[] = "libzelo.mempool.so";

// Guarded block: n (int32) at 0, the value 1 at 8, head guard at 16, payload at 32, tail guard behind it.
constexpr size_t kHeaderBytes = 32;
constexpr size_t kGuardBytes = 16;
constexpr size_t kHeadGuardOffset = 16;
constexpr size_t kMarkerOffset = 8;

// Gives each guard position its own value: 2 for k = 0, 4 for k = 1, up to 32 for k = 15. The
// allocation writes this pattern and the release compares against it, so both must use the same
// formula.
inline uint8_t guardByte(int k) { return static_cast<uint8_t>(2 + 2 * k); }

LegacyMemLib g_memLib;  // zero until bound; read-only afterwards

void closeLegacyMemLib() {
    if (g_memLib.handle != nullptr) dlclose(g_memLib.handle);
}

void bindLegacyMemLib() {
    void* handle = dlopen(kPoolLibrary, RTLD_NOW);
    if (handle == nullptr) {
        OZI_LOG(3, "Failed to dlopen %s\n", kPoolLibrary);
        return;
    }
    // The symbols are collected in a local table and copied to g_memLib only once all have
    // resolved. A library lacking one name therefore leaves g_memLib zero and the guarded heap in
    // use.
    LegacyMemLib lib;
    std::memset(&lib, 0, sizeof(lib));
    struct Entry {
        const char* name;
        void** slot;
    };
    // The order of resolution is fixed; the first missing name stops the binding.
    const Entry entries[] = {
        {"oziLegacyMemMgrCreate", reinterpret_cast<void**>(&lib.memMgrCreate)},
        {"oziLegacyMemMgrCreateV1", reinterpret_cast<void**>(&lib.memMgrCreateV1)},
        {"oziLegacyMemMgrCreateV2", reinterpret_cast<void**>(&lib.memMgrCreateV2)},
        {"oziLegacyMemAlloc", reinterpret_cast<void**>(&lib.memAlloc)},
        {"oziLegacyMemFree", reinterpret_cast<void**>(&lib.memFree)},
        {"oziLegacyMemMgrDestroy", reinterpret_cast<void**>(&lib.memMgrDestroy)},
        {"oziLegacyGetMaxAllocMemSize", reinterpret_cast<void**>(&lib.getMaxAllocMemSize)},
        {"oziLegacyMemGetUsedSize", reinterpret_cast<void**>(&lib.memGetUsedSize)},
        {"oziLegacyMemDumpMemMgrStack", reinterpret_cast<void**>(&lib.memDumpMemMgrStack)},
    };
    for (const Entry& e : entries) {
        void* sym = dlsym(handle, e.name);
        if (sym == nullptr) {
            OZI_LOG(3, "Failed to load symbol  %s\n", e.name);
            dlclose(handle);
            return;
        }
        *e.slot = sym;
    }
    lib.handle = handle;
    lib.loaded = true;
    g_memLib = lib;
    std::atexit(closeLegacyMemLib);
}

}  // namespace

// The static initialiser runs the binding once, even with concurrent first callers, and remembers
// a failure as well as a success. The choice between pool and guarded heap thus stays fixed, which
// oziMemFree relies on to release a block with the allocator that produced it.
const LegacyMemLib* getLegacyMemLib() {
    static const bool loaded = [] {
        bindLegacyMemLib();
        return g_memLib.loaded;
    }();
    return loaded ? &g_memLib : nullptr;
}

extern "C" {

void* oziMemAlloc(void* memHandle, uint32_t size, int32_t arg0, int32_t arg1, const char* file, int32_t line) {
    if (const LegacyMemLib* lib = getLegacyMemLib()) return lib->memAlloc(memHandle, size, arg0, arg1, file, line);
    // A larger size would turn negative in the int32_t that the guarded header stores.
    if (size > static_cast<uint32_t>(INT32_MAX)) return nullptr;
    return oziGuardedMalloc(static_cast<int32_t>(size));
}

void oziMemFree(void* memHandle, void* ptr) {
    if (const LegacyMemLib* lib = getLegacyMemLib()) {
        lib->memFree(memHandle, ptr);
        return;
    }
    oziGuardedFree(ptr);
}

// Places the payload between two guards and returns its address, not the start of the block. For n
// = 100 it allocates 148 bytes: header and head guard in 0 to 31, payload in 32 to 131, tail guard
// in 132 to 147. The payload is not cleared.
void* oziGuardedMalloc(int32_t n) {
    if (n < 1) return nullptr;
    const size_t payload = static_cast<size_t>(n);
    uint8_t* block = static_cast<uint8_t*>(std::malloc(payload + kHeaderBytes + kGuardBytes));
    if (block == nullptr) return nullptr;
    const int32_t one = 1;
    std::memcpy(block, &n, sizeof(n));
    std::memcpy(block + kMarkerOffset, &one, sizeof(one));
    for (int k = 0; k < static_cast<int>(kGuardBytes); ++k) {
        block[kHeadGuardOffset + k] = guardByte(k);
        block[kHeaderBytes + payload + k] = guardByte(k);
    }
    return block + kHeaderBytes;
}

// Accepts null or a pointer obtained from oziGuardedMalloc, since it steps back 32 bytes to find
// the header. Damage is only reported, one log line per changed guard byte, and the block is
// released either way.
void oziGuardedFree(void* ptr) {
    if (ptr == nullptr) return;
    uint8_t* block = static_cast<uint8_t*>(ptr) - kHeaderBytes;
    int32_t n = 0;
    int32_t marker = 0;
    std::memcpy(&n, block, sizeof(n));
    std::memcpy(&marker, block + kMarkerOffset, sizeof(marker));
    // A header that no longer holds a size is not followed to a tail guard somewhere in memory.
    const bool headerIntact = n >= 1 && marker == 1;
    for (int k = 0; k < static_cast<int>(kGuardBytes); ++k) {
        const int expected = guardByte(k);
        const int head = block[kHeadGuardOffset + k];
        if (head != expected) OZI_LOG(6, "error, memory out of head bounds  %d to %d\n", expected, head);
        // The head guard sits at a fixed offset and can be checked regardless, while the tail
        // guard's position depends on the stored n.
        if (!headerIntact) continue;
        const int tail = block[kHeaderBytes + static_cast<size_t>(n) + k];
        if (tail != expected) OZI_LOG(6, "error, memory out of tail bounds  %d to %d\n", expected, tail);
    }
    std::free(block);
}

}  // extern "C"
