/*
 * Reads and writes system properties, binds threads to CPUs and times named scopes. The numeric
 * getters share one path, text from getStringProperty and then a parse function, and the numeric
 * setters turn their value into text for setStringProperty. ScopeTrace takes its atrace calls from
 * the shared libcutils symbol table and works in its constructor and destructor, so the object's
 * lifetime is the measured span.
 */
#include "utils/qmr_utils.h"

#include <sched.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/system_properties.h"
#include "utils/libcutils_symbols.h"

// __system_property_get may fill PROP_VALUE_MAX bytes, terminator included, so a buffer sized by
// the header's own constant must not be smaller.
static_assert(qmr::kPropertyValueMax == PROP_VALUE_MAX, "property buffer size");

extern "C" {
const QmrAlgoBaseVersion g_algo_base_version = {1, 1, 8, 0, "libzelo_algo_utils V1.1.8",
                                                "Compiled on " __DATE__ " at " __TIME__};
}

namespace {

const char* const kModule = "ALGO_BASE";

// Logs the version line when the library is loaded (with the initial level 2 it stays silent).
struct LogUtilsVersion {
    LogUtilsVersion() {
        // Priority 3 needs level 7 - 3 = 4 to appear.
        QMR_LOGD(kModule, "algo_utils version is %s %s", g_algo_base_version.version,
                 g_algo_base_version.buildStamp);
    }
};
const LogUtilsVersion logUtilsVersion;

std::string floatText(float value) {
    // The longest finite value, -FLT_MAX, takes a sign, 39 digits, a point and six decimals: 47
    // characters plus the terminator.
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(value));
    return buf;
}

}  // namespace

namespace qmr {

// ---- properties ----

std::string getStringProperty(const std::string& key, const std::string& def) {
    char value[kPropertyValueMax] = {0};
    const int n = __system_property_get(key.c_str(), value);
    if (n < 1) return def;
    value[kPropertyValueMax - 1] = '\0';
    return value;
}

namespace {
// An unset or empty property, or a number that does not fit, gives the default.
template <typename T>
T numberProperty(const std::string& key, T def, bool (*parse)(const char*, T*)) {
    // The empty default makes an unset property look like an empty one, and both give def. For an
    // int, "12abc" gives 12, "abc" gives 0 and "99999999999" gives def.
    const std::string text = getStringProperty(key, std::string());
    T v = def;
    if (text.empty() || !parse(text.c_str(), &v)) return def;
    return v;
}
}  // namespace

int getIntProperty(const std::string& key, int def) { return numberProperty(key, def, parseLenientInt); }

long getLongProperty(const std::string& key, long def) { return numberProperty(key, def, parseLenientLong); }

float getFloatProperty(const std::string& key, float def) { return numberProperty(key, def, parseLenientFloat); }

int setStringProperty(const std::string& key, const std::string& value) {
    return __system_property_set(key.c_str(), value.c_str());
}

int setIntProperty(const std::string& key, int value) { return setStringProperty(key, std::to_string(value)); }

int setLongProperty(const std::string& key, long value) {
    return setStringProperty(key, std::to_string(value));
}

int setFloatProperty(const std::string& key, float value) { return setStringProperty(key, floatText(value)); }

// ---- CPU binding ----

int bindingCores(int beg, int end) {
    static_assert(sizeof(cpu_set_t) == 128, "1024-bit CPU mask");
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // beg 4 and end 7 set the mask 0xF0; beg above end leaves it empty, which the kernel refuses.
    for (int cpu = beg < 0 ? 0 : beg; cpu <= end && cpu < CPU_SETSIZE; ++cpu) {
        CPU_SET(cpu, &mask);
    }
    // Pid 0 means the calling thread, not the whole process.
    const int ret = sched_setaffinity(0, sizeof(mask), &mask);
    QMR_LOGI(kModule, "bindingCores beg %d end %d result 0x%x", beg, end,
             static_cast<unsigned>(sched_getcpu()));
    return ret == 0 ? 0 : -1;
}

// ---- trace scope ----

ScopeTrace::ScopeTrace(const std::string& name) : mName(name) {
    const LibcutilsSymbols& sym = libcutilsSymbols();
    if (!sym.loaded()) return;
    mStartUs = TimeCounter::getUTime();
    if (sym.tagsEnabled()) sym.atrace_begin_body(mName.c_str());
    qmrAndroidLogPrint(4, "Trace", "%s scope trace...Beg", mName.c_str());
}

ScopeTrace::~ScopeTrace() {
    const LibcutilsSymbols& sym = libcutilsSymbols();
    if (!sym.loaded()) return;
    if (sym.tagsEnabled()) sym.atrace_end_body();
    // Subtracting in 64 bits first keeps the precision a float would lose on epoch microseconds;
    // 2500 us gives 2.50 ms.
    const float costMs = static_cast<float>(TimeCounter::getUTime() - mStartUs) / 1000.0f;
    qmrAndroidLogPrint(4, "Trace", "%s scope trace...End. timecost %.2f ms", mName.c_str(),
                       static_cast<double>(costMs));
}

void ScopeTrace::traceInt64Body(const std::string& name, long value) {
    const LibcutilsSymbols& sym = libcutilsSymbols();
    if (sym.tagsEnabled()) sym.atrace_int64_body(name.c_str(), value);
}

}  // namespace qmr
