// Host stand-in for the device's share-buffer library libzelo_platform_common.so: a buffer is an
// anonymous shared-memory file (memfd), so its descriptor is a real one above 0.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/share_buf_api.h"
#include "platform/ydnn_standin.h"

namespace {

// Hands out shared-memory buffers through handlers and takes them back. A handler is created
// first, each allocation is recorded in it under its descriptor, and a release must name a
// recorded pair of descriptor and address. Callers hold handlers as plain pointers, which are
// looked up in a global set before use. One mutex covers the handler set, the buffer count and the
// table of armed failures, and every entry point takes it.
struct Handler {
    std::map<int32_t, std::pair<void*, size_t>> buffers;  // fd -> mapping
};

std::mutex g_lock;
std::set<const void*> g_handlers;
int64_t g_buffers = 0;
std::map<std::string, int32_t> g_failures;

// Expects g_lock to be held by the caller. An armed failure fires once, because the entry is
// erased as it is reported.
bool armed(const char* name, int32_t* code) {
    auto it = g_failures.find(name);
    if (it == g_failures.end()) return false;
    *code = it->second;
    g_failures.erase(it);
    return true;
}

Handler* handlerOf(void** handle) {
    return handle != nullptr && *handle != nullptr && g_handlers.count(*handle) != 0 ? static_cast<Handler*>(*handle)
                                                                                      : nullptr;
}

}  // namespace

extern "C" {

void* zeloCreateShareBufAllocHandler(void) {
    std::lock_guard<std::mutex> g(g_lock);
    int32_t code = 0;
    if (armed("zeloCreateShareBufAllocHandler", &code)) return nullptr;
    auto* h = new Handler();
    g_handlers.insert(h);
    return h;
}

int32_t zeloShareBufAlloc(void** handle, int32_t size, int32_t* fd, void** data) {
    std::lock_guard<std::mutex> g(g_lock);
    int32_t code = 0;
    // Tested before the arguments, so even a call with bad arguments uses up the armed failure.
    if (armed("zeloShareBufAlloc", &code)) return code;
    Handler* h = handlerOf(handle);
    if (h == nullptr || size <= 0 || fd == nullptr || data == nullptr) return -1;
    const int f = memfd_create("zelo-share-buf", MFD_CLOEXEC);
    if (f < 0) return -2;
    // A new memfd has length zero, and touching mapped pages beyond the end of a file raises
    // SIGBUS, so it is sized before mapping.
    if (ftruncate(f, size) != 0) {
        close(f);
        return -2;
    }
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
    if (p == MAP_FAILED) {
        close(f);
        return -2;
    }
    h->buffers[f] = {p, static_cast<size_t>(size)};
    ++g_buffers;
    *fd = f;
    *data = p;
    return 0;
}

int32_t zeloShareBufRelease(void** handle, int32_t* fd, void** data) {
    std::lock_guard<std::mutex> g(g_lock);
    Handler* h = handlerOf(handle);
    if (h == nullptr || fd == nullptr || data == nullptr) return -1;
    auto it = h->buffers.find(*fd);
    // Descriptor and address must belong to the same allocation; a mixed pair is refused and
    // nothing is released.
    if (it == h->buffers.end() || it->second.first != *data) return -1;
    munmap(it->second.first, it->second.second);
    close(it->first);
    h->buffers.erase(it);
    --g_buffers;
    *fd = -1;
    *data = nullptr;
    return 0;
}

// Releases the handler and every buffer it still holds.
int32_t zeloReleaseShareBufAllocHandler(void** handle) {
    std::lock_guard<std::mutex> g(g_lock);
    Handler* h = handlerOf(handle);
    if (h == nullptr) return -1;
    for (auto& b : h->buffers) {
        munmap(b.second.first, b.second.second);
        close(b.first);
        --g_buffers;
    }
    g_handlers.erase(h);
    delete h;
    *handle = nullptr;
    return 0;
}

int64_t zeloShareBufStandinLiveObjects(void) {
    std::lock_guard<std::mutex> g(g_lock);
    // One handler holding two buffers counts as 3.
    return static_cast<int64_t>(g_handlers.size()) + g_buffers;
}

void zeloShareBufStandinFailNext(const char* name, int32_t code) {
    std::lock_guard<std::mutex> g(g_lock);
    if (name != nullptr) g_failures[name] = code;
}

}  // extern "C"
