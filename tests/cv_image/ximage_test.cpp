// cv::XImage: ownership (counted through the pool stand-in), checks, accessors and format names.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "cv/ximage.h"
#include "cv_test_util.h"

using cvtest::poolStub;

namespace {

void* const kHandle = reinterpret_cast<void*>(0x4242);

struct PoolCounts {
    int allocs;
    int frees;
};

PoolCounts counts() {
    MemPoolStubState* s = poolStub();
    return s != nullptr ? PoolCounts{s->allocCalls, s->freeCalls} : PoolCounts{-1, -1};
}

class XImageOwnership : public ::testing::Test {
protected:
    void SetUp() override {
        cv::XImage warmUp(nullptr, 2, 2, 9);  // binds the pool library
        ASSERT_NE(poolStub(), nullptr) << "the pool stand-in is not loaded (LD_LIBRARY_PATH)";
    }
};

}  // namespace

static_assert(!std::is_copy_constructible<cv::XImage>::value, "a copy would free the pixels twice");
// Assignment needs a source it can modify, since it takes the handle away from it; a = b with a
// non-const b compiles and is tested below.
static_assert(!std::is_assignable<cv::XImage&, const cv::XImage&>::value, "no assignment from a const image");
static_assert(std::is_move_constructible<cv::XImage>::value, "moves transfer ownership");

TEST_F(XImageOwnership, AllocatingConstructorOwnsAndFreesOnce) {
    const PoolCounts before = counts();
    {
        // The inner scope ends the image's life before the counters are read again, so the
        // destructor's free is part of the difference.
        cv::XImage img(kHandle, 6, 4, cv::XFMT_NV21_U8);
        ASSERT_TRUE(img.isValid());
        EXPECT_TRUE(img.owns());
        EXPECT_EQ(img.memHandle(), kHandle);
        EXPECT_EQ(img.stride[0], 6);
        EXPECT_EQ(img.stride[1], 6);
        // The chroma plane follows the luma plane directly: 4 rows of 6 bytes put it 24 bytes
        // after the start. Its stride is also 6, as 3 interleaved pairs of 2 bytes fill a row.
        EXPECT_EQ(img.data[1], img.data[0] + 24);
        EXPECT_EQ(poolStub()->lastHandle, kHandle);
    }
    EXPECT_EQ(counts().allocs, before.allocs + 1);
    EXPECT_EQ(counts().frees, before.frees + 1);
    EXPECT_EQ(poolStub()->lastFreeHandle, kHandle);
}

TEST_F(XImageOwnership, FailedAllocationLeavesAnEmptyImageThatFreesNothing) {
    const PoolCounts before = counts();
    // failAt names the call that is to fail by its running number, so the count so far plus one
    // hits the very next allocation, the one made for the first image below.
    poolStub()->failAt = before.allocs + 1;
    {
        cv::XImage failed(kHandle, 8, 8, cv::XFMT_GRAY_U8);
        cv::XImage odd(kHandle, 7, 8, cv::XFMT_NV12_U8);
        cv::XImage refused(kHandle, 8, 8, 3);
        cv::XImage zero(kHandle, 0, 8, cv::XFMT_GRAY_U8);
        // Four different causes (a failed allocation, an odd width for NV12, an unaccepted format,
        // a zero width) must end in the same empty state. Its format 56 lies one above the highest
        // number that counts as valid, so an empty image cannot pass isValid.
        for (const cv::XImage* img : {&failed, &odd, &refused, &zero}) {
            EXPECT_FALSE(img->isValid());
            EXPECT_FALSE(img->owns());
            EXPECT_EQ(img->memHandle(), nullptr);
            EXPECT_EQ(img->format, 56u);
            EXPECT_EQ(img->width, 0);
            EXPECT_EQ(img->data[0], nullptr);
        }
    }
    poolStub()->failAt = 0;
    // The refused format took a buffer and gave it back; nothing else was freed.
    EXPECT_EQ(counts().frees, before.frees + 1);
}

