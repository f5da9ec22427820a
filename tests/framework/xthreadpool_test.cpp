/*
 * Checks the thread pool directly: task order and refusal while it is being destroyed, values and
 * exceptions passed through futures, the binding of its threads to cores 4 to 7, and whether a
 * thread belongs to a given pool. The binding is tested with the real system call, where a machine
 * may refuse it, and with a fake that records its arguments. The fake must be installed before a
 * pool is built, since the constructor does the binding, and its static records are cleared before
 * each test that uses it.
 */
#include "framework/xthreadpool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ylog.h"
#include "test_sync.h"

namespace {

// The kernel's thread id, the same kind of number the binding call receives, so the two can be
// compared directly.
pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

cpu_set_t currentMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A pid of 0 means the calling thread, so the result depends on which thread runs this.
    EXPECT_EQ(0, sched_getaffinity(0, sizeof(set), &set));
    return set;
}

cpu_set_t cores4To7() {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 4; c <= 7; ++c) CPU_SET(c, &set);
    return set;
}

// Runs one task on every thread of the pool at once; each returns what `probe` gives on its thread.
template <class T, class Probe>
std::vector<T> onEveryThread(XThreadPool& pool, Probe probe) {
    // The tasks hold a reference to this local object; the get() calls below wait for each task
    // before it goes away. Without the meeting point, one quick thread could take several tasks
    // and another none.
    Rendezvous all(pool.size());
    std::vector<std::future<T>> results;
    for (size_t i = 0; i < pool.size(); ++i) {
        results.push_back(pool.enqueue([&all, probe]() {
            all.arriveAndWait();  // holds each thread until every thread has taken one task
            return probe();
        }));
    }
    std::vector<T> out;
    for (auto& r : results) out.push_back(r.get());
    return out;
}

int countLines(const std::vector<zplat::LogRecord>& log, const std::string& needle) {
    int n = 0;
    // Counts records, not occurrences: a record that holds the needle twice adds 1.
    for (const auto& r : log) n += r.text.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

// Fake binding call: records what it was asked, refuses the second call, binds nothing.
struct FakeAffinity {
    static std::atomic<int> calls;
    static std::vector<pid_t> tids;  // written only by the constructing thread
    static std::vector<std::pair<size_t, cpu_set_t>> masks;
    // Fails the way the system call does, with -1 and errno set. It is handed over as a plain
    // function pointer, so it can keep its records only in static members.
    static int refuseSecond(pid_t tid, size_t size, const cpu_set_t* set) {
        tids.push_back(tid);
        masks.emplace_back(size, *set);
        if (++calls == 2) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }
    static int acceptAll(pid_t tid, size_t size, const cpu_set_t* set) {
        tids.push_back(tid);
        masks.emplace_back(size, *set);
        ++calls;
        return 0;
    }
    static void reset() {
        calls = 0;
        tids.clear();
        masks.clear();
    }
};
std::atomic<int> FakeAffinity::calls{0};
std::vector<pid_t> FakeAffinity::tids;
std::vector<std::pair<size_t, cpu_set_t>> FakeAffinity::masks;

class AffinityFake : public ::testing::Test {
protected:
    void SetUp() override { FakeAffinity::reset(); }
    // Takes the fake out again, so that pools built by later tests in the same process do not
    // reach it.
    void TearDown() override { XThreadPool::setAffinityFn(nullptr); }
};

}  // namespace

TEST(XThreadPool, StoppingPoolRefusesNewTasksAndDrainsItsQueueInOrder) {
    // Created on the heap so that the test chooses when the destructor runs, while a task is still
    // using the pool.
    auto* pool = new XThreadPool(1);
    std::vector<int> ran;  // only the pool's single thread writes it
    std::atomic<bool> stopSeen{false};
    std::string message;
    bool batchRefused = false;
    // The first task keeps the only thread busy until the destructor has set the stop flag.
    pool->enqueue([&]() {
        for (;;) {
            try {
                // Until the stop flag is set, each round queues one more empty task. These mix
                // with the numbered ones but write nothing, so they do not disturb the order in
                // ran.
                pool->enqueue([] {});
            } catch (const std::runtime_error& e) {
                message = e.what();
                // A batch is refused as a whole: none of its tasks may run.
                std::vector<std::function<void()>> late = {[&ran] { ran.push_back(-1); },
                                                           [&ran] { ran.push_back(-2); }};
                try {
                    pool->enqueueAll(late);
                } catch (const std::runtime_error&) {
                    batchRefused = true;
                }
                break;
            }
            std::this_thread::yield();
        }
        stopSeen = true;
    });
    // The first task cannot end before the destructor starts, so all 50 are still queued when the
    // pool stops and must be drained, not dropped.
    for (int i = 0; i < 50; ++i) pool->enqueue([&ran, i] { ran.push_back(i); });
    delete pool;  // returns only if the refusing enqueue left the mutex unlocked

    EXPECT_TRUE(stopSeen);
    // This flag and message are plain variables written on the pool's thread; reading them here
    // relies on delete having waited for that thread to end.
    EXPECT_TRUE(batchRefused);
    EXPECT_EQ("enqueue on stopped threadpool", message);
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(expected, ran);
}

