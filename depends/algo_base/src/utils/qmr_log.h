// The utility log: every qmr-style message of the system goes through qmrAndroidLogPrint.
// g_qmr_log_level gates the call sites: a message of priority p is written when the level is at
// least 7 - p. The level and the pipeline level run in opposite directions. The level is written by
// a host's create while other threads log, so it is an atomic 32-bit integer (read relaxed: a line
// either side of a change may use the old level).
#ifndef QMR_UTILS_QMR_LOG_H
#define QMR_UTILS_QMR_LOG_H

#include <atomic>
#include <cstdint>

#include "utils/qmr_export.h"

extern "C" {
QMR_EXPORT extern std::atomic<int32_t> g_qmr_log_level;
QMR_EXPORT int qmrAndroidLogPrint(int priority, const char* module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
}

namespace qmr {
// Base name of a source path: the text after the last '/', or the whole path.
constexpr const char* baseName(const char* path) {
    const char* b = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') b = p + 1;
    }
    return b;
}
}  // namespace qmr

#define QMR_LOG_ENABLED(prio) (g_qmr_log_level.load(std::memory_order_relaxed) >= 7 - (prio))

// Gated line with the "[file:line] " prefix.
#define QMR_LOG(prio, module, fmt, ...)                                                                \
    do {                                                                                               \
        if (QMR_LOG_ENABLED(prio)) {                                                                   \
            qmrAndroidLogPrint((prio), (module), "[%s:%d] " fmt, qmr::baseName(__FILE__), __LINE__,    \
                               ##__VA_ARGS__);                                                         \
        }                                                                                              \
    } while (0)

#define QMR_LOGE(module, fmt, ...) QMR_LOG(6, module, fmt, ##__VA_ARGS__)
#define QMR_LOGW(module, fmt, ...) QMR_LOG(5, module, fmt, ##__VA_ARGS__)
#define QMR_LOGI(module, fmt, ...) QMR_LOG(4, module, fmt, ##__VA_ARGS__)
#define QMR_LOGD(module, fmt, ...) QMR_LOG(3, module, fmt, ##__VA_ARGS__)
#define QMR_LOGV(module, fmt, ...) QMR_LOG(2, module, fmt, ##__VA_ARGS__)

// Utility check: "[file:line] check cond '<cond>' failed!" at error priority, then return `ret`.
#define QMR_CHECK_RET(module, cond, ret)                                  \
    do {                                                                  \
        if (!(cond)) {                                                    \
            QMR_LOGE(module, "check cond '%s' failed!", #cond);           \
            return (ret);                                                 \
        }                                                                 \
    } while (0)

#endif
