// Logging rule of the image kernels: every line goes to the maker's log library with the tag
// "QMR_LOG_DBG", whatever the log levels of the rest of the system, and to standard output.
#ifndef OZI_BASE_OZI_LOG_H
#define OZI_BASE_OZI_LOG_H

#include <cstdio>

#include "platform/ylog.h"

namespace ozi {
// The tag formed from "QMR_%s" and "LOG_DBG" in a 32-byte buffer.
const char* logTag();
}  // namespace ozi

#define OZI_LOG(prio, fmt, ...)                                          \
    do {                                                                 \
        __y_android_log_print((prio), ozi::logTag(), fmt, ##__VA_ARGS__); \
        std::printf(fmt, ##__VA_ARGS__);                                 \
    } while (0)

// A failed entry check: "<source path> <line> ret=<code>".
#define OZI_LOG_RET(ret) OZI_LOG(6, "%s %d ret=%d\n", __FILE__, __LINE__, static_cast<int>(ret))
// A failed scratch allocation: "<source path> <line> ptr=<null pointer>".
#define OZI_LOG_PTR(ptr) OZI_LOG(6, "%s %d ptr=%p\n", __FILE__, __LINE__, static_cast<const void*>(ptr))

// Returns `ret` after the entry-check line when `ret` is not 0.
#define OZI_CHECK_RET(expr)              \
    do {                                 \
        int ozi_ret_ = (expr);           \
        if (ozi_ret_ != 0) {             \
            OZI_LOG_RET(ozi_ret_);       \
            return ozi_ret_;             \
        }                                \
    } while (0)

#endif
