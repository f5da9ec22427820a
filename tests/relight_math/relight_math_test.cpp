// Lighting maths of the relight renderers, against identities and values worked out from the formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/ogl_base/effect/relight_render_math.h"
#include "log_capture.h"
#include "utils/qmr_log.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// column-major 4 x 4 times (x, y, z, w)
void apply(const float m[16], const double in[4], double out[4]) {
    // Entry (r, c) sits at m[4 * c + r], so m[12] to m[14] hold the translation. Each out[r] is
    // cleared before in is read, so in and out must be different arrays.
    for (int r = 0; r < 4; ++r) {
        out[r] = 0;
        for (int c = 0; c < 4; ++c) out[r] += m[4 * c + r] * in[c];
    }
}

// Gray, RGB or RGBA image over a vector the test owns, rows one byte longer than needed.
struct Img {
    std::vector<uint8_t> px;
    // Borrows the storage of px: data[0] points into the vector. Resizing px would leave it
    // dangling, and a copied Img would still refer to the pixels of the one it was copied from.
    YImage img{};
    Img(int w, int h, int bytes, std::vector<uint8_t> values = {}) {
        // The spare byte makes the stride differ from the packed row size, 25 instead of 24 for
        // eight RGB pixels. Code that steps rows by width times bytes then reads the wrong pixels
        // from the second row on.
        const int pitch = w * bytes + 1;
        px.assign(static_cast<size_t>(pitch) * h, 0);
        img.format = bytes == 1 ? 9 : bytes == 3 ? 2 : 7;
        img.width = w, img.height = h, img.stride[0] = pitch, img.data[0] = px.data();
        // Values run channel by channel, then pixel by pixel, then row by row, without the spare
        // byte. In a 2 x 1 RGB image, value 4 lands in pixel (1, 0), channel 1. Pixels beyond the
        // list stay 0.
        for (size_t i = 0; i < values.size(); ++i) at(int(i / bytes) % w, int(i / bytes) / w)[i % bytes] = values[i];
    }
    // Address of the pixel's first channel, with the pixel size taken back from the format code.
    // There is no bounds check, so x and y must lie inside the image.
    uint8_t* at(int x, int y) { return px.data() + static_cast<size_t>(y) * img.stride[0] + x * (img.format == 9 ? 1 : img.format == 2 ? 3 : 4); }
    // Takes one value per channel; a longer list would run over into the next pixel. The spare
    // byte at the end of each row stays 0.
    void fill(std::vector<uint8_t> v) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                for (size_t k = 0; k < v.size(); ++k) at(x, y)[k] = v[k];
    }
};

class RelightMathTest : public ::testing::Test {
protected:
    // The log level is a global shared by all tests in the program, so the old value is kept here
    // and put back in TearDown, which runs even after a failed ASSERT.
    void SetUp() override { mSaved = g_qmr_log_level, g_qmr_log_level = 4; }
    void TearDown() override { g_qmr_log_level = mSaved; }
    int32_t mSaved = 0;
    // GoogleTest builds a new fixture for each test, so the text searched here comes from the
    // current test alone.
    testlog::LogCapture mLog;
};

// ---- matrices -----------------------------------------------------------------------------------

TEST_F(RelightMathTest, OrthoMapsTheBoxCornersOntoTheUnitCube) {
    struct Box {
        float l, r, b, t, n, f;
    };
    // Besides the ordinary frame, the boxes cover one that is off centre and one with left and
    // right exchanged and a negative near distance.
    for (const Box& c : {Box{0, 3000, 0, 4000, 0.01f, 100}, Box{-2, 6, 1, 3, 1, 9}, Box{10, -10, -5, 5, -1, 1}}) {
        float m[16];
        orthoMatrix(m, c.l, c.r, c.b, c.t, c.n, c.f);
        // Near and far are distances along the negative z axis, so the near plane is at z = -n and
        // must come out at -1, the far plane at z = -f and at +1.
        const double lo[4] = {c.l, c.b, -c.n, 1}, hi[4] = {c.r, c.t, -c.f, 1};
        double a[4], b[4];
        apply(m, lo, a);
        apply(m, hi, b);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(a[k], -1.0, 1e-5) << k;
            EXPECT_NEAR(b[k], 1.0, 1e-5) << k;
        }
        // A w of exactly 1 means no perspective divide is needed. Together with the zeros below it
        // also fixes m[15] at 1.
        EXPECT_EQ(a[3], 1.0);
        for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11}) EXPECT_EQ(m[i], 0.f) << i;
    }
    // The example: (3000, 4000, -0.01) goes to (1, 1, about -1).
    float m[16];
    orthoMatrix(m, 0, 3000, 0, 4000, 0.01f, 100);
    const double p[4] = {3000, 4000, -0.01, 1};
    double q[4];
    apply(m, p, q);
    EXPECT_NEAR(q[0], 1, 1e-6);
    EXPECT_NEAR(q[1], 1, 1e-6);
    EXPECT_NEAR(q[2], -1, 1e-4);
}

