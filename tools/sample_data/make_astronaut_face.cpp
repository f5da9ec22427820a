// Makes the face description and the three host masks of the bundled portrait data/astronaut.png:
//
//   make_astronaut_face DATA_DIR [OVERLAY_PNG]
//
// reads DATA_DIR/astronaut.png and writes DATA_DIR/astronaut_face.txt and
// DATA_DIR/astronaut_mask_{body,skin,hair}.png (256 x 256, the subject 0 and the rest 255, as a host
// delivers them), and optionally a picture of the outline, the face rectangle and the masks drawn over
// the portrait for checking by eye.
//
// The landmarks are hand-measured positions on the 512 x 512 portrait (feature centres, corners, lid
// and lip heights, read off enlarged crops with a 5-pixel grid) turned into the outline's rings by a
// parametric shape per feature. The masks come from OpenCV: GrabCut seeded by hand-placed rectangles
// for the body and the hair, skin-colour thresholds inside the head for the skin. data/README.md
// describes every value.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "face_file.h"
#include "frame_convert.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSide = 512;      // the portrait's size
constexpr int kMaskSide = 256;  // the masks' size

// A feature ring: starts at the feature's rightmost point and runs clockwise on the picture (down
// first, y grows downwards). For t = 2 pi k / n with u = cos t, s = sin t:
//   x = cx + a u,   y = cy + tilt u + bend u^2 + (s >= 0 ? below : above) s
// `tilt` lifts the left end and lowers the right one, `bend` lowers both ends (an arch), `above` and
// `below` are the heights of the upper and lower edge over the centre line.
struct Ring {
    double cx, cy, a, above, below, tilt, bend;
};

// Hand-measured on the portrait (pixel centres are integers). "Left" is the picture's left.
constexpr Ring kBrowL{202.5, 88.5, 12.5, 1.75, 1.75, 1.25, 2.75};   // ends (190, 90.5), (215, 93); peak y 87
constexpr Ring kBrowR{250.0, 91.0, 17.0, 1.5, 1.5, -0.45, 2.0};     // ends (233, 93.5), (267, 92.5); peak y 89.5
constexpr Ring kEyeL{203.25, 101.3, 10.75, 4.3, 3.7, 0.7, 0.0};     // corners (192.5, 100.6), (214, 102)
constexpr Ring kEyeR{247.2, 103.75, 11.6, 4.75, 3.25, 0.0, 0.0};    // corners (235.6, 103.75), (258.8, 103.75)
constexpr Ring kNose{224.0, 118.0, 11.5, 14.5, 14.5, 0.0, 0.0};     // bridge y 103.5, alae x 212.5..235.5, base y 132.5
constexpr Ring kMouthOuter{224.0, 140.0, 21.0, 2.0, 13.5, 0.0, 0.0};  // corners (203, 140), (245, 140); lips y 138..153.5
constexpr Ring kMouthInner{224.0, 141.0, 19.0, 0.6, 8.4, 0.0, 0.0};   // teeth y 140.6..149.4

// Jaw: a superellipse half from the left temple (at eye height) over the chin to the right temple,
// x = cx + (u < 0 ? left : right) sgn(u) |u|^(2/n), y = cy + down |s|^(2/n), t from pi to 0.
struct Jaw {
    double cx, cy, left, right, down, n;
};
constexpr Jaw kJaw{225.0, 102.0, 44.0, 43.0, 79.0, 3.0};  // edges x 181 and 268 at y 102, chin y 181

// Single landmarks.
constexpr double kEyeCentreL[2] = {203.0, 101.0};  // pupil centres
constexpr double kEyeCentreR[2] = {245.6, 103.0};
constexpr double kNostrilL[2] = {217.0, 131.0};
constexpr double kNostrilR[2] = {231.0, 131.0};
constexpr double kNoseTip[2] = {224.0, 127.0};     // the highlight on the tip
constexpr double kChin[2] = {225.0, 181.0};

// Face rectangle: cheek edges at eye height, hairline of the fringe, chin.
constexpr int32_t kFaceRect[4] = {181, 76, 268, 182};

cv::Point2d ringPoint(const Ring& r, int k, int n) {
    const double t = 2.0 * kPi * k / n;
    const double u = std::cos(t);
    const double s = std::sin(t);
    return {r.cx + r.a * u, r.cy + r.tilt * u + r.bend * u * u + (s >= 0 ? r.below : r.above) * s};
}

YPoint toPoint(const cv::Point2d& p) {
    return YPoint{static_cast<int32_t>(std::lround(p.x)), static_cast<int32_t>(std::lround(p.y))};
}

