// The albedo-normal stage: model loading with its tensors checked, and per frame the GPU crop, the
// network run on the stage's own images and the mapping of the results into the small upright frame.
#include "relighting/network_param.h"
#include "relighting/albedonormal/albedonormal.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/ogl_base/material_mgr.h"
#include "framework/time_tree_scope.h"
#include "log/xlog.h"
#include "ozi_resize.h"
#include "relighting/working_image.h"
#include "utils/qmr_debug.h"

using namespace albedonormal;

namespace {

// Element type of quantised 8-bit tensors as the binding reports it.
constexpr int32_t kTensorTypeUint8 = 8;

// An image descriptor of a size only, for the runtime's memory makers.
YImage sizeOnly(int32_t width, int32_t height, int32_t pitch = 0) {
    // Value-initialisation leaves the plane pointers null, so the descriptor carries sizes only
    // and must not reach code that reads or writes pixels.
    YImage d{};
    d.width = width;
    d.height = height;
    // A pitch of 0 falls back to one byte per pixel without padding: width 512 alone gives strides
    // of 512, width 512 with pitch 576 gives 576.
    d.stride[0] = pitch > 0 ? pitch : width;
    d.stride[1] = d.stride[0];
    return d;
}

// Accepts a tensor only as one batch of size x size pixels with three interleaved bytes each,
// since the stage later puts its own RGB images under the tensors without converting them.
int checkTensor(const qmr::YDNNBuff& b, int32_t size) {
    XCHECK_RET(b.shape_nhwc[0] == 1, YDKResultInvalidParam);
    XCHECK_RET(b.shape_nhwc[3] == 3, YDKResultInvalidParam);
    XCHECK_RET(b.type == kTensorTypeUint8, YDKResultInvalidParam);
    XCHECK_RET(b.shape_nhwc[1] == size && b.shape_nhwc[2] == size, YDKResultInvalidParam);
    // The byte length must match exactly, as an image of that many bytes takes the place of the
    // tensor's memory: size 512 needs 3 * 512 * 512 = 786432. The product is formed in 64 bits
    // because size is squared.
    XCHECK_RET(static_cast<int64_t>(b.size) == 3 * static_cast<int64_t>(size) * size, YDKResultInvalidParam);
    return YDKResultSuccess;
}

}  // namespace

AlbedoNormal::AlbedoNormal(const RelightConfig& config) : mConfig(config) {
    mModel.param.frequencyHint = 100;
    mModel.param.powerMode = 2;
}

// After an earlier successful deinit this does nothing more, because the buffer lists are empty
// then.
AlbedoNormal::~AlbedoNormal() { deinit(); }

