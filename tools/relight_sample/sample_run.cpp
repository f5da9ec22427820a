/*
 * Prepares a picture, a face description and three masks, and drives the relight library through
 * create, init, process, uninit and destroy on them. Loading gives upright inputs; rotating them
 * for a frame orientation is a separate step the caller takes before the run, with the same angle
 * in the run's config. The loading, rotating and turning functions build their result in a local
 * and move it to the output last, so a failure leaves the caller's object untouched. The run
 * instead resets its result first and fills it as it goes, so codes gathered before a failure
 * remain readable.
 */
#include "sample_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/device_cpus.h"
#include "zelo_ph4x_relight.h"

namespace sample {

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The attribute lets the compiler check each call's arguments against its format string: the
// format is parameter 2 and the values start at 3.
void say(std::FILE* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void say(std::FILE* log, const char* fmt, ...) {
    if (log == nullptr) return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(log, fmt, args);
    va_end(args);
    // Flushed after each message, so the last progress line is already out if the next library
    // call hangs or crashes.
    std::fflush(log);
}

GrayPicture fullMask(int32_t w, int32_t h) {
    GrayPicture m;
    m.width = w;
    m.height = h;
    // The cast comes before the multiplication, so the product is computed in size_t and not in 32
    // bits.
    m.pixels.assign(static_cast<size_t>(w) * h, 255);
    return m;
}

// Frame pixel of upright pixel (x, y) of a w x h picture turned by +rotation.
void turnPoint(int32_t rotation, int32_t w, int32_t h, int32_t x, int32_t y, int32_t& fx, int32_t& fy) {
    switch (rotation) {
        // With w = 4, the top right pixel (3, 0) gets fx = 0 and fy = 4 - 1 - 3 = 0, the frame's
        // top left corner.
        case 90: fx = y; fy = w - 1 - x; break;
        case 180: fx = w - 1 - x; fy = h - 1 - y; break;
        case 270: fx = h - 1 - y; fy = x; break;
        default: fx = x; fy = y; break;
    }
}

// 360 passes here and then takes the default branch of turnPoint, which makes it a plain copy.
bool validRotation(int32_t r) { return r == 0 || r == 90 || r == 180 || r == 270 || r == 360; }

template <typename Picture>
bool turn(const Picture& src, int channels, int32_t rotation, Picture& out) {
    if (!validRotation(rotation)) return false;
    // A quarter turn swaps width and height; the pixel count stays the same, so the source's
    // buffer size also fits the result.
    const bool quarter = rotation == 90 || rotation == 270;
    Picture r;
    r.width = quarter ? src.height : src.width;
    r.height = quarter ? src.width : src.height;
    r.pixels.assign(src.pixels.size(), 0);
    for (int32_t y = 0; y < src.height; ++y) {
        for (int32_t x = 0; x < src.width; ++x) {
            int32_t fx = 0, fy = 0;
            turnPoint(rotation, src.width, src.height, x, y, fx, fy);
            std::memcpy(&r.pixels[(static_cast<size_t>(fy) * r.width + fx) * channels],
                        &src.pixels[(static_cast<size_t>(y) * src.width + x) * channels], channels);
        }
    }
    out = std::move(r);
    return true;
}

// The returned image borrows the mask's pixels, so the mask must outlive every use of it. Rows are
// packed: the stride equals the width.
YImage grayImage(const GrayPicture& m) {
    YImage img{};
    img.format = kYIFormatGray;
    img.width = m.width;
    img.height = m.height;
    img.data[0] = const_cast<uint8_t*>(m.pixels.data());  // the library only reads the masks
    img.stride[0] = m.width;
    return img;
}

}  // namespace

bool makeDirs(const std::string& path) {
    std::string cur;
    // Runs one step past the last character so that the final component is created like the ones
    // before a slash. "/a/b" skips the empty prefix, then makes "/a" and "/a/b". An empty path
    // makes nothing and succeeds.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            // EEXIST is accepted because parents usually exist already, and a doubled slash asks
            // for the same folder twice.
            if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (i < path.size()) cur += path[i];
    }
    return true;
}