TEST_F(RelightMathTest, ImageFitScalesByHeightAndCentresAcross) {
    struct Case {
        int winW, winH;
        float w, h, s, tx;
    };
    // The scale is winH / h and the shift (winW - w * scale) / 2. For the first case 1024 / 4000 =
    // 0.256 and (2048 - 768) / 2 = 640. In the last one the image is wider than the window, so the
    // shift is negative and both sides are cut equally.
    for (const Case& c : {Case{2048, 1024, 3000, 4000, 0.256f, 640.f}, Case{1000, 500, 500, 500, 1.f, 250.f},
                          Case{512, 512, 2048, 512, 1.f, -768.f}}) {
        const float size[2] = {c.w, c.h};
        float m[16];
        imageFitMatrix(c.winW, c.winH, size, m);
        EXPECT_FLOAT_EQ(m[0], c.s);
        EXPECT_FLOAT_EQ(m[5], c.s);
        EXPECT_FLOAT_EQ(m[12], c.tx);
        EXPECT_EQ(m[10], 1.f);
        EXPECT_EQ(m[15], 1.f);
        for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11, 13, 14}) EXPECT_EQ(m[i], 0.f) << i;
        // The image's far corner lands on the window's top edge, centred across.
        const double corner[4] = {c.w, c.h, 0, 1};
        double out[4];
        apply(m, corner, out);
        EXPECT_NEAR(out[1], c.winH, 1e-3);
        // Equal margins left and right: the first case gives 3000 * 0.256 + 640 = 1408, which is
        // 2048 - 640.
        EXPECT_NEAR(out[0], c.winW - c.tx, 1e-3);
    }
}

TEST_F(RelightMathTest, EulerMatricesAreRotations) {
    const float angles[][3] = {{0, 0, 0}, {0, 0, 0.7f}, {0.3f, 0, 0}, {0, -1.1f, 0}, {0.4f, 0.9f, -2.2f},
                               {-1.5f, 2.5f, 3.1f}, {3.14159f, 0.01f, -0.5f}};
    for (const auto& a : angles) {
        float m[16];
        eulerRotationMatrix(m, a[0], a[1], a[2]);
        double g[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                g[i][j] = 0;
                // Dot product of columns i and j. One on the diagonal and zero elsewhere means the
                // columns are unit vectors at right angles.
                for (int k = 0; k < 3; ++k) g[i][j] += double(m[4 * i + k]) * m[4 * j + k];
                EXPECT_NEAR(g[i][j], i == j ? 1.0 : 0.0, 1e-6) << a[0] << " " << a[1] << " " << a[2];
            }
        auto e = [&](int r, int c) { return double(m[4 * c + r]); };
        // Orthonormal columns also allow a mirror image, whose determinant is -1; a result of +1
        // rules that out.
        const double det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
        EXPECT_NEAR(det, 1.0, 1e-6);
        for (int i : {3, 7, 11, 12, 13, 14}) EXPECT_EQ(m[i], 0.f);
        EXPECT_EQ(m[15], 1.f);
        // Two entries straight from the definition.
        EXPECT_NEAR(m[4], std::sin(a[1]), 1e-6);
        // The checks above hold for any order or sign of the three turns, so single entries are
        // needed to pin the convention. Entry 6 is row 2 of column 1: angles (0.3, 0, 0) give
        // -sin(0.3), about -0.296.
        EXPECT_NEAR(m[6], -std::sin(a[0]) * std::cos(a[1]), 1e-6);
    }
    // a = b = 0: a turn by c about y.
    float m[16];
    eulerRotationMatrix(m, 0, 0, 0.6f);
    EXPECT_FLOAT_EQ(m[0], std::cos(0.6f));
    // Column 0 is the image of the x axis, here (cos 0.6, 0, sin 0.6): a positive third angle
    // swings +x towards +z. The light direction tests rely on this angle as their yaw.
    EXPECT_FLOAT_EQ(m[2], std::sin(0.6f));
    EXPECT_FLOAT_EQ(m[8], -std::sin(0.6f));
    EXPECT_FLOAT_EQ(m[10], std::cos(0.6f));
    EXPECT_FLOAT_EQ(m[5], 1.f);
}

