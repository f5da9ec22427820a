// Debug dumps of working images of any format the pipeline uses.
#ifndef RELIGHTING_CLASSIFY_DEBUG_HELPER_H
#define RELIGHTING_CLASSIFY_DEBUG_HELPER_H

#include <string>

#include "ydk_types.h"

// Writes `image` (brightened by `gain` where the format allows) into `folder` while the dump
// property is on: 0 when written, 4 when dumps are off or the format is not dumped, 3 for bad
// arguments.
int dumpYImage(const std::string& folder, const YImage& image, const std::string& nameWithoutPostfix, float gain);

#endif
