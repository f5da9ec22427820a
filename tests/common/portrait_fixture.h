// Synthetic portrait frame for the pipeline tests: an NV12 or NV21 frame with a face, hair, neck and
// torso over a background, the three host masks, the first face's outline (103 or 127 points), poses,
// confidences and face rectangles, and a destination frame filled with a marker value.
//
// Host conventions reproduced here:
// - Masks mark the subject with 0 and the rest with 255 (the library inverts them).
// - `rotation` r means the frame must be turned by -r degrees to be upright (as the flow does it):
//   the content is drawn upright and then laid into the frame turned by +r (90 = counter-clockwise).
// - Outline points and face rectangles are in frame pixels (the frame as received).
//
// Outline landmarks (indices valid for both outline sizes; "left" is the image's left when upright):
//   0..18   jaw line, left temple over the chin to the right temple
//   19..28  left eyebrow (ring of 10)      29..38  right eyebrow (ring of 10)
//   39..50  left eye (ring of 12)          51..62  right eye (ring of 12)
//   63..74  nose (ring of 12)              75..86  mouth, outer ring of 12
//   87..94  mouth, inner ring of 8         95, 96  eye centres      97, 98 eyebrow centres
//   99, 100 nostrils                       101     nose tip         102    chin
//   103..126 (127-point outline only) forehead arc from the left temple to the right one
// Rings start at the feature's rightmost point and run clockwise on the upright image, so the
// midpoints of points 42 and 48, 54 and 60, 22 and 26, 31 and 37, 78 and 84 lie inside their feature.
#ifndef ZELO_TESTS_PORTRAIT_FIXTURE_H
#define ZELO_TESTS_PORTRAIT_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelo_ph4x_relight.h"

namespace zelo_test {

struct PortraitSpec {
    int width = 640;  // the frame as received; even
    int height = 480;
    uint32_t format = kYIFormatNV21;
    int rotation = 0;           // 0, 90, 180, 270 or 360; other values only go into the record
    uint32_t outlinePoints = 103;  // 103 or 127; other counts give a record for the pass-through paths
    int maskWidth = 0;          // 0: half the frame's width
    int maskHeight = 0;         // 0: half the frame's height
    int numFaces = 1;           // faces after the first are small ones at the upper right
    float poses[3] = {0.f, 0.f, 0.f};  // the first face's angles in degrees; poses[1] is the yaw
    int rowPadding = 0;         // bytes after every row of the frames and the masks
    uint8_t dstFill = 0x5A;     // every byte of the destination's planes
};

// What an upright point of the portrait shows.
enum class Region { Background, Torso, Neck, Hair, Skin, Brow, Eye, Mouth };

class SyntheticPortrait {
public:
    explicit SyntheticPortrait(const PortraitSpec& spec = PortraitSpec());
    SyntheticPortrait(const SyntheticPortrait&) = delete;
    SyntheticPortrait& operator=(const SyntheticPortrait&) = delete;

    const PortraitSpec& spec() const { return mSpec; }
    // The process record; its pointers refer to this object's buffers.
    Ph4xRelightProcessParam& param() { return mParam; }

    YImage& src() { return mParam.srcImg.image; }
    YImage& dst() { return mParam.dstImg.image; }
    YImage& maskBody() { return mParam.maskBody; }
    YImage& maskSkin() { return mParam.maskSkin; }
    YImage& maskHair() { return mParam.maskHair; }
    std::vector<YPoint>& outline() { return mOutline; }
    std::vector<int32_t>& rects() { return mRects; }  // left, top, right, bottom per face
    std::vector<float>& poses() { return mPoses; }

    // True while every byte of the destination's planes (padding included) still holds dstFill.
    bool dstUntouched() const;
    // True when the destination's pixels equal the source's (padding not compared).
    bool dstEqualsSrc() const;

    // Upright image size, and the mapping of continuous coordinates (pixel i covers [i, i + 1))
    // between the frame and the upright image.
    int uprightWidth() const { return mUprightW; }
    int uprightHeight() const { return mUprightH; }
    void frameToUpright(float fx, float fy, float& ux, float& uy) const;
    void uprightToFrame(float ux, float uy, float& fx, float& fy) const;

    // What the upright point (ux, uy) shows.
    Region regionAt(float ux, float uy) const;
    // What frame pixel (x, y) shows (its centre).
    Region regionAtFramePixel(int x, int y) const;
    // The first face in upright pixels: centre and half axes of its ellipse.
    float faceCx() const { return mFaces[0].cx; }
    float faceCy() const { return mFaces[0].cy; }
    float faceA() const { return mFaces[0].a; }
    float faceB() const { return mFaces[0].b; }

private:
    struct Face {
        float cx, cy, a, b;
    };
    struct Plane {
        std::vector<uint8_t> bytes;
        int32_t stride = 0;
    };

    void buildGeometry();
    void paintFrame();
    void paintMasks();
    void buildFaces();
    YImage makeGray(Plane& p, int w, int h);
    // Face-relative coordinates of an upright point for face i: u = (x - cx) / a, v = (y - cy) / b.
    void faceCoords(size_t i, float ux, float uy, float& u, float& v) const;
    YPoint framePoint(float ux, float uy) const;

    PortraitSpec mSpec;
    int mUprightW = 0;
    int mUprightH = 0;
    std::vector<Face> mFaces;

    Plane mSrcY, mSrcUV, mDstY, mDstUV, mBody, mSkin, mHair;
    std::vector<YPoint> mOutline;
    std::vector<int32_t> mRects;
    std::vector<float> mPoses;
    std::vector<float> mConfidences;
    Ph4xRelightProcessParam mParam{};
};

}  // namespace zelo_test

#endif
