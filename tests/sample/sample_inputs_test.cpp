// The host tool's inputs: the face file, gray PNGs, area resampling, turning pictures and face
// descriptions with the frame's rotation, and the bundled portrait's face description and masks
// against the outline layout the pipeline's input stages rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "face_file.h"
#include "frame_convert.h"
#include "sample_run.h"

namespace {

const std::string kData = ZELO_SAMPLE_DATA_DIR;
const std::string kTmp = ZELO_SAMPLE_TMP_DIR;

std::string writeText(const std::string& name, const std::string& text) {
    const std::string path = kTmp + "/" + name;
    std::ofstream(path) << text;
    return path;
}

sample::InputFiles bundledFiles(int32_t side) {
    sample::InputFiles f = sample::portraitFiles(kData);
    f.width = side;
    f.height = side;
    return f;
}

// A valid three-point face file; `extra` is appended.
std::string faceText(const std::string& extra = "") {
    return "# a comment\nsize 40 30\nrect 2 3 30 25\npose 1.5 -20 0.25\nconfidence 0.9\noutline 3\n"
           "0 1 2\n1 39 29  # the far corner\n\n2 0 0\n" +
           extra;
}

TEST(SampleFaceFile, ReadsEveryKeyAndWritesWhatItReads) {
    sample::FaceDescription face;
    std::string error;
    ASSERT_TRUE(sample::readFaceFile(writeText("good.txt", faceText()), face, error)) << error;
    EXPECT_EQ(face.width, 40);
    EXPECT_EQ(face.height, 30);
    EXPECT_EQ(std::vector<int32_t>(face.rect, face.rect + 4), (std::vector<int32_t>{2, 3, 30, 25}));
    EXPECT_EQ(std::vector<float>(face.pose, face.pose + 3), (std::vector<float>{1.5f, -20.f, 0.25f}));
    EXPECT_FLOAT_EQ(face.confidence, 0.9f);
    ASSERT_EQ(face.outline.size(), 3u);
    EXPECT_EQ(face.outline[1].x, 39);
    EXPECT_EQ(face.outline[1].y, 29);

    const std::string again = kTmp + "/again.txt";
    ASSERT_TRUE(sample::writeFaceFile(again, face, {"header line"}, error)) << error;
    sample::FaceDescription back;
    ASSERT_TRUE(sample::readFaceFile(again, back, error)) << error;
    EXPECT_EQ(std::vector<int32_t>(back.rect, back.rect + 4), std::vector<int32_t>(face.rect, face.rect + 4));
    EXPECT_EQ(std::vector<float>(back.pose, back.pose + 3), std::vector<float>(face.pose, face.pose + 3));
    ASSERT_EQ(back.outline.size(), face.outline.size());
    for (size_t i = 0; i < face.outline.size(); ++i) {
        EXPECT_EQ(back.outline[i].x, face.outline[i].x);
        EXPECT_EQ(back.outline[i].y, face.outline[i].y);
    }
}

TEST(SampleFaceFile, RefusesMalformedFilesNamingTheLine) {
    const std::string head = "size 40 30\nrect 2 3 30 25\npose 0 0 0\nconfidence 0.9\n";
    struct Case {
        const char* what;
        std::string text;
        int line;  // the line the error names
    };
    const Case cases[] = {
        {"missing pose", "size 40 30\nrect 2 3 30 25\nconfidence 0.9\noutline 1\n0 1 1\n", 5},
        {"size twice", "size 40 30\nsize 40 30\n", 2},
        {"size 0", "size 0 30\n", 1},
        {"rect outside", "size 40 30\nrect 2 3 40 25\n", 2},
        {"empty rect", "size 40 30\nrect 30 3 30 25\n", 2},
        {"rect before size", "rect 2 3 30 25\n", 1},
        {"NaN angle", "size 40 30\nrect 2 3 30 25\npose 0 nan 0\n", 3},
        {"infinite angle", "size 40 30\nrect 2 3 30 25\npose 0 inf 0\n", 3},
        {"confidence above 1", "size 40 30\nrect 2 3 30 25\npose 0 0 0\nconfidence 1.5\n", 4},
        {"no points", head + "outline 0\n", 5},
        {"too many points", head + "outline 1025\n", 5},
        {"point out of order", head + "outline 2\n1 1 1\n", 6},
        {"point outside", head + "outline 1\n0 40 1\n", 6},
        {"negative point", head + "outline 1\n0 -1 1\n", 6},
        {"outline ends early", head + "outline 2\n0 1 1\n", 6},
        {"text after the points", head + "outline 1\n0 1 1\nconfidence 0.5\n", 7},
        {"unknown key", "size 40 30\nyaw 3\n", 2},
        {"trailing characters", "size 40 30x\n", 1},
    };
    for (const Case& c : cases) {
        sample::FaceDescription face;
        std::string error;
        const std::string path = writeText("bad.txt", c.text);
        EXPECT_FALSE(sample::readFaceFile(path, face, error)) << c.what;
        EXPECT_NE(error.find(path + ":" + std::to_string(c.line) + ":"), std::string::npos) << c.what << ": " << error;
    }
    sample::FaceDescription face;
    std::string error;
    EXPECT_FALSE(sample::readFaceFile(kTmp + "/no_such_face.txt", face, error));
    EXPECT_FALSE(error.empty());
}

TEST(SampleFaceFile, ScalingMapsPixelCentres) {
    sample::FaceDescription face;
    face.width = 512;
    face.height = 400;
    face.rect[0] = 181;
    face.rect[1] = 76;
    face.rect[2] = 511;
    face.rect[3] = 399;
    face.outline = {{0, 0}, {225, 181}, {511, 399}, {3, 7}};
    const sample::FaceDescription s = sample::scaleFace(face, 256, 100);
    auto ref = [](int32_t c, double from, double to) {
        return static_cast<int32_t>(std::min(to - 1, std::max(0.0, std::round((c + 0.5) * to / from - 0.5))));
    };
    EXPECT_EQ(s.width, 256);
    EXPECT_EQ(s.height, 100);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.rect[i], ref(face.rect[i], i % 2 ? 400 : 512, i % 2 ? 100 : 256)) << i;
    for (size_t i = 0; i < face.outline.size(); ++i) {
        EXPECT_EQ(s.outline[i].x, ref(face.outline[i].x, 512, 256)) << i;
        EXPECT_EQ(s.outline[i].y, ref(face.outline[i].y, 400, 100)) << i;
    }
    EXPECT_EQ(s.outline[2].x, 255);  // the last pixel stays the last one
    EXPECT_EQ(s.outline[2].y, 99);
}

