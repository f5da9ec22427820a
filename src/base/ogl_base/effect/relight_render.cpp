/*
 * Runs the OpenGL ES part of relighting: it builds two light programs, draws each into its own
 * float target and reads the result back to CPU images. Setup runs once with a current EGL
 * context: init takes programs from a cache file or from source, then creates the textures and
 * framebuffers. For a frame, uploadNormalAlbedo fills the two input textures, a draw call shades a
 * quad from them, and readRenderTarget copies the target out. These steps share the object arrays
 * and the render size. release undoes init and has to run while the context is still current,
 * because the destructor makes no GL call.
 */
#include "base/ogl_base/effect/relight_render.h"

#include <EGL/egl.h>

#include <cstring>
#include <new>

#include "base/ocl_base/runTime.h"
#include "base/ogl_base/effect/gl_binaries_file.h"
#include "base/ogl_base/effect/light_shaders.h"
#include "image/qmr_image_ops.h"
#include "ozi_image.h"
#include "utils/qmr_log.h"

namespace {

constexpr const char* kTag = "PH4XRELIGHT";
constexpr const char* kDefaultBinPath = "/data/vendor/camera";
// Bounds the log of a rejected program binary only. GL cuts a longer log to fit, terminator
// included. The compile and link logs are sized from the length GL reports.
constexpr int kInfoLogSize = 1024;

bool hasFolder(const char* folder) { return folder != nullptr && folder[0] != '\0'; }

// A plane that holds a whole S x S image of `pixelBytes`-byte pixels in rows of a whole number of
// pixels: the row length in pixels, or 0 when the image does not fit.
int32_t rowPixels(const YImage& img, uint32_t format, int32_t side, int32_t pixelBytes) {
    if (img.format != format || img.width != side || img.height != side || img.data[0] == nullptr) return 0;
    // The stride is in bytes, but GL's row-length settings count pixels, so a stride that is not a
    // whole number of pixels cannot be expressed and is refused. For a side of 512 and 3-byte
    // pixels the minimum is 1536: a stride of 1560 gives 520, while 1600 leaves a remainder of 1
    // and gives 0. The 64-bit product keeps a large side from overflowing.
    if (static_cast<int64_t>(img.stride[0]) < static_cast<int64_t>(side) * pixelBytes || img.stride[0] % pixelBytes != 0) {
        return 0;
    }
    return img.stride[0] / pixelBytes;
}

}  // namespace

RelightRender::RelightRender(const RelightConfig& config, int32_t logLevel, int32_t width, int32_t height)
    : mWidth(width), mHeight(height), mLogLevel(logLevel), mConfig(config) {}

// After release() there is nothing left to do here, since the map is empty and the read-backs are
// reset. Without it, the images are freed through mMemoryHandle and mRunTime may be called, so
// both borrowed pointers must still be valid at this point.
RelightRender::~RelightRender() {
    for (auto& image : mImages) {
        if (image.second.data[0] != nullptr) qmr::releaseImage(mMemoryHandle, &image.second);
    }
    releaseReadBacks();
}

void RelightRender::keepReadBack(YImage& kept, int32_t size) {
    // Keeping a matching image also keeps its address, so whatever the runtime has made over that
    // memory stays usable from frame to frame. With a new size the old image is freed first, so
    // the two never exist together.
    if (kept.data[0] != nullptr && kept.width == size && kept.height == size &&
        kept.format == kYIFormatR32G32B32A32)
        return;
    freeReadBack(kept);
    kept = oziImageAlloc(mMemoryHandle, size, size, kYIFormatR32G32B32A32);
}

// Leaves the descriptor for the caller to overwrite: keepReadBack assigns the new image and
// releaseReadBacks an empty one. A new caller has to do the same, or a later check of data[0]
// could take a freed image for a live one.
void RelightRender::freeReadBack(YImage& kept) {
    if (kept.data[0] == nullptr) return;
    // The runtime's light-layer images may be made over this memory: they go first.
    if (mRunTime != nullptr) mRunTime->forgetHostLayers(kept.data[0]);
    oziImageFree(mMemoryHandle, &kept);
}

