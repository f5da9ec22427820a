// Working images that a handle keeps from frame to frame while their size holds.
#ifndef RELIGHTING_WORKING_IMAGE_H
#define RELIGHTING_WORKING_IMAGE_H

#include "cv/ximage.h"

// True when `img` owns pixels of width x height in `format`, none of them shared with `other` (so
// that writing `img` leaves `other` alone).
inline bool isKeptImage(const cv::XImage& img, int32_t width, int32_t height, uint32_t format,
                        const YImage* other = nullptr) {
    return img.owns() && img.isValid() && img.width == width && img.height == height && img.format == format &&
           (other == nullptr || img.data[0] != other->data[0]);
}

// Makes `img` an image of width x height in `format`: its own pixels are kept when it already owns
// such an image (their old values stay: the caller writes every pixel), otherwise it is released
// first and new pixels are allocated through `memHandle` (an invalid image when that fails).
inline void keepOrAllocate(cv::XImage& img, void* memHandle, int32_t width, int32_t height, uint32_t format,
                           const YImage* other = nullptr) {
    if (isKeptImage(img, width, height, format, other)) return;
    img = cv::XImage();
    img = cv::XImage(memHandle, width, height, format);
}

#endif