// ---- spot cut-off -------------------------------------------------------------------------------

struct SpotCase {
    const char* name;
    // Left, top, right, bottom in pixels.
    int32_t rect[4];
    // The x and y of light and target are in pixels and are multiplied by sx and sy before use; z
    // is taken as it is. The scale enlarges the face's side.
    float light[3], target[3], scale, sx, sy;
};

// Reference: the angle at the light between the target and the point half the face's side beside it.
double refTheta(const SpotCase& c) {
    // The longer side counts. Subtracting as double matters for the case that spans the whole
    // 32-bit range, where the difference 4294967295 does not fit an int32_t.
    const double side = std::max(double(c.rect[2]) - c.rect[0], double(c.rect[3]) - c.rect[1]);
    const double half = side * c.scale * 0.5;
    const double u[3] = {(c.light[0] - c.target[0]) * c.sx, (c.light[1] - c.target[1]) * c.sy,
                         double(c.light[2]) - c.target[2]};
    // Differs from u in x alone: the second point is level with the target and at the same depth.
    const double v[3] = {(c.light[0] - c.target[0] - half) * c.sx, u[1], u[2]};
    const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // With light and target in one place the direction has no length and the division below would
    // give NaN, so the angle is defined as 0.
    if (nu == 0 || nv == 0) return 0;
    // Rounding can push the cosine just past 1 when both vectors coincide, as for an empty face
    // rectangle, and acos would then return NaN. Hence the clamp.
    return std::acos(std::max(-1.0, std::min(1.0, (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (nu * nv)))) * 180 / kPi;
}

TEST_F(RelightMathTest, SpotCutoffTable) {
    RelightConfig cfg;
    cfg.cutoff_ratio = 0.25f;
    cfg.outer_cutoff_ratio_face = 1.8f;
    const std::vector<SpotCase> cases = {
        {"light above the target", {100, 100, 300, 260}, {256, 256, 4}, {256, 256, 0}, 1.f, 2 / 512.f, 2 / 512.f},
        {"light off to the side", {40, 60, 200, 300}, {100, 380, 3}, {256, 200, 0.5f}, 1.2f, 2 / 512.f, 2 / 512.f},
        {"edge behind the light", {0, 0, 512, 512}, {300, 256, 1}, {0, 256, 0}, 1.f, 2 / 512.f, 2 / 512.f},
        {"nothing between light and target", {10, 10, 90, 90}, {256, 256, 0}, {256, 256, 0}, 1.f, 2 / 512.f,
         2 / 512.f},
        {"empty face rectangle", {50, 50, 50, 50}, {256, 256, 4}, {200, 256, 0}, 1.f, 2 / 512.f, 2 / 512.f},
        {"side beyond the 32-bit range", {std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max(), 9},
         {256, 256, 4}, {256, 256, 0}, 1.f, 2 / 512.f, 2 / 512.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float inner = -1, outer = -1;
        // Both outputs are the same angle times a ratio. For the light above the target, half the
        // side is 100 pixels or 0.390625 units at height 4, so theta is about 5.578 degrees, inner
        // about 1.394 and outer about 10.04.
        computeSpotCutoff(cfg, c.rect, c.light, c.target, inner, outer, c.scale, c.sx, c.sy);
        const double theta = refTheta(c);
        ASSERT_FALSE(std::isnan(inner));
        // Rounding alone moves a cosine of 1 by an ulp (in single precision): a few hundredths of a degree.
        EXPECT_NEAR(inner / 0.25, theta, 0.05);
        EXPECT_NEAR(outer / 1.8, theta, 0.05);
        // At an angle of 0 both results are zero or rounding noise, and their quotient would say
        // nothing.
        if (theta > 1) {
            EXPECT_NEAR(outer / inner, 1.8 / 0.25, 1e-5);
        }
    }
    // Straight down onto the target: theta = atan(half * step / height).
    const SpotCase& down = cases[0];
    EXPECT_NEAR(refTheta(down), std::atan(100 * 2 / 512.0 / 4) * 180 / kPi, 1e-9);
    EXPECT_TRUE(mLog.contains("mConfig.cutoff_ratio: 0.250000, mConfig.outer_cutoff_ratio_face: 1.800000 \n"));
    EXPECT_TRUE(mLog.contains("cutoff: 0.000000, outer_cutoff_face: 0.000000, outer_cutoff_full: 0.000000, theta: 0.000000 \n"));
}

// ---- lightness ----------------------------------------------------------------------------------

double refLinear(double c) {
    // The branch is chosen on the single-precision value. A channel of 9 gives 0.0353 and takes
    // the straight line; 10 gives 0.0392 and takes the power curve.
    const float v = static_cast<float>(c / 255.0);
    return v < 0.039000999f ? v * 0.076995999 : std::pow(v * 0.94799799 + 0.052002002, 2.3999939);
}

double refLightness(double r, double g, double b) {
    const double y = 0.229 * refLinear(r) + 0.6917 * refLinear(g) + 0.0793 * refLinear(b);
    // The straight line replaces the cube root near black; both give about 0.2069 where they meet.
    const double f = y > 0.0088565 ? std::cbrt(y) : 7.7871 * y + 0.13793;
    // The lower limit matters for black: 116 * 0.13793 - 16 is about -0.00012, which must become
    // 0.
    return std::min(100.0, std::max(0.0, 116 * f - 16));
}

TEST_F(RelightMathTest, LightnessTable) {
    // The colour (10, 9, 8) has channels on both sides of the switch between straight line and
    // power curve.
    const float colours[][3] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},
                                {0, 0, 255}, {5, 7, 9}, {10, 9, 8}, {200, 120, 90}};
    for (const auto& c : colours) {
        float l = -1;
        rgbToLightness(l, c[0], c[1], c[2]);
        EXPECT_NEAR(l, refLightness(c[0], c[1], c[2]), 1e-3) << c[0] << "," << c[1] << "," << c[2];
    }
    float black = -1, white = -1;
    rgbToLightness(black, 0, 0, 0);
    rgbToLightness(white, 255, 255, 255);
    EXPECT_EQ(black, 0.f);
    EXPECT_NEAR(white, 100.f, 1e-4);
    EXPECT_LE(white, 100.f);
    float prev = -1;
    // Steps through every grey level, so a drop at either branch change would show up.
    for (int v = 0; v < 256; ++v) {
        float l;
        rgbToLightness(l, v, v, v);
        EXPECT_GE(l, prev) << v;
        prev = l;
    }
}

