#include "framework/time_tree_scope.h"

#include <new>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "log/xlog.h"

namespace {

// Set once the tree has been destroyed at process exit: later scopes (pool tasks still draining)
// only write markers.
std::atomic<bool> g_treeDestroyed{false};
// Marker file chosen by a test, or null for the kernel's files.
std::atomic<const char*> g_markerPath{nullptr};

const char* const kMarkerFiles[] = {"/sys/kernel/debug/tracing/trace_marker",
                                    "/sys/kernel/tracing/trace_marker"};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int openMarker() {
    if (const char* path = g_markerPath.load(std::memory_order_acquire)) {
        return ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    for (const char* path : kMarkerFiles) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
    }
    return -1;
}

// The tree when the calling thread owns it, else null.
TimeTree* ownedTree() {
    if (g_treeDestroyed.load(std::memory_order_acquire)) return nullptr;
    TimeTree& tree = TimeTree::instance();
    return tree.isOwner() ? &tree : nullptr;
}

// Box-drawing characters of the printed tree (UTF-8).
const char kVertical[] = "\xe2\x94\x82";   // │
const char kBranch[] = "\xe2\x94\x9c";     // ├
const char kHorizontal[] = "\xe2\x94\x80"; // ─

void printNode(const TimeTreeNode& node) {
    std::string prefix;
    for (uint64_t d = 1; d < node.depth; ++d) {
        prefix += kVertical;
        prefix += ' ';
    }
    prefix += kBranch;
    prefix += kHorizontal;
    XLOGI("%s%s: %.2f ms", prefix.c_str(), node.name.c_str(), node.elapsed);
    for (const TimeTreeNode& child : node.children) printNode(child);
}

}  // namespace

TimeTree& TimeTree::instance() {
    static TimeTree tree;
    return tree;
}

TimeTree::TimeTree() : mOwner(std::this_thread::get_id()) { mRoot.name = "unnamed"; }

TimeTree::~TimeTree() { g_treeDestroyed.store(true, std::memory_order_release); }

TimeTreeNode& TimeTree::innermost() {
    TimeTreeNode* node = &mRoot;
    for (uint64_t d = 0; d < mDepth; ++d) node = &node->children.back();
    return *node;
}

void TimeTree::push(const std::string& name) {
    TimeTreeNode& parent = innermost();
    TimeTreeNode node;
    node.name = name;
    node.depth = parent.depth + 1;
    node.start = nowNs();
    parent.children.push_back(std::move(node));
    ++mDepth;
}

void TimeTree::pop() {
    if (mDepth == 0) return;
    TimeTreeNode& node = innermost();
    node.end = nowNs();
    node.elapsed = static_cast<float>(node.end - node.start) / 1000000.f;
    --mDepth;
}

void TimeTree::finish() {
    while (mDepth > 0) pop();
    if (xlog::enabled(4)) {
        try {
            for (const TimeTreeNode& child : mRoot.children) printNode(child);
        } catch (const std::bad_alloc&) {
            // Out of memory while printing: the timings are dropped, the scopes still close.
        }
    }
    mRoot.children.clear();
}

void TimeTreeScope::setMarkerPath(const char* path) { g_markerPath.store(path, std::memory_order_release); }

void TimeTreeScope::writeMarker(int fd, const std::string& name, bool isEnd) {
    if (fd < 0) return;
    std::string record = isEnd ? "E|" : "B|";
    record += std::to_string(static_cast<long>(::getpid()));
    record += '|';
    record += name;
    const ssize_t written = ::write(fd, record.data(), record.size());
    (void)written;  // a lost marker only thins the system trace
}

TimeTreeScope::TimeTreeScope(const std::string& name) : mName(name) {
    if (TimeTree* tree = ownedTree()) {
        mSavedDepth = tree->depth();
        tree->push(mName);
    }
    mFd = openMarker();
    writeMarker(mFd, mName, false);
}

void TimeTreeScope::step(const std::string& name) {
    if (TimeTree* tree = ownedTree()) {
        while (tree->depth() > mSavedDepth + 1) tree->pop();
        tree->push(name);
    }
    if (!mStep.empty()) writeMarker(mFd, mStep, true);
    mStep = name;
    writeMarker(mFd, mStep, false);
}

TimeTreeScope::~TimeTreeScope() {
    try {
        if (!mStep.empty()) writeMarker(mFd, mStep, true);
        writeMarker(mFd, mName, true);
    } catch (const std::bad_alloc&) {
        // A marker that cannot be formatted is lost; a destructor must not throw.
    }
    if (mFd != -1) ::close(mFd);
    if (TimeTree* tree = ownedTree()) {
        while (tree->depth() > mSavedDepth) tree->pop();
        if (mSavedDepth == 0) tree->finish();
    }
}
