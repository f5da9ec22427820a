// The albedo and normal network: model loading, and per frame the crop, inference and mapping of
// the results onto the small upright frame.
//
// Per frame the portrait's bounding box is found on the quarter-size body mask, cut out of the frame
// on the GPU, letterboxed to a square, scaled to the network's input size and turned upright. The
// network's two outputs are dequantised, the albedo takes the hue and saturation of the input, and
// both are pasted into the small upright frame (the whole frame upright at the output size), whose
// RGB source and body mask are handed to the caller with them.
#ifndef RELIGHTING_ALBEDONORMAL_ALBEDONORMAL_H
#define RELIGHTING_ALBEDONORMAL_ALBEDONORMAL_H

#include <cstdint>
#include <vector>

#include "cv/ximage.h"
#include "relighting/relight_config.h"
#include "utils/ydnn_helper.h"
#include "ydk_types.h"

class MaterialManager;

// The CPU steps of the stage, each checking its own arguments (3 on a failed check).
namespace albedonormal {

// Crop box and letterbox of one frame. rect: the crop in frame pixels; scaledWidth x scaledHeight:
// the part of the network input the crop covers; padding_w, padding_h: the letterbox in network
// pixels; cropWidth x cropHeight: the crop's size in frame pixels.
struct CropInfo {
    struct Rect {
        int32_t left = 0;
        int32_t right = 0;
        int32_t top = 0;
        int32_t bottom = 0;
    } rect;
    int32_t scaledWidth = 0;
    int32_t scaledHeight = 0;
    int32_t padding_w = 0;
    int32_t padding_h = 0;
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
};

// The letterbox in frame pixels and the padded square it gives.
struct FramePadding {
    int32_t padX = 0;
    int32_t padY = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The crop in the small upright frame: [x1, x2) x [y1, y2) and the letterbox around it.
struct SmallBox {
    int32_t x1 = 0;
    int32_t x2 = 0;
    int32_t y1 = 0;
    int32_t y2 = 0;
    int32_t padW = 0;
    int32_t padH = 0;
};

// Mask pixels of this value and above belong to the portrait.
constexpr uint8_t kMaskThreshold = 128;

// The crop of a frame of frameW x frameH from its quarter-size body mask, for a network input of
// netW x netH. 3 for a mask without any portrait pixel. Every size written is at least 1.
int calcPadding(const YImage& mask, int32_t frameW, int32_t frameH, int32_t netW, int32_t netH, CropInfo& crop,
                FramePadding& pad);
// Maps the crop into the frame turned upright by -rotation (0, 90, 180, 270 or 360; else 3), stores
// the turned values back into crop and gives the box in the small upright frame of outW x outH.
int recalcPadding(int32_t rotation, int32_t frameW, int32_t frameH, int32_t outW, int32_t outH, CropInfo& crop,
                  SmallBox& box);
// In place over the R8G8B8 pixels: v = trunc(scale (q - zeroPoint) 255), limited to 0..255.
int dequantise(const YImage& img, float scale, int32_t zeroPoint);
// HSV (hue in [0, 1] with red at 0.5) to three floats in 0..255 times V.
void hsvToRgbF32(float h, float s, float v, float rgb[3]);
// albedo (R8G8B8) keeps its brightness, scaled by a and moved by b, and takes the hue and saturation
// of src; black where the first byte of mask is 0. The three images are R8G8B8 of one size.
int tuningHSV(const YImage& src, const YImage& mask, const YImage& albedo, float a, float b);
// Inside the box, albedo and normal blend the small source and (127, 127, 255) with the scaled
// network results by the small mask; outside they are the source and (127, 127, 255).
int paste(const YImage& srcSmall, const YImage& maskSmall, const YImage& albedoSmall, const YImage& normalSmall,
          const SmallBox& box, const YImage& albedo, const YImage& normal);
// Black, with a mask of 0, over the letterbox bands of the upright network input and the row or
// column next to each band (which the resize blends with the band).
int clearLetterbox(int32_t rotation, const CropInfo& crop, const YImage& rgb, const YImage& mask);

}  // namespace albedonormal

class AlbedoNormal {
public:
    explicit AlbedoNormal(const RelightConfig& config);
    ~AlbedoNormal();
    AlbedoNormal(const AlbedoNormal&) = delete;
    AlbedoNormal& operator=(const AlbedoNormal&) = delete;

    // Loads the model (runs on a pipeline thread).
    int init();
    // src: the NV12/NV21 working frame; mask: the body mask at a quarter of the frame size. Writes
    // albedo, normal, srcSmall and maskSmall (runs on a pipeline thread).
    int process(int rotation, MaterialManager* material, const cv::XImage& src, const cv::XImage& mask,
                cv::XImage& albedo, cv::XImage& normal, cv::XImage& srcSmall, cv::XImage& maskSmall);
    // Releases the model; never throws (the flow calls it from its destructor).
    int deinit();

    // Steps of process.
    int preProcess(const cv::XImage& src, const cv::XImage& mask);
    int preProcessOCL(const cv::XImage& src, const cv::XImage& mask);
    int netForward();
    int postProcess(const cv::XImage& src, const cv::XImage& mask, cv::XImage& albedo, cv::XImage& normal);
    int postProcessOCL(const cv::XImage& src, const cv::XImage& mask, cv::XImage& albedo, cv::XImage& normal);

    const albedonormal::CropInfo& cropInfo() const { return mCropInfo; }
    const cv::XImage& netInputImage() const { return mSrcNetIn; }
    const cv::XImage& netInputMask() const { return mMskNetIn; }

private:
    struct NetModel {
        qmr::YDNNHelper helper;
        qmr::YDNNInitParam param;
        std::vector<qmr::YDNNBuff> iBuffs;
        std::vector<qmr::YDNNBuff> oBuffs;
    };

    // The four tensors: uint8, batch 1, three channels, one square size, packed rows.
    int checkTensors() const;
    int allocateImages(cv::XImage& albedo, cv::XImage& normal);
    void releaseModel();
    int deinitModel();

    RelightConfig mConfig;
    MaterialManager* mMaterial = nullptr;
    NetModel mModel;
    cv::XImage mSrcNetIn;
    cv::XImage mMskNetIn;
    cv::XImage mSrcSmall;
    cv::XImage mMskSmall;
    cv::XImage mAlbedoNetOut;
    cv::XImage mNormalNetOut;
    albedonormal::CropInfo mCropInfo;
    int32_t mRotation = 0;
};

#endif
