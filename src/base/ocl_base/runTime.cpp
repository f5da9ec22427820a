// runTime: device bring-up, the kernel table and the named device memory.
#include "runTime.h"

#include <algorithm>
#include <climits>

#include "utils/qmr_log.h"

#define RT_LOGE(fmt, ...) QMR_LOGE("PH4XRELIGHT", fmt, ##__VA_ARGS__)

namespace {

// Entries are later filed under the kernel name alone, so a kernel name must be unique across both
// programs.
struct KernelName {
    const char* program;
    const char* kernel;
};

// The kernels the runtime uses, in the order of creation. blend_overexposure is created but not
// enqueued by any operation; net_pre_crop_resize does the work of the first two in one pass.
const KernelName kKernelTable[] = {
    {"relight", "net_pre_input_v1"},     {"relight", "net_crop_resize"},       {"relight", "net_yuv2rgb"},
    {"relight", "net_out_yuv2rgb"},      {"relight", "blending_v1_buf_yuv"},   {"relight", "blending_v2_buf_yuv"},
    {"relight", "dilate_mask"},          {"relight", "box_blur"},              {"relight", "blend_overexposure"},
    {"relight", "net_pre_crop_resize"},
    {"rotate_rgb", "net_crop_rotate_0"}, {"rotate_rgb", "net_crop_rotate_90"}, {"rotate_rgb", "net_crop_rotate_180"},
    {"rotate_rgb", "net_crop_rotate_270"}, {"rotate_rgb", "net_out_rotate_0"}, {"rotate_rgb", "net_out_rotate_90"},
    {"rotate_rgb", "net_out_rotate_180"}, {"rotate_rgb", "net_out_rotate_270"}, {"rotate_rgb", "rotate_0"},
    {"rotate_rgb", "rotate_90"},         {"rotate_rgb", "rotate_180"},         {"rotate_rgb", "rotate_270"},
};

constexpr cl_mem_flags kReadWrite = CL_MEM_READ_WRITE;  // 1: every named object

// Bytes of `rows` rows of `pitch` bytes (0 for an empty or negative shape).
int64_t planeBytes(int32_t rows, int32_t pitch) {
    // Widened before the multiplication: 40000 rows of 60000 bytes are 2400000000, which a 32-bit
    // product could not hold. makeBuffer then sees the true size and can refuse it.
    return rows > 0 && pitch > 0 ? int64_t(rows) * pitch : 0;
}

}  // namespace

runTime::runTime(int32_t width, int32_t height, int32_t reserved)
    : mWidth(width), mHeight(height), mOperator(std::make_unique<OperatorBase>(reserved)), mReserved(reserved) {}

runTime::~runTime() {
    // Kernels and memory handles go before the operator base, because they were created through
    // the engine it holds.
    mKernels.clear();
    for (int s = 0; s < 3; ++s) {
        mImages[s].clear();
        mBuffers[s].clear();
    }
    mOperator.reset();
}

int runTime::gpuInit(bool useCache, const char* cacheFolder, int32_t /*reserved*/) {
    if (!mOperator) return YDKResultInvalidParam;
    const int status = mOperator->init(useCache, cacheFolder);
    if (status != 0) RT_LOGE("Error: %s status = %d \n", "gpuInit", status);
    // Copied whatever the status, so getDeviceVersion answers from this copy and not from the
    // engine.
    mDeviceVersion = mOperator->getDriverVersion();
    if (status == 0) RT_LOGE("gpu init success! \n");
    return status;
}

int runTime::gpuUninit() {
    if (!mOperator) return YDKResultInvalidParam;
    // Takes down what init brought up, while the operator base object itself stays until the
    // destructor.
    const int status = mOperator->deinit();
    if (status != 0) RT_LOGE("Error: %s status = %d \n", "gpuUninit", status);
    RT_LOGE("gpu uninit success! \n");
    return status;
}

