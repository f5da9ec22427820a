// The low-light tone curve: lowers the luma of a portrait frame by a gain map fitted to the skin.
//
// The curve is measured and computed on a 512 x 512 reduction of the frame: minimum, maximum and mean
// luma under the blurred skin mask give a two-segment power curve inside the skin and a bias curve
// outside it, blended by the mask and stored as 8-bit gains in 256ths (at most 255). The gain map is
// enlarged to the frame and applied to the full-size luma; chroma is copied unchanged.
//
// One object per frame: constructed, processed once, destroyed. Its working images may be kept by the
// caller across frames (Images): they are then reused while the frame size holds. The curve, the
// enlargement and the application run as row chunks on the worker pool; the object is not shared
// between threads.
#ifndef RELIGHTING_LOWLIGHTEN_LOWLIGHTEN_H
#define RELIGHTING_LOWLIGHTEN_LOWLIGHTEN_H

#include "cv/ximage.h"
#include "relighting/relight_config.h"

class LowLightener {
public:
    static constexpr int32_t kSmallSize = 512;  // side of the working reduction
    static constexpr int kMaskBlurRadius = 10;

    // The working images: the reduced frame and blurred mask, the small and the frame-size gain map.
    struct Images {
        cv::XImage srcSmall;    // 512 x 512, the source's format
        cv::XImage maskBlurSmall;  // 512 x 512 gray
        cv::XImage ratioSmall;  // 512 x 512 gray gain map
        cv::XImage ratio;       // frame-size gray gain map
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
    // from src's, else it is replaced by a new one). 0; 3 for bad arguments or images that could not
    // be allocated; a failing resize or blur passes its code up.
    int process(const cv::XImage& src, const cv::XImage& maskSkinRefined, cv::XImage& dst);

    // The steps of process, in order (each 0 or an error code with a check line).
    // Sizes the four working images and dst (allocating what does not fit yet); failures show as
    // invalid images in later checks.
    void createImages(const cv::XImage& src, cv::XImage& dst);
    int resizeSrcToSmall(const cv::XImage& src);
    int getSmallBlurMask(const cv::XImage& mask);
    int findMinMax();
    int curveTunning();
    int resizeToFullRatio();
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
    cv::XImage& imageRatio() { return mImages.ratio; }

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
    cv::XImage& mImageRatio;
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
