// System properties, the atrace scope, CPU binding and the library's version record.
#ifndef QMR_UTILS_QMR_UTILS_H
#define QMR_UTILS_QMR_UTILS_H

#include <cstdint>
#include <string>

#include "utils/qmr_export.h"
#include "utils/qmr_log.h"
#include "utils/qmr_parse.h"
#include "utils/qmr_time.h"

extern "C" {
// Version record of the utility library.
typedef struct QmrAlgoBaseVersion {
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t reserved;        // always 0
    const char* version;     // "libzelo_algo_utils V1.1.8"
    const char* buildStamp;  // "Compiled on <date> at <time>"
} QmrAlgoBaseVersion;

QMR_EXPORT extern const QmrAlgoBaseVersion g_algo_base_version;
}

namespace qmr {

// Longest property value the platform stores, terminator included.
constexpr int kPropertyValueMax = 92;

// Property getters: an unset or empty property gives the default. The numeric getters read the
// value leniently like atoi/atol/atof (leading blanks skipped, trailing text ignored, text that does
// not begin with a number gives 0); a number that does not fit the result type gives the default.
QMR_EXPORT std::string getStringProperty(const std::string& key, const std::string& def);
QMR_EXPORT int getIntProperty(const std::string& key, int def);
QMR_EXPORT long getLongProperty(const std::string& key, long def);
QMR_EXPORT float getFloatProperty(const std::string& key, float def);

// Property setters: 0 on success, non-zero when the platform refused the value.
// Numbers are written as decimal text, floats with six decimals.
QMR_EXPORT int setStringProperty(const std::string& key, const std::string& value);
QMR_EXPORT int setIntProperty(const std::string& key, int value);
QMR_EXPORT int setLongProperty(const std::string& key, long value);
QMR_EXPORT int setFloatProperty(const std::string& key, float value);

// Binds the calling thread to the CPUs beg to end inclusive (numbers outside 0 to 1023 skipped).
// Returns 0, or -1 when the system refused the mask (for example an empty one).
QMR_EXPORT int bindingCores(int beg, int end);

// Named scope that, while the atrace binding is loaded ("vendor.zelo.algo.trace" non-zero at first
// use and libcutils.so present), logs its begin and end with the duration (module "Trace", whatever
// the log level) and emits atrace begin/end events while a bit of 0xC00 is set in the enabled tags.
// Nothing at all happens while the binding is not loaded.
class QMR_EXPORT ScopeTrace {
public:
    explicit ScopeTrace(const std::string& name);
    ~ScopeTrace();
    ScopeTrace(const ScopeTrace&) = delete;
    ScopeTrace& operator=(const ScopeTrace&) = delete;

    // atrace counter event, under the same conditions as the scope's events.
    static void traceInt64Body(const std::string& name, long value);

private:
    std::string mName;
    int64_t mStartUs = 0;
};

}  // namespace qmr

#endif
