/*
 * Scales both stage-1 bounds, but not the boundary, by the limited flag: bounds 2 and 3 at flag
 * 0.7 under boundary 1.5 give 1.4.
 */
#include "relighting/lighting/lighting_dehaze_new_gamma.h"

namespace dehaze_rules {

float limitFlagGamma(float flag) {
    if (static_cast<double>(flag) < 0.7) return 0.7f;
    return limitFlag(flag);
}

float stage1Gamma(float intensityS1, float intensityB1, float flag, float boundary) {
    return stage1(intensityS1 * flag, intensityB1 * flag, boundary);
}

}  // namespace dehaze_rules

LightingDehazeGamma::LightingDehazeGamma(const RelightConfig& config) : LightingDehazeCommon(config, true) {}

LightingDehazeGamma::~LightingDehazeGamma() = default;
