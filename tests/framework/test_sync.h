// Small synchronisation helpers of the framework tests.
#ifndef TESTS_FRAMEWORK_TEST_SYNC_H
#define TESTS_FRAMEWORK_TEST_SYNC_H

#include <condition_variable>
#include <cstddef>
#include <mutex>

// Blocks each arriving thread until `count` threads have arrived (one use).
class Rendezvous {
public:
    explicit Rendezvous(size_t count) : mLeft(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mMutex);
        if (--mLeft == 0) {
            mCondition.notify_all();
            return;
        }
        mCondition.wait(lock, [this] { return mLeft == 0; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    size_t mLeft;
};

#endif
