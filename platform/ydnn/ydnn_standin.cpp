// Host stand-in for the device's neural-network runtime libydnn.so: nets, sessions and tensors of
// the text models described in README.md, run for real on the CPU. Every entry point of
// platform/ydnn_api.h is exported (builds with YDNN_STANDIN_OMIT_* leave one out). Thread-safe:
// objects are registered in one locked table; each session runs on its own data.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model.h"
#include "platform/ydnn_api.h"
#include "platform/ydnn_standin.h"

// The library is built with default visibility; its internals live in an anonymous namespace.
#define STANDIN_EXPORT extern "C"

using ydnn_standin::Program;

namespace {

// Result codes.
constexpr int32_t kErrArgument = -1;
constexpr int32_t kErrFile = -2;
constexpr int32_t kErrParse = -3;
// Covers a shape, type or format that differs from the session tensor as well as byte counts that
// are too large or too small.
constexpr int32_t kErrSize = -4;
// Something needed has no memory behind it: a data tensor without a buffer, an input never
// uploaded, or an output with nowhere to go.
constexpr int32_t kErrUnbound = -5;
// The call came too early or in the wrong order, such as a run before warm-up or an upload before
// the strides were inferred.
constexpr int32_t kErrState = -6;
constexpr int32_t kErrUnsupported = -7;

// Upper bound of 65536 for each single dimension of a created tensor.
constexpr int32_t kMaxDim = 1 << 16;

}  // namespace

// Plays two roles. A session tensor has an owner and only describes one model input or output; its
// bytes live in the session's staged or results vectors. A data tensor has no owner and points at
// real memory through mem.
struct YdnnTensorObject {
    YdnnSessionObject* owner = nullptr;  // set for a session's tensors
    bool output = false;
    int index = 0;
    int32_t n = 0, h = 0, w = 0, c = 0, format = 0, type = 0;
    // True while the stride array fits the current shape and format. The setters for shape, format
    // and type clear it, and inferStrides sets it again.
    bool strided = false;
    int32_t stride[4] = {0, 0, 0, 0};  // batch, channel, height, width (elements)
    std::vector<uint8_t> own;          // memory of an allocating ydnnTensorCreate
    uint8_t* mem = nullptr;            // first element
    // Kept apart from the shape because the shape may change after binding; matches compares the
    // two again before any copy.
    int64_t memSize = 0;               // bytes from mem on
    // Stays -1 for memory that came without a descriptor, including a tensor's own allocation.
    int32_t fd = -1;
    float scale = 0.0f;
    int32_t zeroPoint = 0;
};

// One runnable instance of a model. The usual order is warm-up, upload of every input, run, then
// download or a read of the uploaded output tensors.
struct YdnnSessionObject {
    YdnnNetObject* net = nullptr;
    std::string name;
    // Shared with the net and with clones, so a session goes on working after its net unloads or
    // replaces the model.
    std::shared_ptr<const Program> program;
    // Copied from the net at creation; changing the net's setting later does not affect this
    // session.
    bool allocateOutput = true;
    std::vector<std::unique_ptr<YdnnTensorObject>> inputs, outputs;
    std::vector<std::vector<uint8_t>> staged;   // uploaded input bytes
    // One flag per input. A run is refused until all of them are set, and they stay set
    // afterwards, so an unchanged input need not be uploaded again for the next run.
    std::vector<bool> uploaded;
    std::vector<std::vector<uint8_t>> results;  // the session's own output memory
    // Borrowed pointers, null where no output tensor was uploaded. The caller may destroy such a
    // tensor, so a run looks each one up again before using it.
    std::vector<YdnnTensorObject*> dest;        // uploaded output tensors
    bool warm = false;
    // Set by the first successful run; before that a download has no results to hand out.
    bool ran = false;
    ydnn_standin::Workspace ws;
};

struct YdnnNetObject {
    int32_t inferType = 0, threads = 1, powerMode = 0, frequencyHint = 0;
    bool gpuFloat16 = false, allocateOutput = true, sharedBuffer = false;
    std::shared_ptr<const Program> program;
    // The net owns these sessions although the pointers are raw: releaseSession deletes them, and
    // destroying the net releases those that are left.
    std::vector<YdnnSessionObject*> sessions;
};

