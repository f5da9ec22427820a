/*
 * Chooses the two blend strengths from measured bounds and constants instead of configured values.
 * The strong_rules functions do the arithmetic, and LightingStrong supplies the bounds and passes
 * the strengths on through members. init must run first, and blendStage1 before blendStage2, which
 * measures the stage-1 image and sets none of the shared ratios itself.
 */
#include "relighting/lighting/lighting_strong.h"

#include <algorithm>
#include <cmath>

#include "base/ogl_base/effect/relight_render_math.h"
#include "cv/img_algo.h"
#include "framework/time_tree_scope.h"
#include "log/xlog.h"

namespace {
constexpr float kSaturationRatio = 0.01f;
constexpr float kBrightnessRatio = 0.905f;
constexpr float kBoundary = 2.5f;
}  // namespace

namespace strong_rules {

// Bounds more than 3 apart replace the minimum by 2 even where it was smaller: 0.5 and 4 give 2,
// while 1 and 4, exactly 3 apart, keep 1.
float stage1(float intensityS1, float intensityB1) {
    float i1 = std::min(std::min(intensityS1, intensityB1), kBoundary);
    if (std::fabs(intensityS1 - intensityB1) > 3.0f) i1 = 2.0f;
    return i1;
}

float stage2(float intensityS2, float intensityB2, float outperforming) {
    // The difference keeps its sign, so the factor runs from 0 to 1 and favours a larger first
    // bound: 3 and 1 give 1 x 1 = 1, but 1 and 3 give 0.
    const float diff = std::min(std::max(intensityS2 - intensityB2, -2.0f), 2.0f);
    float i2 = (diff * 0.25f + 0.5f) * std::min(std::min(intensityS2, intensityB2), kBoundary);
    // The cap falls as outperforming grows: 0 allows 1.25, 0.2 allows 1, and 1 switches the spot
    // light off.
    return std::min(i2, kBoundary * (1.0f - outperforming) * 0.5f);
}

}  // namespace strong_rules

int LightingStrong::init(RelightRender* render, Ph4xRelightProcessParam* paramProc) {
    TimeTreeScope scope("LightingStrong::init");
    XCHECK_RET(render != nullptr, YDKResultInvalidParam);
    XCHECK_RET(paramProc != nullptr, YDKResultInvalidParam);
    mRender = render;
    mParamProc = paramProc;
    // A fixed light distance, so no configuration is read here.
    mLightPosZ = 4.0f;
    return YDKResultSuccess;
}

int LightingStrong::calcCutoffAndPosition() { return placeLightsAtOutlinePoint(); }

int LightingStrong::blendStage1() {
    TimeTreeScope scope("LightingStrong::blendStage1");
    XCHECK_RET(mParamProc != nullptr, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mSrcSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mSpottedSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mPointedSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskFace), YDKResultInvalidParam);
    // The face values are stored here as well, although stage 1 itself passes only the full ratio
    // to its measurement.
    mValFullSaturationRatio = kSaturationRatio;
    mValFaceSaturationRatio = kSaturationRatio;
    mValFaceBrightnessRatio = kBrightnessRatio;
    mValLightIntensityBoundary = kBoundary;
    float intensityS1 = 0, intensityB1 = 0;
    intensityBounds(mSrcSmall, mPointedSmall, mMaskSmall, mValFullSaturationRatio, &intensityS1, &intensityB1);
    XLOGD("%s intensity_s1: %f, intensity_b1: %f\n", __func__, static_cast<double>(intensityS1),
          static_cast<double>(intensityB1));
    mLightIntensity1 = strong_rules::stage1(intensityS1, intensityB1);
    XLOGD("%s mLightIntensity1: %f\n", __func__, static_cast<double>(mLightIntensity1));
    return makeStage1();
}

int LightingStrong::blendStage2() {
    TimeTreeScope scope("LightingStrong::blendStage2");
    int ret = checkStage2Inputs();
    if (ret != YDKResultSuccess) return ret;
    float intensityS2 = 0, intensityB2 = 0;
    spotBounds(__func__, &intensityS2, &intensityB2);
    XLOGD("%s stage2 ori_use_intensity2: %f \n", __func__,
          static_cast<double>(std::min(intensityS2, intensityB2)));
    // Compares regions of the stage-1 image, before any spot light is added.
    const float outperforming = computeRegionScaleRatios(mStage1, mMaskSmall, mMaskFace);
    XLOGD("%s outperforming = %f\n", __func__, static_cast<double>(outperforming));
    mLightIntensity2 = strong_rules::stage2(intensityS2, intensityB2, outperforming);
    XLOGD("%s final mLightIntensity2: %f \n", __func__, static_cast<double>(mLightIntensity2));
    return rotateAndBlend(true);
}
