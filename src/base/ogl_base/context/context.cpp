/*
 * Creates, adopts, binds and destroys an EGL context for OpenGL ES work, taking care not to
 * disturb EGL state that belongs to the host application. create and createShared both go through
 * setUp, which acquires a display, builds surface and context, makes them current and stores the
 * handles through keep; useCurrent stores the handles already bound to the thread. An ownership
 * flag then decides whether destroy tears the handles down or merely forgets them. Displays are
 * shared between contexts through a process-wide count under a mutex, so each counted acquisition
 * has to be matched by one release.
 */
#include "base/ogl_base/context/context.h"

#include <EGL/eglext.h>
#include <GLES3/gl31.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "utils/qmr_log.h"

namespace {

constexpr const char* kTag = "PH4XRELIGHT";

// The surface type asks for pbuffer support, which the off-screen path needs. EGL treats the
// colour sizes as minimums, so a chosen config has at least 8 bits per channel.
const EGLint kConfigAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                 EGL_BLUE_SIZE,       8,                   EGL_GREEN_SIZE,   8,
                                 EGL_RED_SIZE,        8,                   EGL_ALPHA_SIZE,   8,
                                 EGL_NONE};
const EGLint kContextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_PRIORITY_LEVEL_IMG,
                                  EGL_CONTEXT_PRIORITY_HIGH_IMG, EGL_NONE};
// Off-screen work needs a surface only so that the context can be bound, so one pixel is enough.
// makeCurrent and destroy also treat a missing surface as nothing to do.
const EGLint kPbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_LARGEST_PBUFFER, 1, EGL_NONE};

// Displays this library initialised, with the number of holders using each. eglTerminate ends every
// context on a display, the host's included, so the library terminates only a display it initialised
// itself, once its last holder is gone; a display the host initialised is never terminated.
std::mutex gDisplayMutex;
// An entry exists only while its count is at least 1. EGL returns the same handle for the same
// native display, so several contexts meet in one entry.
std::map<EGLDisplay, int> gOwnDisplays;
std::atomic<bool> gFallbackLogged{false};

// The version query returns null on a display that has not been initialised, which makes it a test
// that changes nothing on the display.
bool isInitialised(EGLDisplay display) { return eglQueryString(display, EGL_VERSION) != nullptr; }

// Makes `display` usable: true when it is (initialised by the host, by this library, or now);
// `counted` tells whether the caller holds one of the library's uses of it. Under gDisplayMutex.
bool initialiseDisplay(EGLDisplay display, bool* counted) {
    // The library's own displays are looked up first, since they would pass isInitialised as well
    // and be mistaken for the host's. A second context would then go uncounted, and releasing the
    // first would terminate the display under it.
    auto own = gOwnDisplays.find(display);
    if (own != gOwnDisplays.end()) {
        ++own->second;
        *counted = true;
        return true;
    }
    if (isInitialised(display)) {
        *counted = false;
        return true;
    }
    // Nothing has been recorded yet at this point, so a failure leaves the map as it was and the
    // caller may try another display.
    if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return false;
    gOwnDisplays[display] = 1;
    *counted = true;
    return true;
}

// Mesa's surfaceless platform display, or none where the platform lacks it.
EGLDisplay surfacelessDisplay() {
    // Asking with EGL_NO_DISPLAY gives the client extensions, which can be read before any display
    // exists. The answer is null where EGL does not support this query.
    const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (ext == nullptr || std::strstr(ext, "EGL_MESA_platform_surfaceless") == nullptr) return EGL_NO_DISPLAY;
    // The function belongs to an extension, so its address is fetched at run time instead of being
    // linked.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
    return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// The default display, initialised; where it does not initialise (a headless host without a display
// server), the surfaceless platform display. EGL_NO_DISPLAY after logging the failure.
EGLDisplay acquireDisplay(bool* counted) {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) {
        QMR_LOGE(kTag, "[EGL] eglGetDisplay failed\n");
        return EGL_NO_DISPLAY;
    }
    // Held across the test, the initialisation and the counting, so that two threads cannot both
    // take the display for uninitialised, and none can terminate it in between.
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    if (initialiseDisplay(display, counted)) return display;
    EGLDisplay fallback = surfacelessDisplay();
    if (fallback != EGL_NO_DISPLAY && initialiseDisplay(fallback, counted)) {
        // The exchange returns the old value, so only the first caller in the process logs the
        // fallback, even when several threads arrive together.
        if (!gFallbackLogged.exchange(true)) {
            QMR_LOGE(kTag, "[EGL] default display does not initialise, using the surfaceless platform display\n");
        }
        return fallback;
    }
    QMR_LOGE(kTag, "[EGL] eglInitialize failed\n");
    return EGL_NO_DISPLAY;
}

