// ScopeTrace bound to the stand-in libcutils.so (its own process: the binding is made once).
#include <string>

#include "trace_stub.h"
#include "utils/qmr_utils.h"
#include "utils_test_support.h"

namespace {

const utest::EnableAtraceProperty kEnable;

class ScopeTraceBound : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mStub.ok()) << "stand-in libcutils.so not found";
        mStub.takeEvents();
    }
    utest::TraceStub mStub;
};

// Events only while a bit of 0xC00 is set; the Beg and End lines always, whatever the log level.
TEST_F(ScopeTraceBound, EventsFollowTheTagMask) {
    const uint64_t tags[] = {0xC00, 0x400, 0x800, 0xFFFFFFFFFFFFFFFFull, 0x3FF, 0x1000, 0, ~uint64_t{0xC00}};
    for (uint64_t t : tags) {
        mStub.setTags(t);
        utest::LogLevel lv(0);
        utest::LogCapture cap;
        { qmr::ScopeTrace scope("scope"); }
        const bool on = (t & 0xC00) != 0;
        EXPECT_EQ(mStub.takeEvents(), on ? "B|scope;E" : "") << std::hex << t;
        EXPECT_EQ(cap.count("scope scope trace...Beg"), 1u) << std::hex << t;
        EXPECT_EQ(cap.count("scope scope trace...End. timecost "), 1u) << std::hex << t;
    }
}

TEST_F(ScopeTraceBound, LinesCarryTheNameAndTheDuration) {
    mStub.setTags(0xC00);
    utest::LogCapture cap;
    {
        qmr::ScopeTrace outer("parseEffect&ModelConfig");
        qmr::ScopeTrace inner("inner");
    }
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.prio, 4);
        EXPECT_EQ(l.tag, "QMR_Trace");
    }
    EXPECT_EQ(lines[0].text, "parseEffect&ModelConfig scope trace...Beg");
    EXPECT_EQ(lines[1].text, "inner scope trace...Beg");
    EXPECT_TRUE(utest::matchesDigits(lines[2].text, "inner scope trace...End. timecost *.## ms")) << lines[2].text;
    EXPECT_TRUE(utest::matchesDigits(lines[3].text, "parseEffect&ModelConfig scope trace...End. timecost *.## ms"))
        << lines[3].text;
    EXPECT_EQ(mStub.takeEvents(), "B|parseEffect&ModelConfig;B|inner;E;E");
}

// The tags are read anew at the end, so a begin and its end can disagree.
TEST_F(ScopeTraceBound, TagsAreReadAtBothEnds) {
    utest::LogCapture cap;
    mStub.setTags(0xC00);
    {
        qmr::ScopeTrace scope("a");
        mStub.setTags(0);
    }
    EXPECT_EQ(mStub.takeEvents(), "B|a");
    {
        qmr::ScopeTrace scope("b");
        mStub.setTags(0x800);
    }
    EXPECT_EQ(mStub.takeEvents(), "E");
}

TEST_F(ScopeTraceBound, CounterEventsFollowTheTagMask) {
    mStub.setTags(0x400);
    qmr::ScopeTrace::traceInt64Body("counter", -5);
    EXPECT_EQ(mStub.takeEvents(), "C|counter|-5");
    mStub.setTags(0x100);
    qmr::ScopeTrace::traceInt64Body("counter", 7);
    EXPECT_EQ(mStub.takeEvents(), "");
}

}  // namespace
