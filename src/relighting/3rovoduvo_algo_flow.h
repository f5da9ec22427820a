// The per-handle frame pipeline: screens a frame, prepares its masks, runs the albedo-normal network on
// the pipeline pool, the optional dehazing and low-light curve, the lighting classifier and one relight
// operation of the GPU side, and copies the result into the host's destination.
#ifndef RELIGHTING_3ROVODUVO_ALGO_FLOW_H
#define RELIGHTING_3ROVODUVO_ALGO_FLOW_H

#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "cv/ximage.h"
#include "relighting/dehaze/dehazer.h"
#include "relighting/lowlighten/lowlighten.h"
#include "relighting/relight_config.h"
#include "zelo_ph4x_relight.h"

class MaterialManager;
class AlbedoNormal;

// Which stages the relighting mode enables.
struct RelightControl {
    bool enableDehazeRelighting = false;
    bool enableDefaultRelighting = false;
    bool enableAdaptiveRelighting = false;
    bool enableRembrandtRelighting = false;
    bool enableButterflyRelighting = false;
};

// The host's settings, from the create and init records and the current frame.
struct RelightBase {
    void* memorypool = nullptr;
    int32_t loglevel = 0;
    int32_t numWorker = 1;
    int32_t numPipeline = 1;
    std::string pathDump;
    std::string pathBinary;
    std::string pathModelsConfig;
    std::string pathEffectConfig;
    bool isHDR = false;
    bool useNewGamma = false;
    int32_t rotation = 0;
};

struct RelightDehazeState {
    // Foreground-to-background brightness of the last dehazed frame. Until a frame of the handle has
    // been dehazed it is 1 (background as bright as the face: no large backlight).
    float ratioForeground2Background = 1.0f;
};

struct RelightClassifyState {
    std::string type;
    float yaw = 0.0f;
    float pitch = 0.0f;
};

struct RelightContext {
    uint32_t mode = 0;
    RelightControl control;
    float minMaskCoverage = 0.005f;
    float luminanceThreshold = 0.0f;
    RelightBase base;
    RelightDehazeState dehaze;
    RelightClassifyState classify;
};

class RelightingFlow {
public:
    explicit RelightingFlow(const RelightConfig& config);
    ~RelightingFlow();
    RelightingFlow(const RelightingFlow&) = delete;
    RelightingFlow& operator=(const RelightingFlow&) = delete;

    // Lifecycle, called by the handle object.
    int create(const Ph4xRelightCreateParam& param);
    int init(const Ph4xRelightInitParam& param);
    int process(Ph4xRelightProcessParam& param);
    int deinit();
    int destroy();
    int setParam(int32_t paramId, void* value);

    // Orchestration steps.
    int dehaze(const cv::XImage& src, const cv::XImage& maskBody, const cv::XImage& maskSkin, cv::XImage& dst);
    // Lowers `src` in place; `dst` becomes a view of it.
    int lowlighten(cv::XImage& src, const cv::XImage& maskSkinRefined, cv::XImage& dst);
    int updateCLBuffer(const cv::XImage& image);
    int classify(const Ph4xRelightFaces& faces, const cv::XImage& albedo, const cv::XImage& normal,
                 const cv::XImage& srcSmallRotated, const cv::XImage& mskBodySmallRotated,
                 const cv::XImage& mskSkinSmallRotated);
    int relightingDefault(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                          const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                          const cv::XImage& albedo, const cv::XImage& normal);
    int relightingAdaptive(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                           const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                           const cv::XImage& albedo, const cv::XImage& normal);
    int relightingRembrandt(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                            const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                            const cv::XImage& albedo, const cv::XImage& normal);
    int relightingButterfly(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                            const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                            const cv::XImage& albedo, const cv::XImage& normal);
    int relightingDehaze(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                         const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                         const cv::XImage& albedo, const cv::XImage& normal);
    int relightingDehazeGamma(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                              const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                              const cv::XImage& albedo, const cv::XImage& normal);