namespace {

struct PlatformObject {
    int32_t flags = 0;
    bool enable = false;
};

// ---- object table ----
std::mutex g_lock;
// Data and session tensors share one handle type, so separate sets tell them apart: session
// tensors cannot be destroyed, bound or reshaped through the tensor calls.
std::set<const void*> g_nets, g_sessions, g_dataTensors, g_sessionTensors, g_platforms;

// Compares the address without dereferencing it, so a handle of the wrong kind is refused rather
// than read. The lock covers only the lookup, so a caller must not destroy an object while another
// thread is still using it.
bool known(const std::set<const void*>& s, const void* p) {
    std::lock_guard<std::mutex> g(g_lock);
    return p != nullptr && s.count(p) != 0;
}
YdnnNetObject* asNet(YdnnNet n) { return known(g_nets, n) ? n : nullptr; }
YdnnSessionObject* asSession(YdnnSession s) { return known(g_sessions, s) ? s : nullptr; }
YdnnTensorObject* asDataTensor(YdnnTensor t) { return known(g_dataTensors, t) ? t : nullptr; }
// Used by the read-only getters, which accept both kinds of tensor. Both sets are checked under a
// single lock.
YdnnTensorObject* asAnyTensor(YdnnTensor t) {
    std::lock_guard<std::mutex> g(g_lock);
    return t != nullptr && (g_dataTensors.count(t) != 0 || g_sessionTensors.count(t) != 0) ? t : nullptr;
}
YdnnTensorObject* asSessionTensor(YdnnTensor t) { return known(g_sessionTensors, t) ? t : nullptr; }

// ---- armed failures and call trace ----
std::mutex g_hookLock;
// Mirrors the size of g_failures, so that hook can skip the mutex when nothing is armed.
std::atomic<int> g_armed{0};
std::atomic<bool> g_tracing{false};
std::map<std::string, int32_t> g_failures;
std::vector<std::string> g_calls;

// Records the call; true (with the code) when a failure was armed for it.
bool hook(const char* name, const std::string& arg, int32_t* code) {
    // The call is logged before any failure is considered, so injected failures appear in the
    // trace too. A thread count of 4 is logged as ydnnNetSetThreadsNum(4).
    if (g_tracing.load()) {
        std::lock_guard<std::mutex> g(g_hookLock);
        g_calls.push_back(arg.empty() ? std::string(name) : std::string(name) + "(" + arg + ")");
    }
    // Entry points that return no status pass a null code: they are traced, but a failure armed
    // under their name is not consumed.
    if (code == nullptr || g_armed.load() == 0) return false;
    std::lock_guard<std::mutex> g(g_hookLock);
    auto it = g_failures.find(name);
    if (it == g_failures.end()) return false;
    *code = it->second;
    // Erasing the entry makes the failure fire once; the next call of that name runs normally.
    g_failures.erase(it);
    g_armed.store(static_cast<int>(g_failures.size()));
    return true;
}

// A macro because it has to return from the entry point that uses it. It stands first in the body,
// so an injected code comes back before arguments are checked or state is changed.
#define CODE_ENTRY(name, arg)                       \
    do {                                            \
        int32_t injected_ = 0;                      \
        if (hook(name, arg, &injected_)) return injected_; \
    } while (0)
// The same for entry points that return a handle. The armed code itself is dropped, since null is
// the only failure they can report.
#define OBJECT_ENTRY(name)                          \
    do {                                            \
        int32_t injected_ = 0;                      \
        if (hook(name, "", &injected_)) return nullptr; \
    } while (0)

// An unknown type gives 0, which makes bytesOf 0 as well.
int32_t elementBytes(int32_t type) {
    switch (type) {
        case YDNN_TYPE_FLOAT32: return 4;
        case YDNN_TYPE_UINT8_LEGACY:
        case YDNN_TYPE_UINT8: return 1;
        default: return 0;
    }
}
// Model texts may use the legacy uint8 code, while data tensors only carry the current one. Both
// are mapped to one value before they are compared.
int32_t canonicalType(int32_t t) { return t == YDNN_TYPE_UINT8_LEGACY ? YDNN_TYPE_UINT8 : t; }
int32_t canonicalFormat(int32_t f) { return f == YDNN_FORMAT_DEFAULT ? YDNN_FORMAT_NHWC : f; }

// The first factor is widened so that the whole product is computed in 64 bits.
int64_t elementsOf(const YdnnTensorObject& t) { return int64_t(t.n) * t.h * t.w * t.c; }
int64_t bytesOf(const YdnnTensorObject& t) { return elementsOf(t) * elementBytes(t.type); }

bool validShape(int32_t n, int32_t h, int32_t w, int32_t c) {
    for (int32_t d : {n, h, w, c}) {
        // Zero and negative dimensions are refused, so a created tensor has at least one element.
        if (d < 1 || d > kMaxDim) return false;
    }
    return int64_t(n) * h * w * c * 4 <= INT32_MAX;
}

// A data tensor that can stand for session tensor `st`: bound, strided, same shape and element type.
int32_t matches(const YdnnTensorObject& st, const YdnnTensorObject& dt) {
    // Checked first, so a tensor lacking both memory and strides reports the missing memory.
    if (dt.mem == nullptr) return kErrUnbound;
    // Forces ydnnTensorInferStride after a change of shape, format or type. The bytes are later
    // copied as one dense block.
    if (!dt.strided) return kErrState;
    if (dt.n != st.n || dt.h != st.h || dt.w != st.w || dt.c != st.c) return kErrSize;
    // Only the session side is normalised, because the create call and the setters accept nothing
    // but the canonical codes for data tensors.
    if (dt.type != canonicalType(st.type) || dt.format != canonicalFormat(st.format)) return kErrSize;
    // The size was checked at binding against the shape of that time. With 12 bytes bound for a
    // 1x2x2x3 uint8 tensor, reshaping to 1x4x2x3 needs 24 and is caught here.
    if (dt.memSize < bytesOf(dt)) return kErrSize;
    return 0;
}

// Element strides of a dense tensor in its format.
void inferStrides(YdnnTensorObject& t) {
    // Strides count elements, not bytes. For n=1, h=2, w=4, c=3 this branch gives batch 24,
    // channel 8, height 4, width 1; the NHWC branch gives 24, 1, 12, 3.
    if (t.format == YDNN_FORMAT_NCHW) {
        t.stride[0] = t.c * t.h * t.w;
        t.stride[1] = t.h * t.w;
        t.stride[2] = t.w;
        t.stride[3] = 1;
    } else {
        t.stride[0] = t.h * t.w * t.c;
        t.stride[1] = 1;
        t.stride[2] = t.w * t.c;
        t.stride[3] = t.c;
    }
    t.strided = true;
}

// Sets one field of a known net when `valid`.
template <typename T>
int32_t setNet(YdnnNet net, bool valid, T YdnnNetObject::*field, T value) {
    YdnnNetObject* n = asNet(net);
    // An unknown net and a value out of range return the same code, and the field keeps its old
    // value.
    if (n == nullptr || !valid) return kErrArgument;
    n->*field = value;
    return 0;
}

void copyOut(char* out, size_t size, const std::string& s) {
    if (out == nullptr || size == 0) return;
    // Leaves room for the terminator and cuts longer text: with a size of 4, "abcdef" arrives as
    // "abc".
    const size_t n = std::min(s.size(), size - 1);
    s.copy(out, n);
    out[n] = '\0';
}

// Handles are unregistered before the memory goes, so later lookups of the session or its tensors
// fail. It takes g_lock itself, and since std::mutex is not recursive the caller must not hold it.
void releaseSession(YdnnSessionObject* s) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_sessions.erase(s);
        for (auto& t : s->inputs) g_sessionTensors.erase(t.get());
        for (auto& t : s->outputs) g_sessionTensors.erase(t.get());
    }
    auto& list = s->net->sessions;
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
    // Also frees the session's tensors, which it owns through unique_ptr; handles to them end with
    // the session.
    delete s;
}

