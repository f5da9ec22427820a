// Each program text lives in its own include file, holding one raw string literal.
#include "opencl_sources.h"

namespace {
const char kRelightProgram[] =
#include "ocl_program_relight.inc"
    ;

const char kRotateRgbProgram[] =
#include "ocl_program_rotate_rgb.inc"
    ;
}  // namespace

// Constant-initialised: usable from any static initialiser.
const std::array<OpenCLSource, 2> kOpenCLSources = {{
    {"relight", kRelightProgram},
    {"rotate_rgb", kRotateRgbProgram},
}};