// The configuration becomes helper parameters, the helper loads the model, and each configured
// node is then asked for its buffer. Buffers are stored in configuration order, which gives
// indices 0 and 1 their meaning in the frame steps. If a node query or the tensor check fails, the
// model is released again and both lists end up empty, so process refuses to run.
int AlbedoNormal::init() {
    TimeTreeScope scope("AlbedoNormal::init");
    XCHECK_RET(!mConfig.modelConfigRelight.inputNodes.empty(), YDKResultInvalidParam);
    XCHECK_RET(!mConfig.modelConfigRelight.outputNodes.empty(), YDKResultInvalidParam);
    XCHECK_RET(!mConfig.modelConfigRelight.modelPath.empty(), YDKResultInvalidParam);

    const ModelParams& model = mConfig.modelConfigRelight;
    qmr::YDNNInitParam& p = mModel.param;
    fillNetworkParam(model, p);
    XLOGV("%s abonomModel.sizeNodesIn = %d", __func__, static_cast<int>(model.inputNodes.size()));
    XLOGV("%s abonomModel.sizeNodesOut = %d", __func__, static_cast<int>(model.outputNodes.size()));
    XLOGV("%s abonomModel.nameSession = %s", __func__, p.sessionName.c_str());
    XLOGV("%s abonomModel.pathModel = %s", __func__, p.modelPath.c_str());
    XLOGV("%s abonomModel.typeInfer = %d", __func__, p.inferType);
    XLOGV("%s abonomModel.numThread = %d", __func__, p.threadsNum);
    XLOGV("%s abonomModel.modePower = %d", __func__, p.powerMode);
    XLOGV("%s abonomModel.frequency = %d", __func__, p.frequencyHint);
    // Without clearing, a second init would append the same names again, and a model with two
    // inputs would end up with four input buffers, which process refuses.
    p.iNodeCfgs.clear();
    p.oNodeCfgs.clear();
    for (const std::string& name : model.inputNodes) p.iNodeCfgs.push_back({name, false, 0});
    for (const std::string& name : model.outputNodes) p.oNodeCfgs.push_back({name, false, 0});
    mModel.iBuffs.clear();
    mModel.oBuffs.clear();

    int retModelInit = mModel.helper.init(p);
    XCHECK_RET(retModelInit == YDKResultSuccess, retModelInit);

    // Ties a node list to the buffer list it fills, so that inputs and outputs share one loop.
    // buffs is a reference into mModel, so push_back fills the member itself even though the loop
    // variable is const.
    struct Side {
        const std::vector<qmr::NodeCfg>& cfgs;
        std::vector<qmr::YDNNBuff>& buffs;
        qmr::YDNNBuffType type;
        const char* label;
    };
    for (const Side& side : {Side{p.iNodeCfgs, mModel.iBuffs, qmr::kYDNNBuffInput, "iBuffer"},
                             Side{p.oNodeCfgs, mModel.oBuffs, qmr::kYDNNBuffOutput, "oBuffer"}}) {
        for (const qmr::NodeCfg& cfg : side.cfgs) {
            qmr::YDNNBuff buff;
            const int ret = mModel.helper.getBuff(buff, side.type, -1, cfg.name.c_str());
            if (ret != YDKResultSuccess) {
                XLOGE("%s mModel.helper.getBuff for node '%s' failed! ret %d", __func__, cfg.name.c_str(), ret);
                // Earlier nodes may already have stored buffers. They are dropped here so that a
                // half-queried model does not pass for a loaded one.
                releaseModel();
                return ret;
            }
            side.buffs.push_back(buff);
            XLOGV("%s abonomModel.%s[%s] nhwc:[%d,%d,%d,%d]", __func__, side.label, cfg.name.c_str(),
                  buff.shape_nhwc[0], buff.shape_nhwc[1], buff.shape_nhwc[2], buff.shape_nhwc[3]);
            XLOGV("%s abonomModel.%s[%s] type:%d, len:%d, data: %p", __func__, side.label, cfg.name.c_str(), buff.type,
                  buff.size, buff.data);
            XLOGV("%s abonomModel.%s[%s] scale:%f, offset:%d, zeroPoint:%d", __func__, side.label, cfg.name.c_str(),
                  static_cast<double>(buff.scale), buff.offset, buff.zeroPoint);
        }
    }
    // A model with other than two inputs and two outputs stays loaded and every frame refuses it;
    // one whose tensors do not fit the stage's images is refused now.
    if (mModel.iBuffs.size() == 2 && mModel.oBuffs.size() == 2) {
        int retCheckTensors = checkTensors();
        if (retCheckTensors != YDKResultSuccess) {
            // The release comes first because the check on the next line leaves the function.
            releaseModel();
            XCHECK_SUCCESS(retCheckTensors);
        }
    }
    return YDKResultSuccess;
}

// The width of the first input is the reference for all four tensors, so they must be square and
// equal. A first input of [1, 512, 256, 3] gives size 256 and already fails on its own height.
// Reads iBuffs[0], so the input list must not be empty.
int AlbedoNormal::checkTensors() const {
    const int32_t size = mModel.iBuffs[0].shape_nhwc[2];
    // With a size of 0 an empty tensor would pass every later comparison.
    XCHECK_RET(size > 0, YDKResultInvalidParam);
    for (const std::vector<qmr::YDNNBuff>* side : {&mModel.iBuffs, &mModel.oBuffs}) {
        for (const qmr::YDNNBuff& b : *side) {
            int retCheckTensor = checkTensor(b, size);
            XCHECK_SUCCESS(retCheckTensor);
        }
    }
    return YDKResultSuccess;
}

// The way back from a failed init. Unlike deinitModel it ignores the helper's result and does not
// look at the lists first, because a query can fail before any buffer was stored while the helper
// already holds the model.
void AlbedoNormal::releaseModel() {
    mModel.helper.deinit();  // 6 when nothing is loaded
    mModel.param.iNodeCfgs.clear();
    mModel.param.oNodeCfgs.clear();
    mModel.iBuffs.clear();
    mModel.oBuffs.clear();
}

