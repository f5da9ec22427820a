#include "framework/xthreadpool.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "log/xlog.h"

namespace {

// The pool whose thread is running (null on threads of no pool).
thread_local const XThreadPool* t_ownPool = nullptr;

int systemSetAffinity(pid_t tid, size_t setSize, const cpu_set_t* set) {
    return sched_setaffinity(tid, setSize, set);
}

std::atomic<XThreadPool::AffinityFn> g_affinityFn{&systemSetAffinity};

// CPU cores every pool thread runs on.
constexpr int kFirstCore = 4;
constexpr int kLastCore = 7;

}  // namespace

XThreadPool::AffinityFn XThreadPool::setAffinityFn(AffinityFn fn) {
    return g_affinityFn.exchange(fn != nullptr ? fn : &systemSetAffinity);
}

bool XThreadPool::isPoolThread() const { return t_ownPool == this; }

XThreadPool::XThreadPool(size_t count) {
    // Each thread reports its kernel id (glibc has no pthread_gettid_np) before it takes tasks. The
    // promise belongs to the thread: set_value may still be returning when the id has been read.
    std::vector<std::future<pid_t>> tids;
    tids.reserve(count);
    mThreads.reserve(count);
    try {
        for (size_t i = 0; i < count; ++i) {
            std::promise<pid_t> id;
            tids.push_back(id.get_future());
            mThreads.emplace_back([this, id = std::move(id)]() mutable {
                t_ownPool = this;
                id.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
                workerLoop();
            });
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mCondition.notify_all();
        for (std::thread& t : mThreads) t.join();
        throw;
    }

    static_assert(sizeof(cpu_set_t) == 128, "the binding mask is 1024 bits");
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = kFirstCore; core <= kLastCore; ++core) CPU_SET(core, &set);
    const AffinityFn bind = g_affinityFn.load();
    bool binding = true;
    for (size_t i = 0; i < count; ++i) {
        const pid_t tid = tids[i].get();
        if (!binding) continue;
        const int retSetAffinity = bind(tid, sizeof(set), &set);
        if (retSetAffinity != 0) {
            XLOG_CHECK_FAILED("retSetAffinity == 0");
            binding = false;
        }
    }
}

XThreadPool::~XThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mCondition.notify_all();
    for (std::thread& t : mThreads) t.join();
}

void XThreadPool::push(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStop) throw std::runtime_error("enqueue on stopped threadpool");
        mTasks.push_back(std::move(task));
    }
    mCondition.notify_one();
}

void XThreadPool::enqueueAll(std::vector<std::function<void()>>& tasks) {
    const size_t n = tasks.size();
    if (n == 0) return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStop) throw std::runtime_error("enqueue on stopped threadpool");
        size_t pushed = 0;
        try {
            for (; pushed < n; ++pushed) mTasks.push_back(std::move(tasks[pushed]));
        } catch (...) {
            // Out of memory part way: take back what was queued, nobody can have taken it yet.
            for (; pushed > 0; --pushed) mTasks.pop_back();
            throw;
        }
    }
    tasks.clear();
    if (n == 1) {
        mCondition.notify_one();
    } else {
        mCondition.notify_all();
    }
}

void XThreadPool::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mCondition.wait(lock, [this] { return mStop || !mTasks.empty(); });
            if (mTasks.empty()) return;  // stopping, and the queue is drained
            task = std::move(mTasks.front());
            mTasks.pop_front();
        }
        task();
    }
}