// The kernel is created and checked before the table is touched, so a failed call adds no entry
// and leaves an earlier one under the same name as it was.
int runTime::addKernel(const char* programName, const char* kernelName, int32_t globalW, int32_t globalH,
                       int32_t localW, int32_t localH, bool useWorkGroupSize) {
    OpenCLEngine* engine = mOperator ? mOperator->getEngine() : nullptr;
    cl::Kernel kernel;
    if (engine == nullptr || !engine->createKernel(programName, kernelName, &kernel) || kernel() == nullptr) {
        RT_LOGE("kernel is nullptr, Can not find %s kernel \n", kernelName);
        return CL_INVALID_KERNEL;
    }
    const int32_t workGroupSize = mOperator->getKernelWorkGroupSize(kernel);
    // Adding a name again overwrites its entry in place, so pointers handed out by findKernel stay
    // valid but show the new values.
    KernelEntry& entry = mKernels[kernelName];
    entry.kernel = kernel;
    entry.globalSize[0] = globalW;
    entry.globalSize[1] = globalH;
    entry.localSize[0] = useWorkGroupSize ? 32 : localW;
    // Integer division: a work-group size of 256 gives 32 x 8, and one below 32 gives a height of
    // 0, which the local-size helpers return unchanged.
    entry.localSize[1] = useWorkGroupSize ? workGroupSize / 32 : localH;
    entry.name = kernelName;
    return 0;
}

int runTime::buildKernels(int32_t /*flag*/) {
    int result = 0;
    // A failure does not stop the loop, so the remaining kernels are still created. Combining with
    // OR works because addKernel returns only 0 or -48; a third value would blend into a
    // meaningless code. The two 32s are ignored, since the last argument selects the work-group
    // size.
    for (const KernelName& k : kKernelTable) result |= addKernel(k.program, k.kernel, mWidth, mHeight, 32, 32, true);
    return result;
}

const KernelEntry* runTime::findKernel(const std::string& name) const {
    const auto it = mKernels.find(name);
    return it == mKernels.end() ? nullptr : &it->second;
}

// Searches persistent, then net-pre, then net-out, with images before buffers in each set. The
// first match wins, so a name used in two places would hide the later one. An entry whose create
// failed is still found here, with an empty handle.
const runTime::Named* runTime::findNamed(const std::string& name) const {
    for (int s = 0; s < 3; ++s) {
        for (const auto* set : {&mImages[s], &mBuffers[s]}) {
            const auto it = set->find(name);
            if (it != set->end()) return &it->second;
        }
    }
    return nullptr;
}

OclMemHandle runTime::findMemory(const std::string& name) const {
    const Named* named = findNamed(name);
    // Filters out entries that exist without a live object, so callers need to test only for null.
    return named != nullptr && oclMemOf(named->mem) != nullptr ? named->mem : nullptr;
}

// A kept object stays while it holds the new shape; a smaller one (or a replaced name) is released
// and made again, so that no frame is written past the end of memory made for an earlier one. A
// reused object stays while its shape is the new one exactly.
void runTime::makeImage(const char* name, Set set, cl_channel_order order, cl_channel_type type, int32_t width,
                        int32_t height, Policy policy) {
    // The lookup files the name if it is new, so even a failed create leaves an entry behind,
    // empty and with a zero shape.
    Named& named = mImages[set][name];
    // Both sides must fit: a 100 x 80 image serves a 90 x 80 request and keeps its recorded 100 x
    // 80, but a 60 x 90 request makes it anew. Channel order and type are not compared, so a name
    // must always be used with one format.
    if (policy == kKeep && oclMemOf(named.mem) != nullptr && width <= named.width && height <= named.height) return;
    if (policy == kReuse && oclMemOf(named.mem) != nullptr && width == named.width && height == named.height) return;
    // The old object is released before the new one is created, so the two never need device
    // memory at the same time. If the create then fails, the old contents are gone as well.
    if (named.mem) mOperator->releaseImage(named.mem);
    OclMemDesc desc;
    desc.flags = kReadWrite;
    desc.imageFormat = {order, type};
    desc.width = width;
    desc.height = height;
    // Clears the host pointer and its pitch along with the shape, so an image that lay over host
    // memory is no longer taken for one.
    named = Named{};
    named.mem = mOperator->create2DImage(desc);
    // The shape is recorded only for an object that exists.
    if (named.mem) {
        named.width = width;
        named.height = height;
    }
}

void runTime::makeBuffer(const char* name, Set set, int64_t bytes, Policy policy) {
    Named& named = mBuffers[set][name];
    if (policy == kKeep && oclMemOf(named.mem) != nullptr && bytes <= named.bytes) return;
    // Under kReuse even a smaller request makes a new buffer: 800 bytes after 1000 replaces it,
    // whereas kKeep would leave the 1000 in place.
    if (policy == kReuse && oclMemOf(named.mem) != nullptr && bytes == named.bytes) return;
    if (named.mem) mOperator->releaseBuffer(named.mem);
    OclMemDesc desc;
    desc.flags = kReadWrite;
    // Clamped so that the narrowing cast stays in range: a negative size becomes 0, and one above
    // the limit is cut here but never reaches the create below.
    desc.size = static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX));
    named = Named{};
    // A size beyond what the descriptor holds is refused like any failed create.
    named.mem = bytes <= INT32_MAX ? mOperator->createBuffer(desc) : nullptr;
    // The factory is not called for an oversized request and so logs nothing; this line reports it
    // instead.
    if (!named.mem && bytes > INT32_MAX) RT_LOGE("Error: createBuffer failed! \n");
    if (named.mem) named.bytes = bytes;
}

