// Input stages of the frame pipeline: the luminance gate, mask preparation, the refined skin mask and
// its upright copy, and the dehaze gate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cv/img_painter.h"
#include "cv/ximage_algo.h"
#include "framework/time_tree_scope.h"
#include "gm/coordinate2.h"
#include "log/xlog.h"
#include "ozi_resize.h"
#include "relighting/3rovoduvo_algo_flow.h"
#include "relighting/working_image.h"

namespace {

// The reduced frame and the reduced mask share this side, so one row and column index addresses
// the same spot in both. It is even, which the half-resolution chroma plane needs.
constexpr int kLumGridSize = 256;     // side of the luminance gate's reduced frame and mask
constexpr int kRefinedMaskSize = 512;  // side of the refined skin mask
constexpr int kDehazeGridSize = 512;   // side of the dehaze gate's reduced frame

// Outline landmarks of the features cut out of the skin mask (same indices in the 103-point and the
// 127-point outline): the polygon's first and last point and the two points whose midpoint seeds
// the fill.
struct FeatureLandmarks {
    int first;
    int last;
    int seedA;
    int seedB;
};
// The highest landmark index in these five tables is 86, so the check for at least 103 points in
// eliminateGroup covers every lookup made from them. An entry of 103 or more would need a stricter
// check there.
constexpr FeatureLandmarks kEyeL{39, 50, 42, 48};
constexpr FeatureLandmarks kEyeR{51, 62, 54, 60};
constexpr FeatureLandmarks kEyebrowL{19, 28, 22, 26};
constexpr FeatureLandmarks kEyebrowR{29, 38, 31, 37};
constexpr FeatureLandmarks kMouth{75, 86, 78, 84};

// Byte (row, col) of plane p.
inline const uint8_t* pixel(const YImage& img, int p, int row, int col) {
    // The row is widened to 64 bits before the multiplication, so the byte offset of a large plane
    // does not overflow int. The column counts bytes, not pixels, which matters in the interleaved
    // chroma plane.
    return img.data[p] + static_cast<int64_t>(row) * img.stride[p] + col;
}

// True when some pixel holds 128 or more: the portrait pixels of an inverted mask.
bool hasPortraitPixel(const cv::XImage& mask) {
    // The scan covers width bytes of a row rather than the stride, so padding is not mistaken for
    // portrait, and it ends at the first hit.
    for (int y = 0; y < mask.height; ++y) {
        const uint8_t* row = pixel(mask, 0, y, 0);
        if (std::any_of(row, row + mask.width, [](uint8_t v) { return v >= 128; })) return true;
    }
    return false;
}

// trunc(v) for a float limited to [lo, hi] first, so that the conversion always fits.
inline int truncClamped(float v, int lo, int hi) {
    // Converting a float outside the int range is undefined in C++, hence the limits come before
    // the cast. The cast drops the fraction towards zero: 12.9 gives 12 and -0.5 gives 0.
    return static_cast<int>(std::min(std::max(v, static_cast<float>(lo)), static_cast<float>(hi)));
}

// The face rectangle cut: inside the first face's rectangle (scaled to the mask, strict bounds) a
// non-zero pixel becomes 255; everything else becomes 0.
int fillFaceRect(cv::XImage& mask, const int32_t* faceRects, int numFace, float scaleW, float scaleH) {
    XCHECK_RET(mask.isValid(), YDKResultInvalidParam);
    XCHECK_RET(faceRects != nullptr, YDKResultInvalidParam);
    // One rectangle is read, as left, top, right, bottom in frame pixels; the scales bring it to
    // mask pixels.
    XCHECK_RET(numFace == 1, YDKResultInvalidParam);
    XCHECK_RET(scaleW > 0 && scaleH > 0, YDKResultInvalidParam);
    // Bounds past the mask are limited to one pixel beyond it, which selects the same pixels.
    const int l = truncClamped(scaleW * static_cast<float>(faceRects[0]), -1, mask.width);
    // With a scale of 0.5, edges at 101 and 301 become 50 and 150, and the strict comparison then
    // keeps 51 to 149.
    const int t = truncClamped(scaleH * static_cast<float>(faceRects[1]), -1, mask.height);
    const int r = truncClamped(scaleW * static_cast<float>(faceRects[2]), -1, mask.width);
    const int b = truncClamped(scaleH * static_cast<float>(faceRects[3]), -1, mask.height);
    for (int y = 0; y < mask.height; ++y) {
        uint8_t* row = mask.data[0] + static_cast<int64_t>(y) * mask.stride[0];
        // Rows on the top or bottom edge count as outside and are blanked whole, which spares them
        // the test per pixel.
        if (y <= t || y >= b) {
            std::fill(row, row + mask.width, 0);
            continue;
        }
        // Resizing can leave grey values at the mask's edges. Raising them to 255 gives the area
        // one value, which the fill in fillFeature relies on because it replaces exactly 255.
        for (int x = 0; x < mask.width; ++x) row[x] = (x > l && x < r && row[x] != 0) ? 255 : 0;
    }
    return YDKResultSuccess;
}

// Blanks one feature: its polygon from the outline, drawn and filled from its seed (255 becomes 0).
int fillFeature(cv::XImage& mask, const Coordinate2s& outline, const FeatureLandmarks& f) {
    const Coordinate2s poly = outline.slice(YPoint{f.first, f.last});
    std::vector<YPoint> contour;
    contour.reserve(poly.size());
    // eliminateFeatures has already limited the outline to whole pixels inside the mask, so these
    // casts lose nothing and the polygon stays within the image.
    for (const Coordinate2& p : poly) contour.push_back(YPoint{static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)});
    const Coordinate2 mid = (outline.at(static_cast<size_t>(f.seedA)) + outline.at(static_cast<size_t>(f.seedB))) / 2.f;
    // The midpoint of two points inside the mask is inside it too. It can fall on a half pixel and
    // is cut down: x values of 10 and 13 give 11.5, so the seed is at 11.
    const YPoint seed{static_cast<int32_t>(mid.x), static_cast<int32_t>(mid.y)};
    return cv::fillContour(mask, contour, seed, 255, 0);
}

