/*
 * Exercises the two outputs of the timing scopes: begin and end records written to a marker file,
 * and an indented tree of durations sent to the info log once the outermost scope closes. The
 * fixture points the markers at a temporary file and captures the log, and the tests compare both
 * with the scopes they opened. The tree is shared state owned by one thread, so scopes must be
 * closed before the log is read, and other threads contribute markers only. Marker path, log level
 * and log capture outlive a single test and are therefore reset after it.
 */
#include "framework/time_tree_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/xlog.h"
#include "platform/ylog.h"

namespace {

// Each test writes the markers into a fresh file of its own and captures the pipeline log.
class TraceScope : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree belongs to the thread that first uses it: the test thread.
        ASSERT_TRUE(TimeTree::instance().isOwner());
        // A scope left open by an earlier test would make this test's scopes its children, and
        // their tree would not print when expected.
        ASSERT_EQ(0u, TimeTree::instance().depth());
        // A writable array is needed because mkstemp replaces the six X characters in place with
        // the name it chose.
        char path[] = "/tmp/zelo_trace_markerXXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // Only the unique name is wanted; the scopes are given the path, not this descriptor.
        close(fd);
        mPath = path;
        TimeTreeScope::setMarkerPath(mPath.c_str());
        mPid = std::to_string(getpid());
        zplat::startLogCapture();
    }
    // Capture, marker path and log level are not members of the fixture, so they are put back here
    // or they would leak into later tests. Markers are turned off before their file is removed.
    void TearDown() override {
        zplat::stopLogCapture();
        TimeTreeScope::setMarkerPath(nullptr);
        unlink(mPath.c_str());
        xlog::setLevel(1);
    }

    std::string markers() const {
        std::ifstream in(mPath, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The records expected in the file: (end?, name) pairs concatenated, nothing between them.
    std::string records(const std::vector<std::pair<char, std::string>>& list) const {
        // Builds the exact bytes expected: {'B', "A"} then {'E', "A"} with process id 42 gives
        // "B|42|AE|42|A".
        std::string out;
        for (const auto& r : list) out += std::string(1, r.first) + "|" + mPid + "|" + r.second;
        return out;
    }
    // Info lines of the captured log.
    static std::vector<std::string> infoLines() {
        // Reads the capture without stopping it, so a test can look at the log between two scopes
        // and again after them.
        std::vector<std::string> out;
        for (const auto& r : zplat::capturedLog()) {
            if (r.prio == Y_LOG_INFO) out.push_back(r.text);
        }
        return out;
    }
    // "[info] <prefix><name>: <ms> ms": the milliseconds, or -1 when the line has another shape.
    static double msOf(const std::string& line, const std::string& prefixAndName) {
        // The prefix and name go into the pattern unescaped, so they must hold no regex
        // metacharacters. The -1 for a mismatch fails the callers' lower bounds of zero or more.
        const std::regex shape("\\[info\\] " + prefixAndName + ": ([0-9]+\\.[0-9]{2}) ms\n");
        std::smatch m;
        return std::regex_match(line, m, shape) ? std::stod(m[1]) : -1.0;
    }

    std::string mPath;
    std::string mPid;
};

// Each further level puts one more vertical bar in front of the branch, so the prefix a line
// matches tells its depth.
const std::string kL1 = "\u251c\u2500";              // ├─
const std::string kL2 = "\u2502 \u251c\u2500";       // │ ├─
const std::string kL3 = "\u2502 \u2502 \u251c\u2500";  // │ │ ├─

}  // namespace

