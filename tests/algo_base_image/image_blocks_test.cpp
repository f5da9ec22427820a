// Image blocks: plane layout of every format, pool and heap allocation, release and ImageBuffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/qmr_image_ops.h"
#include "platform/mempool.h"
#include "platform/ylog.h"
#include "utils/qmr_log.h"

namespace {

// Fixture that resets the pool's counters before and after each test, because the tests compare
// absolute values such as one allocation call or zero live blocks. The log level and stderr output
// are process-wide as well, so TearDown puts them back.
class ImageBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        savedLevel_ = g_qmr_log_level;
        g_qmr_log_level = 5;  // every line of the allocation path is formatted
        zplat::setLogStderr(false);
        zplat::memPoolReset();
    }
    void TearDown() override {
        g_qmr_log_level = savedLevel_;
        zplat::setLogStderr(true);
        zplat::memPoolReset();
    }
    int pool_ = 0;  // any address serves as the host's pool handle
    void* handle() { return &pool_; }

private:
    int32_t savedLevel_ = 2;
};

// One expected block. The single stride holds for every plane in use, rows lists the stored rows
// of each plane, and size is stride times the sum of the rows: NV12 at 100x51 has rows 51 and 26,
// so 100 x 77 = 7700 bytes.
struct LayoutCase {
    int format;
    int w, h;
    int planes;
    int stride;
    int rows[3];
    int size;
};

// Sizes from the layout rules: stride x rows per plane, planes back to back.
const LayoutCase kLayouts[] = {
    {17, 100, 51, 2, 100, {51, 26, 0}, 7700},       // NV12, odd height: chroma rows rounded down from (h+1)/2
    {18, 6, 4, 2, 6, {4, 2, 0}, 36},                // NV21
    {8, 100, 50, 3, 100, {50, 13, 13}, 7600},       // I420: a quarter of the rows, luma stride
    {20, 8, 5, 3, 8, {5, 2, 2}, 72},                // YV12
    {0x1100, 100, 50, 2, 100, {50, 50, 0}, 10000},  // YUV_422_SP
    {0x1101, 3, 2, 2, 3, {2, 2, 0}, 12},
    {1, 7, 3, 1, 21, {3, 0, 0}, 63},
    {2, 1, 1, 1, 3, {1, 0, 0}, 3},
    {4, 2, 2, 1, 8, {2, 0, 0}, 16},
    {7, 5, 2, 1, 20, {2, 0, 0}, 40},
    {9, 3, 2, 1, 3, {2, 0, 0}, 6},
    {21, 2, 1, 1, 8, {1, 0, 0}, 8},
    {22, 3, 3, 1, 6, {3, 0, 0}, 18},
    {23, 1, 2, 1, 4, {2, 0, 0}, 8},
    {24, 3, 3, 1, 6, {3, 0, 0}, 18},
    {25, 2, 2, 1, 8, {2, 0, 0}, 16},
    {0x1004, 2, 2, 1, 12, {2, 0, 0}, 24},
    {0x1102, 3, 2, 1, 6, {2, 0, 0}, 12},
    {0x1103, 1, 1, 1, 2, {1, 0, 0}, 2},
    {0x2001, 4, 3, 2, 8, {3, 2, 0}, 40},
    {0x2002, 4, 4, 2, 8, {4, 2, 0}, 48},
    {0x1000, 4, 2, 3, 4, {2, 2, 2}, 24},
    {0x1001, 1, 1, 3, 1, {1, 1, 1}, 3},
    {0x1002, 4, 2, 3, 8, {2, 2, 2}, 48},
    {0x1003, 5, 2, 3, 7, {2, 2, 2}, 42},  // 3w/2 rounded toward zero
};