// Builds the session completely before registering it. The caller makes sure that the program is
// not null and decides whether the name may repeat.
YdnnSessionObject* newSession(YdnnNetObject* net, const std::string& name, std::shared_ptr<const Program> program) {
    auto* s = new YdnnSessionObject();
    s->net = net;
    s->name = name;
    s->program = std::move(program);
    s->allocateOutput = net->allocateOutput;
    // The first pass makes the input tensors and the second the outputs. Each list keeps the order
    // of the specs, so a tensor's index also selects its staged, results or dest entry.
    for (int side = 0; side < 2; ++side) {
        const auto& specs = side == 0 ? s->program->inputs : s->program->outputs;
        for (size_t i = 0; i < specs.size(); ++i) {
            auto t = std::make_unique<YdnnTensorObject>();
            const auto& sp = specs[i];
            t->owner = s;
            t->output = side == 1;
            t->index = static_cast<int>(i);
            t->n = sp.n;
            t->h = sp.h;
            t->w = sp.w;
            t->c = sp.c;
            t->format = sp.format;
            t->type = sp.type;
            t->scale = sp.scale;
            t->zeroPoint = sp.zeroPoint;
            (side == 0 ? s->inputs : s->outputs).push_back(std::move(t));
        }
    }
    // Only the outer vectors are sized here; the byte buffers stay empty until warm-up.
    s->staged.resize(s->inputs.size());
    s->uploaded.assign(s->inputs.size(), false);
    s->results.resize(s->outputs.size());
    s->dest.assign(s->outputs.size(), nullptr);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_sessions.insert(s);
        for (auto& t : s->inputs) g_sessionTensors.insert(t.get());
        for (auto& t : s->outputs) g_sessionTensors.insert(t.get());
    }
    net->sessions.push_back(s);
    return s;
}

int32_t loadText(YdnnNetObject* net, const char* text, size_t size) {
    // Parsing fills a fresh program, so a rejected text leaves the net's current model in place.
    // Sessions created earlier keep the program they started with.
    auto program = std::make_shared<Program>();
    std::string error;
    if (!ydnn_standin::parseModel(text, size, *program, error)) {
        std::fprintf(stderr, "ydnn-standin: model rejected: %s\n", error.c_str());
        return kErrParse;
    }
    net->program = std::move(program);
    return 0;
}

YdnnTensor sessionTensor(YdnnSession session, bool output, const char* name, int32_t index) {
    YdnnSessionObject* s = asSession(session);
    if (s == nullptr) return nullptr;
    auto& list = output ? s->outputs : s->inputs;
    // A name takes precedence and the index is then ignored. Specs and tensors run in parallel, so
    // the position of the matching spec picks the tensor.
    if (name != nullptr) {
        const auto& specs = output ? s->program->outputs : s->program->inputs;
        for (size_t i = 0; i < specs.size(); ++i) {
            if (specs[i].name == name) return list[i].get();
        }
        return nullptr;
    }
    // The sign is tested before the cast, because a negative index would turn into a huge size_t.
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)].get() : nullptr;
}

int32_t bind(YdnnTensor tensor, void* data, int32_t size, int32_t fd, int32_t offset) {
    YdnnTensorObject* t = asDataTensor(tensor);
    // Only data tensors can be bound. An offset equal to the size is refused too, as it would
    // leave no bytes.
    if (t == nullptr || data == nullptr || size <= 0 || offset < 0 || offset >= size) return kErrArgument;
    // What counts is the space after the offset: 100 bytes with offset 40 leave 60, too few for a
    // tensor of 64 bytes.
    if (int64_t(size) - offset < bytesOf(*t)) return kErrSize;
    // Swapping with an empty vector gives the tensor's own memory back, which clear() would not
    // do. From here on the memory belongs to the caller and has to outlive its use by the tensor.
    std::vector<uint8_t>().swap(t->own);
    t->mem = static_cast<uint8_t*>(data) + offset;
    t->memSize = int64_t(size) - offset;
    t->fd = fd;
    return 0;
}

}  // namespace