TEST_F(TraceScope, NestedScopesAndStepsGiveTheirMarkersAndTreeInOrder) {
    {
        TimeTreeScope a("A");
        a.step("s1");
        a.step("s2");
        {
            // Opened while s2 is the current step, so it becomes a child of s2 and not of A.
            TimeTreeScope b("B");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Starting s2 first ends s1, and the end of A first ends s2, so begins and ends stay balanced
    // without an explicit call to end a step.
    EXPECT_EQ(records({{'B', "A"}, {'B', "s1"}, {'E', "s1"}, {'B', "s2"}, {'B', "B"}, {'E', "B"},
                       {'E', "s2"}, {'E', "A"}}),
              markers());

    const auto lines = infoLines();
    // Parents come before their children, with steps in the order they started.
    ASSERT_EQ(4u, lines.size());
    const double a = msOf(lines[0], kL1 + "A");
    const double s1 = msOf(lines[1], kL2 + "s1");
    const double s2 = msOf(lines[2], kL2 + "s2");
    const double b = msOf(lines[3], kL3 + "B");
    EXPECT_GE(s1, 0.0) << lines[1];
    // Each node covers its children (the printed values are rounded to 0.01 ms).
    EXPECT_GE(b, 2.0) << lines[3];
    EXPECT_GE(s2 + 0.01, b) << lines[2];
    EXPECT_GE(a + 0.01, s2) << lines[0];
    EXPECT_EQ(0u, TimeTree::instance().depth());
    // Printing also empties the tree; otherwise the next outermost scope would print these nodes
    // again.
    EXPECT_TRUE(TimeTree::instance().root().children.empty());
}

TEST_F(TraceScope, ConsecutiveOutermostScopesPrintSeparateTrees) {
    { TimeTreeScope x("X"); }
    // Checked before Y opens, which shows that X's tree is printed when X closes and not held
    // until later.
    ASSERT_EQ(1u, infoLines().size());
    { TimeTreeScope y("Y"); }
    const auto lines = infoLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_GE(msOf(lines[0], kL1 + "X"), 0.0) << lines[0];
    EXPECT_GE(msOf(lines[1], kL1 + "Y"), 0.0) << lines[1];
}

TEST_F(TraceScope, AStepEndsWhateverWasLeftOpenInThePreviousStep) {
    {
        TimeTreeScope a("A");
        a.step("s1");
        // Held by pointer so that its end can be placed after the next step begins, breaking the
        // usual nesting on purpose.
        auto left = std::make_unique<TimeTreeScope>("left");
        a.step("s2");  // closes "left" in the tree
        left.reset();  // its own end leaves s2 open
        TimeTreeScope c("C");
    }
    const auto lines = infoLines();
    ASSERT_EQ(5u, lines.size());
    EXPECT_GE(msOf(lines[0], kL1 + "A"), 0.0) << lines[0];
    EXPECT_GE(msOf(lines[1], kL2 + "s1"), 0.0) << lines[1];
    EXPECT_GE(msOf(lines[2], kL3 + "left"), 0.0) << lines[2];
    EXPECT_GE(msOf(lines[3], kL2 + "s2"), 0.0) << lines[3];
    // C sits at the third level, under s2. Had the late end of "left" closed s2, C would be at the
    // second level.
    EXPECT_GE(msOf(lines[4], kL3 + "C"), 0.0) << lines[4];
}

TEST_F(TraceScope, ScopesOnOtherThreadsWriteMarkersOnly) {
    auto onOtherThread = [] {
        std::thread t([] {
            TimeTreeScope t1("T");
            t1.step("t");
        });
        // Joining here means the thread's scopes have ended and their markers are written before
        // the caller goes on.
        t.join();
    };
    onOtherThread();  // while the owner has no scope open
    EXPECT_EQ(records({{'B', "T"}, {'B', "t"}, {'E', "t"}, {'E', "T"}}), markers());
    EXPECT_TRUE(infoLines().empty());
    {
        TimeTreeScope a("A");
        onOtherThread();  // while the owner has one open
    }
    const auto lines = infoLines();
    // Only A is printed: T neither joins the owner's open tree nor prints one of its own.
    ASSERT_EQ(1u, lines.size());
    EXPECT_GE(msOf(lines[0], kL1 + "A"), 0.0) << lines[0];
}

TEST_F(TraceScope, ManyThreadsWriteWholeMarkerRecordsConcurrently) {
    constexpr int kThreads = 4;
    constexpr int kScopes = 100;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([] {
            for (int s = 0; s < kScopes; ++s) {
                TimeTreeScope scope("worker");
                scope.step("row");
            }
        });
    }
    // The owning thread writes at the same time as the workers, so tree and marker output are
    // exercised together.
    for (int s = 0; s < kScopes; ++s) {
        TimeTreeScope scope("owner");
        scope.step("row");
    }
    // The file may be read only after the joins, when no thread can still be writing.
    for (auto& t : threads) t.join();

    const std::string all = markers();
    const std::regex record("([BE])\\|" + mPid + "\\|(worker|owner|row)");
    size_t records = 0;
    size_t covered = 0;
    // The iterator skips bytes that match no record, so the matched lengths are summed and
    // compared with the file size to expose stray fragments.
    for (auto it = std::sregex_iterator(all.begin(), all.end(), record); it != std::sregex_iterator(); ++it) {
        ++records;
        covered += it->length();
    }
    // Each pass writes four records, a begin and an end for both scope and step: 5 threads x 100
    // passes x 4 = 2000.
    EXPECT_EQ(size_t{(kThreads + 1) * kScopes * 4}, records);
    EXPECT_EQ(all.size(), covered);  // nothing torn or interleaved
    // Each owner pass prints two lines, the scope and its step, giving 200.
    EXPECT_EQ(size_t{kScopes * 2}, infoLines().size());  // the owner's trees only
}

TEST_F(TraceScope, TimingWorksWithoutAMarkerFileAndQuietLevelsStillClearTheTree) {
    // The folder does not exist, so no marker file can be opened, yet timing and printing must
    // carry on.
    TimeTreeScope::setMarkerPath("/nonexistent-folder/trace_marker");
    xlog::setLevel(5);
    {
        TimeTreeScope a("quiet");
        a.step("s");
    }
    EXPECT_TRUE(infoLines().empty());
    // Info lines are dropped at level 5 and appear again at level 4.
    xlog::setLevel(4);
    { TimeTreeScope b("loud"); }
    const auto lines = infoLines();
    ASSERT_EQ(1u, lines.size());  // the quiet tree was cleared, not kept for the next print
    EXPECT_GE(msOf(lines[0], kL1 + "loud"), 0.0) << lines[0];
}

TEST(TraceMarker, WritesOneRecordPerCallAndNothingWithoutADescriptor) {
    char path[] = "/tmp/zelo_trace_recordXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // A negative descriptor writes nothing, so "never" must be absent from the result below.
    TimeTreeScope::writeMarker(-1, "never", false);
    TimeTreeScope::writeMarker(fd, "RelightingFlow::process", false);
    // The last argument selects the kind of record: true writes an end, false a begin.
    TimeTreeScope::writeMarker(fd, "prepareInputs", true);
    close(fd);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(path);
    const std::string pid = std::to_string(getpid());
    // Records have no separator, so the first name runs straight into the E of the next record.
    EXPECT_EQ("B|" + pid + "|RelightingFlow::processE|" + pid + "|prepareInputs", ss.str());
}