void RelightRender::releaseReadBacks() {
    for (YImage* img : {&mSpotReadBack, &mPointReadBack}) {
        freeReadBack(*img);
        *img = YImage{};
    }
}

int RelightRender::init(const Ph4xRelightInitParam* param) {
    if (param == nullptr) {
        QMR_LOGE(kTag, "RelightRender::init without parameters \n");
        return YDKResultInvalidParam;
    }
    // Without a current context every GL call below would do nothing: no program, no target.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) {
        QMR_LOGE(kTag, "RelightRender::init: no EGL context is current on the calling thread, nothing built \n");
        return YDKResultInvalidState;
    }
    if (param->binPath == nullptr) {
        QMR_LOGE(kTag, "pInitParam->binPath is nullptr! set binPath=/data/vendor/camera \n");
        binPath = kDefaultBinPath;
    } else {
        binPath = param->binPath;
    }
    // Needs binPath, set just above, and mDeviceVersion, which selects the acceptable cache file.
    // The result is not a sign of success: a program that failed stays 0, init goes on, and draw
    // later refuses that pass.
    buildPrograms();
    // Has to come before the targets are created, since their storage takes this size, and the
    // viewport, the uploads and the read-back use it too. A configured size of 0 or less keeps the
    // default of 512.
    if (mConfig.renderSize > 0) mRenderSize = mConfig.renderSize;
    mInitWidth = param->width;
    mInitHeight = param->height;

    glGenVertexArrays(1, &mVertexArray);
    glGenBuffers(1, &mVertexBuffer);
    glGenFramebuffers(kObjectCount, mFrameBuffers);
    glGenTextures(kObjectCount, mTextures);
    for (int i : {kNormalTexture, kAlbedoTexture}) {
        // Allocates storage without contents. The RGB byte layout matches what uploadNormalAlbedo
        // later writes with glTexSubImage2D, which can only fill storage that already exists.
        attachRenderTarget(mTextures[i], mFrameBuffers[i], mRenderSize, mRenderSize, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE);
    }
    for (int i : {kSpotTarget, kPointTarget}) {
        // The float format is what lets readRenderTarget fetch these targets as GL_RGBA and
        // GL_FLOAT. Changing it here means changing that read and the 16-byte pixel size checked
        // there.
        attachRenderTarget(mTextures[i], mFrameBuffers[i], mRenderSize, mRenderSize, GL_RGBA32F, GL_RGBA, GL_FLOAT);
    }
    return YDKResultSuccess;
}

int RelightRender::buildPrograms() {
    // Both flags are cleared here because readBinariesFile only ever raises them. It raises
    // exactly one: loaded when the file is valid, save when it is not. A flag left over from an
    // earlier build would make createProgram load and save in the same run.
    mSaveFlag = false;
    mLoadedFlag = false;
    mLastSaveResult = 0;
    mBinaryTotal = 0;
    readBinariesFile(binPath.c_str());
    // The index ties a program to its record in the file: entry 0 is the point light and entry 1
    // the spot light. Nothing in ProgramData names its program, so swapping the indices would load
    // each light's binary under the other's name from an existing file.
    mPointLight.program =
        createProgram("point_light", pointLightVertexShader(), pointLightFragmentShader(), &mBinaries.entries[0]);
    mSpotLight.program =
        createProgram("spot_light", spotLightVertexShader(), spotLightFragmentShader(), &mBinaries.entries[1]);
    // Set to 2 even if a program failed, so both records keep their positions. The failed one is
    // written with size 0.
    mBinaries.count = 2;
    if (mSaveFlag) writeBinariesFile(binPath.c_str());
    if (mPointLight.program != 0) lookUpLocations(mPointLight, false);
    if (mSpotLight.program != 0) lookUpLocations(mSpotLight, true);
    return YDKResultSuccess;
}

