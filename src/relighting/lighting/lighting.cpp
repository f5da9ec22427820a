/*
 * Relights a portrait: lights are placed from the detected faces, two light layers are drawn on
 * the GL side, damped where the photo is already bright, and blended into the destination image by
 * the OpenCL runtime. rendering() runs setFrameVertices, prepare, render and postprocess in that
 * order, because each stage reads members the earlier ones filled: upright size, face rectangles,
 * model matrix, small masks, layers and intensities. The functions in lighting_rules hold the CPU
 * arithmetic and keep no state, while the Lighting methods fetch their inputs and store their
 * results. Render and request are borrowed pointers that must be bound first. A failing step
 * returns its code and ends the run.
 */
#include "relighting/lighting/lighting.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "base/ocl_base/runTime.h"
#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/effect/relight_render_math.h"
#include "base/ogl_base/material_mgr.h"
#include "cv/img_algo.h"
#include "cv/ximage.h"
#include "framework/time_tree_scope.h"
#include "framework/xthread_flow.h"
#include "image/qmr_image_ops.h"
#include "log/xlog.h"
#include "ozi_boxblur.h"
#include "ozi_image.h"
#include "ozi_resize.h"
#include "relighting/relight_config.h"

namespace {

// Turns the cut-off angles from degrees into radians in fillLightParams.
constexpr double kPi = 3.14159265358979323846;

// The offset is formed in ptrdiff_t, so row times stride does not overflow an int on large images.
// Steps go by stride, since rows may carry padding after their pixels.
inline uint8_t* rowOf(const YImage& img, int plane, int r) {
    return img.data[plane] + static_cast<ptrdiff_t>(r) * img.stride[plane];
}

// Compares the dimensions alone; format and stride remain the caller's to check.
bool sameSize(const YImage& a, const YImage& b) { return a.width == b.width && a.height == b.height; }

// Rows of the read-back conversion (render size) and of the resizes (small size) per worker chunk.
constexpr size_t kConvertChunkRows = 32;
constexpr size_t kResizeChunkRows = 16;

// The rows [first, last) of an image's first plane as an image of their own.
YImage rowBand(const YImage& img, int32_t first, int32_t last) {
    // The band is a second descriptor over the same pixels and owns nothing, so it must not be
    // released. Example: rows [32, 64) at a stride of 2048 start 65536 bytes in and have height
    // 32. The other plane pointers still point at row 0, which limits this to single-plane images.
    YImage band = img;
    band.data[0] = img.data[0] + static_cast<ptrdiff_t>(first) * img.stride[0];
    band.height = last - first;
    return band;
}

// Runs every operation over the row bands [first, last) of `rows` rows, one chunk of `chunk` rows a
// worker task (each task runs all the operations on its band). results[i] is operation i's first
// failure in row order, else 0. Returns the worker pool's result.
using BandOp = std::function<int(int32_t first, int32_t last)>;
int runRowBands(size_t rows, size_t chunk, const std::vector<BandOp>& ops, std::vector<int>* results) {
    // Rounds up so that a short last chunk is counted: 100 rows in chunks of 32 give 131 / 32 = 4
    // chunks. The chunk size must not be 0.
    const size_t chunks = (rows + chunk - 1) / chunk;
    // One slot per chunk and operation, chunk by chunk, so tasks need no lock. With 3 operations,
    // operation 1 of chunk 2 is slot 7.
    std::vector<int> perChunk(chunks * ops.size(), YDKResultSuccess);  // each slot written by its chunk only
    // The slot index divides first by chunk, so it relies on the pool starting its pieces at
    // multiples of the chunk size. The lambda holds references to locals and perChunk is read
    // right after the call, so the call must not return before the last task has finished.
    const int ret = framework::Flow::getInstance().parallelFor(rows, chunk, [&](const size_t& first, const size_t& count) {
        for (size_t i = 0; i < ops.size(); ++i)
            perChunk[first / chunk * ops.size() + i] =
                ops[i](static_cast<int32_t>(first), static_cast<int32_t>(first + count));
    });
    // Resets a vector that the caller may reuse: getRenderResults passes the same one to two runs
    // with different operation counts.
    results->assign(ops.size(), YDKResultSuccess);
    // Chunks are scanned in ascending order, so the code reported does not depend on which worker
    // finished first. If chunks 1 and 3 both fail, chunk 1's code is returned.
    for (size_t c = 0; c < chunks; ++c)
        for (size_t i = 0; i < ops.size(); ++i)
            if ((*results)[i] == YDKResultSuccess) (*results)[i] = perChunk[c * ops.size() + i];
    // The pool's own result stays apart from the operations' failures, so a caller has to check
    // both.
    return ret;
}

// A gray or RGB plane covers the given size with rows of at least that many pixels.
bool covers(const YImage& img, int width, int height, int bytesPerPixel) {
    // Larger images pass too, and the loops then read their top left part. The stride is tested
    // against the image's own width, in 64 bits to avoid overflow: an RGB image 512 wide needs at
    // least 1536 bytes a row.
    return img.data[0] != nullptr && img.width >= width && img.height >= height &&
           img.stride[0] >= static_cast<int64_t>(img.width) * bytesPerPixel;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CPU rules

namespace lighting_rules {

// Splits the source by the mask in one pass and compares mean brightness on the two sides. A
// background mean of 0.6 against 0.4 inside gives erodeRatio 1.5, and halfKernel turns a larger
// ratio into a wider dilation. The extent is the shorter side of the mask's bounding box: rows 100
// to 300 and columns 50 to 200 give min(200, 150) = 150.
int calcAreaMask(const YImage& mask, const YImage& srcRgb, MaskAreaStats* out) {
    XCHECK_RET(algo::isImgValid(mask), YDKResultInvalidParam);
    XCHECK_RET(out != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mask.format == kYIFormatGray, YDKResultInvalidParam);
    XCHECK_RET(srcRgb.format == kYIFormatR8G8B8 && covers(srcRgb, mask.width, mask.height, 3),
               YDKResultInvalidParam);
    double insideSum = 0, outsideSum = 0;
    int64_t insideCount = 0, outsideCount = 0;
    // The minima start at the far edge and the maxima at 0, so the first inside pixel replaces
    // them. With an empty mask they keep these starting values, which is why the extent below
    // depends on insideCount.
    int minH = mask.height, maxH = 0, minW = mask.width, maxW = 0;
    for (int r = 0; r < mask.height; ++r) {
        const uint8_t* m = rowOf(mask, 0, r);
        const uint8_t* s = rowOf(srcRgb, 0, r);
        for (int c = 0; c < mask.width; ++c) {
            // 765 is 3 * 255, so v is the mean of the three channels scaled to 0..1.
            const double v = (static_cast<double>(s[3 * c]) + s[3 * c + 1] + s[3 * c + 2]) / 765.0;
            // Any non-zero mask byte counts as fully inside; a soft edge value of 1 weighs as much
            // as 255.
            if (m[c] / 255.0 > 0) {
                ++insideCount;
                insideSum += v;
                minH = std::min(minH, r);
                maxH = std::max(maxH, r);
                minW = std::min(minW, c);
                maxW = std::max(maxW, c);
            } else {
                ++outsideCount;
                outsideSum += v;
            }
        }
    }
    XLOGD("%s mask minMask_h: %f,maxMask_h: %f,minMask_w: %f,maxMask_w: %f\n", __func__, static_cast<double>(minH),
          static_cast<double>(maxH), static_cast<double>(minW), static_cast<double>(maxW));
    // Without pixels on both sides (or with a dark inside) there is nothing to compare: no dilation.
    const double insideMean = insideCount > 0 ? insideSum / insideCount : 0.0;
    const double outsideMean = outsideCount > 0 ? outsideSum / outsideCount : 0.0;
    out->erodeRatio = (insideCount > 0 && outsideCount > 0 && insideMean > 0)
                          ? static_cast<float>(outsideMean / insideMean)
                          : 0.0f;
    // This is a difference of indices, not a pixel count, so a mask one row high has extent 0.
    out->extent = insideCount > 0 ? static_cast<float>(std::min(maxH - minH, maxW - minW)) : 0.0f;
    return YDKResultSuccess;
}

int blurRadius(float maskExtent, float erodeBlurRatio, int minRadius, int maxRadius) {
    double product = static_cast<double>(maskExtent) * erodeBlurRatio;
    // Converting a NaN or an out-of-range double to int is undefined in C++. A value that is not
    // finite becomes 0 and ends up as 1 before the limits, and the bound of 1e9 keeps the rest
    // inside int.
    if (!std::isfinite(product)) product = 0;
    product = std::min(std::max(product, -1e9), 1e9);
    int radius = static_cast<int>(product);
    if (radius % 2 == 0) radius += 1;
    radius = std::max(radius, minRadius);
    radius = std::min(maxRadius, radius);
    return radius;
}

// Grows with the outside to inside brightness ratio: 1.5 * (0.5 * 37) = 27.75 gives 27. The ratio
// 0 that calcAreaMask reports when there is nothing to compare gives 0 here, and the cap of 1e6
// keeps the conversion inside int.
int halfKernel(float erodeRatio, float halfRatio, int radius) {
    const double product = static_cast<double>(erodeRatio) * (static_cast<double>(halfRatio) * radius);
    if (!std::isfinite(product) || product <= 0) return 0;
    return static_cast<int>(std::min(product, 1e6));
}

// Measures the share of over-bright pixels in body and face and the mean face brightness, then
// mixes the configured pairs a1/a2 and b1/b2 linearly. The results are the two parameters that
// channelLog takes, with a separate weightB for the body and for the face.
int suppressWeights(const YImage& srcRgb, const YImage& mask, const YImage& face, int suppressMax, float a1,
                    float a2, float b1, float b2, SuppressWeights* out) {
    XCHECK_RET(out != nullptr, YDKResultInvalidParam);
    XCHECK_RET(srcRgb.format == kYIFormatR8G8B8 && algo::isImgValid(srcRgb), YDKResultInvalidParam);
    XCHECK_RET(covers(mask, srcRgb.width, srcRgb.height, 1) && covers(face, srcRgb.width, srcRgb.height, 1),
               YDKResultInvalidParam);
    int64_t bodyCount = 0, bodySat = 0, faceCount = 0, faceSat = 0;
    int64_t faceSum = 0;
    for (int r = 0; r < srcRgb.height; ++r) {
        const uint8_t* s = rowOf(srcRgb, 0, r);
        const uint8_t* m = rowOf(mask, 0, r);
        const uint8_t* f = rowOf(face, 0, r);
        for (int c = 0; c < srcRgb.width; ++c) {
            // The largest channel stands for the pixel's brightness, so one clipped channel is
            // enough to count the pixel as over-bright.
            const int maxc = std::max(s[3 * c], std::max(s[3 * c + 1], s[3 * c + 2]));
            if (m[c] != 0) {
                ++bodyCount;
                // The mask scales the brightness before the test: a channel of 255 under a mask
                // value of 128 counts as 128, so soft edge pixels reach the limit less easily.
                // bodyCount still counts them in full.
                if (m[c] * maxc / 255.0 > suppressMax) ++bodySat;
            }
            if (f[c] != 0) {
                ++faceCount;
                if (f[c] * maxc / 255.0 > suppressMax) ++faceSat;
            }
            // The fraction is dropped at each pixel, not once at the end: 110 plus 50.7 is kept as
            // 160. Summing in double throughout would shift the mean slightly, and with it the
            // weights.
            faceSum = static_cast<int64_t>(static_cast<double>(faceSum) + f[c] * maxc / 255.0);
        }
    }
    // The tiny addend turns 0 / 0 into 0 for an empty mask and is too small to matter otherwise.
    // Without face pixels the brightness is 0, which the clamp below raises to 115, so weightA
    // becomes a1.
    out->satFull = bodySat / (bodyCount + 1e-10);
    out->satFace = faceSat / (faceCount + 1e-10);
    out->brightnessFaceOri = faceSum / (faceCount + 1e-10);
    XLOGD("%s suppress sat_full:%f, sat_face:%f, brightness_face_ori:%f \n", __func__, out->satFull, out->satFace,
          out->brightnessFaceOri);
    // The face brightness moves weightA from a1 at 115 to a2 at 125. A mean of 118 gives wA = 0.3
    // and wB = 0.7, so weightA = 0.3 * a2 + 0.7 * a1. The two shares add up to 1, and outside the
    // range the nearer end applies.
    const double brightnessFace = std::min(std::max(out->brightnessFaceOri, 115.0), 125.0);
    const double wA = (brightnessFace - 115.0) / 10.0;
    const double wB = (125.0 - brightnessFace) / 10.0;
    out->weightA = a2 * wA + a1 * wB;
    XLOGD("%s suppress brightness_face:%f, w_a:%f, w_b:%f, LIGHT_WEIGHT_PARAM_A:%f \n", __func__, brightnessFace, wA,
          wB, out->weightA);
    // The over-bright share moves the B weights from b1 at 0 to b2 at 0.008, that is 0.8 percent
    // of the pixels. A share of 0.002 gives 0.25 * b2 + 0.75 * b1, and larger shares than 0.008
    // change nothing more.
    const double satFull = std::min(std::max(out->satFull, 0.0), 0.008);
    const double satFace = std::min(std::max(out->satFace, 0.0), 0.008);
    out->weightB = b2 * (satFull / 0.008) + b1 * ((0.008 - satFull) / 0.008);
    out->weightBFace = b2 * (satFace / 0.008) + b1 * ((0.008 - satFace) / 0.008);
    XLOGD("%s suppress full LIGHT_WEIGHT_PARAM_B: %f \n", __func__, out->weightB);
    XLOGD("%s suppress full LIGHT_WEIGHT_PARAM_B_face: %f \n", __func__, out->weightBFace);
    return YDKResultSuccess;
}

namespace {

// clamp(log10(weightA / (v - weightB)), 0, 1) for a channel byte, v = max(byte / 255, weightB + 1e-8)
// (at most 1). A non-positive weightA has no logarithm: 0 there.
double channelLog(uint8_t byte, double weightA, double weightB) {
    // The result falls as the channel gets brighter. With weightA 0.5 and weightB 0.25, byte 102
    // is 0.4, so log10(0.5 / 0.15) is about 0.523; byte 255 gives log10(0.5 / 0.75), which is
    // negative and becomes 0; byte 51 lies below weightB and ends at 1.
    const double c = byte / 255.0;
    // The small margin keeps the denominator above 0 for channels at or below weightB. With
    // weightA 0.5 the quotient is then about 5e7, whose logarithm is cut to 1.
    const double floorV = weightB + 1e-8;
    const double v = c < floorV ? floorV : std::min(c, 1.0);
    const double denom = v - weightB;
    double l = 0;
    if (weightA > 0 && denom > 0) {
        l = std::log10(weightA / denom);
        // A positive infinity becomes 1. A NaN fails the comparison and becomes 0, so the cast to
        // a byte in the callers gets a finite value.
        if (!std::isfinite(l)) l = l > 0 ? 1 : 0;
    }
    return std::min(std::max(l, 0.0), 1.0);
}

}  // namespace

// Because the logarithm falls with brightness, the darkest channel decides the weight. Pixel (255,
// 102, 255) with weightA 0.5 and weightB 0.25 gives 255 * 0.523, cut to 133.
int weightOfPixel(const uint8_t* rgb, double weightA, double weightB) {
    double best = 0;
    for (int k = 0; k < 3; ++k) best = std::max(best, channelLog(rgb[k], weightA, weightB));
    return static_cast<int>(255.0 * best);
}

// A channel has 256 possible values, so the logarithms are taken once per table and fillWeightMap
// only looks them up. The formula and the truncation must stay the same as in weightOfPixel, or
// the two would disagree.
std::array<uint8_t, 256> channelWeights(double weightA, double weightB) {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = static_cast<uint8_t>(255.0 * channelLog(static_cast<uint8_t>(b), weightA, weightB));
    return table;
}

// Writes one gain byte per pixel for dampLayer: low where all channels are bright, high where one
// is dark. The map must have exactly the source's size, while the mask may be larger.
int fillWeightMap(const YImage& srcRgb, const YImage& mask, double weightA, double weightB, YImage* map) {
    XCHECK_RET(map != nullptr && algo::isImgValid(*map), YDKResultInvalidParam);
    XCHECK_RET(map->format == kYIFormatGray && sameSize(*map, srcRgb), YDKResultInvalidParam);
    XCHECK_RET(covers(srcRgb, map->width, map->height, 3) && covers(mask, map->width, map->height, 1),
               YDKResultInvalidParam);
    // The truncation keeps the order of the logarithms: the weight of the largest one is the largest
    // of the three channel weights.
    const std::array<uint8_t, 256> weight = channelWeights(weightA, weightB);
    for (int r = 0; r < map->height; ++r) {
        const uint8_t* s = rowOf(srcRgb, 0, r);
        const uint8_t* m = rowOf(mask, 0, r);
        uint8_t* w = rowOf(*map, 0, r);
        for (int c = 0; c < map->width; ++c) {
            const uint8_t* px = s + 3 * c;
            // Outside the mask the weight is 255, a gain of 1, so the layer passes dampLayer
            // without damping there.
            w[c] = m[c] != 0 ? std::max(weight[px[0]], std::max(weight[px[1]], weight[px[2]])) : 255;
        }
    }
    return YDKResultSuccess;
}

// Multiplies the red, green and blue of a float RGBA layer by weight / 255 in place, leaves alpha
// alone and limits the result to 0..1. A value of 0.8 under weight 133 becomes about 0.417. Since
// it works in place, a second call on the same layer would damp it twice.
int dampLayer(YImage* layer, const YImage& weights) {
    XCHECK_RET(layer != nullptr && layer->data[0] != nullptr, YDKResultInvalidParam);
    // 16 bytes are the four floats of one pixel.
    XCHECK_RET(layer->stride[0] >= static_cast<int64_t>(layer->width) * 16, YDKResultInvalidParam);
    XCHECK_RET(covers(weights, layer->width, layer->height, 1), YDKResultInvalidParam);
    const int S = layer->height;
    for (int i = 0; i < S; ++i) {
        // The layer's rows are stored bottom first and the weights' rows top first. At height 512,
        // weight row 0 belongs to layer row 511; without the reversal the damping would land
        // upside down.
        float* px = reinterpret_cast<float*>(rowOf(*layer, 0, S - 1 - i));
        const uint8_t* w = rowOf(weights, 0, i);
        for (int j = 0; j < layer->width; ++j) {
            const float g = w[j] / 255.0f;
            for (int k = 0; k < 3; ++k) {
                float v = px[4 * j + k] * g;
                if (!(v >= 0.0f)) v = 0.0f;  // also a NaN
                px[4 * j + k] = std::min(v, 1.0f);
            }
        }
    }
    return YDKResultSuccess;
}

// Starts from the smaller of the two bounds, lets stage2Shape reduce it, then applies a cap. With
// bounds 1.2 and 0.8, outperforming 0.2 and boundary 1, the difference 0.4 gives 0.8 * 0.6 = 0.48,
// and the cap lowers that to 0.4.
Stage2Result stage2OneFace(float intensity1, float intensityS2, float intensityB2, float outperforming,
                           float boundary) {
    Stage2Result r =
        stage2Shape(intensity1, std::min(intensityS2, intensityB2), intensityS2, intensityB2, outperforming);
    // The cap is at most half the boundary for a non-negative outperforming and shrinks to 0 as
    // that value nears 1. It comes after the shaping, so the result logged here is the final one.
    r.intensity2 = std::min(r.intensity2, boundary * (1 - outperforming) * 0.5f);
    XLOGD("%s final mLightIntensity2: %f \n", __func__, r.intensity2);
    return r;
}

// Scales the second intensity by how far intensityS2 exceeds intensityB2, and may switch the
// second light off. It takes intensity2 as a separate argument, so the choice of starting value
// stays with the caller.
Stage2Result stage2Shape(float intensity1, float intensity2, float intensityS2, float intensityB2,
                         float outperforming) {
    Stage2Result r;
    r.intensity1 = intensity1;
    r.intensity2 = intensity2;
    XLOGD("%s stage2 ori_use_intensity2: %f \n", __func__, r.intensity2);
    r.diff = std::min(std::max(intensityS2 - intensityB2, -2.0f), 2.0f);
    // Maps a difference of -2..2 to a factor of 0..1: equal bounds give 0.5, a lead of 2 gives 1,
    // and a deficit of 2 gives 0.
    r.intensity2 *= r.diff * 0.25f + 0.5f;
    XLOGD("%s intensity_s2: %f, intensity_b2: %f, intensity_diff: %f, new_use_intensity2: %f\n", __func__,
          intensityS2, intensityB2, r.diff, r.intensity2);
    // Both conditions must hold. A difference of 0.4 with outperforming 0.6 sets the second light
    // to 0 and halves the first, say from 1.0 to 0.5. switchedOff lets a caller tell this case
    // from an intensity that merely came out as 0.
    if (r.diff < 0.8f && outperforming > 0.5f) {
        r.intensity2 = 0;
        r.intensity1 *= 0.5f;
        r.switchedOff = true;
        XLOGD("%s intensity_diff < 0.8 && outperforming > 0.5 use_intensity 1/2: %f, %f \n", __func__, r.intensity1,
              r.intensity2);
    }
    XLOGD("%s outperforming = %f\n", __func__, outperforming);
    return r;
}

// Gives the turn that undoes rotation: 90 becomes 270, and 0 stays 0. The second modulo handles
// inputs above 360, where % yields a negative number: 450 gives -90 and then 270.
int dstRotation(int rotation) { return ((360 - rotation) % 360 + 360) % 360; }

// Takes the smaller bound unless it reaches the boundary or the two bounds lie more than 3 apart.
// With boundary 5, bounds 2 and 3 give 2, but 2 and 6 give 5. The negated comparison also sends a
// NaN intensityS1 to the boundary.
float stage1Clamped(float intensityS1, float intensityB1, float boundary) {
    const float m = std::min(intensityS1, intensityB1);
    if (!(m < boundary) || std::fabs(intensityS1 - intensityB1) > 3.0f) return boundary;
    return m;
}

// Turns a point from source orientation into the upright frame. In a 4000 x 3000 source, (1000,
// 500) becomes (2500, 1000) at 90, (3000, 2500) at 180 and (500, 3000) at 270. Coordinates are
// mirrored as h - y, not h - 1 - y, so 0 maps to the full side length. Other angles leave the
// point as it is.
void uprightPoint(int rotation, int32_t width, int32_t height, int32_t x, int32_t y, float* ux, float* uy) {
    // 64-bit copies keep the subtractions from overflowing when a coordinate lies near the 32-bit
    // limits.
    const int64_t w = width, h = height, px = x, py = y;
    int64_t rx = px, ry = py;
    switch (rotation) {
        case 90: rx = h - py, ry = px; break;
        case 180: rx = w - px, ry = h - py; break;
        case 270: rx = py, ry = w - px; break;
        default: break;
    }
    *ux = static_cast<float>(rx);
    *uy = static_cast<float>(ry);
}

}  // namespace lighting_rules

// ---------------------------------------------------------------------------------------------
// The object

Lighting::Lighting()
    : mPointPosLight(4, 0.0f),
      mPointPosTarget(4, 0.0f),
      mSpotPosLight(4, 0.0f),
      mSpotPosTarget(4, 0.0f),
      mMatProj(16, 0.0f),
      mMatPointRotate(16, 0.0f),
      mMatSpotRotate(16, 0.0f),
      mMatModel(16, 0.0f) {}

// The releases take the memory handle from the bound render, so the render must still exist when
// this object is destroyed.
Lighting::~Lighting() { deinit(); }

// Dereferences the render unchecked, so it may be called only after a request is bound. The
// reference points into the render and lives as long as it does.
const RelightConfig& Lighting::config() const { return mRender->mConfig; }
// Gives null while nothing is bound, which lets deinit run on an object that was never
// initialised.
void* Lighting::memoryHandle() const { return mRender != nullptr ? mRender->mMemoryHandle : nullptr; }
int Lighting::renderSize() const { return mRender != nullptr ? mRender->renderSize() : 512; }
int Lighting::faceCount() const { return mParamProc != nullptr ? mParamProc->faces.numFaceDetected : 0; }

// Clearing the descriptor makes a second release of the same member do nothing and makes later
// validity checks see it as empty.
void Lighting::releaseSmall(YImage* img) {
    if (img->data[0] != nullptr) qmr::releaseImage(memoryHandle(), img);
    *img = YImage{};
}

// Borrowed layers are recognised by the address of the member, not by their pixels. A copy of such
// a descriptor passed in here would be taken as owned and freed.
void Lighting::releaseFloat(YImage* img) {
    // The read-back layers are the render's (borrowed), whether or not the render still holds them.
    const bool borrowed = mLayersBorrowed && (img == &mSpottedF32 || img == &mPointedF32);
    if (img->data[0] != nullptr && !borrowed) oziImageFree(memoryHandle(), img);
    *img = YImage{};
}

// Frees the previous image first, so a method can refill its member on each run without leaking.
// On failure the descriptor is left empty, which lets callers test the image instead of the return
// code.
int Lighting::allocSmall(int width, int height, uint32_t format, YImage* img) {
    releaseSmall(img);
    const int ret = qmr::allocImage(memoryHandle(), width, height, static_cast<int>(format), img);
    if (ret != YDKResultSuccess) *img = YImage{};
    return ret;
}

// Stores both pointers without taking ownership. Both are checked before either is written, so a
// refused call keeps the previous binding.
int Lighting::bindRequest(RelightRender* render, Ph4xRelightProcessParam* paramProc) {
    XCHECK_RET(render != nullptr, YDKResultInvalidParam);
    XCHECK_RET(paramProc != nullptr, YDKResultInvalidParam);
    mRender = render;
    mParamProc = paramProc;
    return YDKResultSuccess;
}

int Lighting::init(RelightRender* render, Ph4xRelightProcessParam* paramProc) { return bindRequest(render, paramProc); }

// Can be called again, as each release leaves an empty descriptor. The pointers stay bound and
// mLayersBorrowed stays set, so the read-back layers are let go here and not freed.
int Lighting::deinit() {
    releaseSmall(&mMaskSmall);
    releaseSmall(&mMaskFace);
    releaseFloat(&mSpottedF32);
    releaseFloat(&mPointedF32);
    releaseSmall(&mSpottedSmall);
    releaseSmall(&mPointedSmall);
    releaseSmall(&mSrcSmall);
    releaseSmall(&mStage1);
    return YDKResultSuccess;
}

// Needs a bound request. After a failure, images made so far stay in their members until the next
// run replaces them or deinit frees them.
int Lighting::rendering() {
    TimeTreeScope scope("Lighting::rendering");
    int retSetFrameVertices = setFrameVertices();
    XCHECK_SUCCESS(retSetFrameVertices);
    int retPrepare = prepare();
    XCHECK_SUCCESS(retPrepare);
    int retRender = render();
    XCHECK_SUCCESS(retRender);
    int retPostprocess = postprocess();
    XCHECK_SUCCESS(retPostprocess);
    return YDKResultSuccess;
}

int Lighting::setFrameVertices() {
    XCHECK_RET(mRender != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mParamProc->srcImg.image), YDKResultInvalidParam);
    const YImage& src = mParamProc->srcImg.image;
    const int rotation = mParamProc->rotation;
    // A quarter turn swaps the sides: a 4000 x 3000 source at 90 is handled as 3000 x 4000. Later
    // steps work in this upright frame and not in the source's own.
    if (rotation == 90 || rotation == 270) {
        mSizeSrcW = src.height;
        mSizeSrcH = src.width;
    } else {
        mSizeSrcW = src.width;
        mSizeSrcH = src.height;
    }
    XLOGD("%s size of src image after rotation = [w:%d, h:%d]\n", __func__, mSizeSrcW, mSizeSrcH);
    const float W = static_cast<float>(mSizeSrcW);
    const float H = static_cast<float>(mSizeSrcH);
    // Four corners of five floats each, x, y, z, u, v, which makes the 20 values the light passes
    // check for. v is 0 at y = H and 1 at y = 0, so the texture runs against y. The depth -0.01 is
    // the one used for the light targets too.
    mVertices = {0, H, -0.01f, 0, 0, 0, 0, -0.01f, 0, 1, W, H, -0.01f, 1, 0, W, 0, -0.01f, 1, 1};
    return YDKResultSuccess;
}

// The order matters. rotateFace fills the rectangles that getFaceMask and calcCutoffAndPosition
// need, calcPMMatrices gives the model matrix that places the lights, and getFaceMask makes the
// mask that calcRotateMatrix reads. The two light configurations come last because they copy all
// of these results into the render.
int Lighting::prepare() {
    TimeTreeScope scope("Lighting::prepare");
    int retSetLightColor = setLightColor();
    XCHECK_SUCCESS(retSetLightColor);
    int retRotateFace = rotateFace();
    XCHECK_SUCCESS(retRotateFace);
    int retCheckCoverage = checkCoverage();
    XCHECK_SUCCESS(retCheckCoverage);
    int retUploadTextures = uploadTextures();
    XCHECK_SUCCESS(retUploadTextures);
    int retCalcPMMatrices = calcPMMatrices();
    XCHECK_SUCCESS(retCalcPMMatrices);
    int retGetFaceMask = getFaceMask();
    XCHECK_SUCCESS(retGetFaceMask);
    int retBlurMask = blurMask();
    XCHECK_SUCCESS(retBlurMask);
    int retCalcCutoffAndPosition = calcCutoffAndPosition();
    XCHECK_SUCCESS(retCalcCutoffAndPosition);
    int retCalcRotateMatrix = calcRotateMatrix();
    XCHECK_SUCCESS(retCalcRotateMatrix);
    int retSetPointLightConfig = setPointLightConfig();
    XCHECK_SUCCESS(retSetPointLightConfig);
    int retSetSpotLightConfig = setSpotLightConfig();
    XCHECK_SUCCESS(retSetSpotLightConfig);
    return YDKResultSuccess;
}

int Lighting::setLightColor() {
    XCHECK_RET(mRender != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    const RelightConfig& cfg = config();
    // The list holds pointers, so the colour is written into the render's own parameters.
    // fillLightParams sets the other fields and leaves the colour alone.
    for (LightParams* p : {&mRender->mPointLightParams, &mRender->mSpotLightParams}) {
        p->light_color[0] = cfg.light_color_r;
        p->light_color[1] = cfg.light_color_g;
        p->light_color[2] = cfg.light_color_b;
    }
    return YDKResultSuccess;
}

// Brings the face rectangles into the upright frame for placing the lights. It fails without
// faces, so the later steps of prepare run with at least one rectangle.
int Lighting::rotateFace() {
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mSizeSrcH > 0 && mSizeSrcW > 0, YDKResultInvalidParam);
    XCHECK_RET(mParamProc->faces.numFaceDetected > 0, YDKResultInvalidParam);
    XCHECK_RET(mParamProc->faces.rects != nullptr, YDKResultInvalidParam);
    // Rectangles of an earlier run would otherwise stay in front, and calcCutoffAndPosition reads
    // element 0.
    mRectFace.clear();
    const YImage& src = mParamProc->srcImg.image;
    for (int i = 0; i < mParamProc->faces.numFaceDetected; ++i) {
        // Works on a copy, because rotateFaceRect gets a writable pointer and the request's
        // records must keep the source orientation. The size passed with it is the source's,
        // before the turn.
        std::array<int32_t, 4> rect{mParamProc->faces.rects[4 * i], mParamProc->faces.rects[4 * i + 1],
                                    mParamProc->faces.rects[4 * i + 2], mParamProc->faces.rects[4 * i + 3]};
        rotateFaceRect(rect.data(), mParamProc->rotation, src.width, src.height);
        mRectFace.push_back(rect);
    }
    return YDKResultSuccess;
}

// Produces mMaskSmall, the mask resized to an mSizeSmall square. suppressOverExposure and the
// blend stages compare it pixel by pixel with the small source, so the two must have the same
// size.
int Lighting::checkCoverage() {
    XCHECK_RET(algo::isImgValid(mRender->maskImg_small), YDKResultInvalidParam);
    // The return code can be ignored here: allocSmall empties the descriptor on failure, and the
    // next check catches that.
    allocSmall(mSizeSmall, mSizeSmall, kYIFormatGray, &mMaskSmall);
    XCHECK_RET(algo::isImgValid(mMaskSmall), YDKResultNoResource);
    int retResizeMask = oziResize(&mRender->maskImg_small, &mMaskSmall, nullptr);
    XCHECK_SUCCESS(retResizeMask);
    return YDKResultSuccess;
}

int Lighting::uploadTextures() {
    XCHECK_RET(algo::isImgValid(mRender->albedoImg), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->normalImg), YDKResultInvalidParam);
    return mRender->uploadNormalAlbedo(mRender->albedoImg, mRender->normalImg);
}