// ---- light direction ----------------------------------------------------------------------------

struct DirectionCase {
    const char* name;
    std::vector<uint8_t> normal;
    double yaw;  // expected yaw of the matrix, radians
};

TEST_F(RelightMathTest, LightDirectionFromTheShadedNormals) {
    // The source has half the albedo's lightness wherever both masks are set.
    const int W = 8, H = 6;
    // The face mask has half the width and height of the other images, so one of its pixels stands
    // for a 2 x 2 block.
    Img albedo(W, H, 3), src(W, H, 3), mask(W, H, 1), face(W / 2, H / 2, 1);
    albedo.fill({200, 200, 200});
    src.fill({60, 60, 60});
    mask.fill({255});
    face.fill({255});
    float ls, la;
    rgbToLightness(ls, 60, 60, 60);
    rgbToLightness(la, 200, 200, 200);
    const double shadow = 1 - (ls / 255.0) / (la / 255.0 + 1e-8);
    // Expected yaw for one normal colour over the whole image. Every pixel has the same shadow
    // weight, so the weight cancels apart from the tiny 1e-7 terms and the mean is the normal
    // itself, mapped from 0..255 to -1..1.
    auto yawOf = [&](const std::vector<uint8_t>& n) {
        const double S = 1e-7 + W * H * shadow;
        const double x = 2 * (1e-7 + W * H * shadow * n[0] / 255.0) / S - 1;
        const double z = 2 * (W * H * shadow * n[2] / 255.0) / S - 1;
        // For (191, 128, 238), x is 0.498 and z is 0.867, an angle of about 0.522, so the yaw is
        // about -0.626. The limits are 85 degrees in radians; (255, 128, 128) would reach about
        // -1.88 and stops at -1.48353.
        return std::max(-1.4835298641951802, std::min(1.4835298641951802, -1.2 * std::atan2(x, z)));
    };
    const std::vector<DirectionCase> cases = {
        {"facing the camera", {128, 128, 255}, yawOf({128, 128, 255})},
        {"turned 30 degrees", {191, 128, 238}, yawOf({191, 128, 238})},
        {"turned the other way", {40, 150, 230}, yawOf({40, 150, 230})},
        {"sideways: limited to 85 degrees", {255, 128, 128}, -1.4835298641951802},
        {"other side", {0, 128, 128}, 1.4835298641951802},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Img normal(W, H, 3);
        normal.fill(c.normal);
        float m[16];
        ASSERT_EQ(estimateLightDirection(src.img, albedo.img, mask.img, face.img, normal.img, m), 0);
        float want[16];
        // The yaw is the third angle and the other two are 0, so the expected matrix is a pure
        // turn about y.
        eulerRotationMatrix(want, 0, 0, static_cast<float>(c.yaw));
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], 1e-5) << i;
    }
    EXPECT_TRUE(mLog.contains("after yaw: -1.483530, pitch: 0.000000 \n"));
    EXPECT_TRUE(mLog.contains("shadow_sum: "));

    // Only pixels inside both masks count: the face mask is read at half resolution.
    Img normal(W, H, 3);
    normal.fill({128, 128, 255});
    for (int y = 0; y < H; ++y) normal.at(W - 1, y)[0] = 255, normal.at(W - 2, y)[0] = 255;  // ignored columns
    // Clearing column 3 of the face mask in its three rows excludes full-size columns 6 and 7, the
    // two tinted above. If they counted, the mean red would rise from 128 to about 160 and the yaw
    // would move from about -0.005 to about -0.3.
    face.at(W / 2 - 1, 0)[0] = 0, face.at(W / 2 - 1, 1)[0] = 0, face.at(W / 2 - 1, 2)[0] = 0;
    float m[16];
    ASSERT_EQ(estimateLightDirection(src.img, albedo.img, mask.img, face.img, normal.img, m), 0);
    float want[16];
    eulerRotationMatrix(want, 0, 0, static_cast<float>(yawOf({128, 128, 255})));
    // Same shading with 6 of 8 columns: the same mean normal.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], 1e-5) << i;
}

