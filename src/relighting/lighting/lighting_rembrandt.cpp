/*
 * Places, turns and weighs the two lights of one portrait and blends them in two stages. The first
 * face's rectangle and nose tip give the light positions and spot cutoffs, while the diffuse
 * light's angles, overruled by a strongly turned face, give the rotation matrices. init comes
 * first, since it binds the request and sets the light distance that the position step reads. The
 * rotation step must precede stage 1, which names its dumped images by the yaws kept there. Stage
 * 2 measures the spot layer against mStage1, so it comes last, and it replaces the intensity
 * boundary that stage 1 used.
 */
#include "relighting/lighting/lighting_rembrandt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/ogl_base/effect/relight_render.h"
#include "base/ogl_base/effect/relight_render_math.h"
#include "cv/img_algo.h"
#include "framework/time_tree_scope.h"
#include "log/xlog.h"
#include "relighting/classify/debug_helper.h"
#include "relighting/relight_config.h"
#include "utils/qmr_time.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPitchLimit = 0.17453292519943295;  // 10 degrees
constexpr const char* kDumpFolder = "/data/3ROvoduvoing/outputs/";

double deg(double x) { return x * kPi / 180.0; }
double toDegrees(double r) { return r * 180.0 / kPi; }

// y clamped into the band [min, max] degrees on the side of the value's sign (zero counts as positive).
double band(double y, double sideValue, double minDeg, double maxDeg) {
    // A negative side uses the mirrored band: with 20 to 45 degrees, a y of -60 degrees becomes
    // -45 and one of -5 becomes -20.
    if (sideValue < 0) return std::min(std::max(y, -deg(maxDeg)), -deg(minDeg));
    return std::min(std::max(y, deg(minDeg)), deg(maxDeg));
}

}  // namespace

