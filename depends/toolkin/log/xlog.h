// The pipeline log: every line goes, as a pair, to the maker's log library under the tag
// "[3ROvoduvoing]" (level word first) and to standard output (tag and level word first).
// A line of priority p is written when p is at least the pipeline log level.
#ifndef TOOLKIN_LOG_XLOG_H
#define TOOLKIN_LOG_XLOG_H

#include <cstdio>

#include "platform/ylog.h"

#define XLOG_TAG "[3ROvoduvoing]"

namespace xlog {

// Process-wide pipeline log level (initially 1; the host's create call sets it).
int level();
void setLevel(int level);
inline bool enabled(int prio) { return prio >= level(); }

// Stops the process like a failed assertion, in every build type: "file:line: function: Assertion
// `expr' failed." on standard error, then abort.
[[noreturn]] void assertionFailed(const char* expr, const char* file, int line, const char* function);

}  // namespace xlog

#define XLOG_PRINT(prio, word, fmt, ...)                                                         \
    do {                                                                                          \
        if (xlog::enabled(prio)) {                                                                \
            __y_android_log_print((prio), XLOG_TAG, "%s " fmt "\n", (word), ##__VA_ARGS__);      \
            std::printf("%s %s " fmt "\n", XLOG_TAG, (word), ##__VA_ARGS__);                      \
        }                                                                                         \
    } while (0)

#define XLOGE(fmt, ...) XLOG_PRINT(6, "[error]", fmt, ##__VA_ARGS__)
#define XLOGW(fmt, ...) XLOG_PRINT(5, "[warn]", fmt, ##__VA_ARGS__)
#define XLOGI(fmt, ...) XLOG_PRINT(4, "[info]", fmt, ##__VA_ARGS__)
#define XLOGD(fmt, ...) XLOG_PRINT(3, "[debug]", fmt, ##__VA_ARGS__)
#define XLOGV(fmt, ...) XLOG_PRINT(2, "[verbo]", fmt, ##__VA_ARGS__)

// Logs the failed expression text with the source path (relative to the project root) and line.
#define XLOG_CHECK_FAILED(text) XLOGE("expression: '%s' failed! (%s:%d)", text, __FILE__, __LINE__)

// Returns `ret` from the calling function after the check line when `cond` is false.
#define XCHECK_RET(cond, ret)              \
    do {                                   \
        if (!(cond)) {                     \
            XLOG_CHECK_FAILED(#cond);      \
            return (ret);                  \
        }                                  \
    } while (0)

// For a callee's result variable `var`: returns it unchanged after the check line "var == YDKResultSuccess"
// when it is not success (`var` must be a plain name, so the logged text is exactly that).
#define XCHECK_SUCCESS(var) XCHECK_RET(var == YDKResultSuccess, var)

#endif