std::vector<cv::Point2d> makeOutline() {
    std::vector<cv::Point2d> o;
    for (int k = 0; k <= 18; ++k) {  // 0..18 jaw
        const double t = kPi - kPi * k / 18.0;
        const double u = std::cos(t);
        const double s = std::sin(t);
        const double e = 2.0 / kJaw.n;
        const double x = kJaw.cx + (u < 0 ? -kJaw.left : kJaw.right) * std::pow(std::fabs(u), e);
        o.emplace_back(x, kJaw.cy + kJaw.down * std::pow(std::fabs(s), e));
    }
    auto ring = [&](const Ring& r, int n) {
        for (int k = 0; k < n; ++k) o.push_back(ringPoint(r, k, n));
    };
    ring(kBrowL, 10);       // 19..28
    ring(kBrowR, 10);       // 29..38
    ring(kEyeL, 12);        // 39..50
    ring(kEyeR, 12);        // 51..62
    ring(kNose, 12);        // 63..74
    ring(kMouthOuter, 12);  // 75..86
    ring(kMouthInner, 8);   // 87..94
    o.emplace_back(kEyeCentreL[0], kEyeCentreL[1]);  // 95
    o.emplace_back(kEyeCentreR[0], kEyeCentreR[1]);  // 96
    o.emplace_back(kBrowL.cx, kBrowL.cy);            // 97
    o.emplace_back(kBrowR.cx, kBrowR.cy);            // 98
    o.emplace_back(kNostrilL[0], kNostrilL[1]);      // 99
    o.emplace_back(kNostrilR[0], kNostrilR[1]);      // 100
    o.emplace_back(kNoseTip[0], kNoseTip[1]);        // 101
    o.emplace_back(kChin[0], kChin[1]);              // 102
    return o;
}

// Pose from the landmarks: roll is the slope of the line from the left eye's centre to the right
// one's (positive: the right eye lower, the face turned clockwise on the picture); yaw is the nose
// tip's offset from the midpoint of the eye centres over the face's half width, as the sine of the
// turn (positive: the nose right of the midpoint); pitch is 0 (the portrait looks straight into the
// camera; one view gives no measure of it).
void makePose(float pose[3]) {
    const double dx = kEyeR.cx - kEyeL.cx;
    const double dy = kEyeR.cy - kEyeL.cy;
    const double roll = std::atan2(dy, dx) * 180.0 / kPi;
    const double mid = 0.5 * (kEyeCentreL[0] + kEyeCentreR[0]);
    const double half = 0.5 * (kJaw.left + kJaw.right);
    const double yaw = std::asin((kNoseTip[0] - mid) / half) * 180.0 / kPi;
    pose[0] = 0.f;
    pose[1] = static_cast<float>(std::round(yaw * 100.0) / 100.0);
    pose[2] = static_cast<float>(std::round(roll * 100.0) / 100.0);
}

void fillRect(cv::Mat& m, int l, int t, int r, int b, uchar v) {
    cv::rectangle(m, cv::Point(l, t), cv::Point(r, b), cv::Scalar(v), cv::FILLED);
}

// The largest connected region of a mask with its holes filled (the white lining of the collar and
// the light badges look like the backdrop to GrabCut).
cv::Mat solid(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    cv::Mat out(mask.size(), CV_8U, cv::Scalar(0));
    if (contours.empty()) return out;
    size_t best = 0;
    for (size_t i = 1; i < contours.size(); ++i)
        if (cv::contourArea(contours[i]) > cv::contourArea(contours[best])) best = i;
    cv::drawContours(out, contours, static_cast<int>(best), cv::Scalar(255), cv::FILLED);
    return out;
}

