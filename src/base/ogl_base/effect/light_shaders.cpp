#include "base/ogl_base/effect/light_shaders.h"

#include <string>

// Positions arrive in render units; the fragment stage maps x and y by step_x and step_y into the
// normalised range (p * step - 1) and keeps z as it is.

namespace {

const char* const kVertexBody = R"(in vec3 position;
in vec2 input_tex_coord;
uniform mat4 m_model;
uniform mat4 m_proj;
out vec2 tex_coord;
out vec3 frag_coord;
void main() {
    gl_Position = m_proj * vec4(position, 1.0);
    frag_coord = (m_model * vec4(position, 1.0)).xyz;
    tex_coord = input_tex_coord;
}
)";

// Inputs and uniforms of both fragment stages, the spot program's two cut-offs coming between ks and
// the attenuations.
const char* const kFragmentUniforms = R"(#version 310 es
precision highp float;
in vec2 tex_coord;
in vec3 frag_coord;
uniform mat4 m_cam;
uniform sampler2D inputNormalTexture;
uniform sampler2D inputAlbedoTexture;
uniform vec3 camera_position;
uniform vec3 light_position;
uniform vec3 target_position;
uniform vec3 light_color;
uniform float light_intensity;
uniform float portrait_intensity;
uniform float step_x;
uniform float step_y;
uniform float ks;
)";

// The rest of the declarations and the part both light models share: the surface (albedo, unit normal
// N), the positions in normalised units (light L turned about the target by m_cam, target wT, camera
// wC, fragment wF), the light direction l and the attenuation a.
const char* const kFragmentShared = R"(uniform float constant_attenuation;
uniform float linear_attenuation;
uniform float quadratic_attenuation;
out vec4 out_color;

vec3 albedo;
vec3 N;
vec3 L;
vec3 wT;
vec3 wC;
vec3 wF;
vec3 l;
float a;

vec3 toUnit(vec3 p) {
    return vec3(p.x * step_x - 1.0, p.y * step_y - 1.0, p.z);
}

void lightGeometry() {
    albedo = texture(inputAlbedoTexture, tex_coord).rgb;
    vec3 n = texture(inputNormalTexture, tex_coord).rgb;
    N = normalize(n * 2.0 - 1.0);
    vec3 wL = toUnit(light_position);
    wC = toUnit(camera_position);
    wT = toUnit(target_position);
    wF = toUnit(frag_coord);
    L = (m_cam * vec4(wL - wT, 1.0)).xyz + wT;
    float d = distance(L, wF);
    l = normalize(L - wF);
    a = 1.0 / (constant_attenuation + linear_attenuation * d + quadratic_attenuation * d * d);
}
)";

const char* const kPointMain = R"(
void main() {
    lightGeometry();
    vec3 v = normalize(wC - wF);
    // The 0.2 floor keeps a fifth of the light on surfaces turned away from it.
    vec3 diffuse = light_color * a * clamp(dot(N, l), 0.2, 1.0);
    vec3 h = normalize(l + v);
    vec3 specular = light_color * a * pow(clamp(dot(N, h), 0.0, 1.0), 64.0);
    vec3 result = light_intensity * (albedo * diffuse + ks * specular);
    out_color = vec4(clamp(result, 0.001, 0.999), 1.0);
}
)";

const char* const kSpotMain = R"(
void main() {
    lightGeometry();
    // Cone about the light's axis; cutoff and outer_cutoff are cosines. Equal cosines give the
    // limit of the ramp: a hard edge, 1 from the inner cosine on and 0 outside.
    vec3 s = normalize(L - wT);
    float theta = dot(l, s);
    float width = cutoff - outer_cutoff;
    float spot = width != 0.0 ? clamp((theta - outer_cutoff) / width, 0.0, 1.0) : step(cutoff, theta);
    vec3 diffuse = light_color * light_intensity * a * clamp(dot(N, l), 0.2, 1.0);
    // The view direction is taken from the target, not from the fragment.
    vec3 v = normalize(wC - wT);
    vec3 h = normalize(l + v);
    vec3 specular = light_color * light_intensity * a * pow(clamp(dot(N, h), 0.0, 1.0), 64.0);
    vec3 result = spot * (albedo * diffuse + ks * specular);
    out_color = vec4(clamp(result, 0.001, 0.999), 1.0);
}
)";

}  // namespace

const char* pointLightVertexShader() {
    static const std::string text = std::string("#version 310 es\n") + kVertexBody;
    return text.c_str();
}

const char* spotLightVertexShader() {
    static const std::string text = std::string("#version 310 es\nprecision highp float;\n") + kVertexBody;
    return text.c_str();
}

const char* pointLightFragmentShader() {
    static const std::string text = std::string(kFragmentUniforms) + kFragmentShared + kPointMain;
    return text.c_str();
}

const char* spotLightFragmentShader() {
    static const std::string text = std::string(kFragmentUniforms) +
                                    "uniform float cutoff;\nuniform float outer_cutoff;\n" + kFragmentShared +
                                    kSpotMain;
    return text.c_str();
}