int AlbedoNormal::deinit() {
    // The flow releases the stage from its destructor: running out of memory (the trace scope
    // allocates) must not leave this call; the helper's own destructor then releases what is left.
    try {
        return deinitModel();
    } catch (const std::bad_alloc&) {
        return YDKResultNoResource;
    }
}

// Filled buffer lists are the sign of a loaded model. If the helper fails to unload, the lists
// stay filled, so a later call tries again.
int AlbedoNormal::deinitModel() {
    TimeTreeScope scope("AlbedoNormal::deinit");
    if (mModel.iBuffs.empty() && mModel.oBuffs.empty()) return YDKResultSuccess;
    int retDeinitAlbedoModel = mModel.helper.deinit();
    XCHECK_SUCCESS(retDeinitAlbedoModel);
    mModel.param.iNodeCfgs.clear();
    mModel.param.oNodeCfgs.clear();
    mModel.iBuffs.clear();
    mModel.oBuffs.clear();
    return YDKResultSuccess;
}

// Each image gets the shape of the tensor it belongs to, with height at index 1 and width at index
// 2 of the NHWC shape. Needs two inputs and two outputs, which process checks beforehand. albedo
// and normal belong to the caller and are sized here so that postProcess can write straight into
// them.
int AlbedoNormal::allocateImages(cv::XImage& albedo, cv::XImage& normal) {
    const qmr::YDNNBuff& in0 = mModel.iBuffs[0];
    const qmr::YDNNBuff& in1 = mModel.iBuffs[1];
    const qmr::YDNNBuff& out0 = mModel.oBuffs[0];
    const qmr::YDNNBuff& out1 = mModel.oBuffs[1];
    // Kept from the last frame while the network's shapes hold: every step writes each pixel of the
    // images it fills.
    keepOrAllocate(mSrcNetIn, nullptr, in0.shape_nhwc[2], in0.shape_nhwc[1], cv::XFMT_RGB_U8);
    keepOrAllocate(mMskNetIn, nullptr, in1.shape_nhwc[2], in1.shape_nhwc[1], cv::XFMT_RGB_U8);
    keepOrAllocate(mSrcSmall, nullptr, out0.shape_nhwc[2], out0.shape_nhwc[1], cv::XFMT_RGB_U8);
    // One channel is enough for blending in paste, whereas mMskNetIn has three because its input
    // tensor has.
    keepOrAllocate(mMskSmall, nullptr, out1.shape_nhwc[2], out1.shape_nhwc[1], cv::XFMT_GRAY_U8);
    keepOrAllocate(mAlbedoNetOut, nullptr, out0.shape_nhwc[2], out0.shape_nhwc[1], cv::XFMT_RGB_U8);
    keepOrAllocate(mNormalNetOut, nullptr, out1.shape_nhwc[2], out1.shape_nhwc[1], cv::XFMT_RGB_U8);
    keepOrAllocate(albedo, nullptr, out0.shape_nhwc[2], out0.shape_nhwc[1], cv::XFMT_RGB_U8);
    keepOrAllocate(normal, nullptr, out1.shape_nhwc[2], out1.shape_nhwc[1], cv::XFMT_RGB_U8);
    // Checked here so that a failed allocation is reported as lack of memory and not as an invalid
    // argument by a later step.
    XCHECK_RET(mSrcNetIn.isValid(), YDKResultNoResource);
    XCHECK_RET(mMskNetIn.isValid(), YDKResultNoResource);
    XCHECK_RET(mSrcSmall.isValid(), YDKResultNoResource);
    XCHECK_RET(mMskSmall.isValid(), YDKResultNoResource);
    XCHECK_RET(mAlbedoNetOut.isValid(), YDKResultNoResource);
    XCHECK_RET(mNormalNetOut.isValid(), YDKResultNoResource);
    XCHECK_RET(albedo.isValid(), YDKResultNoResource);
    XCHECK_RET(normal.isValid(), YDKResultNoResource);
    // The tensors use these images' memory as it lies: rows without padding.
    for (const cv::XImage* img : {&mSrcNetIn, &mMskNetIn, &mAlbedoNetOut, &mNormalNetOut}) {
        // netForward hands over data[0] as one block, so padding would shift every row after the
        // first. Width 512 needs a stride of exactly 1536. The small images are not attached to
        // tensors and may be padded.
        XCHECK_RET(img->stride[0] == 3 * img->width, YDKResultInvalidParam);
    }
    return YDKResultSuccess;
}

