// The runtime settings both networks of the pipeline take from their model parameters.
#ifndef RELIGHTING_NETWORK_PARAM_H
#define RELIGHTING_NETWORK_PARAM_H

#include "relighting/relight_config.h"
#include "utils/ydnn_helper.h"

// Session name, model path, inference type and threads; power level above 0: power mode 1 at the
// frequency hint 100, else mode 2 at 50.
inline void fillNetworkParam(const ModelParams& model, qmr::YDNNInitParam& p) {
    p.sessionName = "ph4x_npu";
    p.modelPath = model.modelPath;
    p.gpuFloat16 = false;
    p.inferType = model.engineType;
    p.threadsNum = model.threads;
    if (model.powerLevel > 0) {
        p.powerMode = 1;
        p.frequencyHint = 100;
    } else {
        p.powerMode = 2;
        p.frequencyHint = 50;
    }
}

#endif
