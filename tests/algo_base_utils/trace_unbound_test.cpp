// ScopeTrace with a libcutils.so that lacks atrace_int64_body: the binding is dropped after one error
// line and scopes stay silent (its own process: the binding is made once).
#include "trace_stub.h"
#include "utils/qmr_utils.h"
#include "utils_test_support.h"

namespace {

const utest::EnableAtraceProperty kEnable;

TEST(ScopeTraceUnbound, MissingSymbolLeavesTracingOff) {
    utest::TraceStub stub;
    ASSERT_TRUE(stub.ok()) << "stand-in libcutils.so not found";
    stub.setTags(0xC00);
    utest::LogLevel lv(1);
    utest::LogCapture cap;
    {
        qmr::ScopeTrace scope("unbound");
        qmr::ScopeTrace::traceInt64Body("counter", 3);
    }
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(lines[0].tag, "QMR_ALGO_BASE");
    EXPECT_NE(lines[0].text.find("dlsym(atrace_int64_body) failed! "), std::string::npos) << lines[0].text;
    EXPECT_EQ(stub.takeEvents(), "");
}

}  // namespace
