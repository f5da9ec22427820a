// Dehazing of a portrait frame with a small network, and the face-to-background brightness ratio.
#ifndef RELIGHTING_DEHAZE_DEHAZER_H
#define RELIGHTING_DEHAZE_DEHAZER_H

#include <cstdint>
#include <string>

#include "relighting/relight_config.h"
#include "ydk_types.h"

struct DehazerInitParam {
    int32_t loglevel = 0;
    void* memorypool = nullptr;
    std::string pathDump;
};

struct DehazerProcParam {
    YImage imgSrc{};
    YImage maskBody{};
    YImage maskSkin{};
    YImage imgDst{};
    float ratioForeground2Background = 0.0f;  // output
};

class Dehazer {
public:
    explicit Dehazer(const RelightConfig& config);
    ~Dehazer();
    Dehazer(const Dehazer&) = delete;
    Dehazer& operator=(const Dehazer&) = delete;

    // Loads the dehaze model.
    int init(const DehazerInitParam& param);
    // Writes the dehazed frame into paramProc.imgDst and sets its ratioForeground2Background.
    int process(DehazerProcParam& paramProc);
    int deinit();

private:
    RelightConfig mConfig;
};

#endif
