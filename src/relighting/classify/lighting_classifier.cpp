/*
 * Sorts the light on a face into "butterfly", "rembrandt", "strong" or "default" from a photo, its
 * albedo, its normals and two masks. init shrinks these five inputs to square work images of one
 * size, and classify, which needs a successful init first, works only on those copies. Inside
 * classify the order is fixed: the mean brightness shapes the contrast curve, the curve's output
 * feeds the Gini and spread measures, and the specular map feeds the highlight's position and
 * angle. The steps leave their numbers in mStats, which decideLightingType weighs against the
 * requested face rectangle and pose. rectInUprightImage stands apart from this state and maps a
 * rectangle from a rotated frame into the upright image.
 */
#include "relighting/classify/lighting_classifier.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "cv/img_algo.h"
#include "framework/time_tree_scope.h"
#include "framework/xthread_flow.h"
#include "image/qmr_image_ops.h"
#include "log/xlog.h"
#include "ozi_resize.h"
#include "relighting/classify/debug_helper.h"
#include "utils/qmr_time.h"

namespace {

// Degrees per radian. The yaw is kept in radians, while the limits in decideLightingType and the
// debug text are in degrees.
constexpr double kRadToDeg = 57.29577957855229;

// The row offset is computed in 64 bits, so a large stride times y cannot overflow a 32-bit
// product.
inline const uint8_t* rowOf(const YImage& img, int32_t y) {
    return img.data[0] + static_cast<int64_t>(y) * img.stride[0];
}
inline uint8_t* rowOf(YImage& img, int32_t y) { return img.data[0] + static_cast<int64_t>(y) * img.stride[0]; }

// Linear value of each 8-bit sRGB channel value.
const std::array<float, 256>& linearTable() {
    // Built once, on first use; C++ makes the initialisation of a local static thread-safe.
    // getRGBLuminance fetches the reference before it starts its parallel rows, so the inner loop
    // pays only for a lookup.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const float c = static_cast<float>(v) / 255.f;
            // The two-part sRGB decoding curve: a straight line for dark values and a power curve
            // above them. The input is already scaled to 0 to 1, as the limit 0.04045 requires.
            t[v] = c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
        }
        return t;
    }();
    return table;
}

// CIE lightness L* of an R8G8B8 pixel, scaled to 0 to 255.
inline uint8_t lightness(const uint8_t* p, const std::array<float, 256>& lin) {
    // The weights add up to 1, so white gives y = 1. They expect the channels in the order R, G,
    // B.
    const float y = 0.212671f * lin[p[0]] + 0.71516f * lin[p[1]] + 0.072169f * lin[p[2]];
    // The cube root is too steep near black, so small y takes the linear branch. At y = 0 that
    // gives 0.13793103, which the next step turns into a lightness of 0.
    const float f = y > 0.008856f ? std::pow(y, 0.33333334f) : 7.787f * y + 0.13793103f;
    // The added 0.5 makes the later cast round to nearest. Grey 128 has y of about 0.216 and L* of
    // about 53.6, which becomes 137; white reaches 255.5 and is clamped to 255.
    const float l = (116.f * f - 16.f) * 255.f / 100.f + 0.5f;
    return static_cast<uint8_t>(std::min(std::max(l, 0.f), 255.f));
}

// The contrast curve through (lo, lo) and (hi, hi) bent by the power g, at v (all 0 to 255).
inline uint8_t contrastCurve(float lo, float hi, float g, float v) {
    // All terms are scaled to 0 to 1 before the powers, so g bends the curve the same way whatever
    // the level of lo and hi.
    const float a = lo / 255.f;
    const float b = hi / 255.f;
    const float u = v / 255.f;
    const float ag = std::pow(a, g);
    const float bg = std::pow(b, g);
    // With lo = 0 this reduces to hi * (v / hi)^g: for hi = 100, g = 2 and v = 50 the result is
    // about 25. The tiny term in the divisor matters when lo equals hi: numerator and difference
    // are then both 0, and the result is 0 instead of NaN.
    const float out = 255.f * ((b * ag - a * bg) + std::pow(u, g) * (a - b)) / (ag - bg + 1e-7f);
    return static_cast<uint8_t>(std::min(std::max(out, 0.f), 255.f));
}

// Releases an image block of the utility library when it goes out of scope.
struct BufferGuard {
    // Held by reference, so the buffer must be declared before its guard; locals are destroyed in
    // reverse order. The guard covers the early returns of the check macros, which would otherwise
    // skip the release.
    qmr::ImageBuffer& buffer;
    ~BufferGuard() { buffer.release(); }
};

}  // namespace

