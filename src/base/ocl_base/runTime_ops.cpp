// runTime: transfers between host planes and named device memory, and the kernel operations.
#include <algorithm>
#include <climits>

#include "relight_launch.h"
#include "runTime.h"
#include "utils/qmr_log.h"

#define RT_LOGE(fmt, ...) QMR_LOGE("PH4XRELIGHT", fmt, ##__VA_ARGS__)
#define RT_LOGD(fmt, ...) QMR_LOGD("PH4XRELIGHT", fmt, ##__VA_ARGS__)

// One kernel of an operation: its name, its arguments in parameter order and its global size.
struct KernelCall {
    // The field to read is picked by `kind`; the helpers below leave the others at null or zero.
    // `mem` is a borrowed pointer, so the name must outlive the call list, which the string
    // literals used here do.
    struct Arg {
        enum Kind { kMem, kInt, kFloat } kind;
        const char* mem;
        int64_t needBytes;  // bytes a buffer must hold for what the kernel touches (0: an image)
        int32_t i;
        float f;
    };
    std::string kernel;
    std::vector<Arg> args;
    int32_t width;
    // Global size of the launch. It is kept apart from the width and height a kernel may get among
    // its arguments.
    int32_t height;
    // A local size for this call (0: the kernel table's).
    int32_t localW = 0;
    // Each dimension falls back to the table separately: localW 16 with localH 0 launches with 16
    // and the table's second value.
    int32_t localH = 0;
};

namespace {

using Arg = KernelCall::Arg;

// Images leave needBytes at 0, so the byte check in runCalls does not hold them back; their pixel
// sizes are checked by requireImages before the calls are built.
Arg mem(const char* name, int64_t needBytes = 0) { return {Arg::kMem, name, needBytes, 0, 0.f}; }
Arg i32(int32_t v) { return {Arg::kInt, nullptr, 0, v, 0.f}; }
Arg f32(float v) { return {Arg::kFloat, nullptr, 0, 0, v}; }

// Bytes a kernel touches in a buffer: `rows` rows of `rowBytes` bytes at a row pitch of `pitch`. A
// negative pitch gives INT64_MAX, which no buffer holds.
int64_t touchedBytes(int32_t rows, int32_t pitch, int64_t rowBytes) {
    // An area without rows or without row bytes touches nothing, so a buffer that exists passes
    // the check.
    if (rows <= 0 || rowBytes <= 0) return 0;
    if (pitch < 0) return INT64_MAX;
    // The last row counts just the bytes touched, not its padding: 4 rows of 90 bytes at pitch 100
    // need 3 * 100 + 90 = 390, not 400. The product is 64-bit because rows times pitch can exceed
    // 32 bits.
    return int64_t(rows - 1) * pitch + rowBytes;
}

// The kernel ending of a rotation: 0, 90, 180 or 270 (360 counts as 0); anything else is logged and
// runs the quarter turn.
const char* turnOf(int32_t rotation) {
    // The returned text is appended to a kernel name ("rotate_" + "90") and also compared in
    // sourceOfTurn, so a new ending needs both a kernel of that name and a decision there on
    // whether the sides swap.
    switch (rotation) {
        case 0:
        case 360: return "0";
        case 90: return "90";
        case 180: return "180";
        case 270: return "270";
        default:
            RT_LOGE("error: invalid rotate params:%d \n", rotation);
            return "90";
    }
}

// Callers pass statuses of transfers that have already run, so the second transfer is attempted
// even when the first failed. (0, -5) gives -5 and (-3, -5) gives -3.
int firstFailure(int a, int b) { return a != 0 ? a : b; }

// The kernel table's local size of a kernel ({0, 0} when it is missing).
relightlaunch::Local tableLocal(const runTime& rt, const char* kernel) {
    const KernelEntry* entry = rt.findKernel(kernel);
    // No error is raised here. The caller goes on to runCalls, which looks the kernel up again and
    // refuses the operation before enqueuing.
    if (entry == nullptr) return {0, 0};
    return {entry->localSize[0], entry->localSize[1]};
}

// The size of the source a turn to width x height reads: a quarter turn reads one of the height by
// the width.
struct Extent {
    int64_t w, h;
};
Extent sourceOfTurn(const std::string& turn, int32_t width, int32_t height) {
    // Width and height name the result: a 640 x 480 result of a quarter turn comes from a 480 x
    // 640 source, while 0 and 180 keep the sides as they are.
    if (turn == "90" || turn == "270") return {height, width};
    return {width, height};
}

}  // namespace

