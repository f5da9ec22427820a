// The EGL context holder on Mesa's headless driver: own pbuffer contexts, sharing, adoption, and
// teardown and failure paths that leave the host's context and display alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ogl_base/context/context.h"
#include "egl_hooks.h"
#include "gl_test_support.h"
#include "log_capture.h"
#include "utils/qmr_log.h"

namespace {

using gltest::displayInitialised;
using gltest::HostContext;

// The injected fault outlives a single test, so it is cleared on both sides: a test that stops
// early cannot pass it on. Each test gets a new fixture object and with it a log capture of its
// own, which keeps the line counts separate.
class EglContextTest : public ::testing::Test {
protected:
    void SetUp() override { eglhooks::setFault(eglhooks::Fault::None); }
    void TearDown() override { eglhooks::setFault(eglhooks::Fault::None); }

    testlog::LogCapture log;
};

// The state a holder must be in after destroy(), after a failed set-up and after adopting nothing.
void expectEmpty(const ZeloEGLContext& c) {
    EXPECT_EQ(EGL_NO_DISPLAY, c.mDisplay);
    EXPECT_EQ(EGL_NO_SURFACE, c.mSurface);
    EXPECT_EQ(EGL_NO_CONTEXT, c.mContext);
    EXPECT_FALSE(c.ownsContext());
}

// Clears the current surface to a colour and reads its first pixel back.
uint32_t clearAndRead(float r, float g, float b) {
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t px[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // Red lands in the lowest byte and alpha in the highest, so opaque red reads as 0xff0000ff and
    // opaque blue as 0xffff0000. Alpha is widened first because 255 << 24 does not fit a signed
    // int.
    return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<uint32_t>(px[3]) << 24);
}

TEST_F(EglContextTest, PbufferContextIsCurrentWithEs31AndIsTornDown) {
    ZeloEGLContext first;
    // Without a window the requested 4000 x 3000 is not used: the holder makes a 1 x 1 pbuffer and
    // reports that size.
    ASSERT_EQ(0, first.create(nullptr, 4000, 3000));
    EXPECT_EQ(1, first.mWidth);
    EXPECT_EQ(1, first.mHeight);
    EXPECT_TRUE(first.ownsContext());
    EXPECT_EQ(first.mContext, eglGetCurrentContext());
    EXPECT_TRUE(log.contains("Init OpenGL is Success!"));
    int major = 0;
    int minor = 0;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(nullptr, version);
    ASSERT_EQ(2, std::sscanf(version, "OpenGL ES %d.%d", &major, &minor)) << version;
    // Major and minor are joined into one number, so version 3.1 gives 31 and 3.2 gives 32.
    EXPECT_GE(major * 10 + minor, 31) << version;
    setClearColorBlack();
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(0.0f, clear[0]);
    // A new context starts with a clear colour whose alpha is 0, so the 1 here shows that
    // setClearColorBlack took effect.
    EXPECT_EQ(1.0f, clear[3]);

    // A second holder uses the same display; the library terminates the display it initialised only
    // when its last holder is gone. The surfaceless fallback is announced at most once.
    // Without EGL_PLATFORM, Mesa's default display does not initialise on a host without a display
    // server: the holder falls back to the surfaceless platform display and says so once.
    const size_t fallbackLines = log.count("surfaceless platform display");
    // With the variable set, the default display may or may not work, so the count is left open
    // and only has to stay the same for the second holder.
    if (std::getenv("EGL_PLATFORM") == nullptr) {
        EXPECT_EQ(1u, fallbackLines);
    }
    ZeloEGLContext second;
    ASSERT_EQ(0, second.create(nullptr, 0, 0));
    EXPECT_EQ(first.mDisplay, second.mDisplay);
    EXPECT_EQ(fallbackLines, log.count("surfaceless platform display"));
    // Copied now, because destroy() resets the holder's own display handle and the later checks
    // still need it.
    const EGLDisplay display = first.mDisplay;

    // At this point second is current, as it was created last. Destroying first must neither
    // unbind it nor terminate the display they share.
    first.destroy();
    expectEmpty(first);
    EXPECT_TRUE(displayInitialised(display));
    EXPECT_EQ(second.mContext, eglGetCurrentContext()) << "another holder's current context stays bound";
    second.makeCurrent();
    // Drawing and reading back proves that the context still works, not merely that its handle is
    // bound.
    EXPECT_EQ(0xff0000ffu, clearAndRead(1, 0, 0));

    second.destroy();
    expectEmpty(second);
    EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
    // The last holder is gone, so the display the library initialised is now terminated.
    EXPECT_FALSE(displayInitialised(display));
    first.destroy();  // empty holder: nothing
}

TEST_F(EglContextTest, SharedContextSeesTheHostsTexture) {
    HostContext host;
    ASSERT_TRUE(host.create());
    const uint8_t texels[16] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // Completes the upload in the host's context before another context reads the texture; shared
    // objects carry no such ordering by themselves.
    glFinish();

    ZeloEGLContext shared;
    ASSERT_EQ(0, shared.createShared(reinterpret_cast<uintptr_t>(host.display),
                                     reinterpret_cast<uintptr_t>(host.context), 0, 0));
    EXPECT_EQ(host.display, shared.mDisplay);
    EXPECT_NE(host.context, shared.mContext);
    EXPECT_EQ(shared.mContext, eglGetCurrentContext());
    GLuint fbo = 0;
    // Framebuffer objects are not shared between contexts, so this one is made and deleted while
    // the shared context is current. The texture name, in contrast, is valid in both.
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    uint8_t read[16] = {};
    // Two RGBA pixels make a row of 8 bytes, which needs no padding under the default alignment,
    // so the 16 bytes can be compared directly.
    glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, read);
    EXPECT_EQ(0, std::memcmp(texels, read, sizeof(read)));
    glDeleteFramebuffers(1, &fbo);

