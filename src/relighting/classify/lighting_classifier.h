// Classification of the existing lighting of a face into the adaptive style to render: "butterfly"
// (light from the front and above), "rembrandt" (light from the side), "default" (a strongly turned
// face) or "strong" (a face already lit with high contrast or strong highlights), and the direction
// of the existing key light estimated from the surface normals under the specular highlights.
//
// All statistics run on 256 x 256 copies of the inputs. A debug image with the statistics stamped on
// it is prepared on every classification and written while image dumps are enabled.
//
//     LightingClassifier c(memHandle);
//     if (c.init(src, albedo, normal, maskBody, maskSkin) == 0 && c.classify(request) == 0)
//         style = c.getLightingType();
#ifndef RELIGHTING_CLASSIFY_LIGHTING_CLASSIFIER_H
#define RELIGHTING_CLASSIFY_LIGHTING_CLASSIFIER_H

#include <string>

#include "gm/coordinate2.h"
#include "ydk_types.h"

// Classification request for the first face: its three pose angles in degrees (the second is the
// yaw) and its rectangle in pixels of the source given to LightingClassifier::init.
struct ClassifyRequest {
    float pose[3] = {0.0f, 0.0f, 0.0f};
    Rect faceRect;
};

// The rectangle `rect` of a frame of frameWidth x frameHeight received with `rotation` (0, 90, 180,
// 270 or 360; the frame turned by -rotation degrees is upright, 90 being counter-clockwise) in pixels
// of an upright image of uprightWidth x uprightHeight made from the whole frame. Pixel edges are
// mapped and rounded to the nearest pixel edge.
Rect rectInUprightImage(const Rect& rect, int rotation, int frameWidth, int frameHeight, int uprightWidth,
                        int uprightHeight);

// The statistics the style is decided from.
struct LightingStats {
    float highMeanRatio = 0.f;   // mean highlight level over mean non-highlight level
    float highAreaRatio = 0.f;   // highlight pixels in the mask (a count)
    float gini = 0.f;            // Gini coefficient of the tuned luminance in the mask
    float contrastStd = 0.f;     // standard deviation of the tuned luminance in the mask
    YPoint posHighlight{0, 0};   // highlight centroid in source pixels
    float diffuseYaw = 0.f;      // radians
};

class LightingClassifier {
public:
    // Every working image is allocated and released through memHandle.
    explicit LightingClassifier(void* memHandle);
    ~LightingClassifier();
    LightingClassifier(const LightingClassifier&) = delete;
    LightingClassifier& operator=(const LightingClassifier&) = delete;

    // src, albedo, normal: R8G8B8; maskBody, maskSkin: Gray; any sizes. 0, 3 for bad images, or the
    // allocation's or the resizer's code.
    int init(const YImage& src, const YImage& albedo, const YImage& normal, const YImage& maskBody,
             const YImage& maskSkin);
    // Needs a successful init. 0, 3 for bad images, 5 when memory runs out, or a resizer's code.
    int classify(const ClassifyRequest& request);
    // "butterfly", "rembrandt", "default" or "strong"; asking before a successful classify stops the
    // process.
    std::string getLightingType() const;
    // Direction of the existing key light, radians.
    float getDiffuseYaw() const;
    float getDiffusePitch() const;

    // The style the statistics give for the request's face (yaw and rectangle); ratioOffset and
    // faceYaw receive the highlight offset from the face centre relative to the face width and the
    // absolute face yaw in degrees.
    static std::string decideLightingType(const LightingStats& stats, const ClassifyRequest& request,
                                          float& ratioOffset, float& faceYaw);

    // Steps of classify on 8-bit images of one size, public for tests and diagnostics.
    // CIE lightness (0 to 255) of src into dst and of srcAlb into dstAlb, and max(R, G, B) of src
    // into dstMax, in chunks of 8 rows on the worker pool.
    static int getRGBLuminance(const YImage& src, const YImage& dst, const YImage& srcAlb, const YImage& dstAlb,
                               const YImage& dstMax);
    // Mean level (0 to 1) of the mask's pixels, highlight-to-rest ratio and highlight count.
    int calcMeanAndRatioHighlight(const YImage& luminance, const YImage& mask, float& mean);
    // The contrast curves around mean * 255: values above it bend by gamma 0.5 up to the image's
    // largest value, the others by gamma 2 from 0; 0 stays 0.
    int tuneLuminanceContrast(const YImage& luminanceSrc, const YImage& luminanceDst, float mean) const;
    // Gini coefficient of the non-zero values in the mask; unchanged when there is none.
    int calcGiniCoefficient(const YImage& luminance, const YImage& mask);
    // Where the source is brighter than the albedo beyond the mask's mean difference.
    static int getSpecular(const YImage& luminanceSrc, const YImage& luminanceAlbedo, const YImage& mask,
                           const YImage& specular);
    // Centroid of the specular map in source pixels ((0, 0) for an empty map).
    int getHighlightPosition(const YImage& specular);
    // Diffuse yaw and pitch from the normals weighted by the specular map in the mask.
    void getHighlightAngle(const YImage& specular, const YImage& normal, const YImage& mask);
    // Standard deviation of value / 255 over the mask's pixels (0 for an empty mask).
    int getStdFromImg(const YImage& src, const YImage& mask);

    // Results for tests and diagnostics.
    const LightingStats& stats() const { return mStats; }
    float ratioOffset() const { return mRatioOffset; }
    float faceYaw() const { return mFaceyaw; }
    YPoint posHighlight() const { return mStats.posHighlight; }
    // Working images (256 x 256), valid after init (copies and masks) or classify (the others).
    const YImage& srcResized() const { return mSrcResized; }
    const YImage& analysisMask() const { return mMaskSkinResized; }
    const YImage& luminanceSrc() const { return mLuminanceSrc; }
    const YImage& luminanceAlbedo() const { return mLuminanceAlb; }
    const YImage& luminanceMax() const { return mLuminanceMax; }
    const YImage& specular() const { return mSpecular; }

private:
    // Allocates `img` at the work size (releasing what it held).
    int allocWork(YImage& img, uint32_t format);
    void releaseWork(YImage& img);
    // The debug image with the statistics stamped on it: built and dumped only while dumps are on.
    int watermark(const std::string& folder, const std::string& stamp);

    void* mMemHandle;
    int32_t mSrcWidth = 0;
    int32_t mSrcHeight = 0;
    int32_t mWorkSize = 256;
    int32_t mDumpSize = 1024;
    float mHighlightThreshold = 249.9f;
    float mGammaAboveMean = 0.5f;
    float mGammaBelowMean = 2.0f;
    YImage mSpecular{};
    YImage mSrcResized{};
    YImage mAlbedoResized{};
    YImage mNormalResized{};
    YImage mMaskBodyResized{};
    YImage mMaskSkinResized{};
    YImage mLuminanceSrc{};
    YImage mLuminanceAlb{};
    YImage mLuminanceMax{};
    std::string mLightingType;
    LightingStats mStats;
    float mRatioOffset = 0.0f;
    float mFaceyaw = 0.0f;
    float mDiffusePitch = 0.0f;
};

#endif
