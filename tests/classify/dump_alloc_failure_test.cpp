// Shared-image buffers that cannot be allocated: creation gives 5 with its log line and no planes,
// and the dumps and the watermark copy that need them give 5 and write nothing.
//
// This program replaces the non-throwing array operator new: run it on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "classify_test_util.h"
#include "cv/shared_img.h"
#include "cv_test_util.h"
#include "framework/xthread_flow.h"
#include "log_capture.h"
#include "platform/system_properties.h"
#include "relighting/classify/debug_helper.h"

namespace {
// Non-throwing array allocations still to succeed before one fails (-1: none fails).
thread_local long t_left = -1;
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (t_left == 0) {
        t_left = -1;
        return nullptr;
    }
    if (t_left > 0) --t_left;
    return std::malloc(size != 0 ? size : 1);
}
// The other array forms go through malloc and free too: what is made by one form is released by the
// delete[] above (the GPU drivers this program loads use them).
void* operator new[](std::size_t size) {
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

struct Bytes {
    Bytes(uint32_t format, int w, int h, int bpp) : buf(static_cast<size_t>(w) * h * bpp * 2, 40) {
        img = YImage{};
        img.format = format;
        img.width = w;
        img.height = h;
        img.stride[0] = w * bpp;
        img.data[0] = buf.data();
        img.data[1] = buf.data() + static_cast<size_t>(w) * h * bpp;
        img.stride[1] = w * bpp;
    }
    std::vector<uint8_t> buf;
    YImage img;
};

class DumpAllocFailure : public ::testing::Test {
protected:
    void SetUp() override {
        (void)framework::Flow::getInstance().init(3, 2);
        __system_property_set("vendor.zelo.3rovoduvo.dump_enable", "1");
    }
    void TearDown() override {
        t_left = -1;
        __system_property_set("vendor.zelo.3rovoduvo.dump_enable", "");
        SImage::setDumpEnable(false);
        SImage::setDumpPath("");
    }
    classifytest::TempDir dir;
};

}  // namespace

TEST_F(DumpAllocFailure, CreationGivesFiveWithoutPlanes) {
    SImageYUV y;
    testlog::LogCapture log;
    t_left = 0;
    EXPECT_EQ(y.createBySize(6, 4), YDKResultNoResource);
    EXPECT_TRUE(log.contains("shared_ptr alloc(size=48) failed!"));
    EXPECT_EQ(y.image().data[0], nullptr);
    EXPECT_EQ(y.image().data[1], nullptr);
    EXPECT_EQ(y.useCount(), 0);
    EXPECT_EQ(y.createBySize(6, 4), YDKResultSuccess);  // the next one succeeds
}

TEST_F(DumpAllocFailure, DumpsGiveFiveAndWriteNothing) {
    Bytes gray(kYIFormatGray, 6, 4, 1), rgb(kYIFormatR8G8B8, 6, 4, 3), rgba(kYIFormatR8G8B8A8, 6, 4, 4),
        nv12(kYIFormatNV12, 6, 4, 1);
    struct Case {
        const YImage* img;
        long left;  // allocations that succeed first
        std::string line;
    };
    const Case cases[] = {
        {&gray.img, 0, "puppet.copyYImage(image) == YDKResultSuccess"},
        {&rgb.img, 0, "puppet.copyYImage(image) == YDKResultSuccess"},
        {&nv12.img, 0, "puppet.copyYImage(image) == YDKResultSuccess"},
        {&rgba.img, 0, "puppetRGB.createBySize(image.width, image.height) == YDKResultSuccess"},
        {&rgba.img, 1, "puppetA.createBySize(image.width, image.height) == YDKResultSuccess"},
    };
    for (const Case& c : cases) {
        int ret = 0;
        const std::vector<std::string> lines = cvtest::checksDuring([&] {
            t_left = c.left;
            ret = dumpYImage(dir.path(), *c.img, "m", 1.f);
            t_left = -1;
        });
        EXPECT_EQ(ret, YDKResultNoResource) << c.line;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
        EXPECT_TRUE(dir.files().empty());
    }
}

TEST_F(DumpAllocFailure, WatermarkCopyGivesFiveWhetherOrNotDumpsAreOn) {
    Bytes rgb(kYIFormatR8G8B8, 16, 8, 3), nv21(kYIFormatNV21, 16, 8, 1);
    for (const char* dumps : {"1", "0"}) {
        __system_property_set("vendor.zelo.3rovoduvo.dump_enable", dumps);
        for (const YImage* img : {&rgb.img, &nv21.img}) {
            t_left = 0;
            EXPECT_EQ(dumpImageWithWatermark(dir.path(), *img, "w", "text", YPoint{0, 0}, 1), YDKResultNoResource);
            t_left = -1;
        }
    }
    EXPECT_TRUE(dir.files().empty());
}
