// Network stage of the dehazer: model loading with its tensors bound to the stage's own images, the
// run at N x N, and the post-processing that carries the dehazing to the full frame.
#include "relighting/network_param.h"
#include "relighting/dehaze/dehazer.h"

#include <cstring>

#include "cv/img_algo.h"
#include "cv/shared_img.h"
#include "framework/time_tree_scope.h"
#include "framework/xthread_flow.h"
#include "image/qmr_image_ops.h"
#include "log/xlog.h"
#include "ozi_image.h"
#include "ozi_resize.h"
#include "relighting/dehaze/dehazer_internal.h"
#include "relighting/working_image.h"

using namespace dehazing;

namespace {

// Element type of quantised 8-bit tensors as the binding reports it.
constexpr int32_t kTensorTypeUint8 = 8;

// Owner of a qmr::ImageBuffer for the length of a step.
struct ScopedImageBuffer {
    qmr::ImageBuffer buffer{};
    // The constructor can't report a failed allocation, so whoever creates one has to test
    // buffer.image() with isImgValid before using it.
    ScopedImageBuffer(void* memHandle, int32_t width, int32_t height, uint32_t format) {
        buffer.create(memHandle, width, height, static_cast<int32_t>(format));
    }
    ~ScopedImageBuffer() { buffer.release(); }
    // Copies are ruled out because two owners would each release the same buffer.
    ScopedImageBuffer(const ScopedImageBuffer&) = delete;
    ScopedImageBuffer& operator=(const ScopedImageBuffer&) = delete;
};

}  // namespace

// Stores settings only. The network and its two tensor images come with init, and netPostprocess
// loads the five strengths from mConfig again on each frame.
Dehazer::Dehazer(const RelightConfig& config)
    : mConfig(config),
      mNewGamma(config.new_gamma),
      mStrengthForeground(config.dehaze_strengthforeground),
      mStrengthBackground(config.dehaze_strengthbackground),
      mStrengthSkin(config.dehaze_strengthskinground),
      mStrengthSaturation(config.dehaze_strengthsaturation),
      mStrengthBrightness(config.dehaze_strengthbrightness),
      mScaleMax(config.dehaze_scalemax),
      mScaleMid(config.dehaze_scalemid),
      mScaleMin(config.dehaze_scalemin) {
    mNetModel.param.frequencyHint = 100;
    mNetModel.param.powerMode = 2;
}

// An exception that leaves a destructor ends the process, hence the catch-all around deinit.
Dehazer::~Dehazer() {
    // The trace scope of deinit allocates; when memory runs out the release still happens.
    try {
        deinit();
    } catch (...) {
        // This may repeat work that deinit has already done. That does no harm to the lists and
        // images, because releaseModel clears the lists and resets each image once it is freed.
        releaseModel();
    }
}

// Brings both frame-size images to the size of the current frame. Nothing is returned, so the
// caller finds out about a failed allocation by testing rgb() and removed() with isImgValid.
void DehazeFrameImages::prepare(void* memHandle, int32_t width, int32_t height) {
    keepOrAllocate(mRgb, memHandle, width, height, OZI_R8G8B8);
    keepOrAllocate(mRemoved, memHandle, width, height, OZI_R8G8B8);
}

void DehazeFrameImages::release() {
    mRgb = cv::XImage();
    mRemoved = cv::XImage();
}

// The memory handle has to be stored before the buffer step, which allocates the tensor images
// from it. frameImages may be null; otherwise only the pointer is kept, so the object must outlive
// the process calls that use it. A new init needs a deinit first, because the buffer lists are
// appended to and must end up with exactly one entry each.
int Dehazer::init(const DehazerInitParam& param) {
    TimeTreeScope scope("Dehazer::init");
    mMemoryHandle = param.memorypool;
    mFrameImages = param.frameImages;
    SImage::setDumpEnable(false);
    SImage::setDumpPath(param.pathDump);

    scope.step("ydnn::init");
    int retInitYdnnParam = initYdnnParam();
    XCHECK_SUCCESS(retInitYdnnParam);

    scope.step("ydnn::getBuff");
    int retInitYdnnIOBuffers = initYdnnIOBuffers();
    XCHECK_SUCCESS(retInitYdnnIOBuffers);
    return YDKResultSuccess;
}

