/*
 * Keeps properties in a map behind one mutex. Reads and writes both take the lock and then seed
 * the map from the file if that has not happened yet, so the first access of either kind does the
 * loading.
 */
#include "platform/system_properties.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

struct Store {
    std::mutex lock;
    std::map<std::string, std::string> values;
    bool seeded = false;
};

Store& store() {
    static Store s;
    return s;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Reads ZELO_PROPERTIES_FILE once. Lines are "key=value"; blank lines and lines starting with '#'
// are skipped; over-long keys or values are ignored like the device store would refuse them.
void seedLocked(Store& s) {
    if (s.seeded) return;
    // Set before the file is opened, so a missing or unreadable file is not tried again on each
    // access.
    s.seeded = true;
    const char* path = std::getenv("ZELO_PROPERTIES_FILE");
    if (path == nullptr || path[0] == '\0') return;
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        std::string l = trim(line);
        if (l.empty() || l[0] == '#') continue;
        size_t eq = l.find('=');
        // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c".
        if (eq == std::string::npos) continue;
        std::string k = trim(l.substr(0, eq));
        std::string v = trim(l.substr(eq + 1));
        if (k.empty() || k.size() >= 256 || v.size() >= PROP_VALUE_MAX) continue;
        s.values[k] = v;
    }
    std::fclose(f);
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
    if (value == nullptr) return 0;
    // Written before the other checks, so the caller has a valid empty string even for a null name
    // or an unset property.
    value[0] = '\0';
    if (name == nullptr) return 0;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    seedLocked(s);
    auto it = s.values.find(name);
    if (it == s.values.end()) return 0;
    size_t n = it->second.size();
    if (n > PROP_VALUE_MAX - 1) n = PROP_VALUE_MAX - 1;
    std::memcpy(value, it->second.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

extern "C" int __system_property_set(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return -1;
    if (name[0] == '\0' || std::strlen(name) >= 256 || std::strlen(value) >= PROP_VALUE_MAX) return -1;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    // Seeding has to come before the write; otherwise a later first read would load the file over
    // the value set here.
    seedLocked(s);
    if (value[0] == '\0') {
        s.values.erase(name);
    } else {
        s.values[name] = value;
    }
    return 0;
}

extern "C" void zeloPlatformPropertiesClear(void) {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    // Marks the store as seeded even if nothing was read so far, which keeps the next access from
    // filling it out of the file.
    s.seeded = true;
    s.values.clear();
}
