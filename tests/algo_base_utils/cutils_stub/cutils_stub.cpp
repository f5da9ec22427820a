// Stand-in for the device's libcutils.so: records the atrace calls it receives and reports an
// enabled-tag mask that the test sets. Built with ZELO_STUB_WITHOUT_INT64 it lacks
// atrace_int64_body, like a library whose binding cannot be completed.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex g_lock;
std::vector<std::string> g_events;
uint64_t g_tags = 0;

void record(std::string e) {
    std::lock_guard<std::mutex> g(g_lock);
    g_events.push_back(std::move(e));
}
}  // namespace

STUB_EXPORT void atrace_begin_body(const char* name) { record(std::string("B|") + name); }

STUB_EXPORT void atrace_end_body() { record("E"); }

#ifndef ZELO_STUB_WITHOUT_INT64
STUB_EXPORT void atrace_int64_body(const char* name, int64_t value) {
    record(std::string("C|") + name + "|" + std::to_string(value));
}
#endif

STUB_EXPORT uint64_t atrace_get_enabled_tags() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_tags;
}

// Test hooks.
STUB_EXPORT void zeloStubSetTags(uint64_t tags) {
    std::lock_guard<std::mutex> g(g_lock);
    g_tags = tags;
}

// Events so far, joined by ';', and clears them.
STUB_EXPORT void zeloStubTakeEvents(char* out, size_t size) {
    std::lock_guard<std::mutex> g(g_lock);
    std::string all;
    for (const auto& e : g_events) all += (all.empty() ? "" : ";") + e;
    g_events.clear();
    if (size == 0) return;
    const size_t n = all.size() < size - 1 ? all.size() : size - 1;
    all.copy(out, n);
    out[n] = '\0';
}