// Formats the kernels can allocate but that an image does not count as valid (above 55): release would
// never free such pixels, so the constructor hands them back at once and stays empty.
TEST_F(XImageOwnership, AllocationsOfFormatsAboveTheNamedRangeAreNotKept) {
    for (uint32_t format : {8193u, 8194u, 12289u}) {
        // A fresh snapshot in each round ties the one allocation and the one free to this format
        // alone.
        const PoolCounts before = counts();
        {
            cv::XImage img(kHandle, 8, 8, format);
            EXPECT_FALSE(img.isValid()) << format;
            EXPECT_FALSE(img.owns()) << format;
            EXPECT_EQ(img.memHandle(), nullptr) << format;
            EXPECT_EQ(img.format, 56u) << format;
            EXPECT_EQ(img.data[0], nullptr) << format;
        }
        EXPECT_EQ(counts().allocs, before.allocs + 1) << format;
        EXPECT_EQ(counts().frees, before.frees + 1) << format;
        EXPECT_EQ(poolStub()->lastFreeHandle, kHandle) << format;
    }
}

TEST_F(XImageOwnership, AssignmentTransfersOwnershipAndTheSourceBecomesAView) {
    const PoolCounts before = counts();
    {
        // Declared outside the scope of b so that it outlives it. The count taken between the two
        // ends shows that b's destructor left the pixels alone, and the count after the outer
        // scope that a freed them.
        cv::XImage a;
        {
            cv::XImage b(kHandle, 8, 4, cv::XFMT_GRAY_U8);
            uint8_t* pixels = b.data[0];
            a = b;
            EXPECT_TRUE(a.owns());
            EXPECT_EQ(a.memHandle(), kHandle);
            EXPECT_EQ(a.data[0], pixels);
            EXPECT_FALSE(b.owns());
            EXPECT_EQ(b.memHandle(), nullptr);
            EXPECT_EQ(b.data[0], pixels);  // b still shows the pixels
            EXPECT_TRUE(b.isValid());
        }
        EXPECT_EQ(counts().frees, before.frees);  // destroying b freed nothing
        EXPECT_TRUE(a.isValid());
    }
    // One allocation for two images: the assignment hands over the buffer and copies no pixels.
    EXPECT_EQ(counts().allocs, before.allocs + 1);
    EXPECT_EQ(counts().frees, before.frees + 1);
}

TEST_F(XImageOwnership, AssigningATemporaryReleasesThePreviousPixels) {
    const PoolCounts before = counts();
    {
        cv::XImage a(kHandle, 8, 8, cv::XFMT_GRAY_U8);
        uint8_t* first = a.data[0];
        // The old buffer is freed during this statement. The temporary is destroyed at its end as
        // well, so a difference of exactly one free shows that it no longer owned the new pixels.
        // The new stride is 4 pixels of 3 bytes, 12.
        a = cv::XImage(kHandle, 4, 4, cv::XFMT_RGB_U8);
        EXPECT_EQ(counts().frees, before.frees + 1);
        EXPECT_EQ(poolStub()->lastFreePtr, first);
        EXPECT_TRUE(a.owns());
        EXPECT_TRUE(a.isFormat(cv::XFMT_RGB_U8));
        EXPECT_EQ(a.stride[0], 12);
    }
    EXPECT_EQ(counts().allocs, before.allocs + 2);
    EXPECT_EQ(counts().frees, before.frees + 2);
}

TEST_F(XImageOwnership, AssignmentBetweenImagesOfTheSamePixelsChangesNothing) {
    const PoolCounts before = counts();
    {
        cv::XImage a(kHandle, 8, 8, cv::XFMT_GRAY_U8);
        cv::XImage& self = a;
        // Assigning an image to itself must not release first: that would free the very pixels it
        // is about to take over.
        a = self;
        EXPECT_TRUE(a.owns());
        EXPECT_TRUE(a.isValid());

        cv::XImage v = cvtest::view(a);
        v = a;  // same pixels, size, stride and format: neither changes
        EXPECT_FALSE(v.owns());
        EXPECT_TRUE(a.owns());
        // The view has no handle to pass on. If the owner released its pixels before taking the
        // view's pointer, it would end up showing freed memory, so equal descriptors leave
        // ownership where it is.
        a = v;
        EXPECT_TRUE(a.owns());
        EXPECT_EQ(counts().frees, before.frees);
    }
    EXPECT_EQ(counts().frees, before.frees + 1);
}

TEST_F(XImageOwnership, MoveConstructionTransfersOwnership) {
    const PoolCounts before = counts();
    {
        cv::XImage a(kHandle, 8, 8, cv::XFMT_GRAY_U8);
        cv::XImage b(std::move(a));
        EXPECT_TRUE(b.owns());
        EXPECT_EQ(b.memHandle(), kHandle);
        // Reading the moved-from image is intended: it must have given up ownership, or the two
        // destructors would free the same buffer twice.
        EXPECT_FALSE(a.owns());
    }
    EXPECT_EQ(counts().frees, before.frees + 1);
}

