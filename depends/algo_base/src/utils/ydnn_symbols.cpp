/*
 * Loads libydnn.so once into a process-wide table of function pointers and registers its closing
 * at exit.
 */
#include "utils/ydnn_symbols.h"

#include <cstdlib>

#include "utils/dl_resolve.h"

namespace qmr {

namespace {

// Log lines name the header that declares the record.
const char* const kRecordFile = "ydnn_symbols.h";

YdnnSymbols g_ydnn;

bool resolveAll(void* handle, YdnnSymbols& s) {
    bool ok = true;
// The && stops at the first failed entry point, so later ones are not looked up.
#define QMR_YDNN_RESOLVE(ret, name, params, optional) \
    ok = ok && dl::resolve(handle, #name, (optional) != 0, &s.name, kRecordFile, __LINE__);
    YDNN_ENTRY_POINTS(QMR_YDNN_RESOLVE)
#undef QMR_YDNN_RESOLVE
    return ok;
}

}  // namespace

const YdnnSymbols& ydnnSymbols() {
    // C++ runs this initialiser once, even with concurrent first callers.
    static const bool once = [] {
        g_ydnn = dl::load<YdnnSymbols>("libydnn.so", kRecordFile, __LINE__, resolveAll);
        std::atexit(dl::closeAtExit<YdnnSymbols, &g_ydnn>);
        return true;
    }();
    (void)once;
    return g_ydnn;
}

}  // namespace qmr
