// OperatorBase and OperatorFactory on PoCL: memory creation by flag set, image and buffer transfers,
// kernel work-group sizes and the refusal of missing memory handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ocl_base/framework/operator/OperatorBase.h"
#include "log_capture.h"
#include "ocl_test_util.h"

namespace {

// Each test runs on a fresh fixture, so engine state never carries over from one test to the next.
// The ASSERT in SetUp keeps a test body from running after a failed init, which is why the tests
// dereference base_.getEngine() without checking it.
class OclOperator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(base_.init(false, nullptr), 0); }
    void TearDown() override { base_.deinit(); }

    // Sets only shape, format and flags. Callers add size for buffers, and rowPitch and holder for
    // transfers, before they pass the descriptor on.
    OclMemDesc imageDesc(int32_t width, int32_t height, cl_channel_order order, cl_channel_type type) {
        OclMemDesc desc;
        desc.width = width;
        desc.height = height;
        desc.imageFormat = {order, type};
        desc.flags = CL_MEM_READ_WRITE;
        return desc;
    }

    // Declared before base_, so the log level is raised before the base is constructed and
    // restored only after it is destroyed.
    ocltest::VerboseLog verbose_;
    OperatorBase base_{7};
};

// Works on its own base rather than the fixture's, because it initialises twice and then tears
// down. The capture starts before init, otherwise the engine's creation line would be missed.
TEST_F(OclOperator, InitSettlesTheDeviceAndDeinitDropsTheEngine) {
    OperatorBase base(7);
    testlog::LogCapture log;
    ASSERT_EQ(base.init(true, nullptr), 0);
    ASSERT_NE(base.getEngine(), nullptr);
    EXPECT_TRUE(log.contains("gpu new OpenCLEngine cost = "));
    EXPECT_EQ(base.getDeviceName(), base.getEngine()->getDeviceName());
    EXPECT_EQ(base.getDriverVersion(), base.getEngine()->getDriverVersion());
    EXPECT_EQ(base.isMali(), base.getEngine()->getFamily() == 1);
    // A second init replaces engine and allocator.
    ASSERT_EQ(base.init(false, nullptr), 0);
    OclMemDesc small = imageDesc(4, 4, CL_R, CL_UNSIGNED_INT8);
    EXPECT_NE(base.create2DImage(small), nullptr);
    EXPECT_EQ(base.deinit(), 0);
    EXPECT_EQ(base.getEngine(), nullptr);
    // Without engine and allocator every operation fails cleanly.
    OclMemDesc desc = imageDesc(4, 4, CL_R, CL_UNSIGNED_INT8);
    EXPECT_EQ(base.create2DImage(desc), nullptr);
    desc.size = 16;
    EXPECT_EQ(base.createBuffer(desc), nullptr);
    EXPECT_NE(base.enqueueWriteImage(desc), CL_SUCCESS);
    EXPECT_NE(base.enqueueReadImage(desc), CL_SUCCESS);
    // -38 is CL_INVALID_MEM_OBJECT, and the -30 below is CL_INVALID_VALUE.
    EXPECT_EQ(base.readBuffer(desc), -38);
    EXPECT_EQ(base.getKernelWorkGroupSize(cl::Kernel()), -30);
}