TEST(SamplePictures, GrayPngRoundTripAndAreaResampling) {
    sample::GrayPicture g;
    g.width = 3;
    g.height = 2;
    g.pixels = {0, 10, 255, 30, 40, 50};
    std::string error;
    const std::string path = kTmp + "/gray.png";
    ASSERT_TRUE(sample::writeGrayPng(path, g, error)) << error;
    sample::GrayPicture back;
    ASSERT_TRUE(sample::readGrayPng(path, back, error)) << error;
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.pixels, g.pixels);

    // 3 x 2 to 2 x 1: every output pixel averages 1.5 columns (weights 1 and 0.5) of both rows.
    sample::GrayPicture half;
    ASSERT_TRUE(sample::resizePicture(g, 2, 1, half));
    const double left = (1.0 * (0 + 30) + 0.5 * (10 + 40)) / 3.0;
    const double right = (0.5 * (10 + 40) + 1.0 * (255 + 50)) / 3.0;
    EXPECT_EQ(half.pixels, (std::vector<uint8_t>{static_cast<uint8_t>(std::lround(left)),
                                                 static_cast<uint8_t>(std::lround(right))}));
    // Enlarging repeats the covering pixel; colour pictures average each channel alike.
    sample::RgbPicture rgb;
    rgb.width = 2;
    rgb.height = 1;
    rgb.pixels = {10, 20, 30, 50, 60, 70};
    sample::RgbPicture big, small;
    ASSERT_TRUE(sample::resizePicture(rgb, 4, 2, big));
    EXPECT_EQ(big.pixels[0 * 3 + 2], 30);
    EXPECT_EQ(big.pixels[(1 * 4 + 3) * 3 + 0], 50);
    ASSERT_TRUE(sample::resizePicture(rgb, 1, 1, small));
    EXPECT_EQ(small.pixels, (std::vector<uint8_t>{30, 40, 50}));
    EXPECT_FALSE(sample::resizePicture(rgb, 0, 1, small));
}

