#include "utils/share_mem_symbols.h"

#include <dlfcn.h>

#include <cstdlib>

#include "utils/dl_resolve.h"
#include "utils/qmr_log.h"

namespace qmr {

namespace {

// Log lines name the header that declares the record.
const char* const kRecordFile = "share_mem_symbols.h";

ShareMemSymbols g_shareMem;

ShareMemSymbols loadShareMem() {
    ShareMemSymbols s;
    void* handle = dlopen("libzelo_platform_common.so", RTLD_NOW);
    if (handle == nullptr) {
        if (QMR_LOG_ENABLED(6)) {
            qmrAndroidLogPrint(6, "ALGO_BASE", "[%s:%d] dlopen(libzelo_platform_common.so) failed!", kRecordFile,
                               __LINE__);
        }
        return s;
    }
    bool ok = true;
#define QMR_SHARE_MEM_RESOLVE(ret, name, params) \
    ok = ok && dl::resolve(handle, #name, false, &s.name, kRecordFile, __LINE__);
    SHARE_BUF_ENTRY_POINTS(QMR_SHARE_MEM_RESOLVE)
#undef QMR_SHARE_MEM_RESOLVE
    if (!ok) {
        dlclose(handle);
        return ShareMemSymbols();
    }
    s.handle = handle;
    return s;
}

void closeShareMem() {
    if (g_shareMem.handle != nullptr) {
        dlclose(g_shareMem.handle);
        g_shareMem.handle = nullptr;
    }
}

}  // namespace

const ShareMemSymbols& shareMemSymbols() {
    static const bool once = [] {
        g_shareMem = loadShareMem();
        std::atexit(closeShareMem);
        return true;
    }();
    (void)once;
    return g_shareMem;
}

}  // namespace qmr
