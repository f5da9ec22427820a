// System properties, the atrace scope, CPU binding and the library's version record.
#ifndef QMR_UTILS_QMR_UTILS_H
#define QMR_UTILS_QMR_UTILS_H

#include <cstdint>
#include <string>

#include "utils/qmr_log.h"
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

extern const QmrAlgoBaseVersion g_algo_base_version;
}

namespace qmr {

// Longest property value the platform stores, terminator included.
constexpr int kPropertyValueMax = 92;

// Property getters: an unset or empty property gives the default. The numeric getters read the
// value leniently like atoi/atol/atof (leading blanks skipped, trailing text ignored, text that does
// not begin with a number gives 0); a number that does not fit the result type gives the default.
std::string getStringProperty(const std::string& key, const std::string& def);
int getIntProperty(const std::string& key, int def);
long getLongProperty(const std::string& key, long def);
float getFloatProperty(const std::string& key, float def);

// Property setters: 0 on success, non-zero when the platform refused the value.
// Numbers are written as decimal text, floats with six decimals.
int setStringProperty(const std::string& key, const std::string& value);
int setIntProperty(const std::string& key, int value);
int setLongProperty(const std::string& key, long value);
int setFloatProperty(const std::string& key, float value);

// Lenient number reading shared by the property getters and the XML reader: the conversions of
// atoi, atol and atof, with a range check instead of undefined behaviour. Each returns false (and
// leaves `out` alone) only when the text holds a number that does not fit the type (or is not
// finite, for the real readers); text that does not begin with a number gives true and 0.
bool parseLenientInt(const char* text, int* out);
bool parseLenientLong(const char* text, long* out);
bool parseLenientDouble(const char* text, double* out);
bool parseLenientFloat(const char* text, float* out);
// atof truncated toward zero to an int.
bool parseLenientTruncatedInt(const char* text, int* out);

// Binds the calling thread to the CPUs beg to end inclusive (numbers outside 0 to 1023 skipped).
// Returns 0, or -1 when the system refused the mask (for example an empty one).
int bindingCores(int beg, int end);

// Named scope that, while the atrace binding is loaded ("vendor.zelo.algo.trace" non-zero at first
// use and libcutils.so present), logs its begin and end with the duration (module "Trace", whatever
// the log level) and emits atrace begin/end events while a bit of 0xC00 is set in the enabled tags.
// Nothing at all happens while the binding is not loaded.
class ScopeTrace {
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
