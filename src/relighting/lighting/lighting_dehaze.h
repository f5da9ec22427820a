// Renderers of the styles "dehaze" and "dehazeGamma", drawn after the flow has dehazed the frame: the
// base light placement and direction, both layers drawn by the point program, fixed stage ratios, and
// a light boundary chosen by the backlight measure of the frame (the render object's
// mFlagLargeBacklight, the foreground-to-background brightness ratio of the dehaze stage), which also
// scales the spot cap. The gamma style is declared in lighting_dehaze_new_gamma.h.
#ifndef RELIGHTING_LIGHTING_LIGHTING_DEHAZE_H
#define RELIGHTING_LIGHTING_LIGHTING_DEHAZE_H

#include "relighting/lighting/lighting.h"
#include "relighting/relight_config.h"

// The CPU rules of the two dehaze styles.
namespace dehaze_rules {

// The four light boundaries and the backlight threshold.
struct Boundaries {
    float threshold = 0;
    float blMulti = 0;
    float blSingle = 0;
    float flMulti = 0;
    float flSingle = 0;
};

// Front light when the flag is not below the threshold (a flag equal to it included); the multi-face
// values from two faces on.
float intensityBoundary(float flag, int faces, const Boundaries& b);
// The flag as the plain style keeps it: at most 1.
float limitFlag(float flag);
// Stage-1 point intensity: the smallest of the two bounds and the boundary.
float stage1(float intensityS1, float intensityB1, float boundary);
// Stage-2 rules for one face: those of the base with the cap flag x boundary x (1 - outperforming) x
// faceSuppressRatio; the gamma style also limits the first spot intensity by the boundary.
lighting_rules::Stage2Result stage2OneFace(float intensity1, float intensityS2, float intensityB2,
                                           float outperforming, float boundary, float flag,
                                           float faceSuppressRatio, bool gamma);
// The gamma style's flag ([0.7, 1], the lower end compared in double precision) and stage-1 rule
// (both bounds scaled by the limited flag); in lighting_dehaze_new_gamma.cpp.
float limitFlagGamma(float flag);
float stage1Gamma(float intensityS1, float intensityB1, float flag, float boundary);

}  // namespace dehaze_rules

// What the two dehaze styles share: their members, taken from their own copy of the configuration,
// and their steps; `gamma` picks the gamma style's flag limit and stage rules and its trace names.
class LightingDehazeCommon : public Lighting {
public:
    int init(RelightRender* render, Ph4xRelightProcessParam* paramProc) override;
    int render() override;
    int renderPointLight() override;
    int renderSpotLight() override;
    int blendStage1() override;
    int blendStage2() override;

    RelightConfig mConfig;
    float threshold_large_backlight = 0;
    float light_intensity_boundary_bl_multi = 0;
    float light_intensity_boundary_bl_single = 0;
    float light_intensity_boundary_fl_multi = 0;
    float light_intensity_boundary_fl_single = 0;
    float face_suppress_ratio = 0;

protected:
    LightingDehazeCommon(const RelightConfig& config, bool gamma);

private:
    const bool mGamma;
};

class LightingDehaze : public LightingDehazeCommon {
public:
    explicit LightingDehaze(const RelightConfig& config);
    ~LightingDehaze() override;
};

#endif