// Turns the model configuration into the helper's parameters and loads the model.
// initYdnnIOBuffers depends on it twice: it walks the node lists filled here and queries the
// helper started here.
int Dehazer::initYdnnParam() {
    const ModelParams& model = mConfig.modelConfigDehaze;
    qmr::YDNNInitParam& p = mNetModel.param;
    fillNetworkParam(model, p);
    XLOGV("dehazeModel.sizeNodesIn = %d", static_cast<int>(model.inputNodes.size()));
    XLOGV("dehazeModel.sizeNodesOut = %d", static_cast<int>(model.outputNodes.size()));
    XLOGV("dehazeModel.nameSession = %s", p.sessionName.c_str());
    XLOGV("dehazeModel.pathModel = %s", p.modelPath.c_str());
    XLOGV("dehazeModel.typeInfer = %d", p.inferType);
    XLOGV("dehazeModel.numThread = %d", p.threadsNum);
    XLOGV("dehazeModel.modePower = %d", p.powerMode);
    XLOGV("dehazeModel.frequency = %d", p.frequencyHint);
    // The parameter struct is a member that lives on between inits, so old node names have to go
    // before the configured ones are appended.
    p.iNodeCfgs.clear();
    p.oNodeCfgs.clear();
    for (const std::string& name : model.inputNodes) p.iNodeCfgs.push_back({name, false, 0});
    for (const std::string& name : model.outputNodes) p.oNodeCfgs.push_back({name, false, 0});
    // Comes last because the helper must receive the parameters with both node lists complete.
    return mNetModel.helper.init(p);
}

