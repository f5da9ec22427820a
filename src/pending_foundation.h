// NOT BUILT YET
// Temporary stand-ins for foundation pieces that other parts of the tree do not provide yet
// (owning image and copy, flow and pools, trace scopes, utility time and scope trace, debug
// settings, configuration record, rectangle). Each block goes away as soon as the real one lands.
#ifndef ZELO_PENDING_FOUNDATION_H
#define ZELO_PENDING_FOUNDATION_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <string>
#include <sys/time.h>
#include <utility>
#include <vector>

#include "log/xlog.h"
#include "platform/system_properties.h"
#include "ydk_types.h"

// ---- configuration record ------------------------------------------------------------------
struct ModelParams {
    std::string modelPath;
    int32_t powerLevel = 0;
    int32_t engineType = 0;
    int32_t device = 0;
    int32_t threads = 0;
    std::vector<std::string> inputNodes;
    std::vector<std::string> outputNodes;
};

struct RelightConfig {
    uint32_t mode = 0;
    void* memoryHandle = nullptr;
    ModelParams modelConfigRelight;
    ModelParams modelConfigDehaze;
    int32_t new_gamma = 0;
    float bypass_lum_threshold = 0.05f;
    float lowlighten_boundary = 0.08f;
    int32_t black_threshold = 90;
    int32_t bright_threshold = 115;
    float black_ratio_threshold = 0.525f;
};

inline int32_t parseEffectConfig(const std::string&, RelightConfig&) { return YDKResultSuccess; }
inline int32_t parseModelsConfig(const std::string&, RelightConfig&) { return YDKResultSuccess; }

// ---- utility time, properties, scope trace -----------------------------------------------------
namespace qmr {
class TimeCounter {
public:
    static int64_t getUTime() {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    }
    static int64_t getMTime() { return getUTime() / 1000; }
};
class TimeStamp {
public:
    static std::string getTimestamp() { return "00000000000000_000"; }
};
class ScopeTrace {
public:
    explicit ScopeTrace(const std::string&) {}
};
inline int getIntProperty(const std::string& key, int def) {
    char v[PROP_VALUE_MAX];
    if (__system_property_get(key.c_str(), v) < 1) return def;
    return std::atoi(v);
}

class Debug {
public:
    static void setLogLevel(const char* propKey, int level) {
        int v = propKey != nullptr ? getIntProperty(propKey, -1) : -1;
        state().level = v != -1 ? v : level;
    }
    static int getLogLevel() { return state().level; }
    static void setDumpPath(const char* propKey, const char* folder) {
        state().dump = propKey != nullptr && folder != nullptr && getIntProperty(propKey, 0) == 1;
    }
    static bool isDumpEnabled() { return state().dump; }
    static std::string dumpImage(const std::string&, const YImage&, bool = false) { return std::string(); }

private:
    struct State {
        int level = 2;
        bool dump = false;
    };
    static State& state() {
        static State s;
        return s;
    }
};
}  // namespace qmr

// ---- trace scope -------------------------------------------------------------------------------
class TimeTreeScope {
public:
    explicit TimeTreeScope(const std::string&) {}
    void step(const std::string&) {}
};

// ---- flow and pools ----------------------------------------------------------------------------
namespace framework {
class Flow {
public:
    static Flow& getInstance() {
        static Flow f;
        return f;
    }
    int init(size_t, size_t) { return YDKResultSuccess; }
    template <class F, class... Args>
    auto addPipeline(F&& f, Args&&... args) {
        return std::async(std::launch::async, std::forward<F>(f), std::forward<Args>(args)...);
    }
};
}  // namespace framework

// ---- rectangle ---------------------------------------------------------------------------------
struct Rect {
    int32_t left = 0, right = 0, top = 0, bottom = 0, width = 0, height = 0;
    Rect() = default;
    Rect(YPoint a, YPoint b)
        : left(a.x), right(b.x), top(a.y), bottom(b.y), width(b.x - a.x + 1), height(b.y - a.y + 1) {}
};