// One step of the cut-outs: the features of one kind, each failure logged under its own expression.
struct FeatureCut {
    FeatureLandmarks landmarks;
    // Text logged when this cut fails; it tells the left feature from the right one, which the
    // shared loop could not do by itself.
    const char* check;
};

// Cuts the listed features in order and stops at the first failure. The mask is changed in place,
// so features cut before the failure stay cut.
int eliminateGroup(cv::XImage& maskSkin, const Coordinate2s& outline, std::initializer_list<FeatureCut> cuts) {
    XCHECK_RET(outline.size() >= 103, YDKResultInvalidParam);
    XCHECK_RET(maskSkin.isValid(), YDKResultInvalidParam);
    for (const FeatureCut& cut : cuts) {
        const int ret = fillFeature(maskSkin, outline, cut.landmarks);
        if (ret != YDKResultSuccess) {
            XLOG_CHECK_FAILED(cut.check);
            return ret;
        }
    }
    return YDKResultSuccess;
}

}  // namespace

// Decides whether the portrait is large and bright enough to relight. A failed check or resize
// also returns false, so the caller cannot tell a rejected frame from an error by the result
// alone.
bool RelightingFlow::checkLuminance(const cv::XImage& imageSrc, const cv::XImage& maskBody) {
    TimeTreeScope scope("checkLuminance");
    XCHECK_RET(imageSrc.isValid(), false);
    XCHECK_RET(maskBody.isValid(), false);
    // The gate reads the chroma plane and one byte per mask pixel.
    XCHECK_RET(imageSrc.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8}), false);
    XCHECK_RET(maskBody.isFormat(cv::XFMT_GRAY_U8), false);

    void* handle = mContext.base.memorypool;
    // Both reduced images are local to the call, so the gate leaves the handle's working images
    // untouched.
    cv::XImage imageSrcSmall(handle, kLumGridSize, kLumGridSize, imageSrc.format);
    cv::XImage maskBodySmall(handle, kLumGridSize, kLumGridSize, maskBody.format);
    XCHECK_RET(imageSrcSmall.isValid(), false);
    XCHECK_RET(maskBodySmall.isValid(), false);
    int retResizeSrcToSmall = oziResize(&imageSrc, &imageSrcSmall, nullptr);
    XCHECK_RET(retResizeSrcToSmall == YDKResultSuccess, false);
    int retResizeMskToSmall = oziResize(&maskBody, &maskBodySmall, nullptr);
    XCHECK_RET(retResizeMskToSmall == YDKResultSuccess, false);

    const bool nv12 = imageSrcSmall.isFormat(cv::XFMT_NV12_U8);
    int count = 0;
    float sum = 0.f;
    for (int i = 0; i < kLumGridSize; ++i) {
        const uint8_t* m = pixel(maskBodySmall, 0, i, 0);
        const uint8_t* y = pixel(imageSrcSmall, 0, i, 0);
        // Chroma has half the rows of luma, so luma rows 6 and 7 both read chroma row 3.
        const uint8_t* uv = pixel(imageSrcSmall, 1, i / 2, 0);
        for (int k = 0; k < kLumGridSize; ++k) {
            if (m[k] < 128) continue;
            ++count;
            // Clearing the lowest bit finds the start of the chroma pair shared by two
            // neighbouring columns: columns 6 and 7 both use bytes 6 and 7.
            const int c = k & ~1;
            // NV12 stores U before V and NV21 the reverse. Subtracting 128 centres both, so a grey
            // pixel has u and v of 0.
            const double u = (nv12 ? uv[c] : uv[c + 1]) - 128.0;
            const double v = (nv12 ? uv[c + 1] : uv[c]) - 128.0;
            const double luma = y[k];
            // Full-range YCbCr to RGB conversion, with each channel truncated to an integer before
            // it enters the sum.
            const int r = static_cast<int>(luma + 1.402 * v);
            const int g = static_cast<int>(luma - 0.344 * u - 0.714 * v);
            const int b = static_cast<int>(luma + 1.772 * u);
            // Adds the mean of the three channels on a scale of 0 to 1: a grey pixel with luma 51
            // adds 153 / 255 / 3 = 0.2. The luminance threshold is compared on this same scale.
            sum += (r + g + b) / 255.0 / 3.0;
        }
    }
    // With the default minimum of 0.005, 328 of the 65536 grid pixels are enough and 327 are not.
    const float coverage = static_cast<float>(count) / static_cast<float>(kLumGridSize * kLumGridSize);
    // An empty mask would divide by zero; its mean is set to 0 instead.
    const float mean = count > 0 ? sum / static_cast<float>(count) : 0.f;
    XLOGD("mask coverage: %f", coverage);
    XLOGD("mean pixel: %f", mean);
    // Coverage may equal its minimum, but the mean must exceed its threshold, so with the default
    // threshold of 0 a wholly black portrait is rejected.
    return coverage >= mContext.minMaskCoverage && mean > mContext.luminanceThreshold;
}