// Checks minimum sizes, stops at the first image that is too small and returns 0 otherwise. It
// runs before runCalls, whose own check looks at presence and bytes but not at pixel sizes.
int runTime::requireImages(const char* operation, std::initializer_list<ImageNeed> needs) const {
    for (const ImageNeed& need : needs) {
        const Named* named = findNamed(need.name);
        // An absent image is passed over on purpose: runCalls reports it with the kernel that
        // wants it and returns CL_INVALID_MEM_OBJECT, so the two errors stay distinct.
        if (named == nullptr || oclMemOf(named->mem) == nullptr) continue;
        // Larger images are accepted, so one allocation can serve several smaller operations.
        if (need.width > named->width || need.height > named->height) {
            RT_LOGE("%s: image %s is %d x %d, %lld x %lld needed \n", operation, need.name, named->width,
                    named->height, static_cast<long long>(need.width), static_cast<long long>(need.height));
            return YDKResultInvalidParam;
        }
    }
    return 0;
}

int runTime::writeImage(const char* name, int32_t width, int32_t height, int32_t rowPitch, void* host,
                        const char* step) {
    OclMemDesc desc;
    desc.flags = CL_MEM_READ_WRITE;
    desc.width = width;
    desc.height = height;
    // A negative pitch becomes 0 first; cast directly, -1 would turn into 4294967295.
    desc.rowPitch = static_cast<uint32_t>(std::max(rowPitch, 0));
    desc.holder.mem = findMemory(name);
    desc.holder.hostPtr = host;
    const int status = mOperator->enqueueWriteImage(desc);
    // `step` serves the log alone; the caller gets the status unchanged.
    if (status != 0) RT_LOGE("Error: %s status = %d \n", step, status);
    return status;
}

// Copies `bytes` bytes from the start of a named buffer to `host`. Row layout is not known here,
// so the caller's stride must be the one the kernel wrote with.
int runTime::readBuffer(const char* name, int64_t bytes, void* host) {
    const Named* named = findNamed(name);
    OclMemDesc desc;
    desc.flags = CL_MEM_READ_WRITE;
    desc.holder.mem = findMemory(name);
    desc.holder.hostPtr = host;
    // A read larger than the buffer is refused before the mapping.
    if (named == nullptr || bytes > named->bytes || host == nullptr) desc.holder.mem = nullptr;
    // The descriptor's size is 32-bit. Without the clamp, 3000000000 bytes would wrap to a
    // negative number; a negative count becomes 0.
    desc.size = static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX));
    return mOperator->readBuffer(desc);
}

int runTime::uploadMaskNetPre(const YImage& mask) {
    return writeImage("maskNetPre", mask.width, mask.height, mask.stride[0], mask.data[0], "copy maskNetPre");
}

int runTime::uploadSrcBlend(const YImage& frame) {
    const int luma = writeImage("srcBlendY", frame.width, frame.height, frame.stride[0], frame.data[0], "copy srcBlendY");
    // The chroma plane has half the luma's columns and rows, rounded down, and its own stride: a
    // 641 x 481 frame writes 320 x 240 chroma pixels.
    const int chroma = writeImage("srcBlendUV", frame.width / 2, frame.height / 2, frame.stride[1], frame.data[1],
                                  "copy srcBlendUV");
    return firstFailure(luma, chroma);
}

bool runTime::overLayer(const Named& named, const YImage& layer) {
    // Pointer, size and pitch must all agree, since together they fix which bytes the image
    // covers. An image with its own storage has a null host and so does not match. Pixel contents
    // are not compared.
    return named.host != nullptr && named.host == layer.data[0] && named.width == layer.width &&
           named.height == layer.height && named.hostRowPitch == layer.stride[0];
}