// Works the same for a program linked from source or loaded from a binary, and must run again
// whenever the program is rebuilt. The strings have to match the names in the shader texts. A name
// that is not active in the program gives -1, which glUniform calls ignore without an error.
void RelightRender::lookUpLocations(LightProgram& r, bool spot) {
    const GLuint p = r.program;
    r.position = glGetAttribLocation(p, "position");
    r.input_tex_coord = glGetAttribLocation(p, "input_tex_coord");
    r.m_model = glGetUniformLocation(p, "m_model");
    r.m_proj = glGetUniformLocation(p, "m_proj");
    r.m_cam = glGetUniformLocation(p, "m_cam");
    r.inputNormalTexture = glGetUniformLocation(p, "inputNormalTexture");
    r.inputAlbedoTexture = glGetUniformLocation(p, "inputAlbedoTexture");
    r.camera_position = glGetUniformLocation(p, "camera_position");
    r.light_position = glGetUniformLocation(p, "light_position");
    r.target_position = glGetUniformLocation(p, "target_position");
    r.light_color = glGetUniformLocation(p, "light_color");
    r.light_intensity = glGetUniformLocation(p, "light_intensity");
    r.portrait_intensity = glGetUniformLocation(p, "portrait_intensity");
    r.step_x = glGetUniformLocation(p, "step_x");
    r.step_y = glGetUniformLocation(p, "step_y");
    r.ks = glGetUniformLocation(p, "ks");
    // For the point program these two fields keep their default of 0, which can be the location of
    // another uniform. That is why draw sets them under the same spot condition.
    if (spot) {
        r.cutoff = glGetUniformLocation(p, "cutoff");
        r.outer_cutoff = glGetUniformLocation(p, "outer_cutoff");
    }
    r.constant_attenuation = glGetUniformLocation(p, "constant_attenuation");
    r.linear_attenuation = glGetUniformLocation(p, "linear_attenuation");
    r.quadratic_attenuation = glGetUniformLocation(p, "quadratic_attenuation");
}

// Shared by the pure check and the real load, so both accept exactly the same files. The records
// in the view refer to memory inside the byte vector, so the caller must keep that vector alive
// and unchanged while it uses them.
int RelightRender::loadBinariesFile(const char* folder, std::vector<uint8_t>* bytes, GlBinFileView* view) {
    if (!hasFolder(folder)) {
        QMR_LOGE(kTag, "binariesFilePath is invalid! \n");
        return YDKResultInvalidParam;
    }
    const std::string path = glBinFilePath(folder);
    if (!readGlBinFile(path, bytes)) {
        QMR_LOGE(kTag, "Error: failed to open %s \n", path.c_str());
        QMR_LOGE(kTag, "Error: %s file is invalid!! Need to recreate binaries file!! \n", path.c_str());
        return YDKResultFileError;
    }
    // The file is accepted only if its header matches the text built from mDeviceVersion. A file
    // written for another device version is reported as OtherVersion and leads to a rebuild from
    // source, as a damaged one does.
    const std::string expected = glBinHeaderText(mDeviceVersion);
    const GlBinCheck check = parseGlBinFile(bytes->data(), bytes->size(), expected, view);
    if (check == GlBinCheck::Valid) {
        QMR_LOGD(kTag, "%s file is valid, binary version is %s! \n", path.c_str(), view->header.c_str());
        return YDKResultSuccess;
    }
    if (check == GlBinCheck::OtherVersion) {
        QMR_LOGE(kTag, "binary version: %s is invalid!! \n", view->header.c_str());
    } else {
        QMR_LOGE(kTag, "%s: %s (%zu bytes) \n", path.c_str(), glBinCheckText(check), bytes->size());
    }
    QMR_LOGE(kTag, "%s file is invalid!! Need to recreate ogl binaries file!! \n", path.c_str());
    return YDKResultFileError;
}

int RelightRender::checkBinariesFile(const char* folder) {
    std::vector<uint8_t> bytes;
    GlBinFileView view;
    return loadBinariesFile(folder, &bytes, &view);
}

