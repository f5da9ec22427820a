#include "relighting/lowlighten/lowlighten.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/time_tree_scope.h"
#include "framework/xthread_flow.h"
#include "log/xlog.h"
#include "oziBase/ozi_neon.h"
#include "ozi_boxblur.h"
#include "ozi_resize.h"
#include "relighting/working_image.h"

namespace {

constexpr size_t kCurveChunkRows = 8;

// Clamp in which a NaN operand counts as absent (IEEE maxNum, then minNum): NaN gives lo.
inline float clampNum(float v, float lo, float hi) {
    const float m = v > lo ? v : lo;
    return m < hi ? m : hi;
}

// Luma or mask byte as a fraction of 255: divided in double, kept in single precision.
inline float unitOf(int v) { return static_cast<float>(v / 255.0); }

// dstY = (srcY * gain + 128) >> 8 over one row.
void applyGainRow(const uint8_t* s, const uint8_t* g, uint8_t* d, int32_t width) {
    // The gain is a fraction of 256 and 128 rounds to nearest: luma 200 with gain 128 gives 25728
    // >> 8 = 100. The largest gain, 255, keeps luma up to 128 and lowers brighter values by one.
    int32_t c = 0;
#if defined(OZI_HAVE_NEON)
    for (; c + 16 <= width; c += 16) {
        const uint8x16_t sv = vld1q_u8(s + c);
        const uint8x16_t gv = vld1q_u8(g + c);
        const uint16x8_t lo = vmull_u8(vget_low_u8(sv), vget_low_u8(gv));
        const uint16x8_t hi = vmull_u8(vget_high_u8(sv), vget_high_u8(gv));
        // (p + 128) >> 8 is the high byte of each 16-bit sum (p + 128 <= 65153 does not carry out).
        const uint16x8_t half = vdupq_n_u16(128);
        // Taking the odd bytes of both halves does the shift and the narrowing in one step and
        // gives the same values as the scalar code below.
        vst1q_u8(d + c, vuzp2q_u8(vreinterpretq_u8_u16(vaddq_u16(lo, half)),
                                  vreinterpretq_u8_u16(vaddq_u16(hi, half))));
    }
#endif
    // Finishes what the vector loop leaves, or does the entire row where NEON is absent; a last
    // odd pixel follows separately so that nothing is read past the width.
    for (; c + 2 <= width; c += 2) {
        d[c] = static_cast<uint8_t>((static_cast<uint16_t>(s[c] * g[c]) + 128u) >> 8);
        d[c + 1] = static_cast<uint8_t>((static_cast<uint16_t>(s[c + 1] * g[c + 1]) + 128u) >> 8);
    }
    if (c < width) d[c] = static_cast<uint8_t>((static_cast<uint16_t>(s[c] * g[c]) + 128u) >> 8);
}

// The 64-bit row makes the offset a 64-bit product, which a tall image with a wide stride cannot
// overflow.
inline const uint8_t* rowOf(const YImage& img, int plane, int64_t row) {
    return img.data[plane] + row * img.stride[plane];
}

inline uint8_t* rowOf(YImage& img, int plane, int64_t row) { return img.data[plane] + row * img.stride[plane]; }

// dst shows src's pixels (the same object or a view of its planes): the frame is lowered in place.
inline bool sharesLuma(const YImage& src, const YImage& dst) {
    return src.data[0] != nullptr && dst.data[0] == src.data[0];
}

}  // namespace

void LowLightener::Images::release() {
    srcSmall.release();
    maskBlurSmall.release();
    ratioSmall.release();
}

LowLightener::LowLightener(const RelightConfig& config, Images* kept)
    : mConfig(config),
      mMeanRatio(config.lowlighten_mean_ratio),
      mLowRatio(config.lowlighten_low_ratio),
      mBoundary(config.lowlighten_boundary),
      mBias(config.lowlighten_bg_bias),
      mImages(kept != nullptr ? *kept : mOwnImages),
      mImageSrcSmall(mImages.srcSmall),
      mMaskBlurSmall(mImages.maskBlurSmall),
      mImageRatioSmall(mImages.ratioSmall),
      m1_lowLinearGain(config.m1_lowlieanergain),
      m1_lowGammaGain(config.m1_lowgammagain),
      m2_lowLinearGain(config.m2_lowlieanergain),
      m2_lowGammaGain(config.m2_lowgammagain) {
    XLOGD("Lowlighten m1_lowLinearGain = %f, m1_lowGammaGain = %f, m2_lowLinearGain = %f, m2_lowGammaGain = %f",
          m1_lowLinearGain, m1_lowGammaGain, m2_lowLinearGain, m2_lowGammaGain);
    XLOGD("Lowlighten mMeanRatio = %f, mLowRatio = %f, mBoundary = %f, mBias = %f", mMeanRatio, mLowRatio,
          mBoundary, mBias);
}