// Turns the inclusive rectangle into half-open edges, rotates them, scales them to the upright
// size and goes back to inclusive. Example: frame 4000x3000, rotation 90, upright 1500x2000, left
// 1000, top 500, right 1999, bottom 999. The edges become x 2000 to 2500 and y 1000 to 2000 in a
// 3000x4000 frame, both scales are 0.5, and the result is left 1000, top 500, right 1249, bottom
// 999.
Rect rectInUprightImage(const Rect& rect, int rotation, int frameWidth, int frameHeight, int uprightWidth,
                        int uprightHeight) {
    // Edges of the covered area [x0, x1) x [y0, y1) in the frame, then in the upright frame.
    const double w = frameWidth;
    const double h = frameHeight;
    // right() and bottom() name the last covered pixel, hence the + 1. The cast comes first so
    // that the addition cannot overflow near the integer limit.
    const double fx0 = rect.left(), fx1 = static_cast<double>(rect.right()) + 1.0;
    const double fy0 = rect.top(), fy1 = static_cast<double>(rect.bottom()) + 1.0;
    double x0 = fx0, x1 = fx1, y0 = fy0, y1 = fy1, uw = w, uh = h;
    switch (rotation) {
        case 90:  // upright (x, y) = (H - fy, fx)
            // The frame's y axis runs backwards here, so the lower edge fy1 yields the smaller x0.
            // Swapping the two would give a rectangle with left beyond right. Width and height
            // also trade places for the scaling below.
            x0 = h - fy1, x1 = h - fy0, y0 = fx0, y1 = fx1, uw = h, uh = w;
            break;
        case 180:  // (W - fx, H - fy)
            x0 = w - fx1, x1 = w - fx0, y0 = h - fy1, y1 = h - fy0;
            break;
        case 270:  // (fy, W - fx)
            x0 = fy0, x1 = fy1, y0 = w - fx1, y1 = w - fx0, uw = h, uh = w;
            break;
        default:  // 0 and 360
            break;
    }
    // A frame without width or height gets scale 0 instead of a division by zero; the result is
    // then the empty rectangle (0, 0, -1, -1).
    const double sx = uw > 0 ? uprightWidth / uw : 0.0;
    const double sy = uh > 0 ? uprightHeight / uh : 0.0;
    // Edges are rounded, not sizes, so two rectangles that touch in the frame still touch after
    // scaling. A very thin rectangle can round to nothing, and its right is then left - 1.
    auto edge = [](double v) { return static_cast<int32_t>(std::lround(v)); };
    return Rect(edge(x0 * sx), edge(y0 * sy), edge(x1 * sx) - 1, edge(y1 * sy) - 1);
}

// The handle is used for each work image and again in the destructor, so it has to stay valid for
// the whole life of this object.
LightingClassifier::LightingClassifier(void* memHandle) : mMemHandle(memHandle) {}

LightingClassifier::~LightingClassifier() {
    // A new work image member has to be added to this list, or its last allocation is never
    // released. Images that were never allocated are skipped by releaseWork.
    for (YImage* img : {&mSpecular, &mSrcResized, &mAlbedoResized, &mNormalResized, &mMaskBodyResized,
                        &mMaskSkinResized, &mLuminanceSrc, &mLuminanceAlb, &mLuminanceMax}) {
        releaseWork(*img);
    }
}

int LightingClassifier::allocWork(YImage& img, uint32_t format) {
    // Releasing first lets init and classify run again on the same object without leaking. The old
    // pixels are gone even if the new allocation fails.
    releaseWork(img);
    // Each work image is a square of mWorkSize whatever the shape of its input. That is why one
    // (x, y) addresses the same spot in photo, albedo, normals and masks.
    return qmr::allocImage(mMemHandle, mWorkSize, mWorkSize, static_cast<int>(format), &img);
}

void LightingClassifier::releaseWork(YImage& img) {
    if (img.data[0] != nullptr) qmr::releaseImage(mMemHandle, &img);
    // Clearing the descriptor makes a second release do nothing, so allocWork and the destructor
    // can both call this freely.
    img = YImage{};
}

std::string LightingClassifier::getLightingType() const {
    // The type is empty until a classify run has reached its decision. A later run that fails
    // before that point leaves the type of the earlier run in place.
    if (mLightingType.empty()) {
        xlog::assertionFailed("!mLightingType.empty()", __FILE__, __LINE__,
                              "std::string LightingClassifier::getLightingType() const");
    }
    return mLightingType;
}

// In radians and signed, as getHighlightAngle stored it; decideLightingType uses its absolute
// value in degrees.
float LightingClassifier::getDiffuseYaw() const { return mStats.diffuseYaw; }

float LightingClassifier::getDiffusePitch() const { return mDiffusePitch; }

