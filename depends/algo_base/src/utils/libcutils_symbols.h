// Run-time binding to the atrace functions of libcutils.so, set up once per process at first use.
#ifndef QMR_UTILS_LIBCUTILS_SYMBOLS_H
#define QMR_UTILS_LIBCUTILS_SYMBOLS_H

#include <cstdint>

namespace qmr {

// Trace tags the library's scopes are emitted under (either bit suffices).
constexpr uint64_t kAtraceTagMask = 0xC00;
// Property that turns the binding on (integer, non-zero).
constexpr const char* kAtraceProperty = "vendor.zelo.algo.trace";

struct LibcutilsSymbols {
    void (*atrace_begin_body)(const char* name) = nullptr;
    void (*atrace_end_body)() = nullptr;
    void (*atrace_int64_body)(const char* name, int64_t value) = nullptr;
    uint64_t (*atrace_get_enabled_tags)() = nullptr;
    void* handle = nullptr;

    // Loaded exactly when the library handle is set.
    bool loaded() const { return handle != nullptr; }
    // True when loaded and the enabled tags hold a bit of kAtraceTagMask.
    bool tagsEnabled() const;
};

// The process-wide binding: loads at the first call (thread-safe), never again; closed at exit.
const LibcutilsSymbols& libcutilsSymbols();

}  // namespace qmr

#endif