TEST(XThreadPool, ResultsArgumentsAndExceptionsTravelThroughTheFuture) {
    XThreadPool pool(2);
    int target = 0;
    auto sum = pool.enqueue([](int a, long b) { return a + b; }, 40, 2L);
    auto byRef = pool.enqueue([](int& out, int v) { out = v; return v * 2; }, std::ref(target), 21);
    auto throws = pool.enqueue([]() -> int { throw std::logic_error("task failed"); });
    EXPECT_EQ(42, sum.get());
    EXPECT_EQ(42, byRef.get());
    // Read only after byRef.get(), which guarantees that the task's write to target is finished
    // and visible.
    EXPECT_EQ(21, target);
    try {
        throws.get();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("task failed", e.what());
    }
}

TEST(XThreadPool, ThreadsAreBoundToCores4To7OrKeepTheirSetAfterOneLoggedRefusal) {
    // Taken before the pool is built, because new threads inherit the core set of the thread that
    // creates them.
    const cpu_set_t inherited = currentMask();
    const cpu_set_t wanted = cores4To7();

    zplat::startLogCapture();
    XThreadPool pool(3);
    const auto log = zplat::stopLogCapture();
    const auto masks = onEveryThread<cpu_set_t>(pool, currentMask);
    const int refused = countLines(log, "expression: 'retSetAffinity == 0' failed!");

    ASSERT_LE(refused, 1);
    for (const cpu_set_t& m : masks) {
        if (refused == 1) {
            // A machine that forbids these cores: the threads run with the set they inherited.
            EXPECT_TRUE(CPU_EQUAL(&m, &inherited));
        } else {
            cpu_set_t outside;
            // XOR followed by AND leaves the cores in m that are not in wanted. With m = {4, 5, 9}
            // the XOR gives {6, 7, 9} and the AND gives {9}, which fails the check. A subset such
            // as {4, 5} passes, as a machine with fewer cores would report.
            CPU_XOR(&outside, &m, &wanted);
            CPU_AND(&outside, &outside, &m);
            EXPECT_GT(CPU_COUNT(&m), 0);
            EXPECT_EQ(0, CPU_COUNT(&outside)) << "a pool thread may run outside cores 4 to 7";
        }
    }
}

TEST_F(AffinityFake, EveryThreadIsBoundByItsKernelIdWithA1024BitMask) {
    XThreadPool::setAffinityFn(&FakeAffinity::acceptAll);
    XThreadPool pool(4);
    const auto ids = onEveryThread<pid_t>(pool, threadId);

    ASSERT_EQ(4, FakeAffinity::calls.load());
    // Compared as sets because threads are bound and take their tasks in different orders.
    EXPECT_EQ(std::set<pid_t>(ids.begin(), ids.end()),
              std::set<pid_t>(FakeAffinity::tids.begin(), FakeAffinity::tids.end()));
    EXPECT_EQ(4u, std::set<pid_t>(ids.begin(), ids.end()).size());
    const cpu_set_t wanted = cores4To7();
    for (const auto& m : FakeAffinity::masks) {
        // The size is given in bytes: 128 * 8 = 1024 bits.
        EXPECT_EQ(128u, m.first);
        EXPECT_TRUE(CPU_EQUAL(&m.second, &wanted));
    }
}

TEST_F(AffinityFake, ARefusedBindingIsLoggedOnceAndLeavesTheLaterThreadsUnbound) {
    XThreadPool::setAffinityFn(&FakeAffinity::refuseSecond);
    zplat::startLogCapture();
    XThreadPool pool(4);
    const auto log = zplat::stopLogCapture();

    // The first call is accepted and the second refused, after which the pool stops trying.
    EXPECT_EQ(2, FakeAffinity::calls.load());  // the third and fourth threads are not bound
    EXPECT_EQ(1, countLines(log, "expression: 'retSetAffinity == 0' failed! (depends/toolkin/framework/"));
    int errors = 0;
    for (const auto& r : log) errors += r.prio == Y_LOG_ERROR ? 1 : 0;
    EXPECT_EQ(1, errors);

    // The pool works all the same.
    std::vector<std::future<int>> results;
    for (int i = 0; i < 16; ++i) results.push_back(pool.enqueue([i] { return i * i; }));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i * i, results[i].get());
}

TEST(XThreadPool, KnowsItsOwnThreads) {
    XThreadPool a(2);
    XThreadPool b(1);
    EXPECT_FALSE(a.isPoolThread());
    EXPECT_TRUE(a.enqueue([&a] { return a.isPoolThread(); }).get());
    // A thread of b asks about a, so the answer must depend on the particular pool and not just on
    // being a pool thread.
    EXPECT_FALSE(b.enqueue([&a] { return a.isPoolThread(); }).get());
}
