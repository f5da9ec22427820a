// Capture of the maker's log for tests: every line written while the object lives, with the stderr
// copy silenced.
#ifndef TESTS_COMMON_LOG_CAPTURE_H
#define TESTS_COMMON_LOG_CAPTURE_H

#include <string>
#include <vector>

#include "platform/ylog.h"

namespace testlog {

class LogCapture {
public:
    LogCapture() {
        zplat::setLogStderr(false);
        zplat::startLogCapture();
    }
    ~LogCapture() {
        zplat::stopLogCapture();
        zplat::setLogStderr(true);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<zplat::LogRecord> lines() const { return zplat::capturedLog(); }
    bool contains(const std::string& needle) const { return zplat::logContains(needle); }
    // Number of captured lines whose text contains `needle`.
    size_t count(const std::string& needle) const {
        size_t n = 0;
        for (const auto& r : zplat::capturedLog()) n += r.text.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
};

}  // namespace testlog

#endif