// ---------------- entry points ----------------

STANDIN_EXPORT const char* ydnnGetVersion(void) {
    hook("ydnnGetVersion", "", nullptr);
    return "ydnn-standin 1.0";
}

STANDIN_EXPORT int32_t ydnnCheckVersion(const char* expected) {
    CODE_ENTRY("ydnnCheckVersion", "");
    return expected != nullptr && std::strcmp(expected, "ydnn-standin 1.0") == 0 ? 0 : kErrUnsupported;
}

STANDIN_EXPORT int32_t ydnnPlatformInit(void** handle, int32_t flags, bool enable) {
    CODE_ENTRY("ydnnPlatformInit", std::to_string(flags));
    if (handle == nullptr) return kErrArgument;
    auto* p = new PlatformObject{flags, enable};
    std::lock_guard<std::mutex> g(g_lock);
    g_platforms.insert(p);
    *handle = p;
    return 0;
}

STANDIN_EXPORT int32_t ydnnPlatformUninit(void* handle) {
    CODE_ENTRY("ydnnPlatformUninit", "");
    std::lock_guard<std::mutex> g(g_lock);
    // Erasing and testing happen in one step under the lock, so a second call with the same handle
    // is refused instead of deleting twice.
    if (handle == nullptr || g_platforms.erase(handle) == 0) return kErrArgument;
    delete static_cast<PlatformObject*>(handle);
    return 0;
}

// No OpenCL here: the two modes are accepted and build nothing.
STANDIN_EXPORT int32_t ydnnBuildOpenclKernels(int32_t mode) {
    CODE_ENTRY("ydnnBuildOpenclKernels", std::to_string(mode));
    return mode == 7 || mode == 8 ? 0 : kErrArgument;
}

STANDIN_EXPORT YdnnNet ydnnNetCreate(void) {
    OBJECT_ENTRY("ydnnNetCreate");
    auto* n = new YdnnNetObject();
    std::lock_guard<std::mutex> g(g_lock);
    g_nets.insert(n);
    return n;
}

// Releases the remaining sessions first. Each release removes its entry from the net's list, which
// ends the loop, and it needs the net to be alive for that. An unknown net is ignored.
STANDIN_EXPORT void ydnnNetDestroy(YdnnNet net) {
    hook("ydnnNetDestroy", "", nullptr);
    YdnnNetObject* n = asNet(net);
    if (n == nullptr) return;
    while (!n->sessions.empty()) releaseSession(n->sessions.back());
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_nets.erase(n);
    }
    delete n;
}

STANDIN_EXPORT int32_t ydnnNetSetAllocateOutput(YdnnNet net, bool allocate) {
    CODE_ENTRY("ydnnNetSetAllocateOutput", std::to_string(allocate));
    // Read when a session is created, so it has to be set before ydnnNetCreateSession to have an
    // effect.
    return setNet(net, true, &YdnnNetObject::allocateOutput, allocate);
}

STANDIN_EXPORT int32_t ydnnNetSetInferenceType(YdnnNet net, int32_t type) {
    CODE_ENTRY("ydnnNetSetInferenceType", std::to_string(type));
    return setNet(net, type >= 1 && type <= 11, &YdnnNetObject::inferType, type);
}

STANDIN_EXPORT int32_t ydnnNetSetThreadsNum(YdnnNet net, int32_t threads) {
    CODE_ENTRY("ydnnNetSetThreadsNum", std::to_string(threads));
    return setNet(net, threads >= 0, &YdnnNetObject::threads, threads);
}

STANDIN_EXPORT int32_t ydnnNetSetGpuFloat16(YdnnNet net, bool on) {
    CODE_ENTRY("ydnnNetSetGpuFloat16", std::to_string(on));
    return setNet(net, true, &YdnnNetObject::gpuFloat16, on);
}

STANDIN_EXPORT int32_t ydnnNetSetPowerMode(YdnnNet net, int32_t mode) {
    CODE_ENTRY("ydnnNetSetPowerMode", std::to_string(mode));
    return setNet(net, mode >= 0, &YdnnNetObject::powerMode, mode);
}

STANDIN_EXPORT int32_t ydnnNetSetFrequencyHint(YdnnNet net, int32_t hint) {
    CODE_ENTRY("ydnnNetSetFrequencyHint", std::to_string(hint));
    return setNet(net, hint >= 0 && hint <= 100, &YdnnNetObject::frequencyHint, hint);
}

STANDIN_EXPORT int32_t ydnnNetSetRuntimeSharedBuffer(YdnnNet net, bool shared) {
    CODE_ENTRY("ydnnNetSetRuntimeSharedBuffer", std::to_string(shared));
    return setNet(net, true, &YdnnNetObject::sharedBuffer, shared);
}

STANDIN_EXPORT int32_t ydnnNetLoadModelFromMemory(YdnnNet net, const void* data, int64_t size) {
    CODE_ENTRY("ydnnNetLoadModelFromMemory", "");
    YdnnNetObject* n = asNet(net);
    if (n == nullptr || data == nullptr || size < 0) return kErrArgument;
    // Compared as 64-bit values before the size is narrowed to size_t.
    if (size > static_cast<int64_t>(ydnn_standin::kMaxModelBytes)) return kErrSize;
    return loadText(n, static_cast<const char*>(data), static_cast<size_t>(size));
}

