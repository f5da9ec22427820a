// Marks the utility library's exported interface. The library is built with hidden symbols; what
// carries QMR_EXPORT is what libzelo_algo_utils.so exports (its version script then admits only the
// names of namespace qmr and the three plain C symbols, which keeps out the standard library's
// template instances). To export a class, mark it: `class QMR_EXPORT Name { ... };`.
#ifndef QMR_UTILS_QMR_EXPORT_H
#define QMR_UTILS_QMR_EXPORT_H

#define QMR_EXPORT __attribute__((visibility("default")))

#endif