// Body: GrabCut over the whole portrait. Outside the subject's box is background; hand-placed
// rectangles on the hair, the face, the collar ring and the suit are subject, rectangles on the flag,
// the shuttle model and the helmet held in front of the suit are background; the rest of the box is
// left to GrabCut. The largest region is kept, its holes filled.
cv::Mat bodyMask(const cv::Mat& bgr) {
    cv::Mat m(bgr.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    fillRect(m, 14, 10, 370, kSide - 1, cv::GC_PR_FGD);  // the subject's box
    fillRect(m, 192, 30, 262, 66, cv::GC_FGD);           // hair
    fillRect(m, 190, 90, 258, 170, cv::GC_FGD);          // face
    fillRect(m, 150, 200, 270, 250, cv::GC_FGD);         // collar ring and neck
    fillRect(m, 50, 290, 260, 480, cv::GC_FGD);          // suit
    fillRect(m, 0, 0, 60, 200, cv::GC_BGD);              // flag
    fillRect(m, 355, 0, kSide - 1, 300, cv::GC_BGD);     // shuttle model
    fillRect(m, 310, 370, kSide - 1, kSide - 1, cv::GC_BGD);  // helmet
    cv::Mat bgd, fgd;
    cv::grabCut(bgr, m, cv::Rect(), bgd, fgd, 8, cv::GC_INIT_WITH_MASK);
    return solid((m == cv::GC_FGD) | (m == cv::GC_PR_FGD));
}

// The head region: the jaw outline closed over the top of the face rectangle.
cv::Mat faceRegion(const std::vector<cv::Point2d>& outline) {
    std::vector<cv::Point> poly;
    for (int i = 0; i <= 18; ++i) poly.emplace_back(cvRound(outline[i].x), cvRound(outline[i].y));
    poly.emplace_back(kFaceRect[2], kFaceRect[1]);
    poly.emplace_back(kFaceRect[0], kFaceRect[1]);
    cv::Mat m(kSide, kSide, CV_8U, cv::Scalar(0));
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255));
    return m;
}

// Skin: inside the head region widened by a few pixels (ears and cheek edges), pixels whose YCrCb
// chroma falls in the usual skin range (Cr 135..180, Cb 85..135) and that are not too dark, cleaned by
// an opening and a closing and kept inside the body.
cv::Mat skinMask(const cv::Mat& bgr, const cv::Mat& head, const cv::Mat& body) {
    cv::Mat ycc;
    cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
    cv::Mat skin;
    cv::inRange(ycc, cv::Scalar(80, 135, 85), cv::Scalar(255, 180, 135), skin);
    cv::Mat near;
    cv::dilate(head, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(11, 11)));
    skin &= near;
    const cv::Mat k5 = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    cv::morphologyEx(skin, skin, cv::MORPH_OPEN, k5);
    cv::morphologyEx(skin, skin, cv::MORPH_CLOSE, k5);
    return skin & body;
}

