/*
 * Turns a face yaw into two light rotations, draws a point and a spot layer with the same program,
 * and blends both in two stages. Stage 1 picks the point intensity from bounds measured on the
 * small source and builds mStage1; stage 2 measures the spot layer against mStage1, so the stages
 * must run in that order. Intensities, ratios and the boundary pass between the steps through
 * members of the base class.
 */
#include "relighting/lighting/lighting_butterfly.h"

#include <algorithm>
#include <cmath>

#include "base/ocl_base/runTime.h"
#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/effect/relight_render_math.h"
#include "cv/img_algo.h"
#include "framework/time_tree_scope.h"
#include "log/xlog.h"
#include "relighting/relight_config.h"
#include "utils/qmr_log.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kSpotPitch = -0.5235988f;  // -30 degrees
}  // namespace

namespace butterfly_rules {

// The sign flips: a face yaw of 30 degrees gives about -0.5236 radians.
float yawOf(float faceYawDegrees) { return static_cast<float>(static_cast<double>(faceYawDegrees) * kPi / -180.0); }

float stage2(float intensityS2, float intensityB2, float boundary) {
    const float i2 = std::min(std::min(intensityS2, intensityB2), boundary);
    const double d = std::fabs(static_cast<double>(intensityS2) - intensityB2);
    const double factor = d > 2.0 ? 1.0 : d * 0.25 + 0.5;
    return static_cast<float>(std::min(factor * i2, 2.5));
}

}  // namespace butterfly_rules

int LightingButterfly::init(RelightRender* render, Ph4xRelightProcessParam* paramProc) {
    TimeTreeScope scope("LightingButterfly::init");
    int ret = bindRequest(render, paramProc);
    if (ret != YDKResultSuccess) return ret;
    // Replaces the base default of 4 once the request is accepted; a rejected request leaves the
    // value alone.
    mLightPosZ = 5.0f;
    return YDKResultSuccess;
}

int LightingButterfly::calcCutoffAndPosition() { return placeLightsAtOutlinePoint(); }

int LightingButterfly::calcRotateMatrix() {
    XCHECK_RET(algo::isImgValid(mRender->srcImg_small), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->albedoImg), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->normalImg), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->maskImg_small), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskFace), YDKResultInvalidParam);
    XCHECK_RET(mParamProc->faces.poses != nullptr, YDKResultInvalidParam);
    // Both lights share this yaw, whatever the number of faces; the array must hold at least two
    // entries.
    const float yaw = butterfly_rules::yawOf(mParamProc->faces.poses[1]);
    // Sized before data() is taken, since a callee given a bare pointer cannot grow the vector.
    mMatPointRotate.assign(16, 0.0f);
    mMatSpotRotate.assign(16, 0.0f);
    eulerRotationMatrix(mMatPointRotate.data(), 0.0f, 0.0f, yaw);
    eulerRotationMatrix(mMatSpotRotate.data(), kSpotPitch, 0.0f, yaw);
    QMR_LOGD("PH4XRELIGHT", "point yaw: %f, pitch: %f \n", static_cast<double>(yaw), 0.0);
    QMR_LOGD("PH4XRELIGHT", "spot yaw: %f, pitch: %f \n", static_cast<double>(yaw), -0.5235987901687622);
    return YDKResultSuccess;
}

int LightingButterfly::render() { return renderPasses("LightingButterfly::render"); }

int LightingButterfly::renderPointLight() {
    TimeTreeScope scope("LightingButterfly::renderPointLight");
    return drawWithPointProgram(false);
}

int LightingButterfly::renderSpotLight() {
    TimeTreeScope scope("LightingButterfly::renderSpotLight");
    return drawWithPointProgram(true);
}

int LightingButterfly::blendStage1() {
    TimeTreeScope scope("LightingButterfly::blendStage1");
    // Sets the ratios and mValLightIntensityBoundary that the code below and stage 2 read, so it
    // has to succeed first.
    int retChecks = startStage1(true, &RelightConfig::light_intensity_boundary);
    if (retChecks != YDKResultSuccess) return retChecks;
    float intensityS1 = 0, intensityB1 = 0;
    intensityBounds(mSrcSmall, mPointedSmall, mMaskSmall, mValFullSaturationRatio, &intensityS1, &intensityB1);
    XLOGD("%s intensity_s1: %f, intensity_b1: %f\n", __func__, static_cast<double>(intensityS1),
          static_cast<double>(intensityB1));
    mLightIntensity1 = lighting_rules::stage1Clamped(intensityS1, intensityB1, mValLightIntensityBoundary);
    XLOGD("%s mLightIntensity1: %f\n", __func__, static_cast<double>(mLightIntensity1));
    return makeStage1();
}

int LightingButterfly::blendStage2() {
    TimeTreeScope scope("LightingButterfly::blendStage2");
    int ret = checkStage2Inputs();
    if (ret != YDKResultSuccess) return ret;
    const int dstRotate = lighting_rules::dstRotation(mParamProc->rotation);
    float intensityS2 = 0, intensityB2 = 0;
    // Measured on mStage1, where the point light is already added, so the spot's bounds reflect
    // what stage 1 left.
    intensityBounds(mStage1, mSpottedSmall, mMaskFace, mValFaceSaturationRatio, &intensityS2, &intensityB2);
    // Serves the log alone; butterfly_rules::stage2 takes the same minimum itself.
    const float ori = std::min(std::min(intensityS2, intensityB2), mValLightIntensityBoundary);
    XLOGD("%s stage2 dst_rotate = %d\n", __func__, dstRotate);
    XLOGD("%s stage2 intensity[s2, b2] = [%f, %f]\n", __func__, static_cast<double>(intensityS2),
          static_cast<double>(intensityB2));
    XLOGD("%s stage2 increaseRatio[B, S] = [%f, %f]\n", __func__, static_cast<double>(mValFaceBrightnessRatio),
          static_cast<double>(mValFaceSaturationRatio));
    XLOGD("%s stage2 ori_use_intensity2: %f \n", __func__, static_cast<double>(ori));
    mLightIntensity2 = butterfly_rules::stage2(intensityS2, intensityB2, mValLightIntensityBoundary);
    XLOGD("%s final mLightIntensity2: %f \n", __func__, static_cast<double>(mLightIntensity2));
    return rotateAndBlend(true);
}