// The steps pass their results on through members: preProcess leaves the network inputs and
// mCropInfo, netForward the two network outputs, and postProcess joins them. The object thus holds
// the state of one frame, and calls must not overlap. srcSmall and maskSmall change only when all
// steps succeed; albedo and normal may be reallocated or partly written by a frame that fails.
int AlbedoNormal::process(int rotation, MaterialManager* material, const cv::XImage& src, const cv::XImage& mask,
                          cv::XImage& albedo, cv::XImage& normal, cv::XImage& srcSmall, cv::XImage& maskSmall) {
    TimeTreeScope scope("AlbedoNormal::process");
    XCHECK_RET(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270 || rotation == 360,
               YDKResultInvalidParam);
    XCHECK_RET(material != nullptr, YDKResultInvalidParam);
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mask.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isFormatIn({cv::XFMT_NV12_U8, cv::XFMT_NV21_U8}), YDKResultInvalidParam);
    XCHECK_RET(mask.isFormat(cv::XFMT_GRAY_U8), YDKResultInvalidParam);
    // This also turns away a stage whose init has not run or has failed, as its lists are empty.
    XCHECK_RET(mModel.iBuffs.size() == 2, YDKResultInvalidParam);
    XCHECK_RET(mModel.oBuffs.size() == 2, YDKResultInvalidParam);
    // The pointer is borrowed and stays set after the call, so a step called on its own later
    // needs the material to be still alive.
    mMaterial = material;
    mRotation = rotation;
    // The device memory of the pre- and post-processing stays for the next frame of the same sizes;
    // a frame that fails takes it with it.
    struct ReleaseOnFailure {
        MaterialManager* material;
        bool done = false;
        // Runs on each early return below, including a failed allocation. The context may still be
        // null then, since preProcessOCL is the first to require it.
        ~ReleaseOnFailure() {
            if (done || material->mGpuOclContext == nullptr) return;
            material->mGpuOclContext->releaseNetPreSet();
            material->mGpuOclContext->releaseNetOutSet();
        }
    } releaseOnFailure{material};

    int retAllocate = allocateImages(albedo, normal);
    XCHECK_SUCCESS(retAllocate);

    int retPreProcess = preProcess(src, mask);
    XCHECK_RET(retPreProcess == YDKResultSuccess, retPreProcess);
    int retNetForward = netForward();
    XCHECK_RET(retNetForward == YDKResultSuccess, retNetForward);
    int retPostProcess = postProcess(src, mask, albedo, normal);
    XCHECK_RET(retPostProcess == YDKResultSuccess, retPostProcess);

    XCHECK_RET(mSrcSmall.isValid(), YDKResultInvalidState);
    XCHECK_RET(mMskSmall.isValid(), YDKResultInvalidState);
    // The caller's images own these buffers from now on; the members take the caller's images of the
    // last frame in exchange, kept for the next frame while their shapes hold.
    std::swap(srcSmall, mSrcSmall);
    std::swap(maskSmall, mMskSmall);
    releaseOnFailure.done = true;
    return YDKResultSuccess;
}

int AlbedoNormal::preProcess(const cv::XImage& src, const cv::XImage& mask) {
    TimeTreeScope scope("AlbedoNormal::preProcess");
    // preProcessOCL checks the images and buffers.
    int retPreOCL = preProcessOCL(src, mask);
    XCHECK_RET(retPreOCL == YDKResultSuccess, retPreOCL);
    return YDKResultSuccess;
}

