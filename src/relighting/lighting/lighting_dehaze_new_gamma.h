// Renderer of the style "dehazeGamma": the style "dehaze" for frames dehazed with the new gamma; its
// backlight measure is kept within [0.7, 1] and also scales the stage-1 bounds.
#ifndef RELIGHTING_LIGHTING_LIGHTING_DEHAZE_NEW_GAMMA_H
#define RELIGHTING_LIGHTING_LIGHTING_DEHAZE_NEW_GAMMA_H

#include "relighting/lighting/lighting_dehaze.h"

class LightingDehazeGamma : public LightingDehazeCommon {
public:
    explicit LightingDehazeGamma(const RelightConfig& config);
    ~LightingDehazeGamma() override;
};

#endif