STANDIN_EXPORT int32_t ydnnNetLoadModelFromPath(YdnnNet net, const char* path) {
    CODE_ENTRY("ydnnNetLoadModelFromPath", "");
    YdnnNetObject* n = asNet(net);
    if (n == nullptr || path == nullptr || path[0] == '\0') return kErrArgument;
    struct stat st;
    // Looks at the file type before opening; opening a FIFO, for instance, could block until a
    // writer appears.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return kErrFile;
    if (st.st_size > static_cast<off_t>(ydnn_standin::kMaxModelBytes)) return kErrSize;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return kErrFile;
    // One byte more than the limit, so that a file which grew after the stat call shows up as too
    // large instead of being cut silently.
    std::string text(ydnn_standin::kMaxModelBytes + 1, '\0');
    const size_t got = std::fread(&text[0], 1, text.size(), f);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return kErrFile;
    if (got > ydnn_standin::kMaxModelBytes) return kErrSize;
    return loadText(n, text.data(), got);
}

STANDIN_EXPORT int32_t ydnnNetUnloadModel(YdnnNet net) {
    CODE_ENTRY("ydnnNetUnloadModel", "");
    YdnnNetObject* n = asNet(net);
    if (n == nullptr) return kErrArgument;
    if (n->program == nullptr) return kErrState;
    // Drops only the net's reference. Existing sessions hold their own and can still run, but new
    // ones need another load.
    n->program.reset();
    return 0;
}

STANDIN_EXPORT YdnnSession ydnnNetCreateSession(YdnnNet net, const char* name) {
    OBJECT_ENTRY("ydnnNetCreateSession");
    YdnnNetObject* n = asNet(net);
    if (n == nullptr || n->program == nullptr || name == nullptr || name[0] == '\0') return nullptr;
    for (YdnnSessionObject* s : n->sessions) {
        // Names are unique among sessions created here; clones bypass this check and share the
        // name of their source.
        if (s->name == name) return nullptr;
    }
    return newSession(n, name, n->program);
}

STANDIN_EXPORT YdnnSession ydnnNetGetSession(YdnnNet net, const char* name) {
    OBJECT_ENTRY("ydnnNetGetSession");
    YdnnNetObject* n = asNet(net);
    if (n == nullptr || name == nullptr) return nullptr;
    for (YdnnSessionObject* s : n->sessions) {
        // Returns the first match in creation order, so while the original exists it is found
        // ahead of its clones.
        if (s->name == name) return s;
    }
    return nullptr;
}

STANDIN_EXPORT void ydnnNetReleaseSession(YdnnNet net, YdnnSession session) {
    hook("ydnnNetReleaseSession", "", nullptr);
    YdnnNetObject* n = asNet(net);
    YdnnSessionObject* s = asSession(session);
    // A session that belongs to another net is left alone, without any report to the caller.
    if (n == nullptr || s == nullptr || s->net != n) return;
    releaseSession(s);
}

#ifndef YDNN_STANDIN_OMIT_CLONE
// A new session of the same net and program, not warmed up, under the same name.
STANDIN_EXPORT YdnnSession ydnnSessionClone(YdnnSession session) {
    OBJECT_ENTRY("ydnnSessionClone");
    YdnnSessionObject* s = asSession(session);
    if (s == nullptr) return nullptr;
    // Uses the source session's program rather than the net's, which may have been unloaded or
    // replaced. Uploaded inputs and results are not carried over.
    return newSession(s->net, s->name, s->program);
}
#endif

STANDIN_EXPORT int32_t ydnnSessionWarmup(YdnnSession session) {
    CODE_ENTRY("ydnnSessionWarmup", "");
    YdnnSessionObject* s = asSession(session);
    if (s == nullptr) return kErrArgument;
    // Failing here leaves a cold session cold, so a later run is still refused.
    if (!ydnn_standin::prepareWorkspace(*s->program, s->ws)) return kErrSize;
    // Gives each staged buffer its exact byte size; ydnnTensorUpload copies as many bytes as the
    // buffer holds.
    for (size_t i = 0; i < s->inputs.size(); ++i) s->staged[i].assign(static_cast<size_t>(bytesOf(*s->inputs[i])), 0);
    for (size_t o = 0; o < s->outputs.size(); ++o) {
        // Without output allocation results stay empty and the run writes straight into the
        // uploaded output tensors.
        if (s->allocateOutput) s->results[o].assign(static_cast<size_t>(bytesOf(*s->outputs[o])), 0);
    }
    s->warm = true;
    return 0;
}

STANDIN_EXPORT int32_t ydnnSessionCooldown(YdnnSession session) {
    CODE_ENTRY("ydnnSessionCooldown", "");
    YdnnSessionObject* s = asSession(session);
    if (s == nullptr) return kErrArgument;
    // Frees only the float workspace. Staged inputs and results remain, so the last results can
    // still be downloaded, but a new run or input upload needs another warm-up.
    s->ws = ydnn_standin::Workspace();
    s->warm = false;
    return 0;
}

