// A user on Linux seeds the property store from the file named by ZELO_PROPERTIES_FILE.
#include <gtest/gtest.h>

#include "platform/system_properties.h"

TEST(SystemPropertiesSeed, FileValuesAreVisibleAndMalformedLinesSkipped) {
    char v[PROP_VALUE_MAX];
    EXPECT_EQ(__system_property_get("vendor.zelo.3rovoduvo.log_level", v), 1);
    EXPECT_STREQ(v, "4");
    EXPECT_EQ(__system_property_get("vendor.zelo.algo.trace", v), 1);
    EXPECT_STREQ(v, "1");
    EXPECT_EQ(__system_property_get("not a property line", v), 0);
}