LowLightener::~LowLightener() { mOwnImages.release(); }

int LowLightener::process(const cv::XImage& src, const cv::XImage& maskSkinRefined, cv::XImage& dst) {
    TimeTreeScope scope("LowLightener::process");
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(maskSkinRefined.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8}), YDKResultInvalidParam);
    XCHECK_RET(maskSkinRefined.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);

    scope.step("createImages");
    createImages(src, dst);

    scope.step("resizeSrcToSmall");
    int retResizeToSmall = resizeSrcToSmall(src);
    XCHECK_SUCCESS(retResizeToSmall);

    scope.step("getSmallBlurMask");
    int retGetSmallBlurMask = getSmallBlurMask(maskSkinRefined);
    XCHECK_SUCCESS(retGetSmallBlurMask);

    scope.step("findMinMax");
    int retFindMinMax = findMinMax();
    XCHECK_SUCCESS(retFindMinMax);

    scope.step("curveTunning");
    int retCurveTunning = curveTunning();
    XCHECK_SUCCESS(retCurveTunning);

    // The gain map's enlargement runs inside this step, band by band.
    scope.step("strengthen");
    int retStrengthen = strengthen(src, dst);
    XCHECK_SUCCESS(retStrengthen);
    return YDKResultSuccess;
}

void LowLightener::createImages(const cv::XImage& src, cv::XImage& dst) {
    void* handle = mConfig.memoryHandle;
    // Every step writes each pixel of the images it fills: kept pixels need no clearing.
    keepOrAllocate(mImageSrcSmall, handle, kSmallSize, kSmallSize, src.format);
    keepOrAllocate(mMaskBlurSmall, handle, kSmallSize, kSmallSize, cv::XFMT_GRAY_U8);
    keepOrAllocate(mImageRatioSmall, handle, kSmallSize, kSmallSize, cv::XFMT_GRAY_U8);
    // In place the frame is the result: dst (possibly src itself) stays as it is.
    if (sharesLuma(src, dst)) return;
    // A working frame of the caller's is kept whatever memory handle it came from.
    if (!isKeptImage(dst, src.width, src.height, src.format, &src)) {
        dst = cv::XImage();
        dst = cv::XImage(handle, src.width, src.height, src.format);
    }
}

int LowLightener::resizeSrcToSmall(const cv::XImage& src) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mImageSrcSmall.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isSameFormatWith(mImageSrcSmall), YDKResultInvalidParam);
    int retResizeSrcToSmall = oziResize(&src, &mImageSrcSmall, nullptr);
    XCHECK_SUCCESS(retResizeSrcToSmall);
    return YDKResultSuccess;
}

