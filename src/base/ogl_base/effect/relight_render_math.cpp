/*
 * Turns pixel statistics and scene geometry into the numbers that the relight passes need:
 * matrices, cone angles, gains and weights. The functions keep no state between calls and write
 * their results into storage the caller provides. Those that read images first test each plane
 * with covers, then address bytes through pixel, which checks nothing itself.
 * estimateLightDirection takes its weights from rgbToLightness and its result from
 * eulerRotationMatrix, so a change to either one shifts the estimated light.
 */
#include "base/ogl_base/effect/relight_render_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "log/xlog.h"
#include "utils/qmr_log.h"

namespace {

constexpr const char* kModule = "PH4XRELIGHT";
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kYawLimit = 1.4835298641951802;  // 85 degrees

// The offset is worked out in 64 bits, so row times pitch cannot overflow an int on a large plane.
// Row and column are taken unchecked: callers must first have passed the image through covers with
// the range they will read.
inline const uint8_t* pixel(const YImage& img, int32_t row, int32_t col, int bytes) {
    return img.data[0] + static_cast<int64_t>(row) * img.stride[0] + static_cast<int64_t>(col) * bytes;
}

// True when img has its first plane and holds `cols` x `rows` pixels of `bytes` bytes.
bool covers(const YImage& img, int32_t cols, int32_t rows, int bytes) {
    // The pitch is tested against the image's own width, not against cols, so overlapping rows are
    // refused even when a narrow part is read. An RGB row of 100 pixels needs a pitch of at least
    // 300. Negative pitches are refused because pixel counts rows forward from data[0].
    return img.data[0] != nullptr && img.width >= cols && img.height >= rows && img.stride[0] >= 0 &&
           static_cast<int64_t>(img.stride[0]) >= static_cast<int64_t>(img.width) * bytes;
}

inline double clampUnit(double v) { return std::min(1.0, std::max(-1.0, v)); }

}  // namespace

// Each pair of bounds must differ, since the differences are divisors. With left 0 and right 200,
// out[0] is 0.01 and out[12] is -1, so x = 0 lands on -1 and x = 200 on 1. The minus in out[10]
// puts z = -nearZ on -1 and z = -farZ on 1, as OpenGL clip space expects.
void orthoMatrix(float out[16], float left, float right, float bottom, float top, float nearZ, float farZ) {
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = 2.f / (right - left);
    out[5] = 2.f / (top - bottom);
    out[10] = -2.f / (farZ - nearZ);
    out[12] = -(right + left) / (right - left);
    out[13] = -(top + bottom) / (top - bottom);
    out[14] = -(farZ + nearZ) / (farZ - nearZ);
    out[15] = 1.f;
}

void imageFitMatrix(int winW, int winH, const float size[2], float out[16]) {
    const float s = static_cast<float>(winH) / size[1];
    // A 1000 x 800 window and a 400 x 400 image give s = 2 and tx = (1000 - 800) / 2 = 100. An
    // image wider than the window after scaling gets a negative tx and runs over equally on both
    // sides. size[1] must not be zero.
    const float tx = (static_cast<float>(winW) - size[0] * s) * 0.5f;
    // The translation by tx after the scale diag(s, s, 1, 1).
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = s;
    out[5] = s;
    out[10] = 1.f;
    out[15] = 1.f;
    out[12] = tx;
}

// For column vectors the product turns by c about y first, then by b about z, then by a about x,
// so the order matters once two angles are non-zero. With a = b = 0 the +z axis, held in out[8] to
// out[10], goes to (-sin c, 0, cos c); estimateLightDirection depends on that sign.
void eulerRotationMatrix(float out[16], float a, float b, float c) {
    const float ca = std::cos(a), sa = std::sin(a);
    const float cb = std::cos(b), sb = std::sin(b);
    const float cc = std::cos(c), sc = std::sin(c);
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = cb * cc;
    out[1] = sa * sc - ca * sb * cc;
    out[2] = ca * sc + sa * sb * cc;
    out[4] = sb;
    out[5] = ca * cb;
    out[6] = -sa * cb;
    out[8] = -cb * sc;
    out[9] = sa * cc + ca * sb * sc;
    out[10] = ca * cc - sa * sb * sc;
    out[15] = 1.f;
}

