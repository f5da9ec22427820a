/*
 * Drives relight requests on the GPU and owns what they need: the EGL context, the compute runtime
 * and one RelightRender. init sets these up in that order and deinit takes them down, after which
 * init may run again. Each process method goes through beginRequest, which makes the context
 * current and hands over the images; it then leaves its own parameters on the renderer and has
 * runLighting build and run the wanted lighting. The renderer is thus the state that the steps
 * share. Two free functions do pixel work on the CPU without the manager.
 */
#include "base/ogl_base/material_mgr.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>

#include "base/ogl_base/context/context.h"
#include "base/ogl_base/effect/relight_render.h"
#include "framework/time_tree_scope.h"
#include "log/xlog.h"
#include "relighting/lighting/lighting.h"
#include "relighting/lighting/lighting_butterfly.h"
#include "relighting/lighting/lighting_dehaze.h"
#include "relighting/lighting/lighting_dehaze_new_gamma.h"
#include "relighting/lighting/lighting_rembrandt.h"
#include "relighting/lighting/lighting_strong.h"
#include "utils/qmr_log.h"
#include "utils/qmr_time.h"

namespace {

constexpr const char* kModule = "PH4XRELIGHT";

// The stride is in bytes, and the cast widens the product before it can overflow an int.
inline const uint8_t* rowOf(const YImage& img, int r) {
    return img.data[0] + static_cast<ptrdiff_t>(r) * img.stride[0];
}
// The bytes are writable although img is const, because the constness covers the descriptor and
// not the memory it points at.
inline uint8_t* mutRowOf(const YImage& img, int r) { return img.data[0] + static_cast<ptrdiff_t>(r) * img.stride[0]; }

bool coversPlane(const YImage& img, int width, int height, int bytesPerPixel) {
    // The image may be larger than asked, but its pitch must hold its own full width: 100 RGB
    // pixels need 300 bytes. rowOf and mutRowOf check nothing and depend on this test.
    return img.data[0] != nullptr && img.width >= width && img.height >= height && img.stride[0] >= 0 &&
           static_cast<int64_t>(img.stride[0]) >= static_cast<int64_t>(img.width) * bytesPerPixel;
}

double msSince(int64_t startUs) { return static_cast<double>(qmr::TimeCounter::getUTime() - startUs) / 1000.0; }

}  // namespace

// Both pairs are checked against the size of srcA before either is converted, so a refusal leaves
// both destinations untouched.
int floatRgbaToU8(const YImage& srcA, const YImage& srcB, YImage& dstA, YImage& dstB, int gain) {
    const int w = srcA.width, h = srcA.height;
    XCHECK_RET(w > 0 && h > 0, YDKResultInvalidParam);
    XCHECK_RET(srcA.format == kYIFormatR32G32B32A32 && srcB.format == kYIFormatR32G32B32A32, YDKResultInvalidParam);
    XCHECK_RET(dstA.format == kYIFormatR8G8B8A8 && dstB.format == kYIFormatR8G8B8A8, YDKResultInvalidParam);
    XCHECK_RET(coversPlane(srcA, w, h, 16) && coversPlane(srcB, w, h, 16), YDKResultInvalidParam);
    XCHECK_RET(coversPlane(dstA, w, h, 4) && coversPlane(dstB, w, h, 4), YDKResultInvalidParam);
    const double scale = 255.0 * gain;
    auto convert = [&](const YImage& src, YImage& dst) {
        for (int r = 0; r < h; ++r) {
            const float* s = reinterpret_cast<const float*>(rowOf(src, r));
            uint8_t* d = mutRowOf(dst, r);
            for (int i = 0; i < 4 * w; ++i) {
                // Adding 0.5 rounds to nearest, since the cast cuts off the fraction. A sample of
                // 0.5 gives 128 with gain 1, and 255.5, capped to 255, with gain 2. Both limits
                // must stay ahead of the cast, because converting an out-of-range double to
                // uint8_t is undefined.
                double v = static_cast<double>(s[i]) * scale + 0.5;
                if (!(v > 0.0)) v = 0.0;  // NaN and negatives
                if (v > 255.0) v = 255.0;
                d[i] = static_cast<uint8_t>(v);
            }
        }
    };
    convert(srcA, dstA);
    convert(srcB, dstB);
    return YDKResultSuccess;
}

