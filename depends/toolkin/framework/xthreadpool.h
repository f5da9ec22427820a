// Fixed-size thread pool: one FIFO task queue guarded by one mutex, one condition variable on which
// idle threads wait. Every pool thread is bound to CPU cores 4 to 7 when the pool starts.
#ifndef TOOLKIN_FRAMEWORK_XTHREADPOOL_H
#define TOOLKIN_FRAMEWORK_XTHREADPOOL_H

#include <sched.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

class XThreadPool {
public:
    // The call that binds one pool thread: (kernel thread id, mask size in bytes, mask), 0 on success.
    // It is sched_setaffinity unless a test replaced it.
    using AffinityFn = int (*)(pid_t tid, size_t setSize, const cpu_set_t* set);

    // Starts `count` threads, then binds them in creation order to CPUs 4 to 7. The first refused
    // binding is logged and ends the binding: the remaining threads run unbound.
    // Throws std::system_error when a thread cannot be started (the started ones are joined first).
    explicit XThreadPool(size_t count);
    // Stops taking tasks, lets the threads drain the queue, joins them in creation order.
    ~XThreadPool();

    XThreadPool(const XThreadPool&) = delete;
    XThreadPool& operator=(const XThreadPool&) = delete;

    // Queues f(args...) (arguments bound by value) and returns the future of its result; an exception
    // thrown by the task is stored in the future. Throws std::runtime_error
    // "enqueue on stopped threadpool" once destruction has begun.
    template <class F, class... Args>
    auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>;

    // Queues every task of `tasks` under one lock, all or none, and wakes the threads they need.
    // Throws like enqueue once destruction has begun (then nothing is queued).
    void enqueueAll(std::vector<std::function<void()>>& tasks);

    // Number of threads of the pool.
    size_t size() const { return mThreads.size(); }
    // True when called on one of this pool's own threads.
    bool isPoolThread() const;

    // Replaces the binding call (nullptr restores sched_setaffinity) and returns the previous one.
    // Meant for tests; affects pools created afterwards.
    static AffinityFn setAffinityFn(AffinityFn fn);

private:
    void workerLoop();
    void push(std::function<void()> task);

    std::vector<std::thread> mThreads;
    std::deque<std::function<void()>> mTasks;
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mStop = false;
};

#include "framework/xthreadpool.impl"

#endif
