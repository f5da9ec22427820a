// The synthetic portrait keeps the promises later tests rely on.
#include <gtest/gtest.h>

#include "portrait_fixture.h"

namespace {

using zelo_test::PortraitSpec;
using zelo_test::Region;
using zelo_test::SyntheticPortrait;

// Outline index pairs whose midpoints seed the feature fills, with the feature they must hit.
struct Seed {
    // Both indices must stay below 103, the smaller outline size used here; the largest in the
    // table is 84, so the same pairs serve both sizes.
    int a, b;
    Region region;
};
const Seed kSeeds[] = {{42, 48, Region::Eye}, {54, 60, Region::Eye}, {22, 26, Region::Brow},
                       {31, 37, Region::Brow}, {78, 84, Region::Mouth}};

TEST(PortraitFixtureTest, LandmarksSitOnTheirFeaturesInEveryRotation) {
    for (int rotation : {0, 90, 180, 270}) {
        for (uint32_t n : {103u, 127u}) {
            PortraitSpec spec;
            spec.rotation = rotation;
            spec.outlinePoints = n;
            SyntheticPortrait p(spec);
            // An assertion rather than an expectation, because the seed loop below indexes the
            // outline without a bounds check.
            ASSERT_EQ(p.outline().size(), n);
            for (const Seed& s : kSeeds) {
                const YPoint& a = p.outline()[static_cast<size_t>(s.a)];
                const YPoint& b = p.outline()[static_cast<size_t>(s.b)];
                // The midpoint is in frame pixels, so the lookup has to undo the rotation before
                // it can name a region.
                EXPECT_EQ(p.regionAtFramePixel((a.x + b.x) / 2, (a.y + b.y) / 2), s.region)
                    << "rotation " << rotation << " seed " << s.a << "/" << s.b;
            }
            // The rectangle holds the face and lies inside the frame.
            const auto& r = p.rects();
            // One face gives four values, used below as left, top, right and bottom. The strict
            // upper checks treat right and bottom as the last pixel inside the frame.
            ASSERT_EQ(r.size(), 4u);
            EXPECT_GE(r[0], 0);
            EXPECT_GE(r[1], 0);
            EXPECT_LT(r[2], spec.width);
            EXPECT_LT(r[3], spec.height);
            for (const YPoint& q : p.outline()) {
                // One pixel of slack on each side lets the rectangle and the outline round
                // differently.
                EXPECT_GE(q.x, r[0] - 1);
                EXPECT_LE(q.x, r[2] + 1);
                EXPECT_GE(q.y, r[1] - 1);
                EXPECT_LE(q.y, r[3] + 1);
            }
        }
    }
}

TEST(PortraitFixtureTest, MasksUseTheHostPolarity) {
    SyntheticPortrait p;
    const YImage& body = p.maskBody();
    const YImage& skin = p.maskSkin();
    const YImage& hair = p.maskHair();
    // Rows are stepped by stride, not width, so the lookup also holds for padded rows.
    auto at = [](const YImage& m, int x, int y) { return m.data[0][y * m.stride[0] + x]; };
    // Mask (x, y) covers frame pixels (2x, 2y) to (2x + 1, 2y + 1) at the default half size.
    int subject = 0;
    for (int y = 0; y < body.height; ++y) {
        for (int x = 0; x < body.width; ++x) {
            float ux, uy;
            // The region is sampled at the centre of the 2x2 frame block: mask x = 10 covers frame
            // columns 20 and 21, which span 20.0 to 22.0, so the sample is at 21.0.
            p.frameToUpright(2.f * static_cast<float>(x) + 1.f, 2.f * static_cast<float>(y) + 1.f, ux, uy);
            const Region r = p.regionAt(ux, uy);
            ASSERT_EQ(at(body, x, y), r == Region::Background ? 255 : 0);
            // Eyes, brows, mouth and neck count as skin here, while hair does not. In the three
            // masks 0 marks the wanted region and 255 the rest.
            const bool isSkin = r == Region::Skin || r == Region::Eye || r == Region::Brow || r == Region::Mouth ||
                                r == Region::Neck;
            ASSERT_EQ(at(skin, x, y), isSkin ? 0 : 255);
            ASSERT_EQ(at(hair, x, y), r == Region::Hair ? 0 : 255);
            subject += r != Region::Background;
        }
    }
    // Guards against an empty portrait, for which the comparisons above would hold without testing
    // anything.
    EXPECT_GT(subject, body.width * body.height / 10);
    EXPECT_TRUE(p.dstUntouched());
    // Source and destination must differ at the start, or a pass-through copy could not be told
    // from an untouched destination.
    EXPECT_FALSE(p.dstEqualsSrc());
    // The face covers well over 1.5 percent of the frame.
    const auto& r = p.rects();
    EXPECT_GT(static_cast<double>(r[2] - r[0]) * (r[3] - r[1]) / (640.0 * 480.0), 0.1);
}

TEST(PortraitFixtureTest, RecordDescribesTheFrame) {
    PortraitSpec spec;
    spec.format = kYIFormatNV12;
    spec.numFaces = 2;
    spec.rowPadding = 3;
    spec.poses[1] = 30.f;
    spec.rotation = 270;
    SyntheticPortrait p(spec);
    Ph4xRelightProcessParam& param = p.param();
    EXPECT_EQ(param.srcImg.image.format, kYIFormatNV12);
    // Row padding is added to the width: 640 + 3 for the frame, and 320 + 3 for the half-size mask
    // below.
    EXPECT_EQ(param.srcImg.image.stride[0], 643);
    EXPECT_EQ(param.maskSkin.width, 320);
    EXPECT_EQ(param.maskSkin.stride[0], 323);
    EXPECT_EQ(param.faces.numFaceDetected, 2);
    EXPECT_EQ(param.faces.poses[1], 30.f);
    // Pointer equality: the record refers to the fixture's own vector, so the fixture must outlive
    // any use of the record.
    EXPECT_EQ(param.faces.rects, p.rects().data());
    EXPECT_EQ(p.rects().size(), 8u);
    EXPECT_EQ(param.rotation, 270);
    // A quarter turn swaps the sides, so the 640x480 frame is 480x640 upright.
    EXPECT_EQ(p.uprightWidth(), 480);
    EXPECT_EQ(p.uprightHeight(), 640);
    float fx, fy, ux, uy;
    p.uprightToFrame(10.f, 20.f, fx, fy);
    p.frameToUpright(fx, fy, ux, uy);
    EXPECT_FLOAT_EQ(ux, 10.f);
    EXPECT_FLOAT_EQ(uy, 20.f);
}

}  // namespace