int RelightRender::readBinariesFile(const char* folder) {
    // Empties the table first, so a file that fails validation leaves no entry of an earlier load
    // behind.
    for (auto& entry : mBinaries.entries) entry.clear();
    mBinaries.count = 0;
    std::memset(mBinaries.header, 0, sizeof(mBinaries.header));

    std::vector<uint8_t> bytes;
    GlBinFileView view;
    if (loadBinariesFile(folder, &bytes, &view) != YDKResultSuccess) {
        // An unusable file is not an error for the caller: success is returned, and the flag makes
        // createProgram collect fresh binaries and buildPrograms write them.
        mSaveFlag = true;
        return YDKResultSuccess;
    }
    mLoadedFlag = true;
    std::memcpy(mBinaries.header, view.header.data(), view.header.size());
    mBinaries.count = view.count;
    for (int32_t i = 0; i < view.count; ++i) {
        const GlBinRecord& record = view.records[i];
        ProgramData& entry = mBinaries.entries[i];
        if (record.size == 0) continue;  // no binary was saved: built from source
        // The bytes are copied because the file buffer is local and ends with this function. If
        // the allocation fails, the entry stays empty and that one program is built from source,
        // while the other records still load.
        entry.pBinBuffer.reset(new (std::nothrow) uint8_t[record.size]);
        if (entry.pBinBuffer == nullptr) continue;
        std::memcpy(entry.pBinBuffer.get(), record.bytes, record.size);
        entry.size = record.size;
        entry.format = record.format;
    }
    return YDKResultSuccess;
}

int RelightRender::writeBinariesFile(const char* folder) {
    const std::string header = glBinHeaderText(mDeviceVersion);
    std::memset(mBinaries.header, 0, sizeof(mBinaries.header));
    std::memcpy(mBinaries.header, header.data(), header.size());

    GlBinRecord records[kGlBinMaxRecords];
    const int32_t count = mBinaries.count;
    for (int32_t i = 0; i < count && i < kGlBinMaxRecords; ++i) {
        // The records only borrow the buffers of the table, so the entries may be cleared only
        // after packGlBinFile has copied them into the image. Size 0 goes with a missing buffer,
        // so a record never claims bytes that it lacks.
        records[i].size = mBinaries.entries[i].pBinBuffer != nullptr ? mBinaries.entries[i].size : 0;
        records[i].format = mBinaries.entries[i].format;
        records[i].bytes = mBinaries.entries[i].pBinBuffer.get();
    }
    const std::string path = hasFolder(folder) ? glBinFilePath(folder) : std::string();
    std::vector<uint8_t> image;
    if (!packGlBinFile(header, count, records, &image)) {
        QMR_LOGE(kTag, "Failed to write files to %s! \n", path.c_str());
    } else if (hasFolder(folder) && writeFileReplacing(path, image)) {
        QMR_LOGD(kTag, "write files to %s! \n", path.c_str());
    } else {
        QMR_LOGD(kTag, "Failed to write files to %s! \n", path.c_str());
    }
    // Runs whether or not the write worked: the programs are already linked in GL, and the
    // binaries were needed only for the file.
    for (auto& entry : mBinaries.entries) entry.clear();
    return YDKResultSuccess;
}

