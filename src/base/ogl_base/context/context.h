// EGL context holder of the GL work: a context of its own (on a native window, or on a 1 x 1 pbuffer,
// optionally sharing objects with a context of the host), or the context already current on the
// calling thread, adopted as the host's. Only the host's calling thread uses a holder.
#ifndef OGL_BASE_CONTEXT_CONTEXT_H
#define OGL_BASE_CONTEXT_CONTEXT_H

#include <EGL/egl.h>

#include <cstdint>

class ZeloEGLContext {
public:
    ZeloEGLContext() = default;
    // Deleting a holder makes no EGL call: an own context is torn down by destroy() only.
    ~ZeloEGLContext() = default;
    ZeloEGLContext(const ZeloEGLContext&) = delete;
    ZeloEGLContext& operator=(const ZeloEGLContext&) = delete;

    // Own context on the default display (or, where that display does not initialise, on the
    // surfaceless platform display): a window surface when a window is given, else a 1 x 1 pbuffer.
    // The context is left current. 0, or -1 with nothing kept. The frame size is not used.
    int create(void* nativeWindow, int32_t frameWidth, int32_t frameHeight);
    // Own context on a 1 x 1 pbuffer that shares objects with sharedContext. -1 when both handles
    // are null (no EGL call is made) or when the set-up fails.
    int createShared(uint64_t sharedEnvironment, uint64_t sharedContext, int32_t frameWidth, int32_t frameHeight);
    // Adopts the calling thread's current context, display and draw surface (whichever exist). 0.
    // The frame size is not used.
    int useCurrent(int32_t frameWidth = 0, int32_t frameHeight = 0);
    // Binds display, surface and context to the calling thread when all three are set; else nothing.
    void makeCurrent();
    // Tears an own context down; a display is terminated only when this library initialised it and no
    // other holder of the library still uses it. An adopted context is never destroyed: the holder
    // only forgets it. An empty holder does nothing.
    void destroy();

    bool ownsContext() const { return mOwnsContext; }

    void* mNativeWindow = nullptr;
    EGLDisplay mDisplay = EGL_NO_DISPLAY;
    EGLSurface mSurface = EGL_NO_SURFACE;  // the draw surface of an adopted context
    EGLContext mContext = EGL_NO_CONTEXT;
    int32_t mWidth = 0;   // surface size queried after set-up (kept as it was when adopting)
    int32_t mHeight = 0;
    int32_t mReserved = 0;  // copied in by the owner, not used here

private:
    int setUp(void* nativeWindow, bool withWindow, EGLContext shareContext);
    void keep(void* window, EGLDisplay display, EGLSurface surface, EGLContext context, bool owns, bool countsDisplay);

    bool mOwnsContext = false;
    bool mCountsDisplay = false;  // holds one of the library's uses of a display it initialised
};

// glClearColor(0, 0, 0, 1) on the current context.
void setClearColorBlack();

#endif