bool loadHostInputs(const InputFiles& files, HostInputs& out, std::string& error) {
    HostInputs in;
    if (!readPng(files.picture, in.picture, error)) return false;
    // Both sizes must be positive; setting just one leaves the picture at its own size.
    if (files.width > 0 && files.height > 0 &&
        (files.width != in.picture.width || files.height != in.picture.height)) {
        RgbPicture resized;
        if (!resizePicture(in.picture, files.width, files.height, resized)) {
            error = "cannot resample " + files.picture;
            return false;
        }
        in.picture = std::move(resized);
    }
    if (files.face.empty()) {
        in.hasFace = false;
        // Quarter-size masks, but at least one pixel: a picture 3 wide would otherwise give 3 / 4
        // = 0.
        in.maskBody = in.maskSkin = in.maskHair = fullMask(std::max(1, in.picture.width / 4), std::max(1, in.picture.height / 4));
        out = std::move(in);
        return true;
    }
    FaceDescription face;
    // The chain stops at the first reader that fails, so `error` keeps that reader's message.
    if (!readFaceFile(files.face, face, error) || !readGrayPng(files.maskBody, in.maskBody, error) ||
        !readGrayPng(files.maskSkin, in.maskSkin, error) || !readGrayPng(files.maskHair, in.maskHair, error))
        return false;
    in.hasFace = true;
    // Must follow the resampling above, since the face has to match the picture's final size.
    in.face = scaleFace(face, in.picture.width, in.picture.height);
    out = std::move(in);
    return true;
}

InputFiles portraitFiles(const std::string& dataDir) {
    InputFiles f;
    f.picture = dataDir + "/astronaut.png";
    f.face = dataDir + "/astronaut_face.txt";
    f.maskBody = dataDir + "/astronaut_mask_body.png";
    f.maskSkin = dataDir + "/astronaut_mask_skin.png";
    f.maskHair = dataDir + "/astronaut_mask_hair.png";
    return f;
}

// The channel count is the bytes per pixel that turn copies, so it must match the picture type: 3
// here, 1 for gray.
bool rotatePicture(const RgbPicture& src, int32_t rotation, RgbPicture& out) { return turn(src, 3, rotation, out); }

bool rotatePicture(const GrayPicture& src, int32_t rotation, GrayPicture& out) { return turn(src, 1, rotation, out); }

// Each mask turns within its own size, while face coordinates turn within the picture's size. Pose
// and confidence are carried over unchanged.
bool rotateInputs(const HostInputs& upright, int32_t rotation, HostInputs& out) {
    HostInputs r;
    if (!rotatePicture(upright.picture, rotation, r.picture) || !rotatePicture(upright.maskBody, rotation, r.maskBody) ||
        !rotatePicture(upright.maskSkin, rotation, r.maskSkin) || !rotatePicture(upright.maskHair, rotation, r.maskHair))
        return false;
    r.hasFace = upright.hasFace;
    r.face = upright.face;
    r.face.width = r.picture.width;
    r.face.height = r.picture.height;
    const int32_t w = upright.picture.width;
    const int32_t h = upright.picture.height;
    if (upright.hasFace) {
        // Reading and writing the same point is fine because turnPoint takes x and y by value.
        for (YPoint& p : r.face.outline) turnPoint(rotation, w, h, p.x, p.y, p.x, p.y);
        int32_t x0, y0, x1, y1;
        turnPoint(rotation, w, h, upright.face.rect[0], upright.face.rect[1], x0, y0);
        turnPoint(rotation, w, h, upright.face.rect[2], upright.face.rect[3], x1, y1);
        // A turn can swap which corner is smaller, so the order is restored. In a 512 x 512
        // picture at 90, (181, 76) and (268, 182) become (76, 330) and (182, 243), giving the
        // rectangle 76, 243, 182, 330.
        r.face.rect[0] = std::min(x0, x1);
        r.face.rect[1] = std::min(y0, y1);
        r.face.rect[2] = std::max(x0, x1);
        r.face.rect[3] = std::max(y0, y1);
    }
    out = std::move(r);
    return true;
}

