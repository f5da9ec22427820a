// Plane layout, entry checks, attach, allocation, the guarded heap and CPU binding of the image
// kernels. This process has no memory-pool library, so every allocation uses the guarded heap.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "oziBase/ozi_mem_static.h"
#include "ozi_image.h"
#include "platform/ylog.h"

namespace {

// Builds a descriptor for tests that look only at its fields. The non-null planes all point at one
// shared 4-byte array, so no pixel may be read or written through the result. Strides and plane
// count are given apart, so a case can keep a valid stride and drop just the pointer; strides left
// out become 0.
YImage makeImage(uint32_t format, int32_t w, int32_t h, std::vector<int32_t> strides, int planes) {
    static uint8_t dummy[4];
    YImage img;
    std::memset(&img, 0, sizeof(img));
    img.format = format;
    img.width = w;
    img.height = h;
    for (int p = 0; p < 4; ++p) {
        img.stride[p] = p < static_cast<int>(strides.size()) ? strides[p] : 0;
        img.data[p] = p < planes ? dummy : nullptr;
    }
    return img;
}

// Returns the text of the records captured from index `mark` on. The caller takes `mark` as the
// size of the captured log just before the action under test, so earlier lines do not disturb the
// count. The result is empty when nothing was logged.
std::vector<std::string> logLinesSince(size_t mark) {
    std::vector<std::string> out;
    auto lines = zplat::capturedLog();
    for (size_t i = mark; i < lines.size(); ++i) out.push_back(lines[i].text);
    return out;
}

// One input and its expected result. Where a size exists it is padded width * padded height *
// bytes * ratio: format 40 at 6 x 4 gives 24 * 4 * 1.5 = 144.
struct LayoutCase {
    uint32_t format;
    int32_t w, h, padX, padY;
    int32_t bytes;
    float ratio;
    int64_t size;
};

}  // namespace

