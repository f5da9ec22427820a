// Dehazing of a portrait frame with a small network, and the face-to-background brightness ratio.
//
// The network sees the frame at N x N (N = 256) and returns the dehazed image; the haze it removed
// (input minus output) is shaped by three strength maps (foreground, background, skin) derived from
// the brightness statistics of the frame, removed at 2N x 2N, fused by the blurred masks, blended in
// HSV space and carried to the full frame as a difference image.
#ifndef RELIGHTING_DEHAZE_DEHAZER_H
#define RELIGHTING_DEHAZE_DEHAZER_H

#include <cstdint>
#include <string>

#include <atomic>
#include <vector>

#include "cv/ximage.h"
#include "relighting/relight_config.h"
#include "utils/ydnn_helper.h"
#include "ydk_types.h"

// The working images of the full-frame steps: the frame in RGB and the enlarged part that the
// dehazing takes off it, both R8G8B8 of the frame's size (36 MB each at 12 MP). An owner that keeps
// one across frames (the flow) spares their allocation, and the page faults of fresh memory, on every
// dehazed frame while the frame size holds; they are freed by release() or with the object.
class DehazeFrameImages {
public:
    // Both images at width x height, allocated through memHandle where they have another size (or
    // none yet); kept as they are otherwise. An image that cannot be allocated is left empty (not
    // valid), the other one is kept.
    void prepare(void* memHandle, int32_t width, int32_t height);
    void release();

    const YImage& rgb() const { return mRgb; }
    const YImage& removed() const { return mRemoved; }

private:
    cv::XImage mRgb;
    cv::XImage mRemoved;
};

struct DehazerInitParam {
    int32_t loglevel = 0;  // not used by the stage
    void* memorypool = nullptr;
    std::string pathDump;
    // Kept by the caller across frames (not owned); null: the stage makes its own for the frame.
    DehazeFrameImages* frameImages = nullptr;
};

struct DehazerProcParam {
    YImage imgSrc{};    // NV12 or NV21 frame
    YImage maskBody{};  // GRAY_U8, 0 outside the body
    YImage maskSkin{};  // GRAY_U8 of the body mask's size, 0 outside the skin
    YImage imgDst{};    // the frame's size and format
    float ratioForeground2Background = 0.0f;  // output
};

// Pixel operations of the enhancement. Images are R8G8B8 (bytes R, G, B), GRAY_U8 or GRAY_F32
// (format 25); each call checks its images (3 on a failed check unless said otherwise) and writes
// nothing before its checks have passed. Bytes are computed in single precision, truncated toward
// zero and clamped to 0..255 (a value that is not a number becomes 0).
namespace dehazing {

// dst = 255 x channel idxChannel (0 hue in degrees, 1 saturation, 2 value) of the HSV form of src.
int convertAndExtract(const YImage& src, const YImage& dst, int idxChannel);
// Mean of the gray image over the pixels where the gray mask is 0 (outside set) or not 0 (clear):
// sum / (count + 1e-7); 0 when no pixel counts.
int calcMeanAndRatio(const YImage& image, const YImage& mask, bool outside, float* mean);
// dst (GRAY_F32) = a (v / 255 - b)^2 + c for each byte v of the gray src.
int enhanceStrength(const YImage& src, const YImage& dst, float a, float b, float c);
// Smallest, largest and median byte (the mean of the two middle ones for an even count).
int calcMinMidMax(const YImage& image, float* min, float* max, float* mid);
// dst = strength x (foregroundS where the byte is above mid, else foregroundW).
int tuneForeAndBack(const YImage& image, const YImage& foregroundS, const YImage& foregroundW, const YImage& dst,
                    float strength, float mid);
// dst (GRAY_F32) = (R + G + B) / 3, rounded down.
int calcRgbAvg(const YImage& src, const YImage& dst);
// With a the average and s the strength: ((a - low) 0.2 / (high - low) + 0.4) s for low < a < high,
// else 0.4 s for a < low, else s. All three GRAY_F32 of one size.
int tuneEnhancedDark(const YImage& strength, const YImage& avg, const YImage& dst, float low, float high);
// dst(c) = src(c) - mulGray x mulRGB(c) per channel.
int subMul(const YImage& src, const YImage& mulGray, const YImage& mulRGB, const YImage& dst);
// Per channel with mask bytes m1, m2: (src1 m1 + src2 (255 - m1)) / 255, or where m2 is not 0
// (src3 m2 + src1 (255 - m2)) / 255, in integers.
int fusionWithMask(const YImage& src1, const YImage& src2, const YImage& src3, const YImage& mask1,
                   const YImage& mask2, const YImage& dst);
// output = the hue of image with its saturation and value moved towards dehaze's by the two weights.
// 4 for images of different sizes. output may be dehaze. Rows in chunks of 8 on the worker pool.
int adjustHSV(const YImage& image, const YImage& dehaze, const YImage& output, float saturation, float brightness);
// imgRGB = max(imgRGB - imgSub, 0) per byte. Rows in chunks of 8 on the worker pool.
int diff(const YImage& imgRGB, const YImage& imgSub);
// The rows [first, first + count) of diff, on the calling thread (no checks).
void diffRows(const YImage& imgRGB, const YImage& imgSub, size_t first, size_t count);

}  // namespace dehazing

