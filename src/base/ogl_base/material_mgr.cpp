#include "base/ogl_base/material_mgr.h"

MaterialManager::MaterialManager(const RelightConfig& config, int32_t logLevel, void* memoryPool, int32_t width,
                                 int32_t height)
    : mConfig(config), mMemoryPool(memoryPool), mWidth(width), mHeight(height), mLogLevel(logLevel) {}

MaterialManager::~MaterialManager() = default;

int MaterialManager::init(const Ph4xRelightInitParam*) {
    // NOT BUILT YET
    return YDKResultSuccess;
}

int MaterialManager::deinit() {
    // NOT BUILT YET
    return YDKResultSuccess;
}

int MaterialManager::processRelightDehaze(Ph4xRelightProcessParam*, float) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int MaterialManager::processRelightDehazeGamma(Ph4xRelightProcessParam*, float) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int MaterialManager::processRelightRembrandt(Ph4xRelightProcessParam*, float, float) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int MaterialManager::processRelightButterfly(Ph4xRelightProcessParam*) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int MaterialManager::processRelightDefault(Ph4xRelightProcessParam*) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int MaterialManager::processRelightAdaptive(const std::string&, Ph4xRelightProcessParam*, float, float) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}
