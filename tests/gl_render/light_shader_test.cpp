// The two light programs rendered on llvmpipe against a CPU evaluation of their lighting formulas
// (double precision), texel by texel, within 1e-3 per channel. The evaluation takes the texels as the
// sampler delivers them: llvmpipe's texture unit returns 8-bit texels to about 12 bits (errors up to
// 5e-4), which the normal's decoding and the specular power would otherwise magnify past 1e-3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "render_fixture.h"

namespace {

// Must equal the renderer's render size, which the test asserts before it draws.
constexpr int32_t kSide = 512;

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(V3 a) { return std::sqrt(dot(a, a)); }
V3 normalize(V3 a) { return (1.0 / length(a)) * a; }
V3 fromArray(const float* p) { return {p[0], p[1], p[2]}; }
// Column-major 4 x 4 matrix times (p, w).
V3 transform(const float* m, V3 p, double w) {
    // The fourth row is left out and nothing is divided by w, so this holds for affine matrices
    // only. Element m[12 + row] is the translation, which w = 1 switches on.
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12] * w, m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13] * w,
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14] * w};
}

// Smooth texture contents, so that the sampler's filtering at texel centres gives the texel itself.
void normalTexel(int x, int y, uint8_t* px) {
    // x runs to 511, so x / 2 covers 0..255 and changes by one every two texels.
    px[0] = static_cast<uint8_t>(x / 2);
    px[1] = static_cast<uint8_t>(y / 2);
    // x + y is at most 1022, so the byte stays within 128..255. The decoded z is then above zero
    // at every texel, and normalize never meets a zero vector.
    px[2] = static_cast<uint8_t>(255 - (x + y) / 8);
}
void albedoTexel(int x, int y, uint8_t* px) {
    // The sum over 4 covers 0..255, so red is 0 in the ten texels with x + y below 4; blue stays
    // within 64..191.
    px[0] = static_cast<uint8_t>((x + y) / 4);
    px[1] = static_cast<uint8_t>(255 - x / 2);
    px[2] = static_cast<uint8_t>(64 + y / 4);
}

enum class Program { Point, Spot };

struct ShaderCase {
    const char* name;
    Program program;
    LightParams params;
    // What the case must show somewhere in the image (counts of texels).
    int minFloor;      // diffuse term at its 0.2 floor
    int minSpecular;   // ks * specular above 0.01 in some channel
    int minClampHigh;  // a channel clamped to 0.999
    int minClampLow;   // a channel clamped to 0.001
    int minInside;     // spot factor 1
    int minEdge;       // spot factor strictly between 0 and 1
    int minOutside;    // spot factor 0
    float quadZ = 0.0f;  // height of the drawn quad (before the model matrix)
};

void PrintTo(const ShaderCase& c, std::ostream* os) { *os << c.name; }

// The expected colour of one texel, with the intermediate terms from which the test counts the
// effects a case reached.
struct Reference {
    double rgb[3];
    double cosNL;
    double specular;  // ks * specular term, largest channel
    double spot;
    double theta;
};