void runTime::makeFramePlanes(const char* lumaName, const char* chromaName, Set set, const YImage& frame,
                              Policy policy) {
    makeImage(lumaName, set, CL_R, CL_UNSIGNED_INT8, frame.width, frame.height, policy);
    // One 16-bit texel holds a chroma pair, so a 640 x 480 frame gets 320 x 240 texels, which is
    // 640 bytes per row. Odd sizes round down.
    makeImage(chromaName, set, CL_R, CL_UNSIGNED_INT16, frame.width / 2, frame.height / 2, policy);
}

int runTime::createSrcBlend(const YImage& frame) {
    makeFramePlanes("srcBlendY", "srcBlendUV", kPersistent, frame, kReplace);
    return 0;
}

int runTime::createMaskNetPre(const YImage& mask) {
    // Filed in the net-out set although it feeds the pre-processing, so releaseNetPreSet leaves it
    // alive and releaseNetOutSet removes it.
    makeImage("maskNetPre", kNetOut, CL_R, CL_UNSIGNED_INT8, mask.width, mask.height, kReplace);
    return 0;
}

int runTime::createImgCrop(const YImage& cropImage, const YImage& cropMask) {
    makeFramePlanes("imgCropY", "imgCropUV", kNetPre, cropImage, kReplace);
    makeImage("maskCrop", kNetPre, CL_R, CL_UNSIGNED_INT8, cropMask.width, cropMask.height, kReplace);
    return 0;
}

// Shared by the replacing maker and the per-frame one, so names and formats cannot drift apart
// between them; only the policy differs.
void runTime::makeImgCropRez(const YImage& resizedImage, const YImage& resizedMask, Policy policy) {
    makeFramePlanes("imgCropRezY", "imgCropRezUV", kNetPre, resizedImage, policy);
    makeImage("maskCropRez", kNetPre, CL_R, CL_UNSIGNED_INT8, resizedMask.width, resizedMask.height, policy);
}

int runTime::createImgCropRez(const YImage& resizedImage, const YImage& resizedMask) {
    makeImgCropRez(resizedImage, resizedMask, kReplace);
    return 0;
}

void runTime::makeImgCropRot(const YImage& rotatedImage, const YImage& rotatedMask, Policy policy) {
    makeFramePlanes("imgCropRot", "imgCropRotUV", kNetPre, rotatedImage, policy);
    // The rotated mask is a byte buffer, unlike the other crop masks, and is sized by its stride:
    // 256 rows of 768 bytes take 196608.
    makeBuffer("maskCropRot", kNetPre, planeBytes(rotatedMask.height, rotatedMask.stride[0]), policy);
}

int runTime::createImgCropRot(const YImage& rotatedImage, const YImage& rotatedMask) {
    makeImgCropRot(rotatedImage, rotatedMask, kReplace);
    return 0;
}

int runTime::createImgCropRGB(const YImage& netInput) {
    // makeNetPreFrameSet makes the same buffer with its own call, so a change to the size or set
    // here must be repeated there.
    makeBuffer("imgCropRGB", kNetPre, planeBytes(netInput.height, netInput.stride[0]), kReplace);
    return 0;
}

// The set decides how long each object lives: "netOutSrcRez" and "maskBlend" are persistent and
// survive releaseNetOutSet, while the temporaries go with it. Each plane has a "Rot" partner of
// the same size, so source and target of a rotation are separate images.
void runTime::makeNetOut(const YImage& tmpSize, const YImage& rgbDst, const YImage& maskSize, Policy policy) {
    const int32_t w = tmpSize.width, h = tmpSize.height;
    makeImage("netOutSrcTmp", kNetOut, CL_R, CL_UNSIGNED_INT8, w, h, policy);
    makeImage("netOutSrcTmpRot", kNetOut, CL_R, CL_UNSIGNED_INT8, w, h, policy);
    makeImage("netOutSrcTmpUV", kNetOut, CL_R, CL_UNSIGNED_INT16, w / 2, h / 2, policy);
    makeImage("netOutSrcTmpRotUV", kNetOut, CL_R, CL_UNSIGNED_INT16, w / 2, h / 2, policy);
    makeBuffer("netOutSrcRez", kPersistent, planeBytes(rgbDst.height, rgbDst.stride[0]), policy);
    makeImage("netOutMaskTmp", kNetOut, CL_R, CL_UNSIGNED_INT8, maskSize.width, maskSize.height, policy);
    makeImage("maskBlend", kPersistent, CL_R, CL_UNSIGNED_INT8, maskSize.width, maskSize.height, policy);
}

