#include "relighting/dehaze/dehazer.h"

Dehazer::Dehazer(const RelightConfig& config) : mConfig(config) {}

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