// Makes the named image directly over the layer's memory instead of copying into it. Calling it
// again with the same layer returns at once, so it can be repeated per frame without rebuilding.
int runTime::shareLayer(const char* name, const YImage& layer) {
    // Looking the name up adds an empty entry when there is none, and that entry stays if the
    // image cannot be made. That is why other methods test the handle and not just whether the
    // name is found.
    Named& named = mImages[kPersistent][name];
    if (oclMemOf(named.mem) != nullptr && overLayer(named, layer)) return 0;
    if (layer.data[0] == nullptr || layer.width <= 0 || layer.height <= 0 || layer.stride[0] <= 0) {
        return CL_INVALID_HOST_PTR;
    }
    OclMemDesc desc;
    // With CL_MEM_USE_HOST_PTR the layer's memory is the image's storage, so it must stay
    // allocated for as long as the image is in use.
    desc.flags = CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR;
    desc.imageFormat = {CL_RGBA, CL_FLOAT};
    desc.width = layer.width;
    desc.height = layer.height;
    desc.rowPitch = static_cast<uint32_t>(layer.stride[0]);
    desc.holder.hostPtr = layer.data[0];
    // The new image is made before the old one is released, so a failure here leaves the previous
    // image and its record as they were.
    OclMemHandle over = mOperator->create2DImage(desc);
    if (!over) return CL_INVALID_HOST_PTR;
    if (named.mem) mOperator->releaseImage(named.mem);
    // The record is reset so that nothing describing the released image survives beside the new
    // handle.
    named = Named{};
    named.mem = over;
    named.width = layer.width;
    named.height = layer.height;
    // Host pointer and row pitch are what overLayer compares later; without them the next share
    // would rebuild the image and uploadLayer could not tell that it lies over host memory.
    named.host = layer.data[0];
    named.hostRowPitch = layer.stride[0];
    return 0;
}

int runTime::shareBlendLayers(const YImage& spot, const YImage& point) {
    const int s = shareLayer("spotBlend", spot);
    const int p = shareLayer("pointBlend", point);
    return firstFailure(s, p);
}

// Takes one of three routes: an image already over this layer is just synchronised, an image over
// other memory is first replaced by one with its own storage and then written, and any other image
// is written directly.
int runTime::uploadLayer(const char* name, const YImage& layer, const char* step) {
    const auto found = mImages[kPersistent].find(name);
    if (found != mImages[kPersistent].end() && oclMemOf(found->second.mem) != nullptr) {
        Named& named = found->second;
        // The pixels are already in the image's storage here, so there is nothing to copy; the
        // sync call takes the handle and the size, and no host pointer.
        if (overLayer(named, layer)) {
            OclMemDesc desc;
            desc.width = layer.width;
            desc.height = layer.height;
            desc.holder.mem = named.mem;
            const int status = mOperator->syncHostImage(desc);
            if (status != 0) RT_LOGE("Error: %s status = %d \n", step, status);
            return status;
        }
        // Writing into an image made over other memory would write that memory.
        if (named.host != nullptr) makeImage(name, kPersistent, CL_RGBA, CL_FLOAT, named.width, named.height, kReplace);
    }
    // writeImage looks the image up by name again, so after a replacement it gets the new image
    // and not the handle seen above.
    return writeImage(name, layer.width, layer.height, layer.stride[0], layer.data[0], step);
}

int runTime::uploadBlendLayers(const YImage& spot, const YImage& point) {
    const int s = uploadLayer("spotBlend", spot, "copy spotBlend");
    const int p = uploadLayer("pointBlend", point, "copy pointBlend");
    return firstFailure(s, p);
}

// Both reads ask for full rows, padding of the last one included: 4 rows at stride 100 read 400
// bytes, where touchedBytes may ask for just 390. A buffer sized to the kernel's need alone can
// therefore be refused here.
int runTime::downloadNetInput(YImage& rgb, YImage& mask) {
    const int r = readBuffer("imgCropRGB", int64_t(rgb.height) * rgb.stride[0], rgb.data[0]);
    const int m = readBuffer("maskCropRot", int64_t(mask.height) * mask.stride[0], mask.data[0]);
    return firstFailure(r, m);
}

