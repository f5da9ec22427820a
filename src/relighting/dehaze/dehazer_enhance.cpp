// Enhancement of the dehazer: the strength maps, the haze removal with fusion by the masks, the HSV
// blend and the saturating difference.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cv/img_algo.h"
#include "framework/time_tree_scope.h"
#include "framework/xthread_flow.h"
#include "gm/coordinate2.h"
#include "log/xlog.h"
#include "ozi_boxblur.h"
#include "ozi_image.h"
#include "oziBase/ozi_neon.h"
#include "relighting/dehaze/dehazer.h"
#include "relighting/dehaze/dehazer_internal.h"

namespace dehazing {

namespace {

// The row start comes from rowU8 and the cast only changes the element type, so index j is pixel j
// of a one-channel float row. Callers have to prove the OZI_GRAY_FLOAT format first, either
// directly or by comparing the image with one already checked.
inline float* rowF(const YImage& img, int32_t i) { return reinterpret_cast<float*>(rowU8(img, i)); }

// The worker pool over the image's rows in chunks of `chunk`.
int runRows(int32_t rows, size_t chunk, const framework::Flow::ChunkFn& fn) {
    // An image without rows counts as done and never reaches the pool.
    if (rows <= 0) return YDKResultSuccess;
    // fn receives the first row and the row count of a chunk. Chunks may run at the same time on
    // different threads, so fn must write only to the rows of its own range.
    const int retParallelFor = framework::Flow::getInstance().parallelFor(static_cast<size_t>(rows), chunk, fn);
    XCHECK_SUCCESS(retParallelFor);
    return YDKResultSuccess;
}

}  // namespace

// Works pixel by pixel through algo::rgbToHsv and keeps one of the three results. adaptiveEnhance
// asks for index 2, the value, and takes all its brightness statistics from that plane.
int convertAndExtract(const YImage& src, const YImage& dst, int idxChannel) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(range_ops::isInRangeCC(idxChannel, 0, 2), YDKResultInvalidParam);
    for (int32_t i = 0; i < src.height; ++i) {
        const uint8_t* in = rowU8(src, i);
        uint8_t* out = rowU8(dst, i);
        for (int32_t j = 0; j < src.width; ++j, in += 3) {
            float hsv[3];
            algo::rgbToHsv(in[0], in[1], in[2], hsv[0], hsv[1], hsv[2]);
            // The factor 255 suits saturation and value, which lie in 0..1. Hue is in degrees and
            // gets the same factor, so a hue of 0.5 becomes 127 and every hue from 1 degree
            // upwards is clamped to 255.
            out[j] = toByte(255.0f * hsv[idxChannel]);
        }
    }
    return YDKResultSuccess;
}

// One pass serves both sides of a mask: outside selects the pixels to count and the mask bytes act
// as a plain yes or no, so a mask byte of 1 weighs as much as 255.
int calcMeanAndRatio(const YImage& image, const YImage& mask, bool outside, float* mean) {
    XCHECK_RET(mean != nullptr, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(image, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(image, mask), YDKResultInvalidParam);
    *mean = 0.0f;
    // An empty image is a success with mean 0. The test has to stand before the validity checks,
    // which would otherwise get the chance to turn this case into an error.
    if (image.height <= 0 || image.width <= 0) return YDKResultSuccess;
    XCHECK_RET(algo::isImgValid(image), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mask), YDKResultInvalidParam);
    // Sum and count stay 64-bit integers until the final division, so large images neither
    // overflow nor lose small addends to float rounding. With no counted pixel the division is 0 /
    // 1e-7, which gives 0 without a special case.
    uint64_t sum = 0;
    uint64_t count = 0;
    for (int32_t i = 0; i < image.height; ++i) {
        const uint8_t* v = rowU8(image, i);
        const uint8_t* m = rowU8(mask, i);
        for (int32_t j = 0; j < image.width; ++j) {
            // Comparing the two booleans covers both modes: with outside set, pixels with mask 0
            // are counted; with it clear, those with any other mask byte.
            if ((m[j] == 0) == outside) {
                sum += v[j];
                ++count;
            }
        }
    }
    *mean = static_cast<float>(sum) / (static_cast<float>(count) + 1e-7f);
    return YDKResultSuccess;
}