int LightingClassifier::init(const YImage& src, const YImage& albedo, const YImage& normal, const YImage& maskBody,
                             const YImage& maskSkin) {
    TimeTreeScope scope("LightingClassifier::init");
    // All arguments are checked before anything is changed, so a rejected call leaves the work
    // images and the source size of an earlier init as they were.
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(albedo), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(normal), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(maskBody), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(maskSkin), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, {YImageFormat::kYIFormatR8G8B8}), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(albedo, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(normal, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(maskBody, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(maskSkin, YImageFormat::kYIFormatGray), YDKResultInvalidParam);

    // Only the size of the photo is kept at full scale. getHighlightPosition needs it to bring a
    // position in the square work image back to photo pixels.
    mSrcWidth = src.width;
    mSrcHeight = src.height;
    XLOGD("maskSkin.width : %d,height : %d ", maskSkin.width, maskSkin.height);

    // The work images take over the format of their inputs, which the checks above have fixed to
    // R8G8B8 or Gray. On a failure further down, the images made so far stay with the object until
    // the next init or the destructor.
    const int retCreateSrcResized = allocWork(mSrcResized, src.format);
    XCHECK_SUCCESS(retCreateSrcResized);
    const int retCreateAlbedoResized = allocWork(mAlbedoResized, albedo.format);
    XCHECK_SUCCESS(retCreateAlbedoResized);
    const int retCreateNormalResized = allocWork(mNormalResized, normal.format);
    XCHECK_SUCCESS(retCreateNormalResized);
    const int retCreateMaskBodyResized = allocWork(mMaskBodyResized, maskBody.format);
    XCHECK_SUCCESS(retCreateMaskBodyResized);
    const int retCreateMaskSkinResized = allocWork(mMaskSkinResized, maskSkin.format);
    XCHECK_SUCCESS(retCreateMaskSkinResized);

    const int retResizeSrc = oziResize(&src, &mSrcResized, nullptr);
    XCHECK_SUCCESS(retResizeSrc);
    const int retResizeAlbedo = oziResize(&albedo, &mAlbedoResized, nullptr);
    XCHECK_SUCCESS(retResizeAlbedo);
    const int retResizeNormal = oziResize(&normal, &mNormalResized, nullptr);
    XCHECK_SUCCESS(retResizeNormal);
    const int retResizeMaskBody = oziResize(&maskBody, &mMaskBodyResized, nullptr);
    XCHECK_SUCCESS(retResizeMaskBody);
    const int retResizeMaskSkin = oziResize(&maskSkin, &mMaskSkinResized, nullptr);
    XCHECK_SUCCESS(retResizeMaskSkin);
    return YDKResultSuccess;
}

namespace {

// mask2 becomes, pixel by pixel, the smaller of mask1 and mask2.
int intersectMasks(const YImage& mask1, YImage& mask2) {
    XCHECK_RET(algo::isImgValid(mask1), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mask2), YDKResultInvalidParam);
    // The loop below walks both masks with the width and height of mask1, so a smaller mask2 would
    // be overrun.
    XCHECK_RET(algo::isImgSameSizeAndFormat(mask1, mask2), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(mask1, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    for (int32_t y = 0; y < mask1.height; ++y) {
        const uint8_t* a = rowOf(mask1, y);
        uint8_t* b = rowOf(mask2, y);
        // Works as a soft "and": 200 and 90 give 90, and a 0 in either mask gives 0. Repeating it
        // changes nothing, so classify may run more than once after one init.
        for (int32_t x = 0; x < mask1.width; ++x) b[x] = std::min(a[x], b[x]);
    }
    return YDKResultSuccess;
}

}  // namespace

int LightingClassifier::getRGBLuminance(const YImage& src, const YImage& dst, const YImage& srcAlb,
                                        const YImage& dstAlb, const YImage& dstMax) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(srcAlb), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dstAlb), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dstMax), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(srcAlb, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dstMax, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dstAlb, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    // Every row written below must exist in all five images.
    XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, srcAlb), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dstAlb), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dstMax), YDKResultInvalidParam);

    const std::array<float, 256>& lin = linearTable();
    const int32_t width = src.width;
    // Each call writes only its own rows of the three outputs, so bands of rows can be processed
    // at the same time. The lambda holds references to locals and must not outlive this call.
    auto rows = [&](const size_t& first, const size_t& count) {
        for (size_t y = first; y < first + count; ++y) {
            const uint8_t* s = rowOf(src, static_cast<int32_t>(y));
            const uint8_t* sa = rowOf(srcAlb, static_cast<int32_t>(y));
            // The outputs are const descriptors, for which rowOf returns a read-only pointer; the
            // writable row address is therefore worked out here.
            uint8_t* d = dst.data[0] + static_cast<int64_t>(y) * dst.stride[0];
            uint8_t* da = dstAlb.data[0] + static_cast<int64_t>(y) * dstAlb.stride[0];
            uint8_t* dm = dstMax.data[0] + static_cast<int64_t>(y) * dstMax.stride[0];
            for (int32_t x = 0; x < width; ++x, s += 3, sa += 3) {
                d[x] = lightness(s, lin);
                da[x] = lightness(sa, lin);
                // The largest channel, not a lightness: a saturated pure red counts as 255 here,
                // though its lightness is far lower. The mean and highlight statistics are taken
                // from this image.
                dm[x] = std::max(std::max(s[0], s[1]), s[2]);
            }
        }
    };
    const YDKResult retParallelFor =
        framework::Flow::getInstance().parallelFor(static_cast<size_t>(std::max(src.height, 0)), 8, rows);
    XCHECK_SUCCESS(retParallelFor);
    return YDKResultSuccess;
}

