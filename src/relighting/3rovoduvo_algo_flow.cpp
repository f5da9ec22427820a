/*
 * Runs one portrait relighting request per frame on the CPU and GPU. create turns the requested
 * mode into style switches, init builds the GPU side and queues the loading of the albedo-normal
 * model, and process takes a frame through optional dehazing, optional darkening and one render
 * pass. The stages share the working images: mImageSrc holds the current frame and mImageDst the
 * latest result, which is often just a view of mImageSrc. The albedo-normal task runs on another
 * thread while dehazing runs here, so the members it was given must stay put until its future is
 * collected. Call create, then init, then process.
 */
#include "relighting/3rovoduvo_algo_flow.h"

#include <cmath>
#include <functional>

#include "base/ogl_base/material_mgr.h"
#include "cv/ximage_algo.h"
#include "framework/time_tree_scope.h"
#include "framework/xthread_flow.h"
#include "log/xlog.h"
#include "ozi_image.h"
#include "relighting/albedonormal/albedonormal.h"
#include "relighting/classify/debug_helper.h"
#include "relighting/classify/lighting_classifier.h"
#include "relighting/dehaze/dehazer.h"
#include "relighting/lowlighten/lowlighten.h"
#include "relighting/working_image.h"
#include "utils/qmr_time.h"

namespace {

const char* boolText(bool b) { return b ? "true" : "false"; }

// Bytes that plane `p` of an NV12/NV21 image spans: from its first byte to the last byte of its last row.
struct PlaneSpan {
    // The range is half open: `end` points one past the last byte that belongs to the plane. Two
    // null pointers mean that there is no such plane.
    const uint8_t* begin;
    const uint8_t* end;
};

// The padding behind the last row is left out, because a plane may end right after its last pixel.
// A 640 x 480 frame with a chroma pitch of 704 has 240 chroma rows, so plane 1 spans 239 * 704 +
// 640 = 168896 bytes. Interleaved chroma has half the rows but as many bytes per row as luma,
// which is why img.width serves both planes.
PlaneSpan planeSpan(const YImage& img, int p) {
    int32_t rows = p == 0 ? img.height : img.height / 2;
    if (rows < 1 || img.data[p] == nullptr) return {nullptr, nullptr};
    const uint8_t* b = img.data[p];
    return {b, b + static_cast<int64_t>(rows - 1) * img.stride[p] + img.width};
}

bool spansOverlap(const PlaneSpan& a, const PlaneSpan& b) {
    return a.begin != nullptr && b.begin != nullptr && a.begin < b.end && b.begin < a.end;
}

// True when some plane of `dst` shares bytes with some plane of `src`.
bool framesOverlap(const YImage& src, const YImage& dst) {
    // Luma is compared with chroma as well as with its own kind, since a destination shifted
    // within the same buffer can have its luma land on the source's chroma.
    for (int ps = 0; ps < 2; ++ps) {
        for (int pd = 0; pd < 2; ++pd) {
            if (spansOverlap(planeSpan(src, ps), planeSpan(dst, pd))) return true;
        }
    }
    return false;
}

// True when the two planes of one frame share bytes: writing one would change the other.
bool planesOverlap(const YImage& img) { return spansOverlap(planeSpan(img, 0), planeSpan(img, 1)); }

// Both images show the same two planes with the same pitches.
bool samePlanes(const YImage& a, const YImage& b) {
    // Size and format are not compared here; process has already required them to be equal before
    // it gets to the copy.
    return a.data[0] == b.data[0] && a.data[1] == b.data[1] && a.stride[0] == b.stride[0] &&
           a.stride[1] == b.stride[1];
}

// `to` takes over the pixels of `from`, which is left empty: a taken-over image must not stay behind
// as a view of pixels that the next frame frees.
void takeOver(cv::XImage& to, cv::XImage& from) {
    // The two arguments must be different objects, because `from` is emptied last and would take
    // the pixels with it if it were also `to`.
    to = std::move(from);
    from = cv::XImage();
}

}  // namespace

RelightingFlow::RelightingFlow(const RelightConfig& config) : mConfig(config) {
    mContext.luminanceThreshold = mConfig.bypass_lum_threshold;
}

// The tasks hold plain pointers to mAlbedoNormal and mMaterial, so they have to end before those
// objects are released.
RelightingFlow::~RelightingFlow() {
    joinModelTasks("RelightingFlow::~RelightingFlow()");
    releaseCollaborators();
}

// Waits for both model tasks and drops their results without calling get(), so neither a failure
// code nor an exception from a task reaches the caller. The valid() tests are needed because
// waiting on a future without a shared state is undefined. `where` only names the caller in the
// log.
void RelightingFlow::joinModelTasks(const char* where) {
    if (mAlbedoInitFuture.valid()) {
        mAlbedoInitFuture.wait();
        mAlbedoInitFuture = std::future<int>();
        XLOGW("albedo normal model init joined in %s!", where);
    }
    if (mAlbedoProcessFuture.valid()) {
        mAlbedoProcessFuture.wait();
        mAlbedoProcessFuture = std::future<int>();
        XLOGW("albedo normal model process joined in %s!", where);
    }
}

// Call this only after joinModelTasks, as a running task would still use both objects. The null
// tests and resets make a second call harmless, which init relies on when it is followed by the
// destructor.
void RelightingFlow::releaseCollaborators() {
    if (mMaterial != nullptr) {
        mMaterial->deinit();
        mMaterial.reset();
    }
    if (mAlbedoNormal != nullptr) {
        mAlbedoNormal->deinit();
        mAlbedoNormal.reset();
    }
}