// Evaluates a parabola with its vertex at brightness b, where the result is exactly c; a sets how
// fast it moves away from c on both sides. b is on the 0..1 scale, not in bytes.
int enhanceStrength(const YImage& src, const YImage& dst, float a, float b, float c) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
    // A byte source has only 256 possible inputs, so the curve is computed once per byte value and
    // each pixel costs one lookup. The index is a uint8_t and cannot leave the table.
    std::array<float, 256> table;
    for (int v = 0; v < 256; ++v) {
        const float d = static_cast<float>(v) / 255.0f - b;
        table[static_cast<size_t>(v)] = a * (d * d) + c;
    }
    for (int32_t i = 0; i < src.height; ++i) {
        const uint8_t* in = rowU8(src, i);
        float* out = rowF(dst, i);
        for (int32_t j = 0; j < src.width; ++j) out[j] = table[in[j]];
    }
    return YDKResultSuccess;
}

int calcMinMidMax(const YImage& image, float* min, float* max, float* mid) {
    XCHECK_RET(min != nullptr && max != nullptr && mid != nullptr, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(image), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(image, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    // Counting sort: the order statistics come from the cumulative histogram.
    std::array<uint64_t, 256> hist{};
    for (int32_t i = 0; i < image.height; ++i) {
        const uint8_t* v = rowU8(image, i);
        for (int32_t j = 0; j < image.width; ++j) ++hist[v[j]];
    }
    uint64_t n = 0;
    // lo starts above every byte value, so the first bin in use replaces it. If no pixel were
    // counted, the results would be 256, 0 and a median of 0.
    float lo = 256.0f, hi = 0.0f;
    for (int v = 0; v < 256; ++v) {
        // Empty bins have to be skipped, otherwise lo would end at 0 and hi at 255 for every
        // image.
        if (hist[static_cast<size_t>(v)] == 0) continue;
        lo = std::min(lo, static_cast<float>(v));
        hi = std::max(hi, static_cast<float>(v));
        n += hist[static_cast<size_t>(v)];
    }
    // The byte at sorted position k (0-based).
    auto kth = [&hist](uint64_t k) {
        // Walks the bins upwards until more than k pixels have been seen. For the bytes 10, 20,
        // 30, 40, position 1 is reached at bin 20 (seen = 2) and position 2 at bin 30 (seen = 3).
        uint64_t seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += hist[static_cast<size_t>(v)];
            if (seen > k) return static_cast<float>(v);
        }
        // Reached only for k >= n; the calls below stay under n, so this merely gives every path a
        // return value.
        return 255.0f;
    };
    float median = 0.0f;
    // An odd count has one middle position, n / 2. An even count averages two: for 10, 20, 30, 40
    // the median is (20 + 30) / 2 = 25, so it may be a value that no pixel has, or end in .5. The
    // test for n > 0 also keeps n / 2 - 1 from wrapping around.
    if (n > 0) median = (n % 2 == 1) ? kth(n / 2) : (kth(n / 2 - 1) + kth(n / 2)) / 2.0f;
    *min = lo;
    *max = hi;
    *mid = median;
    XLOGD("min = %f", *min);
    XLOGD("mid = %f", *mid);
    XLOGD("max = %f", *max);
    return YDKResultSuccess;
}

// Joins two strength curves into one map, choosing per pixel by brightness. The caller builds the
// curves so that they meet at the median, which keeps the choice from leaving a visible step
// there.
int tuneForeAndBack(const YImage& image, const YImage& foregroundS, const YImage& foregroundW, const YImage& dst,
                    float strength, float mid) {
    XCHECK_RET(algo::isImgValid(image), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(foregroundS), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(foregroundW), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(image, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(foregroundS, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(image, dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(foregroundS, foregroundW), YDKResultInvalidParam);
    // Only foregroundS is tested for the float format by name; foregroundW and dst are tied to it
    // by these comparisons, and that is what makes rowF valid on all three.
    XCHECK_RET(algo::isImgSameSizeAndFormat(foregroundS, dst), YDKResultInvalidParam);
    for (int32_t i = 0; i < image.height; ++i) {
        const uint8_t* v = rowU8(image, i);
        const float* strong = rowF(foregroundS, i);
        const float* weak = rowF(foregroundW, i);
        float* out = rowF(dst, i);
        for (int32_t j = 0; j < image.width; ++j) {
            // The comparison is strict: a byte equal to mid takes the weak curve. For mid = 100
            // and strength 0.85, a byte of 160 with a strong value of 0.92 gives 0.782.
            out[j] = (static_cast<float>(v[j]) > mid ? strong[j] : weak[j]) * strength;
        }
    }
    return YDKResultSuccess;
}

int calcRgbAvg(const YImage& src, const YImage& dst) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
    for (int32_t i = 0; i < src.height; ++i) {
        const uint8_t* in = rowU8(src, i);
        float* out = rowF(dst, i);
        for (int32_t j = 0; j < src.width; ++j, in += 3) {
            // The three bytes are added as int, so the sum, at most 765, cannot wrap. The division
            // is done before the cast: (10, 20, 31) gives 61 / 3 = 20, stored as 20.0.
            out[j] = static_cast<float>((in[0] + in[1] + in[2]) / 3);
        }
    }
    return YDKResultSuccess;
}

int tuneEnhancedDark(const YImage& strength, const YImage& avg, const YImage& dst, float low, float high) {
    XCHECK_RET(algo::isImgValid(strength), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(avg), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(strength, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    // Ties avg to the float format just checked, as the next check does for dst, so the three rows
    // can be read through rowF.
    XCHECK_RET(algo::isImgSameSizeAndFormat(strength, avg), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(strength, dst), YDKResultInvalidParam);
    for (int32_t i = 0; i < strength.height; ++i) {
        const float* s = rowF(strength, i);
        const float* a = rowF(avg, i);
        float* out = rowF(dst, i);
        for (int32_t j = 0; j < strength.width; ++j) {
            // low < a < high implies high > low: the ramp never divides by zero.
            if (a[j] > low && a[j] < high) {
                out[j] = ((a[j] - low) * 0.2f / (high - low) + 0.4f) * s[j];
            } else {
                out[j] = a[j] < low ? s[j] * 0.4f : s[j];
            }
        }
    }
    return YDKResultSuccess;
}

// Takes a scaled share of the haze off each channel. The gray map gives one factor per pixel for
// all three channels, while the haze has its own amount per channel, so a coloured haze also
// shifts the colour of the result.
int subMul(const YImage& src, const YImage& mulGray, const YImage& mulRGB, const YImage& dst) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mulGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mulRGB), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(mulGray, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(mulRGB, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, mulGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(src, dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(mulGray, mulRGB), YDKResultInvalidParam);
    for (int32_t i = 0; i < src.height; ++i) {
        const uint8_t* in = rowU8(src, i);
        const float* k = rowF(mulGray, i);
        const uint8_t* haze = rowU8(mulRGB, i);
        uint8_t* out = rowU8(dst, i);
        for (int32_t j = 0; j < src.width; ++j) {
            for (int c = 0; c < 3; ++c) {
                const int32_t at = 3 * j + c;
                // The factor may exceed 1, so the difference can fall below 0 and depends on the
                // clamp in toByte. With k = 0.5 and haze 51, a byte of 120 gives 94.5 and is
                // stored as 94, while a byte of 20 gives -5.5 and is stored as 0.
                out[at] = toByte(static_cast<float>(in[at]) - k[j] * static_cast<float>(haze[at]));
            }
        }
    }
    return YDKResultSuccess;
}

int fusionWithMask(const YImage& src1, const YImage& src2, const YImage& src3, const YImage& mask1,
                   const YImage& mask2, const YImage& dst) {
    XCHECK_RET(algo::isImgValid(src1), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(src2), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(src3), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mask1), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mask2), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src1, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(src1, src2), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(src1, src3), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(src1, dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(mask1, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src1, mask1), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(mask2, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src1, mask2), YDKResultInvalidParam);
    for (int32_t i = 0; i < src1.height; ++i) {
        const uint8_t* a = rowU8(src1, i);
        const uint8_t* b = rowU8(src2, i);
        const uint8_t* s = rowU8(src3, i);
        const uint8_t* m1 = rowU8(mask1, i);
        const uint8_t* m2 = rowU8(mask2, i);
        uint8_t* out = rowU8(dst, i);
        for (int32_t j = 0; j < src1.width; ++j) {
            const uint32_t w1 = m1[j], w2 = m2[j];
            for (int c = 0; c < 3; ++c) {
                const int32_t at = 3 * j + c;
                // The second mask takes precedence: where it is not 0, src2 and the first mask
                // play no part. With m2 = 51, src3 = 80 and src1 = 100, the result is (4080 +
                // 20400) / 255 = 96. With m2 = 0, m1 = 64, src1 = 100 and src2 = 140, it is (6400
                // + 26740) / 255 = 129.
                const uint32_t v = w2 != 0 ? (s[at] * w2 + a[at] * (255u - w2)) / 255u
                                           : (a[at] * w1 + b[at] * (255u - w1)) / 255u;
                // The two weights add up to 255, so the quotient never exceeds 255 and the cast
                // loses nothing.
                out[at] = static_cast<uint8_t>(v);
            }
        }
    }
    return YDKResultSuccess;
}

int adjustHSV(const YImage& image, const YImage& dehaze, const YImage& output, float saturation, float brightness) {
    XCHECK_RET(algo::isImgValid(image), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dehaze), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(output), YDKResultInvalidParam);
    // Size mismatches are tested before the formats and have their own code, so a pair that
    // differs in both reports Unsupported and not InvalidParam.
    XCHECK_RET(algo::isImgSameSize(image, dehaze), YDKResultUnsupported);
    XCHECK_RET(algo::isImgSameSize(image, output), YDKResultUnsupported);
    XCHECK_RET(algo::isImgFormat(image, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dehaze, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(output, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    // Weights of 0 keep the saturation and value of image, weights of 1 take those of dehaze. With
    // a saturation weight of 0.4, values of 0.5 and 0.3 blend to 0.5 x 0.6 + 0.4 x 0.3 = 0.42.
    const float keepS = 1.0f - saturation, keepV = 1.0f - brightness;
    return runRows(image.height, 8, [&](const size_t& first, const size_t& count) {
        for (size_t r = first; r < first + count; ++r) {
            const int32_t i = static_cast<int32_t>(r);
            const uint8_t* src = rowU8(image, i);
            const uint8_t* dhz = rowU8(dehaze, i);
            uint8_t* out = rowU8(output, i);
            for (int32_t j = 0; j < image.width; ++j) {
                const int32_t at = 3 * j;
                float h1, s1, v1, h2, s2, v2;
                algo::rgbToHsv(src[at], src[at + 1], src[at + 2], h1, s1, v1);
                algo::rgbToHsv(dhz[at], dhz[at + 1], dhz[at + 2], h2, s2, v2);
                // The hue h2 of the dehazed pixel is dropped, so colour shifts from the haze
                // removal do not reach the output. Both pixels have been read in full before the
                // first output byte is written; this is what allows output to share memory with an
                // input.
                algo::hsvToRgb(h1, s1 * keepS + saturation * s2, v1 * keepV + brightness * v2, out[at], out[at + 1],
                               out[at + 2]);
            }
        }
    });
}

// Works in place: the const reference covers only the image descriptor, and the pixels of imgRGB
// are overwritten. Calling it twice takes imgSub off twice.
int diff(const YImage& imgRGB, const YImage& imgSub) {
    XCHECK_RET(algo::isImgValid(imgRGB), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(imgSub), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(imgRGB, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(imgRGB, imgSub), YDKResultInvalidParam);
    return runRows(imgRGB.height, 8,
                   [&](const size_t& first, const size_t& count) { diffRows(imgRGB, imgSub, first, count); });
}

// The caller vouches for what diff checks: both images valid, R8G8B8 and of one size, and first +
// count within the height. Concurrent calls need row ranges that do not overlap, since imgRGB is
// modified.
void diffRows(const YImage& imgRGB, const YImage& imgSub, size_t first, size_t count) {
    // Counts only pixel bytes, so any padding at the end of a row is left alone.
    const int32_t rowBytes = imgRGB.width * 3;
    for (size_t r = first; r < first + count; ++r) {
        uint8_t* a = rowU8(imgRGB, static_cast<int32_t>(r));
        const uint8_t* b = rowU8(imgSub, static_cast<int32_t>(r));
        int32_t k = 0;
#if defined(OZI_HAVE_NEON)
        // The saturating subtraction of 16 bytes at a time: the same bytes as the loop below.
        for (; k + 16 <= rowBytes; k += 16) vst1q_u8(a + k, vqsubq_u8(vld1q_u8(a + k), vld1q_u8(b + k)));
#endif
        // k continues where the vector loop stopped, so this handles the rest of the row, or the
        // whole row in a build without NEON. A row of 1001 pixels has 3003 bytes: 187 blocks of 16
        // cover 2992 and 11 remain here. The comparison comes first because a plain byte
        // subtraction would wrap for a < b.
        for (; k < rowBytes; ++k) a[k] = a[k] > b[k] ? static_cast<uint8_t>(a[k] - b[k]) : 0;
    }
}

}  // namespace dehazing

using namespace dehazing;

// Derives how strongly haze is removed from the brightness of each pixel relative to the frame's
// own minimum, median and maximum. Strength is lowest or highest at these three anchors, following
// mScaleMin, mScaleMid and mScaleMax, with a parabola on either side of the median. All work is
// done at the size of srcSmall; only the finished maps are resized to the size of the outputs.
int Dehazer::adaptiveEnhance(const YImage& srcSmall, const YImage& fgEnhanced, const YImage& bgEnhanced,
                             const YImage& skinEnhanced) {
    TimeTreeScope scope("adaptiveEnhance");
    XCHECK_RET(algo::isImgValid(srcSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(fgEnhanced), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(bgEnhanced), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(skinEnhanced), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(srcSmall, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(fgEnhanced, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(bgEnhanced, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(skinEnhanced, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    // The scales are read from the configuration on every call, so the initial values of these
    // members in the class never reach the curves.
    mScaleMax = mConfig.dehaze_scalemax;
    mScaleMid = mConfig.dehaze_scalemid;
    mScaleMin = mConfig.dehaze_scalemin;
    const int32_t w = srcSmall.width, h = srcSmall.height;

    scope.step("getChannelV");
    DEHAZE_SCOPED_IMG(imgVResized, mMemoryHandle, w, h, OZI_GRAY, YDKResultNoResource);
    int retConvertAndExtract = convertAndExtract(srcSmall, imgVResized, 2);
    XCHECK_SUCCESS(retConvertAndExtract);

    scope.step("calcMinMidMax");
    float minByte = 0.0f, maxByte = 0.0f, midByte = 0.0f;
    int retCalcImageMinMaxMid = calcMinMidMax(imgVResized, &minByte, &maxByte, &midByte);
    XCHECK_SUCCESS(retCalcImageMinMaxMid);
    // enhanceStrength compares against v / 255, so the vertices and the coefficients have to be on
    // the same 0..1 scale.
    const float minV = minByte / 255.0f, midV = midByte / 255.0f, maxV = maxByte / 255.0f;
    XLOGD("minV = %f", minV);
    XLOGD("midV = %f", midV);
    XLOGD("maxV = %f", maxV);
    // A median equal to the maximum (or the minimum) leaves that parabola flat: coefficient 0.
    const float dMax = (midV - maxV) * (midV - maxV);
    const float dMin = (midV - minV) * (midV - minV);
    // Solves coef x dMax + mScaleMax = mScaleMid, so the strong curve passes through mScaleMid at
    // the median. For median 100, maximum 220 and scales 1.2 and 0.08, byte 220 gets 1.2, byte 100
    // gets 0.08 and byte 160, halfway, gets 1.2 - 1.12 / 4 = 0.92.
    const float coef1 = dMax > 0.0f ? (mScaleMid - mScaleMax) / dMax : 0.0f;
    // The same construction from the dark end: mScaleMin at the minimum and mScaleMid at the
    // median. For minimum 20, median 100 and scales 0.45 and 0.08, byte 60 gets 0.45 - 0.37 / 4 =
    // 0.3575.
    const float coef2 = dMin > 0.0f ? (mScaleMid - mScaleMin) / dMin : 0.0f;
    XLOGD("coef1 = %f", coef1);
    XLOGD("coef2 = %f", coef2);

    scope.step("strengthForeS&W");
    DEHAZE_SCOPED_IMG(foreStrengthStrong, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(foreStrengthWeak, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
    // Both curves are computed for every pixel, although each is meant for one side of the median
    // only; the selection follows in tuneForeAndBack.
    int retEnhanceForegroundS = enhanceStrength(imgVResized, foreStrengthStrong, coef1, maxV, mScaleMax);
    XCHECK_SUCCESS(retEnhanceForegroundS);
    int retEnhanceBackgroundW = enhanceStrength(imgVResized, foreStrengthWeak, coef2, minV, mScaleMin);
    XCHECK_SUCCESS(retEnhanceBackgroundW);

    scope.step("tuneForeAndBack");
    DEHAZE_SCOPED_IMG(foreStrength, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(backStrength, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(skinStrength, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
    // Back to byte units, because tuneForeAndBack compares it with the raw bytes of the value
    // plane.
    const float mid = midV * 255.0f;
    // The three maps use the same curves and the same threshold and differ only in the factor. No
    // mask is involved yet: each map covers the whole image, and dehazeOnFull decides where each
    // one counts.
    int retTuneEnhancedFg =
        tuneForeAndBack(imgVResized, foreStrengthStrong, foreStrengthWeak, foreStrength, mStrengthForeground, mid);
    XCHECK_SUCCESS(retTuneEnhancedFg);
    int retTuneEnhancedBg =
        tuneForeAndBack(imgVResized, foreStrengthStrong, foreStrengthWeak, backStrength, mStrengthBackground, mid);
    XCHECK_SUCCESS(retTuneEnhancedBg);
    int retTuneEnhancedSkin =
        tuneForeAndBack(imgVResized, foreStrengthStrong, foreStrengthWeak, skinStrength, mStrengthSkin, mid);
    XCHECK_SUCCESS(retTuneEnhancedSkin);

    // Both paths fill the same three outputs. This one also scales the maps by the average
    // brightness of each pixel and blurs all three, while the other blurs only the skin map.
    if (mNewGamma == 1) {
        DEHAZE_SCOPED_IMG(foreStrengthAdjustDark, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
        DEHAZE_SCOPED_IMG(backStrengthAdjustDark, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
        DEHAZE_SCOPED_IMG(skinStrengthAdjustDark, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
        DEHAZE_SCOPED_IMG(rgbAvg, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
        // The average stays in byte units, 0..255, the unit of the thresholds it is compared with.
        int retRgbAvg = calcRgbAvg(srcSmall, rgbAvg);
        XCHECK_SUCCESS(retRgbAvg);
        // The thresholds in member order: low 60, high 10. No average lies strictly between them, so
        // the maps keep 0.4 of their strength below an average of 60 and all of it from 60 on.
        int retTuneEnhacedDarkFg =
            tuneEnhancedDark(foreStrength, rgbAvg, foreStrengthAdjustDark, mDarkThreshold1, mDarkThreshold2);
        XCHECK_SUCCESS(retTuneEnhacedDarkFg);
        int retTuneEnhacedDarkBg =
            tuneEnhancedDark(backStrength, rgbAvg, backStrengthAdjustDark, mDarkThreshold1, mDarkThreshold2);
        XCHECK_SUCCESS(retTuneEnhacedDarkBg);
        int retTuneEnhacedDarkSkin =
            tuneEnhancedDark(skinStrength, rgbAvg, skinStrengthAdjustDark, mDarkThreshold1, mDarkThreshold2);
        XCHECK_SUCCESS(retTuneEnhacedDarkSkin);

        DEHAZE_SCOPED_IMG(foreStreBlured, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
        // Replicating the border repeats the edge pixels, so the strength does not fade towards
        // the frame edge. Blurring ahead of the resize softens the jumps left by the brightness
        // thresholds.
        int retForeBlur = oziBoxBlurV1Border(&foreStrengthAdjustDark, &foreStreBlured, 9, OZI_BORDER_REPLICATE);
        XCHECK_SUCCESS(retForeBlur);
        DEHAZE_SCOPED_IMG(backStreBlured, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
        int retBackBlur = oziBoxBlurV1Border(&backStrengthAdjustDark, &backStreBlured, 9, OZI_BORDER_REPLICATE);
        XCHECK_SUCCESS(retBackBlur);
        DEHAZE_SCOPED_IMG(skinStreBlured, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
        // Skin gets a smaller kernel than the other two maps, so its strength follows local
        // brightness more closely.
        int retSkinBlur = oziBoxBlurV1Border(&skinStrengthAdjustDark, &skinStreBlured, 3, OZI_BORDER_REPLICATE);
        XCHECK_SUCCESS(retSkinBlur);

        scope.step("resizeStrengthToFull");
        int retResizeForeToFull = algo::resizeGrayFloatBilinear(foreStreBlured, fgEnhanced);
        XCHECK_SUCCESS(retResizeForeToFull);
        int retResizeBackToFull = algo::resizeGrayFloatBilinear(backStreBlured, bgEnhanced);
        XCHECK_SUCCESS(retResizeBackToFull);
        int retResizeSkinToFull = algo::resizeGrayFloatBilinear(skinStreBlured, skinEnhanced);
        XCHECK_SUCCESS(retResizeSkinToFull);
        // Leaves here because the steps below would overwrite the outputs with the maps that had
        // no dark adjustment.
        return YDKResultSuccess;
    }

    scope.step("resizeStrengthToFull");
    int retResizeForeToFull = algo::resizeGrayFloatBilinear(foreStrength, fgEnhanced);
    XCHECK_SUCCESS(retResizeForeToFull);
    int retResizeBackToFull = algo::resizeGrayFloatBilinear(backStrength, bgEnhanced);
    XCHECK_SUCCESS(retResizeBackToFull);
    DEHAZE_SCOPED_IMG(skinStreBlured, mMemoryHandle, w, h, OZI_GRAY_FLOAT, YDKResultNoResource);
    // Blurs into a separate image and resizes from that one; the foreground and background maps
    // above are resized without a blur.
    int retSkinBlur = oziBoxBlurV1Border(&skinStrength, &skinStreBlured, 3, OZI_BORDER_REPLICATE);
    XCHECK_SUCCESS(retSkinBlur);
    int retResizeSkinToFull = algo::resizeGrayFloatBilinear(skinStreBlured, skinEnhanced);
    XCHECK_SUCCESS(retResizeSkinToFull);
    return YDKResultSuccess;
}

// Computes three complete candidates from the same source and haze, one per strength map, and lets
// the masks choose between them for each pixel. The masks are blurred into temporaries, so the
// caller's copies keep their hard edges.
int Dehazer::dehazeOnFull(const YImage& srcFull, const YImage& foreFull, const YImage& backFull,
                          const YImage& skinFull, const YImage& hazeFull, const YImage& maskBodyFull,
                          const YImage& maskSkinFull, const YImage& dehazedFull) {
    TimeTreeScope scope("dehazeOnFull");
    XCHECK_RET(algo::isImgValid(srcFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dehazedFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(foreFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(backFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(skinFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(hazeFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(maskBodyFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(maskSkinFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(maskBodyFull, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(maskSkinFull, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(srcFull, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    // Together with the checks below, this ties every input and the output to the size of srcFull,
    // so the w x h temporaries fit all the steps.
    XCHECK_RET(algo::isImgSameSizeAndFormat(srcFull, dehazedFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(foreFull, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(hazeFull, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(foreFull, backFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(foreFull, skinFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(srcFull, foreFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(srcFull, backFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(srcFull, hazeFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(srcFull, maskBodyFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(srcFull, maskSkinFull), YDKResultInvalidParam);
    const int32_t w = srcFull.width, h = srcFull.height;

    scope.step("subMul");
    DEHAZE_SCOPED_IMG(dehazeFg, mMemoryHandle, w, h, OZI_R8G8B8, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(dehazeBg, mMemoryHandle, w, h, OZI_R8G8B8, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(dehazeSkin, mMemoryHandle, w, h, OZI_R8G8B8, YDKResultNoResource);
    int retImageSubMulFg = subMul(srcFull, foreFull, hazeFull, dehazeFg);
    XCHECK_SUCCESS(retImageSubMulFg);
    int retImageSubMulBg = subMul(srcFull, backFull, hazeFull, dehazeBg);
    XCHECK_SUCCESS(retImageSubMulBg);
    int retImageSubMulSkin = subMul(srcFull, skinFull, hazeFull, dehazeSkin);
    XCHECK_SUCCESS(retImageSubMulSkin);

    scope.step("maskResizeAndBoxblur");
    DEHAZE_SCOPED_IMG(maskBlured, mMemoryHandle, w, h, OZI_GRAY, YDKResultNoResource);
    // Softens the body outline so that foreground and background strengths blend across it instead
    // of meeting in a hard edge.
    int retBoxBlur = oziBoxBlurV1(&maskBodyFull, &maskBlured, 9);
    XCHECK_SUCCESS(retBoxBlur);
    DEHAZE_SCOPED_IMG(maskSkinBlured, mMemoryHandle, w, h, OZI_GRAY, YDKResultNoResource);
    // The blur also spreads small nonzero values just outside the skin. There fusionWithMask
    // already takes its skin branch, with a low skin weight and the remainder from the foreground
    // result.
    int retBoxSkinBlur = oziBoxBlurV1(&maskSkinFull, &maskSkinBlured, 3);
    XCHECK_SUCCESS(retBoxSkinBlur);

    scope.step("fusionWithMask");
    // The argument order carries the meaning: the foreground result is src1, the partner in both
    // blends, so skin fades into foreground and foreground into background. dehazedFull is first
    // written here, after everything has been read from srcFull.
    int retFusionWithMask = fusionWithMask(dehazeFg, dehazeBg, dehazeSkin, maskBlured, maskSkinBlured, dehazedFull);
    XCHECK_SUCCESS(retFusionWithMask);
    return YDKResultSuccess;
}
