#include "utils/qmr_debug.h"

#include <atomic>
#include <mutex>

#include "image/bmp_image.h"
#include "image/qmr_image_ops.h"
#include "utils/qmr_log.h"
#include "utils/qmr_time.h"
#include "utils/qmr_utils.h"

namespace qmr {
namespace {

constexpr const char* kModule = "ALGO_BASE";

// Process-wide. One handle's create or init writes them while another handle's pipeline threads
// dump: the switch and the level are atomic, and the folder and stamp change and are read together
// under the lock, so a dump sees one initialisation's settings whole.
struct DebugSettings {
    std::atomic<int32_t> logLevel{2};
    std::atomic<bool> dumpOn{false};
    std::mutex mutex;  // guards folder and stamp, and orders the switch with them
    std::string folder;
    std::string stamp;
    const std::string prefix = "3rovoduvo";
};

DebugSettings g_settings;

// What one dump needs, taken at once.
struct DumpTarget {
    bool on;
    std::string folder;
    std::string stamp;
};

DumpTarget dumpTarget() {
    std::lock_guard<std::mutex> lock(g_settings.mutex);
    return {g_settings.dumpOn.load(std::memory_order_relaxed), g_settings.folder, g_settings.stamp};
}

bool isBmpDumpFormat(int format) { return format == 1 || format == 2 || format == 7 || format == 9; }

}  // namespace

void Debug::setLogLevel(const char* propKey, int level) {
    int chosen = level;
    if (propKey != nullptr) {
        const int fromProperty = getIntProperty(propKey, -1);
        if (fromProperty != -1) chosen = fromProperty;
    }
    g_settings.logLevel.store(chosen, std::memory_order_relaxed);
}

int Debug::getLogLevel() { return g_settings.logLevel.load(std::memory_order_relaxed); }

void Debug::setDumpPath(const char* propKey, const char* folder) {
    const bool on = propKey != nullptr && folder != nullptr && getIntProperty(propKey, 0) == 1;
    std::string stamp = on ? TimeStamp::getTimestamp() : std::string();
    std::lock_guard<std::mutex> lock(g_settings.mutex);
    if (on) {
        g_settings.folder = folder;
        g_settings.stamp = std::move(stamp);
    }
    g_settings.dumpOn.store(on, std::memory_order_relaxed);
}

bool Debug::isDumpEnabled() { return g_settings.dumpOn.load(std::memory_order_relaxed); }

std::string Debug::getDumpFolder() { return dumpTarget().folder; }

std::string Debug::getDumpTimestamp() { return dumpTarget().stamp; }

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
    if (!g_settings.dumpOn.load(std::memory_order_relaxed)) return std::string();  // the common case: no lock
    const DumpTarget target = dumpTarget();
    if (!target.on) return std::string();
    const int format = static_cast<int>(img.format);
    const std::string path = target.folder + "/" + g_settings.prefix + "_" + target.stamp + "_" + name +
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