int RelightingFlow::create(const Ph4xRelightCreateParam& param) {
    TimeTreeScope scope("RelightingFlow::create");
    // The bounds are the two enumerators named here. A mode added outside them is refused, and one
    // added between them needs its own case in the switch below, because the default branch sets
    // no switch and process would then end without a result.
    XCHECK_RET(param.mode >= RelightingMode::DehazeAndAdaptiveRelighting &&
                   param.mode <= RelightingMode::ButterflyRelighting,
               YDKResultInvalidParam);
    XCHECK_RET(param.modelConfPath != nullptr, YDKResultInvalidParam);
    XCHECK_RET(param.effectConfPath != nullptr, YDKResultInvalidParam);
    mContext.mode = param.mode;

    scope.step("context.base");
    RelightBase& base = mContext.base;
    base.loglevel = param.logLevel;
    base.memorypool = param.memoryPool;
    base.numWorker = 3;
    base.numPipeline = 2;
    // A second handle keeps the pools of the first: the flow refuses a second init (3). Pools that
    // could not be started (5) would stop the process at the first queued task, so they end the create.
    const int retFlowInit = framework::Flow::getInstance().init(base.numWorker, base.numPipeline);
    XCHECK_RET(retFlowInit != YDKResultNoResource, YDKResultNoResource);
    (void)oziBindCores(4, 7);
    base.pathModelsConfig = param.modelConfPath;
    base.pathEffectConfig = param.effectConfPath;

    scope.step("context.control");
    RelightControl& control = mContext.control;
    // Starting from a fresh record keeps the switches of an earlier create from staying on beside
    // those of the new mode.
    control = RelightControl();
    // A mode combines at most two switches: dehazing and one lighting style.
    // DehazeAndRembrandtRelighting, for example, sets the dehaze and Rembrandt switches; process
    // then dehazes suitable HDR frames and renders the Rembrandt style, not the separate dehaze
    // style.
    switch (param.mode) {
        case DehazeAndAdaptiveRelighting:
            control.enableDehazeRelighting = true;
            control.enableAdaptiveRelighting = true;
            break;
        case DehazeAndRembrandtRelighting:
            control.enableDehazeRelighting = true;
            control.enableRembrandtRelighting = true;
            break;
        case DehazeAndButterflyRelighting:
            control.enableDehazeRelighting = true;
            control.enableButterflyRelighting = true;
            break;
        case DehazeRelighting:
            control.enableDehazeRelighting = true;
            break;
        case AdaptiveRelighting:
            control.enableAdaptiveRelighting = true;
            break;
        case RembrandtRelighting:
            control.enableRembrandtRelighting = true;
            break;
        case ButterflyRelighting:
            control.enableButterflyRelighting = true;
            break;
        default:
            break;
    }
    XLOGD("context.mode = %d", static_cast<int>(mContext.mode));
    XLOGD("context.base.loglevel = %d", base.loglevel);
    XLOGD("context.base.memorypool = %p", base.memorypool);
    XLOGD("context.base.numWorker = %d", base.numWorker);
    XLOGD("context.base.numPipeline = %d", base.numPipeline);
    XLOGD("context.base.pathModelsConfig = %s", base.pathModelsConfig.c_str());
    XLOGD("context.base.pathEffectConfig = %s", base.pathEffectConfig.c_str());
    XLOGD("context.control.enableDehazeRelighting = %s", boolText(control.enableDehazeRelighting));
    XLOGD("context.control.enableDefaultRelighting = %s", boolText(control.enableDefaultRelighting));
    XLOGD("context.control.enableAdaptiveRelighting = %s", boolText(control.enableAdaptiveRelighting));
    XLOGD("context.control.enableRembrandtRelighting = %s", boolText(control.enableRembrandtRelighting));
    XLOGD("context.control.enableButterflyRelighting = %s", boolText(control.enableButterflyRelighting));
    return YDKResultSuccess;
}

// Prepares the flow for frames of exactly this size. The checks come before any state is changed,
// so a refused parameter leaves an earlier successful init as it was.
int RelightingFlow::init(const Ph4xRelightInitParam& param) {
    TimeTreeScope scope("RelightingFlow::init");
    XCHECK_RET(param.width > 0, YDKResultInvalidParam);
    XCHECK_RET(param.height > 0, YDKResultInvalidParam);
    XCHECK_RET(param.format == cv::XFMT_NV12_U8 || param.format == cv::XFMT_NV21_U8, YDKResultInvalidParam);
    // 4:2:0 frames: one chroma pair per 2 x 2 luma block, and no larger than the image kernels take.
    XCHECK_RET(param.width % 2 == 0 && param.height % 2 == 0, YDKResultInvalidParam);
    XCHECK_RET(param.width <= OZI_MAX_SIDE && param.height <= OZI_MAX_SIDE, YDKResultInvalidParam);
    XCHECK_RET(param.dumpPath != nullptr, YDKResultInvalidParam);
    XCHECK_RET(param.binPath != nullptr, YDKResultInvalidParam);

    RelightBase& base = mContext.base;
    base.isHDR = param.isHDR != 0;
    base.pathDump = param.dumpPath;
    base.pathBinary = param.binPath;
    // Chooses between relightingDehazeGamma and relightingDehaze in process; it matters only when
    // dehazing is on without a lighting style.
    base.useNewGamma = mConfig.new_gamma != 0;
    XLOGD("context.base.isHDR = %s", boolText(base.isHDR));
    XLOGD("context.base.pathDump = %s", base.pathDump.c_str());
    XLOGD("context.base.pathBinary = %s", base.pathBinary.c_str());
    XLOGD("paramInit.width = %d", param.width);
    XLOGD("paramInit.height = %d", param.height);
    XLOGD("paramInit.format = %d", static_cast<int>(param.format));

    // Init again after a failed one: the earlier attempt's model task runs on its AlbedoNormal, so
    // it is collected before that object and the GPU side of the attempt are released.
    mFrameWidth = 0;
    mFrameHeight = 0;
    joinModelTasks("RelightingFlow::init()");
    releaseCollaborators();
    releaseWorkingImages();

    scope.step("createMaterialManager");
    mMaterial.reset(new MaterialManager(mConfig, base.loglevel, base.memorypool, param.width, param.height));

    scope.step("createAlbedo");
    mAlbedoNormal.reset(new AlbedoNormal(mConfig));
    // The model loads on a pipeline thread while the GPU side is set up below. Its result is not
    // looked at here: the first frame that needs the model collects it in process, so a model that
    // fails to load shows up there and not as a failed init.
    mAlbedoInitFuture = framework::Flow::getInstance().addPipeline(&AlbedoNormal::init, mAlbedoNormal.get());

    scope.step("initMaterialManager");
    // A failure returns with the model task possibly still running. Its future stays in
    // mAlbedoInitFuture, so that the next init, deinit or the destructor can wait for it.
    int retInitMaterial = mMaterial->init(&param);
    XCHECK_SUCCESS(retInitMaterial);
    mFrameWidth = param.width;
    mFrameHeight = param.height;
    return YDKResultSuccess;
}

