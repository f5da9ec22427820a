// Lighting maths of the relight renderers: matrix builders for the light passes, the spot cut-off
// angle, a CIE lightness, the estimate of the portrait's existing light direction, face rectangles in
// the rotated frame, and two image statistics (the intensity bounds of a light layer and the
// face-to-surroundings brightness ratios).
//
// Matrices are 16 floats in column-major order (row r, column c at index 4c + r). Rectangles are
// left, top, right, bottom. Images are plain descriptors: RGB 3 bytes a pixel, RGBA 4 (the fourth
// ignored), gray 1, each row at its own pitch. Everything runs on the calling thread and reports
// through log lines; an image that is read at positions given by another image's size is checked
// first.
#ifndef BASE_OGL_BASE_EFFECT_RELIGHT_RENDER_MATH_H
#define BASE_OGL_BASE_EFFECT_RELIGHT_RENDER_MATH_H

#include <cstdint>

#include "relighting/relight_config.h"
#include "ydk_types.h"

// Orthographic projection.
void orthoMatrix(float out[16], float left, float right, float bottom, float top, float nearZ, float farZ);

// Model matrix fitting an image of size (width, height) into a window by its height, centred across:
// x' = s x + tx, y' = s y with s = winH / height, tx = (winW - width s) / 2.
void imageFitMatrix(int winW, int winH, const float size[2], float out[16]);

// Rotation from the angles a (pitch), b and c (yaw), in radians; a = b = 0 turns by c about y.
void eulerRotationMatrix(float out[16], float a, float b, float c);

// Inner and outer cone angles (degrees) of the spot light aimed from `light` at `target` so that the
// cone's edge meets the face's edge: the angle at the light between the target and a point half the
// face's side (times `scale`) beside it, in coordinates p * step - 1, times the configuration's
// "CUTOFF_RATIO" and "OUTER_CUTOFF_RATIO_FACE". A degenerate cone (a zero-length side) gives 0.
void computeSpotCutoff(const RelightConfig& config, const int32_t rect[4], const float light[3],
                       const float target[3], float& innerCutoff, float& outerCutoff, float scale, float stepX,
                       float stepY);

// CIE L* (0 to 100) of an RGB colour with channels in 0 to 255.
void rgbToLightness(float& out, float R, float G, float B);

// Light rotation from the shading of the portrait: the shadow (1 - lightness of src over that of the
// albedo) weights the normals under the body mask and the half-resolution face mask; the mean normal's
// yaw, turned by -1.2 and limited to 85 degrees, gives out = eulerRotationMatrix(0, 0, yaw).
// src, albedo and normal are RGB of at least the mask's size; the face mask has at least half of it
// (rounded up). 0, or 3 for images that do not cover what is read (out untouched).
int estimateLightDirection(const YImage& src, const YImage& albedo, const YImage& mask, const YImage& face,
                           const YImage& normal, float out[16]);

// The rectangle of a frame of width x height, in the frame turned by rotation (90, 180 or 270); 0
// (upright) leaves it as it is; any other rotation leaves it unchanged, with an error line.
void rotateFaceRect(int32_t rect[4], int rotation, int32_t width, int32_t height);

// Intensity bounds of a light layer (RGBA, rows bottom first) over an RGB image:
// intensityS, the gain that lifts the channel value at which the brightest (saturation ratio +
// share above the threshold) of the masked channel values begin up to the threshold;
// intensityB, the gain that lifts the face's mean brightness X to X * max((X^2 - 2X + 2) * ratio, 1).
// Declines (outputs left as they are) when the masked values are mostly above the threshold (both 0)
// or when nothing is left below the threshold. Image and light cover the mask, the face mask has the
// mask's size: else 3 with both outputs untouched; 0 otherwise.
int get_intensity_by_bright_bound(const YImage& image, const YImage& light, const YImage& mask, const YImage& face,
                                  float& intensityS, float& intensityB, int threshold, float brightnessRatio,
                                  float saturationRatio);

// How much brighter the face is than the background and the rest of the body: 0 unless both ratios
// exceed 0.8, then (min(smaller ratio, 1.2) - 0.8) / 0.4 in 0 to 1. The masks cover the RGB image
// (else 0, with a check line).
float computeRegionScaleRatios(const YImage& image, const YImage& mask, const YImage& face);

#endif
