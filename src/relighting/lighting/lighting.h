// The renderer object of one relight request. The base class is the style "default"; the other
// styles derive from it and replace some of its virtual operations.
#ifndef RELIGHTING_LIGHTING_LIGHTING_H
#define RELIGHTING_LIGHTING_LIGHTING_H

#include <array>
#include <cstdint>
#include <vector>

#include "ydk_types.h"
#include "zelo_ph4x_relight.h"

class RelightRender;
class runTime;
struct RelightConfig;

// Statistics of the body mask over the small source (Lighting::calcAreaMask).
struct MaskAreaStats {
    float extent = 1e8f;     // smaller side of the mask's bounding box
    float erodeRatio = 1e8f; // mean brightness outside the mask over the mean inside
};

// The CPU rules of the base renderer, free of GL and OpenCL so that they can be checked on their own.
namespace lighting_rules {

// Bounding box and brightness ratio of the mask's pixels over an RGB image of at least the mask's size.
// An empty or a full mask gives a ratio of 0 (no surroundings to compare), never a NaN.
int calcAreaMask(const YImage& mask, const YImage& srcRgb, MaskAreaStats* out);

// Blur radius of the device mask: odd, then clamped to [minRadius, maxRadius] (the maximum wins).
int blurRadius(float maskExtent, float erodeBlurRatio, int minRadius, int maxRadius);

// Dilation half-kernel: integer part of erodeRatio * halfRatio * radius; 0 for a ratio that is not a
// finite non-negative number.
int halfKernel(float erodeRatio, float halfRatio, int radius);

// Saturation statistics and the damping weights of Lighting::suppressOverExposure.
struct SuppressWeights {
    double satFull = 0;
    double satFace = 0;
    double brightnessFaceOri = 0;
    double weightA = 0;
    double weightB = 0;
    double weightBFace = 0;
};
// srcRgb, mask and face are of one size (gray masks, RGB source).
int suppressWeights(const YImage& srcRgb, const YImage& mask, const YImage& face, int suppressMax, float a1,
                    float a2, float b1, float b2, SuppressWeights* out);
// One weight in 0..255 of a pixel inside the mask: 255 * max over R, G, B of clamp(log10(wA / (v - wB)), 0, 1).
int weightOfPixel(const uint8_t* rgb, double weightA, double weightB);
// The weight of one channel for each of its 256 byte values (the pixel's weight is the largest of its
// three channels' weights).
std::array<uint8_t, 256> channelWeights(double weightA, double weightB);
// Fills the gray weight map from the source (255 where the mask is 0). Sizes must match.
int fillWeightMap(const YImage& srcRgb, const YImage& mask, double weightA, double weightB, YImage* map);
// Multiplies R, G, B of a bottom-first float RGBA layer by weight / 255 (weights top first), clamped to [0, 1].
int dampLayer(YImage* layer, const YImage& weights);

// Stage-2 spot intensity rules for one face: returns the spot intensity and may halve intensity1.
struct Stage2Result {
    float intensity1 = 0;
    float intensity2 = 0;
    float diff = 0;
    bool switchedOff = false;
};
Stage2Result stage2OneFace(float intensity1, float intensityS2, float intensityB2, float outperforming,
                           float boundary);
// The same rules before the final cap, from a given first spot intensity (the base takes the smaller
// of the two bounds): the factor from the clamped difference, then the switch-off rule.
Stage2Result stage2Shape(float intensity1, float intensity2, float intensityS2, float intensityB2,
                         float outperforming);

// (360 - rotation) mod 360 for the rotations of a frame.
int dstRotation(int rotation);

// Stage-1 point intensity of the butterfly and Rembrandt styles: the boundary when the smaller bound
// reaches it or the two bounds differ by more than 3, else the smaller bound.
float stage1Clamped(float intensityS1, float intensityB1, float boundary);

// A point (x, y) of the frame as received (width x height) in the upright frame, mapped as the face
// rectangles are (rotateFaceRect): 90 gives (height - y, x), 180 (width - x, height - y), 270
// (y, width - x); 0, 360 and any other value leave it. Exact for every 32-bit input (no overflow).
void uprightPoint(int rotation, int32_t width, int32_t height, int32_t x, int32_t y, float* ux, float* uy);

}  // namespace lighting_rules

class Lighting {
public:
    Lighting();
    virtual ~Lighting();
    Lighting(const Lighting&) = delete;
    Lighting& operator=(const Lighting&) = delete;

    virtual int init(RelightRender* render, Ph4xRelightProcessParam* paramProc);
    virtual int calcCutoffAndPosition();
    virtual int calcRotateMatrix();
    virtual int render();
    virtual int renderPointLight();
    virtual int renderSpotLight();
    virtual int blendStage1();
    virtual int blendStage2();

    // setFrameVertices, prepare, render and postprocess; the first non-zero result.
    int rendering();
    // Releases the working images; the object stays usable.
    int deinit();