// The two results live in different kinds of memory: the colour is in a buffer and read as plain
// bytes, the mask is in an image and read by width, height and row pitch.
int runTime::downloadNetOutput(YImage& rgb, YImage& mask) {
    const int r = readBuffer("netOutSrcRez", int64_t(rgb.height) * rgb.stride[0], rgb.data[0]);
    OclMemDesc desc;
    desc.width = mask.width;
    desc.height = mask.height;
    desc.rowPitch = static_cast<uint32_t>(std::max(mask.stride[0], 0));
    // runNetOutRotate fills this image and runBlurDilate later overwrites it, so what is read
    // depends on whether the download comes before or after the blur.
    desc.holder.mem = findMemory("maskBlend");
    desc.holder.hostPtr = mask.data[0];
    const int m = mOperator->enqueueReadImage(desc);
    return firstFailure(r, m);
}

int runTime::downloadDstBlend(YImage& dst) {
    const int y = readBuffer("dstBlendY", int64_t(dst.height) * dst.stride[0], dst.data[0]);
    // Chroma has half the rows at its own stride: height 1080 and stride 2048 read 540 * 2048 =
    // 1105920 bytes.
    const int uv = readBuffer("dstBlendUV", int64_t(dst.height / 2) * dst.stride[1], dst.data[1]);
    return firstFailure(y, uv);
}

// Works in two passes: the first checks kernels and memory of the whole list, the second sets
// arguments and enqueues in list order. A failed check therefore leaves nothing queued, whereas a
// failed enqueue in the second pass leaves the earlier kernels of the list queued.
int runTime::runCalls(const std::vector<KernelCall>& calls, bool finish) {
    // Everything an operation needs is there before its first kernel is enqueued.
    for (const KernelCall& call : calls) {
        if (findKernel(call.kernel) == nullptr) {
            RT_LOGE("%s: kernel is missing \n", call.kernel.c_str());
            return CL_INVALID_KERNEL;
        }
        for (const Arg& a : call.args) {
            if (a.kind != Arg::kMem) continue;
            const Named* named = findNamed(a.mem);
            if (named == nullptr || oclMemOf(named->mem) == nullptr) {
                RT_LOGE("%s: memory %s is missing \n", call.kernel.c_str(), a.mem);
                return CL_INVALID_MEM_OBJECT;
            }
            // A size computed from a negative pitch is INT64_MAX and ends here, before a kernel
            // could run with that pitch.
            if (a.needBytes > named->bytes) {
                RT_LOGE("%s: memory %s holds %lld bytes, %lld needed \n", call.kernel.c_str(), a.mem,
                        static_cast<long long>(named->bytes), static_cast<long long>(a.needBytes));
                return CL_INVALID_MEM_OBJECT;
            }
        }
    }
    OpenCLEngine* engine = mOperator->getEngine();
    cl::Event event;
    for (const KernelCall& call : calls) {
        // The first pass has found this name, so the lookup does not create an empty entry.
        KernelEntry& entry = mKernels[call.kernel];
        // Arguments are bound by position. The order in each call list must match the kernel's
        // parameter list, and inserting one shifts those after it.
        cl_uint index = 0;
        for (const Arg& a : call.args) {
            switch (a.kind) {
                case Arg::kMem: setKernelArgMem(entry.kernel, index, findMemory(a.mem)); break;
                // setArg takes the argument size from the C++ type, so an int32_t must meet a
                // 32-bit int parameter, and a float a float one.
                case Arg::kInt: entry.kernel.setArg(index, a.i); break;
                case Arg::kFloat: entry.kernel.setArg(index, a.f); break;
            }
            ++index;
        }
        cl::Event done;
        const int32_t localW = call.localW > 0 ? call.localW : entry.localSize[0];
        const int32_t localH = call.localH > 0 ? call.localH : entry.localSize[1];
        // A missing engine is treated like a failed enqueue, with the same log line and result.
        if (engine == nullptr || !engine->enqueue2DKernel(entry.kernel, {call.width, call.height}, {localW, localH},
                                                          &done)) {
            RT_LOGD("%s: Failed to enqueue kernel\n", call.kernel.c_str());
            return CL_INVALID_OPERATION;
        }
        // Just the last kernel's event is kept, for the wait below.
        event = done;
    }
    // Waiting on the last event covers the earlier kernels when the queue runs in order. Without
    // `finish` the method returns while the work may still be running, so a 0 then means enqueued,
    // not done. An empty list leaves the event null and skips the wait.
    if (finish && event() != nullptr) event.wait();
    return 0;
}

