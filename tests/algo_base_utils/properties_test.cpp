// Typed system-property access over the platform store.
#include <climits>
#include <string>

#include "platform/system_properties.h"
#include "utils/qmr_utils.h"
#include "utils_test_support.h"

namespace {

// Checks the typed property getters and setters against raw text held under a single key of the
// platform store. The fixture empties that key around each test, since the store outlives the
// fixture object, and an empty value reads as unset. Getter tests write text directly and compare
// the conversions; setter tests read the stored text back as a string.
const char* const kKey = "vendor.zelo.test.prop";

class Properties : public ::testing::Test {
protected:
    void SetUp() override { __system_property_set(kKey, ""); }
    void TearDown() override { __system_property_set(kKey, ""); }
    // Writes past the qmr setters, so the getter tests do not depend on them. A failed ASSERT
    // returns from this helper only, not from the test that called it.
    static void set(const char* value) { ASSERT_EQ(__system_property_set(kKey, value), 0); }
};

TEST_F(Properties, UnsetGivesDefaults) {
    EXPECT_EQ(qmr::getIntProperty(kKey, -1), -1);
    EXPECT_EQ(qmr::getLongProperty(kKey, -7L), -7L);
    EXPECT_FLOAT_EQ(qmr::getFloatProperty(kKey, 2.5f), 2.5f);
    EXPECT_FLOAT_EQ(qmr::getFloatProperty(kKey, 1e-7f), 1e-7f);  // exact, not rounded to six decimals
    EXPECT_EQ(qmr::getStringProperty(kKey, "dflt"), "dflt");
}

// One stored text with the result expected from each numeric getter when the default is -1.
struct NumberCase {
    const char* text;
    int asInt;
    long asLong;
    float asFloat;
};

// Lenient readings like atoi/atol/atof; numbers that do not fit take the default (-1 here).
TEST_F(Properties, NumbersReadLenientlyWithRangeChecks) {
    // Text without a leading number reads as 0, not as the default: "abc" gives 0. "2147483648" is
    // one above INT_MAX, so the int getter gives -1 while the long getter, with 64 bits, returns
    // it. For "1e40" the integer getters stop at the 'e' and give 1, but the float overflows and
    // gives -1.
    const NumberCase cases[] = {
        {"12", 12, 12L, 12.0f},
        {"abc", 0, 0L, 0.0f},
        {"12ab", 12, 12L, 12.0f},
        {" 3 ", 3, 3L, 3.0f},
        {"-0", 0, 0L, -0.0f},
        {"1.75", 1, 1L, 1.75f},
        {"x1", 0, 0L, 0.0f},
        {"2147483647", INT_MAX, 2147483647L, 2147483647.0f},
        {"2147483648", -1, 2147483648L, 2147483648.0f},
        {"-2147483649", -1, -2147483649L, -2147483649.0f},
        {"99999999999999999999", -1, -1L, 1e20f},
        {"1e40", 1, 1L, -1.0f},
        {"inf", 0, 0L, -1.0f},
    };
    for (const auto& c : cases) {
        set(c.text);
        EXPECT_EQ(qmr::getIntProperty(kKey, -1), c.asInt) << c.text;
        EXPECT_EQ(qmr::getLongProperty(kKey, -1L), c.asLong) << c.text;
        EXPECT_FLOAT_EQ(qmr::getFloatProperty(kKey, -1.0f), c.asFloat) << c.text;
        // The string getter returns the text untouched, including the blanks of " 3 ".
        EXPECT_EQ(qmr::getStringProperty(kKey, "d"), c.text);
    }
}

TEST_F(Properties, SettersWriteDecimalTextAndReportTheOutcome) {
    EXPECT_EQ(qmr::setIntProperty(kKey, -42), 0);
    EXPECT_EQ(qmr::getStringProperty(kKey, ""), "-42");
    // The value needs more than 32 bits, so a detour through int would show.
    EXPECT_EQ(qmr::setLongProperty(kKey, 5000000000L), 0);
    EXPECT_EQ(qmr::getStringProperty(kKey, ""), "5000000000");
    EXPECT_EQ(qmr::setFloatProperty(kKey, 1.25f), 0);
    EXPECT_EQ(qmr::getStringProperty(kKey, ""), "1.250000");
    EXPECT_EQ(qmr::setStringProperty(kKey, "text"), 0);
    EXPECT_EQ(qmr::getStringProperty(kKey, ""), "text");

    // A value longer than the platform stores is refused and the old value stays.
    EXPECT_NE(qmr::setStringProperty(kKey, std::string(qmr::kPropertyValueMax, 'v')), 0);
    EXPECT_EQ(qmr::getStringProperty(kKey, ""), "text");
}

TEST_F(Properties, LongestStoredValueIsRead) {
    // The limit counts the terminator: one character less is the longest value stored, and a value
    // of the full limit is refused in the test above.
    const std::string v(qmr::kPropertyValueMax - 1, 'a');
    EXPECT_EQ(qmr::setStringProperty(kKey, v), 0);
    EXPECT_EQ(qmr::getStringProperty(kKey, ""), v);
}

}  // namespace