// Splits the masked pixels at mHighlightThreshold, on the 0 to 255 scale, and compares the mean
// brightness of both groups. Hands the overall mean, 0 to 1, back to the caller for
// tuneLuminanceContrast and writes the highlight figures to mStats.
int LightingClassifier::calcMeanAndRatioHighlight(const YImage& luminance, const YImage& mask, float& mean) {
    XCHECK_RET(algo::isImgValid(luminance), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mask), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(luminance, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(luminance, mask), YDKResultInvalidParam);
    // Sums of 8-bit values over a work image are exact in 64 bits.
    int64_t n = 0, all = 0, hc = 0, hs = 0, lc = 0, ls = 0;
    for (int32_t y = 0; y < luminance.height; ++y) {
        const uint8_t* l = rowOf(luminance, y);
        const uint8_t* m = rowOf(mask, y);
        for (int32_t x = 0; x < luminance.width; ++x) {
            // The mask only selects here: a value of 1 counts as much as 255.
            if (m[x] == 0) continue;
            const int v = l[x];
            ++n;
            all += v;
            if (static_cast<float>(v) > mHighlightThreshold) {
                ++hc;
                hs += v;
            } else if (v != 0) {
                // Black pixels count towards the overall mean but are kept out of the dark group,
                // so they do not pull its mean down and inflate the ratio.
                ++lc;
                ls += v;
            }
        }
    }
    // The small term in the divisor makes an empty mask give a mean of 0 instead of NaN.
    mean = (static_cast<float>(all) / 255.f) / (static_cast<float>(n) + 1.1920929e-7f);
    const float high = (static_cast<float>(hs) / 255.f) / (static_cast<float>(hc) + 1e-8f);
    const float low = (static_cast<float>(ls) / 255.f) / (static_cast<float>(lc) + 1e-8f);
    // A bright mean of 0.9 over a dark mean of 0.3 gives 3. With no pixel in the dark group the
    // divisor is only 1e-8, so any highlight makes the ratio huge.
    mStats.highMeanRatio = high / (low + 1e-8f);
    // This is the number of highlight pixels in the work image, not a fraction. The limit it is
    // compared with in decideLightingType therefore depends on mWorkSize.
    mStats.highAreaRatio = static_cast<float>(hc);
    XLOGD("mean = %f, highMeanRatio = %f, highAreaRatio = %f", mean, mStats.highMeanRatio, mStats.highAreaRatio);
    return YDKResultSuccess;
}

