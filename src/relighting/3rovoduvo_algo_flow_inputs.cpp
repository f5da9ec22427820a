// Input stages of the frame pipeline: the luminance gate, mask preparation, the refined skin mask and
// its upright copy, and the dehaze gate.
#include "relighting/3rovoduvo_algo_flow.h"

bool RelightingFlow::checkLuminance(const cv::XImage&, const cv::XImage&) {
    // NOT BUILT YET
    return true;
}

int RelightingFlow::prepareInputs(const cv::XImage&, const cv::XImage&, const cv::XImage&, const cv::XImage&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int RelightingFlow::inverseMask(const cv::XImage&, cv::XImage&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int RelightingFlow::updateContext(const Ph4xRelightProcessParam&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int RelightingFlow::refineMaskSkin(const Ph4xRelightFaces&, cv::XImage&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int RelightingFlow::eliminateFeatures(const Ph4xRelightFaces&, cv::XImage&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

int RelightingFlow::rotateMaskSkin(const cv::XImage&, cv::XImage&) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}

bool RelightingFlow::isDehazeSuitable(const cv::XImage&) {
    // NOT BUILT YET
    return false;
}
