/*
 * Holds the process-wide log threshold and the fatal exit for failed assertions.
 */
#include "log/xlog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace xlog {
namespace {
std::atomic<int> g_level{1};
}

int level() { return g_level.load(std::memory_order_relaxed); }
void setLevel(int lv) { g_level.store(lv, std::memory_order_relaxed); }

void assertionFailed(const char* expr, const char* file, int line, const char* function) {
    // abort need not flush stdio buffers, so log lines still buffered here could be lost.
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace xlog
