// Support of the GL tests: the driver pinned in memory, a host-side EGL context on Mesa's surfaceless
// display, per-test work folders, and small image helpers.
#ifndef TESTS_GL_RENDER_GL_TEST_SUPPORT_H
#define TESTS_GL_RENDER_GL_TEST_SUPPORT_H

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gltest {

// Keeps the software driver loaded for the whole process: unloading it at eglTerminate leaves a leak
// report under AddressSanitizer that no suppression can match (its frames are gone).
inline bool pinDriver() {
#ifdef ZELO_SWRAST_DRI
    return dlopen(ZELO_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE) != nullptr;
#else
    return false;
#endif
}
[[maybe_unused]] static const bool kDriverPinned = pinDriver();

// The surfaceless platform display, not initialised by this call.
inline EGLDisplay surfacelessDisplay() {
    auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    return get != nullptr ? get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
}

inline bool displayInitialised(EGLDisplay display) { return eglQueryString(display, EGL_VERSION) != nullptr; }

// A context made the way a host makes one: its own initialisation of the display, an ES 3 context on
// a 1 x 1 pbuffer, made current. `terminate` says whether the host ends the display at the end.
struct HostContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;

    bool create() {
        display = surfacelessDisplay();
        if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return false;
        const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                        EGL_NONE};
        EGLConfig config = nullptr;
        EGLint n = 0;
        if (eglChooseConfig(display, configAttribs, &config, 1, &n) != EGL_TRUE || n < 1) return false;
        const EGLint pbuffer[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pbuffer);
        const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
        return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT && makeCurrent();
    }
    bool makeCurrent() const { return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE; }
    void destroy(bool terminate) {
        if (eglGetCurrentContext() == context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        context = EGL_NO_CONTEXT;
        surface = EGL_NO_SURFACE;
        if (terminate && display != EGL_NO_DISPLAY) eglTerminate(display);
    }
};

// A fresh folder below the build tree's work folder of the GL tests.
inline std::string makeWorkFolder() {
    std::string base = ZELO_GL_TEST_WORK_DIR;  // made by CMake
    std::string pattern = base + "/run.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    return made != nullptr ? std::string(made) : std::string();
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace gltest

#endif