TEST(OziImageLayout, BytesRatioAndExactSizeOfEveryFormatGroup) {
    // The first case is odd and above 2^24, which a float cannot hold, so a size computed in float
    // would miss it. Rounding to 8 applies only with horizontal padding: width 10 with padX 0
    // stays 10 (10 * 10 = 100), while width 9 with padX 4 becomes 17 and then 24. The last case
    // pads 8 by twice 2147483000, which is beyond a 32-bit int, and must give 0 instead of a
    // wrapped width.
    const LayoutCase cases[] = {
        {9, 4097, 4097, 0, 0, 1, 1.0f, 16785409},  // exact above 2^24
        {17, 4000, 3000, 0, 0, 1, 1.5f, 18000000},
        {18, 6, 4, 0, 0, 1, 1.5f, 36},
        {22, 5, 3, 0, 0, 2, 1.0f, 30},    {24, 5, 3, 0, 0, 2, 1.0f, 30},    {41, 5, 3, 0, 0, 2, 1.0f, 30},
        {44, 5, 3, 0, 0, 2, 1.0f, 30},    {12289, 5, 3, 0, 0, 2, 1.0f, 30}, {1, 5, 3, 0, 0, 3, 1.0f, 45},
        {2, 5, 3, 0, 0, 3, 1.0f, 45},     {33, 5, 3, 0, 0, 3, 1.0f, 45},    {4, 5, 3, 0, 0, 4, 1.0f, 60},
        {6, 5, 3, 0, 0, 4, 1.0f, 60},     {7, 5, 3, 0, 0, 4, 1.0f, 60},     {21, 5, 3, 0, 0, 4, 1.0f, 60},
        {23, 5, 3, 0, 0, 4, 1.0f, 60},    {25, 5, 3, 0, 0, 4, 1.0f, 60},    {43, 5, 3, 0, 0, 4, 1.0f, 60},
        {54, 5, 3, 0, 0, 6, 1.0f, 90},    {55, 5, 3, 0, 0, 6, 1.0f, 90},    {26, 5, 3, 0, 0, 8, 1.0f, 120},
        {36, 5, 3, 0, 0, 8, 1.0f, 120},   {42, 5, 3, 0, 0, 8, 1.0f, 120},   {47, 5, 3, 0, 0, 8, 1.0f, 120},
        {52, 5, 3, 0, 0, 8, 1.0f, 120},   {53, 5, 3, 0, 0, 8, 1.0f, 120},   {16387, 5, 3, 0, 0, 8, 1.0f, 120},
        {38, 5, 3, 0, 0, 12, 1.0f, 180},  {45, 5, 3, 0, 0, 12, 1.0f, 180},  {39, 5, 3, 0, 0, 16, 1.0f, 240},
        {10, 6, 4, 0, 0, 2, 1.5f, 72},    {11, 6, 4, 0, 0, 2, 1.5f, 72},    {8193, 6, 4, 0, 0, 2, 1.5f, 72},
        {8194, 6, 4, 0, 0, 2, 1.5f, 72},  {40, 6, 4, 0, 0, 4, 1.5f, 144},   {8, 6, 4, 0, 0, 1, 1.5f, 36},
        {20, 6, 4, 0, 0, 1, 1.5f, 36},    {19, 5, 3, 0, 0, 1, 3.0f, 45},    {34, 5, 3, 0, 0, 1, 3.0f, 45},
        {35, 5, 3, 0, 0, 1, 3.0f, 45},    {46, 5, 3, 0, 0, 2, 3.0f, 90},    {37, 5, 3, 0, 0, 4, 3.0f, 180},
        // Numbers without a layout still have a one-byte size.
        {0, 5, 3, 0, 0, 1, 1.0f, 15},     {3, 5, 3, 0, 0, 1, 1.0f, 15},     {56, 5, 3, 0, 0, 1, 1.0f, 15},
        {99999, 5, 3, 0, 0, 1, 1.0f, 15},
        // Odd 4:2:0 sizes have no size; so have non-positive sizes.
        {17, 4001, 3000, 0, 0, 1, 1.5f, 0}, {17, 4000, 3001, 0, 0, 1, 1.5f, 0}, {8, 5, 4, 0, 0, 1, 1.5f, 0},
        {40, 6, 3, 0, 0, 4, 1.5f, 0},     {9, 0, 3, 0, 0, 1, 1.0f, 0},      {9, 3, -1, 0, 0, 1, 1.0f, 0},
        // Padding: width + 2 px rounded up to 8, height + 2 py.
        {17, 10, 6, 1, 2, 1, 1.5f, 16 * 10 * 3 / 2},
        {9, 10, 6, 0, 2, 1, 1.0f, 10 * 10},
        {2, 9, 1, 4, 0, 3, 1.0f, 24 * 1 * 3},
        // The largest sizes: exact when they fit a signed 32-bit size, refused (0) when they do not.
        {9, 32760, 32760, 0, 0, 1, 1.0f, 1073217600LL},
        {17, 32760, 32760, 0, 0, 1, 1.5f, 1609826400LL},
        {24, 32760, 32760, 0, 0, 2, 1.0f, 2146435200LL},
        {25, 32760, 32760, 0, 0, 4, 1.0f, 0},
        {39, 32760, 32760, 0, 0, 16, 1.0f, 0},
        {19, 30000, 30000, 0, 0, 1, 3.0f, 0},
        {9, 2147483647, 2, 0, 0, 1, 1.0f, 0},
        {9, 8, 8, 2147483000, 0, 1, 1.0f, 0},
    };
    for (const LayoutCase& c : cases) {
        // The expectations below are shared by the whole table, so the trace is what names the
        // failing format and size.
        SCOPED_TRACE("format " + std::to_string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const OziImageLayoutInfo info = oziImageLayout(c.w, c.h, c.format, c.padX, c.padY);
        EXPECT_EQ(info.bytesPerUnit, c.bytes);
        // Exact comparison works here because 1.0, 1.5 and 3.0 have exact binary values.
        EXPECT_EQ(info.ratio, c.ratio);
        // A refused size is reported as 0 while the bytes and the ratio stay filled in, so callers
        // must test byteSize and not the other two.
        EXPECT_EQ(info.byteSize, c.size);
    }
    // 10 + 2 * 1 = 12 rounds up to 16, and 6 + 2 * 2 = 10 is taken as it is: only the width is
    // rounded.
    const OziImageLayoutInfo padded = oziImageLayout(10, 6, 17, 1, 2);
    EXPECT_EQ(padded.paddedWidth, 16);
    EXPECT_EQ(padded.paddedHeight, 10);
    // Without padding neither side changes, even though 13 is no multiple of 8.
    const OziImageLayoutInfo unpadded = oziImageLayout(13, 7, 2, 0, 0);
    EXPECT_EQ(unpadded.paddedWidth, 13);
    EXPECT_EQ(unpadded.paddedHeight, 7);
}

TEST(OziImageCheck, SizesStridesPlanesAndParity) {
    struct Case {
        const char* what;
        YImage img;
        int expected;
    };
    // Each refused case breaks one rule and keeps the rest valid: width 0, for instance, comes
    // with an ample stride of 8. The least stride is counted in bytes per plane: format 39 needs 7
    // * 16 = 112, so 111 is refused, and the chroma planes of format 8 at width 8 need 8 / 2 = 4
    // each. A stride equal to the minimum passes.
    const Case cases[] = {
        {"gray", makeImage(9, 7, 5, {7}, 1), 0},
        {"gray width 32760", makeImage(9, 32760, 1, {32760}, 1), 0},
        {"gray width 32761", makeImage(9, 32761, 1, {32761}, 1), 3},
        {"gray height 32761", makeImage(9, 1, 32761, {1}, 1), 3},
        {"gray width 0", makeImage(9, 0, 5, {8}, 1), 3},
        {"gray height -1", makeImage(9, 5, -1, {8}, 1), 3},
        {"gray short stride", makeImage(9, 7, 5, {6}, 1), 3},
        {"gray no plane", makeImage(9, 7, 5, {7}, 0), 3},
        {"u16 stride counts bytes", makeImage(24, 7, 5, {13}, 1), 3},
        {"u16", makeImage(24, 7, 5, {14}, 1), 0},
        {"rgb short", makeImage(2, 7, 5, {20}, 1), 3},
        {"rgb", makeImage(2, 7, 5, {21}, 1), 0},
        {"rgba u32", makeImage(39, 7, 5, {112}, 1), 0},
        {"rgba u32 short", makeImage(39, 7, 5, {111}, 1), 3},
        {"raw14 checked", makeImage(16387, 7, 5, {55}, 1), 3},
        {"nv12", makeImage(17, 8, 6, {8, 8}, 2), 0},
        {"nv12 odd width", makeImage(17, 7, 6, {8, 8}, 2), 3},
        {"nv12 odd height", makeImage(17, 8, 5, {8, 8}, 2), 3},
        {"nv12 no chroma", makeImage(17, 8, 6, {8, 8}, 1), 3},
        {"nv12 short chroma stride", makeImage(17, 8, 6, {8, 7}, 2), 3},
        {"p010", makeImage(8193, 8, 6, {16, 16}, 2), 0},
        {"p010 short", makeImage(8193, 8, 6, {16, 15}, 2), 3},
        {"nv21 f32", makeImage(40, 8, 6, {32, 31}, 2), 3},
        {"i420", makeImage(8, 8, 6, {8, 4, 4}, 3), 0},
        {"i420 short plane 2", makeImage(8, 8, 6, {8, 4, 3}, 3), 3},
        {"i420 no plane 2", makeImage(8, 8, 6, {8, 4, 4}, 2), 3},
        {"yuv444", makeImage(19, 7, 5, {7, 7, 7}, 3), 0},
        {"yuv444 short plane 1", makeImage(19, 7, 5, {7, 6, 7}, 3), 3},
        {"yuv444 odd sizes allowed", makeImage(34, 7, 5, {7, 7, 7}, 3), 0},
        // Formats the kernels still process are checked like their layout.
        {"rgb u16 short", makeImage(55, 7, 5, {41}, 1), 3},
        {"bgr u16 no plane", makeImage(54, 7, 5, {42}, 0), 3},
        {"bgr u16", makeImage(54, 7, 5, {42}, 1), 0},
        {"12289 short", makeImage(12289, 7, 5, {13}, 1), 3},
        {"46 no plane 2", makeImage(46, 7, 5, {14, 14, 14}, 2), 3},
        // Numbers without a layout pass unexamined (beyond the size limits).
        {"unknown 3", makeImage(3, 7, 5, {0}, 0), 0},
        {"37", makeImage(37, 7, 5, {0}, 0), 0},
        {"unknown too large", makeImage(3, 32761, 5, {0}, 0), 3},
    };
    for (const Case& c : cases) EXPECT_EQ(oziImageCheck(&c.img), c.expected) << c.what;
    EXPECT_EQ(oziImageCheck(nullptr), 3);
}

TEST(OziImageCheck, RowRange) {
    struct Case {
        int32_t height, first, last;
        int expected;
    };
    // The range is half open and must not be empty: [9, 10) is the last row of ten, [5, 5) is
    // refused. The end is also limited to 32760 on its own, so an image 40000 rows high can be
    // worked on only up to that row.
    const Case cases[] = {
        {10, 0, 10, 0},     {10, 9, 10, 0},    {10, 0, 11, 3},     {10, 5, 5, 3},
        {10, -1, 3, 3},     {10, 6, 5, 3},     {40000, 0, 32760, 0}, {40000, 0, 32761, 3},
        {0, 0, 1, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oziCheckRowRange(c.height, c.first, c.last), c.expected)
            << c.height << " [" << c.first << ", " << c.last << ")";
    }
}

// Each call passes exactly the byte size of its layout, such as 8 * 6 * 1.5 = 72 for the first, so
// the tests also show that a buffer with nothing to spare is accepted. Only addresses are
// compared; no pixel is touched.
TEST(OziImageAttach, PlacesPlanesAsTheLayoutSays) {
    std::vector<uint8_t> buf(4096);
    uint8_t* b = buf.data();

    YImage nv = oziImageAttach(8, 6, 17, 0, 0, b, 72);
    EXPECT_EQ(nv.format, 17u);
    EXPECT_EQ(nv.data[0], b);
    // Luma takes 8 * 6 = 48 bytes and the interleaved chroma follows with no gap.
    EXPECT_EQ(nv.data[1], b + 48);
    EXPECT_EQ(nv.stride[0], 8);
    EXPECT_EQ(nv.stride[1], 8);
    EXPECT_EQ(nv.data[2], nullptr);
    EXPECT_EQ(nv.data[3], nullptr);
    EXPECT_EQ(nv.stride[3], 0);

    // Padded NV12: padded width 16, height 10; Y moved 2 rows and 1 unit, chroma 1 row and 1 unit.
    YImage nvp = oziImageAttach(10, 6, 17, 1, 2, b, 240);
    EXPECT_EQ(nvp.stride[0], 16);
    EXPECT_EQ(nvp.data[0], b + 2 * 16 + 1);
    // 160 is the padded luma plane, 16 * 10; one chroma row of 16 bytes and one unit are the
    // padding in front of the first chroma sample.
    EXPECT_EQ(nvp.data[1], b + 160 + 16 + 1);

    // Four samples of two bytes make a stride of 8, and two luma rows put the chroma at byte 16.
    YImage p010 = oziImageAttach(4, 2, 8193, 0, 0, b, 24);
    EXPECT_EQ(p010.stride[0], 8);
    EXPECT_EQ(p010.stride[1], 8);
    EXPECT_EQ(p010.data[1], b + 16);

    YImage i420 = oziImageAttach(8, 4, 8, 0, 0, b, 48);
    EXPECT_EQ(i420.stride[0], 8);
    EXPECT_EQ(i420.stride[1], 4);
    EXPECT_EQ(i420.stride[2], 4);
    EXPECT_EQ(i420.data[1], b + 32);
    // The first chroma plane has 2 rows of 4 bytes, so the second starts at 32 + 8 = 40.
    EXPECT_EQ(i420.data[2], b + 40);

    // Padded I420: padded 16 x 10; chroma planes of stride 8, moved 1 row and 1 unit.
    YImage i420p = oziImageAttach(10, 6, 20, 2, 2, b, 240);
    EXPECT_EQ(i420p.stride[1], 8);
    EXPECT_EQ(i420p.data[0], b + 2 * 16 + 2);
    EXPECT_EQ(i420p.data[1], b + 160 + 8 + 1);
    // The second chroma plane starts after the luma (160) and a first chroma plane of 5 rows of 8
    // bytes (40), hence 200.
    EXPECT_EQ(i420p.data[2], b + 200 + 8 + 1);

    // With padX 0 the width stays 5, and padY 1 makes 3 rows into 5. Each of the three planes is
    // therefore 25 bytes, and its image starts one row, 5 bytes, further in.
    YImage yuv = oziImageAttach(5, 3, 19, 0, 1, b, 75);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(yuv.stride[p], 5);
        EXPECT_EQ(yuv.data[p], b + p * 25 + 5);
    }
    // Two bytes per sample give a stride of 10 and planes of 30 bytes, which puts the third at 60.
    YImage yuv16 = oziImageAttach(5, 3, 46, 0, 0, b, 90);
    EXPECT_EQ(yuv16.stride[2], 10);
    EXPECT_EQ(yuv16.data[2], b + 60);

    // 9 + 8 = 17 pixels round up to 24, or 72 bytes a row; the left padding of 4 pixels moves the
    // start by 4 * 3 = 12 bytes.
    YImage rgb = oziImageAttach(9, 1, 2, 4, 0, b, 72);
    EXPECT_EQ(rgb.stride[0], 72);
    EXPECT_EQ(rgb.data[0], b + 12);
}