int LightingClassifier::tuneLuminanceContrast(const YImage& luminanceSrc, const YImage& luminanceDst,
                                              float mean) const {
    XCHECK_RET(algo::isImgValid(luminanceSrc), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(luminanceDst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(luminanceSrc, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(luminanceSrc, luminanceDst), YDKResultInvalidParam);

    // The maximum is taken over the whole image, not just the mask, so no pixel lies above the
    // upper end of the curve.
    int maxValue = 0;
    for (int32_t y = 0; y < luminanceSrc.height; ++y) {
        const uint8_t* s = rowOf(luminanceSrc, y);
        for (int32_t x = 0; x < luminanceSrc.width; ++x) maxValue = std::max<int>(maxValue, s[x]);
    }
    const float maxL = static_cast<float>(maxValue);
    XLOGD("maxLuminance in tuneLuminanceContrast = %f", maxL);

    // The curve of every 8-bit value, once.
    const float x = mean * 255.f;
    const float lo = std::trunc(x);
    // Entry 0 stays 0, so black remains black. calcGiniCoefficient relies on 0 to leave such
    // pixels out.
    std::array<uint8_t, 256> curve{};
    for (int v = 1; v < 256; ++v) {
        const float fv = static_cast<float>(v);
        // Two curves that meet at the mean: one from 0 to lo, one from lo to the maximum, each
        // keeping its end points. With mean = 0.5, x is 127.5 and lo is 127, so 127 takes the
        // lower curve and stays about where it is, while 128 takes the upper one.
        curve[v] = fv > x ? contrastCurve(lo, std::trunc(maxL), mGammaAboveMean, fv)
                          : contrastCurve(0.f, lo, mGammaBelowMean, fv);
    }
    for (int32_t y = 0; y < luminanceSrc.height; ++y) {
        const uint8_t* s = rowOf(luminanceSrc, y);
        uint8_t* d = luminanceDst.data[0] + static_cast<int64_t>(y) * luminanceDst.stride[0];
        for (int32_t i = 0; i < luminanceSrc.width; ++i) d[i] = curve[s[i]];
    }
    return YDKResultSuccess;
}

// Measures how unevenly brightness is spread over the masked, non-black pixels: 0 when all are
// equally bright, larger when few pixels hold most of the light. Counting into 256 bins replaces a
// sort of the pixels.
int LightingClassifier::calcGiniCoefficient(const YImage& luminance, const YImage& mask) {
    XCHECK_RET(algo::isImgValid(luminance), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mask), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(luminance, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(luminance, mask), YDKResultInvalidParam);
    // The sorted values are the histogram read in order; the running sums of a run of c values k
    // after the sum `prev` add up to c * prev + k * c * (c + 1) / 2.
    std::array<int64_t, 256> hist{};
    for (int32_t y = 0; y < luminance.height; ++y) {
        const uint8_t* l = rowOf(luminance, y);
        const uint8_t* m = rowOf(mask, y);
        for (int32_t x = 0; x < luminance.width; ++x) {
            if (m[x] != 0 && l[x] != 0) ++hist[l[x]];
        }
    }
    int64_t n = 0;
    int64_t running = 0;  // the last running sum
    double sumOfRunning = 0.0;
    for (int k = 1; k < 256; ++k) {
        const int64_t c = hist[k];
        if (c == 0) continue;
        // Must use `running` before this bin is added to it. Example: after a sum of 5, three
        // pixels of value 2 give running sums 7, 9 and 11, together 27, and the formula gives 3 *
        // 5 + 2 * 3 * 4 / 2 = 27.
        sumOfRunning += static_cast<double>(c) * static_cast<double>(running) +
                        static_cast<double>(k) * static_cast<double>(c) * static_cast<double>(c + 1) / 2.0;
        running += c * k;
        n += c;
    }
    XLOGD("bufferSort.size() = %ld", static_cast<long>(n));
    XLOGD("bufferCumsum.size() = %ld", static_cast<long>(n));
    // Without a counted pixel both nn and t are 0 and the formula would divide by zero.
    if (n > 0) {
        const double t = static_cast<double>(running);
        const double nn = static_cast<double>(n);
        // For two pixels of 10 and 30 the running sums 10 and 40 add up to 50, the divisor is 0.5
        // * 2 * (40 + 20) = 60, and the result is about 0.167. Two equal pixels give exactly 0.
        mStats.gini = static_cast<float>(1.0 - sumOfRunning / (0.5 * nn * (t + t / nn)));
    }
    XLOGD("gini = %f", mStats.gini);
    return YDKResultSuccess;
}

// Marks where the photo is brighter than its albedo by more than the average excess. The first
// pass finds that average, the second writes the map, so the two cannot be merged.
int LightingClassifier::getSpecular(const YImage& luminanceSrc, const YImage& luminanceAlbedo, const YImage& mask,
                                    const YImage& specular) {
    XCHECK_RET(algo::isImgValid(luminanceSrc), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(luminanceAlbedo), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mask), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(specular), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(luminanceSrc, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(luminanceSrc, luminanceAlbedo), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(luminanceSrc, mask), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(luminanceSrc, specular), YDKResultInvalidParam);

    // calcDiffMean: the mean of the moderate positive differences in the mask.
    double sum = 0.0;
    int64_t count = 0;
    for (int32_t y = 0; y < luminanceSrc.height; ++y) {
        const uint8_t* ls = rowOf(luminanceSrc, y);
        const uint8_t* la = rowOf(luminanceAlbedo, y);
        const uint8_t* m = rowOf(mask, y);
        for (int32_t x = 0; x < luminanceSrc.width; ++x) {
            const float w = static_cast<float>(m[x]) / 255.f;
            if (!(w > 0.f)) continue;
            const float s = std::min(std::max(static_cast<float>(ls[x]) / 255.f, 1e-4f), 1.f);
            const float a = std::min(std::max(static_cast<float>(la[x]) / 255.f, 1e-4f), 1.f);
            const float g = w * (s - a);
            // Pixels darker than their albedo and extreme differences stay out of the average. The
            // second pass has no upper limit, so an extreme pixel can still be marked.
            if (g >= 1e-5f && g < 0.9f) {
                sum += g;
                ++count;
            }
        }
    }
    // If no pixel qualifies, the whole map becomes 0 rather than being compared with a mean of 0.
    const bool anyCounted = count > 0;
    const float mean = anyCounted ? static_cast<float>(sum / static_cast<double>(count)) : 0.f;

    for (int32_t y = 0; y < luminanceSrc.height; ++y) {
        const uint8_t* ls = rowOf(luminanceSrc, y);
        const uint8_t* la = rowOf(luminanceAlbedo, y);
        const uint8_t* m = rowOf(mask, y);
        uint8_t* sp = specular.data[0] + static_cast<int64_t>(y) * specular.stride[0];
        for (int32_t x = 0; x < luminanceSrc.width; ++x) {
            const float w = static_cast<float>(m[x]) / 255.f;
            uint8_t out = 0;
            if (anyCounted && w > 0.f) {
                const float f =
                    (static_cast<float>(ls[x]) / 255.f - static_cast<float>(la[x]) / 255.f) * w - mean + 0.5f;
                // f exceeds 0.5 just when the weighted difference exceeds the mean, so the output
                // is either 0 or at least 127. With photo 200, albedo 120, full mask and mean 0.2,
                // f is about 0.614 and the output is 156; with photo 160 the difference of 0.157
                // stays below the mean and gives 0.
                if (f > 0.5f) out = static_cast<uint8_t>(std::min(f, 1.f) * 255.f);
            }
            sp[x] = out;
        }
    }
    return YDKResultSuccess;
}

int LightingClassifier::getHighlightPosition(const YImage& specular) {
    XCHECK_RET(algo::isImgValid(specular), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(specular, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    // The centroid is scaled by mWorkSize below, which is right only for a map of the work size.
    XCHECK_RET(algo::isImgSameSize(specular, mSrcResized), YDKResultInvalidParam);
    // 64-bit sums, because value times coordinate added over a whole image can exceed 32 bits.
    int64_t sum = 0, sumX = 0, sumY = 0;
    for (int32_t y = 0; y < specular.height; ++y) {
        const uint8_t* s = rowOf(specular, y);
        for (int32_t x = 0; x < specular.width; ++x) {
            sum += s[x];
            sumX += static_cast<int64_t>(s[x]) * x;
            sumY += static_cast<int64_t>(s[x]) * y;
        }
    }
    YPoint pos{0, 0};
    // A map without any highlight has no centroid; the position then stays (0, 0).
    if (sum > 0) {
        const float cx = static_cast<float>(static_cast<double>(sumX) / static_cast<double>(sum));
        const float cy = static_cast<float>(static_cast<double>(sumY) / static_cast<double>(sum));
        // Scales from the square work image to the photo, separately per axis because the resize
        // may have changed the proportions. A centroid a quarter of the way across gives x = 1000
        // in a photo 4000 wide.
        pos.x = static_cast<int32_t>(cx * static_cast<float>(mSrcWidth) / static_cast<float>(mWorkSize));
        pos.y = static_cast<int32_t>(cy * static_cast<float>(mSrcHeight) / static_cast<float>(mWorkSize));
    }
    mStats.posHighlight = pos;
    XLOGD("posHighlight = (%d, %d)", pos.x, pos.y);
    return YDKResultSuccess;
}

// Averages the normals in the mask, weighted by the specular map, and turns the result into
// angles. It has no result code and does not check its images; classify passes work images that
// earlier steps have produced.
void LightingClassifier::getHighlightAngle(const YImage& specular, const YImage& normal, const YImage& mask) {
    // The tiny starting weight keeps the division below defined when the specular map is 0
    // throughout the mask.
    double sumR = 1e-7, sumG = 0.0, sumB = 0.0, sumW = 1e-7;
    const int32_t h = std::min({specular.height, normal.height, mask.height});
    const int32_t w = std::min({specular.width, normal.width, mask.width});
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = rowOf(specular, y);
        const uint8_t* n = rowOf(normal, y);
        const uint8_t* m = rowOf(mask, y);
        for (int32_t x = 0; x < w; ++x, n += 3) {
            if (m[x] == 0) continue;
            const double wt = static_cast<float>(s[x]) / 255.f;
            sumR += wt * (static_cast<float>(n[0]) / 255.f);
            sumG += wt * (static_cast<float>(n[1]) / 255.f);
            sumB += wt * (static_cast<float>(n[2]) / 255.f);
            sumW += wt;
        }
    }
    XLOGD("normal_sum: %f, %f, %f ", sumR, sumG, sumB);
    XLOGD("shadow_sum: %f, %f, %f ", sumW, sumW, sumW);
    // Normals are stored as 0 to 1 for -1 to 1. Decoding the average once gives the same as
    // decoding each pixel, because the mapping is linear.
    float nx = static_cast<float>(2.0 * sumR / sumW - 1.0);
    float ny = static_cast<float>(2.0 * sumG / sumW - 1.0);
    float nz = static_cast<float>(2.0 * sumB / sumW - 1.0);
    // An average of unit vectors is shorter than 1, so it is brought back to unit length; a zero
    // vector is left as it is.
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 0.f) {
        nx /= len;
        ny /= len;
        nz /= len;
    }
    XLOGD("normal_avg: %f, %f, %f ", nx, ny, nz);
    // Yaw is the angle in the x-z plane, 0 when the normal points along z. Averages of 0.75 for
    // red and 0.933 for blue decode to 0.5 and 0.866, which is about 0.52 radians or 30 degrees.
    mStats.diffuseYaw = std::atan2(nx, nz);
    mDiffusePitch = static_cast<float>(
        std::atan2(static_cast<double>(ny), std::sqrt(static_cast<double>(nx) * nx + static_cast<double>(ny) * ny)));
    XLOGD("diffuse_yaw = %f, diffuse_pitch = %f", mStats.diffuseYaw, mDiffusePitch);
}

int LightingClassifier::getStdFromImg(const YImage& src, const YImage& mask) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    std::array<int64_t, 256> hist{};
    int64_t m = 0;
    // The mask is not checked against src, so the loop stays within the smaller of the two sizes.
    const int32_t h = std::min(src.height, mask.height);
    const int32_t w = std::min(src.width, mask.width);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = rowOf(src, y);
        const uint8_t* mk = rowOf(mask, y);
        for (int32_t x = 0; x < w; ++x) {
            if (mk[x] != 0) {
                ++hist[s[x]];
                ++m;
            }
        }
    }
    // An empty mask has no spread.
    double variance = 0.0;
    if (m > 0) {
        double mean = 0.0;
        // Mean and variance come from the histogram, on a 0 to 1 scale. Black pixels are included
        // here, unlike in calcGiniCoefficient.
        for (int v = 0; v < 256; ++v) mean += static_cast<double>(hist[v]) * (v / 255.0);
        mean /= static_cast<double>(m);
        for (int v = 0; v < 256; ++v) {
            const double d = v / 255.0 - mean;
            variance += static_cast<double>(hist[v]) * d * d;
        }
        variance /= static_cast<double>(m);
    }
    // Half the pixels at 0 and half at 255 give 0.5, the largest value possible; the limit 0.2 in
    // decideLightingType equals 51 grey levels.
    mStats.contrastStd = static_cast<float>(std::sqrt(variance));
    XLOGD("contrast_std = %f", mStats.contrastStd);
    return YDKResultSuccess;
}

