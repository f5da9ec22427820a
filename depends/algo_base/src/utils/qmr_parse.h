// Lenient number parsing shared by the property getters and the configuration readers. Not part of
// the utility library's exported interface: each library that needs it links its own copy.
#ifndef QMR_UTILS_QMR_PARSE_H
#define QMR_UTILS_QMR_PARSE_H

namespace qmr {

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

}  // namespace qmr

#endif