// Asks the network for its tensors, allocates one RGB image for each side in the tensor's size,
// checks that image and tensor have the same memory layout, and then makes the network use the
// images as its tensor memory. After an error the images allocated so far stay in mNetParam until
// releaseModel frees them.
int Dehazer::initYdnnIOBuffers() {
    XCHECK_RET(!mNetModel.param.iNodeCfgs.empty(), YDKResultInvalidParam);
    XCHECK_RET(!mNetModel.param.oNodeCfgs.empty(), YDKResultInvalidParam);
    // Holds references, so one loop body can serve both sides and still append straight to the
    // members of mNetModel.
    struct Side {
        const std::vector<qmr::NodeCfg>& cfgs;
        std::vector<qmr::YDNNBuff>& buffs;
        qmr::YDNNBuffType type;
        const char* label;
    };
    for (const Side& side : {Side{mNetModel.param.iNodeCfgs, mNetModel.iBuffs, qmr::kYDNNBuffInput, "iBuffer"},
                             Side{mNetModel.param.oNodeCfgs, mNetModel.oBuffs, qmr::kYDNNBuffOutput, "oBuffer"}}) {
        // Buffers are appended in the order of the node names, so entry 0 of a buffer list belongs
        // to entry 0 of the matching name list. The setBuff calls below rely on that pairing.
        for (const qmr::NodeCfg& cfg : side.cfgs) {
            qmr::YDNNBuff buff;
            const int ret = mNetModel.helper.getBuff(buff, side.type, -1, cfg.name.c_str());
            if (ret != YDKResultSuccess) {
                XLOGE("node[%s] getbuffer failed! (%s:%d)", cfg.name.c_str(), __FILE__, __LINE__);
                return ret;
            }
            side.buffs.push_back(buff);
            XLOGV("dehazeModel.%s[%s] nhwc:[%d,%d,%d,%d]", side.label, cfg.name.c_str(), buff.shape_nhwc[0],
                  buff.shape_nhwc[1], buff.shape_nhwc[2], buff.shape_nhwc[3]);
            XLOGV("dehazeModel.%s[%s] type:%d, len:%d, data: %p", side.label, cfg.name.c_str(), buff.type, buff.size,
                  buff.data);
            XLOGV("dehazeModel.%s[%s] scale:%f, offset:%d, zeroPoint:%d", side.label, cfg.name.c_str(), buff.scale,
                  buff.offset, buff.zeroPoint);
        }
    }
    // Only the first node of each side is bound: a model with more would run on unbound memory.
    XCHECK_RET(mNetModel.iBuffs.size() == 1, YDKResultInvalidParam);
    XCHECK_RET(mNetModel.oBuffs.size() == 1, YDKResultInvalidParam);

    qmr::YDNNBuff& in = mNetModel.iBuffs[0];
    qmr::YDNNBuff& out = mNetModel.oBuffs[0];
    // Shapes are in the order batch, height, width, channels, so index 2 is the width and index 1
    // the height.
    mNetParam.imgIn = oziImageAlloc(mMemoryHandle, in.shape_nhwc[2], in.shape_nhwc[1], OZI_R8G8B8);
    XCHECK_RET(algo::isImgValid(mNetParam.imgIn), YDKResultNoResource);
    mNetParam.imgOut = oziImageAlloc(mMemoryHandle, out.shape_nhwc[2], out.shape_nhwc[1], OZI_R8G8B8);
    XCHECK_RET(algo::isImgValid(mNetParam.imgOut), YDKResultNoResource);
    // Clears whole strides, including any row padding, so both tensors have defined contents
    // before the first frame is written.
    for (const YImage* img : {&mNetParam.imgIn, &mNetParam.imgOut}) {
        std::memset(img->data[0], 0, static_cast<size_t>(img->stride[0]) * static_cast<size_t>(img->height));
    }
    // The checks have to pass before the pointers are handed over: with a different layout the
    // network would read or write the image at the wrong places, or past its end.
    int retCheckTensorIn = checkTensorOfImage(in, mNetParam.imgIn);
    XCHECK_SUCCESS(retCheckTensorIn);
    int retCheckTensorOut = checkTensorOfImage(out, mNetParam.imgOut);
    XCHECK_SUCCESS(retCheckTensorOut);

    // From here on the network reads imgIn and writes imgOut directly. That is why netPreprocess
    // only has to fill imgIn, netForward passes no data, and both images must stay allocated at
    // the same address while the model is loaded.
    in.data = mNetParam.imgIn.data[0];
    int retAttachBuffI =
        mNetModel.helper.setBuff(in, qmr::kYDNNBuffInput, -1, mNetModel.param.iNodeCfgs[0].name.c_str());
    XCHECK_SUCCESS(retAttachBuffI);
    out.data = mNetParam.imgOut.data[0];
    int retAttachBuffO =
        mNetModel.helper.setBuff(out, qmr::kYDNNBuffOutput, -1, mNetModel.param.oNodeCfgs[0].name.c_str());
    XCHECK_SUCCESS(retAttachBuffO);
    return YDKResultSuccess;
}

// Decides whether an image can stand in for a tensor without a copy: 8-bit elements, batch 1,
// three channels, mNetSize on both sides and the same byte count.
int Dehazer::checkTensorOfImage(const qmr::YDNNBuff& buff, const YImage& img) const {
    XCHECK_RET(buff.type == kTensorTypeUint8, YDKResultInvalidParam);
    XCHECK_RET(buff.shape_nhwc[0] == 1, YDKResultInvalidParam);
    XCHECK_RET(buff.shape_nhwc[3] == 3, YDKResultInvalidParam);
    XCHECK_RET(buff.shape_nhwc[1] == mNetSize && buff.shape_nhwc[2] == mNetSize, YDKResultInvalidParam);
    XCHECK_RET(buff.shape_nhwc[1] == img.height && buff.shape_nhwc[2] == img.width, YDKResultInvalidParam);
    // Tensor rows follow each other without gaps, so the image may have no row padding. At a width
    // of 256 the stride must be exactly 768; a stride padded to 832 would shift each row after the
    // first.
    XCHECK_RET(img.stride[0] == 3 * img.width, YDKResultInvalidParam);
    // Computed in 64 bits so that the product can't overflow. A 256 x 256 image with stride 768
    // needs a tensor of 196608 bytes.
    XCHECK_RET(static_cast<int64_t>(buff.size) == static_cast<int64_t>(img.stride[0]) * img.height,
               YDKResultInvalidParam);
    return YDKResultSuccess;
}