namespace rembrandt_rules {

double sideOf(double v) {
    const double denom = v + 1e-8;
    // |v| / (v + 1e-8): 0 for a zero yaw, about +1 or -1 otherwise. The one value that zeroes the
    // denominator is negative: it takes -1.
    if (denom == 0.0) return -1.0;
    // The result is near +1 or -1 only when |v| is well above 1e-8: 0.3 gives almost exactly 1,
    // but 1e-8 gives 0.5.
    return std::fabs(v) / denom;
}

// Works in three steps, each overruling the one before: the scaled diffuse yaw clamped into its
// band, then the band's far end for a small diffuse yaw, then an angle taken from the face yaw.
// The configured bounds and the face yaw are in degrees, the diffuse angles and the result in
// radians.
Angles angles(const RelightConfig& cfg, float diffuseYaw, float diffusePitch, float faceYawDegrees) {
    const double r = cfg.increase_rotate_ratio;
    const double smin = cfg.spot_rotate_boundary_min, smax = cfg.spot_rotate_boundary_max;
    const double pmin = cfg.point_rotate_boundary_min, pmax = cfg.point_rotate_boundary_max;
    float spotYaw = -diffuseYaw;
    float pointYaw = -diffuseYaw;
    XLOGD("%s before yaw: %f, pitch: %f \n", "calcRotateMatrix", static_cast<double>(diffuseYaw),
          static_cast<double>(diffusePitch));
    // Unsigned and in degrees, so that it compares directly with the configured bounds and the
    // face yaw.
    const float absYaw = static_cast<float>(std::fabs(static_cast<double>(diffuseYaw) * kRadToDeg));
    XLOGD("%s absYawAngle: %f \n", "calcRotateMatrix", static_cast<double>(absYaw));
    // This ratio is worked out for the trace alone; the scaling below uses r whatever absYaw is. A
    // bound of 0 never reaches the division, because absYaw is not below it.
    XLOGD("%s after calculate spot INCREASE_ROTATE_RATIO: %f \n", "calcRotateMatrix",
          absYaw < smax ? r * (smax - absYaw) / smax : 0.0);
    // The side comes from the unscaled yaw. With a diffuse yaw of 0.35, r = 1.5 and a band of 35
    // to 45 degrees, -0.35 scales to -0.525 (about -30 degrees) and is clamped to -35 degrees.
    spotYaw = static_cast<float>(band(r * spotYaw, spotYaw, smin, smax));
    XLOGD("%s after calculate point INCREASE_ROTATE_RATIO: %f \n", "calcRotateMatrix",
          absYaw < pmax ? r * (pmax - absYaw) / pmax : 0.0);
    pointYaw = static_cast<float>(band(r * pointYaw, pointYaw, pmin, pmax));
    XLOGD("%s after clip spot_yaw: %f, point_yaw: %f, INCREASE_ROTATE_RATIO: %f \n", "calcRotateMatrix",
          toDegrees(spotYaw), toDegrees(pointYaw), r);
    // Only the sign of the clamped yaw survives here. If the band starts at 0 and the diffuse yaw
    // is 0, sideOf gives 0 and the light stays at yaw 0.
    if (absYaw < cfg.diffuse_yaw_range) {
        spotYaw = static_cast<float>(sideOf(spotYaw) * deg(smax));
        pointYaw = static_cast<float>(sideOf(pointYaw) * deg(pmax));
    }
    const double fy = faceYawDegrees;
    // Both comparisons are strict: a face at exactly 15 degrees, or turned no further than the
    // diffuse light, keeps the angles found above.
    if (std::fabs(fy) > 15.0 && std::fabs(fy) > absYaw) {
        // A face turned beyond the band's far end puts the light past the front, on the other side.
        const double s = sideOf(fy);
        // The sign follows the face yaw without negation, unlike the diffuse yaw. With a bound of
        // 45 degrees, a face yaw of 30 gives 15, -30 gives -15, and 60 gives -15.
        spotYaw = static_cast<float>(s * deg(smax - std::fabs(fy)));
        pointYaw = static_cast<float>(s * deg(pmax - std::fabs(fy)));
        XLOGD("%s face_yaw: %f and we use boundary yaw instead of diffuse_yaw : %f spot_yaw : %f \n",
              "calcRotateMatrix", fy, static_cast<double>(absYaw), toDegrees(spotYaw));
    }
    XLOGD("%s after spot_yaw: %f, point_yaw: %f, INCREASE_ROTATE_RATIO: %f \n", "calcRotateMatrix",
          toDegrees(spotYaw), toDegrees(pointYaw), r);
    Angles a;
    a.spotYaw = spotYaw;
    a.pointYaw = pointYaw;
    double pitch = diffusePitch;
    if (!(pitch == pitch)) pitch = 0.0;  // NaN: no pitch
    // std::max and std::min would let a NaN through here, hence the replacement by 0 just before.
    a.pitch = static_cast<float>(std::min(std::max(pitch, -kPitchLimit), kPitchLimit));
    return a;
}

float stage2(float intensityS2, float intensityB2, float boundary, float diffuseYaw, float diffuseYawRange) {
    // The cap of 2 keeps the factor below within 0.5 to 1: equal bounds halve the smaller one, and
    // bounds 2 or more apart leave it whole.
    const double diff = std::min(std::fabs(static_cast<double>(intensityS2) - intensityB2), 2.0);
    float i2 = std::min(intensityS2, intensityB2);
    // For bounds 1.2 and 0.8 the difference is 0.4, the factor 0.6 and the result 0.48, or 0.4 if
    // that is the boundary.
    i2 = static_cast<float>(std::min((diff * 0.25 + 0.5) * i2, static_cast<double>(boundary)));
    const float absYaw = static_cast<float>(std::fabs(static_cast<double>(diffuseYaw) * kRadToDeg));
    // The same test as in angles(). The boundary then replaces even a smaller measured value, and
    // the face yaw plays no part in it.
    if (diffuseYawRange > absYaw) {
        XLOGD("%s mDiffuseYaw : %f mRender->mConfig.diffuse_yaw_range : %f \n", "blendStage2",
              static_cast<double>(absYaw), static_cast<double>(diffuseYawRange));
        i2 = boundary;
    }
    return i2;
}

}  // namespace rembrandt_rules

int LightingRembrandt::init(RelightRender* render, Ph4xRelightProcessParam* paramProc) {
    int ret = bindRequest(render, paramProc);
    if (ret != YDKResultSuccess) return ret;
    // Set only after a successful bind; calcCutoffAndPosition uses it as the z of both lights.
    mLightPosZ = render->mConfig.basic_light_z_dist;
    return YDKResultSuccess;
}

