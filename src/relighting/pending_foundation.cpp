// NOT BUILT YET
// Temporary definitions of image-kernel entry points that the pipeline calls before the kernels land.
#include "ozi_image.h"

extern "C" int oziBindCores(int32_t, int32_t) { return 0; }