// Gives back one use of a display from acquireDisplay; the last use of a display the library
// initialised terminates it.
void releaseDisplay(EGLDisplay display, bool counted) {
    // An uncounted display was initialised by the host, so its lifetime is left to the host.
    if (!counted) return;
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    auto own = gOwnDisplays.find(display);
    if (own == gOwnDisplays.end()) return;
    // With two holders the first release takes the count from 2 to 1 and the display lives on; the
    // next reaches 0. Erasing and terminating under one lock means a later acquisition finds no
    // entry and initialises the display afresh.
    if (--own->second == 0) {
        gOwnDisplays.erase(own);
        eglTerminate(display);
    }
}

// Unbinds `context` from the calling thread when it is the current one; a host's context stays bound.
void unbindIfCurrent(EGLDisplay display, EGLContext context) {
    // EGL puts off destroying a context while it is current, so it is unbound before the callers
    // destroy it. Only the calling thread is examined.
    if (eglGetCurrentContext() == context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace

// Works on local handles until everything has succeeded, so a failed attempt leaves the members
// unchanged. Each failure path undoes the steps done so far in reverse order and gives the display
// back last. On success the new context stays current on the calling thread.
int ZeloEGLContext::setUp(void* nativeWindow, bool withWindow, EGLContext shareContext) {
    bool counted = false;
    EGLDisplay display = acquireDisplay(&counted);
    if (display == EGL_NO_DISPLAY) return -1;

    EGLConfig config = nullptr;
    EGLint configCount = 0;
    // EGL reports success even when no config matches, so the count is tested as well.
    if (eglChooseConfig(display, kConfigAttribs, &config, 1, &configCount) != EGL_TRUE || configCount < 1) {
        QMR_LOGE(kTag, "[EGL] eglChooseConfig failed = %d\n", eglGetError());
        releaseDisplay(display, counted);
        return -1;
    }

    EGLSurface surface = EGL_NO_SURFACE;
    if (withWindow) {
        EGLint visual = 0;
        if (eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visual) != EGL_TRUE) {
            QMR_LOGE(kTag, "[EGL] eglGetConfigAttrib() returned error %d", eglGetError());
            releaseDisplay(display, counted);
            return -1;
        }
        surface = eglCreateWindowSurface(display, config, reinterpret_cast<EGLNativeWindowType>(nativeWindow), nullptr);
    } else {
        surface = eglCreatePbufferSurface(display, config, kPbufferAttribs);
    }
    if (surface == EGL_NO_SURFACE) {
        QMR_LOGE(kTag, "[EGL] eglCreateWindowSurface failed iErr = %d\n", eglGetError());
        releaseDisplay(display, counted);
        return -1;
    }

    // With EGL_NO_CONTEXT as shareContext the new context stands alone; otherwise it shares
    // objects such as textures with the given one.
    EGLContext context = eglCreateContext(display, config, shareContext, kContextAttribs);
    if (context == EGL_NO_CONTEXT) {
        QMR_LOGE(kTag, "[EGL] eglCreateContext failed iErr = %d\n", eglGetError());
        eglDestroySurface(display, surface);
        releaseDisplay(display, counted);
        return -1;
    }
    if (eglMakeCurrent(display, surface, surface, context) != EGL_TRUE) {
        QMR_LOGE(kTag, "[EGL] elgMakeCurrent() failed (new)\n");
        eglDestroyContext(display, context);
        eglDestroySurface(display, surface);
        releaseDisplay(display, counted);
        return -1;
    }

    EGLint width = 0;
    EGLint height = 0;
    // The flag brings both size queries to a single cleanup block.
    bool sized = true;
    if (eglQuerySurface(display, surface, EGL_WIDTH, &width) != EGL_TRUE) {
        QMR_LOGE(kTag, "[EGL] eglQuerySurface(EGL_WIDTH) returned error %d", eglGetError());
        sized = false;
    } else if (eglQuerySurface(display, surface, EGL_HEIGHT, &height) != EGL_TRUE) {
        QMR_LOGE(kTag, "[EGL] eglQuerySurface(EGL_HEIGHT) returned error %d", eglGetError());
        sized = false;
    }
    if (!sized) {
        // Unlike in the earlier failure paths, the context is already current here and has to be
        // unbound first.
        unbindIfCurrent(display, context);
        eglDestroyContext(display, context);
        eglDestroySurface(display, surface);
        releaseDisplay(display, counted);
        return -1;
    }

    keep(withWindow ? nativeWindow : nullptr, display, surface, context, true, counted);
    // The size comes from the surface itself, not from the caller's request, so an off-screen
    // context reports the size of its pbuffer.
    mWidth = width;
    mHeight = height;
    QMR_LOGE(kTag, "Init OpenGL is Success!");
    return 0;
}

// A null window selects the off-screen pbuffer. The two size arguments are ignored.
int ZeloEGLContext::create(void* nativeWindow, int32_t, int32_t) {
    if (setUp(nativeWindow, nativeWindow != nullptr, EGL_NO_CONTEXT) != 0) {
        QMR_LOGE(kTag, "[EGL] renderEglInit failed (cached)\n");
        return -1;
    }
    return 0;
}

int ZeloEGLContext::createShared(uint64_t sharedEnvironment, uint64_t sharedContext, int32_t, int32_t) {
    if (sharedEnvironment == 0 && sharedContext == 0) {
        QMR_LOGE(kTag, "ZeloEGLContext ----- eglContext error: eglEnvironment == nullptr \n");
        return -1;
    }
    // The handle arrives as a plain integer and passes through uintptr_t to become a pointer
    // again. EGL shares objects only between contexts of the same display, so it has to belong to
    // the one acquireDisplay returns.
    if (setUp(nullptr, false, reinterpret_cast<EGLContext>(static_cast<uintptr_t>(sharedContext))) != 0) {
        QMR_LOGE(kTag, "[EGL] ZeloEGLContext WidthSharedContext create failed (cached)\n");
        return -1;
    }
    return 0;
}

int ZeloEGLContext::useCurrent(int32_t, int32_t) {
    // Each query depends on the one before, so without a bound context all three handles end up as
    // their "none" values. The method still returns 0, and makeCurrent and destroy then do
    // nothing.
    const EGLContext context = eglGetCurrentContext();
    const EGLDisplay display = context != EGL_NO_CONTEXT ? eglGetCurrentDisplay() : EGL_NO_DISPLAY;
    const EGLSurface surface = display != EGL_NO_DISPLAY ? eglGetCurrentSurface(EGL_DRAW) : EGL_NO_SURFACE;
    // Both flags are false, so destroy will only forget these handles and the host's context lives
    // on.
    keep(nullptr, display, surface, context, false, false);
    if (mSurface != EGL_NO_SURFACE) QMR_LOGE(kTag, "ZeloEGLContext ----- get current eglContext success!\n");
    return 0;
}

void ZeloEGLContext::makeCurrent() {
    if (mDisplay == EGL_NO_DISPLAY || mSurface == EGL_NO_SURFACE || mContext == EGL_NO_CONTEXT) return;
    if (eglMakeCurrent(mDisplay, mSurface, mSurface, mContext) != EGL_TRUE) {
        QMR_LOGE(kTag, "[EGL] elgMakeCurrent() failed (cached)\n");
    }
}

void ZeloEGLContext::destroy() {
    // Also makes a second call harmless to the display count, since the first one resets the
    // handles at its end.
    if (mDisplay == EGL_NO_DISPLAY || mSurface == EGL_NO_SURFACE || mContext == EGL_NO_CONTEXT) return;
    if (mOwnsContext) {
        // Order matters: unbind, destroy context and surface, then release the display, because
        // the last release may terminate it and the destroy calls need it initialised.
        unbindIfCurrent(mDisplay, mContext);
        eglDestroyContext(mDisplay, mContext);
        eglDestroySurface(mDisplay, mSurface);
        releaseDisplay(mDisplay, mCountsDisplay);
        // Frees the thread's EGL state only when no context of the host is bound on it.
        if (eglGetCurrentContext() == EGL_NO_CONTEXT) eglReleaseThread();
    }
    keep(nullptr, EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_CONTEXT, false, false);
}

// Overwrites the fields without releasing what they held, so owned handles have to be destroyed
// beforehand, as destroy does.
void ZeloEGLContext::keep(void* window, EGLDisplay display, EGLSurface surface, EGLContext context, bool owns,
                          bool countsDisplay) {
    mNativeWindow = window;
    mDisplay = display;
    mSurface = surface;
    mContext = context;
    mOwnsContext = owns;
    mCountsDisplay = countsDisplay;
}

// Changes the state of whichever context is current on the calling thread, so one must be bound.
// Nothing is drawn until the next glClear.
void setClearColorBlack() { glClearColor(0.0f, 0.0f, 0.0f, 1.0f); }