// Used for frames that are passed through unchanged. Identical planes succeed without touching a
// byte. A destination that starts one row further down in the same buffer has other plane pointers
// but overlapping spans, so it is refused with YDKResultInvalidParam.
int RelightingFlow::copySourceToDestination(const cv::XImage& src, cv::XImage& dst) {
    // A destination that is the source needs no copy; one that shares some of its bytes cannot be
    // copied without reading what was already written.
    if (samePlanes(src, dst)) return YDKResultSuccess;
    XCHECK_RET(!framesOverlap(src, dst), YDKResultInvalidParam);
    return cv::copyImagePixels(src, dst);
}

// Dehazing is not counted as a lighting style. This answer decides whether the darkening curve
// runs and whether a lighting style or the dehaze style is rendered.
bool RelightingFlow::anyLightingStyle() const {
    const RelightControl& c = mContext.control;
    return c.enableDefaultRelighting || c.enableAdaptiveRelighting || c.enableRembrandtRelighting ||
           c.enableButterflyRelighting;
}

// Gives `img` pixels with the size and format of `like`, trying the cheapest source first: what
// img already holds, then the spare frame, then a new allocation from the memory pool. The
// contents are not cleared, so the caller must write the whole image. The allocation is not
// checked here; dehaze tests the result with isValid.
void RelightingFlow::takeWorkingFrame(cv::XImage& img, const YImage& like) {
    if (isKeptImage(img, like.width, like.height, like.format, &like)) return;
    // The unsuitable image is let go before the spare is tried or memory is requested, so the old
    // and new frames need not exist at the same time.
    img = cv::XImage();
    if (isKeptImage(mSpareFrame, like.width, like.height, like.format, &like)) {
        takeOver(img, mSpareFrame);
        return;
    }
    img = cv::XImage(mContext.base.memorypool, like.width, like.height, like.format);
}

// Empties `img`, but keeps its pixels for takeWorkingFrame when it owns them. There is one spare,
// so an older one is freed. A view is simply dropped, since its pixels belong to another image and
// must not enter the spare slot.
void RelightingFlow::retireWorkingFrame(cv::XImage& img) {
    if (img.owns() && img.isValid()) {
        mSpareFrame = cv::XImage();
        takeOver(mSpareFrame, img);
    }
    img = cv::XImage();
}

// Call this only when no model task is running, as the task reads and writes several of these
// members by reference. Views and owners are both just reset, so their order in the list does not
// matter.
void RelightingFlow::releaseWorkingImages() {
    for (cv::XImage* img : {&mImageSrc, &mImageDst, &mMaskBody, &mMaskSkin, &mMaskHair, &mMaskBodyQuarter,
                            &mMaskSkinQuarter, &mSrcSmallRotated, &mMskBodySmallRotated, &mMskSkinSmallRotated,
                            &mMaskSkinRefined, &mAlbedo, &mNormal, &mSpareFrame}) {
        *img = cv::XImage();
    }
    mLowLightImages.release();
    mDehazeImages.release();
}

// Builds the parameters for the renderers, with the working frame as both source and destination
// instead of the caller's images. Suppose dehazing alone ran: mImageSrc owns frame A and mImageDst
// owns frame B. A becomes the spare, B moves to mImageSrc, and mImageDst ends as a view of B.
// After darkening, mImageDst is already a view, so the owns() test skips the move.
Ph4xRelightProcessParam RelightingFlow::makeRenderRecord(const Ph4xRelightProcessParam& param) {
    Ph4xRelightProcessParam record = param;
    // A dehazed frame of its own becomes the working frame (a low-light result already is it).
    if (mImageDst.isValid() && mImageDst.owns()) {
        // The old frame has to be retired before the take-over; moving first would free its pixels
        // instead of keeping them for reuse.
        retireWorkingFrame(mImageSrc);
        takeOver(mImageSrc, mImageDst);
    }
    // The renderers write their result over the working frame: they read the frame's pixels only
    // from its device copy (made by the albedo-normal stage or by updateCLBuffer), and of the frame
    // here only its size, format and row pitches, which the result shares.
    mImageDst = cv::XImage::wrap(mImageSrc);
    record.srcImg.image = mImageSrc;
    record.dstImg.image = mImageDst;
    return record;
}