// Adds the light to the base in proportion to the mask, so a mask of 0 passes the base through
// unchanged. The size of output governs the loops; mask and base may be larger.
int shadeBlendRgb(const YImage& mask, const YImage& base, YImage& output, const YImage& light, float strength) {
    const int w = output.width, h = output.height;
    XCHECK_RET(w > 0 && h > 0, YDKResultInvalidParam);
    XCHECK_RET(coversPlane(output, w, h, 3), YDKResultInvalidParam);
    XCHECK_RET(coversPlane(mask, w, h, 1) && coversPlane(base, w, h, 3) && coversPlane(light, w, h, 4),
               YDKResultInvalidParam);
    // The light layer must hold exactly the output's rows: row r reads its row (height - 1 - r).
    XCHECK_RET(light.height == h, YDKResultInvalidParam);
    for (int r = 0; r < h; ++r) {
        const uint8_t* m = rowOf(mask, r);
        const uint8_t* b = rowOf(base, r);
        const uint8_t* l = rowOf(light, h - 1 - r);
        uint8_t* o = mutRowOf(output, r);
        for (int c = 0; c < w; ++c) {
            const double mk = m[c] / 255.0;
            for (int k = 0; k < 3; ++k) {
                const float lit = strength * static_cast<float>(l[4 * c + k]);
                // With mask 255, strength 0.5, light 100 and base 200 the result is 250; a light
                // of 200 would make 300 and is cut to 255. The cast below drops the fraction,
                // unlike the rounding in floatRgbaToU8.
                double v = mk * static_cast<double>(lit) + b[3 * c + k];
                if (!(v > 0.0)) v = 0.0;
                if (v > 255.0) v = 255.0;
                o[3 * c + k] = static_cast<uint8_t>(v);
            }
        }
    }
    return YDKResultSuccess;
}

// The renderer is made here and not in init, so the same object lives on through deinit and
// repeated inits. The memory pool is kept as a plain pointer for init to pass on; the destructor
// does not free it.
MaterialManager::MaterialManager(const RelightConfig& config, int32_t logLevel, void* memoryPool, int32_t width,
                                 int32_t height)
    : mConfig(config),
      mMemoryPool(memoryPool),
      mWidth(width),
      mHeight(height),
      mOwnsEglContext(false),
      mRelightRender(new RelightRender(config, logLevel, width, height)),
      mLogLevel(logLevel) {}

MaterialManager::~MaterialManager() {
    // The lighting was given a raw pointer to the renderer, so it goes first. The runtime is shut
    // down while the renderer still exists, which lets releaseOclCtx clear the renderer's pointer
    // to it.
    mLighting.reset();
    mEglContext.reset();
    releaseOclCtx();
    mWidth = 0;
    mHeight = 0;
    mRelightRender.reset();
}

