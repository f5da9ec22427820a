// Entry points of the neural-network runtime library libydnn.so, as the binding resolves them.
// The binding's symbol table and the host stand-in (platform/ydnn) are both generated from
// YDNN_ENTRY_POINTS, so their names, order and signatures cannot drift apart.
#ifndef ZELO_PLATFORM_YDNN_API_H
#define ZELO_PLATFORM_YDNN_API_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. */
typedef struct YdnnNetObject* YdnnNet;
// A session comes from ydnnNetCreateSession, ydnnNetGetSession or ydnnSessionClone, and
// ydnnNetReleaseSession takes the net along with it, so a holder has to keep both handles
// together. The struct behind the pointer is left incomplete here: users of this header can store
// and pass the handle but not look inside, and the compiler rejects a net passed where a session
// is expected.
typedef struct YdnnSessionObject* YdnnSession;
// One handle type covers two kinds of tensor: those a caller makes with ydnnTensorCreate and ends
// with ydnnTensorDestroy, and those looked up in a session by name or index. ydnnTensorUpload and
// ydnnTensorDownload take one of each, the session's tensor first in both directions. The compiler
// cannot tell the two kinds apart, so the argument order needs care.
typedef struct YdnnTensorObject* YdnnTensor;

/* Tensor formats and element types the stand-in knows. A session may report the format 0 (layout
   left to the runtime, which is NHWC) and the type 7 (uint8 of an older model version); the binding
   creates its tensors with 1 and 8 in their place. */
enum {
    YDNN_FORMAT_DEFAULT = 0,
    // Channels of a pixel lie side by side, so element (y, x, c) is at (y * width + x) * channels
    // + c. With width 4 and 3 channels, (1, 2, 1) is at (4 + 2) * 3 + 1 = 19. The interpreter in
    // model.cpp computes in this layout.
    YDNN_FORMAT_NHWC = 1,
    // Each channel is a whole plane, so element (c, y, x) is at (c * height + y) * width + x. In a
    // 2 x 4 image, channel 1 at y = 1, x = 2 is at (2 + 1) * 4 + 2 = 14. A model text cannot
    // select this layout.
    YDNN_FORMAT_NCHW = 2,
    // Model texts cannot declare this type for an input or output, since their tensor lines accept
    // 7 and 8 alone.
    YDNN_TYPE_FLOAT32 = 1,
    // The model parser accepts this next to 8, and execute() converts bytes the same way for both,
    // so the difference is in the number carried and not in the data.
    YDNN_TYPE_UINT8_LEGACY = 7,
    YDNN_TYPE_UINT8 = 8
};

/* X(return type, name, parameter list, optional): the 58 entry points in resolution order. Only
   ydnnTensorSetOffsetedHostBuffer is optional. Codes are 0 for success. */