int Lighting::calcPMMatrices() {
    XCHECK_RET(mSizeSrcW > 0, YDKResultInvalidParam);
    XCHECK_RET(mSizeSrcH > 0, YDKResultInvalidParam);
    const RelightConfig& cfg = config();
    mMatProj.assign(16, 0.0f);
    mMatModel.assign(16, 0.0f);
    // The ranges 0..W and 0..H are those of the corners in mVertices, so both have to come from
    // the same upright size.
    orthoMatrix(mMatProj.data(), 0.0f, static_cast<float>(mSizeSrcW), 0.0f, static_cast<float>(mSizeSrcH), 0.01f,
                100.0f);
    const float size[2] = {static_cast<float>(mSizeSrcW), static_cast<float>(mSizeSrcH)};
    // Fits the upright image into the win_w x win_h window. The matrix goes to the render and also
    // serves on the CPU, where the light positions are mapped through it.
    imageFitMatrix(cfg.win_w, cfg.win_h, size, mMatModel.data());
    return YDKResultSuccess;
}

// Produces mMaskFace at the same square size as mMaskSmall. It must run before calcRotateMatrix,
// and suppressOverExposure and intensityBounds read the mask later.
int Lighting::getFaceMask() {
    XCHECK_RET(mRectFace.size() > 0, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->faceMask_small), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->albedoImg), YDKResultInvalidParam);
    int retCreateMaskFace = allocSmall(mSizeSmall, mSizeSmall, kYIFormatGray, &mMaskFace);
    XCHECK_SUCCESS(retCreateMaskFace);
    int retResizeFaceMask = oziResize(&mRender->faceMask_small, &mMaskFace, nullptr);
    XCHECK_SUCCESS(retResizeFaceMask);
    return YDKResultSuccess;
}

