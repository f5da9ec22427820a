/*
 * Draws a test portrait from one set of ellipses and bands in upright coordinates, so the pixels,
 * masks, landmarks and face rectangles agree with one another. The constructor checks the spec,
 * lays out the faces, then fills the buffers and the process record. Painting maps each frame or
 * mask pixel to its upright point and asks regionAt what lies there, while landmarks and
 * rectangles go the opposite way through uprightToFrame. The record holds raw pointers into the
 * member vectors, so a vector that reallocates later leaves the record pointing at its old
 * storage.
 */
#include "portrait_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zelo_test {
namespace {

constexpr float kPi = 3.14159265358979f;

// A feature ellipse in face-relative units.
struct Feature {
    // Centre and half axes, with the face ellipse as the unit circle and v growing downwards. In
    // an unrotated 640x480 frame the first face has half axes 96 and 124.8, so an eye's half width
    // of 0.22 is about 21 pixels.
    float cu, cv, au, av;
};
constexpr Feature kBrowL{-0.42f, -0.42f, 0.26f, 0.08f};
constexpr Feature kBrowR{0.42f, -0.42f, 0.26f, 0.08f};
constexpr Feature kEyeL{-0.40f, -0.17f, 0.22f, 0.10f};
constexpr Feature kEyeR{0.40f, -0.17f, 0.22f, 0.10f};
// The nose and the inner mouth shape only the outline: regionAt doesn't test them, so the nose is
// painted as plain skin and the inner mouth as mouth.
constexpr Feature kNose{0.f, 0.12f, 0.12f, 0.18f};
constexpr Feature kMouth{0.f, 0.50f, 0.32f, 0.11f};
constexpr Feature kMouthInner{0.f, 0.50f, 0.20f, 0.05f};

// Normalises the offset by the half axes, so the ellipse's rim is at distance 1 and counts as
// inside.
bool inside(const Feature& f, float u, float v) {
    const float du = (u - f.cu) / f.au;
    const float dv = (v - f.cv) / f.av;
    return du * du + dv * dv <= 1.f;
}

struct Yuv {
    uint8_t y, u, v;
};

// Limits the value before the cast, since converting an out-of-range float to uint8_t is
// undefined; the fraction is dropped.
uint8_t clampByte(float v) { return static_cast<uint8_t>(std::min(std::max(v, 0.f), 255.f)); }

// Ends the whole process, so a test can't go on with a portrait built from a bad spec.
void fail(const char* what) {
    std::fprintf(stderr, "SyntheticPortrait: %s\n", what);
    std::abort();
}

}  // namespace

SyntheticPortrait::SyntheticPortrait(const PortraitSpec& spec) : mSpec(spec) {
    // Both sides must be even because the chroma plane holds one pair of bytes per 2x2 block of
    // pixels.
    if (mSpec.width < 16 || mSpec.height < 16 || (mSpec.width & 1) || (mSpec.height & 1)) fail("frame size");
    if (mSpec.format != kYIFormatNV12 && mSpec.format != kYIFormatNV21) fail("frame format");
    if (mSpec.maskWidth <= 0) mSpec.maskWidth = mSpec.width / 2;
    if (mSpec.maskHeight <= 0) mSpec.maskHeight = mSpec.height / 2;
    if (mSpec.numFaces < 0 || mSpec.rowPadding < 0) fail("face count or padding");
    // Geometry comes first: painting and the landmarks read mFaces, and the background shade
    // divides by mUprightW.
    buildGeometry();
    paintFrame();
    paintMasks();
    buildFaces();
}