// Runs in two stages: the frame and mask are cropped with padding into the imgCrop images and
// maskCrop at width x height, then these are resized to the size of `resized`, of which no pixels
// are touched here.
int runTime::runNetPreInput(int32_t width, int32_t height, int32_t paddingW, int32_t paddingH, int32_t x1, int32_t y1,
                            const YImage& src, const YImage& mask, const YImage& resized, bool finish) {
    // The flag comes from the format of `resized`, not of `src`, and any format other than NV12
    // counts as 1.
    const int32_t nv21 = resized.format != kYIFormatNV12 ? 1 : 0;
    const int32_t rw = resized.width, rh = resized.height;
    const int64_t w = width, h = height;
    // The images of both stages are checked together, so a resize target that is too small stops
    // the crop as well.
    const int retSizes = requireImages(
        "runNetPreInput", {{"srcBlendY", src.width, src.height}, {"srcBlendUV", src.width / 2, src.height / 2},
                           {"maskNetPre", mask.width, mask.height}, {"imgCropY", w, h}, {"imgCropUV", w / 2, h / 2},
                           {"maskCrop", w, h}, {"imgCropRezY", rw, rh}, {"imgCropRezUV", rw / 2, rh / 2},
                           {"maskCropRez", rw, rh}});
    if (retSizes != 0) return retSizes;
    // The resize runs over the resized size, so that an enlarging resize writes its whole output.
    return runCalls({{"net_pre_input_v1",
                      {mem("srcBlendY"), mem("srcBlendUV"), mem("maskNetPre"), mem("imgCropY"), mem("imgCropUV"),
                       mem("maskCrop"), i32(x1), i32(y1), i32(paddingW), i32(paddingH), i32(width), i32(height),
                       i32(src.width), i32(src.height), i32(src.stride[0]), i32(src.stride[1]),
                       i32(mask.stride[0]), i32(nv21)},
                      width,
                      height},
                     {"net_crop_resize",
                      {mem("imgCropY"), mem("imgCropUV"), mem("maskCrop"), mem("imgCropRezY"), mem("imgCropRezUV"),
                       mem("maskCropRez"), i32(rw), i32(rh), f32(1.0f / rw), f32(1.0f / rh)},
                      rw,
                      rh}},
                    finish);
}

// Does crop and resize in a single kernel that reads the uploaded frame directly. The imgCrop
// images and maskCrop are not involved, so they need not exist for this path.
int runTime::runNetPreCropResize(int32_t width, int32_t height, int32_t paddingW, int32_t paddingH, int32_t x1,
                                 int32_t y1, const YImage& src, const YImage& mask, const YImage& resized,
                                 bool finish) {
    const int32_t rw = resized.width, rh = resized.height;
    const int retSizes = requireImages(
        "runNetPreCropResize", {{"srcBlendY", src.width, src.height}, {"srcBlendUV", src.width / 2, src.height / 2},
                                {"maskNetPre", mask.width, mask.height}, {"imgCropRezY", rw, rh},
                                {"imgCropRezUV", rw / 2, rh / 2}, {"maskCropRez", rw, rh}});
    if (retSizes != 0) return retSizes;
    // A crop without pixels has nothing to sample.
    if (width <= 0 || height <= 0) return YDKResultInvalidParam;
    // The launch covers the resized size, one work item per output pixel; the crop size travels as
    // arguments. The reciprocals are the step per output pixel: a width of 640 gives 0.0015625.
    return runCalls({{"net_pre_crop_resize",
                      {mem("srcBlendY"), mem("srcBlendUV"), mem("maskNetPre"), mem("imgCropRezY"),
                       mem("imgCropRezUV"), mem("maskCropRez"), i32(x1), i32(y1), i32(paddingW), i32(paddingH),
                       i32(width), i32(height), i32(src.width), i32(src.height), i32(rw), i32(rh), f32(1.0f / rw),
                       f32(1.0f / rh)},
                      rw,
                      rh}},
                    finish);
}