#define YDNN_ENTRY_POINTS(X)                                                                         \
    X(const char*, ydnnGetVersion, (void), 0)                                                        \
    X(int32_t, ydnnCheckVersion, (const char* expected), 0)                                          \
    X(int32_t, ydnnPlatformInit, (void** handle, int32_t flags, bool enable), 0)                     \
    X(int32_t, ydnnPlatformUninit, (void* handle), 0)                                                \
    X(int32_t, ydnnBuildOpenclKernels, (int32_t mode), 0)                                            \
    X(YdnnNet, ydnnNetCreate, (void), 0)                                                             \
    X(void, ydnnNetDestroy, (YdnnNet net), 0)                                                        \
    X(int32_t, ydnnNetSetAllocateOutput, (YdnnNet net, bool allocate), 0)                            \
    X(int32_t, ydnnNetSetInferenceType, (YdnnNet net, int32_t type), 0)                              \
    X(int32_t, ydnnNetSetThreadsNum, (YdnnNet net, int32_t threads), 0)                              \
    X(int32_t, ydnnNetSetGpuFloat16, (YdnnNet net, bool on), 0)                                      \
    X(int32_t, ydnnNetSetPowerMode, (YdnnNet net, int32_t mode), 0)                                  \
    X(int32_t, ydnnNetSetFrequencyHint, (YdnnNet net, int32_t hint), 0)                              \
    X(int32_t, ydnnNetSetRuntimeSharedBuffer, (YdnnNet net, bool shared), 0)                         \
    X(int32_t, ydnnNetLoadModelFromMemory, (YdnnNet net, const void* data, int64_t size), 0)         \
    X(int32_t, ydnnNetLoadModelFromPath, (YdnnNet net, const char* path), 0)                         \
    X(int32_t, ydnnNetUnloadModel, (YdnnNet net), 0)                                                 \
    X(YdnnSession, ydnnNetCreateSession, (YdnnNet net, const char* name), 0)                         \
    X(YdnnSession, ydnnNetGetSession, (YdnnNet net, const char* name), 0)                            \
    X(void, ydnnNetReleaseSession, (YdnnNet net, YdnnSession session), 0)                           \
    X(YdnnSession, ydnnSessionClone, (YdnnSession session), 0)                                       \
    X(int32_t, ydnnSessionWarmup, (YdnnSession session), 0)                                          \
    X(int32_t, ydnnSessionCooldown, (YdnnSession session), 0)                                        \
    X(int32_t, ydnnSessionRun, (YdnnSession session), 0)                                             \
    X(YdnnTensor, ydnnSessionGetInputTensor, (YdnnSession session, const char* name), 0)             \
    X(YdnnTensor, ydnnSessionGetInputTensorByIndex, (YdnnSession session, int32_t index), 0)         \
    X(YdnnTensor, ydnnSessionGetOutputTensor, (YdnnSession session, const char* name), 0)            \
    X(YdnnTensor, ydnnSessionGetOutputTensorByIndex, (YdnnSession session, int32_t index), 0)        \
    X(int32_t, ydnnSessionGetNumInputs, (YdnnSession session, int64_t* count), 0)                    \
    X(int32_t, ydnnSessionGetNumOutputs, (YdnnSession session, int64_t* count), 0)                   \
    X(YdnnTensor, ydnnTensorCreate,                                                                  \
      (int32_t batch, int32_t height, int32_t width, int32_t channels, int32_t format, int32_t type, \
       bool allocate),                                                                               \
      0)                                                                                             \
    X(void, ydnnTensorDestroy, (YdnnTensor tensor), 0)                                               \
    X(int32_t, ydnnTensorUpload, (YdnnTensor sessionTensor, YdnnTensor dataTensor), 0)               \
    X(int32_t, ydnnTensorDownload, (YdnnTensor sessionTensor, YdnnTensor dataTensor), 0)             \
    X(int32_t, ydnnTensorSetFormat, (YdnnTensor tensor, int32_t format), 0)                          \
    X(int32_t, ydnnTensorSetType, (YdnnTensor tensor, int32_t type), 0)                              \
    X(int32_t, ydnnTensorSetShape,                                                                   \
      (YdnnTensor tensor, int32_t batch, int32_t height, int32_t width, int32_t channels), 0)        \
    X(int32_t, ydnnTensorInferStride, (YdnnTensor tensor), 0)                                        \
    X(int32_t, ydnnTensorSetHostBuffer, (YdnnTensor tensor, void* data, int32_t size), 0)            \
    X(int32_t, ydnnTensorSetHostBufferIon, (YdnnTensor tensor, void* data, int32_t size, int32_t fd), 0) \
    X(int32_t, ydnnTensorSetOffsetedHostBuffer,                                                      \
      (YdnnTensor tensor, void* data, int32_t size, int32_t fd, int32_t offset), 1)                  \
    X(void*, ydnnTensorGetHostBuffer, (YdnnTensor tensor), 0)                                        \
    X(int32_t, ydnnTensorGetIonDescriptor, (YdnnTensor tensor), 0)                                   \
    X(int32_t, ydnnTensorGetFormat, (YdnnTensor tensor), 0)                                          \
    X(int32_t, ydnnTensorGetType, (YdnnTensor tensor), 0)                                            \
    X(int32_t, ydnnTensorGetSizeInElements, (YdnnTensor tensor), 0)                                  \
    X(int32_t, ydnnTensorGetElementBytes, (YdnnTensor tensor), 0)                                    \
    X(int32_t, ydnnTensorGetSizeInBytes, (YdnnTensor tensor), 0)                                     \
    X(int32_t, ydnnTensorGetBatch, (YdnnTensor tensor), 0)                                           \
    X(int32_t, ydnnTensorGetChannel, (YdnnTensor tensor), 0)                                         \
    X(int32_t, ydnnTensorGetHeight, (YdnnTensor tensor), 0)                                          \
    X(int32_t, ydnnTensorGetWidth, (YdnnTensor tensor), 0)                                           \
    X(int32_t, ydnnTensorGetBatchStride, (YdnnTensor tensor), 0)                                     \
    X(int32_t, ydnnTensorGetChannelStride, (YdnnTensor tensor), 0)                                   \
    X(int32_t, ydnnTensorGetHeightStride, (YdnnTensor tensor), 0)                                    \
    X(int32_t, ydnnTensorGetWidthStride, (YdnnTensor tensor), 0)                                     \
    X(int32_t, ydnnTensorGetScale, (YdnnTensor tensor, float* scale), 0)                             \
    X(int32_t, ydnnTensorGetZeroPoint, (YdnnTensor tensor, int32_t* zeroPoint), 0)

// This is a plain number, not computed from the list, so a row added to or removed from
// YDNN_ENTRY_POINTS needs the same change here.
#define YDNN_ENTRY_POINT_COUNT 58

/* Declarations, so that a library defining the entry points is checked against the list. */
#define YDNN_DECLARE_ENTRY_POINT(ret, name, params, optional) ret name params;
// Each row becomes one prototype, for example "int32_t ydnnSessionRun (YdnnSession session);", and
// the optional flag is dropped. Parameter lists carry their own parentheses so that their commas
// do not split the macro's arguments. The expansion sits inside extern "C", which keeps the names
// unmangled for lookup by string, and makes a definition with other parameters a compile error
// instead of a silent overload.
YDNN_ENTRY_POINTS(YDNN_DECLARE_ENTRY_POINT)
#undef YDNN_DECLARE_ENTRY_POINT

#ifdef __cplusplus
}
#endif

#endif
