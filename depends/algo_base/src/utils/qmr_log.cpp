/*
 * Formats each message in fixed stack buffers, cutting the tag at 31 and the text at 1023
 * characters, and passes it on ungated: only the QMR_LOG macros test the level.
 */
#include "utils/qmr_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/ylog.h"

extern "C" {

std::atomic<int32_t> g_qmr_log_level{2};

int qmrAndroidLogPrint(int priority, const char* module, const char* format, ...) {
    char tag[32];
    std::snprintf(tag, sizeof(tag), "QMR_%s", module != nullptr ? module : "");
    char msg[1024];
    msg[0] = '\0';
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(msg, sizeof(msg), format, ap);
        va_end(ap);
    }
    return __y_android_log_write(priority, tag, msg);
}

}  // extern "C"
