// Process-wide debug settings of the library: the utility log level chosen at create, the image
// dump switch with its folder and time stamp, debug image dumps and the text watermark.
// The settings are written by the host's create and init calls and read without locks.
#ifndef QMR_UTILS_QMR_DEBUG_H
#define QMR_UTILS_QMR_DEBUG_H

#include <string>

#include "utils/qmr_export.h"
#include "ydk_types.h"

namespace qmr {

class QMR_EXPORT Debug {
public:
    // With a key, the level becomes the integer property `propKey` unless it is unset or -1;
    // without a key (null) it becomes `level`.
    static void setLogLevel(const char* propKey, int level);
    // The level chosen by the last setLogLevel (initially 2).
    static int getLogLevel();

    // Dumps are on exactly when both pointers are set and the integer property `propKey` is 1;
    // then `folder` is stored and a new time stamp is taken, shared by every later dump.
    static void setDumpPath(const char* propKey, const char* folder);
    static bool isDumpEnabled();
    static std::string getDumpFolder();
    static std::string getDumpTimestamp();
    // The fixed file-name prefix of every dump ("3rovoduvo").
    static std::string getDumpPrefix();

    // While dumps are on, writes `img` to
    //   <folder>/<prefix>_<stamp>_<name>_<width>x<height>.<extension>
    // (plane 0 as it lies for raw dumps of formats 1, 2, 7 and 9, else through qmr::saveImage)
    // and returns that path, written or not. With dumps off: the empty string, nothing written.
    static std::string dumpImage(const std::string& name, const YImage& img, bool raw = false);

    // Stamps `text` with the 8x16 font, scaled by `scale`, into the luma plane of an NV12 or NV21
    // image from `pos`; with `rotate` the text runs down the image. 0, 3 (bad arguments) or 5.
    static int addWatermark(const std::string& text, const YImage& img, YPoint pos, int scale,
                            bool rotate = false);
};

// File extension of a dump of `format`: "bgr24", "rgb24", "rgb32" and "gray" for raw dumps of
// formats 1, 2, 7 and 9 ("bmp" when not raw), "nv12", "nv21", else "img".
std::string dumpFileExtension(int format, bool raw);

}  // namespace qmr

#endif
