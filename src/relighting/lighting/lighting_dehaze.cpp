/*
 * Chooses light intensities from a backlight flag, the face count and the brightness bounds of
 * each layer, for a plain and a gamma variant that share one implementation and differ by mGamma.
 * Stage 1 selects a boundary, limits the flag in the render object, sets the point intensity and
 * builds mStage1. Stage 2 reads all of these back, so it must follow stage 1 of the same request.
 * With exactly one face it adds a spot layer; otherwise the point layer is blended alone.
 */
#include "relighting/lighting/lighting_dehaze.h"

#include <algorithm>

#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/effect/relight_render_math.h"
#include "framework/time_tree_scope.h"
#include "log/xlog.h"

namespace dehaze_rules {

// A flag equal to the threshold counts as front light, and so does a NaN, because the comparison
// is negated. Zero faces fall in with the single-face case: threshold 0.5, flag 0.5 and no face
// give flSingle, while flag 0.4 and two faces give blMulti.
float intensityBoundary(float flag, int faces, const Boundaries& b) {
    const bool frontLight = !(flag < b.threshold);
    if (faces < 2) return frontLight ? b.flSingle : b.blSingle;
    return frontLight ? b.flMulti : b.blMulti;
}

// Caps from above only: 1.7 becomes 1, while negative values and NaN pass unchanged.
float limitFlag(float flag) { return flag > 1.0f ? 1.0f : flag; }

float stage1(float intensityS1, float intensityB1, float boundary) {
    return std::min(std::min(intensityS1, intensityB1), boundary);
}

// The shared shaping runs first and the cap comes last, so the cap can lower the shaped spot
// intensity but never raise it. With flag 0.8, boundary 2, outperforming 0.25 and
// faceSuppressRatio 0.5 the cap is 0.8 * 2 * 0.75 * 0.5 = 0.6. The point intensity in the result
// is whatever the shaping left.
lighting_rules::Stage2Result stage2OneFace(float intensity1, float intensityS2, float intensityB2,
                                           float outperforming, float boundary, float flag,
                                           float faceSuppressRatio, bool gamma) {
    float first = std::min(intensityS2, intensityB2);
    // The gamma variant limits the input of the shaping too; the plain one meets the boundary only
    // in the final cap.
    if (gamma) first = std::min(first, boundary);
    lighting_rules::Stage2Result r =
        lighting_rules::stage2Shape(intensity1, first, intensityS2, intensityB2, outperforming);
    r.intensity2 = std::min(r.intensity2, flag * boundary * (1 - outperforming) * faceSuppressRatio);
    XLOGD("%s final mLightIntensity2: %f \n", __func__, static_cast<double>(r.intensity2));
    return r;
}

}  // namespace dehaze_rules

namespace {

constexpr float kSaturationRatio = 0.01f;
constexpr float kBrightnessRatio = 0.905f;

// Trace names of the steps of either style.
struct ScopeNames {
    const char* init;
    const char* render;
    const char* renderPointLight;
    const char* renderSpotLight;
};
constexpr ScopeNames kPlainNames{"LightingDehaze::init", "LightingDehaze::render", "LightingDehaze::renderPointLight",
                                 "LightingDehaze::renderSpotLight"};
constexpr ScopeNames kGammaNames{"LightingDehazeGamma::init", "LightingDehazeGamma::render",
                                 "LightingDehazeGamma::renderPointLight", "LightingDehazeGamma::renderSpotLight"};
const ScopeNames& namesOf(bool gamma) { return gamma ? kGammaNames : kPlainNames; }

}  // namespace

// Members are initialised in declaration order, not in the order written here, so mConfig must
// stay declared ahead of the values read from it.
LightingDehazeCommon::LightingDehazeCommon(const RelightConfig& config, bool gamma)
    : mConfig(config),
      threshold_large_backlight(mConfig.threshold_large_backlight),
      light_intensity_boundary_bl_multi(mConfig.light_intensity_boundary_bl_multi),
      light_intensity_boundary_bl_single(mConfig.light_intensity_boundary_bl_single),
      light_intensity_boundary_fl_multi(mConfig.light_intensity_boundary_fl_multi),
      light_intensity_boundary_fl_single(mConfig.light_intensity_boundary_fl_single),
      face_suppress_ratio(mConfig.face_suppress_ratio),
      mGamma(gamma) {}

LightingDehaze::LightingDehaze(const RelightConfig& config) : LightingDehazeCommon(config, false) {}

LightingDehaze::~LightingDehaze() = default;

int LightingDehazeCommon::init(RelightRender* render, Ph4xRelightProcessParam* paramProc) {
    TimeTreeScope scope(namesOf(mGamma).init);
    return bindRequest(render, paramProc);
}

int LightingDehazeCommon::render() { return renderPasses(namesOf(mGamma).render); }

// Both layers are drawn by the point program: the spot layer has no cone.
int LightingDehazeCommon::renderPointLight() {
    TimeTreeScope scope(namesOf(mGamma).renderPointLight);
    return drawWithPointProgram(false);
}