// Copies the statistics to the members only on success, so a failure leaves the values that
// blurMask set beforehand.
int Lighting::calcAreaMask(const YImage& mask) {
    MaskAreaStats stats;
    const int ret = lighting_rules::calcAreaMask(mask, mRender->srcImg_small, &stats);
    if (ret != YDKResultSuccess) return ret;
    mMaskExtent = stats.extent;
    mValErodeRatio = stats.erodeRatio;
    return YDKResultSuccess;
}

// Derives the size of the mask's blur and dilation from the mask's extent and the brightness
// contrast at its border, then runs both on the device. The CPU masks are not changed.
int Lighting::blurMask() {
    XCHECK_RET(algo::isImgValid(mRender->maskImg_small), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->srcImg_small), YDKResultInvalidParam);
    const RelightConfig& cfg = config();
    mErodeBlurRatio = cfg.mask_erode_blur_ratio;
    // Starting values that calcAreaMask replaces; if it fails, the method returns before they are
    // used.
    mMaskExtent = 1e8f;
    mValErodeRatio = 1e8f;
    int retAreaMask = calcAreaMask(mRender->maskImg_small);
    XCHECK_SUCCESS(retAreaMask);
    const int radius =
        lighting_rules::blurRadius(mMaskExtent, mErodeBlurRatio, cfg.mask_erode_radius_min, cfg.mask_erode_radius_max);
    const int half = lighting_rules::halfKernel(mValErodeRatio, cfg.mask_erode_half_ratio, radius);
    XLOGD("%s radius of mask blur = %d distance = :%f \n", __func__, radius, static_cast<double>(mMaskExtent));
    XLOGD("%s mask mValErodeRatio: %f\n", __func__, static_cast<double>(mValErodeRatio));
    XLOGD("%s mask halfKernel: %d\n", __func__, half);
    runTime* rt = mRender->mRunTime;
    XCHECK_RET(rt != nullptr, YDKResultInvalidState);
    // The device mask feeds the blend: a failure here would blend with a stale mask.
    int retMaskBlendRot = rt->createMaskBlendRot(mRender->maskImg_small);
    XCHECK_SUCCESS(retMaskBlendRot);
    // The radius is halved by integer division: extent 150 at ratio 0.25 gives 37, passed on as
    // 18. With a brightness ratio of 1.5 and a half ratio of 0.5, half is 27. The mask created
    // just above must be on the device first.
    int retBlurDilate =
        rt->runBlurDilate(mRender->srcImg_small.width, mRender->srcImg_small.height, radius / 2, half, 1);
    XCHECK_SUCCESS(retBlurDilate);
    return YDKResultSuccess;
}

