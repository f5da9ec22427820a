/*
 * Reads and writes a text description of a face in a picture, one keyed item per line, and
 * rescales it to another picture size. The reader splits each line into words and, once the
 * outline key is met, takes numbered points until the announced count is reached. The picture size
 * has to come before the rectangle and the outline, whose coordinates are checked against it. The
 * writer puts its keys in an order that the reader accepts. Reading and writing report failure by
 * returning false with a message.
 */
#include "face_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sample {

namespace {

// Largest picture side a face file may name.
constexpr int32_t kMaxSide = 16384;

// Accepts a whole decimal number from lo to hi and leaves out untouched otherwise. "12x" fails
// because parsing stops before the end of the text, and the range check precedes the narrowing
// cast.
bool parseInt(const std::string& text, long lo, long hi, int32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Same contract as parseInt without a range. strtof also accepts "nan" and "inf", which the finite
// check turns away.
bool parseFloat(const std::string& text, float& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Splits a line into words; comments run from '#' to the end of the line.
std::vector<std::string> words(const std::string& line) {
    // Without a '#' find returns npos, and substr then keeps the whole line.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

}  // namespace

// Parses into a local description, so out keeps its old content on any failure; error is written
// only then.
bool readFaceFile(const std::string& path, FaceDescription& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    FaceDescription face;
    bool haveSize = false, haveRect = false, havePose = false, haveConfidence = false, haveOutline = false;
    uint32_t expected = 0;
    int lineNo = 0;
    std::string line;
    // Captures lineNo by reference, so a message names the line last read, and returns false so
    // that callers can report and leave in one statement.
    auto fail = [&](const std::string& what) {
        error = path + ":" + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        // Checked before the keys, because a point line starts with a number. Blank and comment
        // lines were skipped above and may stand between points.
        if (haveOutline && face.outline.size() < expected) {
            int32_t i = 0;
            YPoint p{};
            if (w.size() != 3 || !parseInt(w[0], 0, kMaxOutlinePoints, i) ||
                !parseInt(w[1], 0, face.width - 1, p.x) || !parseInt(w[2], 0, face.height - 1, p.y))
                return fail("expected \"index x y\" inside the picture");
            // The index must equal the number of points already stored: after 0 and 1 only 2 is
            // accepted, so gaps and repeats fail.
            if (static_cast<size_t>(i) != face.outline.size()) return fail("outline point out of order");
            face.outline.push_back(p);
            continue;
        }
        const std::string& key = w[0];
        // Reached once all announced points are in, so every other key has to come before the
        // outline.
        if (haveOutline) return fail("nothing may follow the outline points");
        if (key == "size") {
            if (haveSize) return fail("size given twice");
            if (w.size() != 3 || !parseInt(w[1], 1, kMaxSide, face.width) || !parseInt(w[2], 1, kMaxSide, face.height))
                return fail("expected \"size W H\" with sides of 1 to 16384");
            haveSize = true;
        } else if (key == "rect") {
            if (haveRect) return fail("rect given twice");
            if (!haveSize) return fail("size must come first");
            // Corners are pixel positions, so in a picture 100 wide the right edge can be 99 at
            // most.
            if (w.size() != 5 || !parseInt(w[1], 0, face.width - 1, face.rect[0]) ||
                !parseInt(w[2], 0, face.height - 1, face.rect[1]) || !parseInt(w[3], 0, face.width - 1, face.rect[2]) ||
                !parseInt(w[4], 0, face.height - 1, face.rect[3]))
                return fail("expected \"rect L T R B\" inside the picture");
            // Equal edges count as empty too: a rectangle from column 5 to column 5 is refused.
            if (face.rect[2] <= face.rect[0] || face.rect[3] <= face.rect[1]) return fail("empty face rectangle");
            haveRect = true;
        } else if (key == "pose") {
            if (havePose) return fail("pose given twice");
            if (w.size() != 4 || !parseFloat(w[1], face.pose[0]) || !parseFloat(w[2], face.pose[1]) ||
                !parseFloat(w[3], face.pose[2]))
                return fail("expected \"pose PITCH YAW ROLL\" in degrees");
            havePose = true;
        } else if (key == "confidence") {
            if (haveConfidence) return fail("confidence given twice");
            if (w.size() != 2 || !parseFloat(w[1], face.confidence) || face.confidence < 0.f || face.confidence > 1.f)
                return fail("expected \"confidence C\" with C from 0 to 1");
            haveConfidence = true;
        } else if (key == "outline") {
            int32_t n = 0;
            if (!haveSize) return fail("size must come first");
            if (w.size() != 2 || !parseInt(w[1], 1, kMaxOutlinePoints, n))
                return fail("expected \"outline N\" with N from 1 to 1024");
            expected = static_cast<uint32_t>(n);
            haveOutline = true;
        } else {
            return fail("unknown key \"" + key + "\"");
        }
    }
    // An empty file also ends here, reported with line number 0.
    if (!haveSize || !haveRect || !havePose || !haveConfidence || !haveOutline)
        return fail("missing key (size, rect, pose, confidence and outline are all needed)");
    if (face.outline.size() != expected) return fail("the outline ends early");
    out = std::move(face);
    return true;
}

// Header strings become '#' lines that the reader drops. Each must be free of line breaks, as only
// its start is marked as a comment.
bool writeFaceFile(const std::string& path, const FaceDescription& face, const std::vector<std::string>& header,
                   std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    for (const std::string& h : header) std::fprintf(f, "# %s\n", h.c_str());
    std::fprintf(f, "size %d %d\n", face.width, face.height);
    std::fprintf(f, "rect %d %d %d %d\n", face.rect[0], face.rect[1], face.rect[2], face.rect[3]);
    // Two decimals are kept, so an angle read back may differ by about 0.005.
    std::fprintf(f, "pose %.2f %.2f %.2f\n", face.pose[0], face.pose[1], face.pose[2]);
    std::fprintf(f, "confidence %.2f\n", face.confidence);
    std::fprintf(f, "outline %zu\n", face.outline.size());
    for (size_t i = 0; i < face.outline.size(); ++i)
        std::fprintf(f, "%zu %d %d\n", i, face.outline[i].x, face.outline[i].y);
    // The error flag has to be read before fclose ends the stream's life. fclose comes first in
    // the condition so that it runs in either case, and its own result matters because it flushes
    // buffered text.
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

FaceDescription scaleFace(const FaceDescription& face, int32_t width, int32_t height) {
    // The copy carries pose and confidence over unchanged, as they do not depend on the picture
    // size.
    FaceDescription s = face;
    s.width = width;
    s.height = height;
    auto map = [](int32_t c, int32_t from, int32_t to) {
        // Maps pixel centres, not corners: column 10 of 100 scaled to 200 gives 10.5 * 2 - 0.5 =
        // 20.5, rounded to 21. The old side must not be zero.
        const double v = (c + 0.5) * to / from - 0.5;
        // Keeps the result inside the new picture: column 120 of 100 would land on 241 and becomes
        // 199.
        return static_cast<int32_t>(std::min<double>(to - 1, std::max(0.0, std::round(v))));
    };
    s.rect[0] = map(face.rect[0], face.width, width);
    s.rect[1] = map(face.rect[1], face.height, height);
    s.rect[2] = map(face.rect[2], face.width, width);
    s.rect[3] = map(face.rect[3], face.height, height);
    for (YPoint& p : s.outline) {
        p.x = map(p.x, face.width, width);
        p.y = map(p.y, face.height, height);
    }
    return s;
}

}  // namespace sample
