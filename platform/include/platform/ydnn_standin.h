// Test hooks of the host stand-in libydnn.so (platform/ydnn), and a loader for test programs.
// Not part of the runtime's interface: the binding never calls these.
#ifndef ZELO_PLATFORM_YDNN_STANDIN_H
#define ZELO_PLATFORM_YDNN_STANDIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nets, sessions, tensors made by ydnnTensorCreate and platform handles that are still alive. */
int64_t ydnnStandinLiveObjects(void);
/* The next call of entry point `name` (from any thread) fails: a code entry returns `code`, an entry
   that makes an object returns null. Several names may be armed at once. */
void ydnnStandinFailNext(const char* name, int32_t code);
/* Disarms every armed failure. */
void ydnnStandinClearFailures(void);
/* Starts (or stops) recording the entry points called, and clears the record. */
void ydnnStandinTraceCalls(bool on);
/* The recorded calls joined by ' ' (setters as name(value)), written into `out`; the record is cleared. */
void ydnnStandinTakeCalls(char* out, size_t size);
/* Names of the live sessions joined by ';'. */
void ydnnStandinSessionNames(char* out, size_t size);

/* Share-buffer stand-in (libzelo_platform_common.so): live handlers plus live buffers. */
int64_t zeloShareBufStandinLiveObjects(void);
/* The next call of `name` fails (code, or null for the handler). */
void zeloShareBufStandinFailNext(const char* name, int32_t code);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <dlfcn.h>

#include <string>

namespace zplat {

// Loads a stand-in library by full path before the binding's first use, so that the binding's
// dlopen by file name finds it through its soname (a run path alone is not enough under
// AddressSanitizer), and reaches its test hooks. The library stays loaded for the process.
class YdnnStandin {
public:
    explicit YdnnStandin(const char* path) {
        mHandle = dlopen(path, RTLD_NOW | RTLD_NODELETE);
        if (mHandle == nullptr) return;
        live = reinterpret_cast<int64_t (*)()>(dlsym(mHandle, "ydnnStandinLiveObjects"));
        failNext = reinterpret_cast<void (*)(const char*, int32_t)>(dlsym(mHandle, "ydnnStandinFailNext"));
        clearFailures = reinterpret_cast<void (*)()>(dlsym(mHandle, "ydnnStandinClearFailures"));
        traceCalls = reinterpret_cast<void (*)(bool)>(dlsym(mHandle, "ydnnStandinTraceCalls"));
        mTake = reinterpret_cast<void (*)(char*, size_t)>(dlsym(mHandle, "ydnnStandinTakeCalls"));
        mSessions = reinterpret_cast<void (*)(char*, size_t)>(dlsym(mHandle, "ydnnStandinSessionNames"));
    }
    bool ok() const {
        return live != nullptr && failNext != nullptr && clearFailures != nullptr && traceCalls != nullptr &&
               mTake != nullptr && mSessions != nullptr;
    }
    std::string takeCalls() const { return text(mTake); }
    std::string sessionNames() const { return text(mSessions); }

    int64_t (*live)() = nullptr;
    void (*failNext)(const char*, int32_t) = nullptr;
    void (*clearFailures)() = nullptr;
    void (*traceCalls)(bool) = nullptr;

private:
    static std::string text(void (*fn)(char*, size_t)) {
        std::string s(1 << 16, '\0');
        fn(&s[0], s.size());
        s.resize(std::char_traits<char>::length(s.c_str()));
        return s;
    }
    void* mHandle = nullptr;
    void (*mTake)(char*, size_t) = nullptr;
    void (*mSessions)(char*, size_t) = nullptr;
};

}  // namespace zplat
#endif

#endif
