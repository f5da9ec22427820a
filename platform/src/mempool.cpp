/*
 * Hands out 64-byte aligned heap blocks and remembers which handle each came from, so that a free
 * is honoured for the same handle alone. One mutex guards the block map, the statistics and the
 * failure countdown, which the zplat functions reset, arm and read.
 */
#include "platform/mempool.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

struct Pool {
    std::mutex lock;
    zplat::MemPoolStats stats;
    long failAt = 0;  // countdown to the refused call; 0 = none
    int32_t nextId = 1;
    std::unordered_map<void*, void*> owners;  // block -> handle it came from
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: frees may run from static destructors
    return *p;
}

constexpr size_t kAlign = 64;

}  // namespace

extern "C" void* MemPoolAlloc(void* handle, size_t size, const char* owner, const char* tag, void* reserved,
                              int32_t flag, int32_t* outId) {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    zplat::MemPoolStats& s = p.stats;
    ++s.allocCalls;
    s.lastHandle = handle;
    s.lastSize = size;
    s.lastOwner = owner != nullptr ? owner : "";
    s.lastTag = tag != nullptr ? tag : "";
    s.lastReservedNull = reserved == nullptr;
    s.lastFlag = flag;
    s.lastOutIdSet = outId != nullptr;

    bool refuse = handle == nullptr || size == 0;
    // The countdown also runs on calls that are refused anyway; with failAt 2, the second call
    // from now fails and later ones are unaffected.
    if (p.failAt > 0 && --p.failAt == 0) refuse = true;
    void* block = nullptr;
    if (!refuse) {
        // A size of 100 becomes 163 / 64 * 64 = 128, as aligned_alloc wants a multiple of the
        // alignment. Near SIZE_MAX the sum wraps to a small value, which the next check turns into
        // a failure.
        size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
        if (rounded >= size) block = std::aligned_alloc(kAlign, rounded);
    }
    if (block == nullptr) {
        ++s.allocFailures;
        return nullptr;
    }
    p.owners.emplace(block, handle);
    ++s.liveBlocks;
    if (outId != nullptr) *outId = p.nextId++;
    return block;
}

extern "C" void MemPoolFree(void* handle, void* block) {
    if (block == nullptr) return;
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    ++p.stats.freeCalls;
    auto it = p.owners.find(block);
    if (it == p.owners.end() || it->second != handle) {
        // A block of another pool (or none) is left alone rather than handed to free().
        ++p.stats.badFrees;
        return;
    }
    p.owners.erase(it);
    --p.stats.liveBlocks;
    std::free(block);
}

namespace zplat {

void memPoolReset() {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    p.stats = MemPoolStats{};
    // Blocks still out stay in the map, so the count restarts from them and their later frees
    // bring it back to zero.
    p.stats.liveBlocks = static_cast<long>(p.owners.size());
    p.failAt = 0;
}

void memPoolFailAt(long n) {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    p.failAt = n > 0 ? n : 0;
}

MemPoolStats memPoolStats() {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    return p.stats;
}

}  // namespace zplat
