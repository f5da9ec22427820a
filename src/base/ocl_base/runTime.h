// The OpenCL operation set of the GPU runtime: device bring-up, the kernel table of the programs
// "relight" and "rotate_rgb", device memory under fixed names in three sets, and the transfers and
// kernel operations of the albedo-normal stage and the light blending.
//
// Memory formats: luma planes and masks are single-channel unsigned 8-bit images; an interleaved
// chroma plane (NV12/NV21) is a single-channel unsigned 16-bit image of half the luma width and
// height holding the same bytes (one texel per chroma pair on a little-endian host). The two-channel
// 8-bit format would be the natural one, but some devices have none (PoCL among them: no CL_RG in any
// type), while single-channel 8- and 16-bit integer images are available everywhere; light layers
// are four-channel 32-bit float images; RGB results and the three-byte network mask are byte buffers.
#ifndef OCL_BASE_RUNTIME_H
#define OCL_BASE_RUNTIME_H

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/operator/OperatorBase.h"
#include "ydk_types.h"

struct KernelCall;

// One created kernel: the kernel, its stored global size (the runtime's frame size), its local size.
struct KernelEntry {
    cl::Kernel kernel;
    int32_t globalSize[2] = {0, 0};
    int32_t localSize[2] = {0, 0};
    std::string name;
};

class runTime {
public:
    // width, height: the frame size; reserved: handed to the operator base (the pipeline passes 7).
    runTime(int32_t width, int32_t height, int32_t reserved);
    ~runTime();
    runTime(const runTime&) = delete;
    runTime& operator=(const runTime&) = delete;

    // Brings the device up (engine, context, queue, programs): 0 or -32. The cache folder is used
    // when useCache is true. The third argument is accepted for callers that pass the reserved value
    // again; the value given at construction is the one in use.
    int gpuInit(bool useCache, const char* cacheFolder, int32_t reserved = 7);
    // Destroys engine and allocator: 0, or 3 without an operator base.
    int gpuUninit();
    // Creates the 22 kernels: 0, or -48 when any could not be created (it is then absent). The flag
    // selects nothing.
    int buildKernels(int32_t flag);
    // Creates one kernel and files it under its name: 0 or -48. With useWorkGroupSize the local size
    // is (32, work-group size / 32), else (localW, localH).
    int addKernel(const char* programName, const char* kernelName, int32_t globalW, int32_t globalH, int32_t localW,
                  int32_t localH, bool useWorkGroupSize);

    // Makers of named memory; each returns 0 (a failed create leaves the name empty, logged).
    // "Replaced" names are made anew on every call; "kept" names stay while they are large enough.
    int createSrcBlend(const YImage& frame);                                        // srcBlendY, srcBlendUV
    int createMaskNetPre(const YImage& mask);                                       // maskNetPre
    int createImgCrop(const YImage& cropImage, const YImage& cropMask);             // imgCropY/UV, maskCrop
    int createImgCropRez(const YImage& resizedImage, const YImage& resizedMask);    // imgCropRezY/UV, maskCropRez
    int createImgCropRot(const YImage& rotatedImage, const YImage& rotatedMask);    // imgCropRot/UV, maskCropRot
    int createImgCropRGB(const YImage& netInput);                                   // imgCropRGB
    int createNetOut(const YImage& tmpSize, const YImage& rgbDst, const YImage& maskSize);
    int createMaskBlendRot(const YImage& image);                                    // maskBlendRot (kept)
    int createDstBlend(const YImage& lightLayer, const YImage& dst);                // blend memory (kept)
    // The memory of the albedo-normal pre- and post-processing without the crop images (the crop and
    // resize run in one pass, runNetPreCropResize): the same names as the makers above, each kept
    // while it has exactly the shape asked for and made anew otherwise, so that frames of one size
    // reuse one set. makeNetPreFrameSet: srcBlendY/UV (frame), maskNetPre (mask), imgCropRez*
    // (resized), imgCropRot*, maskCropRot (resized, rotated mask), imgCropRGB (network input).
    // makeNetOutFrameSet: the names of createNetOut.
    int makeNetPreFrameSet(const YImage& frame, const YImage& mask, const YImage& resized, const YImage& rotatedMask,
                           const YImage& netInput);
    int makeNetOutFrameSet(const YImage& tmpSize, const YImage& rgbDst, const YImage& maskSize);

    // Release every memory object of a set; 0. Released names are gone until made again.
    int releasePersistentSet();
    int releaseNetPreSet();
    int releaseNetOutSet();
    // Makes "spotBlend" and "pointBlend" over the memory of two RGBA float layers (read-only for the
    // kernels, CL_MEM_USE_HOST_PTR), so that the device reads the layers where they lie: no copy on a
    // device that shares host memory. Kept while the same memory comes with the same shape. The memory
    // must outlive the images or be handed back first with forgetHostLayers. The first failing status
    // (a device may refuse such images; the name then keeps what it held), or 0.
    int shareBlendLayers(const YImage& spot, const YImage& point);
    // Releases the images made over host memory that starts at `host` (before that memory goes).
    void forgetHostLayers(const void* host);

    // Transfers (blocking). Each returns the first failing status of its planes (the other plane is
    // still moved), or 0.
    int uploadMaskNetPre(const YImage& mask);
    int uploadSrcBlend(const YImage& frame);
    // The spot and point layers into "spotBlend" and "pointBlend": written into the images, or, for an
    // image made over the layer's own memory (shareBlendLayers), the host's writes handed over by a map
    // and unmap. An image made over other memory is first replaced by one of its own.
    int uploadBlendLayers(const YImage& spot, const YImage& point);
    int downloadNetInput(YImage& rgb, YImage& mask);
    int downloadNetOutput(YImage& rgb, YImage& mask);
    int downloadDstBlend(YImage& dst);