// The light model of the two programs at render position (px, py, pz), with the sampled normal and
// albedo texels n and alb.
Reference evaluate(const ShaderCase& c, double px, double py, double pz, const float* n, const float* alb) {
    const LightParams& p = c.params;
    const V3 albedo{alb[0], alb[1], alb[2]};
    // Maps a texel's 0..1 to -1..1 for each axis. The result is normalised because the stored
    // bytes do not form a unit vector.
    const V3 N = normalize(V3{2.0 * n[0] - 1, 2.0 * n[1] - 1, 2.0 * n[2] - 1});
    // Positions mix two scales: x and y are render positions that the step brings to about -1..1,
    // while z is already in the scaled space and passes unchanged.
    auto unit = [&](V3 q) { return V3{q.x * p.step_x - 1, q.y * p.step_y - 1, q.z}; };
    const V3 frag = transform(p.m_model, V3{px, py, pz}, 1);
    const V3 wL = unit(fromArray(p.light_position));
    const V3 wC = unit(fromArray(p.camera_position));
    const V3 wT = unit(fromArray(p.target_position));
    const V3 wF = unit(frag);
    // The light turns about the target: its offset from the target goes through m_cam and the
    // target is added back. With w = 1 the translation of m_cam moves the light too.
    const V3 L = transform(p.m_cam, wL - wT, 1) + wT;
    const double d = length(L - wF);
    const V3 l = normalize(L - wF);
    // With the factors 0.5, 0.8 and 1.5, a distance of 1 gives 1 / 2.8 = 0.357. The three factors
    // must not all be zero.
    const double a = 1.0 / (p.constant_attenuation + p.linear_attenuation * d + p.quadratic_attenuation * d * d);
    const double cosNL = dot(N, l);
    // The floor of 0.2 means that a surface turned away from the light still gets a fifth of the
    // full diffuse light. The unclamped cosine is what goes into the result, so the test can tell
    // where the floor applied.
    const double diffuseFactor = std::min(std::max(cosNL, 0.2), 1.0);
    const V3 color = fromArray(p.light_color);

    Reference r{};
    r.cosNL = cosNL;
    r.spot = 1.0;
    // Intensity is applied once in either program. For the point light it is in scale and inner
    // stays 1; for the spot it moves to inner, because scale then carries the spot factor.
    double scale = p.light_intensity;  // point: outside the sum
    double inner = 1.0;                // spot: intensity inside the terms
    V3 v;
    if (c.program == Program::Point) {
        v = normalize(wC - wF);
    } else {
        // The axis runs from the target to the light and l from the fragment to the light. At the
        // target both agree and theta is 1; it falls as the fragment moves away from the axis.
        const V3 s = normalize(L - wT);
        r.theta = dot(l, s);
        const double width = p.cutoff - p.outer_cutoff;
        // Equal cutoffs would divide by zero, and a theta right on the edge would give 0 / 0,
        // which is not a number.
        if (width != 0.0) {
            // A linear ramp in the cosine, not in the angle. With cutoffs 0.95 and 0.85, a theta
            // of 0.9 gives a factor of 0.5.
            r.spot = std::min(std::max((r.theta - p.outer_cutoff) / width, 0.0), 1.0);
        } else {
            r.spot = r.theta >= p.cutoff ? 1.0 : 0.0;  // the limit of the ramp
        }
        scale = r.spot;
        inner = p.light_intensity;
        // The view direction is taken from the target, so it is the same for every fragment. The
        // point light takes it from the fragment, so the highlights of the two programs differ
        // even with equal parameters.
        v = normalize(wC - wT);
    }
    const V3 h = normalize(l + v);
    // The power makes the highlight narrow: a cosine of 0.95 is already down to about 0.04. The
    // lower clamp keeps normals that face away from h from adding light, since an even power of a
    // negative cosine would be positive.
    const double specularFactor = std::pow(std::min(std::max(dot(N, h), 0.0), 1.0), 64.0);
    const double channels[3][2] = {{albedo.x, color.x}, {albedo.y, color.y}, {albedo.z, color.z}};
    for (int k = 0; k < 3; ++k) {
        const double diffuse = channels[k][1] * inner * a * diffuseFactor;
        const double specular = channels[k][1] * inner * a * specularFactor;
        r.specular = std::max(r.specular, scale * p.ks * specular);
        // The clamp comes after the scaling, so a texel outside the spot ends at 0.001 and not at
        // 0. That is why the spot cases also ask for low clamps.
        r.rgb[k] = std::min(std::max(scale * (channels[k][0] * diffuse + p.ks * specular), 0.001), 0.999);
    }
    return r;
}

