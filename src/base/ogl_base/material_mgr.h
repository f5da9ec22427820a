// The GPU side of the relighting pipeline: EGL context, OpenCL operation set and GL renderer, and the
// six relight operations that render the light passes and blend them into the working result.
#ifndef OGL_BASE_MATERIAL_MGR_H
#define OGL_BASE_MATERIAL_MGR_H

#include <cstdint>
#include <memory>
#include <string>

#include "base/ocl_base/runTime.h"
#include "relighting/relight_config.h"
#include "ydk_types.h"
#include "zelo_ph4x_relight.h"

class MaterialManager {
public:
    MaterialManager(const RelightConfig& config, int32_t logLevel, void* memoryPool, int32_t width, int32_t height);
    ~MaterialManager();
    MaterialManager(const MaterialManager&) = delete;
    MaterialManager& operator=(const MaterialManager&) = delete;

    // Sets up the EGL context, the OpenCL runtime and the renderer: 0, 3 (bad parameters) or 5.
    int init(const Ph4xRelightInitParam* param);
    // Releases the GPU resources; 0.
    int deinit();

    // The relight operations render into param->dstImg.image; each returns the first failing code.
    int processRelightDehaze(Ph4xRelightProcessParam* param, float mFlagLargeBacklight);
    int processRelightDehazeGamma(Ph4xRelightProcessParam* param, float mFlagLargeBacklight);
    int processRelightRembrandt(Ph4xRelightProcessParam* param, float diffuseYaw, float diffusePitch);
    int processRelightButterfly(Ph4xRelightProcessParam* param);
    int processRelightDefault(Ph4xRelightProcessParam* param);
    int processRelightAdaptive(const std::string& lightingType, Ph4xRelightProcessParam* param, float diffuseYaw,
                               float diffusePitch);

    // Image slots of one relight request: descriptors of images that stay owned by the caller.
    YImage mAlbedo{};
    YImage mNormal{};
    YImage mSrcSmallRotated{};
    YImage mMskBodySmallRotated{};
    YImage mMskSkinSmallRotated{};

    // The OpenCL operation set (null before init and after teardown).
    std::unique_ptr<runTime> mGpuOclContext;

private:
    RelightConfig mConfig;
    [[maybe_unused]] void* mMemoryPool;
    [[maybe_unused]] int32_t mWidth;
    [[maybe_unused]] int32_t mHeight;
    [[maybe_unused]] int32_t mLogLevel;
};

#endif