TEST_F(ImageBlocks, LayoutOfEveryFormatFromTheHeap) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE("format 0x" + std::to_string(c.format));
        qmr::ImageRecord rec;
        // The 0xA5 fill makes any field that createImage leaves unwritten show up as garbage. The
        // zero checks on unused planes below depend on it.
        std::memset(&rec, 0xA5, sizeof(rec));
        ASSERT_EQ(qmr::createImage(nullptr, c.w, c.h, c.format, &rec), 0);
        EXPECT_EQ(rec.image.format, static_cast<uint32_t>(c.format));
        EXPECT_EQ(rec.image.width, c.w);
        EXPECT_EQ(rec.image.height, c.h);
        EXPECT_EQ(rec.size, c.size);
        // All four plane slots of the image are visited, but LayoutCase holds only three row
        // counts. That stays in range because no row of the table has more than three planes, and
        // slot 3 takes the branch that does not read c.rows.
        for (int p = 0; p < 4; ++p) {
            if (p < c.planes) {
                EXPECT_EQ(rec.image.stride[p], c.stride) << p;
                EXPECT_EQ(rec.rows[p], c.rows[p]) << p;
                ASSERT_NE(rec.image.data[p], nullptr);
                if (p > 0) {
                    // Each plane starts right where the previous one ends. For 0x1100 at 100x50,
                    // plane 1 lies 100 x 50 = 5000 bytes after plane 0.
                    EXPECT_EQ(rec.image.data[p], rec.image.data[p - 1] + c.stride * c.rows[p - 1]) << p;
                }
            } else {
                EXPECT_EQ(rec.image.data[p], nullptr) << p;
                EXPECT_EQ(rec.image.stride[p], 0) << p;
                EXPECT_EQ(rec.rows[p], 0) << p;
            }
        }
        std::memset(rec.image.data[0], 0x5A, static_cast<size_t>(rec.size));  // the whole block is usable
        // The release passes the same null handle as the creation, so the block goes back to the
        // heap it came from. It also clears the descriptor, so no stale pointer remains in it.
        EXPECT_EQ(qmr::releaseImage(nullptr, &rec.image), 0);
        EXPECT_EQ(rec.image.data[0], nullptr);
        EXPECT_EQ(rec.image.format, 0u);
    }
    EXPECT_EQ(zplat::memPoolStats().allocCalls, 0);  // a null handle never reaches the pool
}

