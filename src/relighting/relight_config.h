// The parsed configuration of the pipeline: the mode, the two networks' model parameters and one
// member per effect key, read from the effect file and the model file. Copies are deep (standard
// types only); a reset is an assignment of a default-constructed value.
#ifndef RELIGHTING_RELIGHT_CONFIG_H
#define RELIGHTING_RELIGHT_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "ydk_types.h"

// The effect keys, in the order of the members: X(kind, member, "KEY", default).
// Kinds: I integer (atoi), F real (atof), FI real truncated toward zero to an integer,
// V three values (three integers stored as floats, see parseVec3).
// RELIGHT_EFFECT_KEYS_HEAD holds the members before renderSize, RELIGHT_EFFECT_KEYS_TAIL the rest.
#define RELIGHT_EFFECT_KEYS_HEAD(X)                                   \
    X(I, new_gamma, "NEW_GAMMA", 0)                                   \
    X(F, bypass_lum_threshold, "BYPASS_LUM_THRESHOLD", 0.05f)

#define RELIGHT_EFFECT_KEYS_TAIL(X)                                                        \
    X(I, win_w, "WIN_W", 2048)                                                             \
    X(I, win_h, "WIN_H", 1024)                                                             \
    X(V, camera_position, "CAMERA_POSITION", 0)                                            \
    X(V, light_position, "LIGHT_POSITION", 0)                                              \
    X(V, light_target_position, "LIGHT_TARGET_POSITION", 0)                                \
    X(F, light_color_r, "LIGHT_COLOR_R", 1.0f)                                             \
    X(F, light_color_g, "LIGHT_COLOR_G", 1.0f)                                             \
    X(F, light_color_b, "LIGHT_COLOR_B", 1.0f)                                             \
    X(F, light_intensity, "LIGHT_INTENSITY", 1.0f)                                         \
    X(F, portrait_intensity, "PORTRAIT_INTENSITY", 0.0f)                                   \
    X(F, constant_attenuation, "CONSTANT_ATTENUATION", 1.0f)                               \
    X(F, linear_attenuation, "LINEAR_ATTENUATION", 1.0f)                                   \
    X(F, quadratic_attenuation, "QUADRATIC_ATTENUATION", 1.0f)                             \
    X(F, bypass_mask_nonzero_ratio, "BYPASS_MASK_NONZERO_RATIO", 0.005f)                   \
    X(F, body_mask_blur_radius_ratio, "BODY_MASK_BLUR_RADIUS_RATIO", 0.25f)                \
    X(F, cutoff_ratio, "CUTOFF_RATIO", 0.25f)                                              \
    X(F, outer_cutoff_ratio_face, "OUTER_CUTOFF_RATIO_FACE", 1.8f)                         \
    X(F, basic_light_z_dist, "BASIC_LIGHT_Z_DIST", 4.0f)                                   \
    X(F, increase_rotate_ratio, "INCREASE_ROTATE_RATIO", 1.2f)                             \
    X(F, increase_rotate_boundary, "INCREASE_ROTATE_BOUNDARY", 75.0f)                      \
    X(F, spot_rotate_boundary_min, "SPOT_ROTATE_BOUNDARY_MIN", 30.0f)                      \
    X(F, spot_rotate_boundary_max, "SPOT_ROTATE_BOUNDARY_MAX", 60.0f)                      \
    X(F, point_rotate_boundary_min, "POINT_ROTATE_BOUNDARY_MIN", 30.0f)                    \
    X(F, point_rotate_boundary_max, "POINT_ROTATE_BOUNDARY_MAX", 60.0f)                    \
    X(F, fix_pitch_angle, "FIX_PITCH_ANGLE", 45.0f)                                        \
    X(F, full_saturation_increase_ratio, "FULL_SATURATION_INCREASE_RATIO", 0.01f)          \
    X(F, face_saturation_increase_ratio, "FACE_SATURATION_INCREASE_RATIO", 0.02f)          \
    X(F, face_brightness_increase_ratio, "FACE_BRIGHTNESS_INCREASE_RATIO", 0.905f)         \
    X(F, light_intensity_boundary, "LIGHT_INTENSITY_BOUNDARY", 2.5f)                       \
    X(F, point_light_intensity_boundary, "POINT_LIGHT_INTENSITY_BOUNDARY", 2.5f)           \
    X(F, spot_light_intensity_boundary, "SPOT_LIGHT_INTENSITY_BOUNDARY", 2.5f)             \
    X(F, light_intensity_boundary_multi, "LIGHT_INTENSITY_BOUNDARY_MULTI", 3.5f)           \
    X(F, mask_erode_half_ratio, "MASK_ERODE_HALF_RATIO", 0.1f)                             \
    X(F, mask_erode_blur_ratio, "MASK_ERODE_BLUR_RATIO", 0.05f)                            \
    X(I, mask_erode_radius_min, "MASK_ERODE_RADIUS_MIN", 5)                                \
    X(I, mask_erode_radius_max, "MASK_ERODE_RADIUS_MAX", 40)                               \
    X(F, light_weight_param_a1, "LIGHT_WEIGHT_PARAM_A1", 0.65f)                            \
    X(F, light_weight_param_a2, "LIGHT_WEIGHT_PARAM_A2", 0.4f)                             \
    X(F, light_weight_param_b1, "LIGHT_WEIGHT_PARAM_B1", 0.65f)                            \
    X(F, light_weight_param_b2, "LIGHT_WEIGHT_PARAM_B2", 0.4f)                             \
    X(F, diffuse_yaw_range, "DIFFUSE_YAW_RANGE", 20.0f)                                    \
    X(FI, flaglowlighten, "FLAGLOWLIGHTEN", 1)                                             \
    X(F, lowlighten_mean_ratio, "LOWLIGHTEN_MEAN_RATIO", 1.0f)                             \
    X(F, lowlighten_low_ratio, "LOWLIGHTEN_LOW_RATIO", 1.2f)                               \
    X(F, lowlighten_boundary, "LOWLIGHTEN_BOUNDARY", 0.08f)                                \
    X(F, lowlighten_bg_bias, "LOWLIGHTEN_BG_BIAS", 0.45f)                                  \
    X(F, m1_lowlieanergain, "M1_LOWLIEANERGAIN", 1.0f)                                     \
    X(F, m1_lowgammagain, "M1_LOWGAMMAGAIN", 1.0f)                                         \
    X(F, m2_lowlieanergain, "M2_LOWLIEANERGAIN", 1.0f)                                     \
    X(F, m2_lowgammagain, "M2_LOWGAMMAGAIN", 1.0f)                                         \
    X(F, a_albedoenhance, "A_ALBEDOENHANCE", 1.0f)                                         \
    X(F, b_albedoenhance, "B_ALBEDOENHANCE", 0.0f)                                         \
    X(I, suppress_maxvalue, "SUPPRESS_MAXVALUE", 240)                                      \
    X(F, suppress_x1, "SUPPRESS_X1", 1.0f)                                                 \
    X(F, suppress_y1, "SUPPRESS_Y1", 1.0f)                                                 \
    X(F, dehaze_strengthforeground, "DEHAZE_STRENGTHFOREGROUND", 0.85f)                    \
    X(F, dehaze_strengthbackground, "DEHAZE_STRENGTHBACKGROUND", 0.8f)                     \
    X(F, dehaze_strengthskinground, "DEHAZE_STRENGTHSKINGROUND", 0.85f)                    \
    X(F, dehaze_strengthsaturation, "DEHAZE_STRENGTHSATURATION", 0.4f)                     \
    X(F, dehaze_strengthbrightness, "DEHAZE_STRENGTHBRIGHTNESS", 1.0f)                     \
    X(F, dehaze_scalemax, "DEHAZE_SCALEMAX", 1.2f)                                         \
    X(F, dehaze_scalemid, "DEHAZE_SCALEMID", 0.08f)                                        \
    X(F, dehaze_scalemin, "DEHAZE_SCALEMIN", 0.45f)                                        \
    X(F, threshold_large_backlight, "THRESHOLD_LARGE_BACKLIGHT", 1.15f)                    \
    X(F, light_intensity_boundary_bl_multi, "LIGHT_INTENSITY_BOUNDARY_BL_MULTI", 2.25f)    \
    X(F, light_intensity_boundary_bl_single, "LIGHT_INTENSITY_BOUNDARY_BL_SINGLE", 2.0f)   \
    X(F, light_intensity_boundary_fl_multi, "LIGHT_INTENSITY_BOUNDARY_FL_MULTI", 3.0f)     \
    X(F, light_intensity_boundary_fl_single, "LIGHT_INTENSITY_BOUNDARY_FL_SINGLE", 2.4f)   \
    X(F, face_suppress_ratio, "FACE_SUPPRESS_RATIO", 1.0f)                                 \
    X(I, black_threshold, "BLACK_THRESHOLD", 90)                                           \
    X(I, bright_threshold, "BRIGHT_THRESHOLD", 115)                                        \
    X(F, black_ratio_threshold, "BLACK_RATIO_THRESHOLD", 0.525f)

