/*
 * Checks one process-wide flow: cutting a row range into chunks for the workers, pipeline tasks
 * that return results through futures, and the outcome of bad arguments, exceptions, nested loops
 * and process exit. A helper creates the pools on first use; some tests spin until three chunks
 * run at once and would hang with fewer workers. Chunk functions run concurrently, so shared
 * results are guarded by a mutex, counted in atomics or written to separate elements. Callers then
 * read those elements without a lock, relying on parallelFor to return only after its chunks have
 * finished.
 */
#include "framework/xthread_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ylog.h"

namespace {

using Chunk = std::pair<size_t, size_t>;

// The pipeline's pools: 3 workers, 2 pipeline threads (each test runs in a process of its own, but
// the tests may also share one process).
framework::Flow& flow() {
    // The static runs init once per process, even when several threads get here first. Calling
    // init each time would fail, because a second init returns YDKResultInvalidParam.
    static const YDKResult once = framework::Flow::getInstance().init(3, 2);
    EXPECT_EQ(YDKResultSuccess, once);
    return framework::Flow::getInstance();
}

// Every (first, count) that parallelFor handed to fn, sorted.
std::vector<Chunk> chunksOf(size_t total, size_t chunk, YDKResult* result) {
    std::mutex m;
    std::vector<Chunk> seen;
    *result = flow().parallelFor(total, chunk, [&](const size_t& first, const size_t& count) {
        std::lock_guard<std::mutex> lock(m);
        seen.emplace_back(first, count);
    });
    // Workers finish in varying order, so the pairs are sorted by first row before they are
    // compared with a fixed list.
    std::sort(seen.begin(), seen.end());
    return seen;
}

// Chunks as the row loop must give them, straight from the definition.
std::vector<Chunk> expectedChunks(size_t total, size_t chunk) {
    std::vector<Chunk> out;
    // For 10 rows in chunks of 4, first takes 0, 4 and 8, and the last chunk gets min(4, 10 - 8) =
    // 2 rows. The chunk must not be 0 and first must not wrap, or the loop never ends.
    for (size_t first = 0; first < total; first += chunk) out.emplace_back(first, std::min(chunk, total - first));
    return out;
}

}  // namespace

TEST(FlowParallelFor, SplitsTheRowRangeIntoChunks) {
    const size_t huge = std::numeric_limits<size_t>::max();
    // With a 64-bit size_t this is 2^63, so the range of 2^64 - 1 rows splits into 2^63 and 2^63 -
    // 1. A further step would wrap to 0, which is why that case lists its chunks by hand instead
    // of calling expectedChunks.
    const size_t half = huge / 2 + 1;
    struct Case {
        size_t total, chunk;
        std::vector<Chunk> chunks;
    } cases[] = {
        {10, 4, {{0, 4}, {4, 4}, {8, 2}}},
        {0, 4, {}},
        {0, 0, {}},
        {1, 8, {{0, 1}}},
        {8, 8, {{0, 8}}},
        {9, 8, {{0, 8}, {8, 1}}},
        {512, 8, expectedChunks(512, 8)},
        {3000, 32, expectedChunks(3000, 32)},
        // Stepping must not wrap around at the end of the size range.
        {huge, half, {{0, half}, {half, huge - half}}},
    };
    for (const Case& c : cases) {
        // Starts with a value the call should not give, so a success must come from parallelFor.
        // Zero rows count as success even when the chunk is 0 as well.
        YDKResult result = YDKResultUnsupported;
        EXPECT_EQ(c.chunks, chunksOf(c.total, c.chunk, &result)) << c.total << " rows in chunks of " << c.chunk;
        EXPECT_EQ(YDKResultSuccess, result);
    }
}

TEST(FlowParallelFor, RefusesAZeroChunkAndAnEmptyFunction) {
    YDKResult result = YDKResultSuccess;
    zplat::startLogCapture();
    EXPECT_TRUE(chunksOf(10, 0, &result).empty());
    EXPECT_EQ(YDKResultInvalidParam, result);
    EXPECT_TRUE(zplat::logContains("expression: 'chunk > 0' failed!"));
    // Rows and chunk are valid here, so the refusal can only be due to the empty function.
    EXPECT_EQ(YDKResultInvalidParam, flow().parallelFor(10, 4, framework::Flow::ChunkFn()));
    zplat::stopLogCapture();
}

