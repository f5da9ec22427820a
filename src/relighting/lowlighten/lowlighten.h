// The low-light tone curve: lowers the luma of a portrait frame by a gain map fitted to the skin.
#ifndef RELIGHTING_LOWLIGHTEN_LOWLIGHTEN_H
#define RELIGHTING_LOWLIGHTEN_LOWLIGHTEN_H

#include "cv/ximage.h"
#include "relighting/relight_config.h"

class LowLightener {
public:
    explicit LowLightener(const RelightConfig& config);
    ~LowLightener();
    LowLightener(const LowLightener&) = delete;
    LowLightener& operator=(const LowLightener&) = delete;

    // src: NV12 or NV21 frame; maskSkinRefined: 512 x 512 gray; dst is replaced by a new image of
    // src's size and format holding the result.
    int process(const cv::XImage& src, const cv::XImage& maskSkinRefined, cv::XImage& dst);

private:
    RelightConfig mConfig;
};

#endif