// Gathers and checks all input and output pointers first, so a refused run has written nothing.
// The interpreter then runs, and copies to uploaded output tensors come last.
STANDIN_EXPORT int32_t ydnnSessionRun(YdnnSession session) {
    CODE_ENTRY("ydnnSessionRun", "");
    YdnnSessionObject* s = asSession(session);
    if (s == nullptr) return kErrArgument;
    if (!s->warm) return kErrState;
    std::vector<const uint8_t*> in;
    for (size_t i = 0; i < s->inputs.size(); ++i) {
        if (!s->uploaded[i]) return kErrUnbound;
        in.push_back(s->staged[i].data());
    }
    std::vector<uint8_t*> out;
    for (size_t o = 0; o < s->outputs.size(); ++o) {
        YdnnTensorObject* d = s->dest[o];
        if (d != nullptr) {
            // The tensor may have been destroyed since its upload; the pointer is looked up before
            // anything is read through it.
            if (asDataTensor(d) == nullptr) return kErrUnbound;
            // Repeated from the upload because the tensor can have been rebound, reshaped or
            // retyped in between.
            if (int32_t r = matches(*s->outputs[o], *d)) return r;
        } else if (!s->allocateOutput) {
            return kErrUnbound;
        }
        // If the session allocates no output, the checks above have already ensured that d is not
        // null.
        out.push_back(s->allocateOutput ? s->results[o].data() : d->mem);
    }
    ydnn_standin::execute(*s->program, in, out, s->ws);
    if (s->allocateOutput) {
        for (size_t o = 0; o < s->outputs.size(); ++o) {
            // The match above guarantees equal shape and element type and enough bound memory, so
            // the destination holds all the copied bytes. Results stay available for a later
            // download.
            if (s->dest[o] != nullptr) std::memcpy(s->dest[o]->mem, s->results[o].data(), s->results[o].size());
        }
    }
    s->ran = true;
    return 0;
}

STANDIN_EXPORT YdnnTensor ydnnSessionGetInputTensor(YdnnSession session, const char* name) {
    OBJECT_ENTRY("ydnnSessionGetInputTensor");
    // A null name is refused here, since the helper would take it as a request to search by index.
    return name != nullptr ? sessionTensor(session, false, name, -1) : nullptr;
}

STANDIN_EXPORT YdnnTensor ydnnSessionGetInputTensorByIndex(YdnnSession session, int32_t index) {
    OBJECT_ENTRY("ydnnSessionGetInputTensorByIndex");
    return sessionTensor(session, false, nullptr, index);
}

STANDIN_EXPORT YdnnTensor ydnnSessionGetOutputTensor(YdnnSession session, const char* name) {
    OBJECT_ENTRY("ydnnSessionGetOutputTensor");
    return name != nullptr ? sessionTensor(session, true, name, -1) : nullptr;
}

STANDIN_EXPORT YdnnTensor ydnnSessionGetOutputTensorByIndex(YdnnSession session, int32_t index) {
    OBJECT_ENTRY("ydnnSessionGetOutputTensorByIndex");
    return sessionTensor(session, true, nullptr, index);
}

STANDIN_EXPORT int32_t ydnnSessionGetNumInputs(YdnnSession session, int64_t* count) {
    CODE_ENTRY("ydnnSessionGetNumInputs", "");
    YdnnSessionObject* s = asSession(session);
    if (s == nullptr || count == nullptr) return kErrArgument;
    *count = static_cast<int64_t>(s->inputs.size());
    return 0;
}

STANDIN_EXPORT int32_t ydnnSessionGetNumOutputs(YdnnSession session, int64_t* count) {
    CODE_ENTRY("ydnnSessionGetNumOutputs", "");
    YdnnSessionObject* s = asSession(session);
    if (s == nullptr || count == nullptr) return kErrArgument;
    *count = static_cast<int64_t>(s->outputs.size());
    return 0;
}

STANDIN_EXPORT YdnnTensor ydnnTensorCreate(int32_t batch, int32_t height, int32_t width, int32_t channels,
                                           int32_t format, int32_t type, bool allocate) {
    OBJECT_ENTRY("ydnnTensorCreate");
    if (!validShape(batch, height, width, channels)) return nullptr;
    // The default format and the legacy uint8 code are not accepted for created tensors, which
    // lets matches compare their fields directly.
    if (format != YDNN_FORMAT_NHWC && format != YDNN_FORMAT_NCHW) return nullptr;
    if (type != YDNN_TYPE_FLOAT32 && type != YDNN_TYPE_UINT8) return nullptr;
    auto* t = new YdnnTensorObject();
    t->n = batch;
    t->h = height;
    t->w = width;
    t->c = channels;
    t->format = format;
    t->type = type;
    // Without allocation the tensor has a shape but no memory, and uploads report kErrUnbound
    // until a buffer is bound.
    if (allocate) {
        t->own.assign(static_cast<size_t>(bytesOf(*t)), 0);
        t->mem = t->own.data();
        t->memSize = bytesOf(*t);
    }
    // A new tensor starts with valid strides; only a later change of shape, format or type calls
    // for ydnnTensorInferStride.
    inferStrides(*t);
    std::lock_guard<std::mutex> g(g_lock);
    g_dataTensors.insert(t);
    return t;
}