// With one face the lights aim at that face and the spot cone is computed from its rectangle; with
// several, a fixed cone and position are used. The results stay in members until fillLightParams
// copies them.
int Lighting::calcCutoffAndPosition() {
    XCHECK_RET(!mRectFace.empty(), YDKResultInvalidParam);
    XCHECK_RET(mSizeSrcW > 0, YDKResultInvalidParam);
    XCHECK_RET(mSizeSrcH > 0, YDKResultInvalidParam);
    const RelightConfig& cfg = config();
    const float W = static_cast<float>(mSizeSrcW);
    const float H = static_cast<float>(mSizeSrcH);
    float cutoff = 0.5f, outer = 0.0f;
    std::vector<float> light(4, 0.0f), target(4, 0.0f);
    if (faceCount() == 1) {
        const std::array<int32_t, 4>& rect = mRectFace[0];
        // The sides in 64 bits: a face record near the 32-bit limits spans more than their range.
        const int64_t dx = static_cast<int64_t>((static_cast<double>(rect[2]) - rect[0]) * 0.25);
        const int64_t dy = static_cast<int64_t>((static_cast<double>(rect[3]) - rect[1]) * 0.25);
        // Limits the widened sides to the image and narrows to 32 bits only after that, so the
        // cast cannot lose bits.
        auto clampTo = [](int64_t v, int64_t hi) { return static_cast<int32_t>(std::min(std::max<int64_t>(v, 0), hi)); };
        int32_t expanded[4] = {clampTo(static_cast<int64_t>(rect[0]) - dx, mSizeSrcW),
                               clampTo(static_cast<int64_t>(rect[1]) - dy, mSizeSrcH),
                               clampTo(static_cast<int64_t>(rect[2]) + dx, mSizeSrcW),
                               clampTo(static_cast<int64_t>(rect[3]) + dy, mSizeSrcH)};
        const float step = 2.0f / static_cast<float>(cfg.win_h);
        computeSpotCutoff(cfg, expanded, cfg.light_position, cfg.light_target_position, cutoff, outer,
                          static_cast<float>(cfg.win_h) / H, step, step);
        const float cx = (expanded[0] + expanded[2]) / 2.0f;
        // Aims above the centre by a quarter of the widened height: for rows 650 to 1550 the
        // centre is 1100 and cy is 1100 - 225 = 875.
        const float cy = (expanded[1] + expanded[3]) / 2.0f - (expanded[3] - expanded[1]) / 4.0f;
        const float* m = mMatModel.data();
        // The matrix is stored column by column: elements 12 to 14 hold the translation, and the
        // point's fourth coordinate is 1.
        auto apply = [m](float x, float y, float z, std::vector<float>& out) {
            for (int r = 0; r < 4; ++r) out[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r] * 1.0f;
        };
        apply(cx, cy, -0.01f, target);
        apply(cx, cy, mLightPosZ, light);
        // Turns y around, since the face coordinates count from the opposite edge to the light
        // positions. With win_h 1024 a mapped y of 224 becomes 800. It must happen exactly once,
        // after the matrix.
        target[1] = static_cast<float>(cfg.win_h) - target[1];
        light[1] = static_cast<float>(cfg.win_h) - light[1];
    } else {
        // Several faces share a light at the middle of the window's width. Its y of win_h is where
        // a mapped y of 0 lands after the reversal used above. The fourth element differs from the
        // one-face case but is not copied to the render.
        cutoff = 0.5f;
        outer = cfg.outer_cutoff_ratio_face * 0.5f;
        target = {cfg.win_w / 2.0f, static_cast<float>(cfg.win_h), -0.01f, 0.0f};
        light = {cfg.win_w / 2.0f, static_cast<float>(cfg.win_h), mLightPosZ, 0.0f};
    }
    (void)W;
    // Both lights get the same position and target; the cut-offs are shared members too.
    mPointPosLight = light;
    mPointPosTarget = target;
    mSpotPosLight = light;
    mSpotPosTarget = target;
    mCutoffInner = cutoff;
    mCutoffOuter = outer;
    XLOGD("%s cutoffInner: %f\n", __func__, static_cast<double>(mCutoffInner));
    XLOGD("%s cutoffOuter: %f\n", __func__, static_cast<double>(mCutoffOuter));
    XLOGD("%s posLight: (%f, %f, %f)\n", __func__, static_cast<double>(light[0]), static_cast<double>(light[1]),
          static_cast<double>(light[2]));
    XLOGD("%s posTarget: (%f, %f, %f)\n", __func__, static_cast<double>(target[0]), static_cast<double>(target[1]),
          static_cast<double>(target[2]));
    return YDKResultSuccess;
}