// Hair: the dark-blond region above and beside the face. GrabCut inside the head's box with the
// skin, the face region and everything below the jaw line's lower third as background and rectangles
// on the crown and the two sides of the hair as hair; kept inside the body.
cv::Mat hairMask(const cv::Mat& bgr, const cv::Mat& head, const cv::Mat& skin, const cv::Mat& body) {
    cv::Mat m(bgr.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    fillRect(m, 140, 5, 310, 160, cv::GC_PR_FGD);  // the head's box
    m.setTo(cv::GC_BGD, head | skin);
    fillRect(m, 192, 30, 262, 62, cv::GC_FGD);     // crown
    fillRect(m, 160, 60, 176, 110, cv::GC_FGD);    // left side
    fillRect(m, 276, 60, 292, 110, cv::GC_FGD);    // right side
    cv::Mat bgd, fgd;
    cv::grabCut(bgr, m, cv::Rect(), bgd, fgd, 8, cv::GC_INIT_WITH_MASK);
    cv::Mat hair = (m == cv::GC_FGD) | (m == cv::GC_PR_FGD);
    return hair & body & ~skin;
}

// A host mask: the subject 0, the rest 255, reduced to kMaskSide by area averaging.
bool writeHostMask(const std::string& path, const cv::Mat& subject, std::string& error) {
    sample::GrayPicture full;
    full.width = subject.cols;
    full.height = subject.rows;
    full.pixels.resize(static_cast<size_t>(full.width) * full.height);
    for (int y = 0; y < subject.rows; ++y)
        for (int x = 0; x < subject.cols; ++x)
            full.pixels[static_cast<size_t>(y) * full.width + x] = subject.at<uchar>(y, x) != 0 ? 0 : 255;
    sample::GrayPicture small;
    if (!sample::resizePicture(full, kMaskSide, kMaskSide, small)) {
        error = "cannot reduce " + path;
        return false;
    }
    return sample::writeGrayPng(path, small, error);
}

// The portrait at twice its size with the masks tinted (body: the rest darkened, skin: more green,
// hair: more blue), the face rectangle, the feature rings and the single landmarks.
bool writeOverlay(const std::string& path, const cv::Mat& rgb, const cv::Mat& body, const cv::Mat& skin,
                  const cv::Mat& hair, const std::vector<YPoint>& outline, std::string& error) {
    cv::Mat o = rgb.clone();
    for (int y = 0; y < o.rows; ++y) {
        for (int x = 0; x < o.cols; ++x) {
            cv::Vec3b& p = o.at<cv::Vec3b>(y, x);
            if (body.at<uchar>(y, x) == 0) p = p * 0.35;
            if (skin.at<uchar>(y, x) != 0) p[1] = static_cast<uchar>(p[1] * 3 / 4 + 60);
            if (hair.at<uchar>(y, x) != 0) p[2] = static_cast<uchar>(p[2] * 3 / 4 + 60);
        }
    }
    const int z = 2;
    cv::resize(o, o, cv::Size(), z, z, cv::INTER_NEAREST);
    auto at = [&](const YPoint& p) { return cv::Point(p.x * z + z / 2, p.y * z + z / 2); };
    cv::rectangle(o, cv::Point(kFaceRect[0] * z, kFaceRect[1] * z), cv::Point(kFaceRect[2] * z, kFaceRect[3] * z),
                  cv::Scalar(255, 255, 0), 1);
    struct Group {
        int first, count;
        bool closed;
        cv::Scalar colour;
    };
    const Group groups[] = {{0, 19, false, {255, 255, 255}}, {19, 10, true, {255, 160, 0}}, {29, 10, true, {255, 160, 0}},
                            {39, 12, true, {0, 255, 255}},   {51, 12, true, {0, 255, 255}}, {63, 12, true, {255, 0, 255}},
                            {75, 12, true, {255, 60, 60}},   {87, 8, true, {255, 200, 200}}};
    for (const Group& g : groups) {
        std::vector<cv::Point> pts;
        for (int i = 0; i < g.count; ++i) pts.push_back(at(outline[g.first + i]));
        cv::polylines(o, pts, g.closed, g.colour, 1);
        cv::circle(o, pts[0], 2, cv::Scalar(255, 255, 255), cv::FILLED);  // each ring's first point
    }
    for (int i = 95; i <= 102; ++i) cv::circle(o, at(outline[i]), 2, cv::Scalar(255, 255, 0), cv::FILLED);
    sample::RgbPicture pic;
    pic.width = o.cols;
    pic.height = o.rows;
    pic.pixels.assign(o.data, o.data + o.total() * 3);
    return sample::writePng(path, pic, error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR [OVERLAY_PNG]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::string error;
    sample::RgbPicture pic;
    if (!sample::readPng(dir + "/astronaut.png", pic, error)) {
        std::fprintf(stderr, "make_astronaut_face: %s\n", error.c_str());
        return 1;
    }
    if (pic.width != kSide || pic.height != kSide) {
        std::fprintf(stderr, "make_astronaut_face: the portrait is not %d x %d\n", kSide, kSide);
        return 1;
    }
    cv::Mat rgb(kSide, kSide, CV_8UC3, pic.pixels.data());
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    cv::setRNGSeed(19);  // GrabCut's k-means starts from the RNG: fixed for repeatable masks

    const std::vector<cv::Point2d> outline = makeOutline();
    sample::FaceDescription face;
    face.width = kSide;
    face.height = kSide;
    for (int i = 0; i < 4; ++i) face.rect[i] = kFaceRect[i];
    makePose(face.pose);
    face.confidence = 0.99f;
    for (const cv::Point2d& p : outline) face.outline.push_back(toPoint(p));

    const cv::Mat body = bodyMask(bgr);
    const cv::Mat head = faceRegion(outline);
    const cv::Mat skin = skinMask(bgr, head, body);
    const cv::Mat hair = hairMask(bgr, head, skin, body);

    const std::vector<std::string> header = {
        "Face description of astronaut.png (made by tools/sample_data/make_astronaut_face; see data/README.md).",
        "Outline: 0..18 jaw, 19..28 and 29..38 brows, 39..50 and 51..62 eyes, 63..74 nose,",
        "75..86 and 87..94 mouth rings, 95/96 eye centres, 97/98 brow centres, 99/100 nostrils,",
        "101 nose tip, 102 chin. Pose: pitch, yaw, roll in degrees."};
    if (!sample::writeFaceFile(dir + "/astronaut_face.txt", face, header, error) ||
        !writeHostMask(dir + "/astronaut_mask_body.png", body, error) ||
        !writeHostMask(dir + "/astronaut_mask_skin.png", skin, error) ||
        !writeHostMask(dir + "/astronaut_mask_hair.png", hair, error) ||
        (argc == 3 && !writeOverlay(argv[2], rgb, body, skin, hair, face.outline, error))) {
        std::fprintf(stderr, "make_astronaut_face: %s\n", error.c_str());
        return 1;
    }
    std::printf("make_astronaut_face: pose %.2f %.2f %.2f; body %d, skin %d, hair %d pixels of %d\n", face.pose[0],
                face.pose[1], face.pose[2], cv::countNonZero(body), cv::countNonZero(skin), cv::countNonZero(hair),
                kSide * kSide);
    return 0;
}
