// A renderer on its own pbuffer context, initialised with a fresh cache folder, and the images and
// quads the light-pass tests hand it.
#ifndef TESTS_GL_RENDER_RENDER_FIXTURE_H
#define TESTS_GL_RENDER_RENDER_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/ogl_base/context/context.h"
#include "base/ogl_base/effect/relight_render.h"
#include "gl_test_support.h"

namespace gltest {

// A packed 8-bit image with its descriptor.
struct ByteImage {
    std::vector<uint8_t> bytes;
    YImage image{};

    ByteImage(uint32_t format, int32_t width, int32_t height, int32_t pixelBytes, int32_t padBytes = 0) {
        const int32_t stride = width * pixelBytes + padBytes;
        bytes.assign(static_cast<size_t>(stride) * height, 0);
        image.format = format;
        image.width = width;
        image.height = height;
        image.stride[0] = stride;
        image.data[0] = bytes.data();
    }
    uint8_t* pixel(int32_t x, int32_t y, int32_t pixelBytes) {
        return bytes.data() + static_cast<size_t>(y) * image.stride[0] + static_cast<size_t>(x) * pixelBytes;
    }
};

// Full-target quad: positions 0..side in x and y at height z, texture coordinates 0..1.
inline std::vector<float> fullQuad(float side, float z = 0.0f) {
    return {0, 0, z, 0, 0, side, 0, z, 1, 0, 0, side, z, 0, 1, side, side, z, 1, 1};
}

// Column-major orthographic projection of x, y in 0..side onto the viewport, z kept.
inline void viewportProjection(float side, float m[16]) {
    const float p[16] = {2 / side, 0, 0, 0, 0, 2 / side, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    std::copy(p, p + 16, m);
}

class RenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, egl.create(nullptr, 0, 0));
        folder = makeWorkFolder();
        ASSERT_FALSE(folder.empty());
        render = makeRender(RelightConfig());
    }
    void TearDown() override {
        if (render) render->release();
        render.reset();
        egl.destroy();
    }
    std::unique_ptr<RelightRender> makeRender(const RelightConfig& config, const char* deviceVersion = "test 1.0") {
        auto r = std::make_unique<RelightRender>(config, 0, 640, 480);
        r->mDeviceVersion = deviceVersion;
        Ph4xRelightInitParam param{};
        param.width = 640;
        param.height = 480;
        param.binPath = folder.c_str();
        EXPECT_EQ(0, r->init(&param));
        return r;
    }
    // S x S RGBA floats of a framebuffer, rows bottom first.
    std::vector<float> readTarget(GLuint framebuffer, int32_t side) {
        std::vector<float> texels(static_cast<size_t>(side) * side * 4, -1.0f);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glReadPixels(0, 0, side, side, GL_RGBA, GL_FLOAT, texels.data());
        return texels;
    }

    ZeloEGLContext egl;
    std::string folder;
    std::unique_ptr<RelightRender> render;
};

}  // namespace gltest

#endif