int MaterialManager::init(const Ph4xRelightInitParam* param) {
    TimeTreeScope scope("MaterialManager::init");
    const int64_t startUs = qmr::TimeCounter::getUTime();
    scope.step("initOglCtx");
    QMR_LOGE(kModule, "GPU Engine Init! \n");
    // Tested before anything is changed, so bad parameters leave an earlier working set-up as it
    // was.
    if (param == nullptr || param->width <= 0 || param->height <= 0) {
        QMR_LOGE(kModule, "[Error] The Input Init Param is Error!");
        return YDKResultInvalidParam;
    }
    QMR_LOGE(kModule, "MaterialManager::init() oglCtxInitParam.needCreateEGL = %d\n",
             static_cast<int>(param->needCreateEGL));
    // A repeated init starts from a clean GPU side.
    if (mEglContext != nullptr || mGpuOclContext != nullptr) deinit();
    mEglContext.reset(new ZeloEGLContext());
    mEglContext->mReserved = mLogLevel;
    int retEgl = 0;
    if (param->needCreateEGL != 0) {
        // deinit reads this flag to decide whether the context is the manager's to destroy.
        mOwnsEglContext = true;
        if (param->useSharedContext != 0) {
            retEgl = mEglContext->createShared(param->sharedEglEnvironment, param->sharedEglContext, param->width,
                                               param->height);
        } else {
            retEgl = mEglContext->create(param->nativeWindow, param->width, param->height);
        }
    } else {
        mOwnsEglContext = false;
        retEgl = mEglContext->useCurrent(param->width, param->height);
    }
    if (retEgl != 0) {
        // Without a context no GL call may follow: report the failure and keep nothing half made.
        QMR_LOGE(kModule, "MaterialManager::init() ZeloEGLContext set-up failed: %d\n", retEgl);
        mEglContext.reset();
        mOwnsEglContext = false;
        return YDKResultNoResource;
    }
    if (mEglContext->mContext == EGL_NO_CONTEXT) {
        // Adopting (needCreateEGL 0) found no context current on the calling thread: the host must make
        // its context current before init, or ask for a context of the library's own.
        QMR_LOGE(kModule, "MaterialManager::init() needCreateEGL = 0 but no EGL context is current on the calling "
                 "thread: nothing to adopt\n");
        mEglContext.reset();
        return YDKResultInvalidState;
    }
    QMR_LOGE(kModule, "MaterialManager::init() ZeloEGLContext created\n");
    setClearColorBlack();
    // The size is stored once a context is there; the failures above leave the previous values.
    mWidth = param->width;
    mHeight = param->height;
    QMR_LOGD(kModule, "ogl context timecost %6.3f ms", msSince(startUs));

    scope.step("initOclCtx");
    // Values from an earlier init are cleared first. A null binPath then leaves mBinPath empty,
    // which initOclCtx takes as a request to run without a cache.
    mDeviceVersion.clear();
    mBinPath.clear();
    if (param->binPath != nullptr) mBinPath = param->binPath;
    if (initOclCtx(param->width, param->height, mBinPath) != 0) {
        QMR_LOGE(kModule, "initOclCtx failed! \n");
        // Nothing half made stays: the runtime and the context go (no renderer object exists yet).
        deinit();
        mOwnsEglContext = false;
        mDeviceVersion.clear();
        return YDKResultNoResource;
    }
    QMR_LOGD(kModule, "ocl init timecost %6.3f ms", msSince(startUs));

    scope.step("oglCompileAndBind");
    // These fields are filled before the renderer's init so that it can already read them. The
    // device version is known only after initOclCtx, which fixes the order of the two steps.
    mRelightRender->mMemoryHandle = mMemoryPool;
    mRelightRender->mDeviceVersion = mDeviceVersion;
    const int retRenderInit = mRelightRender->init(param);
    // Unlike the failures above, this one leaves the context and the runtime in place. They go
    // with a call to deinit, or at the next init, which finds them and calls deinit itself.
    if (retRenderInit != YDKResultSuccess) {
        QMR_LOGE(kModule, "RelightRender init failed: %d \n", retRenderInit);
        return retRenderInit;
    }
    QMR_LOGD(kModule, "ogl init timecost %6.3f ms", msSince(startUs));
    QMR_LOGE(kModule, "GPU Engine Init Success!\n");
    return YDKResultSuccess;
}

