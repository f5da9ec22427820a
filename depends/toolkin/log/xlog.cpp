#include "log/xlog.h"

#include <atomic>

namespace xlog {
namespace {
std::atomic<int> g_level{1};
}

int level() { return g_level.load(std::memory_order_relaxed); }
void setLevel(int lv) { g_level.store(lv, std::memory_order_relaxed); }

}  // namespace xlog