GLuint RelightRender::createProgram(const char* name, const char* vertexSource, const char* fragmentSource,
                                    ProgramData* entry) {
    // Holds a GL name or -1. The 64-bit type keeps every unsigned 32-bit name apart from the
    // failure value. Anything negative after the cache attempt, including no attempt at all, leads
    // to the build from source.
    int64_t program = -1;
    if (mLoadedFlag) {
        QMR_LOGD(kTag, " %s %d compileProgramFromBinBuffer %s program \n", "createProgram", __LINE__, name);
        program = compileProgramFromBinBuffer(entry, name);
    }
    if (program < 0) {
        QMR_LOGD(kTag, " %s %d createProgramFromCode %s program \n", "createProgram", __LINE__, name);
        program = createProgramFromCode(vertexSource, fragmentSource);
    }
    // Catches both failure results of createProgramFromCode: -1 for a failed compile or link, and
    // 0 when GL gave no program object.
    if (program < 1) {
        QMR_LOGE(kTag, " %s %d create %s program fail !! \n", "createProgram", __LINE__, name);
        return 0;
    }
    QMR_LOGE(kTag, " %s %d create %s program success !! \n", "createProgram", __LINE__, name);
    const GLuint id = static_cast<GLuint>(program);
    if (mSaveFlag) {
        // The running total grows only on success. If the first binary has 40000 bytes and the
        // second 30000, it goes 0, 40000, 70000; if the second fails, it stays at 40000. A failed
        // save does not affect the program, which is returned and used all the same.
        mLastSaveResult = saveBinaryBuffer(id, entry, name, mBinaryTotal);
        if (mLastSaveResult >= 0) {
            mBinaryTotal = mLastSaveResult;
            QMR_LOGD(kTag, "save %s success! \n", name);
        } else {
            QMR_LOGE(kTag, "save %s failed! \n", name);
        }
    }
    return id;
}

int64_t RelightRender::compileProgramFromBinBuffer(ProgramData* entry, const char* name) {
    if (entry == nullptr || entry->pBinBuffer == nullptr || entry->size <= 0) {
        QMR_LOGE(kTag, " %s %d load binary %s buffer fail:%s \n", "compileProgramFromBinBuffer", __LINE__, name,
                 "no binary in the cache file");
        return -1;
    }
    const GLuint program = glCreateProgram();
    if (program == 0) return -1;
    glProgramBinary(program, entry->format, entry->pBinBuffer.get(), entry->size);
    GLint linked = GL_FALSE;
    // A driver may refuse a binary it produced itself earlier, for example after a driver update.
    // This shows as a link status of false, so the status has to be tested before the program is
    // used.
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return program;

    char log[kInfoLogSize] = {};
    glGetProgramInfoLog(program, sizeof(log), nullptr, log);
    QMR_LOGE(kTag, " %s %d load binary %s buffer fail:%s \n", "compileProgramFromBinBuffer", __LINE__, name, log);
    glDeleteProgram(program);
    // A refused binary can leave GL errors pending, such as one for an unknown format. They are
    // taken off here so that they are not blamed on a later call.
    while (glGetError() != GL_NO_ERROR) {
    }
    return -1;
}

int64_t RelightRender::createProgramFromCode(const char* vertexSource, const char* fragmentSource) {
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexSource);
    // The fragment shader is not compiled when the vertex shader failed, so the branch below has
    // at most the vertex shader to delete.
    const GLuint fragment = vertex != 0 ? compileShader(GL_FRAGMENT_SHADER, fragmentSource) : 0;
    if (vertex == 0 || fragment == 0) {
        if (vertex != 0) glDeleteShader(vertex);
        return -1;
    }
    int64_t result = glCreateProgram();
    const GLuint program = static_cast<GLuint>(result);
    if (result != 0 && glIsProgram(program)) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            GLint length = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
            if (length > 0) {
                std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
                glGetProgramInfoLog(program, length, nullptr, log.data());
                QMR_LOGE(kTag, "Could not link program:\n%s\n", log.data());
            }
            glDeleteProgram(program);
            result = -1;
        }
    }
    // Reached after success and after a failed link alike. Shaders still attached to a live
    // program are only marked and go when that program is deleted, so its linked code is
    // unaffected.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return result;
}

GLuint RelightRender::compileShader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    if (shader == 0 || !glIsShader(shader)) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
        // The reported length already counts the terminator. The extra zeroed byte keeps the text
        // terminated even if GL writes less than it announced.
        std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        QMR_LOGE(kTag, "Could not compile shader %d:\n%s\n", static_cast<int>(type), log.data());
    }
    glDeleteShader(shader);
    return 0;
}

