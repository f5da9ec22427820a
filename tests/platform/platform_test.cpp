// The host stand-ins for the system-property store and the maker's log library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system_properties.h"
#include "platform/ylog.h"

// Checks the host property store through set, get and clear, and the log library's capture buffer.
// A get returns the value's length and leaves a terminated string in the caller's buffer; a set
// returns 0 or -1. The store is shared by the whole process, so the first test clears it before
// and after its work.
TEST(SystemProperties, SetGetClearAndLimits) {
    zeloPlatformPropertiesClear();
    char v[PROP_VALUE_MAX];
    EXPECT_EQ(__system_property_get("a.b", v), 0);
    EXPECT_STREQ(v, "");
    EXPECT_EQ(__system_property_set("a.b", "42"), 0);
    EXPECT_EQ(__system_property_get("a.b", v), 2);
    EXPECT_STREQ(v, "42");
    EXPECT_EQ(__system_property_set("a.b", ""), 0);  // empty removes
    EXPECT_EQ(__system_property_get("a.b", v), 0);
    EXPECT_EQ(__system_property_set(nullptr, "1"), -1);
    EXPECT_EQ(__system_property_set("a.b", nullptr), -1);
    // PROP_VALUE_MAX counts the terminating zero, so a value of that length is refused and one
    // character less is the longest accepted.
    EXPECT_EQ(__system_property_set("a.b", std::string(PROP_VALUE_MAX, 'x').c_str()), -1);
    EXPECT_EQ(__system_property_set("a.b", std::string(PROP_VALUE_MAX - 1, 'x').c_str()), 0);
    EXPECT_EQ(__system_property_get("a.b", v), PROP_VALUE_MAX - 1);
    zeloPlatformPropertiesClear();
    EXPECT_EQ(__system_property_get("a.b", v), 0);
}

TEST(YLog, CaptureKeepsPriorityTagAndFormattedText) {
    zplat::startLogCapture();
    __y_android_log_print(6, "TAG", "%s %d", "x", 7);
    __y_android_log_write(4, "W", "plain");
    auto lines = zplat::stopLogCapture();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(lines[0].tag, "TAG");
    EXPECT_EQ(lines[0].text, "x 7");
    EXPECT_EQ(lines[1].text, "plain");
    // Capture has ended, so this line must not be kept.
    __y_android_log_write(4, "W", "after");
    EXPECT_TRUE(zplat::capturedLog().empty());
}