// Handles one frame on the calling thread, apart from the albedo-normal task. The result is built
// in working images and copied to the caller's destination at the end. A frame without a usable
// face is copied through and counts as a success, whereas a bad parameter or a failing stage
// returns an error code.
int RelightingFlow::process(Ph4xRelightProcessParam& param) {
    TimeTreeScope scope("RelightingFlow::process");
    XCHECK_RET(mAlbedoNormal != nullptr, YDKResultInvalidParam);
    XCHECK_RET(mMaterial != nullptr, YDKResultInvalidParam);

    // These wrappers are views, so the pixels stay the caller's and must remain valid for the
    // whole call.
    cv::XImage imageSrc = cv::XImage::wrap(param.srcImg.image);
    cv::XImage imageDst = cv::XImage::wrap(param.dstImg.image);
    cv::XImage maskBody = cv::XImage::wrap(param.maskBody);
    cv::XImage maskSkin = cv::XImage::wrap(param.maskSkin);
    cv::XImage maskHair = cv::XImage::wrap(param.maskHair);
    XCHECK_RET(imageSrc.isValid(), YDKResultInvalidParam);
    XCHECK_RET(imageDst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(maskBody.isValid(), YDKResultInvalidParam);
    XCHECK_RET(maskSkin.isValid(), YDKResultInvalidParam);
    XCHECK_RET(maskHair.isValid(), YDKResultInvalidParam);
    XCHECK_RET(imageSrc.isSameSizeAndFormatWith(imageDst), YDKResultInvalidParam);
    XCHECK_RET(imageSrc.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8}), YDKResultInvalidParam);
    XCHECK_RET(maskBody.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    XCHECK_RET(maskSkin.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    XCHECK_RET(maskHair.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    XCHECK_RET(param.rotation == 0 || param.rotation == 90 || param.rotation == 180 || param.rotation == 270 ||
                   param.rotation == 360,
               YDKResultInvalidParam);
    // The chroma planes are read and written too: whole pairs of whole rows, in planes of their own.
    XCHECK_RET(imageSrc.data[1] != nullptr && imageSrc.stride[1] >= imageSrc.width, YDKResultInvalidParam);
    XCHECK_RET(imageDst.data[1] != nullptr && imageDst.stride[1] >= imageDst.width, YDKResultInvalidParam);
    XCHECK_RET(imageSrc.width % 2 == 0 && imageSrc.height % 2 == 0, YDKResultInvalidParam);
    XCHECK_RET(!planesOverlap(imageSrc), YDKResultInvalidParam);
    XCHECK_RET(!planesOverlap(imageDst), YDKResultInvalidParam);

    XLOGD("imageSrc.info = %s", imageSrc.toString().c_str());
    XLOGD("imageDst.info = %s", imageDst.toString().c_str());
    XLOGD("maskBody.info = %s", maskBody.toString().c_str());
    XLOGD("maskSkin.info = %s", maskSkin.toString().c_str());
    XLOGD("maskHair.info = %s", maskHair.toString().c_str());
    XLOGD("rotation = %d", param.rotation);

    const Ph4xRelightFaces& faces = param.faces;
    // The face count is tested first, so the luminance of a frame without faces is not measured.
    // This and the next test come before the face pointers are checked, which means that a frame
    // reporting no faces may leave those pointers null.
    if (faces.numFaceDetected < 1 || !checkLuminance(imageSrc, maskBody)) {
        XLOGW("copy image src to image dst, no face detected or luminance invalid!");
        return copySourceToDestination(imageSrc, imageDst);
    }
    // classify accepts the same two outline sizes. Here another size is treated as a frame that
    // cannot be relit, not as an error.
    if (faces.numCoordsOutline != 103 && faces.numCoordsOutline != 127) {
        XLOGW("copy image src to image dst, wrong outline coords size!");
        return copySourceToDestination(imageSrc, imageDst);
    }
    XCHECK_RET(param.faces.outlines != nullptr, YDKResultInvalidParam);
    XCHECK_RET(param.faces.confidences != nullptr, YDKResultInvalidParam);
    XCHECK_RET(param.faces.poses != nullptr, YDKResultInvalidParam);
    XCHECK_RET(param.faces.rects != nullptr, YDKResultInvalidParam);
    // From here on the frame meets what init sized (the GPU side); a passed-through frame may differ.
    XCHECK_RET(imageSrc.width == mFrameWidth && imageSrc.height == mFrameHeight, YDKResultInvalidParam);

    // Every frame starts without a working result (owned pixels are kept as the spare frame, a view
    // is dropped).
    retireWorkingFrame(mImageDst);

    scope.step("prepareInputs");
    // The stages below work on the members filled from here on and no longer on the caller's
    // source image.
    int retPrepare = prepareInputs(imageSrc, maskBody, maskSkin, maskHair);
    XCHECK_SUCCESS(retPrepare);

    scope.step("updateContext");
    int retUpdateContext = updateContext(param);
    XCHECK_SUCCESS(retUpdateContext);

    scope.step("refineMaskSkin");
    int retRefineSkinMask = refineMaskSkin(faces, mMaskSkinRefined);
    XCHECK_SUCCESS(retRefineSkinMask);

    scope.step("rotateMaskSkin");
    int retRotateSkinMask = rotateMaskSkin(mMaskSkinRefined, mMskSkinSmallRotated);
    XCHECK_SUCCESS(retRotateSkinMask);

    // Only the first frame that gets this far waits for the model to load. get() empties the
    // future, so later frames skip the block.
    if (mAlbedoInitFuture.valid()) {
        int retInitAlbedo = mAlbedoInitFuture.get();
        XCHECK_SUCCESS(retInitAlbedo);
    }

    // From here until the future is collected, the task reads mImageSrc and mMaskBodyQuarter and
    // has mAlbedo, mNormal, mSrcSmallRotated and mMskBodySmallRotated as outputs, all by
    // reference. Nothing in between may move, replace or read the outputs, or change the two
    // inputs. mMskSkinSmallRotated is not among them because rotateMaskSkin has already filled it.
    mAlbedoProcessFuture = framework::Flow::getInstance().addPipeline(
        &AlbedoNormal::process, mAlbedoNormal.get(), mContext.base.rotation, mMaterial.get(), std::cref(mImageSrc),
        std::cref(mMaskBodyQuarter), std::ref(mAlbedo), std::ref(mNormal), std::ref(mSrcSmallRotated),
        std::ref(mMskBodySmallRotated));

    // No task of this frame may outlive the call: whatever ends it before step 14 (a failed dehaze
    // step, an exception) first waits for the task, whose result then does not matter.
    struct CollectOnExit {
        // This refers to the member itself and not to a copy, so once the normal path has called
        // get() the valid() test fails and the destructor does nothing.
        std::future<int>& task;
        ~CollectOnExit() {
            if (task.valid()) {
                task.wait();
                task = std::future<int>();
            }
        }
    } collectProcessTask{mAlbedoProcessFuture};

    // Dehazing can run beside the task because it reads mImageSrc and writes to mImageDst, which
    // the task was not given. If one of the conditions fails, mImageDst stays empty and the later
    // stages go on with the undehazed frame.
    if (mContext.control.enableDehazeRelighting && mContext.base.isHDR && isDehazeSuitable(mImageSrc)) {
        scope.step("dehaze");
        int retDehaze = dehaze(mImageSrc, mMaskBody, mMaskSkin, mImageDst);
        XCHECK_SUCCESS(retDehaze);
    }

    // The task must be collected before the darkening step: that step may move mImageSrc and
    // changes its pixels in place, while the task still holds a reference to it.
    int retAlbedoProcess = mAlbedoProcessFuture.get();
    XCHECK_SUCCESS(retAlbedoProcess);

    // Is the face suited to a lighting style?
    const int32_t left = faces.rects[0];
    const int32_t top = faces.rects[1];
    const int32_t right = faces.rects[2];
    const int32_t bottom = faces.rects[3];
    // The sign only tells which way the head is turned, so both directions share the same limit.
    const float yaw = std::fabs(faces.poses[1]);
    // Share of the frame covered by the face rectangle. Both differences are negative for an
    // ordered rectangle, so their product is positive. For (100, 100, 300, 350) in a 1920 x 1080
    // frame this gives -200 * -250 / 2073600 = 0.0241.
    const float ratio = (static_cast<float>(left) - static_cast<float>(right)) *
                        (static_cast<float>(top) - static_cast<float>(bottom)) /
                        (static_cast<float>(mImageSrc.width) * static_cast<float>(mImageSrc.height));
    // A lighting style needs a single face, turned by no more than 45 degrees and covering at
    // least 1.5 percent of the frame. At 1920 x 1080 that is about 31104 pixels: a 200 x 150 face
    // (0.0145) is too small and a 200 x 160 face (0.0154) is enough. Other faces get the default
    // style, or the dehaze style when no lighting style is on.
    const bool faceSuitable =
        !(faces.numFaceDetected > 1 || yaw > 45.0f || static_cast<double>(ratio) < 0.015);
    XLOGD("face yaw of people is : %.2f", yaw);
    XLOGD("face ratio is : %.4f", ratio);
    XLOGD("face rect left: %d right: %d top: %d bottom: %d", left, right, top, bottom);

    if (faceSuitable && anyLightingStyle()) {
        scope.step("lowLighten");
        // A valid mImageDst at this point can only be the dehazed frame. It becomes the working
        // source, so that the curve darkens the dehazed pixels and not the original ones.
        if (mImageDst.isValid()) {
            retireWorkingFrame(mImageSrc);
            takeOver(mImageSrc, mImageDst);
        }
        int retLowlighten = lowlighten(mImageSrc, mMaskSkinRefined, mImageDst);
        XCHECK_SUCCESS(retLowlighten);
        (void)dumpYImage("/data/3ROvoduvoing/outputs/", mImageDst, qmr::TimeStamp::getTimestamp() + "_lowlighten",
                         1.0f);
    }

    scope.step("updateCLBuffer");
    // The renderers read the frame from its device copy, so a changed frame has to be uploaded
    // after the last CPU step and before rendering. An empty mImageDst means that neither dehazing
    // nor darkening ran, and the copy made by the albedo-normal stage is still current.
    if (mImageDst.isValid()) {
        int retUpdateRenderingBuffer = updateCLBuffer(mImageDst);
        XCHECK_SUCCESS(retUpdateRenderingBuffer);
    }

    const RelightControl& control = mContext.control;
    if (anyLightingStyle()) {
        scope.step("softlightStudio");
        // The record is built after the upload because it makes mImageDst a view of the working
        // frame even when no earlier stage produced a result.
        Ph4xRelightProcessParam record = makeRenderRecord(param);
        // An unsuitable face is rendered with the default style whichever style the mode asked
        // for. classify is skipped, as it refuses more than one face.
        if (!faceSuitable) {
            int retRelightingDefault = relightingDefault(record, mSrcSmallRotated, mMskBodySmallRotated,
                                                         mMskSkinSmallRotated, mAlbedo, mNormal);
            XCHECK_SUCCESS(retRelightingDefault);
        } else {
            // Classification runs for each lighting style, although only the adaptive and
            // Rembrandt renderers are given its values. A failure here therefore ends a butterfly
            // frame too.
            int retClassify = classify(faces, mAlbedo, mNormal, mSrcSmallRotated, mMskBodySmallRotated,
                                       mMskSkinSmallRotated);
            XCHECK_SUCCESS(retClassify);
            if (control.enableDefaultRelighting) {
                int retRelightingDefault = relightingDefault(record, mSrcSmallRotated, mMskBodySmallRotated,
                                                             mMskSkinSmallRotated, mAlbedo, mNormal);
                XCHECK_SUCCESS(retRelightingDefault);
            } else if (control.enableAdaptiveRelighting) {
                int retRelightingAdaptive = relightingAdaptive(record, mSrcSmallRotated, mMskBodySmallRotated,
                                                               mMskSkinSmallRotated, mAlbedo, mNormal);
                XCHECK_SUCCESS(retRelightingAdaptive);
            } else if (control.enableRembrandtRelighting) {
                int retRelightingRembrandt = relightingRembrandt(record, mSrcSmallRotated, mMskBodySmallRotated,
                                                                 mMskSkinSmallRotated, mAlbedo, mNormal);
                XCHECK_SUCCESS(retRelightingRembrandt);
            } else if (control.enableButterflyRelighting) {
                int retRelightingButterfly = relightingButterfly(record, mSrcSmallRotated, mMskBodySmallRotated,
                                                                 mMskSkinSmallRotated, mAlbedo, mNormal);
                XCHECK_SUCCESS(retRelightingButterfly);
            }
        }
    } else if (control.enableDehazeRelighting) {
        scope.step("relightingDehaze");
        Ph4xRelightProcessParam record = makeRenderRecord(param);
        if (mContext.base.useNewGamma) {
            int retRelighitngDehazeGamma = relightingDehazeGamma(record, mSrcSmallRotated, mMskBodySmallRotated,
                                                                 mMskSkinSmallRotated, mAlbedo, mNormal);
            XCHECK_SUCCESS(retRelighitngDehazeGamma);
        } else {
            int retRelighitngDehaze = relightingDehaze(record, mSrcSmallRotated, mMskBodySmallRotated,
                                                       mMskSkinSmallRotated, mAlbedo, mNormal);
            XCHECK_SUCCESS(retRelighitngDehaze);
        }
    }

    scope.step("copydst");
    // No rendering branch ran, which happens when no switch is set. Reporting a state error keeps
    // an empty image out of the copy below.
    if (!mImageDst.isValid()) return YDKResultInvalidState;
    int retCopyDst = cv::copyImagePixels(mImageDst, imageDst);
    XCHECK_SUCCESS(retCopyDst);
    return retCopyDst;
}

// The GPU side and the model object are kept; the destructor or the next init releases them. The
// join has to come first, because the task writes into images that are freed next.
int RelightingFlow::deinit() {
    joinModelTasks("RelightingFlow::deinit()");
    // No frame follows: the images kept across frames go now, not at destruction.
    releaseWorkingImages();
    return YDKResultSuccess;
}

int RelightingFlow::destroy() { return YDKResultSuccess; }

int RelightingFlow::setParam(int32_t, void*) { return YDKResultSuccess; }

// Writes the dehazed `src` into `dst` and leaves the measured foreground to background ratio in
// mContext.dehaze for the two dehaze renderers. It runs while the albedo-normal task is reading
// `src`, so `src` must not be modified here.
int RelightingFlow::dehaze(const cv::XImage& src, const cv::XImage& maskBody, const cv::XImage& maskSkin,
                           cv::XImage& dst) {
    TimeTreeScope scope("dehaze");
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(maskBody.isValid(), YDKResultInvalidParam);
    XCHECK_RET(maskSkin.isValid(), YDKResultInvalidParam);
    takeWorkingFrame(dst, src);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isSameSizeAndFormatWith(dst), YDKResultInvalidParam);

    // The dehazer lives for this call only. Its frame images live in mDehazeImages instead, so
    // that they can be reused by the next frame until releaseWorkingImages frees them.
    Dehazer dehazer(mConfig);
    scope.step("dehaze::init");
    DehazerInitParam initParam;
    initParam.loglevel = mContext.base.loglevel;
    initParam.memorypool = mContext.base.memorypool;
    initParam.pathDump = mContext.base.pathDump;
    initParam.frameImages = &mDehazeImages;
    int retDehazerInit = dehazer.init(initParam);
    XCHECK_SUCCESS(retDehazerInit);

    scope.step("dehaze::process");
    DehazerProcParam paramProc;
    paramProc.imgSrc = src;
    paramProc.maskBody = maskBody;
    paramProc.maskSkin = maskSkin;
    // The output image must already have its pixels when it is passed on, which is why
    // takeWorkingFrame runs before the dehazer is set up.
    paramProc.imgDst = dst;
    paramProc.ratioForeground2Background = 0.0f;
    int retDehazerProc = dehazer.process(paramProc);
    XCHECK_SUCCESS(retDehazerProc);
    // The ratio is stored only after a successful run, so a failed one does not replace the
    // previous value.
    mContext.dehaze.ratioForeground2Background = paramProc.ratioForeground2Background;
    XLOGD("context.dehaze.ratioForeground2Background = %f", mContext.dehaze.ratioForeground2Background);
    return YDKResultSuccess;
}

// Darkens `src` itself and makes `dst` a view of it. `dst` therefore remains usable only as long
// as `src` keeps its pixels, and since it owns nothing, makeRenderRecord does not move it.
int RelightingFlow::lowlighten(cv::XImage& src, const cv::XImage& maskSkinRefined, cv::XImage& dst) {
    TimeTreeScope scope("lowlighten");
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(maskSkinRefined.isValid(), YDKResultInvalidParam);
    // The curve lowers the working frame in place (every output pixel depends on the same pixel of
    // the source alone, and the reduction it measures is taken first): the working result shows the
    // working frame's pixels, and no second frame is needed.
    dst = cv::XImage::wrap(src);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isSameSizeAndFormatWith(dst), YDKResultInvalidParam);
    // In the dehazing modes with a lighting style the curve works closer to the skin's own range.
    if (mContext.control.enableDehazeRelighting && anyLightingStyle()) mConfig.lowlighten_boundary = 0.02f;
    LowLightener lowLightener(mConfig, &mLowLightImages);
    int retLightenProcess = lowLightener.process(src, maskSkinRefined, src);
    XCHECK_SUCCESS(retLightenProcess);
    return YDKResultSuccess;
}

