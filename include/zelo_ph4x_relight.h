// Public interface of libzelo_ph4x_relight.so: eleven plain functions on an opaque handle.
#ifndef ZELO_PH4X_RELIGHT_H
#define ZELO_PH4X_RELIGHT_H

#include <stdint.h>

#include "ydk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZELO_PH4X_BUILDING)
#define ZELO_PH4X_API __attribute__((visibility("default")))
#else
#define ZELO_PH4X_API
#endif

typedef enum RelightingMode {
    DehazeAndAdaptiveRelighting = 0,
    DehazeAndRembrandtRelighting = 1,
    DehazeAndButterflyRelighting = 2,
    DehazeRelighting = 3,
    AdaptiveRelighting = 4,
    RembrandtRelighting = 5,
    ButterflyRelighting = 6
} RelightingMode;

typedef struct Ph4xRelightCreateParam {
    uint32_t mode;              /* a RelightingMode, 0 to 6 */
    const char* modelConfPath;  /* model configuration file */
    const char* effectConfPath; /* effect configuration file */
    int32_t logLevel;           /* pipeline log level (utility level unless the property overrides it) */
    uint32_t reserved[4];       /* not read by the library */
    void* memoryPool;           /* memory handle for the pipeline's image allocations; may be null */
} Ph4xRelightCreateParam;

typedef struct Ph4xRelightInitParam {
    uint32_t isHDR;               /* non-zero: frames are HDR (only HDR frames are dehazed) */
    int32_t width;                /* frame width, > 0 */
    int32_t height;               /* frame height, > 0 */
    uint32_t format;              /* kYIFormatNV12 or kYIFormatNV21 */
    const char* dumpPath;         /* folder for debug dumps */
    const char* binPath;          /* folder of the GL and OpenCL program-binary caches */
    uint32_t needCreateEGL;       /* non-zero: own EGL context; zero: adopt the current one (init gives 6
                                     when no context is current on the calling thread) */
    void* nativeWindow;           /* window of an own context; null selects a pbuffer */
    int32_t useSharedContext;     /* non-zero: the own context shares with sharedEglContext */
    uint64_t sharedEglContext;    /* EGL context to share with */
    uint64_t sharedEglEnvironment; /* second handle of the shared EGL environment */
} Ph4xRelightInitParam;

typedef struct Ph4xRelightImage {
    YImage image;
    uint32_t reserved[4]; /* not read by the library */
} Ph4xRelightImage;

typedef struct Ph4xRelightFaces {
    int32_t numFaceDetected;   /* below 1: no face */
    uint32_t numCoordsOutline; /* outline points of the first face: 103 or 127 */
    const YPoint* outlines;    /* the first face's outline */
    const float* confidences;  /* face confidences; must be non-null */
    const float* poses;        /* three angles per face in degrees; poses[1] is the first face's yaw */
    const int32_t* rects;      /* left, top, right, bottom per face */
} Ph4xRelightFaces;

typedef struct Ph4xRelightProcessParam {
    Ph4xRelightImage srcImg;
    Ph4xRelightImage dstImg;
    Ph4xRelightFaces faces;
    YImage maskBody; /* kYIFormatGray, any size */
    YImage maskSkin;
    YImage maskHair;
    void* reserved;  /* not read by the library */
    int32_t rotation; /* 0, 90, 180, 270 or 360 degrees */
} Ph4xRelightProcessParam;

typedef struct Ph4xRelightVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    const char* version;
    const char* buildDate;
} Ph4xRelightVersion;

typedef void* Ph4xRelightHandle;

ZELO_PH4X_API Ph4xRelightHandle zeloPH4XRelightCreate(const Ph4xRelightCreateParam* param);
ZELO_PH4X_API int32_t zeloPH4XRelightInit(Ph4xRelightHandle handle, const Ph4xRelightInitParam* param);
ZELO_PH4X_API int32_t zeloPH4XRelightProcess(Ph4xRelightHandle handle, Ph4xRelightProcessParam* param);
ZELO_PH4X_API int32_t zeloPH4XRelightUninit(Ph4xRelightHandle handle);
ZELO_PH4X_API int32_t zeloPH4XRelightDestroy(Ph4xRelightHandle handle);
ZELO_PH4X_API int32_t zeloPH4XRelightSetParam(Ph4xRelightHandle handle, int32_t paramId, void* value);
ZELO_PH4X_API int32_t zeloPH4XRelightGetParam(Ph4xRelightHandle handle, int32_t paramId, void* value);
ZELO_PH4X_API int32_t zeloPH4XRelightSetDebugLevel(Ph4xRelightHandle handle, int32_t level);
ZELO_PH4X_API int32_t zeloPH4XRelightAbort(Ph4xRelightHandle handle);
ZELO_PH4X_API int32_t zeloPH4XRelightGetLastError(Ph4xRelightHandle handle);
ZELO_PH4X_API const Ph4xRelightVersion* zeloPH4XRelightGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