#define RELIGHT_EFFECT_KEYS(X) RELIGHT_EFFECT_KEYS_HEAD(X) RELIGHT_EFFECT_KEYS_TAIL(X)

// Member types of the kinds.
#define RELIGHT_CONFIG_TYPE_I int32_t
#define RELIGHT_CONFIG_TYPE_F float
#define RELIGHT_CONFIG_TYPE_FI int32_t

// Model parameters of one network (element "modelParamsRelight" or "modelParamsDehaze").
struct ModelParams {
    std::string modelPath;  // the model file's folder, "/", the element text
    int32_t powerLevel = 0;
    int32_t engineType = 0;
    int32_t device = 0;
    int32_t threads = 0;
    std::vector<std::string> inputNodes;
    std::vector<std::string> outputNodes;
};

struct RelightConfig {
    uint32_t mode = 0;               // RelightingMode, set by the create call after both files
    void* memoryHandle = nullptr;    // nothing sets it: the stages that use it allocate with null
    ModelParams modelConfigRelight;  // albedo-normal network
    ModelParams modelConfigDehaze;   // dehaze network

#define RELIGHT_CONFIG_MEMBER_I(member, def) int32_t member = def;
#define RELIGHT_CONFIG_MEMBER_F(member, def) float member = def;
#define RELIGHT_CONFIG_MEMBER_FI(member, def) int32_t member = def;
#define RELIGHT_CONFIG_MEMBER_V(member, def) float member[3] = {def, def, def};
#define RELIGHT_CONFIG_MEMBER(kind, member, key, def) RELIGHT_CONFIG_MEMBER_##kind(member, def)
    RELIGHT_EFFECT_KEYS_HEAD(RELIGHT_CONFIG_MEMBER)
    int32_t renderSize = 0;  // no key sets it; the renderer uses it only when above 0
    RELIGHT_EFFECT_KEYS_TAIL(RELIGHT_CONFIG_MEMBER)
#undef RELIGHT_CONFIG_MEMBER
#undef RELIGHT_CONFIG_MEMBER_I
#undef RELIGHT_CONFIG_MEMBER_F
#undef RELIGHT_CONFIG_MEMBER_FI
#undef RELIGHT_CONFIG_MEMBER_V
};

