// The renderer's GL objects, uploads, draws, read-back and release on llvmpipe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ocl_base/runTime.h"
#include "image/qmr_image_ops.h"
#include "log_capture.h"
#include "render_fixture.h"

namespace {

using gltest::ByteImage;
using gltest::RenderFixture;

// Queries level 0 and leaves the texture bound to the active unit. The -1 start value stays if the
// query fails, and it equals no size or format the tests expect.
GLint texParam(GLuint texture, GLenum what) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &value);
    return value;
}

// The bytes of an RGB8 texture attached to `framebuffer`, as R, G, B rows bottom first.
std::vector<uint8_t> readRgbTarget(GLuint framebuffer, int32_t side) {
    // Four bytes per texel although the target stores three: GL_RGBA with GL_UNSIGNED_BYTE is the
    // pair OpenGL ES accepts for reading any normalised fixed-point colour buffer.
    std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint8_t> rgb;
    // Keeps bytes i to i + 2 of each group of four and drops the alpha, which gives the tightly
    // packed layout that rowsOf returns, so the two vectors compare with ==.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
}

// The pixels of a packed image's rows, without padding.
std::vector<uint8_t> rowsOf(const ByteImage& img, int32_t pixelBytes) {
    // Steps by the stride but copies width * pixelBytes, so a 512 pixel RGB row gives 1536 bytes
    // whatever its padding. It reads img.bytes and not the image's data pointer.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < img.image.height; ++y) {
        const uint8_t* row = img.bytes.data() + static_cast<size_t>(y) * img.image.stride[0];
        out.insert(out.end(), row, row + img.image.width * pixelBytes);
    }
    return out;
}

// Byte i takes bits 7 to 14 of i * 2654435761 + seed: seed 1 starts 0, 243, 230. Neighbours
// differ, so a shifted row or swapped channel shows up in a comparison. Padding bytes are filled
// too, and would be seen if an upload took them for pixels.
void fillPattern(ByteImage& img, uint32_t seed) {
    for (size_t i = 0; i < img.bytes.size(); ++i) img.bytes[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 7);
}

