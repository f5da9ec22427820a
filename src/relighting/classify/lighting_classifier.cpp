#include "relighting/classify/lighting_classifier.h"

LightingClassifier::LightingClassifier(void* memHandle) : mMemHandle(memHandle) {}

LightingClassifier::~LightingClassifier() = default;

int LightingClassifier::init(const YImage&, const YImage&, const YImage&, const YImage&, const YImage&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int LightingClassifier::classify(const ClassifyRequest&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

std::string LightingClassifier::getLightingType() const { return mLightingType; }

float LightingClassifier::getDiffuseYaw() const { return mDiffuseYaw; }

float LightingClassifier::getDiffusePitch() const { return mDiffusePitch; }
