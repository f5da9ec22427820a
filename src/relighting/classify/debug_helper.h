// Debug dumps of working images of any format the pipeline uses, while the system property
// "vendor.zelo.3rovoduvo.dump_enable" is non-zero, and the 8-bit conversions they need.
//
// Results: 0; 3 for bad arguments; 4 for an unsupported format or dumps that are off (callers
// ignore it); 5 when a buffer cannot be allocated; 6 when a shared image fails otherwise; the
// conversions pass their own codes on.
#ifndef RELIGHTING_CLASSIFY_DEBUG_HELPER_H
#define RELIGHTING_CLASSIFY_DEBUG_HELPER_H

#include <string>

#include "ydk_types.h"

// The dump switch of these helpers: the system property "vendor.zelo.3rovoduvo.dump_enable" is set
// and not 0. Callers that build an image only to dump it ask first.
bool isDumpPropertyOn();

// Writes `image` into `folder` as <name>_<w>x<h>_id0.<ext> through a shared image: R8G8B8 as "bmp"
// (brightened by `gain`), R8G8B8A8 as <name>_RGB (bmp, gain) and <name>_A (gray, gain), Gray as
// "gray", NV12/NV21 as "NV12"/"NV21" (no gain), and the float and 32-bit formats 25, 38, 39 and 45
// after their conversion to 8 bits. Copies of whole images have even sizes. Turns the shared
// images' dump switch on and sets their folder, for the rest of the process.
int dumpYImage(const std::string& folder, const YImage& image, const std::string& nameWithoutPostfix, float gain);

// Stamps `watermark` at posStart with the 8x16 font scaled by fontSize onto an NV12 copy of an
// R8G8B8 image (or a copy of an NV12/NV21 image) and dumps the copy with dumpYImage. The copy and
// the stamp are made whether or not dumps are on; the caller's image is never changed.
int dumpImageWithWatermark(const std::string& folder, const YImage& image, const std::string& nameWithoutPostfix,
                           const std::string& watermark, const YPoint& posStart, int fontSize);

// R8G8B8A8 into an R8G8B8 image and a Gray alpha image of the same size.
int splitRGB_A(const YImage& rgba, const YImage& rgb, const YImage& a);

// Per-value conversions to 8 bits, computed in floats, clamped to [0, 255] and truncated; src and
// dst have the same size, and the gain operations may work in place.
// Four floats (39) to R8G8B8A8: v * 255 * gain; gain must be above 0.
int convertRGBA32toU8(const YImage& src, const YImage& dst, float gain);
// Float gray (25) to Gray: v * 255.
int convertGrayF32toU8(const YImage& src, const YImage& dst);
// Three floats (45) or three signed 32-bit integers (38) to R8G8B8: v * gain (no scaling by 255).
int clipRGBF32toU8(const YImage& src, const YImage& dst, float gain);
// R8G8B8 to R8G8B8 and Gray to Gray: v * gain.
int gainRGBU8(const YImage& src, const YImage& dst, float gain);
int gainGrayU8(const YImage& src, const YImage& dst, float gain);

#endif
