// Resolution of one entry point of a run-time bound library, shared by the library records.
#ifndef QMR_UTILS_DL_RESOLVE_H
#define QMR_UTILS_DL_RESOLVE_H

#include <dlfcn.h>

#include "utils/qmr_log.h"

namespace qmr {
namespace dl {

// Takes `name` from `handle` into `*fn`. A missing name is logged "[<file>:<line>] dlsym(<name>)
// failed! <dlerror>" (error priority, warning when it is optional); false only when it is required.
template <typename Fn>
bool resolve(void* handle, const char* name, bool optional, Fn* fn, const char* file, int line) {
    dlerror();
    void* p = dlsym(handle, name);
    if (p == nullptr) {
        const char* err = dlerror();
        const int prio = optional ? 5 : 6;
        if (QMR_LOG_ENABLED(prio)) {
            qmrAndroidLogPrint(prio, "ALGO_BASE", "[%s:%d] dlsym(%s) failed! %s", file, line, name,
                               err != nullptr ? err : "");
        }
        return optional;
    }
    *fn = reinterpret_cast<Fn>(p);
    return true;
}

// A record of entry points from `library`: resolveAll(handle, record) takes every name and returns
// false at the first missing required one, when the library is closed again and the record stays
// empty. A library that does not open is logged "[<file>:<line>] dlopen(<library>) failed!".
template <typename Record, typename ResolveAll>
Record load(const char* library, const char* file, int line, ResolveAll resolveAll) {
    Record r;
    void* handle = dlopen(library, RTLD_NOW);
    if (handle == nullptr) {
        if (QMR_LOG_ENABLED(6)) qmrAndroidLogPrint(6, "ALGO_BASE", "[%s:%d] dlopen(%s) failed!", file, line, library);
        return r;
    }
    if (!resolveAll(handle, r)) {
        dlclose(handle);
        return Record();
    }
    r.handle = handle;
    return r;
}

// Exit routine of a process-wide record: closes its library.
template <typename Record, Record* record>
void closeAtExit() {
    if (record->handle != nullptr) {
        dlclose(record->handle);
        record->handle = nullptr;
    }
}

}  // namespace dl
}  // namespace qmr

#endif
