// zeloPH4XRelightProcess on records built from the fuzzer's bytes, against one handle made from the
// shipped configuration files and initialised once per process on the real GPU stack (a pbuffer
// context of its own, PoCL). The networks and the renderer work at sizes of their own whatever the
// frame's (the dehaze network at 256 x 256, the albedo-normal network and the render targets at
// 512 x 512). Most of a deep call's time is the mask blur on those targets, whose window follows the
// mask's extent there, bounded by MASK_ERODE_RADIUS_MAX (40 shipped: a 41 x 41 window, 19 x 19 on
// the portrait, a third of a second a call under the sanitizers). The handle's effect configuration
// is the shipped one with that bound lowered to kMaskBlurRadiusMax (a 5 x 5 window); every stage
// still runs: the dehazing, the classifier and the lighting style it picks, the albedo-normal
// network, the blend. The frames are small (kInitW x kInitH unless the bytes pick other sizes).
// The bytes choose the frame size, pitches (padded, short, negative),
// format and rotation, the face count, the outline's point count and coordinates, the face
// rectangles, poses (NaN and infinities included), confidences, the masks' sizes, formats and
// contents, and null pointers. Every plane is a heap block of its own spanning exactly the rows and
// pitch it claims, so any read or write past a plane is reported by AddressSanitizer.
// Each call must return one of the library's result codes; when it fails, the destination keeps
// every byte; the source and the masks are never written.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input_file.h"
#include "gpu_driver_pin.h"
#include "platform/device_cpus.h"
#include "portrait_fixture.h"
#include "whole_support.h"
#include "zelo_ph4x_relight.h"

namespace {

constexpr int32_t kInitW = 64;
constexpr int32_t kInitH = 48;
constexpr int32_t kMaxSide = 320;  // frames and masks of the fuzzer stay small
constexpr int kMaskBlurRadiusMax = 5;  // the shipped MASK_ERODE_RADIUS_MIN

// The shipped effect configuration with MASK_ERODE_RADIUS_MAX set to kMaskBlurRadiusMax, written to
// `folder`; returns its path.
std::string effectConfiguration(const std::string& folder) {
    const std::string shipped = std::string(ZELO_SOURCE_DIR) + "/data/config/ph4x_relight_effect.xml";
    std::string text;
    if (FILE* f = std::fopen(shipped.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    const std::string open = "<MASK_ERODE_RADIUS_MAX>", close = "</MASK_ERODE_RADIUS_MAX>";
    const size_t from = text.find(open);
    const size_t to = from == std::string::npos ? from : text.find(close, from);
    if (to == std::string::npos) {
        std::fprintf(stderr, "fuzz_process: %s holds no %s\n", shipped.c_str(), open.c_str());
        std::abort();
    }
    text.replace(from + open.size(), to - from - open.size(), std::to_string(kMaskBlurRadiusMax));
    const std::string path = folder + "/ph4x_relight_effect.xml";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "fuzz_process: %s not written\n", path.c_str());
        std::abort();
    }
    return path;
}

Ph4xRelightHandle gHandle = nullptr;

[[noreturn]] void violation(const char* what, int32_t code) {
    std::fprintf(stderr, "fuzz_process: %s (result %d)\n", what, code);
    std::abort();
}

// One plane: a heap block of exactly (rows - 1) * |pitch| + width bytes; a negative pitch starts at
// the block's last row.
struct Plane {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    uint8_t* first = nullptr;  // row 0