STANDIN_EXPORT void ydnnTensorDestroy(YdnnTensor tensor) {
    hook("ydnnTensorDestroy", "", nullptr);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Unregistering under the lock makes a repeated destroy do nothing. Session tensors are
        // not in this set, so they are ignored as well.
        if (tensor == nullptr || g_dataTensors.erase(tensor) == 0) return;
    }
    delete tensor;
}

STANDIN_EXPORT int32_t ydnnTensorUpload(YdnnTensor sessionTensor, YdnnTensor dataTensor) {
    CODE_ENTRY("ydnnTensorUpload", "");
    YdnnTensorObject* st = asSessionTensor(sessionTensor);
    YdnnTensorObject* dt = asDataTensor(dataTensor);
    if (st == nullptr || dt == nullptr) return kErrArgument;
    if (int32_t r = matches(*st, *dt)) return r;
    YdnnSessionObject* s = st->owner;
    const auto i = static_cast<size_t>(st->index);
    // For an output nothing is copied now: the tensor is remembered as the place for later runs to
    // write, which is allowed before warm-up. A further upload replaces it.
    if (st->output) {
        s->dest[i] = dt;
        return 0;
    }
    // Inputs need the warm-up because it sizes the staged buffer that receives the copy.
    if (!s->warm) return kErrState;
    // Copies at once, so the caller may change or free the data tensor afterwards without
    // affecting the run.
    std::memcpy(s->staged[i].data(), dt->mem, s->staged[i].size());
    s->uploaded[i] = true;
    return 0;
}

STANDIN_EXPORT int32_t ydnnTensorDownload(YdnnTensor sessionTensor, YdnnTensor dataTensor) {
    CODE_ENTRY("ydnnTensorDownload", "");
    YdnnTensorObject* st = asSessionTensor(sessionTensor);
    YdnnTensorObject* dt = asDataTensor(dataTensor);
    // Only outputs can be downloaded; an input tensor counts as a bad argument.
    if (st == nullptr || dt == nullptr || !st->output) return kErrArgument;
    if (int32_t r = matches(*st, *dt)) return r;
    YdnnSessionObject* s = st->owner;
    // There is something to copy only if the session keeps its own results and has run at least
    // once.
    if (!s->allocateOutput || !s->ran) return kErrState;
    const auto& res = s->results[static_cast<size_t>(st->index)];
    std::memcpy(dt->mem, res.data(), res.size());
    return 0;
}

STANDIN_EXPORT int32_t ydnnTensorSetFormat(YdnnTensor tensor, int32_t format) {
    CODE_ENTRY("ydnnTensorSetFormat", std::to_string(format));
    YdnnTensorObject* t = asDataTensor(tensor);
    if (t == nullptr || (format != YDNN_FORMAT_NHWC && format != YDNN_FORMAT_NCHW)) return kErrArgument;
    // Changes only the description; the bytes in memory are not rearranged.
    t->format = format;
    t->strided = false;
    return 0;
}

STANDIN_EXPORT int32_t ydnnTensorSetType(YdnnTensor tensor, int32_t type) {
    CODE_ENTRY("ydnnTensorSetType", std::to_string(type));
    YdnnTensorObject* t = asDataTensor(tensor);
    if (t == nullptr || (type != YDNN_TYPE_FLOAT32 && type != YDNN_TYPE_UINT8)) return kErrArgument;
    // The byte size follows the type: going from uint8 to float32 makes it four times as large
    // while the bound memory stays the same.
    t->type = type;
    t->strided = false;
    return 0;
}

// Never resizes memory. A shape that outgrows the bound buffer is accepted here and refused with
// kErrSize when the tensor is uploaded or used.
STANDIN_EXPORT int32_t ydnnTensorSetShape(YdnnTensor tensor, int32_t batch, int32_t height, int32_t width,
                                          int32_t channels) {
    CODE_ENTRY("ydnnTensorSetShape", "");
    YdnnTensorObject* t = asDataTensor(tensor);
    if (t == nullptr || !validShape(batch, height, width, channels)) return kErrArgument;
    t->n = batch;
    t->h = height;
    t->w = width;
    t->c = channels;
    t->strided = false;
    return 0;
}

// Belongs after the last change of shape, format or type and before the tensor is passed to an
// upload or download.
STANDIN_EXPORT int32_t ydnnTensorInferStride(YdnnTensor tensor) {
    CODE_ENTRY("ydnnTensorInferStride", "");
    YdnnTensorObject* t = asDataTensor(tensor);
    if (t == nullptr) return kErrArgument;
    inferStrides(*t);
    return 0;
}

STANDIN_EXPORT int32_t ydnnTensorSetHostBuffer(YdnnTensor tensor, void* data, int32_t size) {
    CODE_ENTRY("ydnnTensorSetHostBuffer", "");
    // Plain host memory is bound with descriptor -1, which also replaces one left from an earlier
    // binding.
    return bind(tensor, data, size, -1, 0);
}

STANDIN_EXPORT int32_t ydnnTensorSetHostBufferIon(YdnnTensor tensor, void* data, int32_t size, int32_t fd) {
    CODE_ENTRY("ydnnTensorSetHostBufferIon", "");
    // Zero counts as missing here, so only descriptors from 1 upwards are accepted.
    if (fd <= 0) return kErrArgument;
    return bind(tensor, data, size, fd, 0);
}