// Two kinds of refusal are told apart. A known format with a bad size or buffer keeps its format,
// width and height but gets no planes; a format the attach cannot place comes back with these
// fields zeroed as well. Callers must look at data[0] in both cases.
TEST(OziImageAttach, RefusesShortBuffersAndFormatsWithoutLayout) {
    std::vector<uint8_t> buf(512);
    // 71 is one byte less than the 72 this layout needs.
    YImage shortBuf = oziImageAttach(8, 6, 17, 0, 0, buf.data(), 71);
    EXPECT_EQ(shortBuf.format, 17u);
    EXPECT_EQ(shortBuf.width, 8);
    EXPECT_EQ(shortBuf.height, 6);
    EXPECT_EQ(shortBuf.data[0], nullptr);
    EXPECT_EQ(shortBuf.stride[0], 0);

    // The buffer is more than large enough, so the refusal comes from the odd width alone.
    YImage odd = oziImageAttach(7, 6, 17, 0, 0, buf.data(), 512);
    EXPECT_EQ(odd.format, 17u);
    EXPECT_EQ(odd.data[0], nullptr);

    YImage noBuffer = oziImageAttach(4, 4, 9, 0, 0, nullptr, 512);
    EXPECT_EQ(noBuffer.data[0], nullptr);

    // Having a byte size is not enough to be placed: 16387 counts 8 bytes per pixel in the layout
    // and has its stride checked by oziImageCheck, yet the attach refuses it.
    for (uint32_t format : {3u, 37u, 16387u, 56u}) {
        YImage r = oziImageAttach(4, 4, format, 0, 0, buf.data(), 512);
        EXPECT_EQ(r.format, 0u) << format;
        EXPECT_EQ(r.width, 0) << format;
        EXPECT_EQ(r.height, 0) << format;
        EXPECT_EQ(r.data[0], nullptr) << format;
    }
}

