// The OpenCL C programs built into the library, registered by name. The engine builds them in the
// table's order ("relight" before "rotate_rgb").
#ifndef OCL_BASE_FRAMEWORK_OPENCL_SOURCES_H
#define OCL_BASE_FRAMEWORK_OPENCL_SOURCES_H

#include <array>
#include <cstddef>

struct OpenCLSource {
    const char* name;  // program name, as kernels are looked up by it
    const char* text;  // OpenCL C source text
};

extern const std::array<OpenCLSource, 2> kOpenCLSources;

#endif
