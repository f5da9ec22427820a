/*
 * Formats the log tag once, on first use, into a static buffer.
 */
#include "oziBase/ozi_log.h"

namespace ozi {

const char* logTag() {
    static const char* tag = [] {
        static char buf[32];
        std::snprintf(buf, sizeof(buf), "QMR_%s", "LOG_DBG");
        return buf;
    }();
    return tag;
}

}  // namespace ozi