// The CPU finds crop and letterbox from the mask, the device crops and scales in one kernel and
// turns the result upright in a second, and the pixels come back into mSrcNetIn and mMskNetIn.
// mCropInfo stays behind for postProcessOCL, which maps the same crop into the small frame.
int AlbedoNormal::preProcessOCL(const cv::XImage& src, const cv::XImage& mask) {
    TimeTreeScope scope("AlbedoNormal::preProcessOCL");
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mask.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mSrcNetIn.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mMskNetIn.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mModel.iBuffs.size() == 2, YDKResultInvalidParam);
    XCHECK_RET(mModel.oBuffs.size() == 2, YDKResultInvalidParam);
    XCHECK_RET(mMaterial != nullptr && mMaterial->mGpuOclContext != nullptr, YDKResultInvalidState);
    // The rotation kernel gets a single size for both images.
    XCHECK_RET(mSrcNetIn.isSameSizeAndFormatWith(mMskNetIn), YDKResultInvalidParam);
    runTime& rt = *mMaterial->mGpuOclContext;
    const int32_t netW = mSrcNetIn.width, netH = mSrcNetIn.height;

    scope.step("calcPadding");
    FramePadding pad;
    // The mask is at quarter size while the crop comes out in frame pixels, so the kernel can use
    // it without scaling. A mask without portrait ends the frame here, before any transfer to the
    // device.
    int retCalcPadding = calcPadding(mask, src.width, src.height, netW, netH, mCropInfo, pad);
    XCHECK_SUCCESS(retCalcPadding);

    scope.step("createCLBuffer");
    // Kept across frames while the sizes hold (the crop's own size takes no memory: the crop and the
    // resize run in one pass).
    const YImage input = sizeOnly(netW, netH);
    rt.makeNetPreFrameSet(src, mask, input, mMskNetIn, mSrcNetIn);

    // A missing memory object fails the transfer or kernel that needs it, and no stale pixels go on
    // to the network.
    scope.step("uploadCLBuffer");
    int retUploadSrc = rt.uploadSrcBlend(src);
    XCHECK_SUCCESS(retUploadSrc);
    int retUploadMask = rt.uploadMaskNetPre(mask);
    XCHECK_SUCCESS(retUploadMask);

    scope.step("cropAndRotate");
    int retNetPreInput = rt.runNetPreCropResize(pad.width, pad.height, pad.padX, pad.padY, mCropInfo.rect.left,
                                                mCropInfo.rect.top, src, mask, input, false);
    XCHECK_SUCCESS(retNetPreInput);
    // The flag is 0 for NV12 and 1 for any other format. process admits only NV12 and NV21, and a
    // direct caller has to keep to these as well.
    int retNetCropRotate = rt.runNetCropRotate(netW, netH, mSrcNetIn, mMskNetIn,
                                               src.isFormat(cv::XFMT_NV12_U8) ? 0 : 1, mRotation, true);
    XCHECK_SUCCESS(retNetCropRotate);

    scope.step("downloadCLBuffer");
    int retDownloadNetInput = rt.downloadNetInput(mSrcNetIn, mMskNetIn);
    XCHECK_SUCCESS(retDownloadNetInput);
    // The letterbox of the device images is never written: it becomes black without portrait.
    int retClearLetterbox = clearLetterbox(mRotation, mCropInfo, mSrcNetIn, mMskNetIn);
    XCHECK_SUCCESS(retClearLetterbox);

    scope.step("dump");
    qmr::Debug::dumpImage("albedoNetSrc", src, true);
    qmr::Debug::dumpImage("albedoNetMsk", mask, true);
    qmr::Debug::dumpImage("albedoNetSrcIn", mSrcNetIn, true);
    qmr::Debug::dumpImage("albedoNetMskIn", mMskNetIn, true);
    return YDKResultSuccess;
}