// False means the run could not be set up. Library failures return true and are reported through
// `result.code`, so callers must check both.
bool runRelight(const HostInputs& inputs, const RunConfig& config, RunResult& result, std::FILE* log) {
    result = RunResult();
    // The destination is converted from the same picture just to get a matching size and layout;
    // its bytes are zeroed below, so the source content cannot pass for output.
    if (!rgbToYuv(inputs.picture, config.format, 0, result.src) || !rgbToYuv(inputs.picture, config.format, 0, result.dst)) {
        say(log, "relight_sample: the picture is too small for a 4:2:0 frame\n");
        return false;
    }
    std::memset(result.dst.bytes.data(), 0, result.dst.bytes.size());
    if (!makeDirs(config.dumpDir) || !makeDirs(config.cacheDir)) {
        say(log, "relight_sample: cannot create the dump and cache folders: %s\n", std::strerror(errno));
        return false;
    }

    Ph4xRelightCreateParam createParam{};
    createParam.mode = config.mode;
    // These pointers borrow the config's strings, which stay alive for the whole run.
    createParam.modelConfPath = config.modelConf.c_str();
    createParam.effectConfPath = config.effectConf.c_str();
    createParam.logLevel = config.logLevel;
    createParam.memoryPool = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    Ph4xRelightHandle handle = zeloPH4XRelightCreate(&createParam);
    if (handle == nullptr) {
        say(log, "relight_sample: create failed (effect %s, model %s)\n", config.effectConf.c_str(), config.modelConf.c_str());
        // Without a handle there is nothing to destroy; `created` stays false and the later codes
        // keep their -1.
        result.code = YDKResultInvalidParam;
        return true;
    }
    result.created = true;
    say(log, "relight_sample: create: ok (%.1f ms)\n", msSince(t0));

    Ph4xRelightInitParam initParam{};
    initParam.isHDR = 0;
    initParam.width = result.src.width;
    initParam.height = result.src.height;
    initParam.format = config.format;
    initParam.dumpPath = config.dumpDir.c_str();
    initParam.binPath = config.cacheDir.c_str();
    initParam.needCreateEGL = 1;  // an own context on a 1x1 pbuffer
    initParam.nativeWindow = nullptr;
    t0 = std::chrono::steady_clock::now();
    {
        // The emulated GPU's threads start here: on every CPU, not on the cores Create bound us to.
        zplat::DeviceCpuScope deviceCpus;
        result.init = zeloPH4XRelightInit(handle, &initParam);
    }
    say(log, "relight_sample: init: %d (%.1f ms)\n", result.init, msSince(t0));
    int32_t ret = result.init;

    const FaceDescription& face = inputs.face;
    const float confidence = face.confidence;
    // After a failed init, processing and uninit are skipped, but the handle is still destroyed
    // below.
    if (ret == YDKResultSuccess) {
        // If the second of three frames fails, `process` holds two codes, uninit still runs and
        // the second code becomes the run's code.
        for (int i = 0; i < config.frames && ret == YDKResultSuccess; ++i) {
            Ph4xRelightProcessParam processParam{};
            // Every frame uses the same two buffers, and the destination is not cleared in
            // between.
            processParam.srcImg.image = result.src.image();
            processParam.dstImg.image = result.dst.image();
            // Without a face the counts are 0 and the outline is null; the other face pointers
            // still refer to valid storage.
            processParam.faces.numFaceDetected = inputs.hasFace ? 1 : 0;
            processParam.faces.numCoordsOutline = inputs.hasFace ? static_cast<uint32_t>(face.outline.size()) : 0;
            processParam.faces.outlines = inputs.hasFace ? face.outline.data() : nullptr;
            processParam.faces.confidences = &confidence;
            processParam.faces.poses = face.pose;
            processParam.faces.rects = face.rect;
            processParam.maskBody = grayImage(inputs.maskBody);
            processParam.maskSkin = grayImage(inputs.maskSkin);
            processParam.maskHair = grayImage(inputs.maskHair);
            processParam.rotation = config.rotation;
            t0 = std::chrono::steady_clock::now();
            ret = zeloPH4XRelightProcess(handle, &processParam);
            result.process.push_back(ret);
            say(log, "relight_sample: process frame %d: %d (%.1f ms)\n", i, ret, msSince(t0));
        }
        result.uninit = zeloPH4XRelightUninit(handle);
        say(log, "relight_sample: uninit: %d\n", result.uninit);
        // A processing failure takes precedence over uninit's code, which is still kept in
        // `result.uninit`.
        if (ret == YDKResultSuccess) ret = result.uninit;
    }
    zeloPH4XRelightDestroy(handle);
    say(log, "relight_sample: destroy: done\n");
    result.code = ret;
    return true;
}

RgbPicture sideBySide(const RgbPicture& left, const RgbPicture& right) {
    RgbPicture out;
    out.width = left.width + right.width;
    out.height = std::max(left.height, right.height);
    // Zero filling supplies the black: rows below the shorter picture are never written.
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t* row = &out.pixels[static_cast<size_t>(y) * out.width * 3];
        if (y < left.height)
            std::memcpy(row, &left.pixels[static_cast<size_t>(y) * left.width * 3], static_cast<size_t>(left.width) * 3);
        if (y < right.height)
            std::memcpy(row + static_cast<size_t>(left.width) * 3, &right.pixels[static_cast<size_t>(y) * right.width * 3],
                        static_cast<size_t>(right.width) * 3);
    }
    return out;
}

}  // namespace sample