TEST_F(OclOperator, CreatesMemoryForTheFiveFlagSetsOnly) {
    // 16 x 16 pixels of four bytes make 1024 bytes, so one descriptor fits both the RGBA image and
    // the buffer created from it.
    unsigned char host[16 * 16 * 4] = {};
    for (size_t i = 0; i < sizeof host; ++i) host[i] = static_cast<unsigned char>(i * 7);
    struct Case {
        uint32_t flags;
        bool accepted;
    };
    // USE_HOST_PTR is accepted only together with WRITE_ONLY, and COPY_HOST_PTR only together with
    // READ_ONLY. Flags of 0 are refused too, although OpenCL itself would take them as read-write.
    const std::vector<Case> cases = {
        {CL_MEM_READ_WRITE, true},
        {CL_MEM_WRITE_ONLY, true},
        {CL_MEM_READ_ONLY, true},
        {CL_MEM_WRITE_ONLY | CL_MEM_USE_HOST_PTR, true},
        {CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, true},
        {CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY, false},
        {CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, false},
        {CL_MEM_ALLOC_HOST_PTR, false},
        {0, false},
    };
    // The factory is called directly, with the raw handles that the wrappers' operator() returns,
    // because base_ logs an error of its own for a refused set, as the end of this test expects.
    OperatorFactory factory(base_.getEngine()->getQueue()(), base_.getEngine()->getContext()());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        OclMemDesc desc = imageDesc(16, 16, CL_RGBA, CL_UNSIGNED_INT8);
        desc.flags = c.flags;
        desc.size = sizeof host;
        desc.holder.hostPtr = host;
        testlog::LogCapture log;
        OclMemHandle buffer = factory.createBuffer(desc);
        OclMemHandle image = factory.createImage2D(desc);
        EXPECT_EQ(buffer != nullptr, c.accepted);
        EXPECT_EQ(image != nullptr, c.accepted);
        // A refused set is no runtime error: nothing is logged.
        if (!c.accepted) {
            EXPECT_TRUE(log.lines().empty());
        }
        // Picks the two accepted sets that take host bytes. Buffers of the other accepted sets
        // start with undefined contents, so there is nothing to compare.
        if (c.accepted && (c.flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR)) != 0) {
            // Made from the host bytes.
            std::vector<unsigned char> back(sizeof host, 0);
            OclMemDesc read = desc;
            // In a read, holder pairs the source memory with the host destination. Working on a
            // copy leaves desc.holder pointing at the original bytes.
            read.holder = {buffer, back.data()};
            EXPECT_EQ(base_.readBuffer(read), CL_SUCCESS);
            EXPECT_EQ(std::memcmp(back.data(), host, sizeof host), 0);
        }
        // Also runs for refused sets, where both handles are null: releasing a null handle has to
        // return 0 as well.
        EXPECT_EQ(factory.releaseBuffer(buffer), 0);
        EXPECT_EQ(factory.releaseImage(image), 0);
        EXPECT_EQ(buffer, nullptr);
    }
    testlog::LogCapture log;
    OclMemDesc bad = imageDesc(16, 16, CL_RGBA, CL_UNSIGNED_INT8);
    // 3 is CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY, one of the refused sets above.
    bad.flags = 3;
    EXPECT_EQ(base_.createBuffer(bad), nullptr);
    EXPECT_EQ(base_.create2DImage(bad), nullptr);
    EXPECT_TRUE(log.contains("Error: createBuffer failed! \n"));
    EXPECT_TRUE(log.contains("Error: create2DImage failed! \n"));
}

// Writes a pattern with a given row pitch, reads it back with the same pitch and compares row by
// row, so that pixels and padding are judged separately.
TEST_F(OclOperator, ImageWriteThenReadRoundTripsWithAndWithoutRowPadding) {
    struct Case {
        cl_channel_order order;
        cl_channel_type type;
        int32_t width, height;
        size_t pixelBytes;
        uint32_t rowPitch;
    };
    const std::vector<Case> cases = {
        {CL_R, CL_UNSIGNED_INT8, 13, 5, 1, 13},    // packed: read with row pitch 0
        {CL_R, CL_UNSIGNED_INT8, 13, 5, 1, 20},    // padded rows
        {CL_RGBA, CL_FLOAT, 7, 3, 16, 7 * 16},
        {CL_RGBA, CL_FLOAT, 7, 3, 16, 7 * 16 + 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowPitch);
        OclMemDesc desc = imageDesc(c.width, c.height, c.order, c.type);
        OclMemHandle image = base_.create2DImage(desc);
        ASSERT_NE(image, nullptr);
        // The host block includes the padding: the second case takes 20 * 5 = 100 bytes for 65
        // bytes of pixels.
        std::vector<unsigned char> src(c.rowPitch * c.height);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 13 + 1);
        desc.rowPitch = c.rowPitch;
        desc.holder = {image, src.data()};
        ASSERT_EQ(base_.enqueueWriteImage(desc), CL_SUCCESS);

        // 0xEE marks bytes the read must leave alone. Only hostPtr changes for the read; image,
        // size and pitch stay as they were for the write.
        std::vector<unsigned char> dst(src.size(), 0xEE);
        desc.holder.hostPtr = dst.data();
        ASSERT_EQ(base_.enqueueReadImage(desc), CL_SUCCESS);
        EXPECT_EQ(desc.depth, 1);
        const size_t rowBytes = c.pixelBytes * c.width;
        for (int32_t y = 0; y < c.height; ++y) {
            // With a pitch of 20 and 13 pixel bytes, row 2 starts at byte 40, its pixels end at 52
            // and its padding covers 53 to 59. In packed cases the padding loop has no iterations.
            const size_t row = y * c.rowPitch;
            EXPECT_EQ(std::memcmp(dst.data() + row, src.data() + row, rowBytes), 0) << "row " << y;
            for (size_t x = rowBytes; x < c.rowPitch; ++x) EXPECT_EQ(dst[row + x], 0xEE) << "padding of row " << y;
        }
        EXPECT_EQ(base_.releaseImage(image), 0);
    }
}

