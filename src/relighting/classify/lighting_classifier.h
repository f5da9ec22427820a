// Classification of the existing lighting of a face into the adaptive style to render.
#ifndef RELIGHTING_CLASSIFY_LIGHTING_CLASSIFIER_H
#define RELIGHTING_CLASSIFY_LIGHTING_CLASSIFIER_H

#include <string>

#include "gm/coordinate2.h"
#include "ydk_types.h"

// Classification request for the first face: its three pose angles in degrees (the second is the
// yaw) and its rectangle in frame pixels.
struct ClassifyRequest {
    float pose[3] = {0.0f, 0.0f, 0.0f};
    Rect faceRect;
};

class LightingClassifier {
public:
    explicit LightingClassifier(void* memHandle);
    ~LightingClassifier();
    LightingClassifier(const LightingClassifier&) = delete;
    LightingClassifier& operator=(const LightingClassifier&) = delete;

    // src, albedo, normal: R8G8B8; maskBody, maskSkin: gray.
    int init(const YImage& src, const YImage& albedo, const YImage& normal, const YImage& maskBody,
             const YImage& maskSkin);
    int classify(const ClassifyRequest& request);
    // "butterfly", "rembrandt", "default" or "strong" after a successful classify.
    std::string getLightingType() const;
    // Direction of the existing key light, radians.
    float getDiffuseYaw() const;
    float getDiffusePitch() const;

private:
    [[maybe_unused]] void* mMemHandle;
    std::string mLightingType;
    float mDiffuseYaw = 0.0f;
    float mDiffusePitch = 0.0f;
};

#endif