void computeSpotCutoff(const RelightConfig& config, const int32_t rect[4], const float light[3],
                       const float target[3], float& innerCutoff, float& outerCutoff, float scale, float stepX,
                       float stepY) {
    // The sides in 64 bits: a rectangle may span more than the 32-bit range.
    const int64_t side = std::max(static_cast<int64_t>(rect[2]) - rect[0], static_cast<int64_t>(rect[3]) - rect[1]);
    // The longer side counts: a 200 x 100 rectangle at scale 1 gives half = 100.
    const float half = static_cast<float>(side) * scale * 0.5f;
    const float lx = light[0] * stepX - 1.f;
    const float ly = light[1] * stepY - 1.f;
    const float tx = target[0] * stepX - 1.f;
    const float ty = target[1] * stepY - 1.f;
    // The edge point is moved along x alone and shares y and z with the target. Depth enters as
    // given, without a step factor.
    const float ex = (target[0] + half) * stepX - 1.f;
    const float dz = light[2] - target[2];
    const float u[3] = {lx - tx, ly - ty, dz};  // target centre to light
    const float v[3] = {lx - ex, ly - ty, dz};  // face edge to light
    const float dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    const float lengths = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                          std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Rounding can carry the cosine just past 1; a zero-length side has no angle.
    const double cosine = lengths > 0.f ? clampUnit(static_cast<double>(dot / lengths)) : 1.0;
    // With the light straight in front of the target at a depth difference of 1, and half * stepX
    // = 1, u is (0, 0, 1) and v is (-1, 0, 1). The cosine is then 0.7071 and theta 45, so a
    // cutoff_ratio of 0.5 yields 22.5 degrees.
    const float theta = static_cast<float>(std::acos(cosine) * kRadToDeg);
    innerCutoff = config.cutoff_ratio * theta;
    outerCutoff = config.outer_cutoff_ratio_face * theta;
    QMR_LOGD(kModule, "mConfig.cutoff_ratio: %f, mConfig.outer_cutoff_ratio_face: %f \n", config.cutoff_ratio,
             config.outer_cutoff_ratio_face);
    QMR_LOGD(kModule, "cutoff: %f, outer_cutoff_face: %f, outer_cutoff_full: %f, theta: %f \n", innerCutoff,
             outerCutoff, 6.f * theta, theta);
}

void rgbToLightness(float& out, float R, float G, float B) {
    // Undoes the display gamma on a channel scaled to 0 to 1: a straight line near black, a power
    // curve above it.
    auto linear = [](float c) {
        const float v = c / 255.f;
        return v < 0.039000999f ? v * 0.076995999f : std::pow(v * 0.94799799f + 0.052002002f, 2.3999939f);
    };
    float Y = 0.229f * linear(R) + 0.6917f * linear(G) + 0.0793f * linear(B);
    Y = Y * 100.f / 100.f;
    // A line replaces the cube root near black, where the root's slope grows without bound. White
    // has Y = 1 and f = 1, hence lightness 100. Black gives 116 * 0.13793 - 16 = -0.00012, which
    // is why the lower clamp is needed.
    const double f = Y > 0.0088565f ? std::pow(static_cast<double>(Y), 1.0 / 3.0) : 7.7871 * Y + 0.13793;
    out = static_cast<float>(std::min(100.0, std::max(0.0, 116.0 * f - 16.0)));
}