// Refreshes the device copy of the frame that the renderers blend into. A missing OpenCL set is
// reported as a state error and not as a bad parameter, because it depends on
// MaterialManager::init and not on the image.
int RelightingFlow::updateCLBuffer(const cv::XImage& image) {
    XCHECK_RET(mMaterial != nullptr, YDKResultInvalidParam);
    XCHECK_RET(image.isValid(), YDKResultInvalidParam);
    XCHECK_RET(image.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8}), YDKResultInvalidParam);
    XCHECK_RET(mMaterial->mGpuOclContext != nullptr, YDKResultInvalidState);
    return mMaterial->mGpuOclContext->uploadSrcBlend(image);
}

// Derives the light type and the diffuse light angles from the small rotated images, the head pose
// and the face rectangle, and stores them in mContext.classify. It has to run before
// relightingAdaptive and relightingRembrandt, which read them from there. The context is written
// only after the classifier succeeds.
int RelightingFlow::classify(const Ph4xRelightFaces& faces, const cv::XImage& albedo, const cv::XImage& normal,
                             const cv::XImage& srcSmallRotated, const cv::XImage& mskBodySmallRotated,
                             const cv::XImage& mskSkinSmallRotated) {
    TimeTreeScope scope("RelightingFlow::classify");
    XCHECK_RET(faces.numCoordsOutline == 103 || faces.numCoordsOutline == 127, YDKResultInvalidParam);
    XCHECK_RET(faces.numFaceDetected == 1, YDKResultInvalidParam);
    XCHECK_RET(faces.outlines != nullptr, YDKResultInvalidParam);
    XCHECK_RET(faces.rects != nullptr, YDKResultInvalidParam);
    XCHECK_RET(albedo.isValid(), YDKResultInvalidParam);
    XCHECK_RET(normal.isValid(), YDKResultInvalidParam);
    XCHECK_RET(srcSmallRotated.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mskBodySmallRotated.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mskSkinSmallRotated.isValid(), YDKResultInvalidParam);
    // Also called on its own: the pose angles are read below.
    XCHECK_RET(faces.poses != nullptr, YDKResultInvalidParam);
    // The face rectangle is mapped from the frame into the small upright source.
    XCHECK_RET(mImageSrc.isValid(), YDKResultInvalidParam);

    LightingClassifier classifier(mContext.base.memorypool);
    int retClassifierInit =
        classifier.init(srcSmallRotated, albedo, normal, mskBodySmallRotated, mskSkinSmallRotated);
    XCHECK_SUCCESS(retClassifierInit);
    ClassifyRequest request;
    request.pose[0] = faces.poses[0];
    request.pose[1] = faces.poses[1];
    request.pose[2] = faces.poses[2];
    // The classifier compares the highlight position in pixels of srcSmallRotated with this rectangle.
    request.faceRect = rectInUprightImage(
        Rect(YPoint{faces.rects[0], faces.rects[1]}, YPoint{faces.rects[2], faces.rects[3]}), mContext.base.rotation,
        mImageSrc.width, mImageSrc.height, srcSmallRotated.width, srcSmallRotated.height);
    int retClassify = classifier.classify(request);
    XCHECK_SUCCESS(retClassify);
    mContext.classify.type = classifier.getLightingType();
    mContext.classify.yaw = classifier.getDiffuseYaw();
    mContext.classify.pitch = classifier.getDiffusePitch();
    XLOGD("classify.type = %s", mContext.classify.type.c_str());
    XLOGD("classify.yaw = %f", mContext.classify.yaw);
    XLOGD("classify.pitch = %f", mContext.classify.pitch);
    return YDKResultSuccess;
}

