// Renderer of the style "butterfly": both lights in front of the nose tip, turned by the face's yaw
// (the spot light also pitched down), both passes drawn without a cone, both layers always blended.
#ifndef RELIGHTING_LIGHTING_LIGHTING_BUTTERFLY_H
#define RELIGHTING_LIGHTING_LIGHTING_BUTTERFLY_H

#include "relighting/lighting/lighting.h"

namespace butterfly_rules {
// Light yaw in radians from the face yaw in degrees (negated).
float yawOf(float faceYawDegrees);
// Stage-2 spot intensity from its two bounds and the boundary.
float stage2(float intensityS2, float intensityB2, float boundary);
}  // namespace butterfly_rules

class LightingButterfly : public Lighting {
public:
    int init(RelightRender* render, Ph4xRelightProcessParam* paramProc) override;
    int calcCutoffAndPosition() override;
    int calcRotateMatrix() override;
    int render() override;
    int renderPointLight() override;
    int renderSpotLight() override;
    int blendStage1() override;
    int blendStage2() override;
};

#endif
