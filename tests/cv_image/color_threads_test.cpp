// The frame conversions on the worker pool, called from several threads at once (ThreadSanitizer job):
// every call gives the bytes of the same rows converted on one thread.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "cv/img_algo.h"
#include "cv_test_util.h"
#include "framework/xthread_flow.h"

TEST(ColorOnThePool, ConcurrentCallersGetTheSingleThreadBytes) {
    framework::Flow::getInstance().init(3, 2);
    // A width of 100 is six groups of 16 plus 4 columns, so each row has both whole groups and a
    // remainder. The height is even because the chroma plane has kH / 2 = 33 rows.
    constexpr int kW = 100, kH = 66, kCallers = 3;
    std::mt19937 rng(1);
    cvtest::GuardedPlane rgb(kH, 3 * kW);
    rgb.fillRandom(rng);
    const YImage src = cvtest::descriptor(kYIFormatR8G8B8, kW, kH, &rgb);

    cvtest::GuardedPlane refY(kH, kW), refUv(kH / 2, kW), refRgb(kH, 3 * kW);
    const YImage refYuv = cvtest::descriptor(kYIFormatNV21, kW, kH, &refY, &refUv);
    // The row functions are called directly over the full height on this thread to make the
    // expected bytes.
    algo::rgbToYuvRows(src, refYuv, 0, kH);
    // Converts the reference YUV, not the original RGB, because the callers' second call also
    // starts from converted data.
    algo::yuvToRgbRows(refYuv, cvtest::descriptor(kYIFormatR8G8B8, kW, kH, &refRgb), 0, kH);

    // Each caller writes to its own planes; only the source is shared, and it is just read.
    std::vector<cvtest::GuardedPlane> ys(kCallers, cvtest::GuardedPlane(kH, kW));
    std::vector<cvtest::GuardedPlane> uvs(kCallers, cvtest::GuardedPlane(kH / 2, kW));
    std::vector<cvtest::GuardedPlane> rgbs(kCallers, cvtest::GuardedPlane(kH, 3 * kW));
    std::vector<int> results(2 * kCallers, -1);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        // The index is captured by value, as the loop changes it while the thread runs.
        callers.emplace_back([&, i] {
            const YImage yuv = cvtest::descriptor(kYIFormatNV21, kW, kH, &ys[i], &uvs[i]);
            results[2 * i] = algo::colorTransform(src, yuv);
            // Reads the planes the previous call filled, so that call must have finished all its
            // rows before returning.
            results[2 * i + 1] = algo::colorTransform(yuv, cvtest::descriptor(kYIFormatR8G8B8, kW, kH, &rgbs[i]));
        });
    }
    for (std::thread& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(results[2 * i], YDKResultSuccess);
        EXPECT_EQ(results[2 * i + 1], YDKResultSuccess);
        EXPECT_EQ(ys[i].buf, refY.buf);
        EXPECT_EQ(uvs[i].buf, refUv.buf);
        EXPECT_EQ(rgbs[i].buf, refRgb.buf);
    }
}