int LightingDehazeCommon::renderSpotLight() {
    TimeTreeScope scope(namesOf(mGamma).renderSpotLight);
    return drawWithPointProgram(true);
}

int LightingDehazeCommon::blendStage1() {
    TimeTreeScope scope("blendStage1");
    int ret = checkStage1Inputs(true);
    if (ret != YDKResultSuccess) return ret;
    // These ratios are fixed constants here, not taken from mConfig; stage 2 relies on them being
    // set.
    mValFullSaturationRatio = kSaturationRatio;
    mValFaceSaturationRatio = kSaturationRatio;
    mValFaceBrightnessRatio = kBrightnessRatio;
    // A reference, so the assignment further down changes the render object itself. Running this
    // stage again without resetting the flag would start from the limited value.
    float& flag = mRender->mFlagLargeBacklight;
    const dehaze_rules::Boundaries bounds{threshold_large_backlight, light_intensity_boundary_bl_multi,
                                          light_intensity_boundary_bl_single, light_intensity_boundary_fl_multi,
                                          light_intensity_boundary_fl_single};
    XLOGD("%s mFlagLargeBacklight: %f\n", __func__, static_cast<double>(flag));
    XLOGD("%s threshold_large_backlight: %f\n", __func__, static_cast<double>(bounds.threshold));
    XLOGD("%s light_intensity_boundary_bl_multi: %f\n", __func__, static_cast<double>(bounds.blMulti));
    XLOGD("%s light_intensity_boundary_fl_multi: %f\n", __func__, static_cast<double>(bounds.flMulti));
    XLOGD("%s light_intensity_boundary_bl_single: %f\n", __func__, static_cast<double>(bounds.blSingle));
    XLOGD("%s light_intensity_boundary_fl_single: %f\n", __func__, static_cast<double>(bounds.flSingle));
    XLOGD("%s face_suppress_ratio = %f\n", __func__, static_cast<double>(face_suppress_ratio));
    // Must use the flag before it is limited: with a threshold of 1.2, a flag of 1.5 selects a
    // front-light boundary, but once cut to 1 it would select a backlight one.
    mValLightIntensityBoundary = dehaze_rules::intensityBoundary(flag, faceCount(), bounds);
    // The limited flag stays in the render object for stage 2 (the manager sets it again next request).
    flag = mGamma ? dehaze_rules::limitFlagGamma(flag) : dehaze_rules::limitFlag(flag);
    XLOGD("%s Final mFlagLargeBacklight: %f\n", __func__, static_cast<double>(flag));
    if (!mGamma) {
        XLOGD("%s mValLightIntensityBoundary: %f\n", __func__, static_cast<double>(mValLightIntensityBoundary));
    }
    float intensityS1 = 0, intensityB1 = 0;
    intensityBounds(mSrcSmall, mPointedSmall, mMaskSmall, mValFullSaturationRatio, &intensityS1, &intensityB1);
    XLOGD("%s intensity_s1: %f, intensity_b1: %f\n", __func__, static_cast<double>(intensityS1),
          static_cast<double>(intensityB1));
    // The gamma rule also takes the flag, already limited at this point; the plain rule is the
    // smallest of its three inputs.
    mLightIntensity1 = mGamma ? dehaze_rules::stage1Gamma(intensityS1, intensityB1, flag, mValLightIntensityBoundary)
                              : dehaze_rules::stage1(intensityS1, intensityB1, mValLightIntensityBoundary);
    XLOGD("%s mLightIntensity1: %f\n", __func__, static_cast<double>(mLightIntensity1));
    return makeStage1();
}

int LightingDehazeCommon::blendStage2() {
    TimeTreeScope scope("blendStage2");
    // The outperforming measure reads the body mask: it is checked with the other inputs.
    int ret = checkStage2Inputs();
    if (ret != YDKResultSuccess) return ret;
    // Zero faces take this path as well as several; mLightIntensity2 is not updated here and keeps
    // its earlier value.
    if (faceCount() != 1) return rotateAndBlend(false);
    float intensityS2 = 0, intensityB2 = 0;
    spotBounds(__func__, &intensityS2, &intensityB2);
    const float outperforming = computeRegionScaleRatios(mStage1, mMaskSmall, mMaskFace);
    const lighting_rules::Stage2Result r =
        dehaze_rules::stage2OneFace(mLightIntensity1, intensityS2, intensityB2, outperforming,
                                    mValLightIntensityBoundary, mRender->mFlagLargeBacklight, face_suppress_ratio,
                                    mGamma);
    // The shaping may have halved the point intensity, so both values are stored before the final
    // blend, which receives no intensities as arguments. The bounds above were measured on mStage1
    // as built with the earlier value.
    mLightIntensity1 = r.intensity1;
    mLightIntensity2 = r.intensity2;
    return rotateAndBlend(true);
}
