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

class Lighting;
class RelightRender;
class ZeloEGLContext;

// Two float RGBA layers (format 39) into two 8-bit RGBA images (format 7): the integer part of
// clamp(v * 255 * gain + 0.5, 0, 255) per channel, over srcA's size. 0, or 3 when an image is missing,
// of the wrong format or smaller than srcA.
int floatRgbaToU8(const YImage& srcA, const YImage& srcB, YImage& dstA, YImage& dstB, int gain);

// Adds a masked, scaled light layer (RGBA, rows bottom first) to an RGB base, over the output's size:
// out = clamp(mask / 255 * (strength * light) + base, 0, 255). 0, or 3 when an image does not cover it.
int shadeBlendRgb(const YImage& mask, const YImage& base, YImage& output, const YImage& light, float strength);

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

    // Replaces the renderer object by one of the named style: 0, or 3 for an empty or unknown name.
    int createLighting(const std::string& type);

    RelightConfig mConfig;
    std::unique_ptr<Lighting> mLighting;

    // Image slots of one relight request: descriptors of images that stay owned by the caller.
    YImage mAlbedo{};
    YImage mNormal{};
    YImage mSrcSmallRotated{};
    YImage mMskBodySmallRotated{};
    YImage mMskSkinSmallRotated{};

    void* mMemoryPool = nullptr;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    bool mOwnsEglContext = false;
    std::unique_ptr<ZeloEGLContext> mEglContext;
    // The OpenCL operation set (null before init and after teardown).
    std::unique_ptr<runTime> mGpuOclContext;
    std::string mDeviceVersion;
    std::string mBinPath;
    std::unique_ptr<RelightRender> mRelightRender;
    int32_t mLogLevel = 0;

private:
    int initOclCtx(int32_t width, int32_t height, const std::string& binPath);
    void releaseOclCtx();
    // Makes the context current and hands the request's images to the renderer (steps 1 and 2).
    int beginRequest();
    // Steps 4 to 7 of a relight request of the named style (the style values are already stored).
    int runLighting(const std::string& type, Ph4xRelightProcessParam* param);
    void setRequestImages();
};

#endif
