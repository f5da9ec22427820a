// Scoped trace with named steps. On any thread a scope writes begin and end markers ("B|pid|name",
// "E|pid|name") for itself and its steps into the kernel's trace-marker file when one can be opened.
// On the thread that created the process-wide timing tree it also records a node per scope and step;
// when that thread's outermost scope ends, the tree is printed through the pipeline's info log as an
// indented list of durations and cleared.
//
//     TimeTreeScope scope("RelightingFlow::process");
//     scope.step("prepareInputs");
//     ...
//     scope.step("relight");
#ifndef TOOLKIN_FRAMEWORK_TIME_TREE_SCOPE_H
#define TOOLKIN_FRAMEWORK_TIME_TREE_SCOPE_H

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct TimeTreeNode {
    std::string name;
    int64_t start = 0;  // steady-clock nanoseconds
    int64_t end = 0;
    float elapsed = 0.f;  // milliseconds
    uint64_t depth = 0;   // 0 for the root, 1 for an outermost scope
    std::vector<TimeTreeNode> children;  // in the order they began
};

// The process-wide timing tree. Only its owner thread may push, pop or finish; it needs no lock.
class TimeTree {
public:
    // Created on first use; the creating thread becomes the owner for the rest of the process.
    static TimeTree& instance();

    bool isOwner() const { return std::this_thread::get_id() == mOwner; }
    uint64_t depth() const { return mDepth; }
    // Opens a node below the innermost open node.
    void push(const std::string& name);
    // Closes the innermost open node (nothing when none is open).
    void pop();
    // Closes what is still open, prints every node in pre-order at info priority and clears the tree.
    void finish();
    // Read-only view for inspection.
    const TimeTreeNode& root() const { return mRoot; }

    TimeTree(const TimeTree&) = delete;
    TimeTree& operator=(const TimeTree&) = delete;

private:
    TimeTree();
    ~TimeTree();
    TimeTreeNode& innermost();

    std::thread::id mOwner;
    TimeTreeNode mRoot;
    uint64_t mDepth = 0;
};

class TimeTreeScope {
public:
    explicit TimeTreeScope(const std::string& name);
    ~TimeTreeScope();

    // Ends the previous step (and whatever was left open inside it) and begins the named one.
    void step(const std::string& name);

    // Writes one marker record ("B|pid|name", or "E|pid|name" when `isEnd`) with a single write;
    // nothing when fd is -1, a failed write is ignored.
    static void writeMarker(int fd, const std::string& name, bool isEnd);

    // Replaces the two kernel trace-marker files by one file (appended to) for scopes begun
    // afterwards; nullptr restores the kernel's files. The text must stay valid while in use. For tests.
    static void setMarkerPath(const char* path);

    TimeTreeScope(const TimeTreeScope&) = delete;
    TimeTreeScope& operator=(const TimeTreeScope&) = delete;

private:
    uint64_t mSavedDepth = 0;
    std::string mName;
    std::string mStep;
    int mFd = -1;
};

#endif