TEST_F(XImageOwnership, ViewsAndResetNeverFree) {
    const PoolCounts before = counts();
    uint8_t pixels[12] = {};
    YImage y{};
    y.format = 9;
    y.width = 3;
    y.height = 4;
    y.data[0] = pixels;
    y.stride[0] = 3;
    // A one-plane gray image has no use for these slots. They are filled to show that wrapping
    // carries over the whole descriptor, not just the planes the format needs.
    y.data[2] = pixels + 1;
    y.stride[3] = 7;
    {
        cv::XImage v = cv::XImage::wrap(y);
        EXPECT_FALSE(v.owns());
        EXPECT_EQ(v.memHandle(), nullptr);
        EXPECT_EQ(v.data[2], pixels + 1);
        EXPECT_EQ(v.stride[3], 7);
        v.release();  // a view is left as it is
        EXPECT_TRUE(v.isValid());
        EXPECT_EQ(v.data[0], pixels);

        cv::XImage owner(kHandle, 4, 4, cv::XFMT_GRAY_U8);
        // After this the image still owns its buffer but no longer knows where it is. Both release
        // and the destructor act on valid images, so neither frees anything and the count stays
        // put.
        owner.reset();  // descriptor emptied, handle and ownership kept
        EXPECT_TRUE(owner.owns());
        EXPECT_EQ(owner.memHandle(), kHandle);
        EXPECT_FALSE(owner.isValid());
        owner.release();  // invalid: nothing to free
        EXPECT_TRUE(owner.owns());
    }
    EXPECT_EQ(counts().frees, before.frees);
    // The reset owner's pixels leak by design; give them back so the stand-in's heap stays clean.
    std::free(poolStub()->lastResult);
}

TEST_F(XImageOwnership, AssigningAViewReleasesPixelsThatWereOwned) {
    const PoolCounts before = counts();
    uint8_t pixels[4] = {};
    YImage y{};
    y.format = 9;
    y.width = 2;
    y.height = 2;
    y.data[0] = pixels;
    y.stride[0] = 2;
    cv::XImage img(kHandle, 4, 4, cv::XFMT_GRAY_U8);
    img = cv::XImage::wrap(y);
    // Read while img is still alive, so this free comes from the assignment and not from the
    // destructor.
    EXPECT_EQ(counts().frees, before.frees + 1);
    EXPECT_FALSE(img.owns());
    EXPECT_EQ(img.data[0], pixels);
}

TEST(XImageChecks, Validity) {
    // Left unset, because just the address goes into the descriptors.
    uint8_t px[64];
    struct Case {
        uint32_t format;
        int32_t w, h, stride;
        bool data, valid;
    };
    // A stride of 3 is refused for width 4. Format 2 with stride 4 passes although a row of 4 RGB
    // pixels takes 12 bytes, so a valid image is no proof that its rows are long enough.
    const Case cases[] = {
        {9, 4, 4, 4, true, true},    {55, 4, 4, 4, true, true},   {1, 4, 4, 4, true, true},
        {0, 4, 4, 4, true, false},   {56, 4, 4, 4, true, false},  {9, 0, 4, 4, true, false},
        {9, 4, 0, 4, true, false},   {9, 4, 4, 3, true, false},   {9, 4, 4, 4, false, false},
        {2, 4, 4, 4, true, true},  // the stride is compared with the width as numbers
        {3, 4, 4, 4, true, true},  // unnamed numbers up to 55 count as formats
    };
    for (const Case& c : cases) {
        YImage y{};
        y.format = c.format;
        y.width = c.w;
        y.height = c.h;
        y.stride[0] = c.stride;
        y.data[0] = c.data ? px : nullptr;
        EXPECT_EQ(cvtest::view(y).isValid(), c.valid) << c.format << " " << c.w << "x" << c.h;
    }
    cv::XImage empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.format, 56u);
}