TEST(FlowInit, ASecondInitIsRefusedAndKeepsTheRunningPools) {
    // Makes sure the pools exist when this test runs alone in its process; otherwise the init
    // below would be the first one and succeed.
    flow();
    zplat::startLogCapture();
    EXPECT_EQ(YDKResultInvalidParam, framework::Flow::getInstance().init(3, 2));
    const auto log = zplat::stopLogCapture();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(Y_LOG_ERROR, log[0].prio);
    EXPECT_EQ(0u, log[0].text.find("[error] threadpool already inited! (depends/toolkin/framework/"));

    // Still three workers: three chunks can wait for each other.
    std::atomic<int> arrived{0};
    // Each chunk holds its thread until all three have arrived, so this call returns only if three
    // chunks really run at the same time.
    EXPECT_EQ(YDKResultSuccess, flow().parallelFor(3, 1, [&](const size_t&, const size_t&) {
        ++arrived;
        while (arrived.load() < 3) std::this_thread::yield();
    }));
}

TEST(FlowParallelFor, ManyConcurrentCallersProcessEveryRowExactlyOnce) {
    constexpr int kCallers = 8;
    constexpr int kRounds = 20;
    constexpr size_t kRows = 1000;
    // One row vector per caller, and the chunks of one call cover separate rows, so the plain int
    // increments never meet on the same element.
    std::vector<std::vector<int>> rows(kCallers, std::vector<int>(kRows, 0));
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c]() {
            const size_t chunk = 8u << (c % 3);  // 8, 16 and 32 rows, as the pipeline uses
            for (int r = 0; r < kRounds; ++r) {
                std::vector<int>& mine = rows[c];
                const YDKResult res = flow().parallelFor(kRows, chunk, [&mine](const size_t& first, const size_t& count) {
                    for (size_t i = first; i < first + count; ++i) ++mine[i];
                });
                if (res != YDKResultSuccess) ++failures;
                // Plain reads right after the call: the chunks' writes must be visible and finished.
                for (size_t i = 0; i < kRows; ++i) {
                    // After round r each row must have been raised r + 1 times, so a skipped or
                    // repeated row shows at once. The 1000 rows do not divide by 16 or 32: both
                    // end with a chunk of 8 rows starting at 992, which covers the short last
                    // chunk too.
                    if (mine[i] != r + 1) ++failures;
                }
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(0, failures.load());
}

TEST(FlowPipeline, ReturnsTheTaskResultAndBindsArgumentsByValueOrReference) {
    std::vector<int> out;
    int factor = 3;
    // The task writes to the caller's vector through std::ref, so out has to live, and stay
    // untouched here, until fut.get() returns.
    auto fut = flow().addPipeline([](std::vector<int>& dst, int f) {
        for (int i = 0; i < 4; ++i) dst.push_back(i * f);
        return static_cast<int>(dst.size());
    }, std::ref(out), factor);
    factor = 100;  // bound by value at the call
    EXPECT_EQ(4, fut.get());
    EXPECT_EQ((std::vector<int>{0, 3, 6, 9}), out);

    // The exception thrown in the task is kept in the future and thrown again by get() on this
    // thread.
    auto fails = flow().addPipeline([]() -> int { throw std::runtime_error("model missing"); });
    EXPECT_THROW(fails.get(), std::runtime_error);
}

TEST(FlowPipeline, PipelineTasksRunTheirOwnRowLoopsOnTheWorkers) {
    constexpr int kTasks = 6;
    constexpr size_t kRows = 256;
    std::vector<std::future<int>> tasks;
    for (int t = 0; t < kTasks; ++t) {
        tasks.push_back(flow().addPipeline([](int seed) {
            // The chunks write into this local vector, which works because parallelFor does not
            // return before they are done.
            std::vector<int> rows(kRows, 0);
            const YDKResult res = framework::Flow::getInstance().parallelFor(
                kRows, 16, [&](const size_t& first, const size_t& count) {
                    for (size_t i = first; i < first + count; ++i) rows[i] = seed + static_cast<int>(i);
                });
            if (res != YDKResultSuccess) return -1;
            int sum = 0;
            for (int v : rows) sum += v;
            return sum;
        }, t));
    }
    for (int t = 0; t < kTasks; ++t) {
        // The rows hold t + 0 up to t + 255, so the sum is 256 * t + 32640; for t = 2 that is
        // 33152. A failed row loop gives -1 instead.
        EXPECT_EQ(t * static_cast<int>(kRows) + static_cast<int>(kRows * (kRows - 1) / 2), tasks[t].get());
    }
}

TEST(FlowParallelFor, ACallFromAWorkerChunkRunsInlineInsteadOfDeadlocking) {
    // Three outer chunks occupy all three workers; each asks for an inner row loop.
    std::vector<std::vector<int>> inner(3, std::vector<int>(10, 0));
    std::atomic<int> arrived{0};
    std::vector<YDKResult> results(3, YDKResultUnsupported);
    // With a chunk size of 1, first is also the chunk's index, so each outer chunk writes its own
    // entry in results and inner.
    const YDKResult outer = flow().parallelFor(3, 1, [&](const size_t& first, const size_t&) {
        ++arrived;
        while (arrived.load() < 3) std::this_thread::yield();
        // No mutex here: the inner loop is expected to run on this very thread, giving (0,3),
        // (3,3), (6,3) and (9,1) in that order.
        std::vector<Chunk> order;
        results[first] = framework::Flow::getInstance().parallelFor(10, 3, [&](const size_t& f, const size_t& n) {
            order.emplace_back(f, n);
            for (size_t i = f; i < f + n; ++i) ++inner[first][i];
        });
        EXPECT_EQ(expectedChunks(10, 3), order);  // in row order, on this thread
    });
    EXPECT_EQ(YDKResultSuccess, outer);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(YDKResultSuccess, results[c]);
        EXPECT_EQ(std::vector<int>(10, 1), inner[c]);
    }
}