TEST(SamplePictures, TurningFollowsTheFrameRotation) {
    // a b c      90 (counter-clockwise): c f    180: f e d    270: d a
    // d e f                              b e         c b a         e b
    //                                    a d                       f c
    sample::GrayPicture g;
    g.width = 3;
    g.height = 2;
    g.pixels = {'a', 'b', 'c', 'd', 'e', 'f'};
    struct Case {
        int32_t rotation;
        int32_t w, h;
        const char* pixels;
    };
    const Case cases[] = {{0, 3, 2, "abcdef"}, {90, 2, 3, "cfbead"}, {180, 3, 2, "fedcba"},
                          {270, 2, 3, "daebfc"}, {360, 3, 2, "abcdef"}};
    for (const Case& c : cases) {
        sample::GrayPicture t;
        ASSERT_TRUE(sample::rotatePicture(g, c.rotation, t)) << c.rotation;
        EXPECT_EQ(t.width, c.w);
        EXPECT_EQ(t.height, c.h);
        EXPECT_EQ(std::string(t.pixels.begin(), t.pixels.end()), c.pixels) << c.rotation;
    }
    sample::GrayPicture t;
    EXPECT_FALSE(sample::rotatePicture(g, 45, t));
}

// The face description turns with the picture: every outline point and the rectangle's corners show
// the same portrait pixel in the turned inputs as upright.
TEST(SamplePictures, TurnedInputsKeepTheFaceOnItsPixels) {
    sample::HostInputs upright;
    std::string error;
    ASSERT_TRUE(sample::loadHostInputs(bundledFiles(0), upright, error)) << error;
    auto pixel = [](const sample::RgbPicture& p, int32_t x, int32_t y) {
        const uint8_t* q = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
        return (q[0] << 16) | (q[1] << 8) | q[2];
    };
    for (int32_t r : {90, 180, 270}) {
        sample::HostInputs turned;
        ASSERT_TRUE(sample::rotateInputs(upright, r, turned));
        ASSERT_EQ(turned.face.outline.size(), upright.face.outline.size());
        for (size_t i = 0; i < upright.face.outline.size(); ++i) {
            const YPoint u = upright.face.outline[i];
            const YPoint t = turned.face.outline[i];
            ASSERT_EQ(pixel(turned.picture, t.x, t.y), pixel(upright.picture, u.x, u.y)) << r << " point " << i;
        }
        EXPECT_LT(turned.face.rect[0], turned.face.rect[2]);
        EXPECT_LT(turned.face.rect[1], turned.face.rect[3]);
        // The rectangle's width and height swap on quarter turns.
        const int32_t uw = upright.face.rect[2] - upright.face.rect[0];
        const int32_t tw = turned.face.rect[2] - turned.face.rect[0];
        const int32_t th = turned.face.rect[3] - turned.face.rect[1];
        EXPECT_EQ(r == 180 ? tw : th, uw) << r;
        EXPECT_EQ(turned.maskBody.width, r == 180 ? upright.maskBody.width : upright.maskBody.height);
    }
}

