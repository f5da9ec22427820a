// Relights a portrait picture with the library: converts the PNG to an NV21 (or NV12) frame, hands it
// over with its face description and host masks, drives the five lifecycle calls (create, init,
// process, uninit, destroy) and writes the result (turned upright again) as a PNG, optionally next to
// the source. Exit status: 0 relit, 1 the tool failed, 2 bad arguments, 3 the library reported an
// error (its code is printed).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sample_run.h"
#include "zelo_ph4x_relight.h"

namespace {

// Everything the command line can change. The defaults come from here and from the top of main,
// which fills `run` before parseArgs writes over single fields, so an option that is given wins
// and one that is left out keeps its default.
struct Options {
    sample::InputFiles files = sample::portraitFiles("data");
    std::string output = "out/astronaut_relit.png";
    // Empty unless --side-by-side is given; writeResult takes an empty path as nothing to write.
    std::string sideBySide;
    sample::RunConfig run;
};

const char* modeName(uint32_t mode) {
    // Indexed by the mode number, so the order must follow the values --mode accepts: 0 is the
    // first entry, 6 the last. A new mode needs its name here, the bound below and the range in
    // parseArgs changed together.
    static const char* const names[] = {"DehazeAndAdaptiveRelighting", "DehazeAndRembrandtRelighting",
                                        "DehazeAndButterflyRelighting", "DehazeRelighting",
                                        "AdaptiveRelighting",          "RembrandtRelighting",
                                        "ButterflyRelighting"};
    return mode < 7 ? names[mode] : "?";
}

void usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s [--input PNG] [--output PNG] [--side-by-side PNG] [--effect XML] [--model XML]\n"
                 "          [--face FILE|none] [--mask-body PNG] [--mask-skin PNG] [--mask-hair PNG]\n"
                 "          [--size WxH] [--mode 0-6] [--format nv21|nv12] [--rotation 0|90|180|270|360]\n"
                 "          [--frames N] [--log-level N] [--dump DIR] [--cache DIR]\n"
                 "The face file and masks describe the input picture upright; --rotation turns the frame\n"
                 "and them by that angle (the frame then needs -rotation to be upright), --size resamples\n"
                 "the picture and scales the face description. --face none sends a frame without a face.\n"
                 "The effect file is data/config/ph4x_relight_effect_sample_tuned.xml unless --effect names\n"
                 "another (data/config/ph4x_relight_effect.xml holds the library's built-in defaults).\n",
                 argv0);
}

// Accepts a decimal number only when it fills the whole text and lies in [lo, hi], both ends
// included: "12x" stops at the x and an empty text has no digits, so both fail. `out` is written
// on success only.
bool parseInt(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number fail.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Splits at the first 'x': "640x480" gives 640 and 480, while "640x480x2" fails because its second
// part, "480x2", has trailing text. Neither size is written unless both parts are good.
bool parseSize(const char* text, int32_t& w, int32_t& h) {
    std::string s = text;
    const size_t x = s.find('x');
    long a = 0, b = 0;
    if (x == std::string::npos || !parseInt(s.substr(0, x).c_str(), 2, 16384, a) ||
        !parseInt(s.substr(x + 1).c_str(), 2, 16384, b))
        return false;
    w = static_cast<int32_t>(a);
    h = static_cast<int32_t>(b);
    return true;
}

// Walks the arguments in pairs of option and value; only --help and -h stand alone. False makes
// main print the usage and exit with 2. When an option is repeated, the last one holds.
bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") return false;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value after %s\n", a.c_str());
            return false;
        }
        // The next argument is taken as the value whatever it looks like, even when it starts with
        // dashes.
        const char* v = argv[++i];
        // Shared by the numeric options, which parse inside their branch conditions. A known
        // option with a bad value, such as --mode 9, therefore matches no branch and ends in the
        // last else, which reports option and value together.
        long n = 0;
        if (a == "--input") {
            o.files.picture = v;
        } else if (a == "--output") {
            o.output = v;
        } else if (a == "--side-by-side") {
            o.sideBySide = v;
        } else if (a == "--effect") {
            o.run.effectConf = v;
        } else if (a == "--model") {
            o.run.modelConf = v;
        } else if (a == "--face") {
            // "none" is stored as an empty path, so a file of that very name has to be given as
            // ./none.
            o.files.face = std::string(v) == "none" ? std::string() : std::string(v);
        } else if (a == "--mask-body") {
            o.files.maskBody = v;
        } else if (a == "--mask-skin") {
            o.files.maskSkin = v;
        } else if (a == "--mask-hair") {
            o.files.maskHair = v;
        } else if (a == "--dump") {
            o.run.dumpDir = v;
        } else if (a == "--cache") {
            o.run.cacheDir = v;
        } else if (a == "--size" && parseSize(v, o.files.width, o.files.height)) {
        } else if (a == "--format") {
            std::string f = v;
            if (f == "nv21") {
                o.run.format = kYIFormatNV21;
            } else if (f == "nv12") {
                o.run.format = kYIFormatNV12;
            } else {
                std::fprintf(stderr, "--format must be nv21 or nv12\n");
                return false;
            }
        } else if (a == "--mode" && parseInt(v, 0, 6, n)) {
            o.run.mode = static_cast<uint32_t>(n);
        } else if (a == "--rotation" && parseInt(v, 0, 360, n) && n % 90 == 0) {
            // Only 0, 90, 180, 270 and 360 get here; 45 is within the range but fails the
            // remainder test.
            o.run.rotation = static_cast<int32_t>(n);
        } else if (a == "--frames" && parseInt(v, 1, 1000, n)) {
            o.run.frames = static_cast<int>(n);
        } else if (a == "--log-level" && parseInt(v, -1, 10, n)) {
            o.run.logLevel = static_cast<int32_t>(n);
        } else {
            std::fprintf(stderr, "bad option or value: %s %s\n", a.c_str(), v);
            return false;
        }
    }
    return true;
}

