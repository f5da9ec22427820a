#include "utils/qmr_debug.h"

#include "image/bmp_image.h"
#include "image/qmr_image_ops.h"
#include "utils/qmr_log.h"
#include "utils/qmr_time.h"
#include "utils/qmr_utils.h"

namespace qmr {
namespace {

constexpr const char* kModule = "ALGO_BASE";

// Process-wide; written by the host's create and init calls, read without locks by the dumps.
struct DebugSettings {
    int32_t logLevel = 2;
    bool dumpOn = false;
    std::string folder;
    std::string stamp;
    const std::string prefix = "3rovoduvo";
};

DebugSettings g_settings;

bool isBmpDumpFormat(int format) { return format == 1 || format == 2 || format == 7 || format == 9; }

}  // namespace

void Debug::setLogLevel(const char* propKey, int level) {
    int chosen = level;
    if (propKey != nullptr) {
        const int fromProperty = getIntProperty(propKey, -1);
        if (fromProperty != -1) chosen = fromProperty;
    }
    g_settings.logLevel = chosen;
}

int Debug::getLogLevel() { return g_settings.logLevel; }

void Debug::setDumpPath(const char* propKey, const char* folder) {
    if (propKey == nullptr || folder == nullptr) {
        g_settings.dumpOn = false;
        return;
    }
    g_settings.dumpOn = getIntProperty(propKey, 0) == 1;
    if (g_settings.dumpOn) {
        g_settings.folder = folder;
        g_settings.stamp = TimeStamp::getTimestamp();
    }
}

bool Debug::isDumpEnabled() { return g_settings.dumpOn; }

std::string Debug::getDumpFolder() { return g_settings.folder; }

std::string Debug::getDumpTimestamp() { return g_settings.stamp; }

std::string Debug::getDumpPrefix() { return g_settings.prefix; }

std::string dumpFileExtension(int format, bool raw) {
    switch (format) {
        case 1: return raw ? "bgr24" : "bmp";
        case 2: return raw ? "rgb24" : "bmp";
        case 7: return raw ? "rgb32" : "bmp";
        case 9: return raw ? "gray" : "bmp";
        case 17: return "nv12";
        case 18: return "nv21";
        default: return "img";
    }
}

std::string Debug::dumpImage(const std::string& name, const YImage& img, bool raw) {
    if (!g_settings.dumpOn) return std::string();
    const int format = static_cast<int>(img.format);
    const std::string path = g_settings.folder + "/" + g_settings.prefix + "_" + g_settings.stamp + "_" + name +
                             "_" + std::to_string(img.width) + "x" + std::to_string(img.height) + "." +
                             dumpFileExtension(format, raw);
    int ret = YDKResultSuccess;
    if (isBmpDumpFormat(format) && raw) {
        const int64_t size = static_cast<int64_t>(img.stride[0]) * img.height;
        ret = detail::writeBytes(path, img.data[0], size, false) ? YDKResultSuccess : YDKResultFileError;
    } else if (isBmpDumpFormat(format)) {
        // A ".bmp" dump is a BMP file, also for Gray, which saveImage keeps raw.
        ret = writeBmp(path.c_str(), img);
    } else {
        ret = saveImage(img, path);
    }
    if (ret != YDKResultSuccess) QMR_LOGE(kModule, "dump %s failed! ret %d", path.c_str(), ret);
    return path;
}

}  // namespace qmr
