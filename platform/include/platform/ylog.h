// Host stand-in for the device maker's log library: logcat-style lines on stderr, with a capture
// buffer that tests can read.
#ifndef ZELO_PLATFORM_YLOG_H
#define ZELO_PLATFORM_YLOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Android log priorities. */
enum {
    Y_LOG_VERBOSE = 2,
    Y_LOG_DEBUG = 3,
    Y_LOG_INFO = 4,
    Y_LOG_WARN = 5,
    Y_LOG_ERROR = 6,
    Y_LOG_FATAL = 7
};

int __y_android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __y_android_log_write(int prio, const char* tag, const char* text);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

namespace zplat {

struct LogRecord {
    int prio;
    std::string tag;
    std::string text;
};

// Starts (or restarts) capturing: every later line is also appended to the capture buffer.
void startLogCapture();
// Stops capturing and returns what was captured.
std::vector<LogRecord> stopLogCapture();
// Lines captured so far, without stopping.
std::vector<LogRecord> capturedLog();
// True when any captured line's text contains `needle`.
bool logContains(const std::string& needle);
// Silences (or restores) the stderr copy of every line; the capture is unaffected.
void setLogStderr(bool on);

}  // namespace zplat
#endif

#endif