TEST(FlowParallelFor, AThrowingChunkIsReportedOnlyAfterItsSiblingsFinished) {
    // The last chunk throws at once; the other two are still working on the caller's data.
    std::atomic<bool> thrown{false};
    std::vector<int> data(3, 0);
    try {
        flow().parallelFor(30, 10, [&](const size_t& first, const size_t&) {
            if (first == 20) {
                thrown = true;
                throw std::runtime_error("chunk 20 failed");
            }
            while (!thrown.load()) std::this_thread::yield();
            // Keeps the siblings busy well after the throw. A parallelFor that passed the
            // exception on at once would return while they still use data, and the final check
            // would not find both their entries set.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            data[first / 10] = 1;
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("chunk 20 failed", e.what());
    }
    EXPECT_EQ((std::vector<int>{1, 1, 0}), data);
}

TEST(FlowParallelFor, ThrowingChunksReportTheFirstInRowOrder) {
    for (int round = 0; round < 10; ++round) {
        std::atomic<int> ran{0};
        try {
            flow().parallelFor(40, 8, [&](const size_t& first, const size_t&) {
                ++ran;
                // The chunks start at 0, 8, 16, 24 and 32. Two of them throw, and the one at row 8
                // must win whichever threw first in time; the rounds vary the timing.
                if (first == 8 || first == 32) throw std::runtime_error("chunk " + std::to_string(first));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("chunk 8", e.what());
        }
        // A throw does not cancel the remaining chunks: all five still run.
        EXPECT_EQ(5, ran.load());
    }
}

TEST(FlowTeardown, PipelineTasksStillRunningAtExitCanUseTheWorkers) {
    // This style starts the test binary afresh for the child process. A plain fork would copy only
    // the calling thread, without any pool threads that already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            flow();
            static std::atomic<bool> exiting{false};
            static std::atomic<int> done{0};
            for (int t = 0; t < 4; ++t) {
                // Two pipeline threads get four tasks that wait for the exit flag, so at least two
                // are still queued when exit starts. The returned future is dropped, and this must
                // not wait for the task, because the flag is set only after the loop.
                flow().addPipeline([]() {
                    while (!exiting.load()) std::this_thread::yield();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    std::vector<int> rows(64, 0);
                    try {
                        const YDKResult res = framework::Flow::getInstance().parallelFor(
                            64, 8, [&](const size_t& first, const size_t& count) {
                                for (size_t i = first; i < first + count; ++i) rows[i] = 1;
                            });
                        if (res != YDKResultSuccess || std::count(rows.begin(), rows.end(), 1) != 64) {
                            std::fprintf(stderr, "row loop failed at exit\n");
                            // Ends the process at once without running exit handlers again; the
                            // codes 3 and 4 tell the two failures apart and both miss the expected
                            // 0.
                            std::_Exit(3);
                        }
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "row loop threw at exit: %s\n", e.what());
                        std::_Exit(4);
                    }
                    // Only the last of the four tasks prints this line, so matching it proves that
                    // all of them finished before the process ended.
                    if (++done == 4) std::fprintf(stderr, "all row loops done\n");
                    return 0;
                });
            }
            exiting = true;
            std::exit(0);  // the flow is torn down with these tasks queued or running
        },
        ::testing::ExitedWithCode(0), "all row loops done");
}