TEST_F(RelightMathTest, LightDirectionChecksTheImagesItReads) {
    const int W = 8, H = 6;
    Img rgb(W, H, 3), small(W - 1, H, 3), mask(W, H, 1), face(W / 2, H / 2, 1), shortFace(W / 2, H / 2 - 1, 1);
    // A 7 x 5 mask needs a 4 x 3 face mask, because column 6 maps to face column 3. A width of 3
    // would be one column short.
    Img oddMask(7, 5, 1), oddFace(4, 3, 1), oddFaceTooSmall(3, 3, 1), odd(7, 5, 3);
    struct Case {
        const char* name;
        const YImage *src, *albedo, *mask, *face, *normal;
        int ret;
    };
    const std::vector<Case> cases = {
        {"source narrower than the mask", &small.img, &rgb.img, &mask.img, &face.img, &rgb.img, 3},
        {"albedo narrower", &rgb.img, &small.img, &mask.img, &face.img, &rgb.img, 3},
        {"normal narrower", &rgb.img, &rgb.img, &mask.img, &face.img, &small.img, 3},
        {"face mask short of half", &rgb.img, &rgb.img, &mask.img, &shortFace.img, &rgb.img, 3},
        {"odd mask: half rounded up", &odd.img, &odd.img, &oddMask.img, &oddFace.img, &odd.img, 0},
        {"odd mask, face mask rounded down", &odd.img, &odd.img, &oddMask.img, &oddFaceTooSmall.img, &odd.img, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float m[16];
        // A marker value: a refused call must leave the caller's matrix as it was.
        std::fill(m, m + 16, 7.f);
        EXPECT_EQ(estimateLightDirection(*c.src, *c.albedo, *c.mask, *c.face, *c.normal, m), c.ret);
        if (c.ret != 0) {
            EXPECT_EQ(m[0], 7.f);
        }
    }
    EXPECT_TRUE(mLog.contains("check cond '"));
}

// ---- face rectangle -----------------------------------------------------------------------------

TEST_F(RelightMathTest, FaceRectangleUnderEachRotation) {
    struct Case {
        int rotation;
        int32_t want[4];
    };
    // At 90 a point (x, y) goes to (300 - y, x). Edges measured from the far side trade places, so
    // left becomes 300 - 220 = 80 and right 300 - 20 = 280. The expected rectangles thus keep left
    // below right.
    for (const Case& c : {Case{90, {80, 10, 280, 110}}, Case{180, {290, 80, 390, 280}}, Case{270, {20, 290, 220, 390}},
                          Case{0, {10, 20, 110, 220}}, Case{360, {10, 20, 110, 220}}}) {
        SCOPED_TRACE(c.rotation);
        // A separate capture per rotation, so a message from one case cannot satisfy the check of
        // another.
        testlog::LogCapture log;
        int32_t rect[4] = {10, 20, 110, 220};
        rotateFaceRect(rect, c.rotation, 400, 300);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(c.want, c.want + 4));
        const bool logged = log.contains("rotate(=" + std::to_string(c.rotation) + ") is not 90/180/270!\n");
        // 360 is not reduced to 0: the rectangle stays unchanged, but the message is logged.
        EXPECT_EQ(logged, c.rotation == 360);  // 0 is upright, the identity: no error
    }
    // Four quarter turns of the frame (its sides swapping each time) give the rectangle back.
    int32_t rect[4] = {10, 20, 110, 220};
    int32_t w = 400, h = 300;
    for (int i = 0; i < 4; ++i) {
        rotateFaceRect(rect, 90, w, h);
        // The next turn sees the frame already turned. Without the swap, the second step would
        // subtract from 300 instead of 400 and give the wrong edges.
        std::swap(w, h);
    }
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{10, 20, 110, 220}));
}