    void make(int32_t width, int32_t rows, int32_t pitch) {
        if (width <= 0 || rows <= 0) {
            size = 1;  // a frame without rows still gets a readable byte behind its pointer
        } else {
            const int64_t step = std::abs(static_cast<int64_t>(pitch));
            size = static_cast<size_t>((rows - 1) * std::max<int64_t>(step, 0) + width);
        }
        bytes.reset(new uint8_t[size]);
        first = bytes.get();
        if (pitch < 0 && width > 0 && rows > 0) first += static_cast<int64_t>(rows - 1) * -static_cast<int64_t>(pitch);
    }
    uint8_t* row(int32_t r, int32_t pitch) const { return first + static_cast<int64_t>(r) * pitch; }
};

struct Frame {
    YImage img{};
    Plane planes[2];
};

// A choice among 0..n that is n when the input has no bytes left: the usual value of every
// parameter is the highest choice, so that a short input is the portrait's own request.
int choice(FuzzedDataProvider& in, int n) { return n - in.ConsumeIntegralInRange<int>(0, n); }

int32_t saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t pickSide(FuzzedDataProvider& in, int32_t initSide) {
    switch (choice(in, 7)) {
        case 0: return in.ConsumeIntegralInRange<int32_t>(-4, kMaxSide);
        case 1: return in.ConsumeIntegralInRange<int32_t>(1, 8) * 2;
        case 2: return saturate(int64_t{initSide} + in.ConsumeIntegralInRange<int32_t>(-3, 3));
        case 3: return in.PickValueInArray<int32_t>({0, -1, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max(), 32768});
        default: return initSide;  // most frames meet the size the handle was initialised with
    }
}

int32_t pickPitch(FuzzedDataProvider& in, int32_t width) {
    const int64_t w = width;
    switch (choice(in, 7)) {
        case 0: return saturate(w + in.ConsumeIntegralInRange<int32_t>(1, 37));
        case 1: return saturate(w - in.ConsumeIntegralInRange<int32_t>(1, 4));
        case 2: return saturate(-w - in.ConsumeIntegralInRange<int32_t>(0, 3));
        case 3: return in.PickValueInArray<int32_t>({0, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max()});
        default: return width;
    }
}

uint32_t pickFormat(FuzzedDataProvider& in, uint32_t usual) {
    if (choice(in, 9) > 0) return usual;
    return in.PickValueInArray<uint32_t>({kYIFormatNV12, kYIFormatNV21, kYIFormatGray, kYIFormatI420,
                                          kYIFormatNV12U16, kYIFormatR8G8B8, 0u, 0xFFFFFFFFu});
}

// Pitches and sizes whose byte span or pixel count is beyond a few megabytes are not laid out: such a
// plane has a null pointer (no host buffer could match the claim; the library must refuse the null).
bool layable(int32_t width, int32_t rows, int32_t pitch) {
    if (width <= 0 || rows <= 0) return false;
    const int64_t span = (static_cast<int64_t>(rows) - 1) * std::abs(static_cast<int64_t>(pitch)) + width;
    return span <= (int64_t{1} << 22) && static_cast<int64_t>(rows) * width <= (int64_t{1} << 22);
}

// Rows and pixels are claimed, but more bytes than the fuzzer lays out.
bool unmatchable(int32_t width, int32_t rows, int32_t pitch) {
    return width > 0 && rows > 0 && !layable(width, rows, pitch);
}

// A frame or mask with the planes its format shows, contents from the portrait (same size and
// format), a constant, or the fuzzer's bytes.
void makeImage(FuzzedDataProvider& in, Frame& f, uint32_t format, int32_t width, int32_t height,
               const YImage* portrait) {
    f.img.format = format;
    f.img.width = width;
    f.img.height = height;
    const bool twoPlanes = format != kYIFormatGray;
    const int content = in.ConsumeIntegralInRange<int>(0, 3);  // 0 (no bytes left): the portrait
    const uint8_t constant = in.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> pattern = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
    for (int p = 0; p < (twoPlanes ? 2 : 1); ++p) {
        const int32_t rows = p == 0 ? height : height / 2;
        int32_t pitch = pickPitch(in, width);
        if (!layable(width, rows, pitch)) {
            f.planes[p].make(0, 0, 0);
        } else {
            f.planes[p].make(width, rows, pitch);
            for (int32_t r = 0; r < rows; ++r) {
                uint8_t* row = f.planes[p].row(r, pitch);
                for (int32_t c = 0; c < width; ++c) {
                    uint8_t v = constant;
                    if (content == 0 && portrait != nullptr && portrait->width == width && portrait->height == height &&
                        portrait->format == format) {
                        v = portrait->data[p][r * portrait->stride[p] + c];
                    } else if (content == 1 && !pattern.empty()) {
                        v = pattern[(static_cast<size_t>(r) * 7 + c) % pattern.size()];
                    } else if (content == 2) {
                        v = static_cast<uint8_t>(r * 3 + c * 5);
                    }
                    row[c] = v;
                }
            }
        }
        f.img.data[p] = unmatchable(width, rows, pitch) ? nullptr : f.planes[p].first;
        f.img.stride[p] = pitch;
        if (choice(in, 31) == 0) f.img.data[p] = nullptr;
    }
    // Now and then a further plane pointer that the format does not use.
    if (choice(in, 15) == 0) f.img.data[twoPlanes ? 2 : 1] = f.planes[0].first;
}

// A copy of every byte of every block of a frame.
std::vector<uint8_t> snapshot(const Frame& f) {
    std::vector<uint8_t> out;
    for (const Plane& p : f.planes)
        if (p.bytes) out.insert(out.end(), p.bytes.get(), p.bytes.get() + p.size);
    return out;
}

int32_t pickCoord(FuzzedDataProvider& in, int32_t fixture, int32_t claimedSide) {
    const int32_t side = std::clamp<int32_t>(claimedSide, 0, kMaxSide);
    switch (choice(in, 9)) {
        case 0: return in.ConsumeIntegralInRange<int32_t>(0, std::max(side - 1, 0));
        case 1: return -in.ConsumeIntegralInRange<int32_t>(1, 1000);
        case 2: return side + in.ConsumeIntegralInRange<int32_t>(0, 1000);
        case 3: return in.PickValueInArray<int32_t>({std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max(), 1 << 30, -(1 << 30)});
        default: return fixture;
    }
}

float pickFloat(FuzzedDataProvider& in, float fixture) {
    switch (choice(in, 9)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return in.PickValueInArray<float>({std::numeric_limits<float>::infinity(),
                                                   -std::numeric_limits<float>::infinity()});
        case 2: return in.PickValueInArray<float>({std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                                   std::numeric_limits<float>::denorm_min(), -0.f, 1e20f});
        case 3: return in.ConsumeFloatingPointInRange<float>(-720.f, 720.f);
        default: return fixture;
    }
}

bool samePoints(const std::vector<YPoint>& a, const std::vector<YPoint>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const YPoint& p, const YPoint& q) {
               return p.x == q.x && p.y == q.y;
           });
}

