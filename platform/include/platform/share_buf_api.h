// Entry points of the share-buffer library libzelo_platform_common.so, as the binding resolves them.
// The binding's symbol table and the host stand-in (platform/ydnn) are both generated from
// SHARE_BUF_ENTRY_POINTS.
#ifndef ZELO_PLATFORM_SHARE_BUF_API_H
#define ZELO_PLATFORM_SHARE_BUF_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* X(return type, name, parameter list): the four entry points in resolution order, all required.
   zeloShareBufAlloc gives 0 with *fd > 0 and *data set on success. */
#define SHARE_BUF_ENTRY_POINTS(X)                                                        \
    X(void*, zeloCreateShareBufAllocHandler, (void))                                     \
    X(int32_t, zeloShareBufAlloc, (void** handle, int32_t size, int32_t* fd, void** data)) \
    X(int32_t, zeloShareBufRelease, (void** handle, int32_t* fd, void** data))           \
    X(int32_t, zeloReleaseShareBufAllocHandler, (void** handle))

#define SHARE_BUF_DECLARE_ENTRY_POINT(ret, name, params) ret name params;
SHARE_BUF_ENTRY_POINTS(SHARE_BUF_DECLARE_ENTRY_POINT)
#undef SHARE_BUF_DECLARE_ENTRY_POINT

#ifdef __cplusplus
}
#endif

#endif