// Attaches the stage's images to the four tensors, runs the model and dequantises both outputs
// where they lie. preProcess must have filled the inputs for the same frame.
int AlbedoNormal::netForward() {
    TimeTreeScope scope("AlbedoNormal::netForward");
    XCHECK_RET(mSrcNetIn.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mMskNetIn.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mAlbedoNetOut.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mNormalNetOut.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mModel.iBuffs.size() == 2, YDKResultInvalidParam);
    XCHECK_RET(mModel.oBuffs.size() == 2, YDKResultInvalidParam);
    const std::vector<qmr::NodeCfg>& iCfgs = mModel.param.iNodeCfgs;
    const std::vector<qmr::NodeCfg>& oCfgs = mModel.param.oNodeCfgs;

    scope.step("attachBuffers");
    // Assigned for each frame, because an image may have been reallocated since the last one and
    // the old pointer would dangle. Input 0 takes the picture and input 1 the mask; checkTensors
    // cannot tell them apart, as their shapes are equal, so the order of names in the
    // configuration decides.
    mModel.iBuffs[0].data = mSrcNetIn.data[0];
    mModel.iBuffs[1].data = mMskNetIn.data[0];
    int retAttachBuffI0 = mModel.helper.setBuff(mModel.iBuffs[0], qmr::kYDNNBuffInput, -1, iCfgs[0].name.c_str());
    int retAttachBuffI1 = mModel.helper.setBuff(mModel.iBuffs[1], qmr::kYDNNBuffInput, -1, iCfgs[1].name.c_str());
    XCHECK_RET(retAttachBuffI0 == YDKResultSuccess, retAttachBuffI0);
    XCHECK_RET(retAttachBuffI1 == YDKResultSuccess, retAttachBuffI1);
    // Here too the configured order counts: output 0 must be the albedo and output 1 the normal.
    mModel.oBuffs[0].data = mAlbedoNetOut.data[0];
    mModel.oBuffs[1].data = mNormalNetOut.data[0];
    int retAttachBuffO0 = mModel.helper.setBuff(mModel.oBuffs[0], qmr::kYDNNBuffOutput, -1, oCfgs[0].name.c_str());
    int retAttachBuffO1 = mModel.helper.setBuff(mModel.oBuffs[1], qmr::kYDNNBuffOutput, -1, oCfgs[1].name.c_str());
    XCHECK_RET(retAttachBuffO0 == YDKResultSuccess, retAttachBuffO0);
    XCHECK_RET(retAttachBuffO1 == YDKResultSuccess, retAttachBuffO1);

    scope.step("netRun");
    int retNetRun = mModel.helper.run();
    XCHECK_RET(retNetRun == YDKResultSuccess, retNetRun);

    scope.step("quant");
    // Each output has its own scale and zero point. With scale 1/256 and zero point 0, a raw 128
    // becomes 0.5 * 255 = 127.5, stored as 127. The work is done in place, so it must happen
    // exactly once per run.
    int retQuantAlbedo = dequantise(mAlbedoNetOut, mModel.oBuffs[0].scale, mModel.oBuffs[0].zeroPoint);
    XCHECK_SUCCESS(retQuantAlbedo);
    int retQuantNormal = dequantise(mNormalNetOut, mModel.oBuffs[1].scale, mModel.oBuffs[1].zeroPoint);
    XCHECK_SUCCESS(retQuantNormal);

    scope.step("dump");
    qmr::Debug::dumpImage("netAlbedoOut", mAlbedoNetOut, true);
    qmr::Debug::dumpImage("netNormalOut", mNormalNetOut, true);
    return YDKResultSuccess;
}

int AlbedoNormal::postProcess(const cv::XImage& src, const cv::XImage& mask, cv::XImage& albedo,
                              cv::XImage& normal) {
    TimeTreeScope scope("AlbedoNormal::postProcess");
    // postProcessOCL checks the images it works on.
    int retPostOCL = postProcessOCL(src, mask, albedo, normal);
    XCHECK_RET(retPostOCL == YDKResultSuccess, retPostOCL);
    return YDKResultSuccess;
}