TEST(OziImageAlloc, FrameSizedNv12IsOneBufferWithChromaBehindLuma) {
    YImage img = oziImageAlloc(nullptr, 4000, 3000, 17);
    ASSERT_NE(img.data[0], nullptr);
    EXPECT_EQ(img.stride[0], 4000);
    EXPECT_EQ(img.stride[1], 4000);
    // The chroma lies 4000 * 3000 bytes behind the luma. Both pointers belong to one allocation,
    // and releasing data[0] releases both planes.
    EXPECT_EQ(img.data[1] - img.data[0], 12000000);
    EXPECT_EQ(oziImageCheck(&img), 0);
    // Chroma has 1500 rows of 4000 bytes, so 5999999 is its last index.
    img.data[1][5999999] = 1;  // the last chroma byte lies inside the buffer
    EXPECT_EQ(oziImageFree(nullptr, &img), 0);
}

TEST(OziImageAlloc, RefusedSizesAndFormats) {
    YImage odd = oziImageAlloc(nullptr, 4001, 3000, 17);
    EXPECT_EQ(odd.format, 17u);
    EXPECT_EQ(odd.width, 4001);
    EXPECT_EQ(odd.height, 3000);
    EXPECT_EQ(odd.data[0], nullptr);
    // A refused allocation also fails the image check, so that call is enough to stop such an
    // image before a kernel sees it.
    EXPECT_EQ(oziImageCheck(&odd), 3);

    // These formats have a byte size, but no way to place planes in the buffer, so the whole
    // description is cleared.
    for (uint32_t format : {3u, 37u}) {
        YImage r = oziImageAlloc(nullptr, 16, 16, format);
        EXPECT_EQ(r.format, 0u);
        EXPECT_EQ(r.width, 0);
        EXPECT_EQ(r.data[0], nullptr);
    }
    YImage empty = oziImageAlloc(nullptr, 0, 10, 9);
    EXPECT_EQ(empty.format, 9u);
    EXPECT_EQ(empty.height, 10);
    EXPECT_EQ(empty.data[0], nullptr);

    // More bytes than a signed 32-bit size holds: no planes, never a short buffer.
    YImage huge = oziImageAlloc(nullptr, 32760, 32760, 39);
    // 32760 * 32760 pixels of 16 bytes are 17171481600 bytes. The description is kept and only the
    // planes are missing.
    EXPECT_EQ(huge.format, 39u);
    EXPECT_EQ(huge.width, 32760);
    EXPECT_EQ(huge.data[0], nullptr);
    EXPECT_EQ(huge.stride[0], 0);
}

