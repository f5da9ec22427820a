#include "framework/xthread_flow.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "log/xlog.h"

namespace framework {

namespace {

// Creates a pool, or null when its threads cannot be started.
XThreadPool* newPool(size_t count) {
    try {
        return new XThreadPool(count);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

Flow& Flow::getInstance() {
    static Flow flow;
    return flow;
}

Flow::~Flow() {
    // Pipeline tasks still queued or running may call parallelFor: let them finish while the worker
    // pool is intact, and only then stop the workers.
    delete mPipelines;
    mPipelines = nullptr;
    mIsInited.store(false, std::memory_order_release);
    delete mWorkers;
    mWorkers = nullptr;
}

YDKResult Flow::init(size_t numWorker, size_t numPipeline) {
    std::lock_guard<std::mutex> lock(mInitMutex);
    if (mIsInited.load(std::memory_order_acquire) || mWorkers != nullptr || mPipelines != nullptr) {
        XLOGE("threadpool already inited! (%s:%d)", __FILE__, __LINE__);
        return YDKResultInvalidParam;
    }
    // A pool without threads would leave every later call waiting forever.
    XCHECK_RET(numWorker > 0, YDKResultInvalidParam);
    XCHECK_RET(numPipeline > 0, YDKResultInvalidParam);

    mWorkers = newPool(numWorker);
    XCHECK_RET(mWorkers != nullptr, YDKResultNoResource);
    mPipelines = newPool(numPipeline);
    if (mPipelines == nullptr) {
        delete mWorkers;
        mWorkers = nullptr;
        XLOG_CHECK_FAILED("mPipelines != nullptr");
        return YDKResultNoResource;
    }
    mIsInited.store(true, std::memory_order_release);
    return YDKResultSuccess;
}

YDKResult Flow::parallelFor(size_t total, size_t chunk, const ChunkFn& fn) {
    if (!mIsInited.load(std::memory_order_acquire)) {
        XLOG_CHECK_FAILED("mIsInited == true");
        return YDKResultInvalidParam;
    }
    XCHECK_RET(mWorkers != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mPipelines != nullptr, YDKResultInvalidParam);
    if (total == 0) return YDKResultSuccess;
    XCHECK_RET(chunk > 0, YDKResultInvalidParam);
    XCHECK_RET(fn != nullptr, YDKResultInvalidParam);

    if (mWorkers->isPoolThread()) {
        // A chunk that waited for chunks queued behind itself could wait forever: run them here.
        std::exception_ptr error;
        for (size_t first = 0; first < total;) {
            const size_t count = std::min(chunk, total - first);
            try {
                fn(first, count);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
            first += count;
        }
        if (error) std::rethrow_exception(error);
        return YDKResultSuccess;
    }

    // All chunks are queued at once (one lock, one wake-up round): a caller pushing chunk after chunk
    // would keep meeting the workers on the queue's mutex.
    const size_t n = (total - 1) / chunk + 1;
    std::vector<std::future<void>> chunks;
    std::vector<std::function<void()>> tasks;
    chunks.reserve(n);
    tasks.reserve(n);
    for (size_t first = 0; first < total;) {
        const size_t count = std::min(chunk, total - first);
        auto task = std::make_shared<std::packaged_task<void()>>([&fn, first, count]() { fn(first, count); });
        chunks.push_back(task->get_future());
        tasks.emplace_back([task]() { (*task)(); });
        first += count;
    }
    mWorkers->enqueueAll(tasks);  // all or none: when it throws, no chunk runs
    // Every chunk works on the caller's data through fn: all of them finish before anything, an
    // exception included, leaves this frame.
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) it->wait();
    for (std::future<void>& f : chunks) f.get();
    return YDKResultSuccess;
}

void Flow::requireInited() const {
    const char* failed = nullptr;
    if (!mIsInited.load(std::memory_order_acquire)) {
        failed = "mIsInited == true";
    } else if (mWorkers == nullptr) {
        failed = "mWorkers != nullptr";
    } else if (mPipelines == nullptr) {
        failed = "mPipelines != nullptr";
    }
    if (failed != nullptr) {
        XLOG_CHECK_FAILED(failed);
        std::fflush(stdout);
        std::abort();
    }
}

}  // namespace framework