    shared.destroy();
    expectEmpty(shared);
    EXPECT_TRUE(displayInitialised(host.display)) << "the host initialised the display";
    // Destroying the shared context left the host's context unbound, and the GL calls below need a
    // current one.
    ASSERT_TRUE(host.makeCurrent());
    EXPECT_TRUE(glIsTexture(texture));
    glDeleteTextures(1, &texture);
    host.destroy(true);
}

TEST_F(EglContextTest, SharingWithoutHandlesFailsBeforeAnyEglCall) {
    HostContext host;
    ASSERT_TRUE(host.create());
    ZeloEGLContext shared;
    EXPECT_EQ(-1, shared.createShared(0, 0, 64, 64));
    EXPECT_TRUE(log.contains("eglContext error: eglEnvironment == nullptr"));
    // The missing line shows that the refusal came from the handle check, not from a failed
    // display lookup.
    EXPECT_FALSE(log.contains("eglGetDisplay failed"));
    expectEmpty(shared);
    EXPECT_EQ(host.context, eglGetCurrentContext());
    host.destroy(true);
}

TEST_F(EglContextTest, AdoptingWithNothingCurrentLeavesTheHolderEmpty) {
    // The test depends on starting with no current context, so it stops here if one is still
    // bound.
    ASSERT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
    ZeloEGLContext adopted;
    // Success is returned even though nothing was adopted, so a caller cannot take 0 to mean that
    // the holder has a context.
    EXPECT_EQ(0, adopted.useCurrent());
    expectEmpty(adopted);
    adopted.makeCurrent();
    EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
    EXPECT_FALSE(log.contains("get current eglContext success"));
    adopted.destroy();
    expectEmpty(adopted);
}

