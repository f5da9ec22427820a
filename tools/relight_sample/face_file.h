// The face description of a sample picture (what a host's face detector would report for it) and the
// plain-text file that holds it:
//
//   # comment lines and blank lines are ignored
//   size W H                 the picture the coordinates belong to
//   rect L T R B             face rectangle: left, top, right, bottom
//   pose PITCH YAW ROLL      degrees
//   confidence C
//   outline N                then N lines "i x y", i counting from 0
//
// Every key appears exactly once, `outline` last.
#ifndef TOOLS_RELIGHT_SAMPLE_FACE_FILE_H
#define TOOLS_RELIGHT_SAMPLE_FACE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ydk_types.h"

namespace sample {

struct FaceDescription {
    int32_t width = 0;  // picture the coordinates belong to
    int32_t height = 0;
    int32_t rect[4] = {0, 0, 0, 0};  // left, top, right, bottom
    float pose[3] = {0.f, 0.f, 0.f};  // pitch, yaw, roll in degrees
    float confidence = 0.f;
    std::vector<YPoint> outline;
};

// Largest outline a face file may hold.
constexpr uint32_t kMaxOutlinePoints = 1024;

// Reads a face file. False with `error` naming the file and line for anything malformed: a missing or
// repeated key, a bad number, a size below 1, a rectangle or point outside the picture, a rectangle
// with right <= left or bottom <= top, a non-finite angle, a confidence outside [0, 1], an outline of 0
// or more than kMaxOutlinePoints points, or points out of order.
bool readFaceFile(const std::string& path, FaceDescription& out, std::string& error);
// Writes the file that readFaceFile reads back unchanged; `header` lines are written as comments.
bool writeFaceFile(const std::string& path, const FaceDescription& face, const std::vector<std::string>& header,
                   std::string& error);
// The description of the same picture resampled to width x height: coordinate c of a pixel centre
// maps to (c + 0.5) * new / old - 0.5, rounded and kept inside the new picture.
FaceDescription scaleFace(const FaceDescription& face, int32_t width, int32_t height);

}  // namespace sample

#endif