    // Phases and steps (public so that each can be driven on its own).
    int setFrameVertices();
    int prepare();
    int postprocess();
    int setLightColor();
    int rotateFace();
    int checkCoverage();
    int uploadTextures();
    int calcPMMatrices();
    int getFaceMask();
    int blurMask();
    int calcAreaMask(const YImage& mask);
    int setPointLightConfig();
    int setSpotLightConfig();
    int getRenderResults();
    int suppressOverExposure();
    int uploadOclData();
    int downloadOclData();

    RelightRender* mRender = nullptr;
    Ph4xRelightProcessParam* mParamProc = nullptr;
    runTime* mCtxOcl = nullptr;
    std::vector<float> mVertices;
    std::vector<std::array<int32_t, 4>> mRectFace;  // left, top, right, bottom per face (rotated frame)
    std::vector<float> mPointPosLight;
    std::vector<float> mPointPosTarget;
    std::vector<float> mSpotPosLight;
    std::vector<float> mSpotPosTarget;
    std::vector<float> mMatProj;
    std::vector<float> mMatPointRotate;
    std::vector<float> mMatSpotRotate;
    std::vector<float> mMatModel;
    float mCutoffInner = 0;
    float mCutoffOuter = 0;
    float mLightIntensity1 = 0;
    float mLightIntensity2 = 0;
    int32_t mSizeSmall = 256;
    int32_t mSizeSrcH = 0;
    int32_t mSizeSrcW = 0;
    float mMaskExtent = 1e8f;
    float mValErodeRatio = 1e8f;
    float mErodeBlurRatio = 0.25f;
    float mLightPosZ = 4.0f;
    float mValFullSaturationRatio = 0;
    float mValFaceSaturationRatio = 0;
    float mValFaceBrightnessRatio = 0;
    float mValLightIntensityBoundary = 0;
    float mSpotYaw = 0;
    float mPointYaw = 0;
    YImage mMaskSmall{};
    YImage mMaskFace{};
    YImage mSpottedF32{};
    YImage mPointedF32{};
    // Set once the two float layers are the render's kept read-backs: they are then never freed here.
    bool mLayersBorrowed = false;
    YImage mSpottedSmall{};
    YImage mPointedSmall{};
    YImage mSrcSmall{};
    YImage mStage1{};

protected:
    const RelightConfig& config() const;
    void* memoryHandle() const;
    int renderSize() const;
    // Number of faces in the request (0 without parameters).
    int faceCount() const;
    // Releases an image of the small set (qmr blocks) or of the float set (ozi images).
    void releaseSmall(YImage* img);
    void releaseFloat(YImage* img);
    int allocSmall(int width, int height, uint32_t format, YImage* img);
    // Fills one LightParams record from the positions, the rotation and the shared values.
    int fillLightParams(bool spot);
    // The model matrix applied to (x, y, z, 1), with y turned into WIN_H - y.
    std::vector<float> toWindow(float x, float y, float z) const;
    // Outline point 101 of the first face (the nose tip) in the upright frame, where the face
    // rectangles and the model matrix are; 3 without such a point.
    int noseTipUpright(float* x, float* y) const;
    // Point and spot light placed in front of the upright nose tip; the cut-offs are left as they are.
    int placeLightsAtOutlinePoint();
    // Both intensity bounds of a light layer over an image (both 0 when the layer is declined).
    void intensityBounds(const YImage& image, const YImage& light, const YImage& mask, float saturationRatio,
                         float* intensityS, float* intensityB) const;
    // The spot layer's two bounds over mStage1 under the face mask, with the stage-2 log lines of
    // `caller`.
    void spotBounds(const char* caller, float* intensityS2, float* intensityB2) const;
    // mStage1 = the small source plus the point layer at mLightIntensity1 under the body mask.
    int makeStage1();
    // Turns the device layers and the blend mask back into the frame's orientation and blends them
    // into the result planes: both layers (V1) or the point layer alone (V2).
    int rotateAndBlend(bool bothLayers);
    // The checks shared by every stage 2, and those of stage 1 (the face mask too when asked).
    int checkStage2Inputs() const;
    int checkStage1Inputs(bool withFaceMask) const;
    // Stage 1's checks, then the configuration's three ratios and the boundary it names.
    int startStage1(bool withFaceMask, float RelightConfig::*boundary);
    // Stores the render object and the request after their checks (the start of every init).
    int bindRequest(RelightRender* render, Ph4xRelightProcessParam* paramProc);
    // One layer drawn by the point program with the point or the spot light's values (no cone).
    int drawWithPointProgram(bool spotLayer);
    // The point pass, then the spot pass (the virtual ones), under a trace scope of the given name.
    int renderPasses(const char* scopeName);
    // A warning, once per render object, when the spot light's two cut-off cosines are equal: the cone
    // program then lights only its axis (the table's LIGHT_POSITION and LIGHT_TARGET_POSITION are one
    // point, which gives the default style cut-offs of 0; the strong style computes none).
    void warnFlatSpotCone() const;
};

#endif