int estimateLightDirection(const YImage& src, const YImage& albedo, const YImage& mask, const YImage& face,
                           const YImage& normal, float out[16]) {
    const int32_t W = mask.width, H = mask.height;
    QMR_CHECK_RET(kModule, W > 0 && H > 0 && covers(mask, W, H, 1), YDKResultInvalidParam);
    // The loop reads face at (r / 2, c / 2), so odd sizes need the half rounded up: for W = 5 the
    // last column is 4 / 2 = 2, which takes 3 columns.
    QMR_CHECK_RET(kModule, covers(face, (W + 1) / 2, (H + 1) / 2, 1), YDKResultInvalidParam);
    QMR_CHECK_RET(kModule, covers(src, W, H, 3), YDKResultInvalidParam);
    QMR_CHECK_RET(kModule, covers(albedo, W, H, 3), YDKResultInvalidParam);
    QMR_CHECK_RET(kModule, covers(normal, W, H, 3), YDKResultInvalidParam);

    // The shadow of each pixel goes straight into the sums.
    float shadowSum = 1e-7f, nX = 1e-7f, nY = 0.f, nZ = 0.f;
    for (int32_t r = 0; r < H; ++r) {
        for (int32_t c = 0; c < W; ++c) {
            if (*pixel(mask, r, c, 1) == 0 || *pixel(face, r / 2, c / 2, 1) == 0) continue;
            const uint8_t* s = pixel(src, r, c, 3);
            const uint8_t* a = pixel(albedo, r, c, 3);
            float ls, la;
            rgbToLightness(ls, s[0], s[1], s[2]);
            rgbToLightness(la, a[0], a[1], a[2]);
            // The 1e-8 covers a black albedo. A lightness of 30 over an albedo of 60 gives a ratio
            // and a shadow of 0.5; a source brighter than its albedo gives shadow 0 and adds
            // nothing to the sums.
            const double ratio = (ls / 255.0) / (la / 255.0 + 1e-8);
            const float shadow = static_cast<float>(std::min(1.0, std::max(0.0, 1.0 - ratio)));
            const uint8_t* n = pixel(normal, r, c, 3);
            shadowSum += shadow;
            nX += shadow * n[0] / 255.f;
            nY += shadow * n[1] / 255.f;
            nZ += shadow * n[2] / 255.f;
        }
    }
    QMR_LOGD(kModule, "normal_sum: %f, %f, %f \n", nX, nY, nZ);
    QMR_LOGD(kModule, "shadow_sum: %f, %f, %f \n", shadowSum, shadowSum, shadowSum);

    // Normal bytes 0 to 255 stand for -1 to 1, hence 2 * mean - 1. The 1e-7 seed keeps the divisor
    // above zero. When no pixel adds shadow, the seeds alone yield (1, -1, -1), whose yaw of 135
    // degrees ends up at the -85 degree limit.
    float n[3] = {2.f * nX / shadowSum - 1.f, 2.f * nY / shadowSum - 1.f, 2.f * nZ / shadowSum - 1.f};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0.f) {
        for (float& v : n) v /= length;
    }
    QMR_LOGD(kModule, "normal_avg: %f, %f, %f \n", n[0], n[1], n[2]);
    // A zero mean normal points nowhere: yaw and pitch 0.
    float yaw = length > 0.f ? std::atan2(n[0], n[2]) : 0.f;
    // Pitch is worked out for the log; the matrix below is built from yaw alone.
    const float pitch = length > 0.f ? static_cast<float>(std::asin(clampUnit(n[1]))) : 0.f;
    QMR_LOGD(kModule, "before yaw: %f, pitch: %f \n", yaw, pitch);
    // Since eulerRotationMatrix sends +z to (-sin c, 0, cos c), the minus makes that axis lean to
    // the same side as the mean normal, 1.2 times as far. A yaw of 30 degrees becomes -36; from
    // about 70.8 degrees on, the limit takes over.
    yaw = static_cast<float>(std::min(kYawLimit, std::max(-kYawLimit, -1.2 * static_cast<double>(yaw))));
    QMR_LOGD(kModule, "after yaw: %f, pitch: %f \n", yaw, 0.0);
    eulerRotationMatrix(out, 0.f, 0.f, yaw);
    return YDKResultSuccess;
}

// width and height are those of the frame before the turn. Each case picks the edges so that an
// ordered rectangle stays ordered. In a 100 x 200 frame, (10, 20, 30, 60) becomes (140, 10, 180,
// 30) when turned by 90 and (20, 70, 60, 90) when turned by 270.
void rotateFaceRect(int32_t rect[4], int rotation, int32_t width, int32_t height) {
    // The edges are copied first because the cases overwrite rect while they still need its old
    // values.
    const int32_t l = rect[0], t = rect[1], r = rect[2], b = rect[3];
    // side - v in 64 bits: a coordinate near the 32-bit limits (a face record far off the frame)
    // saturates at the nearest limit instead of wrapping round.
    auto flip = [](int32_t side, int32_t v) {
        const int64_t d = static_cast<int64_t>(side) - v;
        return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(d, std::numeric_limits<int32_t>::min()),
                                                      std::numeric_limits<int32_t>::max()));
    };
    switch (rotation) {
        case 90:
            rect[0] = flip(height, b), rect[1] = l, rect[2] = flip(height, t), rect[3] = r;
            break;
        case 180:
            rect[0] = flip(width, r), rect[1] = flip(height, b), rect[2] = flip(width, l), rect[3] = flip(height, t);
            break;
        case 270:
            rect[0] = t, rect[1] = flip(width, r), rect[2] = b, rect[3] = flip(width, l);
            break;
        default:
            // 0 is the upright frame: the rectangle stands as it is. Only another value is an error.
            if (rotation != 0) QMR_LOGE(kModule, "rotate(=%d) is not 90/180/270!\n", rotation);
            break;
    }
}

