// Bands of one resize run concurrently on the pipeline's worker pool give the bytes of the whole
// resize. The exact enlargements write rows next to their bands, so this is where overlapping
// writes would show (as a data race under ThreadSanitizer, or as different bytes).
#include <gtest/gtest.h>

#include <atomic>

#include "framework/xthread_flow.h"
#include "oziBase/ozi_resizer.h"
#include "resize_ref.h"

namespace {

class ResizerParallel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { framework::Flow::getInstance().init(3, 2); }  // 3 when already running
};

struct Case {
    int32_t sw, sh, dw, dh, ch;
    uint32_t format;
};

template <typename T>
void checkParallel(const Case& c) {
    std::mt19937 rng(21);
    rz::Plane<T> s(c.sw, c.sh, c.ch, 1);
    rz::fillRandom(s, rng);
    rz::Plane<T> whole(c.dw, c.dh, c.ch, 1);
    YImage si = s.image(c.format), wi = whole.image(c.format);
    ASSERT_EQ(oziResizeTyped<T>(nullptr, &si, &wi, 0, c.dh, c.ch), 0);

    for (size_t chunk : {size_t(8), size_t(16), size_t(32), size_t(5)}) {
        rz::Plane<T> banded(c.dw, c.dh, c.ch, 1);
        YImage bi = banded.image(c.format);
        std::atomic<int> failures{0};
        ASSERT_EQ(framework::Flow::getInstance().parallelFor(
                      static_cast<size_t>(c.dh), chunk,
                      [&](const size_t& first, const size_t& count) {
                          const int ret = oziResizeTyped<T>(nullptr, &si, &bi, static_cast<int32_t>(first),
                                                            static_cast<int32_t>(first + count), c.ch);
                          if (ret != 0) failures.fetch_add(1);
                      }),
                  0);
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(banded.buf, whole.buf) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " chunk " << chunk;
    }
}

TEST_F(ResizerParallel, BandsOnTheWorkerPoolGiveTheWholeResize) {
    checkParallel<uint8_t>({97, 61, 391, 250, 1, 9});   // general, gray
    checkParallel<uint8_t>({97, 61, 391, 250, 3, 2});   // general, RGB
    checkParallel<uint8_t>({99, 61, 198, 122, 1, 9});   // exact 2x
    checkParallel<uint8_t>({99, 61, 396, 244, 1, 9});   // exact 4x
    checkParallel<uint8_t>({99, 61, 396, 244, 3, 2});   // exact 4x geometry, general path
    checkParallel<uint8_t>({398, 246, 199, 123, 1, 9}); // exact 2:1
    checkParallel<uint16_t>({45, 31, 90, 62, 4, 52});   // 16-bit four-channel 2x
    checkParallel<int16_t>({45, 31, 180, 124, 1, 22});  // signed 16-bit 4x
    checkParallel<int32_t>({45, 31, 90, 62, 3, 38});    // 32-bit 2x
    checkParallel<uint32_t>({45, 31, 180, 124, 1, 23}); // 32-bit 4x
}

}  // namespace