// Number of effect keys.
#define RELIGHT_CONFIG_COUNT_KEY(kind, member, key, def) +1
constexpr int kRelightEffectKeyCount = 0 RELIGHT_EFFECT_KEYS(RELIGHT_CONFIG_COUNT_KEY);
#undef RELIGHT_CONFIG_COUNT_KEY

// Reads the effect file's 74 keys (children of the root's "effectParams") into cfg; a missing key,
// an empty element or a number out of range takes the built-in default. 0, or 18 when the file
// cannot be loaded as XML.
int32_t parseEffectConfig(const std::string& path, RelightConfig& cfg);

// Reads the model file's "modelParamsDehaze" and "modelParamsRelight" into cfg. 0; 18 when the file
// cannot be loaded as XML; 8 when a required element is missing or empty, or the file's folder
// cannot be taken (members read before the failure stay set).
int32_t parseModelsConfig(const std::string& path, RelightConfig& cfg);

// Splits text at runs of spaces and stores the first three pieces, read as integers, as floats;
// missing pieces leave their values unchanged. Null text changes nothing.
void parseVec3(const char* text, float values[3]);

// Splits text at runs of spaces and appends every piece, in order. Null text appends nothing.
void parseNodeList(const char* text, std::vector<std::string>& nodes);

#endif
