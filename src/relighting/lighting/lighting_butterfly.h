// Renderer of the style "butterfly".
#ifndef RELIGHTING_LIGHTING_LIGHTING_BUTTERFLY_H
#define RELIGHTING_LIGHTING_LIGHTING_BUTTERFLY_H

#include "relighting/lighting/lighting.h"

// NOT BUILT YET: draws as the base style until its own rules land.
class LightingButterfly : public Lighting {};

#endif