// Checks the inputs and then puts their descriptors into the image slots of mMaterial. The pixels
// still belong to the working images, so these must not be replaced before the render call
// returns. The slots are written after the last check, so a refused request leaves them unchanged.
// `param` is only checked here; the render call receives it separately.
int RelightingFlow::setRenderImages(const Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                                    const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                                    const cv::XImage& albedo, const cv::XImage& normal) {
    cv::XImage src = cv::XImage::wrap(param.srcImg.image);
    cv::XImage dst = cv::XImage::wrap(param.dstImg.image);
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mMaterial != nullptr, YDKResultInvalidParam);
    XCHECK_RET(srcSmallRotated.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mskBodySmallRotated.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mskSkinSmallRotated.isValid(), YDKResultInvalidParam);
    // The body and skin masks must match each other in size and format, and so must albedo and
    // normal below. The two pairs are not compared with one another.
    XCHECK_RET(mskBodySmallRotated.isSameSizeAndFormatWith(mskSkinSmallRotated), YDKResultInvalidParam);
    XCHECK_RET(albedo.isValid(), YDKResultInvalidParam);
    XCHECK_RET(normal.isValid(), YDKResultInvalidParam);
    XCHECK_RET(albedo.isSameSizeAndFormatWith(normal), YDKResultInvalidParam);
    mMaterial->mSrcSmallRotated = srcSmallRotated;
    mMaterial->mMskBodySmallRotated = mskBodySmallRotated;
    mMaterial->mMskSkinSmallRotated = mskSkinSmallRotated;
    mMaterial->mAlbedo = albedo;
    mMaterial->mNormal = normal;
    return YDKResultSuccess;
}

