// The exported calls time themselves with trace scopes: each call, even one refused at its first
// check, prints its timing tree through the pipeline's info log.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/ylog.h"
#include "zelo_ph4x_relight.h"

namespace {

// Keeps only info records carrying the pipeline's tag, so other messages logged by a refused call
// do not count as tree lines.
std::vector<std::string> treeLines(const std::vector<zplat::LogRecord>& log) {
    std::vector<std::string> out;
    for (const auto& r : log) {
        if (r.prio == Y_LOG_INFO && r.tag == "[3ROvoduvoing]") out.push_back(r.text);
    }
    return out;
}

}  // namespace

// Each lambda passes null and returns 0 when the call is refused as expected. Having no captures,
// the lambdas convert to the plain function pointer in the table.
TEST(ExportedScopes, ARefusedCallPrintsItsOwnOneLineTree) {
    struct Case {
        const char* name;
        int (*call)();
    } cases[] = {
        {"zeloPH4XRelightCreate", [] { return zeloPH4XRelightCreate(nullptr) == nullptr ? 0 : 1; }},
        {"zeloPH4XRelightInit", [] { return zeloPH4XRelightInit(nullptr, nullptr) == YDKResultInvalidParam ? 0 : 1; }},
        {"zeloPH4XRelightProcess",
         [] { return zeloPH4XRelightProcess(nullptr, nullptr) == YDKResultInvalidParam ? 0 : 1; }},
        {"zeloPH4XRelightUninit", [] { return zeloPH4XRelightUninit(nullptr) == YDKResultInvalidParam ? 0 : 1; }},
        {"zeloPH4XRelightDestroy", [] { return zeloPH4XRelightDestroy(nullptr) == YDKResultInvalidParam ? 0 : 1; }},
    };
    for (const Case& c : cases) {
        // Capture restarts for each case, so the single line counted below can only come from that
        // call.
        zplat::startLogCapture();
        EXPECT_EQ(0, c.call()) << c.name;
        const auto lines = treeLines(zplat::stopLogCapture());
        ASSERT_EQ(1u, lines.size()) << c.name;
        // The whole text must match, including the branch glyph, two decimals and the final
        // newline; a nested or second entry would fail.
        const std::regex shape("\\[info\\] \u251c\u2500" + std::string(c.name) + ": [0-9]+\\.[0-9]{2} ms\n");
        EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    }
}