// The device makes the small upright source and mask, while the CPU recolours the albedo and
// scales both network outputs; paste then joins the two halves. No frame pixels are uploaded here,
// so preProcessOCL must have run on the same frame.
int AlbedoNormal::postProcessOCL(const cv::XImage& src, const cv::XImage& mask, cv::XImage& albedo,
                                 cv::XImage& normal) {
    TimeTreeScope scope("AlbedoNormal::postProcessOCL");
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mask.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mAlbedoNetOut.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mNormalNetOut.isValid(), YDKResultInvalidParam);
    XCHECK_RET(albedo.isValid(), YDKResultInvalidParam);
    XCHECK_RET(normal.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mSrcSmall.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mMskSmall.isValid(), YDKResultInvalidParam);
    XCHECK_RET(mMaterial != nullptr && mMaterial->mGpuOclContext != nullptr, YDKResultInvalidState);
    runTime& rt = *mMaterial->mGpuOclContext;
    const int32_t outW = mAlbedoNetOut.width, outH = mAlbedoNetOut.height;

    scope.step("recalcPadding");
    SmallBox box;
    // Overwrites mCropInfo with the turned crop, so it may run only once per calcPadding: a second
    // call would turn the crop again. clearLetterbox, which takes the rotation together with the
    // crop, has already run.
    int retRecalcPadding = recalcPadding(mRotation, src.width, src.height, outW, outH, mCropInfo, box);
    XCHECK_SUCCESS(retRecalcPadding);

    scope.step("createCLBuffer");
    // The network output scaled to the crop's size in the small frame, letterbox included.
    const int32_t smallW = std::max(box.x2 - box.x1 + 2 * box.padW, 1);
    const int32_t smallH = std::max(box.y2 - box.y1 + 2 * box.padH, 1);
    cv::XImage albedoSmallImg(nullptr, smallW, smallH, cv::XFMT_RGB_U8);
    cv::XImage normalSmallImg(nullptr, smallW, smallH, cv::XFMT_RGB_U8);
    XCHECK_RET(albedoSmallImg.isValid(), YDKResultNoResource);
    XCHECK_RET(normalSmallImg.isValid(), YDKResultNoResource);
    XLOGD("%s albedoSmallImg w:%d, h:%d", __func__, albedoSmallImg.width, albedoSmallImg.height);
    XLOGD("%s x1_s:%d, y1_s:%d, x2_s:%d, y2_s:%d", __func__, box.x1, box.y1, box.x2, box.y2);
    XLOGD("%s mCropInfo.padding_w:%d, mCropInfo.padding_h:%d", __func__, mCropInfo.padding_w, mCropInfo.padding_h);
    XLOGD("%s pad_w_s:%d, pad_h_s:%d", __func__, box.padW, box.padH);
    const YImage smallSize = sizeOnly(albedo.width, albedo.height);
    rt.makeNetOutFrameSet(smallSize, mSrcSmall, smallSize);

    scope.step("clResizeAndRotate");
    int retNetCropResize = rt.runNetCropResize(albedo.width, albedo.height, false);
    XCHECK_SUCCESS(retNetCropResize);
    // Carries the real stride of mMskSmall, whose rows may be padded.
    const YImage maskDesc = sizeOnly(albedo.width, albedo.height, mMskSmall.stride[0]);
    int retNetOutRotate = rt.runNetOutRotate(albedo.width, albedo.height, mSrcSmall, maskDesc,
                                             src.isFormat(cv::XFMT_NV12_U8) ? 0 : 1, mRotation, false);
    XCHECK_SUCCESS(retNetOutRotate);

    scope.step("tuningHSV");
    // Runs before the resize because it needs source, mask and albedo at the same size, pixel for
    // pixel. It changes mAlbedoNetOut in place, and the resize below picks up the new colours.
    int retTuningHSV = tuningHSV(mSrcNetIn, mMskNetIn, mAlbedoNetOut, mConfig.a_albedoenhance, mConfig.b_albedoenhance);
    XCHECK_SUCCESS(retTuningHSV);

    scope.step("resizeToSmall");
    int retResizeAlbedo = oziResize(&mAlbedoNetOut, &albedoSmallImg, nullptr);
    XCHECK_SUCCESS(retResizeAlbedo);
    int retResizeNormal = oziResize(&mNormalNetOut, &normalSmallImg, nullptr);
    XCHECK_SUCCESS(retResizeNormal);

    scope.step("dowloadCLBuffer");
    // The kernel results reach host memory only here, and paste reads both images on the CPU.
    int retDownloadNetOutput = rt.downloadNetOutput(mSrcSmall, mMskSmall);
    XCHECK_SUCCESS(retDownloadNetOutput);

    scope.step("paste");
    // Fills albedo and normal both inside and outside the box, so images kept from the last frame
    // carry no old pixels over.
    int retPaste = paste(mSrcSmall, mMskSmall, albedoSmallImg, normalSmallImg, box, albedo, normal);
    XCHECK_SUCCESS(retPaste);

    scope.step("dump");
    // A second dump of this image, now with the colours from tuningHSV; netForward dumped it as
    // the network gave it.
    qmr::Debug::dumpImage("net_albedoOut_y", mAlbedoNetOut, true);
    qmr::Debug::dumpImage("net_albedoImg", albedo, true);
    qmr::Debug::dumpImage("net_normalImg", normal, true);
    qmr::Debug::dumpImage("net_albedoSmallImg", albedoSmallImg, true);
    qmr::Debug::dumpImage("net_normalSmallImg", normalSmallImg, true);
    qmr::Debug::dumpImage("net_src_small", mSrcSmall, true);
    qmr::Debug::dumpImage("net_mask_small", mMskSmall, true);
    return YDKResultSuccess;
}