// Point-in-polygon by the even-odd rule.
bool inside(const std::vector<YPoint>& o, int first, int count, double x, double y) {
    bool in = false;
    for (int i = 0, j = count - 1; i < count; j = i++) {
        const YPoint a = o[first + i];
        const YPoint b = o[first + j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / static_cast<double>(b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// The bundled portrait's outline follows the layout the input stages cut out, and its masks mark the
// subject with 0 in the right places.
TEST(SampleBundledPortrait, OutlineFollowsTheLandmarkLayout) {
    sample::HostInputs in;
    std::string error;
    ASSERT_TRUE(sample::loadHostInputs(bundledFiles(0), in, error)) << error;
    ASSERT_TRUE(in.hasFace);
    const std::vector<YPoint>& o = in.face.outline;
    ASSERT_EQ(o.size(), 103u);
    EXPECT_EQ(in.face.width, 512);
    const int32_t* r = in.face.rect;

    struct Ring {
        const char* name;
        int first, count, seedA, seedB;
    };
    const Ring rings[] = {{"left brow", 19, 10, 22, 26},  {"right brow", 29, 10, 31, 37}, {"left eye", 39, 12, 42, 48},
                          {"right eye", 51, 12, 54, 60},  {"nose", 63, 12, 66, 72},       {"outer mouth", 75, 12, 78, 84},
                          {"inner mouth", 87, 8, 89, 93}};
    for (const Ring& g : rings) {
        // The fill seed of the feature lies inside its ring, and the ring inside the face rectangle.
        const double sx = 0.5 * (o[g.seedA].x + o[g.seedB].x);
        const double sy = 0.5 * (o[g.seedA].y + o[g.seedB].y);
        EXPECT_TRUE(inside(o, g.first, g.count, sx, sy)) << g.name;
        // The ring starts at its rightmost point and runs clockwise (down first, y grows downwards).
        int32_t maxX = 0;
        for (int i = 0; i < g.count; ++i) {
            const YPoint p = o[g.first + i];
            EXPECT_TRUE(p.x > r[0] && p.x < r[2] && p.y > r[1] && p.y < r[3]) << g.name << " " << i;
            maxX = std::max(maxX, p.x);
        }
        EXPECT_EQ(o[g.first].x, maxX) << g.name;
        EXPECT_GT(o[g.first + g.count / 4].y, o[g.first + 3 * g.count / 4].y) << g.name;
    }
    EXPECT_TRUE(inside(o, 39, 12, o[95].x, o[95].y)) << "left eye centre";
    EXPECT_TRUE(inside(o, 51, 12, o[96].x, o[96].y)) << "right eye centre";
    EXPECT_TRUE(inside(o, 19, 10, o[97].x + 0.5, o[97].y + 0.5)) << "left brow centre";
    EXPECT_TRUE(inside(o, 29, 10, o[98].x + 0.5, o[98].y + 0.5)) << "right brow centre";
    EXPECT_TRUE(inside(o, 63, 12, o[101].x, o[101].y)) << "nose tip";
    EXPECT_LT(o[99].x, o[101].x);  // nostrils either side of the tip
    EXPECT_GT(o[100].x, o[101].x);
    // The jaw runs from the left temple over the chin to the right one; the chin is its lowest point.
    for (int i = 1; i <= 18; ++i) EXPECT_GE(o[i].x, o[i - 1].x) << i;
    for (int i = 0; i <= 18; ++i) EXPECT_LE(o[i].y, o[102].y) << i;
    EXPECT_EQ(o[9].y, o[102].y);
    // Left eye left of the right eye, brows above the eyes, mouth below the nose tip.
    EXPECT_LT(o[95].x, o[96].x);
    EXPECT_LT(o[97].y, o[95].y);
    EXPECT_LT(o[98].y, o[96].y);
    EXPECT_GT(o[78].y, o[101].y);
    // A nearly frontal, nearly upright face, large enough for a lighting style.
    EXPECT_LT(std::fabs(in.face.pose[1]), 13.f);
    EXPECT_LT(std::fabs(in.face.pose[2]), 10.f);
    EXPECT_GT((r[2] - r[0]) * (r[3] - r[1]) / (512.0 * 512.0), 0.015);
}

TEST(SampleBundledPortrait, MasksMarkTheSubjectWithZero) {
    sample::HostInputs in;
    std::string error;
    ASSERT_TRUE(sample::loadHostInputs(bundledFiles(0), in, error)) << error;
    for (const sample::GrayPicture* m : {&in.maskBody, &in.maskSkin, &in.maskHair}) {
        EXPECT_EQ(m->width, 256);
        EXPECT_EQ(m->height, 256);
    }
    // Portrait pixel (x, y) in a 256 x 256 mask.
    auto at = [](const sample::GrayPicture& m, int x, int y) { return m.pixels[static_cast<size_t>(y / 2) * 256 + x / 2]; };
    const std::vector<YPoint>& o = in.face.outline;
    const YPoint cheek{(o[95].x + o[75 + 6].x) / 2, (o[95].y + o[75 + 6].y) / 2};  // left eye centre to mouth corner
    struct Probe {
        const char* where;
        int x, y;
        uint8_t body, skin, hair;
    };
    const Probe probes[] = {
        {"cheek", cheek.x, cheek.y, 0, 0, 255},   {"nose tip", o[101].x, o[101].y, 0, 0, 255},
        {"crown", 228, 36, 0, 255, 0},            {"suit", 120, 400, 0, 255, 255},
        {"backdrop", 330, 60, 255, 255, 255},     {"flag", 20, 100, 255, 255, 255},
        {"helmet", 400, 450, 255, 255, 255},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(at(in.maskBody, p.x, p.y), p.body) << p.where;
        EXPECT_EQ(at(in.maskSkin, p.x, p.y), p.skin) << p.where;
        EXPECT_EQ(at(in.maskHair, p.x, p.y), p.hair) << p.where;
    }
    // The masks agree with each other: skin and hair are parts of the body and do not overlap.
    for (size_t i = 0; i < in.maskBody.pixels.size(); ++i) {
        ASSERT_GE(in.maskSkin.pixels[i], in.maskBody.pixels[i]) << i;
        ASSERT_GE(in.maskHair.pixels[i], in.maskBody.pixels[i]) << i;
        ASSERT_FALSE(in.maskSkin.pixels[i] == 0 && in.maskHair.pixels[i] == 0) << i;
    }
}

TEST(SampleBundledPortrait, ResampledInputsScaleTheFace) {
    sample::HostInputs full, small;
    std::string error;
    ASSERT_TRUE(sample::loadHostInputs(bundledFiles(0), full, error)) << error;
    ASSERT_TRUE(sample::loadHostInputs(bundledFiles(256), small, error)) << error;
    EXPECT_EQ(small.picture.width, 256);
    EXPECT_EQ(small.picture.height, 256);
    EXPECT_EQ(small.face.width, 256);
    const sample::FaceDescription ref = sample::scaleFace(full.face, 256, 256);
    for (size_t i = 0; i < ref.outline.size(); ++i) EXPECT_EQ(small.face.outline[i].x, ref.outline[i].x) << i;
    EXPECT_EQ(small.maskBody.width, 256);  // host masks keep their own size

    // Without a face file there is no face, and the masks mark nothing.
    sample::InputFiles none = bundledFiles(0);
    none.face.clear();
    sample::HostInputs nothing;
    ASSERT_TRUE(sample::loadHostInputs(none, nothing, error)) << error;
    EXPECT_FALSE(nothing.hasFace);
    EXPECT_TRUE(std::all_of(nothing.maskSkin.pixels.begin(), nothing.maskSkin.pixels.end(),
                            [](uint8_t v) { return v == 255; }));
    // A missing mask is an error.
    sample::InputFiles broken = bundledFiles(0);
    broken.maskHair = kData + "/no_such_mask.png";
    EXPECT_FALSE(sample::loadHostInputs(broken, nothing, error));
}

}  // namespace