int32_t RelightRender::saveBinaryBuffer(GLuint program, ProgramData* entry, const char* name, int32_t total) {
    if (program == 0) {
        QMR_LOGE(kTag, " %s %d glProgram %s id %d error", "saveBinaryBuffer", __LINE__, name, 0);
        return -1;
    }
    if (entry == nullptr) {
        QMR_LOGE(kTag, " %s %d glProgram %s pProgramData null \n", "saveBinaryBuffer", __LINE__, name);
        return -1;
    }
    entry->clear();
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    // A driver without binary formats reports 0: the entry stays empty and is written as a record of
    // size 0, which later starts read as "build from source".
    if (length > 0) entry->pBinBuffer.reset(new (std::nothrow) uint8_t[length]);
    // Covers both a reported length of 0 and a failed allocation.
    if (entry->pBinBuffer == nullptr) {
        QMR_LOGE(kTag, " %s %d glProgram %s pProgramData->pBinBuffer null \n", "saveBinaryBuffer", __LINE__, name);
        return -1;
    }
    // Pending errors are removed first, so the glGetError after the fetch speaks for the fetch
    // alone. Without this, an old error would throw away a good binary.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(program, length, &written, &format, entry->pBinBuffer.get());
    if (glGetError() != GL_NO_ERROR || written <= 0 || written > length) {
        entry->clear();
        QMR_LOGE(kTag, " %s %d glProgram %s pProgramData->pBinBuffer null \n", "saveBinaryBuffer", __LINE__, name);
        return -1;
    }
    // Stores the count GL wrote, not the length it announced, because glProgramBinary must later
    // be given exactly the bytes of the binary.
    entry->size = written;
    entry->format = format;
    QMR_LOGD(kTag, "%s %d Binary Size %d Format %d ", "saveBinaryBuffer", __LINE__, entry->size,
             static_cast<int>(entry->format));
    return total + entry->size;
}

// Needs the context current when a program exists. The ids are set to 0, so a second call deletes
// nothing and draw refuses to run afterwards.
void RelightRender::releasePrograms() {
    for (auto& entry : mBinaries.entries) entry.clear();
    if (mPointLight.program != 0) {
        glDeleteProgram(mPointLight.program);
        mPointLight.program = 0;
    }
    if (mSpotLight.program != 0) {
        glDeleteProgram(mSpotLight.program);
        mSpotLight.program = 0;
    }
}

void RelightRender::attachRenderTarget(GLuint texture, GLuint framebuffer, int32_t width, int32_t height,
                                       GLint internalFormat, GLenum format, GLenum type) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
    // Only level 0 is ever given storage. The GL default minifying filter expects mipmaps, and
    // with it such a texture would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

int RelightRender::uploadNormalAlbedo(const YImage& albedo, const YImage& normal) {
    const int32_t albedoRow = rowPixels(albedo, kYIFormatR8G8B8, mRenderSize, 3);
    const int32_t normalRow = rowPixels(normal, kYIFormatR8G8B8, mRenderSize, 3);
    // Both images are checked before the first upload, so the textures are never left with a new
    // albedo beside an old normal map. The texture id is 0 before init and after release.
    if (albedoRow == 0 || normalRow == 0 || mTextures[kAlbedoTexture] == 0) {
        QMR_LOGE(kTag, "uploadNormalAlbedo: albedo %dx%d fmt %u pitch %d, normal %dx%d fmt %u pitch %d, need %dx%d "
                 "RGB rows of at least %d bytes \n", albedo.width, albedo.height, albedo.format, albedo.stride[0],
                 normal.width, normal.height, normal.format, normal.stride[0], mRenderSize, mRenderSize,
                 3 * mRenderSize);
        return YDKResultInvalidParam;
    }
    // Rows are packed as the image holds them, whatever the render size.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, albedoRow);
    glBindTexture(GL_TEXTURE_2D, mTextures[kAlbedoTexture]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mRenderSize, mRenderSize, GL_RGB, GL_UNSIGNED_BYTE, albedo.data[0]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, normalRow);
    glBindTexture(GL_TEXTURE_2D, mTextures[kNormalTexture]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mRenderSize, mRenderSize, GL_RGB, GL_UNSIGNED_BYTE, normal.data[0]);
    // Pixel-store settings belong to the context, not to this object, so the GL defaults are put
    // back for other uploads on the same context.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return YDKResultSuccess;
}