// Fills the working frame and masks that the later stages read; updateContext, refineMaskSkin and
// eliminateFeatures check for its results and fail without them.
int RelightingFlow::prepareInputs(const cv::XImage& src, const cv::XImage& maskBody, const cv::XImage& maskSkin,
                                  const cv::XImage& maskHair) {
    void* handle = mContext.base.memorypool;
    // Kept from the last frame while the sizes hold (every pixel is written below).
    keepOrAllocate(mImageSrc, handle, src.width, src.height, src.format, &src);
    // The body and hair masks take the skin mask's size and format, so all three can be indexed
    // alike whatever sizes the host delivered.
    keepOrAllocate(mMaskBody, handle, maskSkin.width, maskSkin.height, maskSkin.format);
    keepOrAllocate(mMaskSkin, handle, maskSkin.width, maskSkin.height, maskSkin.format);
    keepOrAllocate(mMaskHair, handle, maskSkin.width, maskSkin.height, maskSkin.format);
    // A quarter of the frame's side, not of the mask's: a 1920 x 1080 frame gives 480 x 270.
    keepOrAllocate(mMaskBodyQuarter, handle, src.width >> 2, src.height >> 2, maskSkin.format);
    keepOrAllocate(mMaskSkinQuarter, handle, src.width >> 2, src.height >> 2, maskSkin.format);
    XCHECK_RET(mImageSrc.isValid(), YDKResultNoResource);
    XCHECK_RET(mMaskBody.isValid(), YDKResultNoResource);
    XCHECK_RET(mMaskSkin.isValid(), YDKResultNoResource);
    XCHECK_RET(mMaskHair.isValid(), YDKResultNoResource);
    XCHECK_RET(mMaskBodyQuarter.isValid(), YDKResultNoResource);
    XCHECK_RET(mMaskSkinQuarter.isValid(), YDKResultNoResource);

    // Later steps such as the low-light curve write into the working frame, so they need this copy
    // to leave the host's source unchanged.
    int retCopySrc = cv::copyImage(src, mImageSrc);
    XCHECK_SUCCESS(retCopySrc);
    int retResizeBodyMask = oziResize(&maskBody, &mMaskBody, nullptr);
    XCHECK_SUCCESS(retResizeBodyMask);
    int retResizeSkinMask = oziResize(&maskSkin, &mMaskSkin, nullptr);
    XCHECK_SUCCESS(retResizeSkinMask);
    int retResizeHairMask = oziResize(&maskHair, &mMaskHair, nullptr);
    XCHECK_SUCCESS(retResizeHairMask);
    // Source and destination are the same image here. From this step on, high values mark the
    // portrait.
    int retInverseBodyMask = inverseMask(mMaskBody, mMaskBody);
    XCHECK_SUCCESS(retInverseBodyMask);
    int retInverseMaskSkin = inverseMask(mMaskSkin, mMaskSkin);
    XCHECK_SUCCESS(retInverseMaskSkin);
    int retInverseMaskHair = inverseMask(mMaskHair, mMaskHair);
    XCHECK_SUCCESS(retInverseMaskHair);
    // The reduction comes after the inversion, so the quarter masks already have portrait as high
    // values and must not be inverted again.
    int retResizeMaskBodyToQuarter = oziResize(&mMaskBody, &mMaskBodyQuarter, nullptr);
    XCHECK_SUCCESS(retResizeMaskBodyToQuarter);
    int retResizeMaskSkinToQuarter = oziResize(&mMaskSkin, &mMaskSkinQuarter, nullptr);
    XCHECK_SUCCESS(retResizeMaskSkinToQuarter);
    // The albedo-normal stage crops the frame to the portrait pixels of this mask: without one there
    // is nothing to crop.
    XCHECK_RET(hasPortraitPixel(mMaskBodyQuarter), YDKResultInvalidParam);
    return YDKResultSuccess;
}

