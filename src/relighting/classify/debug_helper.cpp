#include "relighting/classify/debug_helper.h"

int dumpYImage(const std::string&, const YImage&, const std::string&, float) {
    // NOT BUILT YET
    return YDKResultUnsupported;
}