// Turns the resized crop, then converts it to RGB. Width and height are those of the turned
// result, and the conversion sees an already turned frame, so one conversion kernel serves all
// four rotations.
int runTime::runNetCropRotate(int32_t width, int32_t height, const YImage& rgb, const YImage& mask, int32_t nv21,
                              int32_t rotation, bool finish) {
    const std::string turn = turnOf(rotation);
    // Mask rows hold three bytes per pixel: 256 x 256 at stride 768 needs 255 * 768 + 768 = 196608
    // bytes. Both kernels take this buffer and are checked against the same figure.
    const int64_t maskBytes = touchedBytes(height, mask.stride[0], int64_t(3) * width);
    // For a 256 x 192 result of a quarter turn the source is 192 x 256, and its chroma 96 x 128.
    const auto [sw, sh] = sourceOfTurn(turn, width, height);
    const int retSizes = requireImages(
        "runNetCropRotate", {{"imgCropRezY", sw, sh}, {"imgCropRezUV", sw / 2, sh / 2}, {"maskCropRez", sw, sh},
                             {"imgCropRot", width, height}, {"imgCropRotUV", width / 2, height / 2}});
    if (retSizes != 0) return retSizes;
    return runCalls({{"net_crop_rotate_" + turn,
                      {mem("imgCropRezY"), mem("imgCropRezUV"), mem("maskCropRez"), mem("imgCropRot"),
                       mem("imgCropRotUV"), mem("maskCropRot", maskBytes), i32(width), i32(height),
                       i32(mask.stride[0])},
                      width,
                      height},
                     {"net_yuv2rgb",
                      {mem("imgCropRot"), mem("imgCropRotUV"), mem("maskCropRot", maskBytes),
                       mem("imgCropRGB", touchedBytes(height, rgb.stride[0], int64_t(3) * width)), i32(width),
                       i32(height), i32(rgb.stride[0]), i32(mask.stride[0]), i32(nv21)},
                      width,
                      height}},
                    finish);
}

// Uses the same resize kernel as runNetPreInput but feeds it the uploaded frame and mask. Its
// outputs are the netOut images that runNetOutRotate turns, so it has to run first.
int runTime::runNetCropResize(int32_t width, int32_t height, bool finish) {
    // Just the outputs are measured, as the launch size is theirs; the sources need only exist,
    // which runCalls checks.
    const int retSizes = requireImages("runNetCropResize", {{"netOutSrcTmp", width, height},
                                                            {"netOutSrcTmpUV", width / 2, height / 2},
                                                            {"netOutMaskTmp", width, height}});
    if (retSizes != 0) return retSizes;
    return runCalls({{"net_crop_resize",
                      {mem("srcBlendY"), mem("srcBlendUV"), mem("maskNetPre"), mem("netOutSrcTmp"),
                       mem("netOutSrcTmpUV"), mem("netOutMaskTmp"), i32(width), i32(height), f32(1.0f / width),
                       f32(1.0f / height)},
                      width,
                      height}},
                    finish);
}

int runTime::runNetOutRotate(int32_t width, int32_t height, const YImage& rgb, const YImage& mask, int32_t nv21,
                             int32_t rotation, bool finish) {
    const std::string turn = turnOf(rotation);
    // The resized frame is turned: a quarter turn of a frame that is not square needs a resize of the
    // turned size, which the images must hold.
    const auto [sw, sh] = sourceOfTurn(turn, width, height);
    // maskBlend is needed at the turned size, because the first kernel delivers the mask there
    // while the colour goes on to the conversion.
    const int retSizes = requireImages(
        "runNetOutRotate", {{"netOutSrcTmp", sw, sh}, {"netOutSrcTmpUV", sw / 2, sh / 2}, {"netOutMaskTmp", sw, sh},
                            {"netOutSrcTmpRot", width, height}, {"netOutSrcTmpRotUV", width / 2, height / 2},
                            {"maskBlend", width, height}});
    if (retSizes != 0) return retSizes;
    // The conversion takes no mask memory; `mask` contributes its stride alone. The RGB buffer is
    // checked against the stride of `rgb`.
    return runCalls({{"net_out_rotate_" + turn,
                      {mem("netOutSrcTmp"), mem("netOutSrcTmpUV"), mem("netOutMaskTmp"), mem("netOutSrcTmpRot"),
                       mem("netOutSrcTmpRotUV"), mem("maskBlend"), i32(width), i32(height)},
                      width,
                      height},
                     {"net_out_yuv2rgb",
                      {mem("netOutSrcTmpRot"), mem("netOutSrcTmpRotUV"),
                       mem("netOutSrcRez", touchedBytes(height, rgb.stride[0], int64_t(3) * width)), i32(width),
                       i32(height), i32(rgb.stride[0]), i32(mask.stride[0]), i32(nv21)},
                      width,
                      height}},
                    finish);
}