// Estimates the light direction in the photo from source, albedo, normals and masks, and gives
// both lights the same rotation. The result goes through a local matrix, so a failure keeps the
// previous rotations.
int Lighting::calcRotateMatrix() {
    XCHECK_RET(algo::isImgValid(mRender->srcImg_small), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->albedoImg), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->normalImg), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->maskImg_small), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskFace), YDKResultInvalidParam);
    std::vector<float> m(16, 0.0f);
    const int ret = estimateLightDirection(mRender->srcImg_small, mRender->albedoImg, mRender->maskImg_small,
                                           mMaskFace, mRender->normalImg, m.data());
    if (ret != YDKResultSuccess) return ret;
    mMatPointRotate = m;
    mMatSpotRotate = m;
    return YDKResultSuccess;
}

// Copies positions, matrices and configuration into one light's parameters on the render, which
// the draw calls read. Changes to the members after this point do not reach the render until it is
// called again.
int Lighting::fillLightParams(bool spot) {
    const RelightConfig& cfg = config();
    LightParams& p = spot ? mRender->mSpotLightParams : mRender->mPointLightParams;
    const std::vector<float>& pos = spot ? mSpotPosLight : mPointPosLight;
    const std::vector<float>& target = spot ? mSpotPosTarget : mPointPosTarget;
    const std::vector<float>& rot = spot ? mMatSpotRotate : mMatPointRotate;
    // The same 2 / win_h is handed to computeSpotCutoff, so the two places have to change
    // together. win_h must not be 0.
    p.step_x = 2.0f / static_cast<float>(cfg.win_h);
    p.step_y = 2.0f / static_cast<float>(cfg.win_h);
    for (int k = 0; k < 3; ++k) {
        p.camera_position[k] = cfg.camera_position[k];
        p.light_position[k] = pos[k];
        p.target_position[k] = target[k];
    }
    std::copy(rot.begin(), rot.end(), p.m_cam);
    std::copy(mMatModel.begin(), mMatModel.end(), p.m_model);
    std::copy(mMatProj.begin(), mMatProj.end(), p.m_proj);
    p.light_intensity = cfg.light_intensity;
    p.portrait_intensity = cfg.portrait_intensity;
    p.constant_attenuation = cfg.constant_attenuation;
    p.linear_attenuation = cfg.linear_attenuation;
    p.quadratic_attenuation = cfg.quadratic_attenuation;
    p.ks = 0.125f;
    // Stored as cosines, so a wider angle is a smaller number: 20 degrees gives about 0.940 and 30
    // degrees about 0.866.
    p.cutoff = std::cos(static_cast<float>(mCutoffInner * kPi / 180.0));
    p.outer_cutoff = std::cos(static_cast<float>(mCutoffOuter * kPi / 180.0));
    return YDKResultSuccess;
}