int runTime::createNetOut(const YImage& tmpSize, const YImage& rgbDst, const YImage& maskSize) {
    makeNetOut(tmpSize, rgbDst, maskSize, kReplace);
    return 0;
}

int runTime::makeNetPreFrameSet(const YImage& frame, const YImage& mask, const YImage& resized,
                                const YImage& rotatedMask, const YImage& netInput) {
    makeFramePlanes("srcBlendY", "srcBlendUV", kPersistent, frame, kReuse);
    makeImage("maskNetPre", kNetOut, CL_R, CL_UNSIGNED_INT8, mask.width, mask.height, kReuse);
    // The resized frame's shape is used for the mask too, so here "maskCropRez" always matches the
    // luma plane, while createImgCropRez takes the two shapes separately.
    makeImgCropRez(resized, resized, kReuse);
    makeImgCropRot(resized, rotatedMask, kReuse);
    makeBuffer("imgCropRGB", kNetPre, planeBytes(netInput.height, netInput.stride[0]), kReuse);
    return 0;
}

int runTime::makeNetOutFrameSet(const YImage& tmpSize, const YImage& rgbDst, const YImage& maskSize) {
    makeNetOut(tmpSize, rgbDst, maskSize, kReuse);
    return 0;
}

int runTime::createMaskBlendRot(const YImage& image) {
    // A kept image may be larger than the one asked for now, so its recorded shape is an upper
    // bound and not the current mask size.
    makeImage("maskBlendRot", kPersistent, CL_R, CL_UNSIGNED_INT8, image.width, image.height, kKeep);
    return 0;
}

int runTime::createDstBlend(const YImage& lightLayer, const YImage& dst) {
    makeBuffer("dstBlendY", kPersistent, planeBytes(dst.height, dst.stride[0]), kKeep);
    // The interleaved chroma plane has half the rows at its own stride: a height of 1080 with a
    // stride of 1920 takes 540 * 1920 = 1036800 bytes.
    makeBuffer("dstBlendUV", kPersistent, planeBytes(dst.height / 2, dst.stride[1]), kKeep);
    for (const char* name : {"spotBlend", "spotBlendRot", "pointBlend", "pointBlendRot"}) {
        // An image that shareBlendLayers made over host memory also counts as kept if it is large
        // enough; it is not swapped for device memory here.
        makeImage(name, kPersistent, CL_RGBA, CL_FLOAT, lightLayer.width, lightLayer.height, kKeep);
    }
    return 0;
}

int runTime::releaseSet(Set set) {
    // Every live object is released before the map is cleared, so the memory goes even if a handle
    // from findMemory is still held. Entries left empty by a failed create are skipped.
    for (auto& [name, named] : mImages[set]) {
        if (named.mem) mOperator->releaseImage(named.mem);
    }
    mImages[set].clear();
    for (auto& [name, named] : mBuffers[set]) {
        if (named.mem) mOperator->releaseBuffer(named.mem);
    }
    mBuffers[set].clear();
    return 0;
}

int runTime::releasePersistentSet() { return releaseSet(kPersistent); }

int runTime::releaseNetPreSet() { return releaseSet(kNetPre); }
int runTime::releaseNetOutSet() { return releaseSet(kNetOut); }

void runTime::forgetHostLayers(const void* host) {
    // Images in device memory carry a null host, so without this return a null argument would
    // match and release all of them in the persistent set.
    if (host == nullptr) return;
    for (auto it = mImages[kPersistent].begin(); it != mImages[kPersistent].end();) {
        // Only the exact start address matches; a pointer into the middle of a layer finds
        // nothing. Several names over the same memory are all removed.
        if (it->second.host == host) {
            if (it->second.mem) mOperator->releaseImage(it->second.mem);
            // The iterator returned by erase is the next entry; the erased one must not be
            // advanced, which is why the loop header has no increment.
            it = mImages[kPersistent].erase(it);
        } else {
            ++it;
        }
    }
}
