// The classifier's inputs painted from the synthetic portrait: a square upright source, its albedo
// and normal maps and the body and skin masks, the face lit by one directional light.
//
// The face is a sphere over the portrait's face ellipse: at face coordinates (u, v) (u to the right,
// v down, both -1 to 1 over the ellipse) the normal is (u, v, sqrt(1 - u^2 - v^2)). The source is the
// albedo times ambient + diffuse * max(0, n . L), brightened around the point of the face whose normal
// is L (the highlight) by up to `highlight` levels, which falls off over `spotRadius` in face units.
#ifndef TESTS_CLASSIFY_LIT_PORTRAIT_H
#define TESTS_CLASSIFY_LIT_PORTRAIT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "portrait_fixture.h"
#include "ydk_types.h"

namespace classifytest {

struct Lighting {
    float lx = 0.f, ly = -0.3f, lz = 0.95f;  // towards the light (normalised when painted)
    float ambient = 0.72f;
    float diffuse = 0.28f;
    float highlight = 40.f;   // added at the highlight centre, each channel limited to `ceiling`
    float ceiling = 240.f;
    float spotRadius = 0.22f;
    // When set, the normals under the highlight point this way instead (degrees of yaw, no pitch).
    bool overrideSpotNormal = false;
    float spotNormalYawDeg = 0.f;
    // Highlight centre in face coordinates; by default where the sphere's normal is L.
    bool spotAt = false;
    float spotU = 0.f, spotV = 0.f;
};

class LitPortrait {
public:
    LitPortrait(const zelo_test::SyntheticPortrait& p, int side, const Lighting& light) : mSide(side) {
        mSrc.assign(static_cast<size_t>(side) * side * 3, 0);
        mAlbedo.assign(mSrc.size(), 0);
        mNormal.assign(mSrc.size(), 0);
        mBody.assign(static_cast<size_t>(side) * side, 0);
        mSkin.assign(mBody.size(), 0);
        float lx = light.lx, ly = light.ly, lz = light.lz;
        const float ln = std::sqrt(lx * lx + ly * ly + lz * lz);
        lx /= ln, ly /= ln, lz /= ln;
        const float su = light.spotAt ? light.spotU : lx;
        const float sv = light.spotAt ? light.spotV : ly;
        const float sx = static_cast<float>(p.uprightWidth()) / side;
        const float sy = static_cast<float>(p.uprightHeight()) / side;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const float ux = (x + 0.5f) * sx;
                const float uy = (y + 0.5f) * sy;
                const zelo_test::Region r = p.regionAt(ux, uy);
                const size_t i = static_cast<size_t>(y) * side + x;
                const float u = (ux - p.faceCx()) / p.faceA();
                const float v = (uy - p.faceCy()) / p.faceB();
                const bool face = u * u + v * v < 1.f && r != zelo_test::Region::Background &&
                                  r != zelo_test::Region::Hair && r != zelo_test::Region::Neck &&
                                  r != zelo_test::Region::Torso;
                float n[3] = {0.f, 0.f, 1.f};
                if (face) n[0] = u, n[1] = v, n[2] = std::sqrt(std::max(0.f, 1.f - u * u - v * v));
                const float du = (u - su) / light.spotRadius, dv = (v - sv) / light.spotRadius;
                const float spot = face ? std::max(0.f, 1.f - (du * du + dv * dv)) : 0.f;
                if (spot > 0.f && light.overrideSpotNormal) {
                    const float a = light.spotNormalYawDeg * 3.14159265f / 180.f;
                    n[0] = std::sin(a), n[1] = 0.f, n[2] = std::cos(a);
                }
                const uint8_t* alb = albedoOf(r);
                const float shade =
                    face ? light.ambient + light.diffuse * std::max(0.f, n[0] * lx + n[1] * ly + n[2] * lz) : 1.f;
                for (int c = 0; c < 3; ++c) {
                    mAlbedo[i * 3 + c] = alb[c];
                    const float s = std::min(alb[c] * shade + light.highlight * spot, std::max<float>(light.ceiling, alb[c]));
                    mSrc[i * 3 + c] = static_cast<uint8_t>(std::min(255.f, s));
                    mNormal[i * 3 + c] = static_cast<uint8_t>(std::lround((n[c] + 1.f) * 0.5f * 255.f));
                }
                mBody[i] = r != zelo_test::Region::Background ? 255 : 0;
                mSkin[i] = r == zelo_test::Region::Skin ? 255 : 0;
            }
        }
    }

    YImage src() { return rgb(mSrc); }
    YImage albedo() { return rgb(mAlbedo); }
    YImage normal() { return rgb(mNormal); }
    YImage body() { return gray(mBody); }
    YImage skin() { return gray(mSkin); }
    int side() const { return mSide; }

private:
    static const uint8_t* albedoOf(zelo_test::Region r) {
        static const uint8_t kSkin[3] = {200, 150, 130}, kBrow[3] = {70, 50, 40}, kEye[3] = {60, 50, 50},
                             kMouth[3] = {160, 80, 80}, kHair[3] = {50, 40, 30}, kNeck[3] = {190, 140, 120},
                             kTorso[3] = {60, 80, 120}, kBack[3] = {120, 120, 120};
        switch (r) {
            case zelo_test::Region::Skin: return kSkin;
            case zelo_test::Region::Brow: return kBrow;
            case zelo_test::Region::Eye: return kEye;
            case zelo_test::Region::Mouth: return kMouth;
            case zelo_test::Region::Hair: return kHair;
            case zelo_test::Region::Neck: return kNeck;
            case zelo_test::Region::Torso: return kTorso;
            default: return kBack;
        }
    }
    YImage rgb(std::vector<uint8_t>& bytes) const { return image(bytes, kYIFormatR8G8B8, mSide * 3); }
    YImage gray(std::vector<uint8_t>& bytes) const { return image(bytes, kYIFormatGray, mSide); }
    YImage image(std::vector<uint8_t>& bytes, uint32_t format, int stride) const {
        YImage img;
        std::memset(&img, 0, sizeof(img));
        img.format = format;
        img.width = mSide;
        img.height = mSide;
        img.data[0] = bytes.data();
        img.stride[0] = stride;
        return img;
    }

    int mSide;
    std::vector<uint8_t> mSrc, mAlbedo, mNormal, mBody, mSkin;
};

}  // namespace classifytest

#endif