bool writeResult(const std::string& path, const sample::RgbPicture& picture) {
    std::string error;
    if (path.empty()) return true;
    if (!sample::writePng(path, picture, error)) {
        std::fprintf(stderr, "relight_sample: %s\n", error.c_str());
        return false;
    }
    std::printf("relight_sample: wrote %s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    // The sample's tuned effect file; --effect data/config/ph4x_relight_effect.xml gives the defaults.
    opt.run.effectConf = "data/config/ph4x_relight_effect_sample_tuned.xml";
    opt.run.modelConf = "data/config/ph4x_relight_models.xml";
    opt.run.dumpDir = "out/dump";
    opt.run.cacheDir = "out/cache";
    opt.run.mode = AdaptiveRelighting;
    opt.run.format = kYIFormatNV21;
    if (!parseArgs(argc, argv, opt)) {
        usage(argv[0]);
        return 2;
    }

    std::string error;
    sample::HostInputs upright;
    sample::HostInputs inputs;
    if (!sample::loadHostInputs(opt.files, upright, error)) {
        std::fprintf(stderr, "relight_sample: %s\n", error.c_str());
        return 1;
    }
    if (!sample::rotateInputs(upright, opt.run.rotation, inputs)) {
        std::fprintf(stderr, "relight_sample: cannot turn the inputs by %d degrees\n", opt.run.rotation);
        return 1;
    }
    // The folder is made before the library runs, so a path that cannot be created ends the run
    // before any relighting. A bare file name has no slash and needs no folder.
    const size_t slash = opt.output.find_last_of('/');
    if (slash != std::string::npos) {
        const std::string dir = opt.output.substr(0, slash);
        if (!sample::makeDirs(dir)) {
            std::fprintf(stderr, "relight_sample: cannot create %s\n", dir.c_str());
            return 1;
        }
    }

    const Ph4xRelightVersion* version = zeloPH4XRelightGetVersion();
    std::printf("relight_sample: %s (%s)\n", version->version, version->buildDate);
    // Clearing the lowest bit prints the even size of a 4:2:0 frame, as rgbToYuv drops an odd last
    // column or row: 641 x 480 shows as 640 x 480.
    std::printf("relight_sample: %s, %d x %d, %s, rotation %d, mode %u (%s), %s\n", opt.files.picture.c_str(),
                inputs.picture.width & ~1, inputs.picture.height & ~1,
                opt.run.format == kYIFormatNV21 ? "NV21" : "NV12", opt.run.rotation, opt.run.mode,
                modeName(opt.run.mode),
                inputs.hasFace ? "with its face description and masks" : "without a face");
    // Pushes the lines above out before the library starts, so they are not held in the buffer if
    // the process dies there.
    std::fflush(stdout);

    sample::RunResult result;
    // Two kinds of failure are kept apart: false means the tool itself failed (status 1), while an
    // error of the library arrives in result.code (status 3).
    if (!sample::runRelight(inputs, opt.run, result, stdout)) return 1;
    if (result.code != YDKResultSuccess) {
        std::fprintf(stderr, "relight_sample: the library reported %d\n", result.code);
        return 3;
    }

    // `frame` is scratch for both conversions: the relit picture must be turned out of it before
    // the source overwrites it.
    sample::RgbPicture frame, relit, source;
    // Turns back by the rest of the full circle: a rotation of 90 needs 270, and the remainder
    // brings both 0 and 360 to 0. The source takes the same way through YUV as the result, so both
    // halves of the side-by-side picture carry the same conversion losses.
    if (!sample::yuvToRgb(result.dst.image(), frame) || !sample::rotatePicture(frame, (360 - opt.run.rotation) % 360, relit) ||
        !sample::yuvToRgb(result.src.image(), frame) || !sample::rotatePicture(frame, (360 - opt.run.rotation) % 360, source)) {
        std::fprintf(stderr, "relight_sample: cannot convert the result\n");
        return 1;
    }
    // The relit picture goes first; if writing it fails, the side-by-side one is not attempted.
    if (!writeResult(opt.output, relit) || !writeResult(opt.sideBySide, sample::sideBySide(source, relit))) return 1;
    return 0;
}