    // Kernel operations: 0; 3 when the sizes exceed a named image the operation reads or writes, -48
    // when a kernel is missing, -38 when a memory object is missing or a buffer too small (all found
    // before anything is enqueued); -59 when an enqueue fails. finish waits for
    // the last kernel; otherwise the work is flushed and later blocking transfers see its results.
    int runNetPreInput(int32_t width, int32_t height, int32_t paddingW, int32_t paddingH, int32_t x1, int32_t y1,
                       const YImage& src, const YImage& mask, const YImage& resized, bool finish);
    // runNetPreInput in one pass: the resized crop from the frame and the mask in "srcBlendY"/"srcBlendUV"
    // and "maskNetPre", written to "imgCropRez*" with the bytes of the two kernels; the crop images are
    // neither made nor used.
    int runNetPreCropResize(int32_t width, int32_t height, int32_t paddingW, int32_t paddingH, int32_t x1,
                            int32_t y1, const YImage& src, const YImage& mask, const YImage& resized, bool finish);
    int runNetCropRotate(int32_t width, int32_t height, const YImage& rgb, const YImage& mask, int32_t nv21,
                         int32_t rotation, bool finish);
    int runNetCropResize(int32_t width, int32_t height, bool finish);
    int runNetOutRotate(int32_t width, int32_t height, const YImage& rgb, const YImage& mask, int32_t nv21,
                        int32_t rotation, bool finish);
    int runBlurDilate(int32_t width, int32_t height, int32_t radius, int32_t halfKernel, bool finish);
    int runRotate(int32_t width, int32_t height, int32_t rotation, bool finish);
    int runBlendingV1(int32_t width, int32_t height, int32_t renderSize, int32_t strideY0, int32_t strideUV0,
                      int32_t strideY, int32_t strideUV, float intensity1, float intensity2, int32_t nv21, bool finish);
    int runBlendingV2(int32_t width, int32_t height, int32_t renderSize, int32_t strideY0, int32_t strideUV0,
                      int32_t strideY, int32_t strideUV, float intensity, int32_t nv21, bool finish);

    // The engine's sanitised driver version, copied at gpuInit.
    const std::string& getDeviceVersion() const { return mDeviceVersion; }
    int32_t getWidth() const { return mWidth; }
    int32_t getHeight() const { return mHeight; }
    OperatorBase* getOperatorBase() const { return mOperator.get(); }
    // The entry filed under a kernel name, or null.
    const KernelEntry* findKernel(const std::string& name) const;
    // The memory object under a name (null when the name is empty or released).
    OclMemHandle findMemory(const std::string& name) const;

private:
    enum Set { kPersistent = 0, kNetPre = 1, kNetOut = 2 };
    // A memory object under its name and the shape it was made with.
    struct Named {
        OclMemHandle mem;
        int32_t width = 0;
        int32_t height = 0;
        int64_t bytes = 0;
        const void* host = nullptr;  // the host memory an image is made over (none: device memory)
        int32_t hostRowPitch = 0;
    };
    enum Policy { kReplace, kKeep, kReuse };

    void makeImage(const char* name, Set set, cl_channel_order order, cl_channel_type type, int32_t width,
                   int32_t height, Policy policy);
    void makeBuffer(const char* name, Set set, int64_t bytes, Policy policy);
    // A luma image of the frame's size and a chroma image of half its size.
    void makeFramePlanes(const char* lumaName, const char* chromaName, Set set, const YImage& frame, Policy policy);
    void makeImgCropRez(const YImage& resizedImage, const YImage& resizedMask, Policy policy);
    void makeImgCropRot(const YImage& rotatedImage, const YImage& rotatedMask, Policy policy);
    void makeNetOut(const YImage& tmpSize, const YImage& rgbDst, const YImage& maskSize, Policy policy);
    int releaseSet(Set set);
    const Named* findNamed(const std::string& name) const;
    int writeImage(const char* name, int32_t width, int32_t height, int32_t rowPitch, void* host, const char* step);
    // True when `named` is an image made over exactly this layer's memory and shape.
    static bool overLayer(const Named& named, const YImage& layer);
    int shareLayer(const char* name, const YImage& layer);
    int uploadLayer(const char* name, const YImage& layer, const char* step);
    int readBuffer(const char* name, int64_t bytes, void* host);
    // The extent an operation reads or writes in a named image, in texels.
    struct ImageNeed {
        const char* name;
        int64_t width;
        int64_t height;
    };
    // 3 (logged) when a named image that exists is smaller than its need; missing images are left to
    // runCalls.
    int requireImages(const char* operation, std::initializer_list<ImageNeed> needs) const;
    int requireBlendImages(const char* operation, int32_t width, int32_t height, int32_t renderSize,
                           bool spot) const;
    // Checks every kernel and memory object of the calls, then enqueues them in order.
    int runCalls(const std::vector<KernelCall>& calls, bool finish);

    std::string mDeviceVersion;
    int32_t mWidth;
    int32_t mHeight;
    std::unique_ptr<OperatorBase> mOperator;
    std::map<std::string, Named> mImages[3];
    std::map<std::string, Named> mBuffers[3];
    std::map<std::string, KernelEntry> mKernels;
    [[maybe_unused]] int32_t mReserved;
};

#endif