// This and the five functions below follow one pattern: fill the image slots, then call the
// matching renderer, which writes to param.dstImg.image. The slots must be set first, because the
// render call itself receives only the record and the style values. The default style takes
// nothing from classify, so it also works for frames that were not classified.
int RelightingFlow::relightingDefault(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                                      const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                                      const cv::XImage& albedo, const cv::XImage& normal) {
    TimeTreeScope scope("RelightingFlow::relightingDefault");
    int ret = setRenderImages(param, srcSmallRotated, mskBodySmallRotated, mskSkinSmallRotated, albedo, normal);
    if (ret != YDKResultSuccess) return ret;
    int retMaterialMgrProcess = mMaterial->processRelightDefault(&param);
    XCHECK_SUCCESS(retMaterialMgrProcess);
    return YDKResultSuccess;
}

// The classifier chooses both the style name and the light angles here, so the look can change
// from frame to frame.
int RelightingFlow::relightingAdaptive(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                                       const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                                       const cv::XImage& albedo, const cv::XImage& normal) {
    TimeTreeScope scope("RelightingFlow::relightingAdaptive");
    int ret = setRenderImages(param, srcSmallRotated, mskBodySmallRotated, mskSkinSmallRotated, albedo, normal);
    if (ret != YDKResultSuccess) return ret;
    const std::string lightingType = mContext.classify.type;
    int retProcessAdaptiveMode =
        mMaterial->processRelightAdaptive(lightingType, &param, mContext.classify.yaw, mContext.classify.pitch);
    XCHECK_SUCCESS(retProcessAdaptiveMode);
    return YDKResultSuccess;
}