void SyntheticPortrait::buildGeometry() {
    const int r = mSpec.rotation;
    const bool quarter = (r == 90 || r == 270);
    mUprightW = quarter ? mSpec.height : mSpec.width;
    mUprightH = quarter ? mSpec.width : mSpec.height;
    const float s = static_cast<float>(std::min(mUprightW, mUprightH));
    const float uw = static_cast<float>(mUprightW);
    const float uh = static_cast<float>(mUprightH);
    mFaces.clear();
    mFaces.push_back(Face{0.5f * uw, 0.40f * uh, 0.20f * s, 0.26f * s});
    // The first face is laid out even when numFaces is 0, so a record reporting no faces still
    // comes with a painted portrait. Each further face sits 20% of the height below the previous
    // one: centres at 0.12, 0.32, 0.52 and so on.
    for (int i = 1; i < std::max(mSpec.numFaces, 1); ++i) {
        mFaces.push_back(Face{0.86f * uw, (0.12f + 0.20f * static_cast<float>(i - 1)) * uh, 0.06f * s, 0.08f * s});
    }
}

// Exact inverse of uprightToFrame; the two switches must change together. With a 640x480 frame at
// 90, frame corner (0, 0) becomes upright (480, 0), the top right corner, and the inverse gives
// (0, 0) back. Rotations without a case, 360 among them, leave the point as it is.
void SyntheticPortrait::frameToUpright(float fx, float fy, float& ux, float& uy) const {
    const float w = static_cast<float>(mSpec.width);
    const float h = static_cast<float>(mSpec.height);
    switch (mSpec.rotation) {
        case 90: ux = h - fy; uy = fx; break;
        case 180: ux = w - fx; uy = h - fy; break;
        case 270: ux = fy; uy = w - fx; break;
        default: ux = fx; uy = fy; break;
    }
}

void SyntheticPortrait::uprightToFrame(float ux, float uy, float& fx, float& fy) const {
    const float w = static_cast<float>(mSpec.width);
    const float h = static_cast<float>(mSpec.height);
    switch (mSpec.rotation) {
        case 90: fx = uy; fy = h - ux; break;
        case 180: fx = w - ux; fy = h - uy; break;
        case 270: fx = w - uy; fy = ux; break;
        default: fx = ux; fy = uy; break;
    }
}

void SyntheticPortrait::faceCoords(size_t i, float ux, float uy, float& u, float& v) const {
    u = (ux - mFaces[i].cx) / mFaces[i].a;
    v = (uy - mFaces[i].cy) / mFaces[i].b;
}

Region SyntheticPortrait::regionAt(float ux, float uy) const {
    // All face ellipses are tested before any hair, neck or torso, so another face's hair can't
    // cover a face. Inside a face the features come before the skin that surrounds them.
    for (size_t i = 0; i < mFaces.size(); ++i) {
        float u, v;
        faceCoords(i, ux, uy, u, v);
        if (u * u + v * v <= 1.f) {
            if (inside(kBrowL, u, v) || inside(kBrowR, u, v)) return Region::Brow;
            if (inside(kEyeL, u, v) || inside(kEyeR, u, v)) return Region::Eye;
            if (inside(kMouth, u, v)) return Region::Mouth;
            return Region::Skin;
        }
    }
    for (size_t i = 0; i < mFaces.size(); ++i) {
        float u, v;
        faceCoords(i, ux, uy, u, v);
        // The neck is tested before the torso because they overlap between v = 1.25 and 1.35. Its
        // upper part, from v = 0.75, shows only outside the face ellipse, which has already
        // returned.
        if (std::fabs(u) <= 0.42f && v >= 0.75f && v <= 1.35f) return Region::Neck;
        // The hair ellipse is centred above the face centre and reaches up to v = -0.45 - 0.78 =
        // -1.23; the v < 0.1 test cuts off its lower end, leaving a cap around the forehead.
        const float hu = u / 1.15f;
        const float hv = (v + 0.45f) / 0.78f;
        if (v < 0.1f && hu * hu + hv * hv <= 1.f) return Region::Hair;
        if (i == 0 && v >= 1.25f && std::fabs(u) <= 2.3f) return Region::Torso;
    }
    return Region::Background;
}

Region SyntheticPortrait::regionAtFramePixel(int x, int y) const {
    float ux, uy;
    // The half pixel samples the centre, which keeps turned coordinates inside the image: at 180
    // degrees pixel 0 maps to w - 0.5, within the last pixel, where a bare 0 would give w, just
    // outside.
    frameToUpright(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, ux, uy);
    return regionAt(ux, uy);
}