// ---- owning image and copy ---------------------------------------------------------------------
namespace cv {
enum { XFMT_GRAY_U8 = 9, XFMT_NV12_U8 = 17, XFMT_NV21_U8 = 18, XFMT_EMPTY = 56 };

class XImage : public YImage {
public:
    XImage() { reset(); }
    XImage(void* memHandle, int32_t w, int32_t h, uint32_t fmt) {
        reset();
        if (w < 1 || h < 1) return;
        size_t luma = static_cast<size_t>(w) * h;
        size_t total = fmt == XFMT_GRAY_U8 ? luma : luma + luma / 2 + w;
        if (fmt != XFMT_GRAY_U8 && fmt != XFMT_NV12_U8 && fmt != XFMT_NV21_U8) return;
        uint8_t* p = static_cast<uint8_t*>(std::calloc(total, 1));
        if (p == nullptr) return;
        format = fmt;
        width = w;
        height = h;
        data[0] = p;
        stride[0] = w;
        if (fmt != XFMT_GRAY_U8) {
            data[1] = p + luma;
            stride[1] = w;
        }
        mHandle = memHandle;
        mOwns = true;
    }
    XImage(const XImage&) = delete;
    XImage& operator=(const XImage&) = delete;
    XImage(XImage&& o) noexcept {
        reset();
        *this = std::move(o);
    }
    XImage& operator=(XImage&& o) noexcept {
        if (this == &o) return *this;
        release();
        static_cast<YImage&>(*this) = o;
        mHandle = o.mHandle;
        mOwns = o.mOwns;
        o.mOwns = false;
        o.mHandle = nullptr;
        return *this;
    }
    ~XImage() { release(); }
    static XImage wrap(const YImage& img) {
        XImage x;
        static_cast<YImage&>(x) = img;
        return x;
    }
    void release() {
        if (mOwns && isValid()) {
            std::free(data[0]);
            reset();
            mOwns = false;
            mHandle = nullptr;
        }
    }
    void reset() {
        format = XFMT_EMPTY;
        width = height = 0;
        for (int i = 0; i < 4; ++i) {
            data[i] = nullptr;
            stride[i] = 0;
        }
    }
    bool isValid() const {
        return format >= 1 && format <= 55 && width >= 1 && height >= 1 && stride[0] >= width && data[0] != nullptr;
    }
    bool isFormat(uint32_t f) const { return format == f; }
    bool isFormatIn(std::initializer_list<uint32_t> l) const {
        for (uint32_t f : l)
            if (f == format) return true;
        return false;
    }
    bool isSameFormatWith(const XImage& o) const { return format == o.format; }
    bool isSameSizeWith(const XImage& o) const {
        return width == o.width && height == o.height && stride[0] == o.stride[0];
    }
    bool isSameSizeAndFormatWith(const XImage& o) const { return isSameSizeWith(o) && isSameFormatWith(o); }
    bool isSameWith(const XImage& o) const { return isSameSizeAndFormatWith(o) && data[0] == o.data[0]; }
    std::string toString() const { return std::string(); }

private:
    void* mHandle = nullptr;
    bool mOwns = false;
};

inline int copyImage(const XImage& src, XImage& dst) {
    XCHECK_RET(src.isValid(), YDKResultInvalidParam);
    XCHECK_RET(dst.isValid(), YDKResultInvalidParam);
    XCHECK_RET(src.isSameFormatWith(dst), YDKResultInvalidParam);
    XCHECK_RET(src.width == dst.width && src.height == dst.height, YDKResultInvalidParam);
    int planes = src.format == XFMT_GRAY_U8 ? 1 : (src.format == XFMT_NV12_U8 || src.format == XFMT_NV21_U8) ? 2 : 0;
    if (planes == 0) return YDKResultUnsupported;
    for (int p = 0; p < planes; ++p) {
        int rows = p == 0 ? src.height : src.height / 2;
        int n = src.stride[p] < dst.stride[p] ? src.stride[p] : dst.stride[p];
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst.data[p] + static_cast<size_t>(r) * dst.stride[p],
                        src.data[p] + static_cast<size_t>(r) * src.stride[p], n);
    }
    return YDKResultSuccess;
}
}  // namespace cv

#endif
