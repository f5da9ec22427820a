/*
 * Both C entry points end in emit(), which prints a line to stderr unless silenced and appends it
 * to a capture buffer while capturing is on. The buffer and its flag share one mutex; the stderr
 * switch is a separate atomic, so printing does not wait for that lock.
 */
#include "platform/ylog.h"

#include <sys/time.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct Sink {
    std::mutex lock;
    bool capturing = false;
    std::vector<zplat::LogRecord> lines;
};

Sink& sink() {
    static Sink s;
    return s;
}

std::atomic<bool> g_stderr{true};

char prioLetter(int prio) {
    switch (prio) {
        case Y_LOG_VERBOSE: return 'V';
        case Y_LOG_DEBUG: return 'D';
        case Y_LOG_INFO: return 'I';
        case Y_LOG_WARN: return 'W';
        case Y_LOG_ERROR: return 'E';
        case Y_LOG_FATAL: return 'F';
        default: return '?';
    }
}

void emit(int prio, const char* tag, const char* text) {
    if (tag == nullptr) tag = "";
    // Null tag and text become empty strings, because both are later used to build std::string
    // members.
    if (text == nullptr) text = "";
    if (g_stderr.load(std::memory_order_relaxed)) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm lt;
        localtime_r(&tv.tv_sec, &lt);
        // logcat "threadtime" layout: date time pid tid prio tag: message
        std::fprintf(stderr, "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %s: %s%s", lt.tm_mon + 1, lt.tm_mday,
                     lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec / 1000),
                     static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)), prioLetter(prio), tag,
                     text, (text[0] != '\0' && text[std::char_traits<char>::length(text) - 1] == '\n') ? "" : "\n");
    }
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.capturing) s.lines.push_back(zplat::LogRecord{prio, tag, text});
}

}  // namespace

extern "C" int __y_android_log_write(int prio, const char* tag, const char* text) {
    emit(prio, tag, text);
    return 1;
}

extern "C" int __y_android_log_print(int prio, const char* tag, const char* fmt, ...) {
    if (fmt == nullptr) return 0;
    // Longer messages are cut to 4095 bytes in both outputs, while the return value is still the
    // full formatted length from vsnprintf.
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    emit(prio, tag, buf);
    return n;
}

namespace zplat {

void startLogCapture() {
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    s.capturing = true;
    s.lines.clear();
}

std::vector<LogRecord> stopLogCapture() {
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    s.capturing = false;
    std::vector<LogRecord> out;
    // Swapping moves the lines out without copying and leaves the buffer empty, so a second stop
    // returns nothing.
    out.swap(s.lines);
    return out;
}

std::vector<LogRecord> capturedLog() {
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    // Returns a copy, since other threads may append once the lock is released.
    return s.lines;
}

bool logContains(const std::string& needle) {
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    for (const auto& r : s.lines) {
        if (r.text.find(needle) != std::string::npos) return true;
    }
    return false;
}

void setLogStderr(bool on) { g_stderr.store(on, std::memory_order_relaxed); }

}  // namespace zplat