    // Input stages (3rovoduvo_algo_flow_inputs.cpp).
    bool checkLuminance(const cv::XImage& src, const cv::XImage& maskBody);
    int prepareInputs(const cv::XImage& src, const cv::XImage& maskBody, const cv::XImage& maskSkin,
                      const cv::XImage& maskHair);
    int inverseMask(const cv::XImage& src, cv::XImage& dst);
    int updateContext(const Ph4xRelightProcessParam& param);
    int refineMaskSkin(const Ph4xRelightFaces& faces, cv::XImage& maskSkinRefined);
    int eliminateFeatures(const Ph4xRelightFaces& faces, cv::XImage& maskSkin);
    int rotateMaskSkin(const cv::XImage& src, cv::XImage& dst);
    bool isDehazeSuitable(const cv::XImage& src);

    // Read access for tests and diagnostics.
    const RelightContext& context() const { return mContext; }
    const RelightConfig& config() const { return mConfig; }
    const MaterialManager* material() const { return mMaterial.get(); }
    const AlbedoNormal* albedoNormal() const { return mAlbedoNormal.get(); }
    const cv::XImage& imageSrc() const { return mImageSrc; }
    const cv::XImage& imageDst() const { return mImageDst; }
    const cv::XImage& maskBody() const { return mMaskBody; }
    const cv::XImage& maskSkin() const { return mMaskSkin; }
    const cv::XImage& maskHair() const { return mMaskHair; }
    const cv::XImage& maskBodyQuarter() const { return mMaskBodyQuarter; }
    const cv::XImage& maskSkinQuarter() const { return mMaskSkinQuarter; }
    const cv::XImage& maskSkinRefined() const { return mMaskSkinRefined; }
    const cv::XImage& mskSkinSmallRotated() const { return mMskSkinSmallRotated; }

private:
    // Waits for model tasks still pending and drops their results; `where` names the caller in the
    // warning.
    void joinModelTasks(const char* where);
    // Tears down the GPU side and the network of an earlier init.
    void releaseCollaborators();
    // The pass-through copy of the host's source into its destination.
    int copySourceToDestination(const cv::XImage& src, cv::XImage& dst);
    // The record the renderers receive: a copy of the host's with the working source and, as the
    // working result, a view of the same pixels (the renderers write the result over the frame).
    Ph4xRelightProcessParam makeRenderRecord(const Ph4xRelightProcessParam& param);
    // Checks of the relight calls and the hand-over of the small images to the GPU side.
    int setRenderImages(const Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                        const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                        const cv::XImage& albedo, const cv::XImage& normal);
    bool anyLightingStyle() const;
    // Frame-size working images (the working frame and result): `img` becomes one of `like`'s size and
    // format, keeping its own pixels when it owns such an image apart from `like`'s, else taking the
    // spare frame when that fits, else new pixels through the memory handle.
    void takeWorkingFrame(cv::XImage& img, const YImage& like);
    // The pixels `img` owns become the spare frame (a view is only dropped); `img` is left empty.
    void retireWorkingFrame(cv::XImage& img);
    // Releases every working image (at deinit and before an init sizes the handle anew).
    void releaseWorkingImages();

    RelightConfig mConfig;
    RelightContext mContext;
    std::unique_ptr<MaterialManager> mMaterial;
    std::unique_ptr<AlbedoNormal> mAlbedoNormal;

    cv::XImage mImageSrc;
    cv::XImage mImageDst;
    cv::XImage mMaskBody;
    cv::XImage mMaskSkin;
    cv::XImage mMaskHair;
    cv::XImage mMaskBodyQuarter;
    cv::XImage mMaskSkinQuarter;
    cv::XImage mSrcSmallRotated;
    cv::XImage mMskBodySmallRotated;
    cv::XImage mMskSkinSmallRotated;
    cv::XImage mMaskSkinRefined;
    cv::XImage mAlbedo;
    cv::XImage mNormal;
    // Kept across frames while the frame size holds: a frame-size image that no stage holds at the
    // moment, the low-light step's working images and the dehaze stage's frame-size RGB images.
    cv::XImage mSpareFrame;
    LowLightener::Images mLowLightImages;
    DehazeFrameImages mDehazeImages;

    std::future<int> mAlbedoInitFuture;
    std::future<int> mAlbedoProcessFuture;

    // Frame size of the last successful init (0 x 0 before): the GPU side is sized for it.
    int32_t mFrameWidth = 0;
    int32_t mFrameHeight = 0;
};

#endif