// Frees through the handle the image was allocated with. Resetting the struct clears the data
// pointer, so a second call frees nothing.
void Dehazer::releaseNetImage(YImage& img) {
    if (img.data[0] != nullptr) oziImageFree(mMemoryHandle, &img);
    img = YImage{};
}

int Dehazer::deinit() {
    TimeTreeScope scope("Dehazer::deinit");
    releaseModel();
    return YDKResultSuccess;
}

// Can be called in any state, including after an init that failed halfway or when nothing was
// loaded.
void Dehazer::releaseModel() {
    // Goes before the images are freed, because the network is bound to their memory. The return
    // code is ignored so that the rest is released in any case.
    mNetModel.helper.deinit();  // 6 when no model is loaded
    mNetModel.param.iNodeCfgs.clear();
    mNetModel.param.oNodeCfgs.clear();
    mNetModel.iBuffs.clear();
    mNetModel.oBuffs.clear();
    releaseNetImage(mNetParam.imgIn);
    releaseNetImage(mNetParam.imgOut);
}

// Runs one frame through resize, network and post-processing, and stops at the first error. The
// steps talk through mNetParam: the first fills imgIn, the run turns it into imgOut, and the last
// reads both.
int Dehazer::process(DehazerProcParam& paramProc) {
    TimeTreeScope scope("Dehazer::process");
    oziBindCores(4, 7);
    XCHECK_RET(algo::isImgValid(paramProc.imgSrc), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(paramProc.imgDst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(paramProc.maskBody), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(paramProc.maskSkin), YDKResultInvalidParam);
    XLOGD("src.size = (%d, %d)", paramProc.imgSrc.width, paramProc.imgSrc.height);
    XLOGD("maskPerson.size = (%d, %d)", paramProc.maskBody.width, paramProc.maskBody.height);
    XLOGD("maskSkin.size = (%d, %d)", paramProc.maskSkin.width, paramProc.maskSkin.height);

    int retNetPreprocess = netPreprocess(paramProc.imgSrc);
    XCHECK_SUCCESS(retNetPreprocess);
    int retNetForward = netForward();
    XCHECK_SUCCESS(retNetForward);
    int retNetPostprocess = netPostprocess(paramProc.imgSrc, paramProc.maskBody, paramProc.maskSkin, paramProc.imgDst);
    XCHECK_SUCCESS(retNetPostprocess);
    // Written only after each step has succeeded; on an error the caller's field keeps its old
    // value.
    paramProc.ratioForeground2Background = mRatio;
    return YDKResultSuccess;
}

// Shrinks the frame while it is still YUV and converts afterwards, so the colour conversion
// handles N x N pixels instead of the full frame. The frame is stretched to a square, so its
// aspect ratio is not kept.
int Dehazer::netPreprocess(const YImage& image) {
    TimeTreeScope scope("Dehazer::netPreprocess");
    XCHECK_RET(algo::isImgValid(image), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(image, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21}),
               YDKResultInvalidParam);
    // Takes the frame's own format, so NV12 and NV21 keep their chroma order until the conversion.
    ScopedImageBuffer resized(mMemoryHandle, mNetSize, mNetSize, image.format);
    YImage vImgResized = resized.buffer.image();
    XCHECK_RET(algo::isImgValid(vImgResized), YDKResultNoResource);
    int retResizeImgSrc = oziResize(&image, &vImgResized, nullptr);
    XCHECK_SUCCESS(retResizeImgSrc);
    int retYUV2RGB = algo::colorTransform(vImgResized, mNetParam.imgIn);
    XCHECK_SUCCESS(retYUV2RGB);
    return YDKResultSuccess;
}

// Takes no arguments because the tensors are bound to imgIn and imgOut. It needs a completed init
// and a netPreprocess of the current frame; without the latter it would work on the previous one.
int Dehazer::netForward() {
    TimeTreeScope scope("Dehazer::netForward");
    int retYdnnRun = mNetModel.helper.run();
    XCHECK_SUCCESS(retYdnnRun);
    return YDKResultSuccess;
}

