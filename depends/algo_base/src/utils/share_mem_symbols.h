// Run-time binding to the share-buffer library libzelo_platform_common.so, set up once per process
// at first use (only when a tensor asks for a share buffer).
#ifndef QMR_UTILS_SHARE_MEM_SYMBOLS_H
#define QMR_UTILS_SHARE_MEM_SYMBOLS_H

#include "platform/share_buf_api.h"

namespace qmr {

// The four entry points in resolution order, then the library handle; loaded exactly when the
// handle is set.
struct ShareMemSymbols {
#define QMR_SHARE_MEM_SYMBOL_MEMBER(ret, name, params) ret(*name) params = nullptr;
    SHARE_BUF_ENTRY_POINTS(QMR_SHARE_MEM_SYMBOL_MEMBER)
#undef QMR_SHARE_MEM_SYMBOL_MEMBER
    void* handle = nullptr;

    bool loaded() const { return handle != nullptr; }
};

// The process-wide record: dlopen("libzelo_platform_common.so") at the first call (thread-safe),
// never retried; a loaded library is closed at process exit.
const ShareMemSymbols& shareMemSymbols();

}  // namespace qmr

#endif
