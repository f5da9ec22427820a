/*
 * Loads libzelo_platform_common.so on the first call and gives each caller the same table of its
 * entry points.
 */
#include "utils/share_mem_symbols.h"

#include <cstdlib>

#include "utils/dl_resolve.h"

namespace qmr {

namespace {

// Log lines name the header that declares the record.
const char* const kRecordFile = "share_mem_symbols.h";

ShareMemSymbols g_shareMem;

bool resolveAll(void* handle, ShareMemSymbols& s) {
    // Once one lookup fails, the && skips the rest.
    bool ok = true;
#define QMR_SHARE_MEM_RESOLVE(ret, name, params) \
    ok = ok && dl::resolve(handle, #name, false, &s.name, kRecordFile, __LINE__);
    SHARE_BUF_ENTRY_POINTS(QMR_SHARE_MEM_RESOLVE)
#undef QMR_SHARE_MEM_RESOLVE
    return ok;
}

}  // namespace

const ShareMemSymbols& shareMemSymbols() {
    // Initialising a local static is thread-safe, so concurrent first callers wait for one load
    // and closeAtExit is registered once.
    static const bool once = [] {
        g_shareMem = dl::load<ShareMemSymbols>("libzelo_platform_common.so", kRecordFile, __LINE__, resolveAll);
        std::atexit(dl::closeAtExit<ShareMemSymbols, &g_shareMem>);
        return true;
    }();
    (void)once;
    return g_shareMem;
}

}  // namespace qmr
