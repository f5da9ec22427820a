// Faults injected into two EGL entry points of the test process: the holder's calls reach these
// definitions first, which forward to the real library unless a fault is set.
#ifndef TESTS_GL_RENDER_EGL_HOOKS_H
#define TESTS_GL_RENDER_EGL_HOOKS_H

namespace eglhooks {

enum class Fault { None, ChooseConfigFails, NoMatchingConfig, WidthQueryFails, HeightQueryFails };

void setFault(Fault fault);

}  // namespace eglhooks

#endif