// The size checks matter because fillLightParams copies the matrices without bounds of its own.
int Lighting::setPointLightConfig() {
    XCHECK_RET(mRender != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mPointPosLight.size() == 4, YDKResultInvalidParam);
    XCHECK_RET(mPointPosTarget.size() == 4, YDKResultInvalidParam);
    XCHECK_RET(mMatProj.size() == 16, YDKResultInvalidParam);
    XCHECK_RET(mMatModel.size() == 16, YDKResultInvalidParam);
    XCHECK_RET(mMatPointRotate.size() == 16, YDKResultInvalidParam);
    return fillLightParams(false);
}

int Lighting::setSpotLightConfig() {
    XCHECK_RET(mRender != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mSpotPosLight.size() == 4, YDKResultInvalidParam);
    XCHECK_RET(mSpotPosTarget.size() == 4, YDKResultInvalidParam);
    XCHECK_RET(mMatProj.size() == 16, YDKResultInvalidParam);
    XCHECK_RET(mMatModel.size() == 16, YDKResultInvalidParam);
    XCHECK_RET(mMatSpotRotate.size() == 16, YDKResultInvalidParam);
    return fillLightParams(true);
}

// ---------------------------------------------------------------------------------------------
// Light passes and results

int Lighting::render() { return renderPasses("Lighting::render"); }

// The scope name lets a caller time the passes under its own label. Both layers have to be drawn
// before getRenderResults reads them back.
int Lighting::renderPasses(const char* scopeName) {
    TimeTreeScope scope(scopeName);
    int retRenderPointLight = renderPointLight();
    XCHECK_SUCCESS(retRenderPointLight);
    int retRenderSpotLight = renderSpotLight();
    XCHECK_SUCCESS(retRenderSpotLight);
    return YDKResultSuccess;
}

int Lighting::renderPointLight() {
    TimeTreeScope scope("renderPointLight");
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    // Twenty floats are four corners of five values; the size is wrong if setFrameVertices has not
    // filled them.
    XCHECK_RET(mVertices.size() == 20, YDKResultInvalidParam);
    return mRender->drawPointLight(mVertices);
}

int Lighting::renderSpotLight() {
    TimeTreeScope scope("renderSpotLight");
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mVertices.size() == 20, YDKResultInvalidParam);
    warnFlatSpotCone();
    return mRender->drawSpotLight(mVertices);
}

// Warns when both cut-offs have the same cosine, which leaves no range between inner and outer
// cone. The flag lives on the render, so the warning appears once per render and not once per
// request. The pass is drawn all the same.
void Lighting::warnFlatSpotCone() const {
    const LightParams& p = mRender->mSpotLightParams;
    if (p.cutoff != p.outer_cutoff || mRender->mWarnedFlatSpotCone) return;
    mRender->mWarnedFlatSpotCone = true;
    const RelightConfig& cfg = config();
    const bool samePoint = std::equal(cfg.light_position, cfg.light_position + 3, cfg.light_target_position);
    XLOGW("%s the spot cone has zero width (cut-offs %f and %f degrees)%s: the spot layer stays dark", __func__,
          static_cast<double>(mCutoffInner), static_cast<double>(mCutoffOuter),
          samePoint ? ", LIGHT_POSITION and LIGHT_TARGET_POSITION are one point" : "");
}

// The order carries the data. getRenderResults reads the layers and makes small 8-bit copies,
// suppressOverExposure then damps the float layers, and the upload hands those to the device. The
// small copies are made before the damping, so the blend stages measure undamped light while the
// device blends damped light. blendStage1 must set its intensity and preview before blendStage2
// reads them.
int Lighting::postprocess() {
    TimeTreeScope scope("Lighting::postprocess");
    XCHECK_RET(mRender != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    mCtxOcl = mRender->mRunTime;
    int retGetRenderResults = getRenderResults();
    XCHECK_SUCCESS(retGetRenderResults);
    int retSuppressOverExposure = suppressOverExposure();
    XCHECK_SUCCESS(retSuppressOverExposure);
    int retUploadOclData = uploadOclData();
    XCHECK_SUCCESS(retUploadOclData);
    int retBlendStage1 = blendStage1();
    XCHECK_SUCCESS(retBlendStage1);
    int retBlendStage2 = blendStage2();
    XCHECK_SUCCESS(retBlendStage2);
    int retDownloadOclData = downloadOclData();
    XCHECK_SUCCESS(retDownloadOclData);
    return YDKResultSuccess;
}

int Lighting::getRenderResults() {
    TimeTreeScope scope("getRenderResults");
    XCHECK_RET(mCtxOcl != nullptr, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->srcImg_small), YDKResultInvalidParam);
    const int S = renderSize();
    const int s = mSizeSmall;
    // Drops the images of an earlier run. mLayersBorrowed is still set from that run, so the float
    // layers are only let go here, and their pixels stay with the render.
    releaseSmall(&mSpottedSmall);
    releaseSmall(&mPointedSmall);
    releaseSmall(&mSrcSmall);
    releaseFloat(&mSpottedF32);
    releaseFloat(&mPointedF32);
    allocSmall(s, s, kYIFormatR8G8B8A8, &mSpottedSmall);
    allocSmall(s, s, kYIFormatR8G8B8A8, &mPointedSmall);
    allocSmall(s, s, kYIFormatR8G8B8, &mSrcSmall);
    XCHECK_RET(algo::isImgValid(mSpottedSmall), YDKResultNoResource);
    XCHECK_RET(algo::isImgValid(mPointedSmall), YDKResultNoResource);
    XCHECK_RET(algo::isImgValid(mSrcSmall), YDKResultNoResource);
    // Kept on the render while the render size holds (the read-back writes every pixel).
    mRender->keepReadBack(mRender->mSpotReadBack, S);
    mRender->keepReadBack(mRender->mPointReadBack, S);
    // These descriptors share the render's pixels, so the later damping writes straight into the
    // render's buffers. The flag is set before the checks below, so an early return cannot lead to
    // freeing memory the render owns.
    mSpottedF32 = mRender->mSpotReadBack;
    mPointedF32 = mRender->mPointReadBack;
    mLayersBorrowed = true;
    XCHECK_RET(algo::isImgValid(mSpottedF32), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mPointedF32), YDKResultInvalidParam);
    // Rows arrive bottom first.
    int retReadSpotted = mRender->readRenderTarget(mRender->spotFramebuffer(), mSpottedF32);
    XCHECK_SUCCESS(retReadSpotted);
    int retReadPointed = mRender->readRenderTarget(mRender->pointFramebuffer(), mPointedF32);
    XCHECK_SUCCESS(retReadPointed);
    int retCreateDstBlend = mCtxOcl->createDstBlend(mPointedF32, mParamProc->dstImg.image);
    XCHECK_SUCCESS(retCreateDstBlend);
    // The device reads the damped layers where they lie (the render keeps them, and hands them back
    // to the runtime before it frees them); a device that refuses gets them written at the upload.
    if (mCtxOcl->shareBlendLayers(mSpottedF32, mPointedF32) != YDKResultSuccess) {
        XLOGD("%s light layers written to the device at the upload\n", __func__);
    }
    // Full-size 8-bit copies needed only as input to the resizes; they are released when the
    // method returns, on the error paths too. At S = 512 each takes 1 MiB.
    ScopedImg spotted8(nullptr, S, S, kYIFormatR8G8B8A8);
    ScopedImg pointed8(nullptr, S, S, kYIFormatR8G8B8A8);
    XCHECK_RET(spotted8.isValid(), YDKResultInvalidParam);
    XCHECK_RET(pointed8.isValid(), YDKResultInvalidParam);
    XLOGD("%s mSpottedF32 => [w, h, s] = [%d, %d, %d]\n", __func__, mSpottedF32.width, mSpottedF32.height,
          mSpottedF32.stride[0]);
    XLOGD("%s mPointedF32 => [w, h, s] = [%d, %d, %d]\n", __func__, mPointedF32.width, mPointedF32.height,
          mPointedF32.stride[0]);
    YImage spot8 = spotted8.image();
    YImage point8 = pointed8.image();
    // The conversion and then the three resizes run on the worker pool in row bands; every band writes
    // its own rows, as the whole-image calls would.
    std::vector<int> results;
    // A single operation converts both layers of a band, so there is one result to check. With 512
    // rows and chunks of 32 the pool gets 16 pieces.
    int retConvertBands = runRowBands(static_cast<size_t>(S), kConvertChunkRows,
                                      {[&](int32_t first, int32_t last) {
                                          YImage spotBand = rowBand(spot8, first, last);
                                          YImage pointBand = rowBand(point8, first, last);
                                          return floatRgbaToU8(rowBand(mSpottedF32, first, last),
                                                               rowBand(mPointedF32, first, last), spotBand,
                                                               pointBand, 1);
                                      }},
                                      &results);
    XCHECK_SUCCESS(retConvertBands);
    int retFloatToU8 = results[0];
    XCHECK_SUCCESS(retFloatToU8);
    const YImage& srcSmall = mRender->srcImg_small;
    // The returned operation holds references to the two images and not copies, so both must
    // outlive the runRowBands call; here they are locals and members that do.
    auto resizeBand = [](const YImage& from, YImage& to) {
        return [&from, &to](int32_t first, int32_t last) { return oziResizeRows(&from, &to, first, last, nullptr); };
    };
    // Starts only after the whole conversion is done, since a small row is computed from large
    // rows of other conversion bands. The bands count rows of the small target, and results[0] to
    // results[2] follow the order of this list.
    int retResizeBands = runRowBands(static_cast<size_t>(s), kResizeChunkRows,
                                     {resizeBand(spot8, mSpottedSmall), resizeBand(point8, mPointedSmall),
                                      resizeBand(srcSmall, mSrcSmall)},
                                     &results);
    XCHECK_SUCCESS(retResizeBands);
    int retResizeSpotted = results[0];
    XCHECK_SUCCESS(retResizeSpotted);
    int retResizePointed = results[1];
    XCHECK_SUCCESS(retResizePointed);
    int retResizeSrcImg = results[2];
    XCHECK_SUCCESS(retResizeSrcImg);
    return YDKResultSuccess;
}