// The style is fixed and only the light direction comes from classify, so the classified type is
// not used.
int RelightingFlow::relightingRembrandt(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                                        const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                                        const cv::XImage& albedo, const cv::XImage& normal) {
    TimeTreeScope scope("RelightingFlow::relightingRembrandt");
    int ret = setRenderImages(param, srcSmallRotated, mskBodySmallRotated, mskSkinSmallRotated, albedo, normal);
    if (ret != YDKResultSuccess) return ret;
    int retProcessRembrandtMode =
        mMaterial->processRelightRembrandt(&param, mContext.classify.yaw, mContext.classify.pitch);
    XCHECK_SUCCESS(retProcessRembrandtMode);
    return YDKResultSuccess;
}

// Neither the type nor the angles from classify are passed on: this style does not follow the
// measured light direction.
int RelightingFlow::relightingButterfly(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                                        const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                                        const cv::XImage& albedo, const cv::XImage& normal) {
    TimeTreeScope scope("RelightingFlow::relightingButterfly");
    int ret = setRenderImages(param, srcSmallRotated, mskBodySmallRotated, mskSkinSmallRotated, albedo, normal);
    if (ret != YDKResultSuccess) return ret;
    int retProcessButterflyMode = mMaterial->processRelightButterfly(&param);
    XCHECK_SUCCESS(retProcessButterflyMode);
    return YDKResultSuccess;
}

// Passes on the ratio measured by dehaze, which the renderer takes as its mFlagLargeBacklight
// argument. The classification values play no part, as process does not classify on this route.
int RelightingFlow::relightingDehaze(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                                     const cv::XImage& mskBodySmallRotated, const cv::XImage& mskSkinSmallRotated,
                                     const cv::XImage& albedo, const cv::XImage& normal) {
    TimeTreeScope scope("RelightingFlow::relightingDehaze");
    int ret = setRenderImages(param, srcSmallRotated, mskBodySmallRotated, mskSkinSmallRotated, albedo, normal);
    if (ret != YDKResultSuccess) return ret;
    int retProcessDehazeMode =
        mMaterial->processRelightDehaze(&param, mContext.dehaze.ratioForeground2Background);
    XCHECK_SUCCESS(retProcessDehazeMode);
    return YDKResultSuccess;
}

// Takes the same inputs as relightingDehaze, including the ratio, and differs only in the renderer
// it calls. A change to how one of them prepares its request usually belongs in the other as well.
int RelightingFlow::relightingDehazeGamma(Ph4xRelightProcessParam& param, const cv::XImage& srcSmallRotated,
                                          const cv::XImage& mskBodySmallRotated,
                                          const cv::XImage& mskSkinSmallRotated, const cv::XImage& albedo,
                                          const cv::XImage& normal) {
    TimeTreeScope scope("RelightingFlow::relightingDehazeGamma");
    int ret = setRenderImages(param, srcSmallRotated, mskBodySmallRotated, mskSkinSmallRotated, albedo, normal);
    if (ret != YDKResultSuccess) return ret;
    int retProcessDehazeGammaMode =
        mMaterial->processRelightDehazeGamma(&param, mContext.dehaze.ratioForeground2Background);
    XCHECK_SUCCESS(retProcessDehazeGammaMode);
    return YDKResultSuccess;
}
