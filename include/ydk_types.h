// Plain types shared by every layer of the relighting library and by its host.
#ifndef YDK_TYPES_H
#define YDK_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel-format numbers. The kernels (OZI_*) and the support library (cv::XFMT_*) use the same values. */
typedef enum YImageFormat {
    kYIFormatB8G8R8 = 1,
    kYIFormatR8G8B8 = 2,
    kYIFormatB8G8R8A8 = 4,
    kYIFormatA8R8G8B8 = 6,
    kYIFormatR8G8B8A8 = 7,
    kYIFormatI420 = 8,
    kYIFormatGray = 9,
    kYIFormatNV12U16 = 10,
    kYIFormatNV21U16 = 11,
    kYIFormatNV12 = 17,
    kYIFormatNV21 = 18,
    kYIFormatYUV = 19,
    kYIFormatYV12 = 20,
    kYIFormatGrayS32 = 21,
    kYIFormatGrayS16 = 22,
    kYIFormatGrayU32 = 23,
    kYIFormatGrayU16 = 24,
    kYIFormatGrayF32 = 25,
    kYIFormatHSV = 33,
    kYIFormatR32G32B32 = 38,
    kYIFormatR32G32B32A32 = 39,
    kYIFormatRf32Gf32Bf32 = 45,
    kYIFormatP010 = 8193,
    kYIFormatP016 = 8194
} YImageFormat;

/* Image descriptor without ownership. Byte (r, c) of plane p lies at data[p] + r * stride[p] + c. */
typedef struct YImage {
    uint32_t format;
    int32_t width;
    int32_t height;
    uint8_t* data[4];
    int32_t stride[4];
} YImage;

/* Result codes of the library's operations. */
typedef enum YDKResult {
    YDKResultSuccess = 0,
    YDKResultCreateFailed = 2,
    YDKResultInvalidParam = 3,
    YDKResultUnsupported = 4,
    YDKResultNoResource = 5,
    YDKResultInvalidState = 6,
    YDKResultParseFailed = 8,
    YDKResultFileError = 18
} YDKResult;

/* Integer point in frame pixels. */
typedef struct YPoint {
    int32_t x;
    int32_t y;
} YPoint;

#ifdef __cplusplus
}
#endif

#endif
