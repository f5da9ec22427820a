// Renderer of the style "rembrandt": the light yaw follows the portrait's diffuse light, pushed into
// configured angle bands; the spot light takes the diffuse pitch; both passes without a cone, both
// layers always blended.
#ifndef RELIGHTING_LIGHTING_LIGHTING_REMBRANDT_H
#define RELIGHTING_LIGHTING_LIGHTING_REMBRANDT_H

#include "relighting/lighting/lighting.h"

struct RelightConfig;

namespace rembrandt_rules {
struct Angles {
    float spotYaw = 0;   // radians
    float pointYaw = 0;  // radians
    float pitch = 0;     // spot pitch, radians
};
// The light angles from the diffuse yaw and pitch (radians) and the face yaw (degrees).
Angles angles(const RelightConfig& cfg, float diffuseYaw, float diffusePitch, float faceYawDegrees);
// Side of a yaw, |v| / (v + 1e-8): 0 for a zero yaw, about +1 or -1 otherwise (-1 where v + 1e-8 is 0).
double sideOf(double v);
// Stage-2 spot intensity.
float stage2(float intensityS2, float intensityB2, float boundary, float diffuseYaw, float diffuseYawRange);
}  // namespace rembrandt_rules

class LightingRembrandt : public Lighting {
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
