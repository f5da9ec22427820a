// Renderer of the style "dehazeGamma".
#ifndef RELIGHTING_LIGHTING_LIGHTING_DEHAZE_NEW_GAMMA_H
#define RELIGHTING_LIGHTING_LIGHTING_DEHAZE_NEW_GAMMA_H

#include "relighting/lighting/lighting.h"
#include "relighting/relight_config.h"

// NOT BUILT YET: draws as the base style until its own rules land.
class LightingDehazeGamma : public Lighting {
public:
    explicit LightingDehazeGamma(const RelightConfig& config) : mConfigCopy(config) {}

protected:
    RelightConfig mConfigCopy;
};

#endif