bool knownCode(int32_t r) {
    return r == YDKResultSuccess || r == YDKResultCreateFailed || r == YDKResultInvalidParam ||
           r == YDKResultUnsupported || r == YDKResultNoResource || r == YDKResultInvalidState ||
           r == YDKResultParseFailed || r == YDKResultFileError;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The pipeline's lines are formatted as usual (level 1); ZELO_FUZZ_LOGS=1 also prints them.
    const char* logs = std::getenv("ZELO_FUZZ_LOGS");
    if (logs == nullptr || std::strcmp(logs, "1") != 0) {
        fuzz::quietLogs();
        if (std::freopen("/dev/null", "w", stdout) == nullptr) violation("no /dev/null", -1);
    }
    if (!gpu_pin::kDriversPinned || !whole::kRuntimeLoaded) violation("the drivers or the runtime do not load", -1);
    static const std::string folder = fuzz::folder();
    static const std::string effect = effectConfiguration(folder);
    Ph4xRelightCreateParam cp = whole::shippedCreateParam(DehazeAndAdaptiveRelighting);  // dehaze, classifier, a style
    cp.effectConfPath = effect.c_str();
    gHandle = zeloPH4XRelightCreate(&cp);
    if (gHandle == nullptr) violation("create failed", -1);
    Ph4xRelightInitParam ip = whole::pbufferInitParam(kInitW, kInitH, kYIFormatNV21, folder);
    ip.isHDR = 1;
    int32_t r;
    {
        zplat::DeviceCpuScope deviceCpus;  // the emulated GPU's threads on every CPU
        r = zeloPH4XRelightInit(gHandle, &ip);
    }
    if (r != 0) violation("init failed", r);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool nv12 = in.ConsumeBool();
    const uint32_t format = nv12 ? kYIFormatNV12 : kYIFormatNV21;
    const int32_t rotation = choice(in, 7) > 0
                                 ? in.PickValueInArray<int32_t>({0, 90, 180, 270, 360})
                                 : in.ConsumeIntegral<int32_t>();
    zelo_test::PortraitSpec spec;
    spec.width = kInitW;
    spec.height = kInitH;
    spec.format = format;
    spec.rotation = (rotation == 90 || rotation == 180 || rotation == 270 || rotation == 360) ? rotation : 0;
    spec.outlinePoints = in.ConsumeBool() ? 127 : 103;
    spec.numFaces = in.ConsumeIntegralInRange<int>(1, 3);
    zelo_test::SyntheticPortrait portrait(spec);

    Ph4xRelightProcessParam pp{};
    pp.rotation = rotation;

    // Frames: the destination usually has the source's size, format and pitches.
    Frame src, dst;
    const int32_t w = pickSide(in, kInitW);
    const int32_t h = pickSide(in, kInitH);
    makeImage(in, src, pickFormat(in, format), w, h, &portrait.src());
    const bool sameShape = choice(in, 7) > 0;
    const bool inPlace = choice(in, 15) == 0;
    if (!inPlace) {
        makeImage(in, dst, sameShape ? src.img.format : pickFormat(in, format), sameShape ? w : pickSide(in, kInitW),
                  sameShape ? h : pickSide(in, kInitH), nullptr);
        if (sameShape) {
            // Same pitches: rebuild the planes with the source's pitches.
            for (int p = 0; p < 2; ++p) {
                if (src.img.data[p] == nullptr && src.planes[p].bytes == nullptr) continue;
                const int32_t rows = p == 0 ? h : h / 2;
                const int32_t pitch = src.img.stride[p];
                if (layable(w, rows, pitch)) {
                    dst.planes[p].make(w, rows, pitch);
                } else {
                    dst.planes[p].make(0, 0, 0);
                }
                std::memset(dst.planes[p].bytes.get(), 0x5A, dst.planes[p].size);
                dst.img.data[p] = src.img.data[p] == nullptr || unmatchable(w, rows, pitch) ? nullptr : dst.planes[p].first;
                dst.img.stride[p] = pitch;
            }
        }
    }

    // Masks: usually the portrait's, at half the frame's size.
    Frame masks[3];
    const YImage* fixtureMasks[3] = {&portrait.maskBody(), &portrait.maskSkin(), &portrait.maskHair()};
    for (int m = 0; m < 3; ++m) {
        const bool usual = choice(in, 3) > 0;
        const int32_t mw = usual ? fixtureMasks[m]->width : pickSide(in, fixtureMasks[m]->width);
        const int32_t mh = usual ? fixtureMasks[m]->height : pickSide(in, fixtureMasks[m]->height);
        makeImage(in, masks[m], pickFormat(in, kYIFormatGray), mw, mh, fixtureMasks[m]);
    }
    pp.srcImg.image = src.img;
    pp.dstImg.image = inPlace ? src.img : dst.img;
    pp.maskBody = masks[0].img;
    pp.maskSkin = masks[1].img;
    pp.maskHair = masks[2].img;

    // Faces: the portrait's records with fuzzed counts and values.
    const Ph4xRelightFaces& fixtureFaces = portrait.param().faces;
    int32_t numFaces = fixtureFaces.numFaceDetected;
    switch (choice(in, 7)) {
        case 0: numFaces = in.PickValueInArray<int32_t>({0, -1, std::numeric_limits<int32_t>::min()}); break;
        case 1: numFaces = in.ConsumeIntegralInRange<int32_t>(1, 3); break;
        default: break;
    }
    uint32_t points = fixtureFaces.numCoordsOutline;
    switch (choice(in, 7)) {
        case 0: points = in.PickValueInArray<uint32_t>({0u, 1u, 68u, 102u, 104u, 126u, 128u, 106u}); break;
        case 1: points = in.ConsumeIntegralInRange<uint32_t>(0, 300); break;
        case 2: points = in.PickValueInArray<uint32_t>({0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u}); break;
        default: break;
    }
    // Arrays sized as claimed (a count too large to lay out gets no array at all).
    std::vector<YPoint> outline;
    if (points <= 4096) {
        outline.resize(points);
        for (uint32_t i = 0; i < points; ++i) {
            const YPoint base = i < 127 ? portrait.outline()[i] : YPoint{0, 0};
            const bool perturb = choice(in, 15) == 0;
            outline[i] = perturb ? YPoint{pickCoord(in, base.x, w), pickCoord(in, base.y, h)} : base;
        }
        if (choice(in, 15) == 0) {  // every point on one spot
            const YPoint p{pickCoord(in, 0, w), pickCoord(in, 0, h)};
            std::fill(outline.begin(), outline.end(), p);
        }
    }
    const size_t faceSlots = static_cast<size_t>(std::clamp<int32_t>(numFaces, 1, 3));
    std::vector<int32_t> rects(4 * faceSlots);
    std::vector<float> poses(3 * faceSlots), confidences(faceSlots);
    for (size_t i = 0; i < rects.size(); ++i) {
        const int32_t base = i < portrait.rects().size() ? portrait.rects()[i] : 0;
        rects[i] = choice(in, 7) == 0 ? pickCoord(in, base, (i % 2) ? h : w) : base;
    }
    for (size_t i = 0; i < poses.size(); ++i) {
        const float base = i < portrait.poses().size() ? portrait.poses()[i] : 0.f;
        poses[i] = choice(in, 3) == 0 ? pickFloat(in, base) : base;
    }
    for (float& c : confidences) c = choice(in, 7) == 0 ? pickFloat(in, 0.98f) : 0.98f;
    pp.faces.numFaceDetected = numFaces;
    pp.faces.numCoordsOutline = points;
    const uint8_t nulls = choice(in, 3) == 0 ? in.ConsumeIntegral<uint8_t>() : 0;
    pp.faces.outlines = (nulls & 1) || points > 4096 ? nullptr : outline.data();
    pp.faces.confidences = (nulls & 2) ? nullptr : confidences.data();
    pp.faces.poses = (nulls & 4) ? nullptr : poses.data();
    pp.faces.rects = (nulls & 8) ? nullptr : rects.data();
    // numFaceDetected above the arrays' slots would read past them: the count follows the arrays.
    if (pp.faces.numFaceDetected > static_cast<int32_t>(faceSlots)) pp.faces.numFaceDetected = static_cast<int32_t>(faceSlots);

    const std::vector<uint8_t> srcBefore = snapshot(src);
    const std::vector<uint8_t> dstBefore = inPlace ? srcBefore : snapshot(dst);
    std::vector<uint8_t> masksBefore[3];
    for (int m = 0; m < 3; ++m) masksBefore[m] = snapshot(masks[m]);
    const std::vector<YPoint> outlineBefore = outline;

    const int32_t r = zeloPH4XRelightProcess(gHandle, (nulls & 16) ? nullptr : &pp);

    if (!knownCode(r)) violation("not a result code", r);
    if (r != YDKResultSuccess && (inPlace ? snapshot(src) : snapshot(dst)) != dstBefore)
        violation("a failed call changed the destination", r);
    if (!inPlace && snapshot(src) != srcBefore) violation("the source was written", r);
    for (int m = 0; m < 3; ++m)
        if (snapshot(masks[m]) != masksBefore[m]) violation("a mask was written", r);
    if (!samePoints(outline, outlineBefore)) violation("the outline was written", r);
    return 0;
}