// Works in place as well, since each output byte depends on the input byte at the same position
// alone.
int RelightingFlow::inverseMask(const cv::XImage& src, cv::XImage& dst) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    XCHECK_RET(src.isSameSizeAndFormatWith(dst), YDKResultInvalidParam);
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* s = pixel(src, 0, y, 0);
        uint8_t* d = dst.data[0] + static_cast<int64_t>(y) * dst.stride[0];
        // The complement is computed as int and the cast keeps its low byte, which equals 255
        // minus the value: 0 becomes 255 and 127 becomes 128, the lowest value counted as
        // portrait.
        for (int x = 0; x < src.width; ++x) d[x] = static_cast<uint8_t>(~s[x]);
    }
    return YDKResultSuccess;
}

// Stores the frame's rotation for rotateMaskSkin, so it has to run before that step. The angle is
// not checked here but there.
int RelightingFlow::updateContext(const Ph4xRelightProcessParam& param) {
    XCHECK_RET(mImageSrc.isValid(), YDKResultInvalidParam);
    mContext.base.rotation = param.rotation;
    return YDKResultSuccess;
}

// Builds the mask from the quarter skin mask, squeezed to a square whatever the frame's shape, so
// horizontal and vertical scales usually differ.
int RelightingFlow::refineMaskSkin(const Ph4xRelightFaces& faces, cv::XImage& maskSkinRefined) {
    XCHECK_RET(faces.numFaceDetected >= 1, YDKResultInvalidParam);
    XCHECK_RET(faces.numCoordsOutline == 103 || faces.numCoordsOutline == 127, YDKResultInvalidParam);
    XCHECK_RET(faces.outlines != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mImageSrc.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mMaskSkinQuarter.isValid(), YDKResultInvalidParam);

    keepOrAllocate(maskSkinRefined, mContext.base.memorypool, kRefinedMaskSize, kRefinedMaskSize, cv::XFMT_GRAY_U8);
    XCHECK_RET(maskSkinRefined.isValid(), YDKResultNoResource);
    int retResizeMaskSkinToSmall = oziResize(&mMaskSkinQuarter, &maskSkinRefined, nullptr);
    XCHECK_SUCCESS(retResizeMaskSkinToSmall);
    // With two or more faces the mask stays the plain resized skin mask: no rectangle cut, no
    // features removed, grey edge values kept.
    if (faces.numFaceDetected == 1) {
        int retEliminateFeatures = eliminateFeatures(faces, maskSkinRefined);
        XCHECK_SUCCESS(retEliminateFeatures);
    }
    return YDKResultSuccess;
}