// Works in three passes: a histogram of the masked channel values, then the light found where the
// image holds the chosen value, then the means over the face. intensityS is written before the
// face pass starts.
int get_intensity_by_bright_bound(const YImage& image, const YImage& light, const YImage& mask, const YImage& face,
                                  float& intensityS, float& intensityB, int threshold, float brightnessRatio,
                                  float saturationRatio) {
    const int32_t W = mask.width, H = mask.height;
    XCHECK_RET(W > 0 && H > 0 && covers(mask, W, H, 1), YDKResultInvalidParam);
    XCHECK_RET(face.width == W && face.height == H && covers(face, W, H, 1), YDKResultInvalidParam);
    XCHECK_RET(covers(image, W, H, 3), YDKResultInvalidParam);
    XCHECK_RET(covers(light, W, H, 4), YDKResultInvalidParam);
    // The light layer comes from a read-back: mask row i is its row H - 1 - i.
    auto lightAt = [&](int32_t r, int32_t c) { return pixel(light, H - 1 - r, c, 4); };

    int total = 0, thresholdCount = 0;
    int64_t histogram[256] = {};
    for (int32_t r = 0; r < H; ++r) {
        for (int32_t c = 0; c < W; ++c) {
            if (*pixel(mask, r, c, 1) == 0) continue;
            const uint8_t* p = pixel(image, r, c, 3);
            // Counts are in channel values, three a pixel, and the three channels share one
            // histogram.
            total += 3;
            for (int k = 0; k < 3; ++k) {
                thresholdCount += p[k] > threshold ? 1 : 0;
                ++histogram[p[k]];
            }
        }
    }
    XLOGI("total_count: %d, threshold_count: %d", total, thresholdCount);
    XLOGI("threshold: %d ", threshold);

    // The 1e-8 lets an empty mask give ratio 0 instead of dividing by zero.
    const float ratio = static_cast<float>(thresholdCount / (total + 1e-8));
    XLOGI("saturation_ratio: %f", ratio);
    if (ratio > 0.5f) {
        XLOGE("saturation_ratio %f > 0.5, return ", ratio);
        intensityS = 0.f;
        intensityB = 0.f;
        return YDKResultSuccess;
    }
    // With total 3000 and both shares 0.25 this is 1500, so bin becomes the smallest value with at
    // least 1500 values at or below it. If the shares add up to 1 or more, the search stops at bin
    // 0, whether or not a pixel holds 0.
    const int countThreshold = static_cast<int>((1.f - (ratio + saturationRatio)) * static_cast<float>(total));
    XLOGI("count_threshold: %d ", countThreshold);

    int bin = 0;
    int64_t cumulative = 0;
    for (int k = 0; k < 256; ++k) {
        cumulative += histogram[k];
        if (cumulative >= countThreshold) {
            bin = k;
            XLOGI("sat_bound_count_bin: %d", bin);
            break;
        }
    }

    int matchCount = 0, minimum = 255;
    double matchSum = 0.0, lightSum = 0.0;
    for (int32_t r = 0; r < H; ++r) {
        for (int32_t c = 0; c < W; ++c) {
            if (*pixel(mask, r, c, 1) == 0) continue;
            const uint8_t* p = pixel(image, r, c, 3);
            const uint8_t* l = lightAt(r, c);
            for (int k = 0; k < 3; ++k) {
                if (p[k] != bin) continue;
                ++matchCount;
                matchSum += p[k];
                lightSum += l[k];
                minimum = std::min(minimum, static_cast<int>(p[k]));
            }
        }
    }
    // Just the values equal to bin were gathered, so minimum is bin itself, or still 255 when
    // nothing matched, as with an empty mask. For a threshold up to 255 that second case returns
    // here too.
    const int remainingSat = threshold - minimum;
    if (remainingSat <= 0) return YDKResultSuccess;
    const float lightLevel = static_cast<float>(lightSum / (matchCount + 1e-8));
    // With bin 200, threshold 240 and a mean light of 80 at the matching values, the gain is 40 /
    // 80 = 0.5.
    const float s = static_cast<float>(remainingSat / (lightLevel + 1e-8));
    intensityS = s;
    // The first two lines print each other's value under their labels.
    XLOGI("match_count: %f", matchSum);
    XLOGI("match_sum: %d", matchCount);
    XLOGI("light_count: %f", lightSum);
    XLOGI("remaining_sat: %f, light_level: %f, intensity_s: %f ", static_cast<double>(remainingSat), lightLevel, s);
    XLOGI("get_intensity_by_bright_bound entry ");

    int count = 0;
    double imageSum = 0.0, layerSum = 0.0;
    for (int32_t r = 0; r < H; ++r) {
        for (int32_t c = 0; c < W; ++c) {
            if (*pixel(face, r, c, 1) == 0) continue;
            const uint8_t* p = pixel(image, r, c, 3);
            const uint8_t* l = lightAt(r, c);
            count += 3;
            imageSum += p[0] + p[1] + p[2];
            layerSum += l[0] + l[1] + l[2];
        }
    }
    XLOGI("sum_image: %f, sum_light: %f total_count: %d", imageSum, layerSum, count);
    double avgImage = imageSum, avgLight = layerSum;
    // An empty face mask leaves both sums at 0, which carries through to intensityB = 0.
    if (count != 0) {
        avgImage = imageSum / count;
        avgLight = layerSum / count;
    }
    XLOGI("avg_image: %f, avg_light: %f ", avgImage, avgLight);
    const float X = static_cast<float>(avgImage / 255.0);
    // The polynomial falls from 2 at X = 0 to 1 at X = 1, so darker faces are lifted by a larger
    // factor; the floor of 1 keeps the target from dropping below the present mean. With X = 0.5
    // and brightnessRatio 1, Y is 1.25: the mean should go from 127.5 to 159.375, and a light mean
    // of 63.75 gives b = 0.5.
    const float Y = std::max((X * X - 2.f * X + 2.f) * brightnessRatio, 1.f);
    XLOGI("X: %f, Y: %f ", X, Y);
    double b = (static_cast<double>(X) * Y * 255.0 - avgImage) / (avgLight + 1e-8);
    if (b <= 0.0) b = 0.0;
    intensityB = static_cast<float>(b);
    XLOGI("intensity: %f ", intensityB);
    return YDKResultSuccess;
}

