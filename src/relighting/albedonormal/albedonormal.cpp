#include "relighting/albedonormal/albedonormal.h"

AlbedoNormal::AlbedoNormal(const RelightConfig& config) : mConfig(config) {}

AlbedoNormal::~AlbedoNormal() { deinit(); }

int AlbedoNormal::init() {
    // NOT BUILT YET
    return YDKResultSuccess;
}

int AlbedoNormal::process(int, MaterialManager*, const cv::XImage&, const cv::XImage&, cv::XImage&, cv::XImage&,
                          cv::XImage&, cv::XImage&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int AlbedoNormal::deinit() {
    // NOT BUILT YET
    return YDKResultSuccess;
}