// Chooses the type in two stages: face and light direction pick a base type, then the contrast
// measures may replace it with "strong". ratioOffset is the horizontal distance of the highlight
// from the face centre in face widths: 30 pixels off on a face 200 wide gives 0.15. Both reference
// outputs are kept by classify for the debug text.
std::string LightingClassifier::decideLightingType(const LightingStats& stats, const ClassifyRequest& request,
                                                   float& ratioOffset, float& faceYaw) {
    // The rectangle must be in the pixel coordinates of the photo given to init, since the
    // highlight position has been scaled to that photo.
    const Rect& face = request.faceRect;
    // The sum in 64 bits: a face record far off the frame has sides near the 32-bit limits.
    ratioOffset = std::fabs(static_cast<float>(stats.posHighlight.x) -
                            static_cast<float>(static_cast<int64_t>(face.left()) + face.right()) * 0.5f) /
                  static_cast<float>(face.width());
    faceYaw = std::fabs(request.pose[1]);
    const double d = std::fabs(stats.diffuseYaw) * kRadToDeg;
    XLOGD("mRatioOffset : %f", ratioOffset);
    XLOGD("abs_diffuse_yaw : %f", d);
    XLOGD("mFaceyaw : %f", faceYaw);

    std::string type;
    if (faceYaw <= 13.f) {
        // Light from nearly straight ahead is enough by itself; between 15 and 20 degrees the
        // highlight must also sit close to the face centre. At 18 degrees an offset of 0.03 gives
        // "butterfly" and 0.05 gives "rembrandt".
        const bool frontal = d < 15.0 || (d < 20.0 && static_cast<double>(ratioOffset) < 0.04);
        type = frontal ? "butterfly" : "rembrandt";
    } else if (faceYaw <= 45.f) {
        type = "rembrandt";
    } else {
        type = "default";
    }

    bool high = static_cast<double>(stats.gini) >= 0.28;
    // A high Gini value alone does not count if both the highlight ratio and the spread are low:
    // 0.30 with a ratio of 1.8 and a spread of 0.15 is turned back to false.
    if (high && stats.highMeanRatio <= 2.f && static_cast<double>(stats.contrastStd) <= 0.2) high = false;
    // Has to come after the line above, because enough highlight pixels force "strong" whatever
    // the other measures say.
    if (stats.highAreaRatio > 70.f) high = true;
    // Replaces any base type, "default" included, so a face turned far aside can still be
    // "strong".
    if (high) type = "strong";
    return type;
}

