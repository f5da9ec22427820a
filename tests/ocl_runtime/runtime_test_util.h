// runTime on the OpenCL device: a runtime brought up with its kernel table, host frames as YImage
// descriptors, and direct reads and writes of named device memory.
#ifndef TESTS_OCL_RUNTIME_RUNTIME_TEST_UTIL_H
#define TESTS_OCL_RUNTIME_RUNTIME_TEST_UTIL_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel_reference.h"
#include "ocl_test_util.h"
#include "ocl_base/runTime.h"
#include "utils/qmr_log.h"

namespace rttest {

using cltest::Layer;
using cltest::Plane;

using ocltest::VerboseLog;

// A descriptor of one host plane (one byte per channel, rows of `pitch` bytes).
inline YImage planeImage(Plane& p, uint32_t format, int pitch = 0) {
    YImage img{};
    img.format = format;
    img.width = p.w;
    img.height = p.h;
    img.data[0] = p.px.data();
    img.stride[0] = pitch > 0 ? pitch : p.w * p.ch;
    return img;
}

inline YImage layerImage(Layer& l) {
    YImage img{};
    img.format = kYIFormatR32G32B32A32;
    img.width = l.w;
    img.height = l.h;
    img.data[0] = reinterpret_cast<uint8_t*>(l.px.data());
    img.stride[0] = l.w * 16;
    return img;
}

// A descriptor of a size alone.
inline YImage sizeImage(int w, int h, int pitch = 0, uint32_t format = kYIFormatGray) {
    YImage img{};
    img.format = format;
    img.width = w;
    img.height = h;
    img.stride[0] = pitch;
    return img;
}

// An NV12 or NV21 frame with padded rows: the luma and chroma planes are stored with row pitches
// larger than their widths.
struct Frame {
    Plane y, uv;           // packed planes (what the device sees)
    std::vector<uint8_t> yBytes, uvBytes;
    YImage img{};
    Frame(const Plane& luma, const Plane& chroma, bool nv21) : y(luma), uv(chroma) {
        const int py = y.w + 5, puv = uv.w * 2 + 3;
        yBytes.assign(size_t(py) * y.h, 0xEE);
        uvBytes.assign(size_t(puv) * std::max(uv.h, 1), 0xEE);
        for (int r = 0; r < y.h; ++r) std::copy_n(&y.px[size_t(r) * y.w], y.w, &yBytes[size_t(r) * py]);
        for (int r = 0; r < uv.h; ++r) std::copy_n(&uv.px[size_t(r) * uv.w * 2], uv.w * 2, &uvBytes[size_t(r) * puv]);
        img.format = nv21 ? kYIFormatNV21 : kYIFormatNV12;
        img.width = y.w;
        img.height = y.h;
        img.data[0] = yBytes.data();
        img.data[1] = uvBytes.data();
        img.stride[0] = py;
        img.stride[1] = puv;
    }
};

inline Frame randomFrame(int w, int h, bool nv21, uint32_t seed) {
    return Frame(cltest::randomPlane(w, h, 1, seed), cltest::randomPlane(w / 2, h / 2, 2, seed + 1), nv21);
}

// A runtime brought up on the device with every kernel.
inline std::unique_ptr<runTime> makeRuntime(int w, int h, bool kernels = true) {
    auto rt = std::make_unique<runTime>(w, h, 7);
    EXPECT_EQ(rt->gpuInit(false, nullptr), 0);
    if (kernels) {
        EXPECT_EQ(rt->buildKernels(0), 0);
    }
    return rt;
}

// The frame and the quarter mask in "srcBlendY"/"srcBlendUV" and "maskNetPre".
inline void loadFrame(runTime& rt, const Frame& f, const YImage& mask) {
    rt.createSrcBlend(f.img);
    rt.createMaskNetPre(mask);
    ASSERT_EQ(rt.uploadSrcBlend(f.img), 0);
    ASSERT_EQ(rt.uploadMaskNetPre(mask), 0);
}

// RGB bytes of frame luma (x, y) with chroma texel (cx, cy).
inline void frameRgb(const Frame& f, int x, int y, int cx, int cy, bool nv21, uint8_t out[3]) {
    float u, v, c[3];
    cltest::chromaUV(f.uv, cx, cy, nv21, u, v);
    cltest::yuvToRgb(f.y.at(x, y), u, v, c);
    for (int k = 0; k < 3; ++k) out[k] = cltest::clampByte(c[k]);
}

// Named image <-> host plane (one texel per pixel of the plane).
inline int readImage(runTime& rt, const char* name, Plane& p) {
    OclMemDesc d;
    d.width = p.w;
    d.height = p.h;
    d.rowPitch = uint32_t(p.w * p.ch);
    d.holder.mem = rt.findMemory(name);
    d.holder.hostPtr = p.px.data();
    return rt.getOperatorBase()->enqueueReadImage(d);
}
inline int writeImage(runTime& rt, const char* name, const Plane& p) {
    OclMemDesc d;
    d.width = p.w;
    d.height = p.h;
    d.rowPitch = uint32_t(p.w * p.ch);
    d.holder.mem = rt.findMemory(name);
    d.holder.hostPtr = const_cast<uint8_t*>(p.px.data());
    return rt.getOperatorBase()->enqueueWriteImage(d);
}
inline int readLayer(runTime& rt, const char* name, Layer& l) {
    OclMemDesc d;
    d.width = l.w;
    d.height = l.h;
    d.rowPitch = uint32_t(l.w * 16);
    d.holder.mem = rt.findMemory(name);
    d.holder.hostPtr = l.px.data();
    return rt.getOperatorBase()->enqueueReadImage(d);
}

}  // namespace rttest

#endif
