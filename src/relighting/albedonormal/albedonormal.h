// The albedo and normal network: model loading, and per frame the crop, inference and mapping of
// the results onto the small upright frame.
#ifndef RELIGHTING_ALBEDONORMAL_ALBEDONORMAL_H
#define RELIGHTING_ALBEDONORMAL_ALBEDONORMAL_H

#include "cv/ximage.h"
#include "relighting/relight_config.h"

class MaterialManager;

class AlbedoNormal {
public:
    explicit AlbedoNormal(const RelightConfig& config);
    ~AlbedoNormal();
    AlbedoNormal(const AlbedoNormal&) = delete;
    AlbedoNormal& operator=(const AlbedoNormal&) = delete;

    // Loads the model (runs on a pipeline thread).
    int init();
    // src: the NV12/NV21 working frame; mask: the body mask at a quarter of the frame size. Writes
    // albedo, normal, srcSmall and maskSmall (runs on a pipeline thread).
    int process(int rotation, MaterialManager* material, const cv::XImage& src, const cv::XImage& mask,
                cv::XImage& albedo, cv::XImage& normal, cv::XImage& srcSmall, cv::XImage& maskSmall);
    int deinit();

private:
    RelightConfig mConfig;
};

#endif
