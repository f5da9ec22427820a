// Painter of single-channel masks: plane 0 of Gray, NV12 or NV21 images, one byte per pixel.
// Every call returns a YDKResult: 0, or 3 after the pipeline check line for a bad argument.
// Integer values are used through their low 8 bits where they meet pixels.
#ifndef TOOLKIN_CV_IMG_PAINTER_H
#define TOOLKIN_CV_IMG_PAINTER_H

#include <vector>

#include "ydk_types.h"

namespace cv {

// Fills the square of side 2 * radius + 1 around (x, y), cut to the image, with value.
// value 0 to 255, radius 0 to 15, (x, y) inside the image.
int drawPoint(const YImage& img, int x, int y, int value, int radius);

// Straight line of squares from `from` to `to`; points past the border are drawn on the border.
int drawLine(const YImage& img, const YPoint& from, const YPoint& to, int value, int radius);

// Closed polygon of at least 3 points: a line from each point to the next and from the last to the first.
int drawPolygon(const YImage& img, const std::vector<YPoint>& points, int value, int radius);

// Scan-line fill from `seed`: connected pixels of value `target` become `fill`. When target and fill
// are the same byte nothing changes.
int floodFill(const YImage& img, const YPoint& seed, int target, int fill);

// Draws the contour in `fill` (radius 0) and flood-fills its inside from `seed`, replacing `target`.
int fillContour(const YImage& img, const std::vector<YPoint>& contour, const YPoint& seed, int target, int fill);

}  // namespace cv

#endif
