// The OpenGL ES side of the relighting: the "point_light" and "spot_light" programs (from source, or
// from the GL program-binary cache file), their locations, the uniform values of the two light passes,
// the textures and framebuffers of the passes, the draws, and the inputs of one relight request that
// the lighting renderers read. All GL calls run on the thread that holds the EGL context current.
#ifndef OGL_BASE_EFFECT_RELIGHT_RENDER_H
#define OGL_BASE_EFFECT_RELIGHT_RENDER_H

#include <GLES3/gl31.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "relighting/relight_config.h"
#include "ydk_types.h"
#include "zelo_ph4x_relight.h"

class runTime;
struct GlBinFileView;

// Uniform values of one light pass. Positions are in render units (see the shaders); matrices are
// 16 floats in OpenGL column order.
struct LightParams {
    float step_x = 0.001953125f;
    float step_y = 0.001953125f;
    float camera_position[3] = {1024.0f, 512.0f, 1.0f};
    float light_position[3] = {1024.0f, 512.0f, 4.0f};
    float target_position[3] = {1024.0f, 512.0f, 0.0f};
    float light_color[3] = {1.0f, 1.0f, 1.0f};
    float light_intensity = 4.0f;
    float portrait_intensity = 1.0f;
    float constant_attenuation = 1.0f;
    float linear_attenuation = 1.0f;
    float quadratic_attenuation = 1.0f;
    float ks = 0.125f;
    float m_cam[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float m_model[16] = {0.2509804f, 0, 0, 0, 0, 0.2509804f, 0, 0, 0, 0, 1, 0, 638.49414f, 0, 0, 1};
    float m_proj[16] = {0.00065104168f, 0, 0, 0, 0, 0.00049019611f, 0, 0, 0, 0, -0.020002f, 0, -1, -1, -1, 1};
    float cutoff = 0.5f;  // cosines, spot pass only
    float outer_cutoff = 0.0f;
};

// A program and its attribute and uniform locations (cutoff and outer_cutoff: spot program only).
struct LightProgram {
    GLuint program = 0;
    GLint position = 0;
    GLint input_tex_coord = 0;
    GLint m_model = 0;
    GLint m_proj = 0;
    GLint m_cam = 0;
    GLint inputNormalTexture = 0;
    GLint inputAlbedoTexture = 0;
    GLint camera_position = 0;
    GLint light_position = 0;
    GLint target_position = 0;
    GLint light_color = 0;
    GLint light_intensity = 0;
    GLint portrait_intensity = 0;
    GLint step_x = 0;
    GLint step_y = 0;
    GLint ks = 0;
    GLint cutoff = 0;
    GLint outer_cutoff = 0;
    GLint constant_attenuation = 0;
    GLint linear_attenuation = 0;
    GLint quadratic_attenuation = 0;
};

// One program binary: its size in bytes, the GL binary format, the bytes (none when empty).
struct ProgramData {
    int32_t size = 0;
    uint32_t format = 0;
    std::unique_ptr<uint8_t[]> pBinBuffer;

    void clear() {
        size = 0;
        format = 0;
        pBinBuffer.reset();
    }
};

// The program binaries of the cache file: entry 0 point_light, entry 1 spot_light.
struct ProgramBinaryTable {
    char header[256] = {};
    int32_t count = 0;
    ProgramData entries[10];
};

class RelightRender {
public:
    // Indices of the GL objects: normal and albedo textures, spot and point render targets.
    static constexpr int kNormalTexture = 0;
    static constexpr int kAlbedoTexture = 1;
    static constexpr int kSpotTarget = 3;
    static constexpr int kPointTarget = 4;
    static constexpr int kObjectCount = 6;
    static constexpr int32_t kDefaultRenderSize = 512;
    static constexpr int kQuadFloats = 20;  // 4 vertices of {x, y, z, u, v}

    // Only copies values; no GL work.
    RelightRender(const RelightConfig& config, int32_t logLevel, int32_t width, int32_t height);
    // Frees the table buffers and the images still in the map; makes no GL call.
    ~RelightRender();
    RelightRender(const RelightRender&) = delete;
    RelightRender& operator=(const RelightRender&) = delete;

    // binPath (default "/data/vendor/camera"), both programs, the render size and the six textures and
    // framebuffers. 0 (a program that cannot be built shows in the log and in the draws); 3 without
    // parameters; 6 when no EGL context is current on the calling thread (nothing made).
    int init(const Ph4xRelightInitParam* param);

    // Programs from the cache file or from source, written back to the file when it was missing or
    // stale; locations looked up. 0.
    int buildPrograms();
    // Reads and validates the cache file in `folder`: 0 valid, 18 missing, stale or damaged, 3 no folder.
    int checkBinariesFile(const char* folder);
    // Validates the cache file and loads its records into the table (loaded flag); a missing, stale or
    // damaged file sets the save flag instead. 0.
    int readBinariesFile(const char* folder);
    // Writes the table's records as the cache file (through a temporary file and a rename), then frees
    // the table's buffers. 0; failures are only logged.
    int writeBinariesFile(const char* folder);
    // The program `name` from its cached binary when the table was loaded and the binary links, else
    // from source; its binary goes into `entry` when the file is to be written. The program, or 0.
    GLuint createProgram(const char* name, const char* vertexSource, const char* fragmentSource, ProgramData* entry);
    // Compiles and links: the program; -1 on failure; 0 when no program object can be made.
    int64_t createProgramFromCode(const char* vertexSource, const char* fragmentSource);
    // The program from the entry's binary when it links; -1 otherwise (empty entry included), with the
    // failed program object deleted.
    int64_t compileProgramFromBinBuffer(ProgramData* entry, const char* name);
    // The compiled shader, or 0.
    GLuint compileShader(GLenum type, const char* source);
    // Fetches the program's binary into `entry`: total + its size, or -1 (entry left empty).
    int32_t saveBinaryBuffer(GLuint program, ProgramData* entry, const char* name, int32_t total);
    // Frees every table entry and deletes both programs.
    void releasePrograms();