// One render size setting: `configured` goes into RelightConfig::renderSize, `expected` is the
// side all sized objects must then have.
struct SizeCase {
    const char* name;
    int32_t configured;
    int32_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RenderSizeTest : public RenderFixture, public ::testing::WithParamInterface<SizeCase> {};

// The configuration's render size replaces 512 only when above 0; every object has that size, and
// rows of 3S bytes that are no multiple of 4 upload as they stand.
TEST_P(RenderSizeTest, TargetsAndTexturesHaveTheRenderSize) {
    RelightConfig config;
    config.renderSize = GetParam().configured;
    // The fixture has already brought up a renderer of its own. It is released explicitly, so that
    // its GL objects go before the pointer is given the one with the new size.
    render->release();
    render = makeRender(config);
    const int32_t s = GetParam().expected;
    // Fatal on a mismatch, because s sizes the images and read-back buffers below.
    ASSERT_EQ(s, render->renderSize());
    // The constructor's 640 x 480 is kept apart from the render size and must not follow it.
    EXPECT_EQ(640, render->mInitWidth);
    EXPECT_EQ(480, render->mInitHeight);
    for (int i = 0; i < RelightRender::kObjectCount; ++i) {
        // Names are generated for the whole table, including slots 2 and 5, which get no storage
        // (checked below).
        ASSERT_NE(0u, render->mTextures[i]);
        ASSERT_NE(0u, render->mFrameBuffers[i]);
    }
    for (int i : {RelightRender::kNormalTexture, RelightRender::kAlbedoTexture}) {
        EXPECT_EQ(s, texParam(render->mTextures[i], GL_TEXTURE_WIDTH));
        EXPECT_EQ(s, texParam(render->mTextures[i], GL_TEXTURE_HEIGHT));
        // Both answers are accepted because a texture specified with the unsized GL_RGB may be
        // reported under its base or its sized format.
        const GLint format = texParam(render->mTextures[i], GL_TEXTURE_INTERNAL_FORMAT);
        EXPECT_TRUE(format == GL_RGB || format == GL_RGB8) << format;
    }
    for (int i : {RelightRender::kSpotTarget, RelightRender::kPointTarget}) {
        EXPECT_EQ(s, texParam(render->mTextures[i], GL_TEXTURE_WIDTH));
        EXPECT_EQ(GL_RGBA32F, texParam(render->mTextures[i], GL_TEXTURE_INTERNAL_FORMAT));
        glBindFramebuffer(GL_FRAMEBUFFER, render->mFrameBuffers[i]);
        // Completeness is checked on its own because OpenGL ES does not promise that RGBA32F can
        // be rendered to; that depends on an extension for float colour buffers.
        EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    }
    // A width of 0 at level 0 means that the texture has a name but no image. A change that gives
    // slot 2 or 5 storage has to change these two lines.
    EXPECT_EQ(0, texParam(render->mTextures[2], GL_TEXTURE_WIDTH));
    EXPECT_EQ(0, texParam(render->mTextures[5], GL_TEXTURE_WIDTH));

    // Side 30 is the case that tests the row alignment: its rows take 90 bytes, while GL's default
    // unpack alignment of 4 would expect 92 and skew each row after the first. Sides 512 and 1024
    // give 1536 and 3072, both multiples of 4.
    ByteImage albedo(kYIFormatR8G8B8, s, s, 3);
    ByteImage normal(kYIFormatR8G8B8, s, s, 3);
    fillPattern(albedo, 1);
    fillPattern(normal, 2);
    ASSERT_EQ(0, render->uploadNormalAlbedo(albedo.image, normal.image));
    // Textures and framebuffers share their index: framebuffer i has texture i attached, so an
    // uploaded texture can be read back through the framebuffer of the same slot.
    EXPECT_EQ(rowsOf(albedo, 3), readRgbTarget(render->mFrameBuffers[RelightRender::kAlbedoTexture], s));
    EXPECT_EQ(rowsOf(normal, 3), readRgbTarget(render->mFrameBuffers[RelightRender::kNormalTexture], s));

    LightParams params;
    gltest::viewportProjection(static_cast<float>(s), params.m_proj);
    render->mPointLightParams = params;
    ASSERT_EQ(0, render->drawPointLight(gltest::fullQuad(static_cast<float>(s))));
    // The viewport is GL state that outlives the draw, so querying it afterwards shows what
    // drawPointLight set. The drawn texels are not looked at here.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(s, viewport[2]);
    EXPECT_EQ(s, viewport[3]);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, RenderSizeTest,
                         ::testing::Values(SizeCase{"Unset", 0, 512}, SizeCase{"Negative", -4, 512},
                                           SizeCase{"Thirty", 30, 30}, SizeCase{"Large", 1024, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderFixture, InitWithoutCacheFolderUsesTheDefaultOne) {
    render->release();
    testlog::LogCapture log;
    // Built directly and not through makeRender, so that the zeroed parameter block, with its null
    // binPath, is what init receives.
    render = std::make_unique<RelightRender>(RelightConfig(), 0, 640, 480);
    Ph4xRelightInitParam param{};
    EXPECT_EQ(0, render->init(&param));
    EXPECT_EQ("/data/vendor/camera", render->binPath);
    EXPECT_TRUE(log.contains("pInitParam->binPath is nullptr! set binPath=/data/vendor/camera"));
    EXPECT_NE(0u, render->mPointLight.program);
    // A null parameter block gives 3, the code that uploadNormalAlbedo and readRenderTarget also
    // return for arguments they refuse; 6 is YDKResultInvalidState.
    EXPECT_EQ(3, render->init(nullptr));
}

// Describes the one bad image of a pair. The other image of the call always fits, so the refusal
// can only come from the fields given here.
struct UploadCase {
    const char* name;
    bool badAlbedo;  // else the normal image is the bad one
    uint32_t format;
    int32_t width;
    int32_t height;
    int32_t padBytes;
    bool noData;
};

void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class UploadCheckTest : public RenderFixture, public ::testing::WithParamInterface<UploadCase> {};

// An image of another size, format or row pitch is refused before any of its bytes is read, and the
// textures keep what they held.
TEST_P(UploadCheckTest, RefusesImagesThatDoNotFit) {
    const UploadCase& c = GetParam();
    // A good upload first gives both textures known contents, against which the state after the
    // refused call is compared.
    ByteImage albedo(kYIFormatR8G8B8, 512, 512, 3);
    ByteImage normal(kYIFormatR8G8B8, 512, 512, 3);
    fillPattern(albedo, 3);
    fillPattern(normal, 4);
    ASSERT_EQ(0, render->uploadNormalAlbedo(albedo.image, normal.image));

    // Gray and BGR images also get 3 bytes per pixel, so their size and pitch match a proper RGB
    // image and only the format can cause the refusal.
    const int32_t bytesPerPixel = c.format == kYIFormatR8G8B8A8 ? 4 : 3;
    ByteImage bad(c.format, c.width, c.height, bytesPerPixel, c.padBytes);
    // Clears only the pointer in the image; the bytes stay owned by `bad`.
    if (c.noData) bad.image.data[0] = nullptr;
    ByteImage other(kYIFormatR8G8B8, 512, 512, 3);
    testlog::LogCapture log;
    EXPECT_EQ(3, c.badAlbedo ? render->uploadNormalAlbedo(bad.image, other.image)
                             : render->uploadNormalAlbedo(other.image, bad.image));
    EXPECT_TRUE(log.contains("uploadNormalAlbedo"));
    // Both textures are compared, not just the one with the bad image: the pair is refused as a
    // whole, so the fitting image must not have been uploaded either.
    EXPECT_EQ(rowsOf(albedo, 3), readRgbTarget(render->mFrameBuffers[RelightRender::kAlbedoTexture], 512));
    EXPECT_EQ(rowsOf(normal, 3), readRgbTarget(render->mFrameBuffers[RelightRender::kNormalTexture], 512));
}

// NormalRowsShort has 511 * 3 + 3 = 1536 bytes per row, the pitch of a full 512 pixel row, so the
// width itself must be checked. NormalRowsSplitPixels has 512 * 3 + 2 = 1538, which is no whole
// number of 3-byte pixels and cannot be given as GL_UNPACK_ROW_LENGTH, which counts pixels.
INSTANTIATE_TEST_SUITE_P(
    Images, UploadCheckTest,
    ::testing::Values(UploadCase{"AlbedoNarrow", true, kYIFormatR8G8B8, 511, 512, 0, false},
                      UploadCase{"AlbedoShort", true, kYIFormatR8G8B8, 512, 256, 0, false},
                      UploadCase{"AlbedoBgr", true, kYIFormatB8G8R8, 512, 512, 0, false},
                      UploadCase{"AlbedoRgba", true, kYIFormatR8G8B8A8, 512, 512, 0, false},
                      UploadCase{"AlbedoNoPixels", true, kYIFormatR8G8B8, 512, 512, 0, true},
                      UploadCase{"NormalWide", false, kYIFormatR8G8B8, 1024, 512, 0, false},
                      UploadCase{"NormalRowsShort", false, kYIFormatR8G8B8, 511, 512, 3, false},
                      UploadCase{"NormalRowsSplitPixels", false, kYIFormatR8G8B8, 512, 512, 2, false},
                      UploadCase{"NormalGray", false, kYIFormatGray, 512, 512, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderFixture, PaddedRowsUploadAndReadBackInPlace) {
    // The pitches are 1548 and 1566 bytes, or 516 and 522 whole pixels, so padding is accepted
    // here. They differ between the two images, so a row length carried over from one upload to
    // the other would skew the rows.
    ByteImage albedo(kYIFormatR8G8B8, 512, 512, 3, 12);
    ByteImage normal(kYIFormatR8G8B8, 512, 512, 3, 30);
    fillPattern(albedo, 5);
    fillPattern(normal, 6);
    ASSERT_EQ(0, render->uploadNormalAlbedo(albedo.image, normal.image));
    EXPECT_EQ(rowsOf(albedo, 3), readRgbTarget(render->mFrameBuffers[RelightRender::kAlbedoTexture], 512));
    EXPECT_EQ(rowsOf(normal, 3), readRgbTarget(render->mFrameBuffers[RelightRender::kNormalTexture], 512));

    LightParams params;
    gltest::viewportProjection(512, params.m_proj);
    render->mPointLightParams = params;
    ASSERT_EQ(0, render->drawPointLight(gltest::fullQuad(512)));
    const std::vector<float> expected = readTarget(render->pointFramebuffer(), 512);

    // Rows of 16S bytes plus 32 bytes of padding that the read-back must not touch.
    const int32_t stride = 512 * 16 + 32;
    // The 0xcd fill marks bytes nobody wrote. The stride of 8224 bytes is 514 pixels of 16 bytes,
    // two more than the image has.
    std::vector<uint8_t> buffer(static_cast<size_t>(stride) * 512, 0xcd);
    YImage dst{};
    dst.format = kYIFormatR32G32B32A32;
    dst.width = 512;
    dst.height = 512;
    dst.stride[0] = stride;
    dst.data[0] = buffer.data();
    ASSERT_EQ(0, render->readRenderTarget(render->pointFramebuffer(), dst));
    // The rows are compared bit for bit, without a tolerance, since both reads take the same
    // unchanged target. The padding check includes the last row's.
    for (int y = 0; y < 512; ++y) {
        ASSERT_EQ(0, std::memcmp(&expected[static_cast<size_t>(y) * 512 * 4], buffer.data() + static_cast<size_t>(y) * stride,
                                 512 * 16))
            << "row " << y;
        for (int k = 512 * 16; k < stride; ++k) ASSERT_EQ(0xcd, buffer[static_cast<size_t>(y) * stride + k]);
    }
    // Each variant starts again from dst and changes one field, so each check is tested alone. A
    // stride of 8176 is one pixel short of a row. Height 256 would fit the buffer easily, but the
    // image must match the target's size exactly.
    YImage wrong = dst;
    wrong.format = kYIFormatRf32Gf32Bf32;
    EXPECT_EQ(3, render->readRenderTarget(render->pointFramebuffer(), wrong));
    wrong = dst;
    wrong.stride[0] = 512 * 16 - 16;
    EXPECT_EQ(3, render->readRenderTarget(render->pointFramebuffer(), wrong));
    wrong = dst;
    wrong.height = 256;
    EXPECT_EQ(3, render->readRenderTarget(render->pointFramebuffer(), wrong));
}

// A read that GL refuses (the RGB8 texture targets, a framebuffer that is no name) reports 6 and says
// why; the buffer's bytes, untouched, are not handed on as a light layer. A good read afterwards is
// not spoilt by the refused one's error.
TEST_F(RenderFixture, RefusedReadBackReportsTheGlError) {
    // -7 is a value that no read of these targets produces, so finding it afterwards shows that
    // the buffer was left alone.
    std::vector<float> buffer(static_cast<size_t>(512) * 512 * 4, -7.0f);
    YImage dst{};
    dst.format = kYIFormatR32G32B32A32;
    dst.width = 512;
    dst.height = 512;
    dst.stride[0] = 512 * 16;
    dst.data[0] = reinterpret_cast<uint8_t*>(buffer.data());
    struct Case {
        const char* name;
        GLuint framebuffer;
    };
    // The name is generated and deleted at once, so nothing is attached under it and a read
    // through it has no pixels to return.
    GLuint unused = 0;
    glGenFramebuffers(1, &unused);
    glDeleteFramebuffers(1, &unused);
    // The RGB8 framebuffers themselves are usable, as readRgbTarget shows with GL_UNSIGNED_BYTE.
    // It is the float read that readRenderTarget's format calls for that GL rejects on a
    // fixed-point target.
    for (const Case& c : {Case{"normal texture (RGB8)", render->mFrameBuffers[RelightRender::kNormalTexture]},
                          Case{"albedo texture (RGB8)", render->mFrameBuffers[RelightRender::kAlbedoTexture]},
                          Case{"a framebuffer without attachments", unused}}) {
        SCOPED_TRACE(c.name);
        testlog::LogCapture log;
        EXPECT_EQ(YDKResultInvalidState, render->readRenderTarget(c.framebuffer, dst));
        EXPECT_TRUE(log.contains("glReadPixels of framebuffer " + std::to_string(c.framebuffer) + " failed, GL error 0x"));
        // readRenderTarget must consume the error it reports; left in GL's error state, it would
        // be blamed on a later call.
        EXPECT_EQ(GL_NO_ERROR, glGetError()) << "the error is taken off";
    }
    EXPECT_EQ(-7.0f, buffer[0]);
    // An error left by an earlier call is not the read's.
    glEnable(0xffff);  // GL_INVALID_ENUM
    glBindFramebuffer(GL_FRAMEBUFFER, render->pointFramebuffer());
    // The clear values are powers of two, which floats hold exactly, so the comparisons below need
    // no tolerance.
    glClearColor(0.5f, 0.25f, 0.125f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(0, render->readRenderTarget(render->pointFramebuffer(), dst));
    EXPECT_EQ(0.5f, buffer[0]);
    // Index size - 2 is the blue channel of the last texel. With the red of the first texel above,
    // it shows that the read covered the buffer from end to end.
    EXPECT_EQ(0.125f, buffer[buffer.size() - 2]);
}

// A second pass into the same target without a clear: texels outside its quad keep the first pass.
TEST_F(RenderFixture, SecondPassKeepsTexelsOutsideItsQuad) {
    ByteImage albedo(kYIFormatR8G8B8, 512, 512, 3);
    ByteImage normal(kYIFormatR8G8B8, 512, 512, 3);
    fillPattern(albedo, 7);
    // A uniform normal: byte 200 decodes through 2n - 1 to about 0.57 on each axis. The texture
    // detail then comes from the albedo alone.
    std::fill(normal.bytes.begin(), normal.bytes.end(), 200);
    ASSERT_EQ(0, render->uploadNormalAlbedo(albedo.image, normal.image));
    LightParams first;
    gltest::viewportProjection(512, first.m_proj);
    // Copied after the projection is set, so both passes share their geometry and differ only in
    // intensity and red light.
    LightParams second = first;
    second.light_intensity = 1.5f;
    second.light_color[0] = 0.25f;
    const std::vector<float> full = gltest::fullQuad(512);
    // Each pass alone, into the spot target.
    ASSERT_EQ(0, render->drawPointLightTo(full, first, render->spotFramebuffer()));
    // The spot target serves as scratch space here. The full quad covers all of it, so the second
    // pass leaves nothing of the first.
    const std::vector<float> firstAlone = readTarget(render->spotFramebuffer(), 512);
    ASSERT_EQ(0, render->drawPointLightTo(full, second, render->spotFramebuffer()));
    const std::vector<float> secondAlone = readTarget(render->spotFramebuffer(), 512);
    // If the two passes looked alike, the comparison at the end could not tell which one a texel
    // came from.
    ASSERT_NE(firstAlone, secondAlone);

    // Into the point target: the first over all of it, the second over its left half.
    render->mPointLightParams = first;
    ASSERT_EQ(0, render->drawPointLight(full));
    // Four vertices of x, y, z, u, v in triangle strip order. u ends at 0.5 where x ends at 256,
    // so u stays x / 512 as in the full quad and each pixel samples the same texel; that is what
    // allows an exact comparison.
    const std::vector<float> leftHalf = {0, 0, 0, 0, 0, 256, 0, 0, 0.5f, 0, 0, 512, 0, 0, 1, 256, 512, 0, 0.5f, 1};
    ASSERT_EQ(0, render->drawPointLightTo(leftHalf, second, render->pointFramebuffer()));
    const std::vector<float> both = readTarget(render->pointFramebuffer(), 512);
    size_t wrong = 0;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const size_t at = (static_cast<size_t>(y) * 512 + x) * 4;
            // The edge at x = 256 falls between the texel centres 255.5 and 256.5, so no texel is
            // on the border.
            const std::vector<float>& want = x < 256 ? secondAlone : firstAlone;
            for (int k = 0; k < 4; ++k) wrong += both[at + k] != want[at + k];
        }
    }
    EXPECT_EQ(0u, wrong);
}

// A pass without its program draws nothing and says so; so does one given a quad of another size.
TEST_F(RenderFixture, PassWithoutProgramReportsFailure) {
    const std::vector<float> full = gltest::fullQuad(512);
    glBindFramebuffer(GL_FRAMEBUFFER, render->pointFramebuffer());
    glClearColor(0.5f, 0.25f, 0.125f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<float> before = readTarget(render->pointFramebuffer(), 512);
    // The field is zeroed along with the deletion: 0 is what the pass tests for, and a stale name
    // would also be deleted again at release.
    glDeleteProgram(render->mPointLight.program);
    render->mPointLight.program = 0;  // as after a failed build
    testlog::LogCapture log;
    EXPECT_EQ(6, render->drawPointLight(full));
    EXPECT_EQ(6, render->drawPointLightTo(full, render->mPointLightParams, render->pointFramebuffer()));
    EXPECT_TRUE(log.contains("point_light pass: no program, nothing drawn"));
    EXPECT_EQ(before, readTarget(render->pointFramebuffer(), 512));
    // 19 floats in place of 20 cut the last vertex short, which is refused with 3 before drawing.
    // The full quad then succeeds, so losing the point program does not affect the spot pass.
    EXPECT_EQ(3, render->drawSpotLight(std::vector<float>(full.begin(), full.end() - 1)));
    EXPECT_EQ(0, render->drawSpotLight(full));

    // A renderer that was never initialised, with a context current. Its draws report 6 for want
    // of a program, while the upload reports 3 even though the image has the right size and
    // format.
    RelightRender never(RelightConfig(), 0, 640, 480);
    EXPECT_EQ(6, never.drawPointLight(full));
    EXPECT_EQ(6, never.drawSpotLight(full));
    ByteImage img(kYIFormatR8G8B8, 512, 512, 3);
    EXPECT_EQ(3, never.uploadNormalAlbedo(img.image, img.image));
}

// Release frees the images of the map, every GL object and both programs; the table is empty after
// releasePrograms whatever its count says.
TEST_F(RenderFixture, ReleaseFreesEverything) {
    runTime ocl(640, 480, 7);
    render->mRunTime = &ocl;
    YImage a{};
    YImage b{};
    ASSERT_EQ(0, qmr::allocImage(nullptr, 64, 64, kYIFormatR8G8B8, &a));
    ASSERT_EQ(0, qmr::allocImage(nullptr, 32, 32, kYIFormatGray, &b));
    render->mImages["a"] = a;
    render->mImages["b"] = b;
    // An entry with no pixels, so that release also meets a null data pointer in the map.
    render->mImages["empty"] = YImage{};
    // The names are copied first because release zeroes the tables, and the glIs... queries below
    // need the old values.
    std::vector<GLuint> textures(render->mTextures, render->mTextures + RelightRender::kObjectCount);
    std::vector<GLuint> framebuffers(render->mFrameBuffers, render->mFrameBuffers + RelightRender::kObjectCount);
    const GLuint vao = render->mVertexArray;
    const GLuint point = render->mPointLight.program;
    const GLuint spot = render->mSpotLight.program;

    EXPECT_EQ(0, render->release());
    EXPECT_TRUE(render->mImages.empty());
    for (int i = 0; i < RelightRender::kObjectCount; ++i) {
        EXPECT_FALSE(glIsTexture(textures[i]));
        EXPECT_FALSE(glIsFramebuffer(framebuffers[i]));
        EXPECT_EQ(0u, render->mTextures[i]);
    }
    EXPECT_FALSE(glIsVertexArray(vao));
    EXPECT_FALSE(glIsProgram(point));
    EXPECT_FALSE(glIsProgram(spot));
    EXPECT_EQ(0u, render->mPointLight.program);
    EXPECT_EQ(0, render->release()) << "a second release has nothing left to free";
    render->mRunTime = nullptr;  // the runtime of this test ends with it; the fixture releases again

    // All slots get a buffer while count is set to 0. A releasePrograms that looped up to count
    // would free none of them.
    for (auto& entry : render->mBinaries.entries) {
        entry.pBinBuffer.reset(new uint8_t[16]);
        entry.size = 16;
    }
    render->mBinaries.count = 0;
    render->releasePrograms();
    for (const auto& entry : render->mBinaries.entries) {
        EXPECT_EQ(nullptr, entry.pBinBuffer);
        EXPECT_EQ(0, entry.size);
    }
}

// Without init and without any context: release makes no GL call and frees nothing; images left in
// the map of a renderer that is never released are freed with it.
TEST(RelightRenderNoContext, ReleaseBeforeInitAndDestruction) {
    // A plain TEST has no fixture to make a context, but one left current on this thread by an
    // earlier test would defeat the purpose, so it is checked first.
    ASSERT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
    RelightRender render(RelightConfig(), 0, 640, 480);
    EXPECT_EQ(512, render.renderSize());
    // 0.001953125 is exactly 1 / 512. The light model computes x * step_x - 1, which takes 0 to
    // -1, 512 to 0 and 1024 to 1.
    EXPECT_EQ(0.001953125f, render.mPointLightParams.step_x);
    EXPECT_EQ(4.0f, render.mSpotLightParams.light_intensity);
    // The matrices are column-major, so element 12 is the translation in x.
    EXPECT_EQ(638.49414f, render.mPointLightParams.m_model[12]);
    EXPECT_EQ(-0.020002f, render.mSpotLightParams.m_proj[10]);
    EXPECT_EQ(0.5f, render.mSpotLightParams.cutoff);
    EXPECT_EQ(0, render.release());
    auto leftover = std::make_unique<RelightRender>(RelightConfig(), 0, 640, 480);
    YImage img{};
    ASSERT_EQ(0, qmr::allocImage(nullptr, 16, 16, kYIFormatR8G8B8, &img));
    // The map takes over the pixels along with the struct, so img must not be freed here as well.
    leftover->mImages["left"] = img;
    leftover.reset();  // no leak report under AddressSanitizer
}

// Init with no context current builds nothing, and says so: 6 with a line that names the missing
// context, no GL object and no program (a later draw reports 6 too).
TEST(RelightRenderNoContext, InitWithoutAContextReportsIt) {
    ASSERT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
    // A real folder, so that the absence of the cache file below comes from init and not from a
    // path that cannot be written. It is declared before the renderer and so outlives it, which
    // keeps the c_str() pointer valid.
    const std::string folder = gltest::makeWorkFolder();
    ASSERT_FALSE(folder.empty());
    RelightRender render(RelightConfig(), 0, 640, 480);
    Ph4xRelightInitParam param{};
    param.width = 640;
    param.height = 480;
    param.binPath = folder.c_str();
    testlog::LogCapture log;
    EXPECT_EQ(YDKResultInvalidState, render.init(&param));
    EXPECT_TRUE(log.contains("no EGL context is current on the calling thread"));
    EXPECT_EQ(0u, render.mPointLight.program);
    EXPECT_EQ(0u, render.mSpotLight.program);
    EXPECT_EQ(0u, render.mVertexArray);
    for (int i = 0; i < RelightRender::kObjectCount; ++i) EXPECT_EQ(0u, render.mTextures[i]);
    EXPECT_TRUE(gltest::readBytes(folder + "/ZeloPh4xRelightOGlBinaries.bin").empty()) << "no cache written";
    EXPECT_EQ(6, render.drawPointLight(gltest::fullQuad(512)));
    EXPECT_EQ(0, render.release());
}

// Records that do not fit the file's 120000 bytes: nothing is written, the table is freed all the same.
TEST(RelightRenderNoContext, RecordsThatDoNotFitWriteNothing) {
    const std::string folder = gltest::makeWorkFolder();
    ASSERT_FALSE(folder.empty());
    RelightRender render(RelightConfig(), 0, 640, 480);
    // No init runs here, so the device version and the records are filled in by hand; no GL call
    // is needed for that.
    render.mDeviceVersion = "big";
    render.mBinaries.count = 2;
    // Two records of 60000 bytes make exactly 120000, so the data alone would just fit, and
    // anything stored beside it goes over the limit.
    for (int i = 0; i < 2; ++i) {
        render.mBinaries.entries[i].size = 60000;
        render.mBinaries.entries[i].pBinBuffer.reset(new uint8_t[60000]());
    }
    testlog::LogCapture log;
    // The return value is 0 although nothing was written; only the log line tells. The call also
    // uses up the table, so the records cannot be written a second time.
    EXPECT_EQ(0, render.writeBinariesFile(folder.c_str()));
    EXPECT_TRUE(log.contains("Failed to write files to " + folder + "/ZeloPh4xRelightOGlBinaries.bin"));
    EXPECT_TRUE(gltest::readBytes(folder + "/ZeloPh4xRelightOGlBinaries.bin").empty());
    // 18 is the answer when the folder holds no cache file.
    EXPECT_EQ(18, render.checkBinariesFile(folder.c_str()));
    EXPECT_EQ(nullptr, render.mBinaries.entries[0].pBinBuffer);
    EXPECT_EQ(0, render.mBinaries.entries[1].size);
}

}  // namespace