void SyntheticPortrait::paintFrame() {
    const int w = mSpec.width;
    const int h = mSpec.height;
    const int pad = mSpec.rowPadding;
    for (Plane* p : {&mSrcY, &mDstY}) {
        p->stride = w + pad;
        p->bytes.assign(static_cast<size_t>(p->stride) * static_cast<size_t>(h), 0);
    }
    // A chroma row takes as many bytes as a luma row, w / 2 pairs of two, but there are half as
    // many rows.
    for (Plane* p : {&mSrcUV, &mDstUV}) {
        p->stride = w + pad;
        p->bytes.assign(static_cast<size_t>(p->stride) * static_cast<size_t>(h / 2), 0);
    }
    // Covers the row padding as well, which dstUntouched relies on.
    std::fill(mDstY.bytes.begin(), mDstY.bytes.end(), mSpec.dstFill);
    std::fill(mDstUV.bytes.begin(), mDstUV.bytes.end(), mSpec.dstFill);

    auto colour = [&](float ux, float uy) -> Yuv {
        const Region r = regionAt(ux, uy);
        switch (r) {
            case Region::Torso: return {95, 150, 110};
            case Region::Neck: return {140, 112, 148};
            case Region::Hair: return {35, 126, 132};
            case Region::Brow: return {50, 124, 134};
            case Region::Eye: return {60, 128, 128};
            case Region::Mouth: return {105, 115, 175};
            case Region::Skin: {
                float u, v;
                // Shading is measured from the first face: luma falls from 175 at its centre to
                // 140 at its rim. The cap at 1 gives skin outside that ellipse, as on the smaller
                // faces, a flat 140.
                faceCoords(0, ux, uy, u, v);
                return {clampByte(175.f - 35.f * std::min(u * u + v * v, 1.f)), 110, 152};
            }
            case Region::Background:
            // Luma climbs from 60 to 110 from left to right of the upright image, for example 85
            // in the middle, so the gradient turns with the content.
            default: return {clampByte(60.f + 50.f * ux / static_cast<float>(mUprightW)), 124, 132};
        }
    };

    const bool nv21 = mSpec.format == kYIFormatNV21;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = &mSrcY.bytes[static_cast<size_t>(y) * static_cast<size_t>(mSrcY.stride)];
        for (int x = 0; x < w; ++x) {
            float ux, uy;
            frameToUpright(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, ux, uy);
            row[x] = colour(ux, uy).y;
        }
    }
    for (int by = 0; by < h / 2; ++by) {
        uint8_t* row = &mSrcUV.bytes[static_cast<size_t>(by) * static_cast<size_t>(mSrcUV.stride)];
        for (int bx = 0; bx < w / 2; ++bx) {
            float ux, uy;
            // 2 * bx + 1 is the shared corner of the four luma pixels, the centre of their 2x2
            // block, so no half pixel is added.
            frameToUpright(static_cast<float>(2 * bx + 1), static_cast<float>(2 * by + 1), ux, uy);
            const Yuv c = colour(ux, uy);
            // NV21 stores V before U, NV12 U before V.
            row[2 * bx] = nv21 ? c.v : c.u;
            row[2 * bx + 1] = nv21 ? c.u : c.v;
        }
    }

    auto frame = [&](Plane& py, Plane& puv) {
        YImage img{};
        img.format = mSpec.format;
        img.width = w;
        img.height = h;
        img.data[0] = py.bytes.data();
        img.data[1] = puv.bytes.data();
        img.stride[0] = py.stride;
        img.stride[1] = puv.stride;
        return img;
    };
    mParam.srcImg.image = frame(mSrcY, mSrcUV);
    mParam.dstImg.image = frame(mDstY, mDstUV);
}