TEST_F(OclOperator, ReadBufferCopiesThroughAMapping) {
    std::vector<unsigned char> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i ^ 0x5a);
    OclMemDesc desc;
    // COPY_HOST_PTR takes the bytes over at creation, so the same descriptor can afterwards point
    // hostPtr at a different destination.
    desc.flags = CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR;
    desc.size = static_cast<int32_t>(bytes.size());
    desc.holder.hostPtr = bytes.data();
    OclMemHandle buffer = base_.createBuffer(desc);
    ASSERT_NE(buffer, nullptr);
    std::vector<unsigned char> back(bytes.size(), 0);
    desc.holder = {buffer, back.data()};
    EXPECT_EQ(base_.readBuffer(desc), CL_SUCCESS);
    EXPECT_EQ(back, bytes);
}

// A handle can be unusable in two ways: null, or still set while the memory behind it has been
// released. releaseImage clears the handle it is given and the shared object's memory, so the copy
// stays non-null but its get() returns nullptr.
TEST_F(OclOperator, MissingOrReleasedHandlesAreRefused) {
    OclMemDesc desc = imageDesc(8, 8, CL_R, CL_UNSIGNED_INT8);
    OclMemHandle image = base_.create2DImage(desc);
    ASSERT_NE(image, nullptr);
    OclMemHandle copy = image;  // as a runtime keeps a name's member beside its map entry
    EXPECT_EQ(base_.releaseImage(image), 0);
    EXPECT_EQ(image, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->get(), nullptr);

    std::vector<unsigned char> host(64, 0x33);
    for (const OclMemHandle& handle : {OclMemHandle(), copy}) {
        testlog::LogCapture log;
        // Pitch and size are valid for an 8 x 8 one-byte image, which leaves the handle as the
        // only reason for refusal.
        desc.rowPitch = 8;
        desc.size = 64;
        desc.holder = {handle, host.data()};
        EXPECT_EQ(base_.enqueueWriteImage(desc), CL_INVALID_MEM_OBJECT);
        EXPECT_EQ(base_.enqueueReadImage(desc), CL_INVALID_MEM_OBJECT);
        EXPECT_EQ(base_.readBuffer(desc), -38);
        EXPECT_TRUE(log.contains("Error: enqueueMapBuffer is nullptr! \n"));
        // A refused transfer must not have touched the host bytes.
        EXPECT_EQ(host, std::vector<unsigned char>(64, 0x33));
    }

    cl::Kernel kernel;
    ASSERT_TRUE(base_.getEngine()->createKernel("rotate_rgb", "rotate_0", &kernel));
    EXPECT_EQ(setKernelArgMem(kernel, 0, OclMemHandle()), CL_INVALID_MEM_OBJECT);
    EXPECT_EQ(setKernelArgMem(kernel, 0, copy), CL_INVALID_MEM_OBJECT);
    // The same argument index accepts a live image, which shows that the refusals above come from
    // the handle and not from the kernel or the index.
    OclMemHandle live = base_.create2DImage(imageDesc(8, 8, CL_RGBA, CL_FLOAT));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(setKernelArgMem(kernel, 0, live), CL_SUCCESS);
}

TEST_F(OclOperator, KernelWorkGroupSize) {
    cl::Kernel kernel;
    ASSERT_TRUE(base_.getEngine()->createKernel("relight", "box_blur", &kernel));
    size_t expected = 0;
    // Asks OpenCL directly through the raw handles, so the expected value does not depend on the
    // method being tested.
    ASSERT_EQ(clGetKernelWorkGroupInfo(kernel(), base_.getEngine()->getDevice()(), CL_KERNEL_WORK_GROUP_SIZE,
                                       sizeof expected, &expected, nullptr),
              CL_SUCCESS);
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(base_.getKernelWorkGroupSize(kernel), static_cast<int32_t>(expected));
    testlog::LogCapture log;
    // An empty cl::Kernel wraps a null kernel. The result shares its int32_t with the error codes,
    // so a negative value means failure and not a size.
    EXPECT_EQ(base_.getKernelWorkGroupSize(cl::Kernel()), -30);
    EXPECT_TRUE(log.contains("Failed to get CL_KERNEL_WORK_GROUP_SIZE\n"));
}

}  // namespace