// Cuts the mask down to the single face and then removes its eyes, eyebrows and mouth. All steps
// write to maskSkin directly, so after an error it may be partly cut.
int RelightingFlow::eliminateFeatures(const Ph4xRelightFaces& faces, cv::XImage& maskSkin) {
    XCHECK_RET(faces.numFaceDetected == 1, YDKResultInvalidParam);
    XCHECK_RET(faces.numCoordsOutline == 103 || faces.numCoordsOutline == 127, YDKResultInvalidParam);
    XCHECK_RET(faces.outlines != nullptr, YDKResultInvalidParam);
    XCHECK_RET(maskSkin.isValid(), YDKResultInvalidParam);
    XCHECK_RET(maskSkin.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    // The outline is in frame pixels.
    XCHECK_RET(mImageSrc.isValid(), YDKResultInvalidParam);

    // The two axes scale separately: for a 1024 x 2048 frame and a 512 x 512 mask the scales are
    // 0.5 and 0.25, and a landmark at (600, 800) lands on (300, 200).
    const float scaleW = static_cast<float>(maskSkin.width) / static_cast<float>(mImageSrc.width);
    const float scaleH = static_cast<float>(maskSkin.height) / static_cast<float>(mImageSrc.height);
    Coordinate2s outline = Coordinate2s(faces.outlines, static_cast<int>(faces.numCoordsOutline))
                               .scale(Coordinate2(scaleW, scaleH));
    // Points outside the frame are moved onto the mask's border before any pixel is addressed.
    for (size_t i = 0; i < outline.size(); ++i) {
        Coordinate2& p = outline.at(i);
        // The upper limit is the last valid column, 511 for a mask 512 wide, since the point is
        // used as a pixel position.
        p.x = static_cast<float>(truncClamped(p.x, 0, maskSkin.width - 1));
        p.y = static_cast<float>(truncClamped(p.y, 0, maskSkin.height - 1));
    }

    // This has to precede the feature cuts: it turns the skin inside the face rectangle into plain
    // 255, the value the fills replace.
    int retFillFaceRect = fillFaceRect(maskSkin, faces.rects, faces.numFaceDetected, scaleW, scaleH);
    XCHECK_SUCCESS(retFillFaceRect);
    int retEliminateEyes = eliminateGroup(maskSkin, outline,
                                          {{kEyeL, "retFillEyeL == YDKResultSuccess"},
                                           {kEyeR, "retFillEyeR == YDKResultSuccess"}});
    XCHECK_SUCCESS(retEliminateEyes);
    int retEliminateEyebrows = eliminateGroup(maskSkin, outline,
                                              {{kEyebrowL, "retFillEyebrowL == YDKResultSuccess"},
                                               {kEyebrowR, "retFillEyebrowR == YDKResultSuccess"}});
    XCHECK_SUCCESS(retEliminateEyebrows);
    int retEliminateMouth = eliminateGroup(maskSkin, outline, {{kMouth, "retFillMouth == YDKResultSuccess"}});
    XCHECK_SUCCESS(retEliminateMouth);
    return YDKResultSuccess;
}

int RelightingFlow::rotateMaskSkin(const cv::XImage& src, cv::XImage& dst) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    // The destination is allocated with the width on both sides, so a quarter turn fits only if
    // the source is square. refineMaskSkin produces such a mask.
    XCHECK_RET(src.width == src.height, YDKResultUnsupported);

    keepOrAllocate(dst, mContext.base.memorypool, src.width, src.width, src.format, &src);
    XCHECK_RET(dst.isValid(), YDKResultNoResource);
    // The mask is turned by the negative of the frame's rotation to undo it: a rotation of 90
    // calls for -90. A full turn of 360 is a plain copy like 0.
    switch (mContext.base.rotation) {
        case 0:
        case 360:
            return cv::copyImage(src, dst);
        case 90:
            return cv::rotateImage(src, dst, -90);
        case 180:
            return cv::rotateImage(src, dst, -180);
        case 270:
            return cv::rotateImage(src, dst, -270);
        // Other angles, such as 45 or -90, fail the check below and return YDKResultInvalidParam;
        // dst may have been reallocated by then.
        default:
            break;
    }
    XCHECK_RET(mContext.base.rotation == 0 || mContext.base.rotation == 90 || mContext.base.rotation == 180 ||
                   mContext.base.rotation == 270 || mContext.base.rotation == 360,
               YDKResultInvalidParam);
    return YDKResultInvalidParam;
}