// Starts with every byte at 255, meaning no subject; paintMasks then clears the subject's pixels.
// The image points into p, so p must keep its storage while the image is in use.
YImage SyntheticPortrait::makeGray(Plane& p, int w, int h) {
    p.stride = w + mSpec.rowPadding;
    p.bytes.assign(static_cast<size_t>(p.stride) * static_cast<size_t>(h), 255);
    YImage img{};
    img.format = kYIFormatGray;
    img.width = w;
    img.height = h;
    img.data[0] = p.bytes.data();
    img.stride[0] = p.stride;
    return img;
}

void SyntheticPortrait::paintMasks() {
    const int mw = mSpec.maskWidth;
    const int mh = mSpec.maskHeight;
    mParam.maskBody = makeGray(mBody, mw, mh);
    mParam.maskSkin = makeGray(mSkin, mw, mh);
    mParam.maskHair = makeGray(mHair, mw, mh);
    // Scales mask pixel centres to frame coordinates, separately per axis since the mask may have
    // other proportions. At 640 over 320 the factor is 2, and mask pixel 0 samples frame position
    // 1.0.
    const float sx = static_cast<float>(mSpec.width) / static_cast<float>(mw);
    const float sy = static_cast<float>(mSpec.height) / static_cast<float>(mh);
    for (int y = 0; y < mh; ++y) {
        for (int x = 0; x < mw; ++x) {
            float ux, uy;
            frameToUpright((static_cast<float>(x) + 0.5f) * sx, (static_cast<float>(y) + 0.5f) * sy, ux, uy);
            const Region r = regionAt(ux, uy);
            // One offset serves all three masks because makeGray gave them the same width and
            // padding, hence the same stride.
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(mBody.stride) + static_cast<size_t>(x);
            // The host marks the subject with 0.
            if (r != Region::Background) mBody.bytes[at] = 0;
            if (r == Region::Skin || r == Region::Brow || r == Region::Eye || r == Region::Mouth || r == Region::Neck)
                mSkin.bytes[at] = 0;
            if (r == Region::Hair) mHair.bytes[at] = 0;
        }
    }
}

// Floors to the pixel containing the point, then clamps, because a point on the far edge, such as
// x = width, would otherwise lie one pixel outside the frame.
YPoint SyntheticPortrait::framePoint(float ux, float uy) const {
    float fx, fy;
    uprightToFrame(ux, uy, fx, fy);
    const int x = std::min(std::max(static_cast<int>(std::floor(fx)), 0), mSpec.width - 1);
    const int y = std::min(std::max(static_cast<int>(std::floor(fy)), 0), mSpec.height - 1);
    return YPoint{x, y};
}