class Dehazer {
public:
    explicit Dehazer(const RelightConfig& config);
    ~Dehazer();
    Dehazer(const Dehazer&) = delete;
    Dehazer& operator=(const Dehazer&) = delete;

    // Loads the dehaze model.
    int init(const DehazerInitParam& param);
    // Writes the dehazed frame into paramProc.imgDst and sets its ratioForeground2Background.
    int process(DehazerProcParam& paramProc);
    int deinit();

    // Steps of process.
    int netPreprocess(const YImage& image);
    int netForward();
    int netPostprocess(const YImage& image, const YImage& maskBody, const YImage& maskSkin, const YImage& output);
    // The haze the network removed: netIn - dequantised netOut, in bytes.
    int quantAndDiff(const YImage& netIn, const YImage& netOut, const YImage& diff);
    // Mean value of the skin over the mean value of the background (body mask 0) on the enhanced
    // N x N source.
    int getRatioForeground2Backgournd(const YImage& srcSmall, const YImage& maskBody, const YImage& maskSkin,
                                      float* ratio);
    // The three strength maps at 2N x 2N (GRAY_F32) from the N x N source (R8G8B8).
    int adaptiveEnhance(const YImage& srcSmall, const YImage& fgEnhanced, const YImage& bgEnhanced,
                        const YImage& skinEnhanced);
    // Removes the haze with each map and fuses the three results by the blurred masks (all 2N x 2N).
    int dehazeOnFull(const YImage& srcFull, const YImage& foreFull, const YImage& backFull, const YImage& skinFull,
                     const YImage& hazeFull, const YImage& maskBodyFull, const YImage& maskSkinFull,
                     const YImage& dehazedFull);

    // The last pass over the full frame, in bands of kEnlargeChunkRows rows on the worker pool, each
    // band in turn: the enlargement of `removedSmall` (the part taken off at 2N x 2N) into its rows of
    // `removedFull`, those rows taken off `srcRGB` (saturating) and converted into `output` (NV12 or
    // NV21). The bytes of oziResize(removedSmall, removedFull), diff(srcRGB, removedFull) and
    // colorTransform(srcRGB, output) in this order, with the frame walked once while its rows are in
    // cache. 0; 3 for images that do not fit (nothing written); the resizer's code.
    int removeEnlargedAndConvert(const YImage& removedSmall, const YImage& srcRGB, const YImage& removedFull,
                                 const YImage& output);

    // The enlargement of the last process call: its row chunks on the worker pool and the rows of
    // the chunk that ends the frame.
    struct EnlargeRecord {
        size_t chunks = 0;
        size_t lastChunkRows = 0;
    };
    EnlargeRecord lastEnlargement() const { return {mEnlargeChunks.load(), mEnlargeLastRows.load()}; }

    static constexpr int32_t kNetSize = 256;
    static constexpr size_t kEnlargeChunkRows = 16;

private:
    struct NetModel {
        qmr::YDNNHelper helper;
        qmr::YDNNInitParam param;
        std::vector<qmr::YDNNBuff> iBuffs;
        std::vector<qmr::YDNNBuff> oBuffs;
    };
    struct NetParam {
        YImage imgIn{};   // the network's input tensor memory (R8G8B8)
        YImage imgOut{};  // the network's output tensor memory (R8G8B8)
    };

    int initYdnnParam();
    int initYdnnIOBuffers();
    // The tensor bound to img: uint8, batch 1, three channels, N x N and exactly img's bytes.
    int checkTensorOfImage(const qmr::YDNNBuff& buff, const YImage& img) const;
    void releaseNetImage(YImage& img);
    // Model, node lists, tensor records and network images released; allocates nothing.
    void releaseModel();

    RelightConfig mConfig;
    void* mMemoryHandle = nullptr;
    int32_t mNetSize = kNetSize;
    int32_t mNewGamma = 0;
    float mRatio = 0.0f;
    float mDarkThreshold1 = 60.0f;
    float mDarkThreshold2 = 10.0f;
    float mStrengthForeground = 0.85f;
    float mStrengthBackground = 0.8f;
    float mStrengthSkin = 0.85f;
    float mStrengthSaturation = 0.4f;
    float mStrengthBrightness = 1.0f;
    float mScaleMax = 1.2f;
    float mScaleMid = 0.08f;
    float mScaleMin = 0.45f;
    NetModel mNetModel;
    NetParam mNetParam;
    DehazeFrameImages* mFrameImages = nullptr;  // the caller's, from init
    std::atomic<size_t> mEnlargeChunks{0};
    std::atomic<size_t> mEnlargeLastRows{0};
};

#endif