// Judges the frame by the luma plane of a reduced copy. As in checkLuminance, a failed check or
// resize also gives false.
bool RelightingFlow::isDehazeSuitable(const cv::XImage& src) {
    XCHECK_RET(src.isValid(), false);
    XCHECK_RET(src.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8}), false);

    cv::XImage srcSmall(mContext.base.memorypool, kDehazeGridSize, kDehazeGridSize, src.format);
    XCHECK_RET(srcSmall.isValid(), false);
    int retResizeToSmall = oziResize(&src, &srcSmall, nullptr);
    XCHECK_RET(retResizeToSmall == YDKResultSuccess, false);

    const int w = srcSmall.width;
    const int h = srcSmall.height;
    const float area = static_cast<float>(w) * static_cast<float>(h);
    // The mean is accumulated byte by byte in single precision.
    float sum = 0.f;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = pixel(srcSmall, 0, y, 0);
        // The total can reach 255 * 262144 = 66846720, beyond the 16777216 up to which a float
        // holds every integer. Additions may therefore round, and a change of order or type can
        // shift the average slightly.
        for (int x = 0; x < w; ++x) sum += static_cast<float>(row[x]);
    }
    const float avg = sum / area;
    int64_t below = 0;
    // A second pass is needed because the average is known only after the first.
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = pixel(srcSmall, 0, y, 0);
        // Pixels equal to the average do not count, so a uniform frame has a ratio of 0. If half
        // the pixels are 0 and half 200, the average is 100 and the ratio 0.5.
        for (int x = 0; x < w; ++x) below += static_cast<float>(row[x]) < avg ? 1 : 0;
    }
    const float ratioBlack = static_cast<float>(below) / area;

    // A frame is turned down only when all three conditions hold: medium average and many pixels
    // below it. With thresholds of 50, 200 and 0.6, an average of 100 and a ratio of 0.7 give
    // false, while an average of 210 gives true at any ratio. An average equal to either threshold
    // also gives true.
    const bool suitable = !(avg > static_cast<float>(mConfig.black_threshold) &&
                            avg < static_cast<float>(mConfig.bright_threshold) &&
                            ratioBlack > mConfig.black_ratio_threshold);
    XLOGV("config.black_threshold: %d", mConfig.black_threshold);
    XLOGV("config.bright_threshold: %d", mConfig.bright_threshold);
    XLOGV("config.black_ratio_threshold: %f", mConfig.black_ratio_threshold);
    XLOGD("isDehazeSuitable avg(%f) ratioBlack(%f) suitable(%s)", avg, ratioBlack, suitable ? "true" : "false");
    return suitable;
}