// Padding moves data[0] inside the buffer: the image is laid out as the attach places it, every
// padded byte is writable, and the release frees the buffer itself (a wrong pointer would fail the
// guarded heap's header and guards, or the allocator, here).
TEST(OziImageAlloc, PaddedImagesOfEveryLayoutAreReleased) {
    struct Case {
        uint32_t format;
        int32_t padX, padY;
    };
    // The table covers one, two and three planes, halved and full-size chroma, and samples of one
    // and more bytes. Padding is also given on one axis only, where the other must not move.
    const Case cases[] = {{9, 1, 2}, {2, 3, 0}, {7, 0, 1}, {22, 2, 2}, {38, 1, 1}, {17, 1, 2}, {18, 0, 2},
                          {8193, 2, 4}, {8, 2, 2}, {20, 1, 2}, {19, 3, 3}, {46, 1, 1}};
    const int32_t w = 10, h = 6;
    for (const Case& c : cases) {
        const OziImageLayoutInfo info = oziImageLayout(w, h, c.format, c.padX, c.padY);
        // The scratch vector is sized from byteSize, so a refused layout has to stop the test
        // here.
        ASSERT_GT(info.byteSize, 0) << c.format;
        std::vector<uint8_t> scratch(static_cast<size_t>(info.byteSize));
        // The scratch image serves as the reference for offsets only; its buffer is separate, so
        // addresses are compared relative to each start.
        const YImage want = oziImageAttach(w, h, c.format, c.padX, c.padY, scratch.data(), info.byteSize);
        YImage img = oziImageAllocPadded(nullptr, w, h, c.format, c.padX, c.padY);
        ASSERT_NE(img.data[0], nullptr) << c.format;
        // Recovers the start of the allocation by taking off the distance that padding moved
        // data[0]. For format 9 with padding 1 and 2 the padded width is 16, so the distance is 2
        // * 16 + 1 = 33 bytes.
        uint8_t* base = img.data[0] - (want.data[0] - scratch.data());
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(img.stride[p], want.stride[p]) << c.format << " plane " << p;
            EXPECT_EQ(img.data[p] == nullptr, want.data[p] == nullptr) << c.format << " plane " << p;
            if (want.data[p] != nullptr) {
                EXPECT_EQ(img.data[p] - base, want.data[p] - scratch.data()) << c.format;
            }
        }
        // Writes from the recovered start over the full size, so a block that is too small or a
        // wrong start damages the guards or the header before the release.
        std::memset(base, 0x5A, static_cast<size_t>(info.byteSize));
        // The release changes the descriptor it is given, so the values to compare with are copied
        // first.
        const YImage before = img;
        EXPECT_EQ(oziImageFree(nullptr, &img), 0) << c.format;
        EXPECT_EQ(img.data[0], nullptr) << c.format;
        // Only data[0] is cleared. data[1] keeps its old address, which now points into released
        // memory: it may be compared here but not read through.
        EXPECT_EQ(img.data[1], before.data[1]) << c.format;
        EXPECT_EQ(img.stride[0], before.stride[0]) << c.format;
        // The cleared data[0] is what makes the second release a refusal instead of a double free.
        EXPECT_EQ(oziImageFree(nullptr, &img), 3) << c.format;
    }
}