// Dilates maskBlend into maskBlendRot and blurs that back into maskBlend, so maskBlendRot is
// scratch here. runRotate must follow before blending: the blend kernels read maskBlendRot, which
// until then holds the dilated but unblurred mask.
int runTime::runBlurDilate(int32_t width, int32_t height, int32_t radius, int32_t halfKernel, bool finish) {
    // A window wider than the image gives the same minimum under clamp-to-edge: bound it.
    const int32_t bound = std::max(width, height);
    // On a 640 x 480 mask a halfKernel of 1000 becomes 640.
    const int32_t half = std::min(halfKernel, bound);
    const int64_t side = 2 * int64_t(radius) + 1;
    // `size` is the number of pixels in the blur window: radius 3 gives side 7 and 49. From radius
    // 23170 on, side 46341, the square no longer fits 32 bits and is capped.
    const int32_t size = static_cast<int32_t>(std::min<int64_t>(side * side, INT32_MAX));
    const int retSizes = requireImages("runBlurDilate", {{"maskBlend", width, height}, {"maskBlendRot", width, height}});
    if (retSizes != 0) return retSizes;
    // The blur's local size depends on the radius as well as on the table, so it is worked out per
    // call; the dilation keeps the table's.
    const relightlaunch::Local blur = relightlaunch::blurLocal(tableLocal(*this, "box_blur"), radius);
    return runCalls({{"dilate_mask", {mem("maskBlend"), mem("maskBlendRot"), i32(width), i32(height), i32(half)},
                      width, height},
                     {"box_blur", {mem("maskBlendRot"), mem("maskBlend"), i32(width), i32(height), i32(radius),
                                   i32(size)},
                      width, height, blur.w, blur.h}},
                    finish);
}

// Turns both light layers and the mask in one kernel, so the three stay aligned. Its outputs are
// the Rot images the blending reads, which makes it the step between runBlurDilate and the
// blending.
int runTime::runRotate(int32_t width, int32_t height, int32_t rotation, bool finish) {
    const std::string turn = turnOf(rotation);
    const auto [sw, sh] = sourceOfTurn(turn, width, height);
    const int retSizes = requireImages(
        "runRotate", {{"spotBlend", sw, sh}, {"pointBlend", sw, sh}, {"maskBlend", sw, sh},
                      {"spotBlendRot", width, height}, {"pointBlendRot", width, height},
                      {"maskBlendRot", width, height}});
    if (retSizes != 0) return retSizes;
    return runCalls({{"rotate_" + turn,
                      {mem("spotBlend"), mem("pointBlend"), mem("maskBlend"), mem("spotBlendRot"),
                       mem("pointBlendRot"), mem("maskBlendRot"), i32(width), i32(height)},
                      width,
                      height}},
                    finish);
}

namespace {
// Bytes the blending writes into the result planes.
int64_t blendLumaBytes(int32_t width, int32_t height, int32_t strideY) {
    // Luma is one byte per pixel: 1920 x 1080 at stride 2048 needs 1079 * 2048 + 1920 = 2211712
    // bytes.
    return touchedBytes(height, strideY, width);
}
int64_t blendChromaBytes(int32_t width, int32_t height, int32_t strideUV) {
    // Each chroma pair takes two bytes, and halving before doubling drops an odd column: width 641
    // gives 320 pairs, 640 bytes.
    return touchedBytes(height / 2, strideUV, int64_t(width / 2) * 2);
}
}  // namespace