#ifndef YDNN_STANDIN_OMIT_OFFSETED
// The elements start `offset` bytes into the memory of `size` bytes.
STANDIN_EXPORT int32_t ydnnTensorSetOffsetedHostBuffer(YdnnTensor tensor, void* data, int32_t size, int32_t fd,
                                                       int32_t offset) {
    CODE_ENTRY("ydnnTensorSetOffsetedHostBuffer", std::to_string(offset));
    if (fd <= 0) return kErrArgument;
    return bind(tensor, data, size, fd, offset);
}
#endif

// Returns the first element, with a binding offset already applied. Null means either an unknown
// handle or a tensor without memory.
STANDIN_EXPORT void* ydnnTensorGetHostBuffer(YdnnTensor tensor) {
    YdnnTensorObject* t = asDataTensor(tensor);
    return t != nullptr ? t->mem : nullptr;
}

// Getters go through neither the trace nor the failure hook. They accept session and data tensors
// alike.
#define TENSOR_GETTER(name, expr)                      \
    STANDIN_EXPORT int32_t name(YdnnTensor tensor) {   \
        const YdnnTensorObject* t = asAnyTensor(tensor); \
        return t != nullptr ? static_cast<int32_t>(expr) : kErrArgument; \
    }
// A tensor without a descriptor gives -1, the same number as kErrArgument, so the result alone
// does not tell it from an unknown handle.
TENSOR_GETTER(ydnnTensorGetIonDescriptor, t->fd)
TENSOR_GETTER(ydnnTensorGetFormat, t->format)
TENSOR_GETTER(ydnnTensorGetType, t->type)
TENSOR_GETTER(ydnnTensorGetSizeInElements, elementsOf(*t))
TENSOR_GETTER(ydnnTensorGetElementBytes, elementBytes(t->type))
TENSOR_GETTER(ydnnTensorGetSizeInBytes, bytesOf(*t))
TENSOR_GETTER(ydnnTensorGetBatch, t->n)
TENSOR_GETTER(ydnnTensorGetChannel, t->c)
TENSOR_GETTER(ydnnTensorGetHeight, t->h)
TENSOR_GETTER(ydnnTensorGetWidth, t->w)
TENSOR_GETTER(ydnnTensorGetBatchStride, t->strided ? t->stride[0] : 0)
TENSOR_GETTER(ydnnTensorGetChannelStride, t->strided ? t->stride[1] : 0)
TENSOR_GETTER(ydnnTensorGetHeightStride, t->strided ? t->stride[2] : 0)
TENSOR_GETTER(ydnnTensorGetWidthStride, t->strided ? t->stride[3] : 0)
#undef TENSOR_GETTER

STANDIN_EXPORT int32_t ydnnTensorGetScale(YdnnTensor tensor, float* scale) {
    // Session tensors carry the scale of the model's spec. Created tensors keep the default 0.0f,
    // so the value has to be read from the session tensor.
    const YdnnTensorObject* t = asAnyTensor(tensor);
    if (t == nullptr || scale == nullptr) return kErrArgument;
    *scale = t->scale;
    return 0;
}

STANDIN_EXPORT int32_t ydnnTensorGetZeroPoint(YdnnTensor tensor, int32_t* zeroPoint) {
    // As with the scale, only session tensors hold the model's value; created ones report 0.
    const YdnnTensorObject* t = asAnyTensor(tensor);
    if (t == nullptr || zeroPoint == nullptr) return kErrArgument;
    *zeroPoint = t->zeroPoint;
    return 0;
}

// ---------------- test hooks ----------------

STANDIN_EXPORT int64_t ydnnStandinLiveObjects(void) {
    std::lock_guard<std::mutex> g(g_lock);
    // Session tensors are left out, since they live and die with their session. A net with one
    // session and two data tensors counts as 4.
    return static_cast<int64_t>(g_nets.size() + g_sessions.size() + g_dataTensors.size() + g_platforms.size());
}

// Arming the same name twice keeps only the last code. A code of 0 makes a status call report
// success without doing its work.
STANDIN_EXPORT void ydnnStandinFailNext(const char* name, int32_t code) {
    if (name == nullptr) return;
    std::lock_guard<std::mutex> g(g_hookLock);
    g_failures[name] = code;
    g_armed.store(static_cast<int>(g_failures.size()));
}

STANDIN_EXPORT void ydnnStandinClearFailures(void) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_failures.clear();
    g_armed.store(0);
}

// Switching in either direction empties the log, so calls have to be taken before tracing is
// turned off.
STANDIN_EXPORT void ydnnStandinTraceCalls(bool on) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_calls.clear();
    g_tracing.store(on);
}

// Joins the logged calls with spaces, oldest first. The log is emptied even if the text was cut or
// out is null.
STANDIN_EXPORT void ydnnStandinTakeCalls(char* out, size_t size) {
    std::lock_guard<std::mutex> g(g_hookLock);
    std::string all;
    for (const auto& c : g_calls) all += (all.empty() ? "" : " ") + c;
    g_calls.clear();
    copyOut(out, size, all);
}

STANDIN_EXPORT void ydnnStandinSessionNames(char* out, size_t size) {
    std::lock_guard<std::mutex> g(g_lock);
    std::string all;
    // The set is ordered by address, so names do not come in creation order, and a clone repeats
    // the name of its source.
    for (const void* p : g_sessions) all += (all.empty() ? "" : ";") + static_cast<const YdnnSessionObject*>(p)->name;
    copyOut(out, size, all);
}