// Produces the weights that curveTunning() blends with; the blur turns the edge of the mask into a
// gradual change between the two curves.
int LowLightener::getSmallBlurMask(const cv::XImage& mask) {
    XCHECK_RET(mask.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mask.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    XCHECK_RET(mMaskBlurSmall.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mMaskBlurSmall.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    // The row range from 0 to the height covers the complete small mask in one call.
    int retBlurMask = oziBoxBlurV1Rows(&mask, &mMaskBlurSmall, kMaskBlurRadius, 0, mMaskBlurSmall.height);
    XCHECK_SUCCESS(retBlurMask);
    return YDKResultSuccess;
}

// Collects the luma range and mean under the mask and derives the two knees m1 and m2 from them.
// With nothing under the mask the statistics are 0, m1 is mBoundary and m2 is 0; the skin curve
// then has no weight anywhere.
int LowLightener::findMinMax() {
    XCHECK_RET(mImageSrcSmall.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mMaskBlurSmall.isValid(), YDKResultInvalidParam);
    // Both are read at the same positions.
    XCHECK_RET(mImageSrcSmall.width == mMaskBlurSmall.width && mImageSrcSmall.height == mMaskBlurSmall.height,
               YDKResultInvalidParam);

    // The first pixel under the mask starts the minimum and the maximum; with none both stay 0.
    float maxLum = 0.f;
    float minLum = 0.f;
    float sum = 0.f;
    int64_t count = 0;
    float xs[256];
    for (int v = 0; v < 256; ++v) xs[v] = unitOf(v);
    for (int32_t r = 0; r < mImageSrcSmall.height; ++r) {
        const uint8_t* y = rowOf(mImageSrcSmall, 0, r);
        const uint8_t* m = rowOf(mMaskBlurSmall, 0, r);
        for (int32_t c = 0; c < mImageSrcSmall.width; ++c) {
            // A pixel counts fully as soon as its weight is not 0, so the blurred rim of the mask
            // takes part in the minimum, maximum and mean like its centre.
            if (m[c] == 0) continue;
            const float x = xs[y[c]];
            if (count == 0) {
                maxLum = x;
                minLum = x;
            } else {
                if (x > maxLum) maxLum = x;
                if (x < minLum) minLum = x;
            }
            sum += x;
            ++count;
        }
    }
    maxLuminance = maxLum;
    minLuminance = minLum;
    // The test avoids 0 / 0 when the mask is empty.
    meanLuminance = count < 1 ? 0.f : sum / static_cast<float>(count);
    XLOGD("Lowlighten minLuminance = %f, maxLuminance = %f, meanLuminance = %f", minLuminance, maxLuminance,
          meanLuminance);

    // A minimum below 0.1 is replaced by the configured boundary, since scaling it would put the
    // knee close to 0; otherwise a minimum of 0.2 with ratio 0.9 gives 0.18.
    m1 = static_cast<double>(minLuminance) < 0.1 ? mBoundary : minLuminance * mLowRatio;
    const float meanScaled = meanLuminance * mMeanRatio;
    // The upper knee is limited to the maximum: mean 0.5 with ratio 1.2 gives 0.6, but only 0.55
    // if nothing under the mask is brighter than that.
    m2 = maxLuminance < meanScaled ? maxLuminance : meanScaled;
    XLOGD("Lowlighten m1 = %f, m2 = %f", m1, m2);
    return YDKResultSuccess;
}

// Builds a skin curve of two joined pieces and a background curve, blends them by the mask and
// stores the result as a gain relative to the input luma. It needs the statistics and knees of
// findMinMax() from the same frame.
int LowLightener::curveTunning() {
    XCHECK_RET(mImageSrcSmall.isValid(), YDKResultInvalidParam);
    // clang-format off
    XCHECK_RET(mMaskBlurSmall. isValid(), YDKResultInvalidParam);
    // clang-format on
    XCHECK_RET(mImageRatioSmall.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mImageSrcSmall.isSameSizeWith(mMaskBlurSmall), YDKResultInvalidParam);
    XCHECK_RET(mImageSrcSmall.isSameSizeWith(mImageRatioSmall), YDKResultInvalidParam);

    const float max = maxLuminance;
    const float min = minLuminance;

    // Upper line through (m1, min) and (max, max); flat at max when the two knees coincide.
    float c1 = 0.f;
    float a1 = max;
    // With min 0.2, max 0.8 and m1 0.4 the slope is 1.5 and the offset -0.4, so 0.4 maps to 0.2
    // while 0.8 stays. The test prevents a division by zero.
    if (m1 - max != 0.f) {
        c1 = (min - max) / (m1 - max);
        a1 = max - max * c1;
    }
    // Lower line from (min, min) to the clamped upper curve at m2; flat at min when m2 equals min.
    const float K = powf(a1 + c1 * m2, m1_lowGammaGain);
    float c2 = 0.f;
    float a2 = min;
    if (m2 - min != 0.f) {
        // Continuing the example with m2 at 0.6 and the m1 gains at 1, K is 0.5, the slope 0.75
        // and the offset 0.05. The pieces meet at m2 exactly when the m2 gains are 1 too, as those
        // are applied on top of this line.
        c2 = (clampNum(m1_lowLinearGain * K, 0.f, 1.f) - min) / (m2 - min);
        a2 = min - min * c2;
    }

    // Everything but the blend depends on the luma byte alone: one table entry per value.
    float xs[256], skin[256], bg[256];  // xs also gives the mask weights
    // A bias of 0.5 makes this term 0 and the background curve the identity. A bias of 0.25 makes
    // it 2, and luma 0.5 becomes 0.5 / (0.5 x 2 + 1) = 0.25.
    const double biasTerm = 1.0 / static_cast<double>(mBias) - 2.0;
    for (int v = 0; v < 256; ++v) {
        const float x = unitOf(v);
        xs[v] = x;
        // The knee itself belongs to the lower piece.
        if (x > m2) {
            skin[v] = clampNum(m1_lowLinearGain * powf(a1 + c1 * x, m1_lowGammaGain), 0.f, 1.f);
        } else {
            skin[v] = clampNum(m2_lowLinearGain * powf(a2 + c2 * x, m2_lowGammaGain), 0.f, 1.f);
        }
        const double xd = x;
        bg[v] = clampNum(static_cast<float>(xd / ((1.0 - xd) * biasTerm + 1.0)), 0.f, 1.f);
    }

    const cv::XImage& srcSmall = mImageSrcSmall;
    const cv::XImage& maskSmall = mMaskBlurSmall;
    cv::XImage& ratioSmall = mImageRatioSmall;
    const int32_t width = srcSmall.width;
    // The chunks share the tables read-only and write separate rows, so they need no lock. They
    // refer to locals of this method and must all end before it returns.
    int retParallelFor = framework::Flow::getInstance().parallelFor(
        static_cast<size_t>(srcSmall.height), kCurveChunkRows, [&](const size_t& first, const size_t& count) {
            for (size_t r = first; r < first + count; ++r) {
                const uint8_t* y = rowOf(srcSmall, 0, static_cast<int64_t>(r));
                const uint8_t* m = rowOf(maskSmall, 0, static_cast<int64_t>(r));
                uint8_t* out = rowOf(ratioSmall, 0, static_cast<int64_t>(r));
                for (int32_t c = 0; c < width; ++c) {
                    // Mask bytes use the luma table because both are fractions of 255.
                    const float w = xs[m[c]];
                    const float x = xs[y[c]];
                    const float blended = skin[y[c]] * w + (1.f - w) * bg[y[c]];
                    // ratio = blended / x; at x = 0 that is +inf (gain 255) or NaN (gain 0).
                    float gain;
                    if (x != 0.f) {
                        // A ratio of 1 would be 256 and is cut to 255, as is anything that would
                        // brighten. Halving the luma gives 128.
                        gain = clampNum(blended / x * 256.f, 0.f, 255.f);
                    } else {
                        gain = blended > 0.f ? 255.f : 0.f;
                    }
                    out[c] = static_cast<uint8_t>(gain);
                }
            }
        });
    XCHECK_SUCCESS(retParallelFor);
    return YDKResultSuccess;
}

int LowLightener::strengthen(const cv::XImage& src, cv::XImage& dst) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mImageRatioSmall.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mImageRatioSmall.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    XCHECK_RET(src.isSameSizeAndFormatWith(dst), YDKResultInvalidParam);
    // Chroma rows are copied: both images need a chroma plane as wide as the frame.
    XCHECK_RET(src.data[1] != nullptr && src.stride[1] >= src.width && dst.data[1] != nullptr &&
                   dst.stride[1] >= dst.width,
               YDKResultInvalidParam);
    // In place the chroma plane is the frame's own and stays as it is.
    const bool inPlace = sharesLuma(src, dst);
    XCHECK_RET(!inPlace || (dst.data[1] == src.data[1] && dst.stride[1] == src.stride[1]), YDKResultInvalidParam);

    void* handle = mConfig.memoryHandle;
    const int32_t width = src.width;
    const int32_t height = src.height;
    const size_t rows = static_cast<size_t>(height);
    const size_t bandRows = kBandRows;
    const size_t chunks = (rows + bandRows - 1) / bandRows;
    const cv::XImage& ratioSmall = mImageRatioSmall;
    std::vector<int> results(chunks, YDKResultSuccess);  // one slot per chunk, written by that chunk only
    int retParallelFor = framework::Flow::getInstance().parallelFor(
        rows, bandRows, [&](const size_t& first, const size_t& count) {
            const size_t end = first + count;
            // The chunk's rows of the frame-size gain map (band row 0 is frame row `first`).
            cv::XImage gains(handle, width, static_cast<int32_t>(count), cv::XFMT_GRAY_U8);
            int& result = results[first / bandRows];
            result = !gains.isValid() ? static_cast<int>(YDKResultNoResource)
                                      : oziResizeGrayRowsToBand(&ratioSmall, width, height, static_cast<int32_t>(first),
                                                                static_cast<int32_t>(end), gains.data[0],
                                                                gains.stride[0], nullptr);
            if (result != YDKResultSuccess) return;
            for (size_t r = first; r < end; r += 2) {
                const int64_t r0 = static_cast<int64_t>(r);
                const int64_t b0 = static_cast<int64_t>(r - first);
                applyGainRow(rowOf(src, 0, r0), rowOf(gains, 0, b0), rowOf(dst, 0, r0), width);
                // A lone last row of an odd height has no chroma row of its own.
                if (r + 1 >= end) break;
                if (!inPlace) std::memcpy(rowOf(dst, 1, r0 / 2), rowOf(src, 1, r0 / 2), static_cast<size_t>(width));
                applyGainRow(rowOf(src, 0, r0 + 1), rowOf(gains, 0, b0 + 1), rowOf(dst, 0, r0 + 1), width);
            }
        });
    XCHECK_SUCCESS(retParallelFor);
    // The first failed band in row order is the step's result.
    for (size_t i = 0; i < chunks; ++i) {
        int retResizeRows = results[i];
        if (retResizeRows != YDKResultSuccess) {
            XLOGE("Lowlighten gain map rows %zu to %zu not resized", i * bandRows,
                  std::min(rows, (i + 1) * bandRows) - 1);
            XCHECK_SUCCESS(retResizeRows);
        }
    }
    return YDKResultSuccess;
}
