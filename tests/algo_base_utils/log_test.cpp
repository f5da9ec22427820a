// Utility log: the gate of the call sites and the tag and message limits of qmrAndroidLogPrint.
#include <string>

#include "utils/qmr_log.h"
#include "utils_test_support.h"

namespace {

TEST(QmrLog, InitialLevelIsTwo) {
    // No test of this process changes the level without restoring it.
    EXPECT_EQ(g_qmr_log_level.load(), 2);
}

// A message of priority p is written exactly when the level is at least 7 - p.
TEST(QmrLog, GateFollowsLevelInBothDirections) {
    for (int level = -1; level <= 7; ++level) {
        for (int prio = 2; prio <= 6; ++prio) {
            utest::LogLevel lv(level);
            utest::LogCapture cap;
            QMR_LOG(prio, "ALGO_BASE", "gate %d %d", level, prio);
            const bool written = cap.count("gate " + std::to_string(level) + " " + std::to_string(prio)) == 1;
            EXPECT_EQ(written, level >= 7 - prio) << "level " << level << " priority " << prio;
        }
    }
    {
        // Info is the first priority that level 2 drops and level 3 writes.
        utest::LogLevel lv(2);
        utest::LogCapture cap;
        QMR_LOGI("ALGO_BASE", "info line");
        EXPECT_FALSE(cap.contains("info line"));
        g_qmr_log_level = 3;
        QMR_LOGI("ALGO_BASE", "info line");
        EXPECT_TRUE(cap.contains("info line"));
    }
}

TEST(QmrLog, LineCarriesPriorityTagAndSourcePrefix) {
    utest::LogLevel lv(5);
    utest::LogCapture cap;
    QMR_LOGW("ALGO_BASE", "value %d", 42);
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 5);
    EXPECT_EQ(lines[0].tag, "QMR_ALGO_BASE");
    const std::string expected = "[log_test.cpp:" + std::to_string(__LINE__ - 5) + "] value 42";
    EXPECT_EQ(lines[0].text, expected);
}

TEST(QmrLog, PrintItselfHasNoGate) {
    utest::LogLevel lv(0);
    utest::LogCapture cap;
    qmrAndroidLogPrint(3, "Trace", "ungated %s", "line");
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 3);
    EXPECT_EQ(lines[0].tag, "QMR_Trace");
    EXPECT_EQ(lines[0].text, "ungated line");
}

TEST(QmrLog, TagAndMessageAreCut) {
    utest::LogCapture cap;
    const std::string module(40, 'm');
    const std::string longText(3000, 'x');
    qmrAndroidLogPrint(6, module.c_str(), "%s", longText.c_str());
    qmrAndroidLogPrint(6, "M", "%s", std::string(1023, 'y').c_str());
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, "QMR_" + std::string(27, 'm'));
    EXPECT_EQ(lines[0].tag.size(), 31u);
    EXPECT_EQ(lines[0].text, std::string(1023, 'x'));
    EXPECT_EQ(lines[1].text, std::string(1023, 'y'));
}

}  // namespace