// Builds two weight maps at the small size, blurs them, enlarges them to the layers' size and
// multiplies the layers by them, so less light is added where the photo is already bright. The
// point layer follows the over-bright share of the body, the spot layer that of the face.
int Lighting::suppressOverExposure() {
    TimeTreeScope scope("suppressOverExposure");
    XCHECK_RET(algo::isImgValid(mSpottedF32), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mPointedF32), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mSrcSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskSmall) && sameSize(mMaskSmall, mSrcSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskFace) && sameSize(mMaskFace, mSrcSmall), YDKResultInvalidParam);
    // The weight maps are enlarged to the small source's size and indexed with the layers' size.
    const YImage& srcSmall = mRender->srcImg_small;
    XCHECK_RET(srcSmall.width == mSpottedF32.width && srcSmall.height == mSpottedF32.height,
               YDKResultInvalidParam);
    XCHECK_RET(sameSize(mSpottedF32, mPointedF32), YDKResultInvalidParam);
    const RelightConfig& cfg = config();
    const int w = mSrcSmall.width, h = mSrcSmall.height;
    void* mem = memoryHandle();
    cv::XImage weightMapScale(mem, w, h, kYIFormatGray);
    cv::XImage weightMapSmall(mem, srcSmall.width, srcSmall.height, kYIFormatGray);
    cv::XImage weightMapScaleBlur(mem, w, h, kYIFormatGray);
    XCHECK_RET(weightMapScale.isValid(), YDKResultNoResource);
    XCHECK_RET(weightMapSmall.isValid(), YDKResultNoResource);
    XCHECK_RET(weightMapScaleBlur.isValid(), YDKResultNoResource);
    cv::XImage weightMapScale2(mem, w, h, kYIFormatGray);
    cv::XImage weightMapSmall2(mem, srcSmall.width, srcSmall.height, kYIFormatGray);
    cv::XImage weightMapScaleBlur2(mem, w, h, kYIFormatGray);
    XCHECK_RET(weightMapScale2.isValid(), YDKResultNoResource);
    XCHECK_RET(weightMapSmall2.isValid(), YDKResultNoResource);
    XCHECK_RET(weightMapScaleBlur2.isValid(), YDKResultNoResource);
    XLOGD("%s suppressMaxValue: %d \n", __func__, cfg.suppress_maxvalue);
    lighting_rules::SuppressWeights sw;
    int ret = lighting_rules::suppressWeights(mSrcSmall, mMaskSmall, mMaskFace, cfg.suppress_maxvalue,
                                              cfg.light_weight_param_a1, cfg.light_weight_param_a2,
                                              cfg.light_weight_param_b1, cfg.light_weight_param_b2, &sw);
    if (ret != YDKResultSuccess) return ret;
    YImage& map1 = weightMapScale;
    YImage& map2 = weightMapScale2;
    // The two maps share weightA and differ in the B weight: the body's here, the face's in the
    // second map.
    ret = lighting_rules::fillWeightMap(mSrcSmall, mMaskSmall, sw.weightA, sw.weightB, &map1);
    if (ret != YDKResultSuccess) return ret;
    ret = lighting_rules::fillWeightMap(mSrcSmall, mMaskSmall, sw.weightA, sw.weightBFace, &map2);
    if (ret != YDKResultSuccess) return ret;
    YImage& blur1 = weightMapScaleBlur;
    YImage& blur2 = weightMapScaleBlur2;
    YImage& small1 = weightMapSmall;
    YImage& small2 = weightMapSmall2;
    int retSuppressBeizer = YDKResultSuccess;
    // The body runs once; break serves as a jump to the common check below, after the failed step
    // has logged its own line.
    do {
        // Blurring before enlarging softens the jump from masked weights to the 255 outside, which
        // would otherwise show as an edge in the light.
        int retBlurWeightMap = oziBoxBlurV1Rows(&map1, &blur1, 3, 0, h);
        if (retBlurWeightMap != YDKResultSuccess) {
            XLOG_CHECK_FAILED("retBlurWeightMap == YDKResultSuccess");
            retSuppressBeizer = retBlurWeightMap;
            break;
        }
        int retResizeWeightMap = oziResize(&blur1, &small1, nullptr);
        if (retResizeWeightMap != YDKResultSuccess) {
            XLOG_CHECK_FAILED("retResizeWeightMap == YDKResultSuccess");
            retSuppressBeizer = retResizeWeightMap;
            break;
        }
        int retBlurWeightMap2 = oziBoxBlurV1Rows(&map2, &blur2, 3, 0, h);
        if (retBlurWeightMap2 != YDKResultSuccess) {
            XLOG_CHECK_FAILED("retBlurWeightMap2 == YDKResultSuccess");
            retSuppressBeizer = retBlurWeightMap2;
            break;
        }
        int retResizeWeightMap2 = oziResize(&blur2, &small2, nullptr);
        if (retResizeWeightMap2 != YDKResultSuccess) {
            XLOG_CHECK_FAILED("retResizeWeightMap2 == YDKResultSuccess");
            retSuppressBeizer = retResizeWeightMap2;
            break;
        }
    } while (false);
    XCHECK_SUCCESS(retSuppressBeizer);
    // Damping comes last, so a failure in the steps above leaves the layers untouched. It changes
    // the pixels in place and must happen once per read-back.
    ret = lighting_rules::dampLayer(&mPointedF32, small1);
    if (ret != YDKResultSuccess) return ret;
    ret = lighting_rules::dampLayer(&mSpottedF32, small2);
    if (ret != YDKResultSuccess) return ret;
    return YDKResultSuccess;
}

// Has to follow suppressOverExposure, or the device would receive the layers undamped.
int Lighting::uploadOclData() {
    TimeTreeScope scope("uploadOclData");
    XCHECK_RET(algo::isImgValid(mSpottedF32), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mPointedF32), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mParamProc->srcImg.image), YDKResultInvalidParam);
    XCHECK_RET(mCtxOcl != nullptr, YDKResultInvalidState);
    return mCtxOcl->uploadBlendLayers(mSpottedF32, mPointedF32);
}

// Fixes the face mask and the face brightness ratio, so the stages differ in image, light layer,
// region mask and saturation ratio. The ratios are members set by startStage1, which must run
// first. Both outputs are set to 0 before the call.
void Lighting::intensityBounds(const YImage& image, const YImage& light, const YImage& mask, float saturationRatio,
                               float* intensityS, float* intensityB) const {
    *intensityS = 0;
    *intensityB = 0;
    get_intensity_by_bright_bound(image, light, mask, mMaskFace, *intensityS, *intensityB, 252,
                                  mValFaceBrightnessRatio, saturationRatio);
}

// Measures the spot layer against mStage1, which already contains the point light, so the bounds
// describe the room left after stage one. caller only labels the log lines.
void Lighting::spotBounds(const char* caller, float* intensityS2, float* intensityB2) const {
    intensityBounds(mStage1, mSpottedSmall, mMaskFace, mValFaceSaturationRatio, intensityS2, intensityB2);
    XLOGD("%s stage2 dst_rotate = %d\n", caller, lighting_rules::dstRotation(mParamProc->rotation));
    XLOGD("%s stage2 intensity[s2, b2] = [%f, %f]\n", caller, static_cast<double>(*intensityS2),
          static_cast<double>(*intensityB2));
    XLOGD("%s stage2 increaseRatio[B, S] = [%f, %f]\n", caller, static_cast<double>(mValFaceBrightnessRatio),
          static_cast<double>(mValFaceSaturationRatio));
}

