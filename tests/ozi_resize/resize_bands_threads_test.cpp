// Bands of one resize (and of one blur) computed on several threads at once give the bytes of one
// call over the whole image (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <thread>

#include "ozi_boxblur.h"
#include "ozi_resize.h"
#include "yuv_ref.h"

using namespace yuvref;

namespace {

// Bands of `rows` destination rows from row 0, handed out to `threads` threads in turn.
template <typename F>
void runBands(int32_t height, int32_t rows, int threads, F band) {
    // Thread t takes bands t, t + threads, t + 2 * threads and so on. With 4 threads and 8 rows
    // over a height of 64, thread 1 gets [8, 16) and [40, 48). No row is requested twice, and the
    // last band is cut at `height`.
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([=] {
            for (int32_t first = t * rows; first < height; first += threads * rows) band(first, std::min(height, first + rows));
        });
    // The band function refers to images owned by the caller, so every thread must end before this
    // returns. The comparison that follows also relies on it.
    for (auto& th : pool) th.join();
}

TEST(ResizeBandsThreads, Nv12RoutesAndRgbaToBgr) {
    struct Case {
        int32_t W, H, w, h, rows;
    };
    std::mt19937 rng(12);
    // Heights that are no multiple of the band size leave a short last band: 90 rows in bands of 8
    // end with [88, 90).
    for (const Case c : {Case{256, 128, 128, 64, 8}, Case{256, 128, 64, 32, 8}, Case{64, 32, 128, 64, 16},
                         Case{64, 32, 256, 128, 16}, Case{100, 60, 150, 90, 8}}) {
        SCOPED_TRACE(name(nv12Route(c.W, c.H, c.w, c.h)));
        Yuv<uint8_t> src(c.W, c.H), one(c.w, c.h), banded(c.w, c.h);
        src.random(rng);
        YImage s = src.image(OZI_NV12), d1 = one.image(OZI_NV12), d2 = banded.image(OZI_NV12);
        ASSERT_EQ(oziResize(&s, &d1, nullptr), 0);
        runBands(c.h, c.rows, 4, [&](int32_t a, int32_t b) { EXPECT_EQ(oziResizeRows(&s, &d2, a, b, nullptr), 0); });
        EXPECT_EQ(firstDiff(banded.y, one.y, 0, c.h), "");
        EXPECT_EQ(firstDiff(banded.uv, one.uv, 0, c.h / 2), "");
    }
    Plane<uint8_t> rgba(90, 70, 4), one(131, 97, 3), banded(131, 97, 3);
    rz::fillRandom(rgba, rng);
    YImage s = rgba.image(OZI_R8G8B8A8), d1 = one.image(1), d2 = banded.image(1);
    ASSERT_EQ(oziResize(&s, &d1, nullptr), 0);
    // 97 rows in bands of 8 end with the single row [96, 97).
    runBands(97, 8, 4, [&](int32_t a, int32_t b) { EXPECT_EQ(oziResizeRows(&s, &d2, a, b, nullptr), 0); });
    EXPECT_EQ(firstDiff(banded, one, 0, 97), "");
}

TEST(ResizeBandsThreads, BoxBlurBands) {
    std::mt19937 rng(13);
    Plane<uint8_t> src(200, 128, 1), one(200, 128, 1), banded(200, 128, 1);
    rz::fillRandom(src, rng);
    YImage s = src.image(OZI_GRAY), d1 = one.image(OZI_GRAY), d2 = banded.image(OZI_GRAY);
    ASSERT_EQ(oziBoxBlurV1(&s, &d1, 3), 0);
    // Eight bands on four threads, so each thread computes two that are not adjacent.
    runBands(128, 16, 4, [&](int32_t a, int32_t b) { EXPECT_EQ(oziBoxBlurV1Rows(&s, &d2, 3, a, b), 0); });
    EXPECT_EQ(firstDiff(banded, one, 0, 128), "");
}

}  // namespace
