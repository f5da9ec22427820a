#include "relighting/lowlighten/lowlighten.h"

LowLightener::LowLightener(const RelightConfig& config) : mConfig(config) {}

LowLightener::~LowLightener() = default;

int LowLightener::process(const cv::XImage&, const cv::XImage&, cv::XImage&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}
