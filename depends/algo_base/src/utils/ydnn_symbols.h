// Run-time binding to the neural-network runtime libydnn.so, set up once per process at first use.
#ifndef QMR_UTILS_YDNN_SYMBOLS_H
#define QMR_UTILS_YDNN_SYMBOLS_H

#include "platform/ydnn_api.h"

namespace qmr {

// The runtime's entry points in resolution order, then the library handle. Loaded exactly when the
// handle is set; a record that failed to load holds no entry point at all. Only
// ydnnTensorSetOffsetedHostBuffer may be null in a loaded record.
struct YdnnSymbols {
#define QMR_YDNN_SYMBOL_MEMBER(ret, name, params, optional) ret(*name) params = nullptr;
    YDNN_ENTRY_POINTS(QMR_YDNN_SYMBOL_MEMBER)
#undef QMR_YDNN_SYMBOL_MEMBER
    void* handle = nullptr;

    bool loaded() const { return handle != nullptr; }
};

// The process-wide record: dlopen("libydnn.so") at the first call (thread-safe), never retried;
// a loaded library is closed at process exit.
const YdnnSymbols& ydnnSymbols();

}  // namespace qmr

#endif