int LightingRembrandt::calcCutoffAndPosition() {
    // Only the first face is used; the size checks also protect the division by mSizeSrcH below.
    XCHECK_RET(!mRectFace.empty(), YDKResultInvalidParam);
    XCHECK_RET(mSizeSrcW > 0, YDKResultInvalidParam);
    XCHECK_RET(mSizeSrcH > 0, YDKResultInvalidParam);
    float tx = 0, tys2 = 0;
    int retNoseTip = noseTipUpright(&tx, &tys2);
    if (retNoseTip != YDKResultSuccess) return retNoseTip;
    const RelightConfig& cfg = config();
    const std::array<int32_t, 4>& rect = mRectFace[0];
    // A quarter of the face height is added above and below: a face from 100 to 300 grows to 50 to
    // 350. Subtracting in double avoids integer overflow for extreme coordinates.
    const int dy = static_cast<int>((static_cast<double>(rect[3]) - rect[1]) * 0.25);
    // Takes 64-bit values because the widened edges may leave the 32-bit range before they are
    // clamped.
    auto clampTo = [](int64_t v, int64_t hi) { return static_cast<int32_t>(std::min(std::max<int64_t>(v, 0), hi)); };
    int32_t box[4] = {clampTo(rect[0], mSizeSrcW), clampTo(static_cast<int64_t>(rect[1]) - dy, mSizeSrcH),
                      clampTo(rect[2], mSizeSrcW), clampTo(static_cast<int64_t>(rect[3]) + dy, mSizeSrcH)};
    float cutoff = 0.5f, outer = 0.0f;
    const float step = 2.0f / static_cast<float>(cfg.win_h);
    computeSpotCutoff(cfg, box, cfg.light_position, cfg.light_target_position, cutoff, outer,
                      static_cast<float>(cfg.win_h) / static_cast<float>(mSizeSrcH), step, step);
    mCutoffInner = cutoff;
    mCutoffOuter = outer;
    // The centre of the clamped box, not of the face: 50 to 350 in a frame 320 high is cut to 50
    // to 320, so the centre moves from 200 to 185.
    const float typ = static_cast<float>((box[1] + box[3]) / 2);
    XLOGD("%s t_x : %f, t_y_p : %f, t_y_s2: %f \n", __func__, static_cast<double>(tx), static_cast<double>(typ),
          static_cast<double>(tys2));
    XLOGD("%s face_det_expand: (top : %d, bottom : %d, right: %d, left: %d )\n", __func__, box[1], box[3], box[2],
          box[0]);
    mPointPosTarget = toWindow(tx, typ, -0.01f);
    XLOGD("%s point_target_pos: (%f, %f, %f)\n", __func__, static_cast<double>(mPointPosTarget[0]),
          static_cast<double>(mPointPosTarget[1]), static_cast<double>(mPointPosTarget[2]));
    // Light and target share x and y and differ only in z, for the point light here and for the
    // spot light below, which uses the nose tip's y instead of the box centre.
    mPointPosLight = toWindow(tx, typ, mLightPosZ);
    XLOGD("%s point_light_pos: (%f, %f, %f)\n", __func__, static_cast<double>(mPointPosLight[0]),
          static_cast<double>(mPointPosLight[1]), static_cast<double>(mPointPosLight[2]));
    mSpotPosTarget = toWindow(tx, tys2, -0.01f);
    XLOGD("%s spot_target_pos: (%f, %f, %f)\n", __func__, static_cast<double>(mSpotPosTarget[0]),
          static_cast<double>(mSpotPosTarget[1]), static_cast<double>(mSpotPosTarget[2]));
    mSpotPosLight = toWindow(tx, tys2, mLightPosZ);
    XLOGD("%s spot_light_pos: (%f, %f, %f)\n", __func__, static_cast<double>(mSpotPosLight[0]),
          static_cast<double>(mSpotPosLight[1]), static_cast<double>(mSpotPosLight[2]));
    XLOGD("%s cutoffInner: %f\n", __func__, static_cast<double>(mCutoffInner));
    XLOGD("%s cutoffOuter: %f\n", __func__, static_cast<double>(mCutoffOuter));
    return YDKResultSuccess;
}

int LightingRembrandt::calcRotateMatrix() {
    XCHECK_RET(algo::isImgValid(mRender->srcImg_small), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->albedoImg), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->normalImg), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mRender->maskImg_small), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mMaskFace), YDKResultInvalidParam);
    // poses must hold at least two values, since entry 1 is read as the face yaw in degrees; only
    // null is caught here.
    XCHECK_RET(mParamProc->faces.poses != nullptr, YDKResultInvalidParam);
    const rembrandt_rules::Angles a =
        rembrandt_rules::angles(config(), mRender->mDiffuseYaw, mRender->mDiffusePitch, mParamProc->faces.poses[1]);
    mSpotYaw = a.spotYaw;
    mPointYaw = a.pointYaw;
    // Both matrices need their 16 elements before their raw pointers are handed over to be filled.
    mMatSpotRotate.assign(16, 0.0f);
    mMatPointRotate.assign(16, 0.0f);
    eulerRotationMatrix(mMatSpotRotate.data(), a.pitch, 0.0f, mSpotYaw);
    // The point light turns by yaw alone; the diffuse pitch goes to the spot light only.
    eulerRotationMatrix(mMatPointRotate.data(), 0.0f, 0.0f, mPointYaw);
    return YDKResultSuccess;
}

