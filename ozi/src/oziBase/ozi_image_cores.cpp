// Pinning the calling thread to a range of CPU cores with a 1024-bit mask.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ozi_image.h"

namespace {
constexpr int kMaskBytes = 128;
constexpr int kMaxCores = kMaskBytes * 8;
}  // namespace

extern "C" int oziBindCores(int32_t first, int32_t last) {
    // Core numbers outside the mask are refused rather than written past its end.
    if (first < 0 || last < 0 || first >= kMaxCores || last >= kMaxCores) {
        errno = EINVAL;
        return -1;
    }
    unsigned char mask[kMaskBytes];
    std::memset(mask, 0, sizeof(mask));
    for (int32_t core = first; core <= last; ++core) {
        mask[core / 8] = static_cast<unsigned char>(mask[core / 8] | (1u << (core % 8)));
    }
    // Thread id 0: the calling thread.
    return static_cast<int>(syscall(SYS_sched_setaffinity, 0, kMaskBytes, mask));
}