int LightingClassifier::watermark(const std::string& folder, const std::string& stamp) {
    // The debug image is only ever written while dumps are on: with dumps off it is not built at all
    // (its 1024 x 1024 buffer, resize, conversion and stamp would be thrown away unseen).
    if (!isDumpPropertyOn()) return YDKResultSuccess;
    // Reads the results of decideLightingType as well as mStats, so it is only meaningful once the
    // decision has been made.
    const std::string text = "highMeanRatio: " + std::to_string(mStats.highMeanRatio) + "\n" +
                             "highAreaRatio: " + std::to_string(mStats.highAreaRatio) + "\n" +
                             "gini: " + std::to_string(mStats.gini) + "\n" +
                             "mRratioOffset: " + std::to_string(mRatioOffset) + "\n" +
                             "diffuse_yaw: " + std::to_string(std::fabs(mStats.diffuseYaw) * kRadToDeg) + "\n" +
                             "face_yaw: " + std::to_string(mFaceyaw) + "\n" +
                             "contrast_std: " + std::to_string(mStats.contrastStd) + "\n" +
                             "lightingType: " + mLightingType;
    qmr::ImageBuffer full;
    full.create(mMemHandle, mDumpSize, mDumpSize, kYIFormatR8G8B8);
    BufferGuard releaseFull{full};
    YImage vSrcRGBFull = full.image();
    XCHECK_RET(algo::isImgValid(vSrcRGBFull), YDKResultNoResource);
    // Enlarges the work copy, because the photo itself is not kept after init. The picture is
    // therefore square even if the photo was not.
    const int retResizeSrc = oziResize(&mSrcResized, &vSrcRGBFull, nullptr);
    XCHECK_SUCCESS(retResizeSrc);
    (void)dumpImageWithWatermark(folder, vSrcRGBFull, stamp + "test_watermark", text, YPoint{1, 1}, 1);
    return YDKResultSuccess;
}

