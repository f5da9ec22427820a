/*
 * Binds the atrace functions of libcutils.so at run time and answers whether tracing is on. The
 * first call of libcutilsSymbols runs loadLibcutils, which checks a property, opens the library
 * and resolves four names through resolve; later calls return the same record. tagsEnabled then
 * asks the bound function for the current tags.
 */
#include "utils/libcutils_symbols.h"

#include <dlfcn.h>

#include "utils/qmr_utils.h"

namespace qmr {

namespace {

const char* const kModule = "ALGO_BASE";

template <typename Fn>
bool resolve(void* handle, const char* name, Fn* fn) {
    // Clears any older error, so the text read after a failed lookup belongs to this name.
    dlerror();
    void* p = dlsym(handle, name);
    if (p == nullptr) {
        const char* err = dlerror();
        QMR_LOGE(kModule, "dlsym(%s) failed! %s", name, err != nullptr ? err : "");
        return false;
    }
    *fn = reinterpret_cast<Fn>(p);
    return true;
}

LibcutilsSymbols loadLibcutils() {
    LibcutilsSymbols s;
    if (getIntProperty(kAtraceProperty, 0) == 0) {
        QMR_LOGW(kModule, "trace seems not enabled! please setprop %s 1", kAtraceProperty);
        return s;
    }
    void* handle = dlopen("libcutils.so", RTLD_NOW);
    if (handle == nullptr) {
        const char* err = dlerror();
        QMR_LOGE(kModule, "dlopen(libcutils.so) failed! dlerror %s", err != nullptr ? err : "");
        return s;
    }
    if (!resolve(handle, "atrace_begin_body", &s.atrace_begin_body) ||
        !resolve(handle, "atrace_end_body", &s.atrace_end_body) ||
        !resolve(handle, "atrace_int64_body", &s.atrace_int64_body) ||
        !resolve(handle, "atrace_get_enabled_tags", &s.atrace_get_enabled_tags)) {
        dlclose(handle);
        // A fresh record is returned because s may already hold pointers into the library just
        // closed.
        return LibcutilsSymbols();
    }
    // Set last, so loaded() implies that all four pointers are valid.
    s.handle = handle;
    return s;
}

}  // namespace

bool LibcutilsSymbols::tagsEnabled() const {
    return loaded() && (atrace_get_enabled_tags() & kAtraceTagMask) != 0;
}

// The library stays open until the process ends: pool threads may still be inside a trace scope
// while exit handlers run, so it is never closed under them.
const LibcutilsSymbols& libcutilsSymbols() {
    static const LibcutilsSymbols symbols = loadLibcutils();
    return symbols;
}

}  // namespace qmr