int LightingRembrandt::render() { return renderPasses("LightingRembrandt::render"); }

int LightingRembrandt::renderPointLight() {
    TimeTreeScope scope("renderPointLight");
    return drawWithPointProgram(false);
}

int LightingRembrandt::renderSpotLight() {
    TimeTreeScope scope("renderSpotLight");
    // The spot layer uses the same program as the point layer; the flag tells the two passes
    // apart.
    return drawWithPointProgram(true);
}

int LightingRembrandt::blendStage1() {
    TimeTreeScope scope("blendStage1");
    int retChecks = startStage1(true, &RelightConfig::point_light_intensity_boundary);
    if (retChecks != YDKResultSuccess) return retChecks;
    // One stamp for both dumps, so that the spot and point images of a run can be paired by name.
    const std::string stamp = qmr::TimeStamp::getTimestamp();
    char yaw[64];
    std::snprintf(yaw, sizeof(yaw), "%f", toDegrees(mSpotYaw));
    dumpYImage(kDumpFolder, mSpottedSmall, stamp + "blend_spottedSmall_" + yaw, 30.0f);
    std::snprintf(yaw, sizeof(yaw), "%f", toDegrees(mPointYaw));
    dumpYImage(kDumpFolder, mPointedSmall, stamp + "blend_pointedSmall_" + yaw, 30.0f);
    float intensityS1 = 0, intensityB1 = 0;
    // Stage 1 measures the point layer against the source under mMaskSmall; stage 2 uses the face
    // mask and the face saturation ratio.
    intensityBounds(mSrcSmall, mPointedSmall, mMaskSmall, mValFullSaturationRatio, &intensityS1, &intensityB1);
    XLOGD("%s intensity_s1: %f, intensity_b1: %f\n", __func__, static_cast<double>(intensityS1),
          static_cast<double>(intensityB1));
    mLightIntensity1 = lighting_rules::stage1Clamped(intensityS1, intensityB1, mValLightIntensityBoundary);
    XLOGD("%s mLightIntensity1: %f\n", __func__, static_cast<double>(mLightIntensity1));
    return makeStage1();
}

int LightingRembrandt::blendStage2() {
    TimeTreeScope scope("blendStage2");
    int ret = checkStage2Inputs();
    if (ret != YDKResultSuccess) return ret;
    const RelightConfig& cfg = config();
    // Must come before the intensity is computed, as the member otherwise still holds the boundary
    // of stage 1.
    mValLightIntensityBoundary = cfg.spot_light_intensity_boundary;
    // Used only in the trace below.
    const int dstRotate = lighting_rules::dstRotation(mParamProc->rotation);
    float intensityS2 = 0, intensityB2 = 0;
    // Measured against the stage-1 result rather than the source, so the spot light is weighed on
    // top of the point light already blended in.
    intensityBounds(mStage1, mSpottedSmall, mMaskFace, mValFaceSaturationRatio, &intensityS2, &intensityB2);
    XLOGD("%s stage2 dst_rotate = %d\n", __func__, dstRotate);
    XLOGD("%s stage2 intensity[s2, b2] = [%f, %f]\n", __func__, static_cast<double>(intensityS2),
          static_cast<double>(intensityB2));
    XLOGD("%s stage2 increaseRatio[B, S] = [%f, %f]\n", __func__, static_cast<double>(mValFaceBrightnessRatio),
          static_cast<double>(mValFaceSaturationRatio));
    XLOGD("%s stage2 ori_use_intensity2: %f \n", __func__, static_cast<double>(std::min(intensityS2, intensityB2)));
    mLightIntensity2 = rembrandt_rules::stage2(intensityS2, intensityB2, mValLightIntensityBoundary,
                                               mRender->mDiffuseYaw, cfg.diffuse_yaw_range);
    XLOGD("%s mLightIntensity2: %f \n", __func__, static_cast<double>(mLightIntensity2));
    XLOGD("%s intensity_s2: %f, intensity_b2: %f, intensity_diff: %f, new_use_intensity2: %f\n", __func__,
          static_cast<double>(intensityS2), static_cast<double>(intensityB2),
          std::min(std::fabs(static_cast<double>(intensityS2) - intensityB2), 2.0),
          static_cast<double>(mLightIntensity2));
    return rotateAndBlend(true);
}