float computeRegionScaleRatios(const YImage& image, const YImage& mask, const YImage& face) {
    const int32_t W = image.width, H = image.height;
    XCHECK_RET(W > 0 && H > 0 && covers(image, W, H, 3), 0.f);
    XCHECK_RET(covers(mask, W, H, 1), 0.f);
    XCHECK_RET(covers(face, W, H, 1), 0.f);

    double fgSum = 0, bgSum = 0, faceSum = 0, fgNoFaceSum = 0;
    int64_t fgCount = 0, bgCount = 0, faceCount = 0, fgNoFaceCount = 0;
    for (int32_t r = 0; r < H; ++r) {
        for (int32_t c = 0; c < W; ++c) {
            const uint8_t* p = pixel(image, r, c, 3);
            const float h = static_cast<float>(p[0] + p[1] + p[2]);
            // Mask values count from 129 up here, while the functions above accept any non-zero
            // value.
            const bool body = *pixel(mask, r, c, 1) > 128;
            if (body) {
                fgSum += h, fgCount += 3;
            } else {
                bgSum += h, bgCount += 3;
            }
            // The face test is independent of the body test: a face pixel outside the body enters
            // both the face and the background sums.
            if (*pixel(face, r, c, 1) > 128) {
                faceSum += h, faceCount += 3;
            } else if (body) {
                fgNoFaceSum += h, fgNoFaceCount += 3;
            }
        }
    }
    // An empty region averages 0. Without face pixels both ratios are 0 and so is the result; with
    // an empty background faceToBg becomes huge for any face that is not black, and faceToBody
    // decides.
    auto average = [](double sum, int64_t count) { return sum / static_cast<double>(count == 0 ? 1 : count); };
    const double bgAvg = average(bgSum, bgCount), fgAvg = average(fgSum, fgCount);
    const double faceAvg = average(faceSum, faceCount), fgNoFaceAvg = average(fgNoFaceSum, fgNoFaceCount);
    XLOGD("bg_scale_image_avg: %f ", bgAvg);
    XLOGD("fg_scale_image_avg: %f ", fgAvg);
    XLOGD("face_scale_image_avg: %f ", faceAvg);
    XLOGD("fgnoface_scale_image_avg: %f ", fgNoFaceAvg);
    const float faceToBg = static_cast<float>(faceAvg / (bgAvg + 1e-8));
    const float faceToBody = static_cast<float>(faceAvg / (fgNoFaceAvg + 1e-8));
    XLOGD("face_to_bg_ratio: %f ", faceToBg);
    XLOGD("face_to_body_ratio: %f ", faceToBody);
    if (!(faceToBg > 0.8f && faceToBody > 0.8f)) return 0.f;
    const float r = std::min(faceToBg, faceToBody);
    // A smaller ratio of 1.0 gives (1.0 - 0.8) / 0.4 = 0.5, and 1.2 or more gives 1.
    const float outperforming = std::min(1.f, std::max(0.f, (std::min(r, 1.2f) - 0.8f) / 0.40000004f));
    XLOGD("FACE_OUTPERFORMING ENABLE, outperforming: %f ", outperforming);
    return outperforming;
}