    // Gives `texture` level-0 storage of width x height with linear filters and edge clamping and
    // attaches it as colour attachment 0 of `framebuffer`, which stays bound.
    void attachRenderTarget(GLuint texture, GLuint framebuffer, int32_t width, int32_t height, GLint internalFormat,
                            GLenum format, GLenum type);
    // Uploads the albedo into texture 1 and the normal map into texture 0: both R8G8B8, S x S, rows of
    // at least 3S bytes (a whole number of pixels). 0; 3 (nothing uploaded) for any other image or
    // before init.
    int uploadNormalAlbedo(const YImage& albedo, const YImage& normal);
    // One light pass with the point program and the point values into the point target, with the spot
    // program and the spot values into the spot target, or with the point program and the given values
    // into `framebuffer`. The quad is 20 floats. 0 once drawn and finished; 3 for a quad of another
    // size; 6 when the program is missing (nothing drawn). Texels outside the quad keep their values.
    int drawPointLight(const std::vector<float>& quad);
    int drawSpotLight(const std::vector<float>& quad);
    int drawPointLightTo(const std::vector<float>& quad, const LightParams& params, GLuint framebuffer);
    // Reads S x S RGBA floats of `framebuffer` (rows bottom first) into `dst`: format 39, S x S, rows
    // of at least 16S bytes (a whole number of pixels). 0; 3 for any other image; 6 when the read
    // fails in GL (a target that is not RGBA float, for one; the error is logged, `dst` is not valid).
    int readRenderTarget(GLuint framebuffer, YImage& dst);
    // Releases the runTime's persistent device memory, the images of the map, the GL objects and the
    // programs: the runTime's result (0 without a runTime).
    int release();

    int32_t renderSize() const { return mRenderSize; }
    GLuint pointFramebuffer() const { return mFrameBuffers[kPointTarget]; }
    GLuint spotFramebuffer() const { return mFrameBuffers[kSpotTarget]; }

    LightProgram mPointLight;
    LightProgram mSpotLight;

    // Inputs of one relight request, written by the MaterialManager: descriptors of images that stay
    // owned by the flow (RGB source, gray body and skin masks, RGB albedo and normal) and three values.
    YImage srcImg_small{};
    YImage maskImg_small{};
    YImage faceMask_small{};
    YImage albedoImg{};
    YImage normalImg{};
    float mDiffuseYaw = 0.0f;    // radians
    float mDiffusePitch = 0.0f;  // radians
    float mFlagLargeBacklight = 0.0f;
    // Set once the cone program has been asked for a cone of zero width (warned once per handle).
    bool mWarnedFlatSpotCone = false;

    int32_t mWidth;
    int32_t mHeight;
    int32_t mRenderSize = kDefaultRenderSize;
    int32_t mInitWidth = 0;
    int32_t mInitHeight = 0;
    int32_t mLogLevel;

    GLuint mFrameBuffers[kObjectCount] = {};
    GLuint mTextures[kObjectCount] = {};
    GLuint mVertexArray = 0;
    GLuint mVertexBuffer = 0;

    RelightConfig mConfig;
    LightParams mPointLightParams;
    LightParams mSpotLightParams;

    ProgramBinaryTable mBinaries;
    bool mSaveFlag = false;
    bool mLoadedFlag = false;
    int32_t mLastSaveResult = 0;
    int32_t mBinaryTotal = 0;

    std::string mDeviceVersion;  // keys the cache file; set by the owner before init
    std::string binPath;
    // Working images of the lighting renderers, owned here and freed at release.
    std::map<std::string, YImage> mImages;
    // The two light layers read back from the targets (RGBA float, render size), kept from frame to
    // frame while their size holds; the renderers borrow them and the render frees them at release.
    YImage mSpotReadBack{};
    YImage mPointReadBack{};
    // `kept` as an S x S RGBA float image of the memory handle's: its pixels are kept when it already
    // is one (the read-back writes every pixel), else it is freed and made anew (invalid on failure).
    void keepReadBack(YImage& kept, int32_t size);
    void freeReadBack(YImage& kept);
    void releaseReadBacks();
    runTime* mRunTime = nullptr;      // borrowed
    void* mMemoryHandle = nullptr;    // borrowed, for the images of the map

private:
    // Reads the cache file once and validates it: 0, 18 or 3 as checkBinariesFile; the bytes and the
    // records found in them when valid.
    int loadBinariesFile(const char* folder, std::vector<uint8_t>* bytes, GlBinFileView* view);
    void lookUpLocations(LightProgram& record, bool spot);
    int draw(const LightProgram& record, const char* name, const LightParams& params, GLuint framebuffer,
             const std::vector<float>& quad, bool spot);
};

#endif
