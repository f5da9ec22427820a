// Renderer of the style "rembrandt".
#ifndef RELIGHTING_LIGHTING_LIGHTING_REMBRANDT_H
#define RELIGHTING_LIGHTING_LIGHTING_REMBRANDT_H

#include "relighting/lighting/lighting.h"

// NOT BUILT YET: draws as the base style until its own rules land.
class LightingRembrandt : public Lighting {};

#endif