void SyntheticPortrait::buildFaces() {
    const Face& f = mFaces[0];
    auto at = [&](float u, float v) { return framePoint(f.cx + f.a * u, f.cy + f.b * v); };
    auto ring = [&](const Feature& e, int n) {
        for (int k = 0; k < n; ++k) {
            const float t = 2.f * kPi * static_cast<float>(k) / static_cast<float>(n);
            // With v pointing down, a growing angle runs clockwise from the rightmost point.
            mOutline.push_back(at(e.cu + e.au * std::cos(t), e.cv + e.av * std::sin(t)));
        }
    };
    mOutline.clear();
    for (int k = 0; k <= 18; ++k) {  // 0..18
        // The angle falls from pi to 0: k = 0 gives (-1, 0), the left temple, k = 9 gives (0, 1),
        // the chin, and k = 18 gives (1, 0), the right temple.
        const float t = kPi - kPi * static_cast<float>(k) / 18.f;
        mOutline.push_back(at(std::cos(t), std::sin(t)));
    }
    ring(kBrowL, 10);        // 19..28
    ring(kBrowR, 10);        // 29..38
    ring(kEyeL, 12);         // 39..50
    ring(kEyeR, 12);         // 51..62
    ring(kNose, 12);         // 63..74
    ring(kMouth, 12);        // 75..86
    ring(kMouthInner, 8);    // 87..94
    mOutline.push_back(at(kEyeL.cu, kEyeL.cv));    // 95
    mOutline.push_back(at(kEyeR.cu, kEyeR.cv));    // 96
    mOutline.push_back(at(kBrowL.cu, kBrowL.cv));  // 97
    mOutline.push_back(at(kBrowR.cu, kBrowR.cv));  // 98
    mOutline.push_back(at(-0.08f, 0.26f));         // 99
    mOutline.push_back(at(0.08f, 0.26f));          // 100
    mOutline.push_back(at(0.f, 0.22f));            // 101
    mOutline.push_back(at(0.f, 1.f));              // 102
    // At least 103 points are stored even if the spec asks for fewer; the record still reports the
    // requested count. For 127, k runs from 0 to 23 and spans the forehead from temple to temple;
    // larger counts repeat that arc.
    for (int k = 0; mOutline.size() < std::max<uint32_t>(mSpec.outlinePoints, 103); ++k) {  // 103..
        const float t = kPi + kPi * static_cast<float>(k % 24) / 23.f;
        mOutline.push_back(at(std::cos(t), std::sin(t)));
    }

    mRects.clear();
    mPoses.clear();
    mConfidences.clear();
    for (size_t i = 0; i < mFaces.size(); ++i) {
        const Face& g = mFaces[i];
        float x0, y0, x1, y1;
        uprightToFrame(g.cx - g.a, g.cy - g.b, x0, y0);
        uprightToFrame(g.cx + g.a, g.cy + g.b, x1, y1);
        // Turning the frame can swap the corners' order, so the sides are sorted again. For a
        // 640x480 frame at 90, the first face's corners map to y = 336 and y = 144, and the top
        // must be 144.
        const float l = std::max(std::min(x0, x1), 0.f);
        const float t = std::max(std::min(y0, y1), 0.f);
        const float r = std::min(std::max(x0, x1), static_cast<float>(mSpec.width - 1));
        const float b = std::min(std::max(y0, y1), static_cast<float>(mSpec.height - 1));
        mRects.insert(mRects.end(), {static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r),
                                     static_cast<int32_t>(b)});
        if (i == 0) {
            mPoses.insert(mPoses.end(), {mSpec.poses[0], mSpec.poses[1], mSpec.poses[2]});
        } else {
            mPoses.insert(mPoses.end(), {0.f, 0.f, 0.f});
        }
        mConfidences.push_back(0.98f);
    }

    Ph4xRelightFaces& faces = mParam.faces;
    // Taken from the spec, not from mFaces, so it can be 0 while the arrays hold one face.
    faces.numFaceDetected = mSpec.numFaces;
    faces.numCoordsOutline = mSpec.outlinePoints;
    // The pointers are taken only now, after the last push_back, because growth could have moved
    // the storage.
    faces.outlines = mOutline.data();
    faces.confidences = mConfidences.data();
    faces.poses = mPoses.data();
    faces.rects = mRects.data();
    mParam.rotation = mSpec.rotation;
}

// Checking the padding also reveals writes past a row's end. A write that happens to store dstFill
// itself goes unnoticed.
bool SyntheticPortrait::dstUntouched() const {
    auto all = [&](const Plane& p) {
        return std::all_of(p.bytes.begin(), p.bytes.end(), [&](uint8_t v) { return v == mSpec.dstFill; });
    };
    return all(mDstY) && all(mDstUV);
}

// Compares w bytes per row in both planes, as a chroma row also fills w bytes, and steps by each
// plane's own stride.
bool SyntheticPortrait::dstEqualsSrc() const {
    const int w = mSpec.width;
    auto same = [&](const Plane& a, const Plane& b, int rows) {
        for (int y = 0; y < rows; ++y) {
            if (!std::equal(a.bytes.begin() + static_cast<long>(y) * a.stride,
                            a.bytes.begin() + static_cast<long>(y) * a.stride + w,
                            b.bytes.begin() + static_cast<long>(y) * b.stride))
                return false;
        }
        return true;
    };
    return same(mSrcY, mDstY, mSpec.height) && same(mSrcUV, mDstUV, mSpec.height / 2);
}

}  // namespace zelo_test
