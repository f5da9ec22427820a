// ScopeTrace with the property set but no libcutils.so to load (its own process).
#include <dlfcn.h>

#include "trace_stub.h"
#include "utils/qmr_utils.h"
#include "utils_test_support.h"

namespace {

const utest::EnableAtraceProperty kEnable;

TEST(ScopeTraceNoLibrary, LoadFailureLeavesTracingOff) {
    void* h = dlopen("libcutils.so", RTLD_NOW);
    if (h != nullptr) {
        dlclose(h);
        GTEST_SKIP() << "this machine has a libcutils.so";
    }
    utest::LogCapture cap;
    { qmr::ScopeTrace scope("nolib"); }
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_NE(lines[0].text.find("dlopen(libcutils.so) failed! dlerror "), std::string::npos) << lines[0].text;
}

}  // namespace
