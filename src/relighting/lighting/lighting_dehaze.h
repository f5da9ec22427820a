// Renderer of the style "dehaze".
#ifndef RELIGHTING_LIGHTING_LIGHTING_DEHAZE_H
#define RELIGHTING_LIGHTING_LIGHTING_DEHAZE_H

#include "relighting/lighting/lighting.h"
#include "relighting/relight_config.h"

// NOT BUILT YET: draws as the base style until its own rules land.
class LightingDehaze : public Lighting {
public:
    explicit LightingDehaze(const RelightConfig& config) : mConfigCopy(config) {}

protected:
    RelightConfig mConfigCopy;
};

#endif