// Replaces mGpuOclContext without shutting an old runtime down; init makes sure of that by running
// deinit beforehand. On failure the new runtime stays in place, and the caller has to release it.
int MaterialManager::initOclCtx(int32_t width, int32_t height, const std::string& binPath) {
    mGpuOclContext.reset(new runTime(width, height, 7));
    const bool useCache = !binPath.empty();
    const int retInit = mGpuOclContext->gpuInit(useCache, useCache ? binPath.c_str() : nullptr, 7);
    const int retBuild = mGpuOclContext->buildKernels(0);
    // A non-owning pointer, set even when the set-up failed; releaseOclCtx clears it again.
    mRelightRender->mRunTime = mGpuOclContext.get();
    // Zero means that both steps succeeded. A non-zero result mixes the bits of two codes and need
    // not equal either, so test it against zero, as init does.
    const int result = retInit | retBuild;
    if (result != 0) {
        QMR_LOGD(kModule, "mGpuOclContext init failed \n");
        return result;
    }
    mDeviceVersion = mGpuOclContext->getDeviceVersion();
    QMR_LOGD(kModule, "@@@ mDeviceVersion:%s \n", mDeviceVersion.c_str());
    return 0;
}

void MaterialManager::releaseOclCtx() {
    // gpuUninit needs the live object, so it comes before reset. The null tests let deinit and the
    // destructor both call this, one after the other.
    if (mGpuOclContext != nullptr) {
        mGpuOclContext->gpuUninit();
        mGpuOclContext.reset();
    }
    if (mRelightRender != nullptr) mRelightRender->mRunTime = nullptr;
}

// May be called before init or twice in a row, as the null tests skip whatever is already gone.
// The renderer object itself stays for the next init.
int MaterialManager::deinit() {
    if (mEglContext != nullptr) {
        // glFinish blocks until the queued GL commands are done, so none of them is still using an
        // object when it is deleted below.
        mEglContext->makeCurrent();
        glFinish();
    }
    // GL objects can only be deleted with a context current; device memory goes with the runtime.
    if (mRelightRender != nullptr && mEglContext != nullptr) mRelightRender->release();
    if (mEglContext != nullptr) {
        // An adopted context belongs to the host: its wrapper is dropped here without a call to
        // destroy.
        if (mOwnsEglContext) mEglContext->destroy();
        mEglContext.reset();
    }
    releaseOclCtx();
    QMR_LOGE(kModule, "GPU Destroy success!");
    return YDKResultSuccess;
}

// Runs for each request, so the manager's image members must be filled before a process method is
// called. The skin mask serves as the renderer's face mask, and nothing here checks the images.
void MaterialManager::setRequestImages() {
    mRelightRender->albedoImg = mAlbedo;
    mRelightRender->normalImg = mNormal;
    mRelightRender->srcImg_small = mSrcSmallRotated;
    mRelightRender->maskImg_small = mMskBodySmallRotated;
    mRelightRender->faceMask_small = mMskSkinSmallRotated;
}

int MaterialManager::createLighting(const std::string& type) {
    XCHECK_RET(!type.empty(), YDKResultInvalidParam);
    // The old lighting is dropped before the type is compared, so an unknown type leaves mLighting
    // null. An empty type returns earlier and keeps the old one. Names must match exactly,
    // including case.
    mLighting.reset();
    if (type == "butterfly") {
        mLighting.reset(new LightingButterfly());
    } else if (type == "rembrandt") {
        mLighting.reset(new LightingRembrandt());
    } else if (type == "default") {
        mLighting.reset(new Lighting());
    } else if (type == "strong") {
        mLighting.reset(new LightingStrong());
    } else if (type == "dehaze") {
        mLighting.reset(new LightingDehaze(mConfig));
    } else if (type == "dehazeGamma") {
        mLighting.reset(new LightingDehazeGamma(mConfig));
    } else {
        return YDKResultInvalidParam;
    }
    return YDKResultSuccess;
}

// Callers must have passed beginRequest first, since the lighting draws through the renderer and
// the current context. The lighting object stays in mLighting afterwards, until the next
// createLighting or the destructor replaces or frees it.
int MaterialManager::runLighting(const std::string& type, Ph4xRelightProcessParam* param) {
    int retCreateLighting = createLighting(type);
    XCHECK_SUCCESS(retCreateLighting);
    // The lighting gets a borrowed pointer; the manager keeps ownership of the renderer.
    int retLightingInit = mLighting->init(mRelightRender.get(), param);
    XCHECK_SUCCESS(retLightingInit);
    int retLightingRendering = mLighting->rendering();
    XCHECK_SUCCESS(retLightingRendering);
    // The qualified name calls the base class's deinit directly, bypassing virtual dispatch,
    // whichever type createLighting made.
    int retLightingDeinit = mLighting->Lighting::deinit();
    XCHECK_SUCCESS(retLightingDeinit);
    return YDKResultSuccess;
}

