// The host tool's path through the library: what a camera host hands over with a frame (the picture,
// the face description and the three masks), turned to the frame's orientation, and one run of the
// five lifecycle calls on it. The tool and its tests share it.
#ifndef TOOLS_RELIGHT_SAMPLE_SAMPLE_RUN_H
#define TOOLS_RELIGHT_SAMPLE_SAMPLE_RUN_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "face_file.h"
#include "frame_convert.h"

namespace sample {

// What the host delivers with a frame; the masks in the host's polarity (subject 0, rest 255).
struct HostInputs {
    RgbPicture picture;
    bool hasFace = false;  // false: no face detected (the masks are then all 255)
    FaceDescription face;  // in pixels of `picture`
    GrayPicture maskBody, maskSkin, maskHair;
};

// Where the inputs come from. An empty `face` path means no face; the mask paths are then not read.
// `width` and `height` above 0 resample the picture (area average) and scale the face description to
// that size; otherwise the face description is scaled to the picture's own size.
struct InputFiles {
    std::string picture;
    std::string face;
    std::string maskBody, maskSkin, maskHair;
    int32_t width = 0;
    int32_t height = 0;
};

bool loadHostInputs(const InputFiles& files, HostInputs& out, std::string& error);
// The bundled portrait and its face description and masks in the folder `dataDir`, at its own size.
InputFiles portraitFiles(const std::string& dataDir);

// Turns pictures by +rotation degrees (90: counter-clockwise), so that a frame received with that
// rotation shows the upright content: the frame must be turned by -rotation to be upright. 0 and 360
// copy. False for other angles.
bool rotatePicture(const RgbPicture& src, int32_t rotation, RgbPicture& out);
bool rotatePicture(const GrayPicture& src, int32_t rotation, GrayPicture& out);
// The inputs of an upright picture as a host receives them with a frame of that rotation.
bool rotateInputs(const HostInputs& upright, int32_t rotation, HostInputs& out);

struct RunConfig {
    uint32_t mode = 4;
    uint32_t format = 18;  // kYIFormatNV21
    int32_t rotation = 0;
    std::string effectConf;
    std::string modelConf;
    std::string dumpDir;
    std::string cacheDir;
    int32_t logLevel = 4;
    int frames = 1;
};

struct RunResult {
    bool created = false;
    int32_t init = -1;
    std::vector<int32_t> process;  // one code per frame
    int32_t uninit = -1;
    int32_t code = -1;             // the first failure, 0 when every call succeeded
    YuvFrame src;                  // the frame as sent
    YuvFrame dst;                  // the destination after the last Process
};

// Creates, initialises, processes `frames` times (stopping at the first failure), uninitialises and
// destroys a handle. `inputs` are in the frame's orientation (see rotateInputs). Progress lines go
// to `log` when it is not null.
bool runRelight(const HostInputs& inputs, const RunConfig& config, RunResult& result, std::FILE* log);

// Creates a folder and its parents (mkdir -p); true when it exists afterwards.
bool makeDirs(const std::string& path);

// Source and result next to each other (the taller one sets the height, the gap is black).
RgbPicture sideBySide(const RgbPicture& left, const RgbPicture& right);

}  // namespace sample

#endif