TEST(OziImageAlloc, ReleaseTwiceGivesInvalidParam) {
    YImage img = oziImageAlloc(nullptr, 33, 17, 2);
    ASSERT_NE(img.data[0], nullptr);
    // 33 pixels of 3 bytes: an unpadded allocation does not align its stride.
    EXPECT_EQ(img.stride[0], 99);
    EXPECT_EQ(oziImageFree(nullptr, &img), 0);
    EXPECT_EQ(img.data[0], nullptr);
    EXPECT_EQ(img.width, 33);  // the other fields stay
    EXPECT_EQ(oziImageFree(nullptr, &img), 3);
    EXPECT_EQ(oziImageFree(nullptr, nullptr), 3);
}

TEST(OziGuardedHeap, BlockFormat) {
    // An odd size shows that the tail guard starts right at p + 15, with no rounding of the
    // payload.
    uint8_t* p = static_cast<uint8_t*>(oziGuardedMalloc(15));
    ASSERT_NE(p, nullptr);
    int32_t n = 0, marker = 0;
    // The block starts 32 bytes before the payload: size at 0, marker at 8, and the 16 head guard
    // bytes at 16, directly against the payload.
    std::memcpy(&n, p - 32, 4);
    std::memcpy(&marker, p - 24, 4);
    EXPECT_EQ(n, 15);
    EXPECT_EQ(marker, 1);
    for (int k = 0; k < 16; ++k) {
        // Both guards hold 2, 4, up to 32, so each guard byte has its own expected value.
        EXPECT_EQ(p[-16 + k], 2 + 2 * k);
        EXPECT_EQ(p[15 + k], 2 + 2 * k);
    }
    oziGuardedFree(p);

    EXPECT_EQ(oziGuardedMalloc(0), nullptr);
    EXPECT_EQ(oziGuardedMalloc(-5), nullptr);
    oziGuardedFree(nullptr);

    // The kernels' allocator uses the guarded heap here: an image buffer is a guarded block.
    YImage img = oziImageAlloc(nullptr, 5, 3, 9);
    ASSERT_NE(img.data[0], nullptr);
    std::memcpy(&n, img.data[0] - 32, 4);
    EXPECT_EQ(n, 15);
    oziImageFree(nullptr, &img);
}