TEST_F(EglContextTest, AdoptedContextIsRebound) {
    HostContext host;
    ASSERT_TRUE(host.create());
    ZeloEGLContext adopted;
    EXPECT_EQ(0, adopted.useCurrent(640, 480));
    EXPECT_EQ(host.display, adopted.mDisplay);
    EXPECT_EQ(host.surface, adopted.mSurface);
    EXPECT_EQ(host.context, adopted.mContext);
    EXPECT_FALSE(adopted.ownsContext());
    // The size passed to useCurrent is not stored: the width stays 0 rather than 640.
    EXPECT_EQ(0, adopted.mWidth);
    EXPECT_TRUE(log.contains("get current eglContext success!"));
    // Unbinds the host's context first; otherwise the check after makeCurrent would pass even if
    // that call did nothing.
    eglMakeCurrent(host.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    adopted.makeCurrent();
    EXPECT_EQ(host.context, eglGetCurrentContext());
    host.destroy(true);
}

// An own context next to the host's on the same display: tearing it down, and "destroying" the adopted
// holder, leave the host's context current and working and its display initialised.
TEST_F(EglContextTest, TeardownLeavesTheHostsContextAndDisplayWorking) {
    HostContext host;
    ASSERT_TRUE(host.create());
    ZeloEGLContext adopted;
    // Has to come before own.create(), which makes its own context current and would be adopted
    // instead.
    adopted.useCurrent();
    ZeloEGLContext own;
    ASSERT_EQ(0, own.create(nullptr, 0, 0));
    EXPECT_EQ(host.display, own.mDisplay);
    EXPECT_EQ(own.mContext, eglGetCurrentContext());
    EXPECT_EQ(0xff00ff00u, clearAndRead(0, 1, 0));

    // The host's context is bound again before the teardown, so destroy() has to notice that the
    // current context is not its own and leave it bound.
    ASSERT_TRUE(host.makeCurrent());
    own.destroy();
    EXPECT_EQ(host.context, eglGetCurrentContext()) << "the host's current context stays bound";
    adopted.destroy();
    expectEmpty(adopted);
    EXPECT_TRUE(displayInitialised(host.display));
    EXPECT_EQ(host.context, eglGetCurrentContext());
    EXPECT_EQ(0xffff0000u, clearAndRead(0, 0, 1));
    EGLint value = 0;
    // The query succeeds only for a context that still exists on an initialised display.
    EXPECT_TRUE(eglQueryContext(host.display, host.context, EGL_CONTEXT_CLIENT_VERSION, &value));
    host.destroy(true);
}

// One way for create() to fail: the fault to inject, the window to pass and the log line the
// failing step must write.
struct FailureCase {
    const char* name;
    eglhooks::Fault fault;
    void* window;
    const char* line;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class EglFailureTest : public EglContextTest, public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

// Every failed set-up returns -1 with nothing kept: no context left current, and the display
// terminated when the library initialised it, kept when the host did.
TEST_P(EglFailureTest, FailedSetUpReleasesEverything) {
    const FailureCase& c = std::get<0>(GetParam());
    const bool hostFirst = std::get<1>(GetParam());
    HostContext host;
    if (hostFirst) {
        ASSERT_TRUE(host.create());
        // The host initialises the display but leaves nothing current, so the later check for no
        // current context holds in both variants.
        eglMakeCurrent(host.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // Set only after the host is ready and cleared right after create(), so that neither the
    // host's set-up nor the checks below run into the fault.
    eglhooks::setFault(c.fault);
    ZeloEGLContext holder;
    EXPECT_EQ(-1, holder.create(c.window, 0, 0));
    eglhooks::setFault(eglhooks::Fault::None);
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_TRUE(log.contains("renderEglInit failed (cached)"));
    EXPECT_FALSE(log.contains("Init OpenGL is Success!"));
    expectEmpty(holder);
    EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
    // The failed holder has already dropped its display handle, so the display is looked up again.
    const EGLDisplay display = gltest::surfacelessDisplay();
    // Expected to be initialised exactly when the host did it: true keeps the display, false means
    // the library must have terminated it.
    EXPECT_EQ(hostFirst, displayInitialised(display));
    if (hostFirst) {
        ASSERT_TRUE(host.makeCurrent());
        EXPECT_EQ(0xff0000ffu, clearAndRead(1, 0, 0));
        host.destroy(true);
    }
}

// The window case injects no fault: a non-null window sends create() to the real window surface
// call, which fails by itself. The other cases pass no window and fail through the hooks.
const FailureCase kFailures[] = {
    {"ChooseConfigFails", eglhooks::Fault::ChooseConfigFails, nullptr, "[EGL] eglChooseConfig failed = "},
    {"NoMatchingConfig", eglhooks::Fault::NoMatchingConfig, nullptr, "[EGL] eglChooseConfig failed = "},
    // The configs here are pbuffer-only: a window surface cannot be made.
    {"WindowSurfaceFails", eglhooks::Fault::None, reinterpret_cast<void*>(0x1),
     "[EGL] eglCreateWindowSurface failed iErr = "},
    {"WidthQueryFails", eglhooks::Fault::WidthQueryFails, nullptr, "[EGL] eglQuerySurface(EGL_WIDTH) returned error"},
    {"HeightQueryFails", eglhooks::Fault::HeightQueryFails, nullptr,
     "[EGL] eglQuerySurface(EGL_HEIGHT) returned error"},
};

// Each of the five failures runs with and without a host display, which makes ten tests.
INSTANTIATE_TEST_SUITE_P(Steps, EglFailureTest, ::testing::Combine(::testing::ValuesIn(kFailures), ::testing::Bool()),
                         [](const auto& info) {
                             // Builds names such as NoMatchingConfig_HostDisplay. They must be
                             // unique and may hold only letters, digits and underscores, so new
                             // cases need names of that form.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_HostDisplay" : "_OwnDisplay");
                         });

}  // namespace
