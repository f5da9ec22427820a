// Lenient number parsing of property values and configuration texts: a library-internal helper,
// linked into each library that reads such texts.
#include "utils/qmr_parse.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace qmr {

bool parseLenientLong(const char* text, long* out) {
    if (text == nullptr) {
        *out = 0;
        return true;
    }
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE) return false;
    *out = v;
    return true;
}

bool parseLenientInt(const char* text, int* out) {
    long v = 0;
    if (!parseLenientLong(text, &v) || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parseLenientDouble(const char* text, double* out) {
    if (text == nullptr) {
        *out = 0.0;
        return true;
    }
    errno = 0;
    const double v = std::strtod(text, nullptr);
    // An underflow gives a tiny or zero value, which is kept; an overflow or "inf"/"nan" is refused.
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool parseLenientFloat(const char* text, float* out) {
    double v = 0.0;
    if (!parseLenientDouble(text, &v) || std::fabs(v) > static_cast<double>(FLT_MAX)) return false;
    *out = static_cast<float>(v);
    return true;
}

bool parseLenientTruncatedInt(const char* text, int* out) {
    double v = 0.0;
    if (!parseLenientDouble(text, &v)) return false;
    v = std::trunc(v);
    if (v < static_cast<double>(INT_MIN) || v > static_cast<double>(INT_MAX)) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace qmr
