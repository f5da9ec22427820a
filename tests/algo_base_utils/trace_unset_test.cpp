// ScopeTrace with "vendor.zelo.algo.trace" unset: the binding stays unloaded and scopes are silent.
#include "platform/system_properties.h"
#include "utils/qmr_utils.h"
#include "utils_test_support.h"

namespace {

TEST(ScopeTraceUnset, WritesNoLineAndNoEvent) {
    // No other test of this process opens a scope, so this is the binding's first use.
    __system_property_set("vendor.zelo.algo.trace", "");
    utest::LogLevel lv(2);
    utest::LogCapture cap;
    {
        qmr::ScopeTrace scope("unset");
        qmr::ScopeTrace::traceInt64Body("counter", 1);
    }
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 5);
    EXPECT_NE(lines[0].text.find("trace seems not enabled! please setprop vendor.zelo.algo.trace 1"), std::string::npos);

    // Set later, the property changes nothing: the binding is made once.
    __system_property_set("vendor.zelo.algo.trace", "1");
    { qmr::ScopeTrace scope("later"); }
    EXPECT_EQ(cap.lines().size(), 1u);
    __system_property_set("vendor.zelo.algo.trace", "");
}

}  // namespace