TEST_F(RelightMathTest, FaceRectangleAtTheIntegerLimitsSaturates) {
    // Edges measured from the far side of the frame that leave the 32-bit range stop at its limits;
    // the others are exact.
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        int rotation;
        int32_t rect[4];
        int32_t want[4];
    };
    // 300 - kMin exceeds the range and stops at kMax, while 300 - kMax still fits. The last two
    // cases start with edges in the wrong order and expect them to stay that way, with no sorting.
    for (const Case& c : {Case{90, {kMin, kMin, kMax, kMax}, {300 - kMax, kMin, kMax, kMax}},
                          Case{180, {kMin, kMin, kMax, kMax}, {400 - kMax, 300 - kMax, kMax, kMax}},
                          Case{270, {kMin, kMin, kMax, kMax}, {kMin, 400 - kMax, kMax, kMax}},
                          Case{90, {10, -5, 50, kMin}, {kMax, 10, 305, 50}},
                          Case{180, {kMax, 0, kMin, 0}, {kMax, 300, 400 - kMax, 300}}}) {
        SCOPED_TRACE(c.rotation);
        int32_t rect[4] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
        rotateFaceRect(rect, c.rotation, 400, 300);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(c.want, c.want + 4));
    }
}

// ---- intensity bounds ---------------------------------------------------------------------------