TEST(XImageChecks, SizeFormatAndSamePixels) {
    uint8_t px[256];
    YImage a{};
    a.format = 9;
    a.width = 8;
    a.height = 4;
    a.stride[0] = 8;
    a.data[0] = px;
    YImage strided = a;
    strided.stride[0] = 16;
    YImage other = a;
    other.format = 2;
    YImage moved = a;
    moved.data[0] = px + 1;

    const cv::XImage x = cvtest::view(a);
    EXPECT_TRUE(x.isSameSizeWith(a));
    // Size includes the stride: width and height agree here, but 16 against 8 bytes per row makes
    // the sizes differ.
    EXPECT_FALSE(x.isSameSizeWith(strided));
    EXPECT_TRUE(x.isSameFormatWith(strided));
    EXPECT_FALSE(x.isSameFormatWith(other));
    EXPECT_TRUE(x.isSameSizeWith(other));
    EXPECT_FALSE(x.isSameSizeAndFormatWith(other));
    EXPECT_FALSE(x.isSameSizeAndFormatWith(strided));
    EXPECT_TRUE(x.isSameSizeAndFormatWith(moved));
    // The strictest comparison also looks at the pixel address, so a descriptor shifted by one
    // byte differs even though size and format match.
    EXPECT_FALSE(x.isSameWith(moved));
    EXPECT_TRUE(x.isSameWith(a));

    EXPECT_TRUE(x.isFormat(cv::XFMT_GRAY_U8));
    EXPECT_TRUE(x.isFormat(kYIFormatGray));
    EXPECT_FALSE(x.isFormat(cv::XFMT_NV12_U8));
    EXPECT_TRUE(x.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_GRAY_U8}));
    EXPECT_TRUE(x.isFormatIn({kYIFormatNV21, kYIFormatGray}));
    EXPECT_FALSE(x.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8}));
    EXPECT_FALSE(x.isFormatIn({}));

    // The arguments are plane, row and column: row 3 at a stride of 8 plus column 5 is byte 29.
    EXPECT_EQ(x.ptr(0, 3, 5), px + 3 * 8 + 5);
}

TEST(XImageText, FormatNames) {
    const std::pair<uint32_t, const char*> named[] = {
        {1, "BGR_U8"},    {2, "RGB_U8"},    {4, "BGRA_U8"},   {6, "ARGB_U8"},   {7, "RGBA_U8"},
        {9, "GRAY_U8"},   {10, "NV12_U16"}, {11, "NV21_U16"}, {17, "NV12_U8"},  {18, "NV21_U8"},
        {21, "GRAY_S32"}, {22, "GRAY_S16"}, {23, "GRAY_U32"}, {24, "GRAY_U16"}, {25, "GRAY_F32"},
        {26, "GRAY_D64"}, {33, "HSV_U8"},   {36, "UV_S32"},   {38, "RGB_U32"},  {39, "RGBA_U32"},
        {40, "NV21_F32"}, {41, "UV_U8"},    {42, "UV_F32"},   {43, "UV_U16"},   {44, "YUYV_U8"},
        {45, "RGB_F32"},  {47, "GRAY_U64"}, {54, "BGR_U16"},  {55, "RGB_U16"},
    };
    for (const auto& n : named) EXPECT_STREQ(cv::formatName(n.first), n.second) << n.first;
    // Having a name and being valid are separate questions: 3 passes isValid but has no name. The
    // largest value checks that a number far beyond the named ones still gives a string.
    for (uint32_t unnamed : {0u, 3u, 5u, 8u, 19u, 37u, 46u, 52u, 56u, 8193u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(cv::formatName(unnamed), "Unknown") << unnamed;
    }
}

TEST(XImageText, ToString) {
    cv::XImage empty;
    // "(nil)" is how glibc prints a null pointer with %p, so the expected text depends on that
    // library.
    EXPECT_EQ(empty.toString(), "[0x0|0,0,0,0], fmt:Unknown, data:[(nil),(nil),(nil),(nil)]");
    EXPECT_STREQ(empty.formatName(), "Unknown");

    YImage y{};
    y.format = 18;
    y.width = 4000;
    y.height = 3000;
    y.stride[0] = 4096;
    y.stride[1] = 4096;
    // These addresses are only printed, so they need not point to memory.
    y.data[0] = reinterpret_cast<uint8_t*>(0x1000);
    y.data[1] = reinterpret_cast<uint8_t*>(0x2000);
    EXPECT_EQ(cvtest::view(y).toString(), "[4000x3000|4096,4096,0,0], fmt:NV21_U8, data:[0x1000,0x2000,(nil),(nil)]");
}
