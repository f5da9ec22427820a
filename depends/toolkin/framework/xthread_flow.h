// The process-wide flow: a worker pool for row chunks of image loops (parallelFor) and a pipeline
// pool for whole asynchronous tasks whose results come back through std::future (addPipeline).
// Created once per process by init and kept until the process exits.
#ifndef TOOLKIN_FRAMEWORK_XTHREAD_FLOW_H
#define TOOLKIN_FRAMEWORK_XTHREAD_FLOW_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>

#include "framework/xthreadpool.h"
#include "ydk_types.h"

namespace framework {

class Flow {
public:
    // Called as fn(first row, row count) for each chunk.
    using ChunkFn = std::function<void(const size_t& first, const size_t& count)>;

    // The single flow of the process (created on first use, pools absent until init).
    static Flow& getInstance();

    // Creates the two pools. 3 (with a log line) when the flow already has pools or a count is 0;
    // 5 when a pool cannot be created.
    YDKResult init(size_t numWorker, size_t numPipeline);

    // Runs fn over [0, total) in chunks of `chunk` rows on the worker pool and returns when every chunk
    // has finished. 3 before init or for a zero chunk of a non-empty range. When chunks throw, the
    // first exception (in row order) is rethrown, but only after all chunks have finished. Called on
    // a worker thread, it runs the chunks on that thread in row order (a worker waiting for chunks
    // queued behind itself would wait forever).
    YDKResult parallelFor(size_t total, size_t chunk, const ChunkFn& fn);

    // Runs f(args...) once on a pipeline thread; the arguments are bound by value (pass images through
    // std::ref and keep them alive until the future is collected). Calling it before init stops the
    // process with a fatal assertion.
    template <class F, class... Args>
    auto addPipeline(F&& f, Args&&... args)
        -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>;

    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

private:
    Flow() = default;
    // Process exit: the pipeline pool is torn down first (its tasks may still call parallelFor on the
    // worker pool), then the worker pool.
    ~Flow();
    // Fatal assertion of addPipeline's preconditions.
    void requireInited() const;

    std::atomic<bool> mIsInited{false};
    XThreadPool* mWorkers = nullptr;
    XThreadPool* mPipelines = nullptr;
    std::mutex mInitMutex;  // serialises init calls from several host threads
};

}  // namespace framework

#include "framework/xthread_flow.impl"

#endif