TEST_F(RelightMathTest, IntensityBoundsOnHandMadeImages) {
    // Two masked pixels, the first also face. Channel values 10 20 30 40 50 200, threshold 100: one of six
    // above (ratio 1/6); count_threshold = int((1 - (1/6 + 0.2)) * 6) = 3, so the bin is 30, matched once
    // with light 7: s = (100 - 30) / 7 = 10. Face: mean 20 over light mean 6, X = 20 / 255,
    // Y = (X^2 - 2X + 2) * 1.1, b = (255 X Y - 20) / 6.
    Img image(2, 1, 3, {10, 20, 30, 40, 50, 200}), light(2, 1, 4, {5, 6, 7, 0, 8, 9, 10, 0});
    Img mask(2, 1, 1, {255, 255}), face(2, 1, 1, {255, 0});
    float s = 0, b = 0;
    ASSERT_EQ(get_intensity_by_bright_bound(image.img, light.img, mask.img, face.img, s, b, 100, 1.1f, 0.2f), 0);
    const double X = 20 / 255.0, Y = (X * X - 2 * X + 2) * 1.1;
    EXPECT_NEAR(s, 10.0, 1e-5);
    // Here Y is about 2.034, so the face mean of 20 is lifted to about 40.68 and b is about 3.447.
    EXPECT_NEAR(b, (X * Y * 255 - 20) / 6, 1e-4);
    EXPECT_TRUE(mLog.contains("[info] match_count: 30.000000\n"));  // the labels of these two are swapped
    EXPECT_TRUE(mLog.contains("[info] match_sum: 1\n"));
    EXPECT_TRUE(mLog.contains("[info] sat_bound_count_bin: 30\n"));

    // The light layer is read bottom row first: the face in the top row meets the layer's bottom row.
    Img image2(1, 2, 3, {30, 30, 30, 90, 90, 90}), light2(1, 2, 4, {50, 50, 50, 0, 5, 5, 5, 0});
    Img mask2(1, 2, 1, {255, 0}), face2(1, 2, 1, {255, 0});
    ASSERT_EQ(get_intensity_by_bright_bound(image2.img, light2.img, mask2.img, face2.img, s, b, 100, 1.f, 0.f), 0);
    // Using the bottom row's 5 gives 14; reading the light layer top row first would meet 50 and
    // give 1.4.
    EXPECT_NEAR(s, (100 - 30) / 5.0, 1e-5);
    // Y never falls below 1, so the face is not darkened. A factor of 1 gives about 1.779; the
    // factor 0.1 used below would give 0.178 and is raised to 1.
    const double X2 = 30 / 255.0, Y2 = std::max((X2 * X2 - 2 * X2 + 2) * 1.0, 1.0);
    EXPECT_NEAR(b, (X2 * Y2 * 255 - 30) / 5, 1e-4);
    // A brightness ratio low enough gives Y = 1 and no lift: b = 0.
    ASSERT_EQ(get_intensity_by_bright_bound(image2.img, light2.img, mask2.img, face2.img, s, b, 100, 0.1f, 0.f), 0);
    EXPECT_NEAR(b, 0.f, 1e-5);
}

