// Renderer of the style "strong".
#ifndef RELIGHTING_LIGHTING_LIGHTING_STRONG_H
#define RELIGHTING_LIGHTING_LIGHTING_STRONG_H

#include "relighting/lighting/lighting.h"

// NOT BUILT YET: draws as the base style until its own rules land.
class LightingStrong : public Lighting {};

#endif