TEST(OziGuardedHeap, SizesThatDoNotFitAreRefused) {
    // 0x80000000 is one more than the signed 32-bit size in the block header can hold.
    EXPECT_EQ(oziMemAlloc(nullptr, 0x80000000u, 0, 0, "t", 1), nullptr);
    // Cut to 32 bits this size would become 0, so it has to be refused while it is still a size_t.
    EXPECT_EQ(oziMemAllocStatic(nullptr, static_cast<size_t>(UINT32_MAX) + 1), nullptr);
    EXPECT_EQ(oziGuardedAlloc(static_cast<size_t>(INT32_MAX) + 1), nullptr);
    EXPECT_EQ(oziGuardedAlloc(0), nullptr);
    void* p = oziGuardedAlloc(3);
    EXPECT_NE(p, nullptr);
    oziGuardedFree(p);
}

TEST(OziGuardedHeap, OverwrittenGuardsAreReportedAndTheBlockReleased) {
    zplat::startLogCapture();
    uint8_t* p = static_cast<uint8_t*>(oziGuardedMalloc(10));
    ASSERT_NE(p, nullptr);
    p[10] = 0;  // the byte just past the payload
    // The mark is taken after the allocation, because the first allocation of a process may log
    // the result of the library binding.
    size_t mark = zplat::capturedLog().size();
    oziGuardedFree(p);
    auto lines = logLinesSince(mark);
    ASSERT_EQ(lines.size(), 1u);
    // The message gives the expected guard value first and the value found second.
    EXPECT_EQ(lines[0], "error, memory out of tail bounds  2 to 0\n");
    EXPECT_EQ(zplat::capturedLog()[mark].prio, 6);
    EXPECT_EQ(zplat::capturedLog()[mark].tag, "QMR_LOG_DBG");

    p = static_cast<uint8_t*>(oziGuardedMalloc(4));
    // The guards are damaged in an order that differs from the order of the report: p[-1] is head
    // byte 15 (expected 32), p[-16] is head byte 0 (expected 2), and p[19] is tail byte 15
    // (expected 32). The release must still report the head first and each guard from its low
    // address up.
    p[-1] = 7;
    p[-16] = 9;
    p[4 + 15] = 1;
    mark = zplat::capturedLog().size();
    oziGuardedFree(p);
    lines = logLinesSince(mark);
    ASSERT_EQ(lines.size(), 3u);  // head byte 0, head byte 15, tail byte 15, in that order
    EXPECT_EQ(lines[0], "error, memory out of head bounds  2 to 9\n");
    EXPECT_EQ(lines[1], "error, memory out of head bounds  32 to 7\n");
    EXPECT_EQ(lines[2], "error, memory out of tail bounds  32 to 1\n");
    zplat::stopLogCapture();
}

