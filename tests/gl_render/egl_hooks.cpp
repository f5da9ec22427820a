/*
 * Defines eglChooseConfig and eglQuerySurface for the process, so that a test can make a single
 * step of EGL setup fail on demand. Each one looks up the next definition once, then decides from
 * gFault on every call whether to answer by itself or to forward. A fault stays set until setFault
 * is called again, so a test that sets one has to put None back.
 */
#include "egl_hooks.h"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<eglhooks::Fault> gFault{eglhooks::Fault::None};

template <typename Fn>
Fn realEntry(const char* name) {
    // RTLD_NEXT searches behind this object; a search from the start could find the hook itself
    // and recurse without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

void eglhooks::setFault(Fault fault) { gFault = fault; }

extern "C" EGLBoolean EGLAPIENTRY eglChooseConfig(EGLDisplay dpy, const EGLint* attribList, EGLConfig* configs,
                                                  EGLint configSize, EGLint* numConfig) {
    using Fn = EGLBoolean (*)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*);
    static const Fn real = realEntry<Fn>("eglChooseConfig");
    if (gFault == eglhooks::Fault::ChooseConfigFails) return EGL_FALSE;
    if (gFault == eglhooks::Fault::NoMatchingConfig) {
        *numConfig = 0;
        return EGL_TRUE;
    }
    return real(dpy, attribList, configs, configSize, numConfig);
}

extern "C" EGLBoolean EGLAPIENTRY eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                                  EGLint* value) {
    using Fn = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLint, EGLint*);
    static const Fn real = realEntry<Fn>("eglQuerySurface");
    if (gFault == eglhooks::Fault::WidthQueryFails && attribute == EGL_WIDTH) return EGL_FALSE;
    if (gFault == eglhooks::Fault::HeightQueryFails && attribute == EGL_HEIGHT) return EGL_FALSE;
    return real(dpy, surface, attribute, value);
}