TEST_F(RelightMathTest, IntensityBoundsDecline) {
    // More than half of the masked channel values above the threshold: both outputs 0.
    Img bright(2, 1, 3, {250, 250, 10, 240, 20, 230}), light(2, 1, 4), mask(2, 1, 1, {255, 255}), face(2, 1, 1, {255, 255});
    float s = 5, b = 5;
    // Four of the six channel values exceed 100. Declining this way still returns 0, so the return
    // value alone does not tell it from a computed result.
    ASSERT_EQ(get_intensity_by_bright_bound(bright.img, light.img, mask.img, face.img, s, b, 100, 1.f, 0.1f), 0);
    EXPECT_EQ(s, 0.f);
    EXPECT_EQ(b, 0.f);
    EXPECT_TRUE(mLog.contains("[error] saturation_ratio 0.666667 > 0.5, return \n"));
    // Nothing left below the threshold at the bin: outputs untouched.
    Img atThreshold(1, 1, 3, {100, 100, 100});
    Img m1(1, 1, 1, {255}), l1(1, 1, 4);
    s = 5, b = 5;
    // A value equal to the threshold does not count as above it. The bin is then 100 and the
    // distance to the threshold 0. The call returns 0 without writing s or b, so callers must set
    // both beforehand.
    ASSERT_EQ(get_intensity_by_bright_bound(atThreshold.img, l1.img, m1.img, m1.img, s, b, 100, 1.f, 0.1f), 0);
    EXPECT_EQ(s, 5.f);
    EXPECT_EQ(b, 5.f);
    // Images that do not cover the mask: 3, untouched.
    Img narrow(1, 1, 3), shortLight(2, 1, 3), smallFace(1, 1, 1);
    for (const YImage* img : {&narrow.img}) {
        EXPECT_EQ(get_intensity_by_bright_bound(*img, light.img, mask.img, face.img, s, b, 100, 1.f, 0.1f), 3);
    }
    // This light layer has the right width and height but three bytes per pixel where four are
    // expected.
    EXPECT_EQ(get_intensity_by_bright_bound(bright.img, shortLight.img, mask.img, face.img, s, b, 100, 1.f, 0.1f), 3);
    EXPECT_EQ(get_intensity_by_bright_bound(bright.img, light.img, mask.img, smallFace.img, s, b, 100, 1.f, 0.1f), 3);
    EXPECT_EQ(s, 5.f);
    EXPECT_EQ(b, 5.f);
}

// ---- region ratios ------------------------------------------------------------------------------

struct RegionCase {
    const char* name;
    uint8_t bg, body, faceV;  // grey levels of the background, body-without-face and face pixels
    // The result follows the smaller of face / background and face / body, rising from 0 at 0.8 to
    // 1 at 1.2. Ratios of 1.5 and 1.0 give (1.0 - 0.8) / 0.4 = 0.5.
    float want;
};

TEST_F(RelightMathTest, RegionRatiosTable) {
    const std::vector<RegionCase> cases = {
        {"face 1.5 x background, 1.0 x body", 100, 150, 150, 0.5f},
        {"both 1.2 or more", 50, 60, 90, 1.f},
        {"one ratio at 0.8", 100, 125, 100, 0.f},
        {"both just above 0.8", 110, 110, 100, (100 / 110.f - 0.8f) / 0.40000004f},
        {"darker face", 200, 200, 100, 0.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Img image(3, 1, 3, {c.bg, c.bg, c.bg, c.body, c.body, c.body, c.faceV, c.faceV, c.faceV});
        // The face pixel is set in both masks yet must count as face alone. In the fourth case,
        // mixing it into the body would lower that mean from 110 to 105 and raise the result from
        // 0.27 to about 0.38.
        Img mask(3, 1, 1, {0, 255, 255}), face(3, 1, 1, {0, 0, 255});
        EXPECT_NEAR(computeRegionScaleRatios(image.img, mask.img, face.img), c.want, 1e-5);
    }
    EXPECT_TRUE(mLog.contains("[debug] face_to_bg_ratio: 1.500000 \n"));
    EXPECT_TRUE(mLog.contains("[debug] FACE_OUTPERFORMING ENABLE, outperforming: 0.500000 \n"));
    // No background at all: its count counts as 1 and its mean is 0.
    Img image(2, 1, 3, {90, 90, 90, 120, 120, 120}), mask(2, 1, 1, {255, 255}), face(2, 1, 1, {0, 255});
    // Face over body is 120 / 90 = 1.33, enough for 1; the missing background must not pull the
    // result down.
    EXPECT_NEAR(computeRegionScaleRatios(image.img, mask.img, face.img), 1.f, 1e-6);
    // Masks that do not cover the image: 0 with a check line.
    Img narrowMask(1, 1, 1, {255});
    // A darker face yields 0 as well, so the log line is what distinguishes a refused call.
    EXPECT_EQ(computeRegionScaleRatios(image.img, narrowMask.img, face.img), 0.f);
    EXPECT_TRUE(mLog.contains("expression: 'covers(mask, W, H, 1)' failed!"));
}

}  // namespace