// Carries the network's result to the frame through three sizes. At N x N it takes the removed
// haze and the statistics, at 2N x 2N it blends with the masks and adjusts the colour, and at
// frame size it only subtracts the enlarged difference. The fine detail of the output therefore
// comes from the frame itself and not from an enlarged image.
int Dehazer::netPostprocess(const YImage& image, const YImage& maskBody, const YImage& maskSkin,
                            const YImage& output) {
    TimeTreeScope scope("Dehazer::netPostprocess");
    XCHECK_RET(algo::isImgValid(image), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(output), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(maskSkin), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(maskBody), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(mNetParam.imgOut), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(mNetParam.imgOut, OZI_R8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(maskBody, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(maskBody, maskSkin), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(image, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21}),
               YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(output, {YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21}),
               YDKResultInvalidParam);
    // Loaded again for each frame, so a value changed during an earlier frame does not carry over.
    mStrengthForeground = mConfig.dehaze_strengthforeground;
    mStrengthBackground = mConfig.dehaze_strengthbackground;
    mStrengthSkin = mConfig.dehaze_strengthskinground;
    mStrengthSaturation = mConfig.dehaze_strengthsaturation;
    mStrengthBrightness = mConfig.dehaze_strengthbrightness;
    XLOGD("dehaze param StrengthForeground: %f, StrengthBackground: %f, StrengthSkinground: %f, StrengthSaturation: "
          "%f, StrengthBrightness:%f",
          mStrengthForeground, mStrengthBackground, mStrengthSkin, mStrengthSaturation, mStrengthBrightness);
    // n is the size of the network images and full the size of the blending images; with N = 256
    // they are 256 and 512.
    const int32_t n = mNetSize, full = 2 * mNetSize;
    void* const mem = mMemoryHandle;

    scope.step("resizeMaskToSmall");
    DEHAZE_SCOPED_IMG(maskBodySmall, mem, n, n, OZI_GRAY, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(maskSkinSmall, mem, n, n, OZI_GRAY, YDKResultNoResource);
    int retResizeMaskP2Small = oziResize(&maskBody, &maskBodySmall, nullptr);
    XCHECK_SUCCESS(retResizeMaskP2Small);
    int retResizeMaskS2Small = oziResize(&maskSkin, &maskSkinSmall, nullptr);
    XCHECK_SUCCESS(retResizeMaskS2Small);

    scope.step("srcToRGB");
    // The two frame-size images: the caller's, kept across frames, or this frame's own.
    DehazeFrameImages ownFrameImages;
    // With the caller's object the two large images outlive this call and can serve the next
    // frame; without one they go when this method returns.
    DehazeFrameImages& frameImages = mFrameImages != nullptr ? *mFrameImages : ownFrameImages;
    frameImages.prepare(mem, image.width, image.height);
    const YImage srcRGB = frameImages.rgb();
    XCHECK_RET(algo::isImgValid(srcRGB), YDKResultNoResource);
    const YImage haze = frameImages.removed();
    XCHECK_RET(algo::isImgValid(haze), YDKResultInvalidParam);
    int retSrcYUV2RGB = algo::colorTransform(image, srcRGB);
    XCHECK_SUCCESS(retSrcYUV2RGB);

    scope.step("resizeSrcToSmall");
    DEHAZE_SCOPED_IMG(srcResizedRGB, mem, n, n, OZI_R8G8B8, YDKResultNoResource);
    int retResizeSrcToSmall = oziResize(&srcRGB, &srcResizedRGB, nullptr);
    XCHECK_SUCCESS(retResizeSrcToSmall);

    scope.step("quantAndDiff");
    DEHAZE_SCOPED_IMG(hazeSmall, mem, n, n, OZI_R8G8B8, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(hazeFull, mem, full, full, OZI_R8G8B8, YDKResultInvalidParam);
    // Reads imgIn as well as imgOut, so imgIn must still hold the input of the run that produced
    // imgOut.
    int retQuantAndDiff = quantAndDiff(mNetParam.imgIn, mNetParam.imgOut, hazeSmall);
    XCHECK_SUCCESS(retQuantAndDiff);

    scope.step("resizeHazeToFull");
    int retResizeHazeFull = oziResize(&hazeSmall, &hazeFull, nullptr);
    XCHECK_SUCCESS(retResizeHazeFull);

    scope.step("getRatioFg2Bg");
    // The result goes to the member, from which process hands it to the caller.
    int retGetRatioV = getRatioForeground2Backgournd(srcResizedRGB, maskBodySmall, maskSkinSmall, &mRatio);
    XCHECK_SUCCESS(retGetRatioV);

    scope.step("adaptiveAdjust");
    DEHAZE_SCOPED_IMG(foreStrengthFull, mem, full, full, OZI_GRAY_FLOAT, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(backStrengthFull, mem, full, full, OZI_GRAY_FLOAT, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(skinStrengthFull, mem, full, full, OZI_GRAY_FLOAT, YDKResultNoResource);
    int retAdaptiveEnhanced = adaptiveEnhance(srcResizedRGB, foreStrengthFull, backStrengthFull, skinStrengthFull);
    XCHECK_SUCCESS(retAdaptiveEnhanced);

    scope.step("dehazeOperationOnFull");
    DEHAZE_SCOPED_IMG(srcRGBFull, mem, full, full, OZI_R8G8B8, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(maskBodyFull, mem, full, full, OZI_GRAY, YDKResultNoResource);
    DEHAZE_SCOPED_IMG(maskSkinFull, mem, full, full, OZI_GRAY, YDKResultNoResource);
    int retResizeSrcRGB2Full = oziResize(&srcRGB, &srcRGBFull, nullptr);
    XCHECK_SUCCESS(retResizeSrcRGB2Full);
    int retResizeMaskBody2Full = oziResize(&maskBody, &maskBodyFull, nullptr);
    XCHECK_SUCCESS(retResizeMaskBody2Full);
    int retResizeMaskSkin2Full = oziResize(&maskSkin, &maskSkinFull, nullptr);
    XCHECK_SUCCESS(retResizeMaskSkin2Full);
    DEHAZE_SCOPED_IMG(dehazedFull, mem, full, full, OZI_R8G8B8, YDKResultNoResource);
    // Takes images of the same 2N x 2N size throughout, which is why frame, masks, strengths and
    // haze were all brought to it first.
    int retDehazeOnFull = dehazeOnFull(srcRGBFull, foreStrengthFull, backStrengthFull, skinStrengthFull, hazeFull,
                                       maskBodyFull, maskSkinFull, dehazedFull);
    XCHECK_SUCCESS(retDehazeOnFull);

    scope.step("adjustHSV");
    // Works in place: dehazedFull is both the image to adjust and the destination, with the
    // undehazed srcRGBFull as the reference.
    int retAdjustHSV = adjustHSV(srcRGBFull, dehazedFull, dehazedFull, mStrengthSaturation, mStrengthBrightness);
    XCHECK_SUCCESS(retAdjustHSV);

    scope.step("diff");
    // Overwrites srcRGBFull: afterwards it holds the part to remove and no longer the picture. It
    // must therefore follow dehazeOnFull and adjustHSV, which still need the original pixels.
    int retGetDiffOfRGBImages = diff(srcRGBFull, dehazedFull);
    XCHECK_SUCCESS(retGetDiffOfRGBImages);
    // The removed part is enlarged to the frame, taken off the frame and the result converted to the
    // output, band by band in one pass.
    int retGetDehazedFinal = removeEnlargedAndConvert(srcRGBFull, srcRGB, haze, output);
    XCHECK_SUCCESS(retGetDehazedFinal);
    return YDKResultSuccess;
}

// Each band enlarges its rows of the removed part, subtracts them and converts the result. srcRGB
// is overwritten with the dehazed picture on the way, so it can't be used as the source frame
// afterwards. On an error the output may already be partly written.
int Dehazer::removeEnlargedAndConvert(const YImage& removedSmall, const YImage& srcRGB, const YImage& removedFull,
                                      const YImage& output) {
    XCHECK_RET(algo::isImgValid(removedSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(srcRGB), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(removedFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(output), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(removedSmall, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(srcRGB, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(srcRGB, removedFull), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(srcRGB, output), YDKResultInvalidParam);
    XCHECK_RET(output.format == YImageFormat::kYIFormatNV12 || output.format == YImageFormat::kYIFormatNV21,
               YDKResultInvalidParam);
    // What the conversion reads and writes: rows of three bytes per pixel, 2 x 2 chroma blocks.
    XCHECK_RET(srcRGB.height > 0 && static_cast<int64_t>(srcRGB.stride[0]) >= 3 * static_cast<int64_t>(srcRGB.width),
               YDKResultInvalidParam);
    XCHECK_RET(static_cast<int64_t>(removedFull.stride[0]) >= 3 * static_cast<int64_t>(removedFull.width),
               YDKResultInvalidParam);
    // One chroma pair covers 2 x 2 pixels, so both sides must be even. A chroma row takes as many
    // bytes as the picture is wide: 4000 pixels give 2000 pairs of 2 bytes.
    XCHECK_RET(output.width % 2 == 0 && output.height % 2 == 0, YDKResultInvalidParam);
    XCHECK_RET(output.data[1] != nullptr && output.stride[1] >= output.width, YDKResultInvalidParam);

    // Bands start on even rows (the conversion's row pairs) and on multiples of 4, so that the exact
    // 2x and 4x enlargements, which round a band's ends down to their step, write exactly the band's
    // rows: no band reads a row that another band writes.
    static_assert(kEnlargeChunkRows % 4 == 0, "bands must keep to the enlargement's steps");
    // Both counters describe the latest call only, so they start from zero here.
    mEnlargeChunks = 0;
    mEnlargeLastRows = 0;
    std::atomic<int> firstFailure{YDKResultSuccess};
    // The resizer takes a pointer to a non-const image. This copy of the struct provides one and
    // still points to the same pixels as removedFull.
    YImage removedRows = removedFull;
    const size_t rows = static_cast<size_t>(srcRGB.height);
    int retParallelFor = framework::Flow::getInstance().parallelFor(
        rows, kEnlargeChunkRows, [&](const size_t& first, const size_t& count) {
            const int ret = oziResizeRows(&removedSmall, &removedRows, static_cast<int32_t>(first),
                                          static_cast<int32_t>(first + count), nullptr);
            mEnlargeChunks.fetch_add(1);
            // Just one band ends at the last row, so a single thread writes this. With 1000 rows
            // and bands of 64, the last would start at 960 and count 40.
            if (first + count == rows) mEnlargeLastRows = count;
            if (ret != YDKResultSuccess) {
                // Must be a fresh local for each attempt, because a failed exchange overwrites it
                // with the stored code. The exchange succeeds only while no error is stored, so
                // the first failure is kept. Other bands are not stopped by it.
                int none = YDKResultSuccess;
                firstFailure.compare_exchange_strong(none, ret);
                return;
            }
            // The order within the band matters: the enlarged rows must exist before they are
            // subtracted, and the conversion must read srcRGB after the subtraction.
            diffRows(srcRGB, removedFull, first, count);
            algo::rgbToYuvRows(srcRGB, output, first, count);
        });
    XCHECK_SUCCESS(retParallelFor);
    // A band's failure does not show in the code of parallelFor, since the lambda returns nothing,
    // so it is checked separately.
    int retResizeHazeRows = firstFailure.load();
    XCHECK_SUCCESS(retResizeHazeRows);
    return YDKResultSuccess;
}

// Gets the haze the network removed as input minus output, for each of the three channels. The
// result is stored in unsigned bytes, so places where the network made the picture brighter can't
// be expressed as negative haze.
int Dehazer::quantAndDiff(const YImage& netIn, const YImage& netOut, const YImage& diff) {
    XCHECK_RET(mNetModel.oBuffs.size() == 1, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(netIn), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(netOut), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(diff), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(netOut, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(netIn, netOut), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(diff, OZI_R8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(netIn, diff), YDKResultInvalidParam);
    // The quantisation of the output tensor was reported by getBuff during init, hence the check
    // above that exactly one output buffer exists.
    const float scale = mNetModel.oBuffs[0].scale;
    const int32_t zeroPoint = mNetModel.oBuffs[0].zeroPoint;
    for (int32_t i = 0; i < netIn.height; ++i) {
        const uint8_t* in = rowU8(netIn, i);
        const uint8_t* out = rowU8(netOut, i);
        uint8_t* d = rowU8(diff, i);
        for (int32_t k = 0; k < 3 * netIn.width; ++k) {
            // Turns the quantised byte back into a real number, which the next line scales from
            // the 0 to 1 range to byte levels.
            const float dehazed = scale * static_cast<float>(static_cast<int32_t>(out[k]) - zeroPoint);
            // The 0.5 is for rounding. With scale 1/255 and zero point 0, an input of 140 and an
            // output of 100 pass 40.5 to toByte, while 100 and 140 pass -39.5.
            d[k] = toByte(static_cast<float>(in[k]) - dehazed * 255.0f + 0.5f);
        }
    }
    return YDKResultSuccess;
}

// Compares the brightness of the skin with that of the background: it raises the contrast of the
// small frame, takes its V channel, averages it once with each mask and divides the two means.
int Dehazer::getRatioForeground2Backgournd(const YImage& srcSmall, const YImage& maskBody, const YImage& maskSkin,
                                           float* ratio) {
    TimeTreeScope scope("getRatioForeground2Backgournd");
    XCHECK_RET(ratio != nullptr, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(srcSmall), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(maskBody), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(maskSkin), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(srcSmall, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(maskBody, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSizeAndFormat(maskBody, maskSkin), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(srcSmall, mNetParam.imgOut), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(srcSmall, maskBody), YDKResultInvalidParam);

    scope.step("enhance");
    DEHAZE_SCOPED_IMG(enhanced, mMemoryHandle, srcSmall.width, srcSmall.height, srcSmall.format, YDKResultNoResource);
    for (int32_t i = 0; i < srcSmall.height; ++i) {
        const uint8_t* in = rowU8(srcSmall, i);
        uint8_t* out = rowU8(enhanced, i);
        // Stretches the contrast by 1.2 around 127.5, the level that stays where it is. 100
        // becomes 94.5 and 200 becomes 214.5; inputs up to 21 fall below 0 and those from 234
        // exceed 255, so the ends of the range depend on toByte.
        for (int32_t k = 0; k < 3 * srcSmall.width; ++k) out[k] = toByte(1.2f * static_cast<float>(in[k]) - 25.5f);
    }

    scope.step("getEnhanceV");
    DEHAZE_SCOPED_IMG(channelV, mMemoryHandle, srcSmall.width, srcSmall.height, OZI_GRAY, YDKResultNoResource);
    int retConvertAndExtract = convertAndExtract(enhanced, channelV, 2);
    XCHECK_SUCCESS(retConvertAndExtract);

    scope.step("calcMeanAndRatio");
    float meanBackground = 0.0f, meanForeground = 0.0f;
    // The flag differs between the two calls: true goes with the body mask for the background
    // mean, false with the skin mask for the foreground mean. Swapping them would change which
    // pixels each mean stands for.
    int retCalcMeanByMaskBody = calcMeanAndRatio(channelV, maskBody, true, &meanBackground);
    XCHECK_SUCCESS(retCalcMeanByMaskBody);
    int retCalcMeanByMaskSkin = calcMeanAndRatio(channelV, maskSkin, false, &meanForeground);
    XCHECK_SUCCESS(retCalcMeanByMaskSkin);

    *ratio = meanForeground / (meanBackground + 1e-7f);
    // The ratio uses means on the 0 to 255 scale, which cancels out; only the log lines divide by
    // 255. Means of 120 and 80 give 1.5. For a background mean of 0 the small constant in the
    // divisor prevents a division by zero, but the ratio then becomes huge: 120 gives about 1.2e9.
    XLOGI("meanForeground = %f", meanForeground / 255.0f);
    XLOGI("meanBackground = %f", meanBackground / 255.0f);
    XLOGI("ratioF2BInVChannel = %f", *ratio);
    return YDKResultSuccess;
}
