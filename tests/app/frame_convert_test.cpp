// The host tool's picture conversion: PNG decoding of the bundled sample and the RGB <-> NV12/NV21
// round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "frame_convert.h"

// Checks readPng, rgbToYuv and yuvToRgb on a bundled picture and on small built ones. RgbPicture
// holds packed three-byte pixels, so the 512x512 sample must give 786432 bytes. The round trip
// goes from RgbPicture to YuvFrame, then through the YImage of frame.image() to a second
// RgbPicture that is compared with the first.
TEST(SampleFrame, BundledPortraitDecodes) {
    sample::RgbPicture pic;
    std::string error;
    ASSERT_TRUE(sample::readPng(ZELO_SAMPLE_PNG, pic, error)) << error;
    EXPECT_EQ(pic.width, 512);
    EXPECT_EQ(pic.height, 512);
    EXPECT_EQ(pic.pixels.size(), 512u * 512u * 3u);
}

TEST(SampleFrame, MissingOrBrokenFilesAreErrors) {
    sample::RgbPicture pic;
    std::string error;
    EXPECT_FALSE(sample::readPng("/nonexistent/picture.png", pic, error));
    EXPECT_FALSE(error.empty());
    // Cleared so that the last check can pass only on a message from the second call.
    error.clear();
    EXPECT_FALSE(sample::readPng(ZELO_SAMPLE_NOT_PNG, pic, error));
    EXPECT_FALSE(error.empty());
}

// Flat colours survive the round trip within rounding; the chroma byte order follows the format.
TEST(SampleFrame, RoundTripKeepsFlatColoursAndChromaOrder) {
    struct Case {
        uint8_t r, g, b;
        uint8_t y, u, v;  // full-range BT.601
    };
    // Pure red, for example: Y = 0.299 * 255 = 76, U = 128 - 0.1687 * 255 = 85, and V = 255.5,
    // held at 255.
    const Case cases[] = {
        {0, 0, 0, 0, 128, 128},       {255, 255, 255, 255, 128, 128}, {255, 0, 0, 76, 85, 255},
        {0, 255, 0, 150, 44, 21},     {0, 0, 255, 29, 255, 107},      {128, 128, 128, 128, 128, 128},
    };
    for (uint32_t format : {static_cast<uint32_t>(kYIFormatNV12), static_cast<uint32_t>(kYIFormatNV21)}) {
        for (const Case& c : cases) {
            sample::RgbPicture pic;
            pic.width = 6;
            pic.height = 4;
            for (int i = 0; i < pic.width * pic.height; ++i) {
                pic.pixels.push_back(c.r);
                pic.pixels.push_back(c.g);
                pic.pixels.push_back(c.b);
            }
            sample::YuvFrame frame;
            // Stride 9 with a width of 6 leaves three padding bytes per luma row, so both
            // conversions have to step by stride.
            ASSERT_TRUE(sample::rgbToYuv(pic, format, 9, frame));
            YImage img = frame.image();
            EXPECT_NEAR(img.data[0][0], c.y, 1);
            const int u = format == kYIFormatNV12 ? img.data[1][0] : img.data[1][1];
            const int v = format == kYIFormatNV12 ? img.data[1][1] : img.data[1][0];
            EXPECT_NEAR(u, c.u, 1);
            EXPECT_NEAR(v, c.v, 1);
            sample::RgbPicture back;
            ASSERT_TRUE(sample::yuvToRgb(img, back));
            // U and V are rounded, then scaled up on the way back (by 1.772 for blue), so the
            // tolerance is wider than the 1 used above.
            for (size_t i = 0; i < back.pixels.size(); ++i)
                ASSERT_NEAR(back.pixels[i], pic.pixels[i], 2) << "format " << format << " byte " << i;
        }
    }
}

TEST(SampleFrame, OddSizesLoseTheirLastColumnAndRow) {
    sample::RgbPicture pic;
    pic.width = 7;
    pic.height = 5;
    pic.pixels.assign(7 * 5 * 3, 100);
    sample::YuvFrame frame;
    ASSERT_TRUE(sample::rgbToYuv(pic, kYIFormatNV21, 0, frame));
    EXPECT_EQ(frame.width, 6);
    EXPECT_EQ(frame.height, 4);
    // A stride argument of 0 gives tightly packed rows: four luma and two chroma rows of 6 bytes
    // make 36.
    EXPECT_EQ(frame.stride, 6);
    EXPECT_EQ(frame.bytes.size(), 6u * 6u);
    EXPECT_FALSE(sample::rgbToYuv(pic, kYIFormatGray, 0, frame));
    EXPECT_FALSE(sample::rgbToYuv(pic, kYIFormatNV21, 5, frame));  // stride below the width
}