int LightingClassifier::classify(const ClassifyRequest& request) {
    TimeTreeScope scope("LightingClassifier::classify");
    scope.step("intersect");
    // Comes first because it overwrites the skin mask with the overlap of both masks, which all
    // later steps use under the name `mask`.
    const int retGetMask = intersectMasks(mMaskBodyResized, mMaskSkinResized);
    XCHECK_SUCCESS(retGetMask);
    const YImage& mask = mMaskSkinResized;

    const std::string folder = "/data/3ROvoduvoing/outputs/";
    const std::string stamp = qmr::TimeStamp::getTimestamp();
    const int retCreateLuminanceSrc = allocWork(mLuminanceSrc, kYIFormatGray);
    XCHECK_SUCCESS(retCreateLuminanceSrc);
    const int retCreateLuminanceAlb = allocWork(mLuminanceAlb, kYIFormatGray);
    XCHECK_SUCCESS(retCreateLuminanceAlb);
    const int retCreateLuminanceMax = allocWork(mLuminanceMax, kYIFormatGray);
    XCHECK_SUCCESS(retCreateLuminanceMax);

    scope.step("getRGBLuminance");
    const int retGetSrcLuminance =
        getRGBLuminance(mSrcResized, mLuminanceSrc, mAlbedoResized, mLuminanceAlb, mLuminanceMax);
    XCHECK_SUCCESS(retGetSrcLuminance);

    scope.step("calcMeanAndRatioHighlight");
    float mean = 0.f;
    // The mean is taken from the largest-channel image, though it sets the turning point of the
    // curve applied to the lightness image below.
    const int retCalcMeanAndRatio = calcMeanAndRatioHighlight(mLuminanceMax, mask, mean);
    XCHECK_SUCCESS(retCalcMeanAndRatio);

    scope.step("tuneLuminanceContrast");
    qmr::ImageBuffer tuned;
    // Needed only within this run, so it is a local buffer with a guard and not a work image
    // member.
    tuned.create(mMemHandle, mWorkSize, mWorkSize, kYIFormatGray);
    BufferGuard releaseTuned{tuned};
    const YImage luminanceTuned = tuned.image();
    XCHECK_RET(algo::isImgValid(luminanceTuned), YDKResultNoResource);
    const int retTuneContrast = tuneLuminanceContrast(mLuminanceSrc, luminanceTuned, mean);
    XCHECK_SUCCESS(retTuneContrast);

    scope.step("calcGiniCoefficient");
    // Uses the tuned image, so the limits for the Gini value and the spread belong to the contrast
    // after the curve. Changing the gamma members shifts both.
    const int retCalcGini = calcGiniCoefficient(luminanceTuned, mask);
    XCHECK_SUCCESS(retCalcGini);

    scope.step("getShadowSpecular");
    const int retCreateSpecular = allocWork(mSpecular, kYIFormatGray);
    XCHECK_SUCCESS(retCreateSpecular);
    // Uses the lightness before tuning: photo and albedo must be on the same scale for their
    // difference to mean anything, and only the photo gets the curve.
    const int retGetSpecular = getSpecular(mLuminanceSrc, mLuminanceAlb, mask, mSpecular);
    if (retGetSpecular != YDKResultSuccess) XLOG_CHECK_FAILED("retGetSpecular == YDKResultSuccess");
    const int retGetShadowSpecular = retGetSpecular;
    XCHECK_SUCCESS(retGetShadowSpecular);

    scope.step("getHighlightPosition");
    const int retGetHighlightPos = getHighlightPosition(mSpecular);
    XCHECK_SUCCESS(retGetHighlightPos);

    scope.step("getHighlightAngle");
    getHighlightAngle(mSpecular, mNormalResized, mask);

    scope.step("getStdFromImg");
    const int retContrastStd = getStdFromImg(luminanceTuned, mask);
    XCHECK_SUCCESS(retContrastStd);

    scope.step("decideLightingType");
    // The type is stored before the debug image is made, so it can be read even if classify then
    // returns an error from watermark.
    mLightingType = decideLightingType(mStats, request, mRatioOffset, mFaceyaw);
    XLOGW("mLightingType: %s", mLightingType.c_str());

    scope.step("watermark");
    const int retWatermark = watermark(folder, stamp);
    if (retWatermark != YDKResultSuccess) return retWatermark;
    return YDKResultSuccess;
}
