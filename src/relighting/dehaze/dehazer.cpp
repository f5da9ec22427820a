#include "relighting/dehaze/dehazer.h"

Dehazer::Dehazer(const RelightConfig& config)
    : mConfig(config),
      mNewGamma(config.new_gamma),
      mStrengthForeground(config.dehaze_strengthforeground),
      mStrengthBackground(config.dehaze_strengthbackground),
      mStrengthSkin(config.dehaze_strengthskinground),
      mStrengthSaturation(config.dehaze_strengthsaturation),
      mStrengthBrightness(config.dehaze_strengthbrightness),
      mScaleMax(config.dehaze_scalemax),
      mScaleMid(config.dehaze_scalemid),
      mScaleMin(config.dehaze_scalemin) {}

Dehazer::~Dehazer() { deinit(); }

int Dehazer::init(const DehazerInitParam&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int Dehazer::process(DehazerProcParam&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int Dehazer::deinit() {
    // NOT BUILT YET
    return YDKResultSuccess;
}