TEST(OziBindCores, MaskHoldsExactlyTheRange) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    bool haveFourToSeven = true;
    // The kernel limits a requested mask to the CPUs the process may use, so with one of the four
    // absent the exact comparison below could not hold.
    for (int c = 4; c <= 7; ++c) haveFourToSeven = haveFourToSeven && CPU_ISSET(c, &allowed);
    if (!haveFourToSeven) GTEST_SKIP() << "CPUs 4 to 7 are not available to this process";

    // On a thread of its own, so that the test process keeps its affinity.
    int result = -1;
    cpu_set_t after;
    CPU_ZERO(&after);
    std::thread([&] {
        result = oziBindCores(4, 7);
        // Pid 0 means the calling thread, so the mask has to be read inside the thread that was
        // bound. The join makes both results visible to the test.
        sched_getaffinity(0, sizeof(after), &after);
    }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CPU_COUNT(&after), 4);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&after);
    // CPUs 4 to 7 are bits 4 to 7 of the mask, which on a little-endian machine all lie in its
    // first byte.
    EXPECT_EQ(bytes[0], 0xF0);
}

TEST(OziBindCores, RefusesCoresOutsideTheMask) {
    struct Case {
        int32_t first, last;
    };
    // A cpu_set_t holds CPUs 0 to 1023, so 1024 is the first number without a bit. In the last
    // case the range is also reversed, but its start is outside the mask and the call fails with
    // EINVAL all the same.
    for (Case c : {Case{0, 1024}, Case{-1, 3}, Case{1024, 1024}, Case{4, 100000}, Case{2000, 1}}) {
        int result = 0, error = 0;
        std::thread([&] {
            result = oziBindCores(c.first, c.last);
            // errno belongs to a thread, so it is copied before this one ends; the test thread
            // would read its own value.
            error = errno;
        }).join();
        EXPECT_EQ(result, -1) << c.first << ".." << c.last;
        EXPECT_EQ(error, EINVAL) << c.first << ".." << c.last;
    }
    int emptyRange = 0;
    std::thread([&] { emptyRange = oziBindCores(7, 4); }).join();  // no bit set: the kernel refuses
    EXPECT_EQ(emptyRange, -1);
}
