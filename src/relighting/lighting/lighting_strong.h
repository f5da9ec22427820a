// Renderer of the style "strong": the lights of the butterfly style with the base light direction and
// passes, fixed stage parameters and boundary, both layers always blended.
#ifndef RELIGHTING_LIGHTING_LIGHTING_STRONG_H
#define RELIGHTING_LIGHTING_LIGHTING_STRONG_H

#include "relighting/lighting/lighting.h"

namespace strong_rules {
float stage1(float intensityS1, float intensityB1);
float stage2(float intensityS2, float intensityB2, float outperforming);
}  // namespace strong_rules

class LightingStrong : public Lighting {
public:
    int init(RelightRender* render, Ph4xRelightProcessParam* paramProc) override;
    int calcCutoffAndPosition() override;
    int blendStage1() override;
    int blendStage2() override;
};

#endif
