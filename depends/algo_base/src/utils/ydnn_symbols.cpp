#include "utils/ydnn_symbols.h"

#include <dlfcn.h>

#include <cstdlib>

#include "utils/dl_resolve.h"
#include "utils/qmr_log.h"

namespace qmr {

namespace {

// Log lines name the header that declares the record.
const char* const kRecordFile = "ydnn_symbols.h";

YdnnSymbols g_ydnn;

YdnnSymbols loadYdnn() {
    YdnnSymbols s;
    void* handle = dlopen("libydnn.so", RTLD_NOW);
    if (handle == nullptr) {
        if (QMR_LOG_ENABLED(6)) {
            qmrAndroidLogPrint(6, "ALGO_BASE", "[%s:%d] dlopen(libydnn.so) failed!", kRecordFile, __LINE__);
        }
        return s;
    }
    bool ok = true;
#define QMR_YDNN_RESOLVE(ret, name, params, optional) \
    ok = ok && dl::resolve(handle, #name, (optional) != 0, &s.name, kRecordFile, __LINE__);
    YDNN_ENTRY_POINTS(QMR_YDNN_RESOLVE)
#undef QMR_YDNN_RESOLVE
    if (!ok) {
        dlclose(handle);
        return YdnnSymbols();
    }
    s.handle = handle;
    return s;
}

void closeYdnn() {
    if (g_ydnn.handle != nullptr) {
        dlclose(g_ydnn.handle);
        g_ydnn.handle = nullptr;
    }
}

}  // namespace

const YdnnSymbols& ydnnSymbols() {
    static const bool once = [] {
        g_ydnn = loadYdnn();
        std::atexit(closeYdnn);
        return true;
    }();
    (void)once;
    return g_ydnn;
}

}  // namespace qmr