// The frame's planes at the frame size, the mask and light layers at the render size.
int runTime::requireBlendImages(const char* operation, int32_t width, int32_t height, int32_t renderSize,
                                bool spot) const {
    const int64_t w = width, h = height, s = renderSize;
    const int retSizes = requireImages(operation, {{"srcBlendY", w, h}, {"srcBlendUV", w / 2, h / 2},
                                                   {"maskBlendRot", s, s}, {"pointBlendRot", s, s}});
    // The spot layer is demanded just for the variant whose kernel takes it, so blending without a
    // spot works even if that image is too small.
    if (retSizes != 0 || !spot) return retSizes;
    return requireImages(operation, {{"spotBlendRot", s, s}});
}

// Blends with both light layers, an intensity for each. strideY0 and strideUV0 are merely handed
// to the kernel, while strideY and strideUV also decide how large the result buffers must be.
int runTime::runBlendingV1(int32_t width, int32_t height, int32_t renderSize, int32_t strideY0, int32_t strideUV0,
                           int32_t strideY, int32_t strideUV, float intensity1, float intensity2, int32_t nv21,
                           bool finish) {
    const int retSizes = requireBlendImages("runBlendingV1", width, height, renderSize, true);
    if (retSizes != 0) return retSizes;
    const relightlaunch::Local local =
        relightlaunch::blendLocal(tableLocal(*this, "blending_v1_buf_yuv"), width, height, renderSize);
    // The launch size is what blendItems returns, not the frame size itself; the kernel gets the
    // real width and height as arguments. Local and global size go together, so change them as a
    // pair.
    const relightlaunch::Local items = relightlaunch::blendItems(width, height);
    return runCalls({{"blending_v1_buf_yuv",
                      {mem("maskBlendRot"), mem("srcBlendY"), mem("srcBlendUV"), mem("spotBlendRot"),
                       mem("pointBlendRot"), mem("dstBlendY", blendLumaBytes(width, height, strideY)),
                       mem("dstBlendUV", blendChromaBytes(width, height, strideUV)), f32(intensity1),
                       f32(intensity2), f32(1.0f / width), f32(1.0f / height), i32(width), i32(height),
                       i32(renderSize), i32(strideY0), i32(strideUV0), i32(strideY), i32(strideUV), i32(nv21)},
                      items.w,
                      items.h,
                      local.w,
                      local.h}},
                    finish);
}

// Blends with the point layer and a single intensity. It writes the same dstBlend buffers as
// runBlendingV1, so downloadDstBlend returns the result of whichever ran last.
int runTime::runBlendingV2(int32_t width, int32_t height, int32_t renderSize, int32_t strideY0, int32_t strideUV0,
                           int32_t strideY, int32_t strideUV, float intensity, int32_t nv21, bool finish) {
    const int retSizes = requireBlendImages("runBlendingV2", width, height, renderSize, false);
    if (retSizes != 0) return retSizes;
    // The local size must come from this variant's own table entry, since each kernel is listed
    // under its own name.
    const relightlaunch::Local local =
        relightlaunch::blendLocal(tableLocal(*this, "blending_v2_buf_yuv"), width, height, renderSize);
    const relightlaunch::Local items = relightlaunch::blendItems(width, height);
    // The argument order is that of the other variant minus the spot layer and the second
    // intensity, so positions after the third differ between the two.
    return runCalls({{"blending_v2_buf_yuv",
                      {mem("maskBlendRot"), mem("srcBlendY"), mem("srcBlendUV"), mem("pointBlendRot"),
                       mem("dstBlendY", blendLumaBytes(width, height, strideY)),
                       mem("dstBlendUV", blendChromaBytes(width, height, strideUV)), f32(intensity),
                       f32(1.0f / width), f32(1.0f / height), i32(width), i32(height), i32(renderSize),
                       i32(strideY0), i32(strideUV0), i32(strideY), i32(strideUV), i32(nv21)},
                      items.w,
                      items.h,
                      local.w,
                      local.h}},
                    finish);
}
