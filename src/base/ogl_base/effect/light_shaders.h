// GLSL ES 3.10 texts of the renderer's two light programs, "point_light" and "spot_light".
// Both light the face described by the albedo and normal textures (Blinn-Phong) and write the light
// contribution, each channel clamped to 0.001..0.999 with alpha 1, into a float render target.
#ifndef OGL_BASE_EFFECT_LIGHT_SHADERS_H
#define OGL_BASE_EFFECT_LIGHT_SHADERS_H

// The texts, NUL-terminated, valid for the whole process.
const char* pointLightVertexShader();
const char* pointLightFragmentShader();
const char* spotLightVertexShader();
const char* spotLightFragmentShader();

#endif
