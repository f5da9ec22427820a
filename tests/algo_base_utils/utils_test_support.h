// Helpers shared by the utility-library and configuration tests: log capture, the utility log level,
// temporary folders.
#ifndef TESTS_ALGO_BASE_UTILS_TEST_SUPPORT_H
#define TESTS_ALGO_BASE_UTILS_TEST_SUPPORT_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/ylog.h"
#include "utils/qmr_log.h"

namespace utest {

// Captures log lines for its lifetime, with the stderr copy silenced.
using LogCapture = testlog::LogCapture;

// Sets the utility log level for its lifetime.
class LogLevel {
public:
    explicit LogLevel(int level) : mSaved(g_qmr_log_level) { g_qmr_log_level = level; }
    ~LogLevel() { g_qmr_log_level = mSaved; }

private:
    int32_t mSaved;
};

// A fresh folder under the test temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = ::testing::TempDir() + "zelo_utest_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* p = mkdtemp(buf.data());
        EXPECT_NE(p, nullptr);
        mPath = p != nullptr ? p : "";
    }
    ~TempDir() {
        if (!mPath.empty()) {
            const std::string cmd = "rm -rf '" + mPath + "'";
            (void)std::system(cmd.c_str());
        }
    }
    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }
    // Writes text into a file of the folder and returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::string mPath;
};

// True when text matches pattern character by character, where '#' stands for one digit and '*' for
// one or more digits (greedy).
inline bool matchesDigits(const std::string& text, const std::string& pattern) {
    size_t t = 0;
    const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    for (const char p : pattern) {
        if (p == '*') {
            const size_t b = t;
            while (digit(t)) ++t;
            if (t == b) return false;
        } else if (p == '#' ? !digit(t) : (t >= text.size() || text[t] != p)) {
            return false;
        } else {
            ++t;
        }
    }
    return t == text.size();
}

inline std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace utest

#endif