// Column-major, as transform reads it: x becomes c * x + s * z and z becomes c * z - s * x.
void rotationY(double angle, float m[16]) {
    const float c = static_cast<float>(std::cos(angle));
    const float s = static_cast<float>(std::sin(angle));
    const float r[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    std::copy(r, r + 16, m);
}

LightParams baseParams() {
    LightParams p;
    gltest::viewportProjection(kSide, p.m_proj);
    // Render positions 100..868 x 50..690: normalised -0.8..0.7 x -0.9..0.35.
    const float model[16] = {1.5f, 0, 0, 0, 0, 1.25f, 0, 0, 0, 0, 1, 0, 100, 50, 0, 1};
    std::copy(model, model + 16, p.m_model);
    // The light hangs straight above the target at height 0.6, so the spot axis is along z and the
    // lit circle is centred on the target. The camera stands slightly to the side, which keeps the
    // view direction off that axis.
    p.light_position[0] = 500;
    p.light_position[1] = 400;
    p.light_position[2] = 0.6f;
    p.target_position[0] = 500;
    p.target_position[1] = 400;
    p.target_position[2] = 0;
    p.camera_position[0] = 520;
    p.camera_position[1] = 380;
    p.camera_position[2] = 2;
    p.light_intensity = 1.0f;
    return p;
}

std::vector<ShaderCase> cases() {
    std::vector<ShaderCase> all;
    {
        ShaderCase c{"PointFloorAndSpecular", Program::Point, baseParams(), 1000, 200, 0, 0, 0, 0, 0};
        c.params.ks = 2.0f;
        c.params.light_color[1] = 0.7f;
        all.push_back(c);
    }
    {
        ShaderCase c{"PointAttenuationAndClamps", Program::Point, baseParams(), 0, 0, 1000, 10, 0, 0, 0};
        c.params.constant_attenuation = 0.5f;
        c.params.linear_attenuation = 0.8f;
        c.params.quadratic_attenuation = 1.5f;
        c.params.light_intensity = 6.0f;
        all.push_back(c);
    }
    {
        ShaderCase c{"PointLightTurnedAboutTarget", Program::Point, baseParams(), 1000, 0, 0, 0, 0, 0, 0};
        rotationY(0.6, c.params.m_cam);
        c.params.m_cam[13] = 0.1f;  // and moved up
        c.params.ks = 1.0f;
        c.params.light_intensity = 2.0f;
        all.push_back(c);
    }
    {
        ShaderCase c{"SpotInsideEdgeOutside", Program::Spot, baseParams(), 0, 0, 0, 1000, 2000, 2000, 2000};
        c.params.cutoff = 0.95f;
        c.params.outer_cutoff = 0.85f;
        c.params.light_intensity = 2.0f;
        c.params.ks = 1.0f;
        all.push_back(c);
    }
    {
        ShaderCase c{"SpotCutoffEqualsOuter", Program::Spot, baseParams(), 0, 0, 0, 1000, 2000, 0, 2000};
        c.params.cutoff = 0.9f;
        c.params.outer_cutoff = 0.9f;
        c.params.light_intensity = 2.0f;
        all.push_back(c);
    }
    {
        // Both cosines 1: nothing but the axis is inside; no division by zero anywhere.
        ShaderCase c{"SpotCutoffsBothOne", Program::Spot, baseParams(), 0, 0, 0, 1000, 0, 0, 100000};
        c.params.cutoff = 1.0f;
        c.params.outer_cutoff = 1.0f;
        all.push_back(c);
    }
    {
        // The quad above the image plane, lifted further by the model matrix: the fragments lie at
        // z 0.4, closer to the light at 0.6 (nearer, steeper light, a brighter and smaller highlight).
        ShaderCase c{"PointQuadAboveThePlane", Program::Point, baseParams(), 0, 200, 0, 0, 0, 0, 0, 0.3f};
        c.params.m_model[14] = 0.1f;
        c.params.ks = 1.0f;
        all.push_back(c);
    }
    {
        ShaderCase c{"SpotQuadAboveThePlane", Program::Spot, baseParams(), 0, 0, 0, 1000, 1000, 1000, 1000, 0.3f};
        c.params.m_model[14] = 0.1f;
        c.params.cutoff = 0.95f;
        c.params.outer_cutoff = 0.85f;
        c.params.light_intensity = 2.0f;
        all.push_back(c);
    }
    return all;
}

// What the sampler returns at the texel centres of a side x side texture, as RGBA floats, rows bottom
// first: drawn by a program of the test into a float target of its own.
std::vector<float> sampleTexels(GLuint texture, int32_t side) {
    const char* vs = R"(#version 310 es
in vec2 corner;
out vec2 uv;
void main() {
    uv = corner * 0.5 + 0.5;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";
    const char* fs = R"(#version 310 es
precision highp float;
in vec2 uv;
uniform sampler2D tex;
out vec4 color;
void main() {
    color = texture(tex, uv);
}
)";
    auto shader = [](GLenum type, const char* text) {
        GLuint sh = glCreateShader(type);
        glShaderSource(sh, 1, &text, nullptr);
        glCompileShader(sh);
        return sh;
    };
    const GLuint program = glCreateProgram();
    const GLuint v = shader(GL_VERTEX_SHADER, vs);
    const GLuint f = shader(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Also catches a shader that failed to compile, because such a program cannot link.
    EXPECT_TRUE(linked);

    GLuint target = 0;
    GLuint fbo = 0;
    GLuint vao = 0;
    GLuint vbo = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // A float target keeps what the sampler returned. An 8-bit one would round away the small
    // errors that the reference has to take over.
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, side, side);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    const GLint corner = glGetAttribLocation(program, "corner");
    glVertexAttribPointer(corner, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(corner);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    // The target was the last texture bound. Without this line the program would sample the image
    // it is drawing into.
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(glGetUniformLocation(program, "tex"), 0);
    // One pixel per texel: pixel 0 samples at 0.5 / side, the centre of texel 0.
    glViewport(0, 0, side, side);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    std::vector<float> texels(static_cast<size_t>(side) * side * 4);
    glReadPixels(0, 0, side, side, GL_RGBA, GL_FLOAT, texels.data());
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    glDeleteShader(v);
    glDeleteShader(f);
    // The program is still in use, so it is only marked here and goes away once another one is
    // made current. The viewport and the binding of unit 0 stay changed for the caller.
    glDeleteProgram(program);
    return texels;
}

class LightShaderTest : public gltest::RenderFixture, public ::testing::WithParamInterface<ShaderCase> {};

TEST_P(LightShaderTest, MatchesTheLightModel) {
    const ShaderCase& c = GetParam();
    ASSERT_EQ(kSide, render->renderSize());
    gltest::ByteImage normal(kYIFormatR8G8B8, kSide, kSide, 3);
    gltest::ByteImage albedo(kYIFormatR8G8B8, kSide, kSide, 3);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            normalTexel(x, y, normal.pixel(x, y, 3));
            albedoTexel(x, y, albedo.pixel(x, y, 3));
        }
    }
    ASSERT_EQ(0, render->uploadNormalAlbedo(albedo.image, normal.image));
    // The upload put every texel in its place: what the sampler returns is the byte / 255.
    const std::vector<float> sampledNormal = sampleTexels(render->mTextures[RelightRender::kNormalTexture], kSide);
    const std::vector<float> sampledAlbedo = sampleTexels(render->mTextures[RelightRender::kAlbedoTexture], kSide);
    double worstTexel = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            for (int k = 0; k < 3; ++k) {
                const size_t at = (static_cast<size_t>(y) * kSide + x) * 4 + k;
                worstTexel = std::max(worstTexel, std::fabs(sampledNormal[at] - normal.pixel(x, y, 3)[k] / 255.0));
                worstTexel = std::max(worstTexel, std::fabs(sampledAlbedo[at] - albedo.pixel(x, y, 3)[k] / 255.0));
            }
        }
    }
    EXPECT_LT(worstTexel, 1e-3);
    const std::vector<float> quad = gltest::fullQuad(kSide, c.quadZ);
    GLuint target = 0;
    if (c.program == Program::Point) {
        render->mPointLightParams = c.params;
        ASSERT_EQ(0, render->drawPointLight(quad));
        target = render->pointFramebuffer();
    } else {
        render->mSpotLightParams = c.params;
        ASSERT_EQ(0, render->drawSpotLight(quad));
        target = render->spotFramebuffer();
    }
    const std::vector<float> texels = readTarget(target, kSide);

    int floor = 0, specular = 0, high = 0, low = 0, inside = 0, edge = 0, outside = 0, mismatches = 0;
    double worst = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const size_t at = (static_cast<size_t>(y) * kSide + x) * 4;
            const Reference r = evaluate(c, x + 0.5, y + 0.5, c.quadZ, &sampledNormal[at], &sampledAlbedo[at]);
            if (c.program == Program::Spot && c.params.cutoff == c.params.outer_cutoff &&
                std::fabs(r.theta - c.params.cutoff) < 1e-4) {
                continue;  // on the hard edge the rounding of theta decides
            }
            floor += r.cosNL < 0.2;
            specular += r.specular > 0.01;
            inside += r.spot == 1.0;
            outside += r.spot == 0.0;
            edge += r.spot > 0.0 && r.spot < 1.0;
            const float* got = &texels[(static_cast<size_t>(y) * kSide + x) * 4];
            for (int k = 0; k < 3; ++k) {
                high += r.rgb[k] == 0.999;
                low += r.rgb[k] == 0.001;
                const double diff = std::fabs(got[k] - r.rgb[k]);
                // Clamped channels hold the bound itself.
                const double tolerance = (r.rgb[k] == 0.001 || r.rgb[k] == 0.999) ? 1e-6 : 1e-3;
                if (!(diff <= tolerance)) {
                    if (++mismatches <= 5) {
                        ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << k << ": " << got[k]
                                      << " expected " << r.rgb[k];
                    }
                }
                if (diff > worst) worst = diff;
            }
            if (got[3] != 1.0f && ++mismatches <= 5) ADD_FAILURE() << "alpha " << got[3];
        }
    }
    EXPECT_EQ(0, mismatches) << "largest difference " << worst;
    EXPECT_GE(floor, c.minFloor);
    EXPECT_GE(specular, c.minSpecular);
    EXPECT_GE(high, c.minClampHigh);
    EXPECT_GE(low, c.minClampLow);
    EXPECT_GE(inside, c.minInside);
    EXPECT_GE(edge, c.minEdge);
    EXPECT_GE(outside, c.minOutside);
}

INSTANTIATE_TEST_SUITE_P(Passes, LightShaderTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