int RelightRender::drawPointLight(const std::vector<float>& quad) {
    return draw(mPointLight, "point_light", mPointLightParams, mFrameBuffers[kPointTarget], quad, false);
}

int RelightRender::drawSpotLight(const std::vector<float>& quad) {
    return draw(mSpotLight, "spot_light", mSpotLightParams, mFrameBuffers[kSpotTarget], quad, true);
}

// Uses the caller's values and leaves mPointLightParams alone. The viewport is still the render
// size and the inputs are still the uploaded textures, so the framebuffer should hold a full S x S
// image.
int RelightRender::drawPointLightTo(const std::vector<float>& quad, const LightParams& params, GLuint framebuffer) {
    return draw(mPointLight, "point_light", params, framebuffer, quad, false);
}

int RelightRender::draw(const LightProgram& r, const char* name, const LightParams& params, GLuint framebuffer,
                        const std::vector<float>& quad, bool spot) {
    if (quad.size() != static_cast<size_t>(kQuadFloats)) {
        QMR_LOGE(kTag, "%s pass: the quad has %zu floats, not %d \n", name, quad.size(), kQuadFloats);
        return YDKResultInvalidParam;
    }
    if (r.program == 0 || mVertexArray == 0) {
        QMR_LOGE(kTag, "%s pass: no %s, nothing drawn \n", name, r.program == 0 ? "program" : "render targets");
        return YDKResultInvalidState;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Has to precede the uniforms, since glUniform calls write to the program in use.
    glUseProgram(r.program);
    glViewport(0, 0, mRenderSize, mRenderSize);

    // Sampler uniforms take a texture unit number, not a texture id: the normal map is on unit 0
    // and the albedo on unit 1. Both units are bound again for each draw, so it does not matter on
    // which unit uploadNormalAlbedo left its bindings.
    glUniform1i(r.inputNormalTexture, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mTextures[kNormalTexture]);
    glUniform1i(r.inputAlbedoTexture, 1);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, mTextures[kAlbedoTexture]);

    glUniformMatrix4fv(r.m_model, 1, GL_FALSE, params.m_model);
    glUniformMatrix4fv(r.m_proj, 1, GL_FALSE, params.m_proj);
    glUniformMatrix4fv(r.m_cam, 1, GL_FALSE, params.m_cam);
    glUniform3fv(r.camera_position, 1, params.camera_position);
    glUniform3fv(r.light_position, 1, params.light_position);
    glUniform3fv(r.target_position, 1, params.target_position);
    glUniform3fv(r.light_color, 1, params.light_color);
    glUniform1f(r.light_intensity, params.light_intensity);
    glUniform1f(r.portrait_intensity, params.portrait_intensity);
    glUniform1f(r.step_x, params.step_x);
    glUniform1f(r.step_y, params.step_y);
    if (spot) {
        glUniform1f(r.outer_cutoff, params.outer_cutoff);
        glUniform1f(r.cutoff, params.cutoff);
    }
    glUniform1f(r.ks, params.ks);
    glUniform1f(r.constant_attenuation, params.constant_attenuation);
    glUniform1f(r.linear_attenuation, params.linear_attenuation);
    glUniform1f(r.quadratic_attenuation, params.quadratic_attenuation);

    glBindVertexArray(mVertexArray);
    // The buffer must be bound before glVertexAttribPointer, which records the buffer bound at
    // that moment in the vertex array.
    glBindBuffer(GL_ARRAY_BUFFER, mVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, kQuadFloats * sizeof(float), quad.data(), GL_STATIC_DRAW);
    // A vertex is 5 floats, 20 bytes: the position starts at byte 0 and the texture coordinate at
    // byte 12. Four vertices give the 20 floats that were checked at the top.
    const GLsizei stride = 5 * sizeof(float);
    // Unlike uniforms, attributes have no ignored location: -1 would become a huge unsigned index
    // and raise an error, hence the guards.
    if (r.position >= 0) {
        glVertexAttribPointer(r.position, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(r.position);
    }
    if (r.input_tex_coord >= 0) {
        glVertexAttribPointer(r.input_tex_coord, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(r.input_tex_coord);
    }
    // The strip forms the triangles 0-1-2 and 1-2-3, so the quad's vertices must come in zigzag
    // order. Listed around the edge, they would not cover the rectangle.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Waits until the GPU has completed the pass, so the target holds the finished light layer
    // when this returns.
    glFinish();
    return YDKResultSuccess;
}

int RelightRender::readRenderTarget(GLuint framebuffer, YImage& dst) {
    const int32_t row = rowPixels(dst, kYIFormatR32G32B32A32, mRenderSize, 16);
    if (row == 0) {
        QMR_LOGE(kTag, "readRenderTarget: %dx%d fmt %u pitch %d, need %dx%d RGBA float rows of at least %d bytes \n",
                 dst.width, dst.height, dst.format, dst.stride[0], mRenderSize, mRenderSize, 16 * mRenderSize);
        return YDKResultInvalidParam;
    }
    // Errors of earlier calls are not this read's: take them off first.
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Lets GL skip the padding at the end of each row. At a size of 512 a tight row has 8192
    // bytes; a stride of 8256 gives 516 pixels, 4 of them untouched. Pixels of 16 bytes meet the
    // default pack alignment without further settings.
    glPixelStorei(GL_PACK_ROW_LENGTH, row);
    glReadPixels(0, 0, mRenderSize, mRenderSize, GL_RGBA, GL_FLOAT, dst.data[0]);
    // A target that is not an RGBA float target (an RGB8 texture, an incomplete or unknown
    // framebuffer) leaves `dst` untouched: its contents must not pass for the light layer.
    const GLenum error = glGetError();
    // Reset before the error is examined, so the failure path leaves the default behind as well.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (error != GL_NO_ERROR) {
        while (glGetError() != GL_NO_ERROR) {
        }
        QMR_LOGE(kTag, "readRenderTarget: glReadPixels of framebuffer %u failed, GL error 0x%x \n", framebuffer,
                 static_cast<unsigned>(error));
        return YDKResultInvalidState;
    }
    return YDKResultSuccess;
}

int RelightRender::release() {
    // The runtime's result is kept and returned at the end, so a failure there does not stop the
    // images and GL objects from being released.
    const int result = mRunTime != nullptr ? mRunTime->releasePersistentSet() : YDKResultSuccess;
    for (auto& image : mImages) {
        if (image.second.data[0] != nullptr) qmr::releaseImage(mMemoryHandle, &image.second);
    }
    mImages.clear();
    releaseReadBacks();
    // The names of one array are generated by a single call, so the first stands for all six.
    // Zeroing them makes a second release harmless and makes uploadNormalAlbedo refuse to run
    // until the next init.
    if (mTextures[0] != 0) {
        glDeleteTextures(kObjectCount, mTextures);
        std::memset(mTextures, 0, sizeof(mTextures));
    }
    if (mFrameBuffers[0] != 0) {
        glDeleteFramebuffers(kObjectCount, mFrameBuffers);
        std::memset(mFrameBuffers, 0, sizeof(mFrameBuffers));
    }
    if (mVertexArray != 0) {
        glDeleteVertexArrays(1, &mVertexArray);
        mVertexArray = 0;
    }
    if (mVertexBuffer != 0) {
        glDeleteBuffers(1, &mVertexBuffer);
        mVertexBuffer = 0;
    }
    releasePrograms();
    return result;
}