// Each bad size or format goes through createImage with a pool handle and through allocImage
// without one. Both must return 4 and clear the 0xA5-filled output, so a caller that ignores the
// code finds a null plane and not a wild pointer.
TEST_F(ImageBlocks, RefusesUnsupportedFormatsSmallSizesAndOverflow) {
    struct Bad {
        int format, w, h;
    };
    // Both negative sizes together matter because their product is positive: format 1 at -100x-100
    // gives a stride of -300 and -300 x -100 = 30000, which a test of the product alone would
    // accept. The 0x1004 row needs 400000000 x 6 = 2400000000 bytes per line, above the limit of
    // 2147483647.
    const Bad kBad[] = {
        {19, 10, 10}, {0x2003, 10, 10}, {0x4003, 10, 10}, {3, 10, 10}, {0, 10, 10},  // no block layout
        {17, 0, 10},  {17, 10, 0},      {9, -1, 10},      {9, 10, -5}, {1, -100, -100},
        {0x1003, 1, 0},
        {0x1004, 400000000, 1},  // stride beyond 31 bits
        {9, 65536, 65536},       // 4 GiB block
        {17, 46341, 46341},      // luma fits, the whole block does not
        {8, 0x7FFFFFFF, 2},
        // Largest sizes: neither a plane nor the sum of three planes may wrap 64 bits on the way.
        {0x1004, 0x7FFFFFFF, 0x7FFFFFFF},
        {0x1000, 0x7FFFFFFF, 0x7FFFFFFF},
        {0x1002, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    zplat::startLogCapture();
    for (const Bad& b : kBad) {
        SCOPED_TRACE(std::to_string(b.format) + " " + std::to_string(b.w) + "x" + std::to_string(b.h));
        qmr::ImageRecord rec;
        std::memset(&rec, 0xA5, sizeof(rec));
        EXPECT_EQ(qmr::createImage(handle(), b.w, b.h, b.format, &rec), 4);
        EXPECT_EQ(rec.image.data[0], nullptr);
        EXPECT_EQ(rec.size, 0);
        YImage img;
        std::memset(&img, 0xA5, sizeof(img));
        EXPECT_EQ(qmr::allocImage(nullptr, b.w, b.h, b.format, &img), 4);
        EXPECT_EQ(img.data[0], nullptr);
    }
    // The log prints the format in hex, so 19 appears as 0x13 and 17 as 0x11. An unknown format
    // reports no planes, while a known one with zero width still reports its two planes, which
    // tells the two refusals apart.
    EXPECT_TRUE(zplat::logContains("unsupported format! format 0x13 width 10 height 10 planeNum 0 stride 0 scanline 10"));
    EXPECT_TRUE(zplat::logContains("unsupported format! format 0x11 width 0 height 10 planeNum 2 stride 0 scanline 10"));
    zplat::stopLogCapture();
    // The createImage calls above did pass a pool handle, so a count of zero shows that sizes are
    // refused before the pool is asked.
    EXPECT_EQ(zplat::memPoolStats().allocCalls, 0);
    // A missing output record gives 3, not 4, even though the 4x4 gray request itself is valid.
    EXPECT_EQ(qmr::createImage(nullptr, 4, 4, 9, nullptr), 3);
}

// Follows one block into the pool and back. The arguments handed to the pool are compared exactly,
// tag text included, so a change to the tag in the allocation code has to be made here too.
TEST_F(ImageBlocks, PoolReceivesOwnerTagAndHandleAndTakesTheBlockBack) {
    YImage img;
    ASSERT_EQ(qmr::allocImage(handle(), 100, 51, 17, &img), 0);
    zplat::MemPoolStats s = zplat::memPoolStats();
    EXPECT_EQ(s.allocCalls, 1);
    EXPECT_EQ(s.lastHandle, handle());
    EXPECT_EQ(s.lastSize, 7700u);
    EXPECT_EQ(s.lastOwner, "ZELO_PH4X_RELIGHT");
    EXPECT_EQ(s.lastTag, "createImage_386");
    EXPECT_TRUE(s.lastReservedNull);
    EXPECT_EQ(s.lastFlag, 1);
    EXPECT_TRUE(s.lastOutIdSet);
    EXPECT_EQ(s.liveBlocks, 1);
    // The luma plane takes 100 x 51 = 5100 bytes, and the chroma plane fills the remaining 2600 of
    // the 7700.
    EXPECT_EQ(img.data[1], img.data[0] + 5100);

    EXPECT_EQ(qmr::releaseImage(handle(), &img), 0);
    // The statistics are a copy taken at the time of the call, so they are fetched again after the
    // release.
    s = zplat::memPoolStats();
    EXPECT_EQ(s.freeCalls, 1);
    EXPECT_EQ(s.badFrees, 0);
    EXPECT_EQ(s.liveBlocks, 0);
    EXPECT_EQ(img.data[0], nullptr);
    EXPECT_EQ(img.width, 0);

    EXPECT_EQ(qmr::releaseImage(handle(), &img), 0);  // already empty: nothing freed
    EXPECT_EQ(zplat::memPoolStats().freeCalls, 1);
    EXPECT_EQ(qmr::releaseImage(handle(), nullptr), 0);
}

TEST_F(ImageBlocks, FailureOfTheNthPoolCallGivesNoResource) {
    // Counting starts from the reset in SetUp, so the third allocation of this test is the one
    // refused.
    zplat::memPoolFailAt(3);
    YImage imgs[4];
    EXPECT_EQ(qmr::allocImage(handle(), 8, 8, 9, &imgs[0]), 0);
    EXPECT_EQ(qmr::allocImage(handle(), 8, 8, 9, &imgs[1]), 0);
    zplat::startLogCapture();
    // The garbage fill proves that the failure path clears the descriptor. The release loop below
    // relies on this, since it also passes imgs[2] to releaseImage.
    std::memset(&imgs[2], 0xA5, sizeof(imgs[2]));
    EXPECT_EQ(qmr::allocImage(handle(), 8, 8, 9, &imgs[2]), 5);
    EXPECT_TRUE(zplat::logContains("malloc memory failed! memHandle"));
    // An 8x8 gray image needs 64 bytes.
    EXPECT_TRUE(zplat::logContains("dataSize 64"));
    zplat::stopLogCapture();
    EXPECT_EQ(imgs[2].data[0], nullptr);
    EXPECT_EQ(imgs[2].width, 0);
    EXPECT_EQ(qmr::allocImage(handle(), 8, 8, 9, &imgs[3]), 0);  // only the third call is refused

    zplat::MemPoolStats s = zplat::memPoolStats();
    EXPECT_EQ(s.allocCalls, 4);
    EXPECT_EQ(s.allocFailures, 1);
    EXPECT_EQ(s.liveBlocks, 3);
    // All four descriptors are released, but the refused one has a null plane, so the pool sees
    // three frees and none of them is bad.
    for (YImage& img : imgs) qmr::releaseImage(handle(), &img);
    s = zplat::memPoolStats();
    EXPECT_EQ(s.freeCalls, 3);
    EXPECT_EQ(s.badFrees, 0);
    EXPECT_EQ(s.liveBlocks, 0);
}

// Calls the pool functions directly to check the counting that the other tests build on: a refused
// allocation still counts as a call, and a free through the wrong handle is recorded without
// releasing the block.
TEST_F(ImageBlocks, PoolStandInRefusesBadCallsAndForeignFrees) {
    int32_t id = 0;
    EXPECT_EQ(MemPoolAlloc(nullptr, 16, "o", "t", nullptr, 1, &id), nullptr);
    EXPECT_EQ(MemPoolAlloc(handle(), 0, "o", "t", nullptr, 1, &id), nullptr);
    void* block = MemPoolAlloc(handle(), 100, "o", "t", nullptr, 1, &id);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(id, 0);
    int other = 0;
    MemPoolFree(&other, block);  // another pool's handle: the block stays live
    MemPoolFree(handle(), nullptr);
    // Three allocation calls were made, for the null handle, the zero size and the valid block,
    // and the first two failed. Of the two frees only the one with the foreign handle counts as
    // bad; freeing null does not.
    zplat::MemPoolStats s = zplat::memPoolStats();
    EXPECT_EQ(s.allocCalls, 3);
    EXPECT_EQ(s.allocFailures, 2);
    EXPECT_EQ(s.badFrees, 1);
    EXPECT_EQ(s.liveBlocks, 1);
    // Writing all 100 bytes shows that the refused free left the block usable.
    std::memset(block, 0, 100);
    MemPoolFree(handle(), block);
    EXPECT_EQ(zplat::memPoolStats().liveBlocks, 0);
}

TEST_F(ImageBlocks, ImageBufferRecordsThePlanesAndReleasesOnce) {
    qmr::ImageBuffer buf;
    // The return value of create is the bytes per pixel of the format, not a status, so it cannot
    // be used to detect a failure.
    EXPECT_EQ(buf.create(handle(), 10, 6, 17), 1);
    ASSERT_NE(buf.data[0], nullptr);
    EXPECT_TRUE(buf.allocated);
    EXPECT_EQ(buf.format, 17);
    EXPECT_EQ(buf.width, 10);
    EXPECT_EQ(buf.height, 6);
    EXPECT_EQ(buf.stride[0], 10);
    EXPECT_EQ(buf.stride[1], 10);
    EXPECT_EQ(buf.stride[2], 0);
    EXPECT_EQ(buf.rows[0], 6);
    EXPECT_EQ(buf.rows[1], 6);  // the height for every plane that has a stride
    EXPECT_EQ(buf.rows[2], 0);
    // Only the first plane's size is recorded, here 10 x 6 = 60. The chroma size stays 0, so it
    // must not be read as the size of plane 1.
    EXPECT_EQ(buf.sizes[0], 60);
    EXPECT_EQ(buf.sizes[1], 0);
    EXPECT_EQ(buf.data[1], buf.data[0] + 60);
    EXPECT_EQ(buf.memHandle, handle());

    // The returned image points at the planes of buf and copies no pixels, so it must not be used
    // once buf is released.
    const YImage img = buf.image();
    EXPECT_EQ(img.format, 17u);
    EXPECT_EQ(img.width, 10);
    EXPECT_EQ(img.height, 6);
    EXPECT_EQ(img.data[0], buf.data[0]);
    EXPECT_EQ(img.data[1], buf.data[1]);
    EXPECT_EQ(img.stride[1], 10);
    EXPECT_EQ(img.data[2], nullptr);
    EXPECT_EQ(img.stride[2], 0);

    // The second release finds the buffer already empty, which keeps the pool's free count at one.
    buf.release();
    buf.release();
    EXPECT_EQ(buf.data[0], nullptr);
    EXPECT_FALSE(buf.allocated);
    zplat::MemPoolStats s = zplat::memPoolStats();
    EXPECT_EQ(s.freeCalls, 1);
    EXPECT_EQ(s.badFrees, 0);
    EXPECT_EQ(s.liveBlocks, 0);

    // Bytes per pixel come back also from the heap and for planar formats.
    qmr::ImageBuffer rgb;
    EXPECT_EQ(rgb.create(nullptr, 4, 4, 2), 3);
    rgb.release();
    qmr::ImageBuffer i420;
    // I420 gives 0 although the allocation worked, so success is checked through the plane
    // pointer.
    EXPECT_EQ(i420.create(nullptr, 4, 4, 8), 0);
    EXPECT_NE(i420.data[2], nullptr);
    i420.release();
}

TEST_F(ImageBlocks, FailedImageBufferIsSeenThroughItsPlanes) {
    zplat::memPoolFailAt(1);
    qmr::ImageBuffer buf;
    // The pool refuses this allocation, yet create still returns 1 for the gray format. Callers
    // have to test data[0].
    EXPECT_EQ(buf.create(handle(), 4, 4, 9), 1);
    EXPECT_EQ(buf.data[0], nullptr);
    EXPECT_EQ(buf.stride[0], 0);
    const YImage img = buf.image();
    EXPECT_EQ(img.data[0], nullptr);
    EXPECT_EQ(img.stride[0], 0);
    // Releasing a buffer that never got a block must not reach the pool.
    buf.release();
    EXPECT_EQ(zplat::memPoolStats().freeCalls, 0);
}

TEST(ImageFormatTables, NamesAndBytesPerPixel) {
    struct Row {
        int format;
        const char* name;
        int bytes;
    };
    // The byte counts do not describe storage for the YUV formats: NV12 gives 1 while I420 and
    // P010 give 0. Block sizes therefore cannot be derived from them. Numbers outside the known
    // set, negative ones included, give the name UNKNOWN and 0 bytes.
    const Row kRows[] = {
        {1, "B8G8R8", 3},        {2, "R8G8B8", 3},          {4, "B8G8R8A8", 4},     {6, "A8R8G8B8", 4},
        {7, "R8G8B8A8", 4},      {8, "I420", 0},            {9, "Gray", 1},         {17, "NV12", 1},
        {18, "NV21", 1},         {19, "YUV", 0},            {20, "YV12", 0},        {21, "GrayS32", 4},
        {22, "GrayS16", 2},      {23, "GrayU32", 4},        {24, "GrayU16", 2},     {25, "GrayFLOAT", 4},
        {0x1000, "B8G8R8_P", 0}, {0x1003, "R12G12B12P_P", 0}, {0x1004, "R16G16B16", 6},
        {0x1101, "YVU_422_SP", 0}, {0x1103, "YVYU_422", 0}, {0x2001, "P010", 0},    {0x2003, "UBWC", 0},
        {0x4003, "RawUnpacked14C4", 0}, {3, "UNKNOWN", 0},  {56, "UNKNOWN", 0},     {-1, "UNKNOWN", 0},
    };
    for (const Row& r : kRows) {
        EXPECT_EQ(qmr::imageFormatName(r.format), r.name) << r.format;
        EXPECT_EQ(qmr::imagePixelBytes(r.format), r.bytes) << r.format;
    }
}

TEST(ImageFormatTables, OneLineDescription) {
    YImage img{};
    img.format = 17;
    img.width = 12;
    img.height = 5;
    img.stride[0] = 16;
    const std::string s = qmr::imageToString(img);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The pointer text in the middle of the line is not compared.
    EXPECT_EQ(s.rfind("wid   12 hei    5 str   16 data ", 0), 0u) << s;
    EXPECT_EQ(s.substr(s.size() - 9), " fmt NV12") << s;

    img.format = 0x4003;
    // Eleven-character numbers, all-ones pointers and the longest name in the table above push the
    // line towards its greatest length, which must stay within 127 characters.
    img.width = -2000000000;
    img.height = -2000000000;
    img.stride[0] = -2000000000;
    img.data[0] = reinterpret_cast<uint8_t*>(~uintptr_t{0});
    img.data[1] = reinterpret_cast<uint8_t*>(~uintptr_t{0});
    EXPECT_LE(qmr::imageToString(img).size(), 127u);
}

}  // namespace
