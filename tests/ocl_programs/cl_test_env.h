// A direct OpenCL set-up for kernel tests: the first device of the first platform, both program texts
// built with the engine's single-precision options ("relight_previous": the per-pixel box blur and
// blending kernels the current ones must match byte for byte), and host-side planes with upload and
// read-back.
#ifndef TESTS_OCL_PROGRAMS_CL_TEST_ENV_H
#define TESTS_OCL_PROGRAMS_CL_TEST_ENV_H

#define CL_HPP_TARGET_OPENCL_VERSION 200
#define CL_HPP_MINIMUM_OPENCL_VERSION 200
#define CL_HPP_ENABLE_EXCEPTIONS_OFF
#include <CL/opencl.hpp>

#include <gtest/gtest.h>

#include "kernel_reference.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace cltest {

class Env {
public:
    static Env& get() {
        static Env env;
        return env;
    }

    bool ok() const { return mOk; }
    const std::string& error() const { return mError; }
    cl::Context& context() { return mContext; }
    cl::CommandQueue& queue() { return mQueue; }

    cl::Kernel kernel(const std::string& program, const std::string& name) {
        cl_int err = CL_SUCCESS;
        cl::Kernel k(mPrograms.at(program), name.c_str(), &err);
        EXPECT_EQ(err, CL_SUCCESS) << name;
        return k;
    }

    // Single-channel 8-bit image of a one-byte plane; chroma image (16-bit texels) of a two-byte plane.
    cl::Image2D image8(const Plane& p) {
        EXPECT_EQ(p.ch, 1);
        return imageOf(p, CL_UNSIGNED_INT8);
    }
    cl::Image2D imageUV(const Plane& uv) {
        EXPECT_EQ(uv.ch, 2);
        return imageOf(uv, CL_UNSIGNED_INT16);
    }
    cl::Image2D imageF(const Layer& l) {
        cl_int err = CL_SUCCESS;
        cl::Image2D img(mContext, CL_MEM_READ_WRITE, cl::ImageFormat(CL_RGBA, CL_FLOAT), l.w, l.h, 0, nullptr, &err);
        EXPECT_EQ(err, CL_SUCCESS);
        EXPECT_EQ(mQueue.enqueueWriteImage(img, CL_TRUE, {0, 0, 0}, {size_t(l.w), size_t(l.h), 1}, 0, 0,
                                           l.px.data()),
                  CL_SUCCESS);
        return img;
    }
    cl::Buffer buffer(const std::vector<uint8_t>& bytes) {
        cl_int err = CL_SUCCESS;
        cl::Buffer b(mContext, CL_MEM_READ_WRITE, bytes.size(), nullptr, &err);
        EXPECT_EQ(err, CL_SUCCESS);
        EXPECT_EQ(mQueue.enqueueWriteBuffer(b, CL_TRUE, 0, bytes.size(), bytes.data()), CL_SUCCESS);
        return b;
    }

    // Reads an image back into a plane of its shape (one texel per pixel).
    void read(const cl::Image2D& img, Plane& p) {
        ASSERT_EQ(mQueue.enqueueReadImage(img, CL_TRUE, {0, 0, 0}, {size_t(p.w), size_t(p.h), 1}, 0, 0,
                                          p.px.data()),
                  CL_SUCCESS);
    }
    void read(const cl::Image2D& img, Layer& l) {
        ASSERT_EQ(mQueue.enqueueReadImage(img, CL_TRUE, {0, 0, 0}, {size_t(l.w), size_t(l.h), 1}, 0, 0,
                                          l.px.data()),
                  CL_SUCCESS);
    }
    void read(const cl::Buffer& b, std::vector<uint8_t>& bytes) {
        ASSERT_EQ(mQueue.enqueueReadBuffer(b, CL_TRUE, 0, bytes.size(), bytes.data()), CL_SUCCESS);
    }

    // Sets the arguments in order and runs the kernel over (w, h) rounded up to 16 x 8 work groups,
    // so every kernel also sees work items beyond its size.
    template <typename... Args>
    void run(cl::Kernel& k, int w, int h, const Args&... args) {
        runLocal(k, w, h, 16, 8, args...);
    }
    // The same with work groups of lw x lh items.
    template <typename... Args>
    void runLocal(cl::Kernel& k, int w, int h, int lw, int lh, const Args&... args) {
        cl_uint i = 0;
        (setArg(k, i++, args), ...);
        const size_t gw = (size_t(w) + lw - 1) / lw * lw;
        const size_t gh = (size_t(h) + lh - 1) / lh * lh;
        ASSERT_EQ(mQueue.enqueueNDRangeKernel(k, cl::NullRange, cl::NDRange(gw, gh), cl::NDRange(lw, lh)), CL_SUCCESS);
        ASSERT_EQ(mQueue.finish(), CL_SUCCESS);
    }
    // The largest work group the device runs a kernel in.
    int workGroupSize(const cl::Kernel& k) {
        return int(k.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(mDevice));
    }

private:
    Env();

    template <typename T>
    void setArg(cl::Kernel& k, cl_uint i, const T& v) {
        EXPECT_EQ(k.setArg(i, v), CL_SUCCESS) << "argument " << i;
    }

    cl::Image2D imageOf(const Plane& p, cl_channel_type type) {
        cl_int err = CL_SUCCESS;
        cl::Image2D img(mContext, CL_MEM_READ_WRITE, cl::ImageFormat(CL_R, type), p.w, p.h, 0, nullptr, &err);
        EXPECT_EQ(err, CL_SUCCESS);
        EXPECT_EQ(mQueue.enqueueWriteImage(img, CL_TRUE, {0, 0, 0}, {size_t(p.w), size_t(p.h), 1},
                                           size_t(p.w) * p.ch, 0, p.px.data()),
                  CL_SUCCESS);
        return img;
    }

    bool mOk = false;
    std::string mError;
    cl::Device mDevice;
    cl::Context mContext;
    cl::CommandQueue mQueue;
    std::map<std::string, cl::Program> mPrograms;
};

// Fixture of the kernel tests: fails when the OpenCL device or a program build is missing.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Env::get().ok()) << Env::get().error(); }
    Env& env = Env::get();
};

}  // namespace cltest

#endif
