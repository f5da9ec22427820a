// The low-light tone curve: lowers the luma of a portrait frame by a gain map fitted to the skin.
//
// The curve is measured and computed on a 512 x 512 reduction of the frame: minimum, maximum and mean
// luma under the blurred skin mask give a two-segment power curve inside the skin and a bias curve
// outside it, blended by the mask and stored as 8-bit gains in 256ths (at most 255). The gain map is
// enlarged to the frame one band of rows at a time, each band into a small buffer of its own that is
// applied to the full-size luma at once (no frame-size gain map); chroma is copied unchanged. The
// frame may be lowered in place (dst is src): luma is then multiplied where it lies, chroma left alone.
//
// One object per frame: constructed, processed once, destroyed. Its working images may be kept by the
// caller across frames (Images): they are then reused while the frame size holds. The curve and the
// enlargement with the application run as row chunks on the worker pool; the object is not shared
// between threads.
#ifndef RELIGHTING_LOWLIGHTEN_LOWLIGHTEN_H
#define RELIGHTING_LOWLIGHTEN_LOWLIGHTEN_H

#include "cv/ximage.h"
#include "relighting/relight_config.h"

class LowLightener {
public:
    static constexpr int32_t kSmallSize = 512;  // side of the working reduction
    static constexpr int kMaskBlurRadius = 10;

    // Rows of the frame per chunk of the enlargement and application (and per gain band buffer).
    static constexpr int32_t kBandRows = 32;

    // The working images: the reduced frame and blurred mask, and the small gain map.
    struct Images {
        cv::XImage srcSmall;    // 512 x 512, the source's format
        cv::XImage maskBlurSmall;  // 512 x 512 gray
        cv::XImage ratioSmall;  // 512 x 512 gray gain map
        void release();
    };

    // `kept`: working images that outlive this object (reused when they fit, left to their owner at
    // the end); null: the object's own, released with it.
    explicit LowLightener(const RelightConfig& config, Images* kept = nullptr);
    ~LowLightener();
    LowLightener(const LowLightener&) = delete;
    LowLightener& operator=(const LowLightener&) = delete;

    // src: NV12 or NV21 frame; maskSkinRefined: 512 x 512 gray; dst becomes an image of src's size
    // and format holding the result (its own pixels are kept when it already owns such an image apart
    // from src's, else it is replaced by a new one). In place: dst is src itself, or a descriptor of
    // the same planes (a view); the frame is then lowered where it lies, byte for byte as it would be
    // into another image, and nothing is allocated for it. 0; 3 for bad arguments (a dst that shares
    // src's luma with another layout) or images that could not be allocated; a failing resize or blur
    // passes its code up. When the last step fails, dst (src, in place) may be lowered in part.
    int process(const cv::XImage& src, const cv::XImage& maskSkinRefined, cv::XImage& dst);

    // The steps of process, in order (each 0 or an error code with a check line).
    // Sizes the three working images and dst (allocating what does not fit yet; dst is left alone when
    // it shows src's pixels); failures show as invalid images in later checks.
    void createImages(const cv::XImage& src, cv::XImage& dst);
    int resizeSrcToSmall(const cv::XImage& src);
    int getSmallBlurMask(const cv::XImage& mask);
    int findMinMax();
    int curveTunning();
    // Per chunk of kBandRows frame rows: the chunk's rows of the gain map enlarged to the frame (into a
    // band buffer of the chunk) and applied, dstY = (srcY * gain + 128) >> 8; chroma rows copied,
    // except in place (dst shows src's pixels). The first failed band in row order is the result.
    int strengthen(const cv::XImage& src, cv::XImage& dst);

    // Measured values of findMinMax (luma in 0 to 1 under the blurred mask) and the curve's knees.
    float getMaxLuminance() const { return maxLuminance; }
    float getMinLuminance() const { return minLuminance; }
    float getMeanLuminance() const { return meanLuminance; }
    float getM1() const { return m1; }
    float getM2() const { return m2; }

    // The working images (for inspection and for driving single steps).
    cv::XImage& imageSrcSmall() { return mImages.srcSmall; }
    cv::XImage& maskBlurSmall() { return mImages.maskBlurSmall; }
    cv::XImage& imageRatioSmall() { return mImages.ratioSmall; }

private:
    RelightConfig mConfig;
    float mMeanRatio;
    float mLowRatio;
    float mBoundary;
    float mBias;
    Images mOwnImages;
    Images& mImages;  // mOwnImages or the caller's
    cv::XImage& mImageSrcSmall;
    cv::XImage& mMaskBlurSmall;
    cv::XImage& mImageRatioSmall;
    float maxLuminance = 0.f;
    float minLuminance = 0.f;
    float meanLuminance = 0.f;
    float m1 = 0.f;
    float m2 = 0.f;
    float m1_lowLinearGain;
    float m1_lowGammaGain;
    float m2_lowLinearGain;
    float m2_lowGammaGain;
};

#endif