int MaterialManager::beginRequest() {
    // init never ran or failed early: nothing to draw with.
    XCHECK_RET(mEglContext != nullptr, YDKResultInvalidState);
    XCHECK_RET(mGpuOclContext != nullptr, YDKResultInvalidState);
    XCHECK_RET(mRelightRender != nullptr, YDKResultInvalidState);
    // GL commands act on the context current on the calling thread, so it is made current anew for
    // each request.
    mEglContext->makeCurrent();
    setRequestImages();
    return YDKResultSuccess;
}

int MaterialManager::processRelightDehaze(Ph4xRelightProcessParam* param, float mFlagLargeBacklight) {
    TimeTreeScope scope("MaterialManager::processRelightDehaze");
    int ret = beginRequest();
    if (ret != YDKResultSuccess) return ret;
    // Written after beginRequest, which has checked that the renderer exists; the other process
    // methods keep to the same order.
    mRelightRender->mFlagLargeBacklight = mFlagLargeBacklight;
    return runLighting("dehaze", param);
}

int MaterialManager::processRelightDehazeGamma(Ph4xRelightProcessParam* param, float mFlagLargeBacklight) {
    TimeTreeScope scope("MaterialManager::processRelightDehazeGamma");
    int ret = beginRequest();
    if (ret != YDKResultSuccess) return ret;
    mRelightRender->mFlagLargeBacklight = mFlagLargeBacklight;
    return runLighting("dehazeGamma", param);
}

int MaterialManager::processRelightRembrandt(Ph4xRelightProcessParam* param, float diffuseYaw, float diffusePitch) {
    TimeTreeScope scope("MaterialManager::processRelightRembrandt");
    int ret = beginRequest();
    if (ret != YDKResultSuccess) return ret;
    // The angles stay on the renderer after this request; the process methods that take no angles
    // do not reset them.
    mRelightRender->mDiffuseYaw = diffuseYaw;
    mRelightRender->mDiffusePitch = diffusePitch;
    return runLighting("rembrandt", param);
}

// Sets neither angles nor the backlight flag, so this method leaves those renderer fields as it
// finds them.
int MaterialManager::processRelightButterfly(Ph4xRelightProcessParam* param) {
    TimeTreeScope scope("MaterialManager::processRelightButterfly");
    int ret = beginRequest();
    if (ret != YDKResultSuccess) return ret;
    return runLighting("butterfly", param);
}

int MaterialManager::processRelightDefault(Ph4xRelightProcessParam* param) {
    TimeTreeScope scope("MaterialManager::processRelightDefault");
    int ret = beginRequest();
    if (ret != YDKResultSuccess) return ret;
    return runLighting("default", param);
}

// Takes the type by name and is the one process method here that can reach "strong". An unknown
// name is refused in createLighting, by which time the images and angles are already on the
// renderer. The backlight flag is not set here, so a dehaze type chosen this way starts with the
// value the renderer already holds.
int MaterialManager::processRelightAdaptive(const std::string& lightingType, Ph4xRelightProcessParam* param,
                                            float diffuseYaw, float diffusePitch) {
    TimeTreeScope scope("MaterialManager::processRelightAdaptive");
    int ret = beginRequest();
    if (ret != YDKResultSuccess) return ret;
    mRelightRender->mDiffuseYaw = diffuseYaw;
    mRelightRender->mDiffusePitch = diffusePitch;
    XLOGD("%s lightingType = %s\n", __func__, lightingType.c_str());
    return runLighting(lightingType, param);
}
