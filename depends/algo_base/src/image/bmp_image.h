// BMP writer of the utility library's image dumps: 8-bit gray, 24-bit colour and 16-bit gray
// (declared as 5-6-5 bit fields) files with bottom-up rows padded to 4 bytes.
#ifndef QMR_IMAGE_BMP_IMAGE_H
#define QMR_IMAGE_BMP_IMAGE_H

#include "ydk_types.h"

namespace qmr {

// B8G8R8, Gray and GrayU16 are written as they lie; R8G8B8 and the four-byte colour formats
// (B8G8R8A8, A8R8G8B8, R8G8B8A8) are first turned into B8G8R8. 0, 3, 4 (other formats), 5 or 18.
int writeBmp(const char* path, const YImage& img);
// Writes plane 0 as a BMP file: 24 bits for formats 1 and 2, 16 for 24, 8 otherwise.
// 0; 3 for a bad descriptor or path; 18 when the file cannot be opened or fully written.
int writeBmpFile(const char* path, const YImage& img);

}  // namespace qmr

#endif