// Blends the point layer over the small source on the CPU with mLightIntensity1, so that intensity
// must be set before. The result is a small preview for the measurements of stage two; the
// full-size blend runs on the device.
int Lighting::makeStage1() {
    allocSmall(mSizeSmall, mSizeSmall, kYIFormatR8G8B8, &mStage1);
    XCHECK_RET(algo::isImgValid(mStage1), YDKResultNoResource);
    return shadeBlendRgb(mMaskSmall, mSrcSmall, mStage1, mPointedSmall, mLightIntensity1);
}

int Lighting::checkStage1Inputs(bool withFaceMask) const {
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mSrcSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mSpottedSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mPointedSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskSmall), YDKResultInvalidParam);
    if (withFaceMask) XCHECK_RET(algo::isImgValid(mMaskFace), YDKResultInvalidParam);
    return YDKResultSuccess;
}

// Loads the ratios that intensityBounds reads and one intensity limit. The pointer to member lets
// the caller choose which configuration field supplies the limit, without a copy of this method
// for each.
int Lighting::startStage1(bool withFaceMask, float RelightConfig::*boundary) {
    int ret = checkStage1Inputs(withFaceMask);
    if (ret != YDKResultSuccess) return ret;
    const RelightConfig& cfg = config();
    mValFullSaturationRatio = cfg.full_saturation_increase_ratio;
    mValFaceSaturationRatio = cfg.face_saturation_increase_ratio;
    mValFaceBrightnessRatio = cfg.face_brightness_increase_ratio;
    mValLightIntensityBoundary = cfg.*boundary;
    return YDKResultSuccess;
}

// Draws either layer with the point light's program. The spot layer keeps its own parameters and
// framebuffer, so the read-back finds it in the usual place.
int Lighting::drawWithPointProgram(bool spotLayer) {
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mVertices.size() == 20, YDKResultInvalidParam);
    return spotLayer ? mRender->drawPointLightTo(mVertices, mRender->mSpotLightParams, mRender->spotFramebuffer())
                     : mRender->drawPointLightTo(mVertices, mRender->mPointLightParams, mRender->pointFramebuffer());
}

int Lighting::checkStage2Inputs() const {
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mStage1), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mSpottedSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskFace), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mSpottedF32), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mParamProc->dstImg.image), YDKResultInvalidParam);
    XCHECK_RET(mCtxOcl != nullptr, YDKResultInvalidState);
    return YDKResultSuccess;
}

// Turns the layers back to the source's orientation on the device, then blends them there. With
// bothLayers the two intensities are used; otherwise only mLightIntensity1 is passed.
int Lighting::rotateAndBlend(bool bothLayers) {
    const int dstRotate = lighting_rules::dstRotation(mParamProc->rotation);
    const YImage& src = mParamProc->srcImg.image;
    const YImage& dst = mParamProc->dstImg.image;
    const int nv21 = dst.format == kYIFormatNV21 ? 1 : 0;
    const int S = renderSize();
    XLOGD("%s mSpottedF32.width = %d\n", __func__, mSpottedF32.width);
    XLOGD("%s mSpottedF32.height = %d\n", __func__, mSpottedF32.height);
    XLOGD("%s dst_rotate = %d\n", __func__, dstRotate);
    // The layers were drawn upright while source and destination keep their own orientation, so a
    // request with rotation 90 needs a turn of 270. This must precede the blend.
    int retRotateSpotted = mCtxOcl->runRotate(mSpottedF32.width, mSpottedF32.height, dstRotate, false);
    XCHECK_SUCCESS(retRotateSpotted);
    int retBlendOcl = bothLayers
                          ? mCtxOcl->runBlendingV1(src.width, src.height, S, src.stride[0], src.stride[1], dst.stride[0],
                                                   dst.stride[1], mLightIntensity1, mLightIntensity2, nv21, true)
                          : mCtxOcl->runBlendingV2(src.width, src.height, S, src.stride[0], src.stride[1], dst.stride[0],
                                                   dst.stride[1], mLightIntensity1, nv21, true);
    XCHECK_SUCCESS(retBlendOcl);
    return retBlendOcl;
}

// Maps an upright point the way calcCutoffAndPosition does: model matrix first, then y reversed.
// With a plain scale of 0.25 and win_h 1024, (1200, 875) becomes (300, 218.75) and then (300,
// 805.25).
std::vector<float> Lighting::toWindow(float x, float y, float z) const {
    const float* m = mMatModel.data();
    std::vector<float> out(4, 0.0f);
    for (int r = 0; r < 4; ++r) out[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r] * 1.0f;
    out[1] = static_cast<float>(config().win_h) - out[1];
    return out;
}

// Reads outline point 101, so at least 102 points must be present. The point is in source
// orientation and is turned upright to match the rectangles and the model matrix.
int Lighting::noseTipUpright(float* x, float* y) const {
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mParamProc->faces.outlines != nullptr && mParamProc->faces.numCoordsOutline > 101,
               YDKResultInvalidParam);
    const YPoint& p = mParamProc->faces.outlines[101];
    const YImage& src = mParamProc->srcImg.image;
    lighting_rules::uprightPoint(mParamProc->rotation, src.width, src.height, p.x, p.y, x, y);
    return YDKResultSuccess;
}

// Puts both lights over the outline point instead of the rectangle's upper part and leaves the
// cut-offs alone. It takes effect only if the light configurations are written afterwards. All
// values are computed before any is stored, so a failure keeps the earlier positions.
int Lighting::placeLightsAtOutlinePoint() {
    XCHECK_RET(!mRectFace.empty(), YDKResultInvalidParam);
    XCHECK_RET(mSizeSrcW > 0, YDKResultInvalidParam);
    XCHECK_RET(mSizeSrcH > 0, YDKResultInvalidParam);
    // calcPMMatrices has to run before this: the constructor already sizes the matrix to 16 zeros,
    // which would send each point to x = 0 and y = win_h.
    XCHECK_RET(mMatModel.size() == 16, YDKResultInvalidParam);
    float x = 0, y = 0;
    int retNoseTip = noseTipUpright(&x, &y);
    if (retNoseTip != YDKResultSuccess) return retNoseTip;
    const std::vector<float> target = toWindow(x, y, -0.01f);
    const std::vector<float> light = toWindow(x, y, mLightPosZ);
    mPointPosLight = light;
    mSpotPosLight = light;
    mPointPosTarget = target;
    mSpotPosTarget = target;
    return YDKResultSuccess;
}

// Chooses the point light's intensity from the small images and makes the preview for stage two.
// Nothing is blended on the device yet.
int Lighting::blendStage1() {
    TimeTreeScope scope("blendStage1");
    // Two or more faces use their own limit. The face mask is not asked for here, though
    // intensityBounds passes it on; getFaceMask has made it during prepare.
    int ret = startStage1(false, faceCount() >= 2 ? &RelightConfig::light_intensity_boundary_multi
                                                  : &RelightConfig::light_intensity_boundary);
    if (ret != YDKResultSuccess) return ret;
    float intensityS1 = 0, intensityB1 = 0;
    intensityBounds(mSrcSmall, mPointedSmall, mMaskSmall, mValFullSaturationRatio, &intensityS1, &intensityB1);
    XLOGD("%s intensity_s1: %f, intensity_b1: %f\n", __func__, static_cast<double>(intensityS1),
          static_cast<double>(intensityB1));
    // The smallest of the three wins: bounds 0.9 and 0.7 with a limit of 0.6 give 0.6.
    mLightIntensity1 = std::min(std::min(intensityS1, intensityB1), mValLightIntensityBoundary);
    XLOGD("%s mLightIntensity1: %f\n", __func__, static_cast<double>(mLightIntensity1));
    return makeStage1();
}

// With one face it adds the spot light, with its intensity taken from the preview; otherwise it
// blends the point light alone, although the spot layer was drawn and read back.
int Lighting::blendStage2() {
    TimeTreeScope scope("blendStage2");
    int ret = checkStage2Inputs();
    if (ret != YDKResultSuccess) return ret;
    if (faceCount() == 1) {
        float intensityS2 = 0, intensityB2 = 0;
        spotBounds(__func__, &intensityS2, &intensityB2);
        const float outperforming = computeRegionScaleRatios(mStage1, mMaskSmall, mMaskFace);
        const lighting_rules::Stage2Result r = lighting_rules::stage2OneFace(
            mLightIntensity1, intensityS2, intensityB2, outperforming, mValLightIntensityBoundary);
        // Both values must be stored before rotateAndBlend, which reads the members. Stage two may
        // have halved the first intensity; the preview is not remade for it.
        mLightIntensity1 = r.intensity1;
        mLightIntensity2 = r.intensity2;
        return rotateAndBlend(true);
    }
    return rotateAndBlend(false);
}

// The finished picture lies on the device until this copies it into the request's destination
// image, so it has to follow the blend.
int Lighting::downloadOclData() {
    TimeTreeScope scope("downloadOclData");
    XCHECK_RET(mCtxOcl != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mParamProc->dstImg.image), YDKResultInvalidParam);
    int retDownloadOcl = mCtxOcl->downloadDstBlend(mParamProc->dstImg.image);
    XCHECK_SUCCESS(retDownloadOcl);
    return YDKResultSuccess;
}
