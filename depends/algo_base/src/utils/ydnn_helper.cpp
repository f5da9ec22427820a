/*
 * Drives one neural-network model through the runtime library that is bound at run time. init
 * picks a variant object by inference type, builds net and session in it, then creates one data
 * tensor per session input and output. getBuff hands out a tensor's record, setBuff binds caller
 * memory to its data tensor, and run moves data between data tensors and session tensors around
 * the session run. The variants share the base object's net, session, tensor maps and share-buffer
 * handle, and differ in configuration, output handling and model unloading. Teardown goes session,
 * net, data tensors, share-buffer handle.
 */
#include "utils/ydnn_helper.h"

#include "utils/qmr_log.h"
#include "utils/share_mem_symbols.h"
#include "utils/ydnn_symbols.h"

namespace qmr {

namespace {

const char* const kModule = "ALGO_BASE";
const char* const kDefaultSessionName = "DEFAULT_SESS_NAME";
// Result when libydnn.so (or one of its required entry points) is missing.
constexpr int kNoRuntime = 4;

// Record behind one session tensor. sessionTensor is looked up from the session and is not
// destroyed here, while dataTensor is created by initTensorData and destroyed by
// releaseTensorData. The struct has no destructor and copies raw pointers, so only one copy may be
// released.
struct TensorData {
    bool alloc = false;
    int32_t memType = 0;
    YdnnTensor sessionTensor = nullptr;
    YdnnTensor dataTensor = nullptr;
    YDNNBuff buff;
};

// index is the position in the session's own order and name is the configured one, which may be
// empty; findTensorData accepts either as the key.
struct TensorEntry {
    int32_t index = -1;
    std::string name;
    TensorData td;
};

// Neither std::string nor a %s format may be given a null pointer, so optional strings pass
// through here first.
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// The first call triggers the library load. Entry points of a record that failed to load are null
// pointers, so callers return kNoRuntime on false instead of calling through them.
bool runtimeLoaded() {
    if (ydnnSymbols().loaded()) return true;
    QMR_LOGE(kModule, "libydnn.so is not loaded! no runtime to call");
    return false;
}

}  // namespace

// State and steps common to the variants. initYDNN calls configure between setting the inference
// type and loading the model, and unloadModel after the session warm-up. The destructor releases
// no runtime object, so the owner must empty the object with deinitImpl or deinitYDNN before
// deleting it.
class YDNNImplBase {
public:
    virtual ~YDNNImplBase() = default;
    virtual int configure(const YDNNInitParam& param) = 0;
    virtual int run() = 0;
    virtual int unloadModel(YdnnNet n) {
        const int ret = ydnnSymbols().ydnnNetUnloadModel(n);
        if (ret != 0) QMR_LOGE(kModule, "ydnnNetUnloadModel failed! ret %d", ret);
        return ret;
    }

    // True while any runtime object, tensor record or share-buffer handle is held.
    bool holdsAnything() const {
        // init refuses to continue while this is true. Its failure paths bring it back to false,
        // so a failed init can be followed by another one without deinit.
        return abHandle != nullptr || net != nullptr || session != nullptr || !inputMap.empty() ||
               !outputMap.empty();
    }

    // Created by init only when a node asks for a share buffer; otherwise it stays null and the
    // share-buffer library is not touched.
    void* abHandle = nullptr;
    YdnnNet net = nullptr;
    YdnnSession session = nullptr;
    // Entries are appended in session order, so the entry at position i has index i in both maps.
    std::vector<TensorEntry> inputMap;
    std::vector<TensorEntry> outputMap;

protected:
    // Upload of every input, the run, then the download of every output.
    int runWithDownload() {
        const YdnnSymbols& y = ydnnSymbols();
        // A nonzero runtime code ends the sequence and becomes the result of run, so the session
        // does not run on inputs that were only partly uploaded.
        if (int ret = uploadAll(inputMap)) return ret;
        if (int ret = runSession()) return ret;
        // The first failed download returns at once, which leaves the later outputs without the
        // results of this run.
        for (TensorEntry& e : outputMap) {
            const int ret = y.ydnnTensorDownload(e.td.sessionTensor, e.td.dataTensor);
            if (ret != 0) {
                QMR_LOGE(kModule, "ydnnTensorDownload failed! name %s ret %d", e.name.c_str(), ret);
                return ret;
            }
        }
        return 0;
    }

    // Hands each data tensor to its session tensor, in map order, up to the first failure. The
    // power variant also calls it on the outputs, so it must not assume that the map holds inputs.
    int uploadAll(std::vector<TensorEntry>& map) {
        const YdnnSymbols& y = ydnnSymbols();
        for (TensorEntry& e : map) {
            const int ret = y.ydnnTensorUpload(e.td.sessionTensor, e.td.dataTensor);
            if (ret != 0) {
                QMR_LOGE(kModule, "ydnnTensorUpload failed! name %s ret %d", e.name.c_str(), ret);
                return ret;
            }
        }
        return 0;
    }

    int runSession() {
        const int ret = ydnnSymbols().ydnnSessionRun(session);
        if (ret != 0) QMR_LOGE(kModule, "ydnnSessionRun failed! ret %d", ret);
        return ret;
    }
};

namespace {

// Variant whose only setting is the thread count; inputs are uploaded before the run and outputs
// downloaded after it.
class YDNNThreadsImpl final : public YDNNImplBase {
public:
    int configure(const YDNNInitParam& param) override {
        const int ret = ydnnSymbols().ydnnNetSetThreadsNum(net, param.threadsNum);
        if (ret != 0) {
            QMR_LOGE(kModule, "ydnnNetSetThreadsNum failed! modelPath %s inferType %d ret %d",
                     param.modelPath.c_str(), param.inferType, ret);
        }
        return ret;
    }
    int run() override { return runWithDownload(); }
};

// Variant whose only setting is the 16-bit float switch. It moves data like the threads variant
// but overrides unloadModel with a no-op that reports success, so initYDNN carries on.
class YDNNGpuImpl final : public YDNNImplBase {
public:
    int configure(const YDNNInitParam& param) override {
        const int ret = ydnnSymbols().ydnnNetSetGpuFloat16(net, param.gpuFloat16);
        if (ret != 0) QMR_LOGE(kModule, "ydnnNetSetGpuFloat16 failed! inferType %d ret %d", param.inferType, ret);
        return ret;
    }
    int run() override { return runWithDownload(); }
    // The GPU net keeps its model.
    int unloadModel(YdnnNet) override { return 0; }
};

// Variant that runs without a download step: the net is told not to allocate outputs, and run
// supplies the output memory from the data tensors instead. Output tensors therefore need memory,
// from alloc or setBuff, before run is called.
class YDNNPowerImpl final : public YDNNImplBase {
public:
    int configure(const YDNNInitParam& param) override {
        const YdnnSymbols& y = ydnnSymbols();
        // Must agree with run, which uploads the output tensors before the session runs; with one
        // changed and not the other, the outputs would have no memory or the wrong one.
        int ret = y.ydnnNetSetAllocateOutput(net, false);
        if (ret != 0) {
            QMR_LOGE(kModule, "ydnnNetSetAllocateOutput failed! ret %d", ret);
            return ret;
        }
        ret = y.ydnnNetSetPowerMode(net, param.powerMode);
        if (ret != 0) {
            QMR_LOGE(kModule, "ydnnNetSetPowerMode failed! ret %d", ret);
            return ret;
        }
        ret = y.ydnnNetSetFrequencyHint(net, param.frequencyHint);
        if (ret != 0) QMR_LOGE(kModule, "ydnnNetSetFrequencyHint failed! ret %d", ret);
        return ret;
    }
    // Outputs are uploaded as well: the session writes straight into their bound memory.
    int run() override {
        if (int ret = uploadAll(inputMap)) return ret;
        if (int ret = uploadAll(outputMap)) return ret;
        return runSession();
    }
};

// Chooses the variant; the caller owns the result. Values outside 1 to 11 give null, including 0,
// the default of YDNNInitParam, so a caller that forgets inferType gets error 2 from init.
YDNNImplBase* createImpl(int32_t inferType) {
    switch (inferType) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 10:
            return new YDNNThreadsImpl();
        case 5:
            return new YDNNGpuImpl();
        case 6:
        case 7:
        case 8:
        case 9:
        case 11:
            return new YDNNPowerImpl();
        default:
            return nullptr;
    }
}

// Both conditions count: memType 1 without alloc creates no share buffer, and the tensor waits for
// memory from setBuff.
bool wantsShareBuffer(const NodeCfg& cfg) { return cfg.alloc && cfg.memType == 1; }

// Releases what initTensorData obtained for one tensor. Memory bound through setBuff belongs to a
// record with alloc false, so the share-buffer branch skips it and the caller's buffer is left
// alone. The handle must still exist at this point, because the share buffer is given back through
// it.
void releaseTensorData(YDNNImplBase* impl, TensorData& td) {
    // The share-buffer library is only reached for a share buffer (a handle exists then).
    if (td.memType == 1 && td.alloc && impl->abHandle != nullptr && td.buff.fd > 0 && td.buff.data != nullptr &&
        shareMemSymbols().loaded()) {
        shareMemSymbols().zeloShareBufRelease(&impl->abHandle, &td.buff.fd, &td.buff.data);
    }
    // Only the data tensor is destroyed here; the session tensor came from the session and is
    // merely forgotten.
    if (td.dataTensor != nullptr && ydnnSymbols().loaded()) ydnnSymbols().ydnnTensorDestroy(td.dataTensor);
    // The reset clears the pointers and alloc, so releasing the same record twice does nothing the
    // second time.
    td = TensorData();
}

// Builds one record: finds the session tensor, creates a data tensor of the same shape, and fills
// buff with what getBuff will report. On each failure td ends up reset, so the caller has nothing
// to release for this node.
int initTensorData(YDNNImplBase* impl, const NodeCfg& cfg, bool output, int32_t index, TensorData& td) {
    const YdnnSymbols& y = ydnnSymbols();
    td = TensorData();
    if (cfg.name.empty()) {
        // An unnamed node is bound by position, so the order of the configuration list matters for
        // it.
        td.sessionTensor = output ? y.ydnnSessionGetOutputTensorByIndex(impl->session, index)
                                  : y.ydnnSessionGetInputTensorByIndex(impl->session, index);
    } else {
        td.sessionTensor = output ? y.ydnnSessionGetOutputTensor(impl->session, cfg.name.c_str())
                                  : y.ydnnSessionGetInputTensor(impl->session, cfg.name.c_str());
    }
    if (td.sessionTensor == nullptr) {
        QMR_LOGE(kModule, "ydnnSessionGetTensor failed!");
        return 2;
    }
    const int32_t batch = y.ydnnTensorGetBatch(td.sessionTensor);
    const int32_t height = y.ydnnTensorGetHeight(td.sessionTensor);
    const int32_t width = y.ydnnTensorGetWidth(td.sessionTensor);
    const int32_t channels = y.ydnnTensorGetChannel(td.sessionTensor);
    int32_t format = y.ydnnTensorGetFormat(td.sessionTensor);
    int32_t type = y.ydnnTensorGetType(td.sessionTensor);
    // The data tensor may differ from the session tensor: format 0 becomes 1 and type 7 becomes 8,
    // while other values pass unchanged. The mapped type is the one stored in buff, so for a
    // session tensor of type 7 getBuff reports 8 and setBuff accepts only 8.
    if (format == 0) format = 1;
    if (type == 7) type = 8;
    // The last argument is true only for allocated host memory. With alloc and memType 1 the share
    // buffer is bound further down, and without alloc the memory comes later through setBuff.
    td.dataTensor = y.ydnnTensorCreate(batch, height, width, channels, format, type, cfg.alloc && cfg.memType == 0);
    if (td.dataTensor == nullptr) {
        QMR_LOGE(kModule, "ydnnTensorCreate failed!");
        td = TensorData();
        return 5;
    }
    td.alloc = cfg.alloc;
    td.memType = cfg.memType;
    // b refers into td, so the writes below, and those made by zeloShareBufAlloc, land directly in
    // the record that releaseTensorData reads.
    YDNNBuff& b = td.buff;
    b.shape_nhwc[0] = batch;
    b.shape_nhwc[1] = height;
    b.shape_nhwc[2] = width;
    b.shape_nhwc[3] = channels;
    b.type = type;
    b.size = y.ydnnTensorGetSizeInBytes(td.dataTensor);
    b.data = y.ydnnTensorGetHostBuffer(td.dataTensor);
    b.fd = y.ydnnTensorGetIonDescriptor(td.dataTensor);
    b.offset = 0;
    // Scale and zero point are read from the session tensor, because the data tensor was created
    // from shape, format and type alone.
    y.ydnnTensorGetScale(td.sessionTensor, &b.scale);
    y.ydnnTensorGetZeroPoint(td.sessionTensor, &b.zeroPoint);
    if (!wantsShareBuffer(cfg)) return 0;

    // init creates the handle before building the maps whenever a node wants a share buffer; this
    // guard keeps a null handle away from the allocation call.
    if (impl->abHandle == nullptr) {
        QMR_LOGE(kModule, "abHandle is nullptr! cannot create ion buff for tensor!");
        releaseTensorData(impl, td);
        return 6;
    }
    const ShareMemSymbols& sm = shareMemSymbols();
    const int ret = sm.zeloShareBufAlloc(&impl->abHandle, b.size, &b.fd, &b.data);
    // A descriptor of 0 or less counts as failure even when ret is 0, since releaseTensorData and
    // setBuff both read such a value as host memory.
    if (ret != 0 || b.data == nullptr || b.fd <= 0) {
        QMR_LOGE(kModule, "zeloShareBufAlloc failed! ret %d", ret);
        releaseTensorData(impl, td);
        // A zero ret with an unusable descriptor or pointer must still be reported as an error,
        // hence the 5.
        return ret != 0 ? ret : 5;
    }
    // The data tensor was created without memory of its own; this call attaches the share buffer
    // to it.
    const int bound = y.ydnnTensorSetHostBufferIon(td.dataTensor, b.data, b.size, b.fd);
    if (bound != 0) {
        QMR_LOGE(kModule, "ydnnTensorSetHostBufferIon failed! ret %d", bound);
        releaseTensorData(impl, td);
        return bound;
    }
    return 0;
}

// Creates the records of all inputs, then of all outputs. On failure the entries built so far stay
// in the maps, and the caller must release them with deinitImpl.
int initTensorMap(YDNNImplBase* impl, const YDNNInitParam& param) {
    const YdnnSymbols& y = ydnnSymbols();
    int64_t numIn = 0;
    int64_t numOut = 0;
    y.ydnnSessionGetNumInputs(impl->session, &numIn);
    y.ydnnSessionGetNumOutputs(impl->session, &numOut);
    // Fewer configurations than tensors is an error, but surplus ones are ignored: with 3 input
    // configurations and 2 session inputs, the third is never read.
    if (static_cast<int64_t>(param.iNodeCfgs.size()) < numIn ||
        static_cast<int64_t>(param.oNodeCfgs.size()) < numOut) {
        QMR_LOGE(kModule, "tensor num not match! iConfigNum %d iTensorNum %ld oConfigNum %d oTensorNum %ld",
                 static_cast<int>(param.iNodeCfgs.size()), static_cast<long>(numIn),
                 static_cast<int>(param.oNodeCfgs.size()), static_cast<long>(numOut));
        return 3;
    }
    // Lets one loop serve both directions; its members are references, so the loop appends
    // straight into the maps of impl.
    struct Side {
        const std::vector<NodeCfg>& cfgs;
        int64_t count;
        bool output;
        std::vector<TensorEntry>& map;
    };
    const Side sides[2] = {{param.iNodeCfgs, numIn, false, impl->inputMap},
                           {param.oNodeCfgs, numOut, true, impl->outputMap}};
    for (const Side& side : sides) {
        // With the space reserved, appending does not move earlier entries, so the record
        // addresses logged below are the ones that findTensorData returns later.
        side.map.reserve(static_cast<size_t>(side.count));
        for (int32_t i = 0; i < side.count; ++i) {
            const NodeCfg& cfg = side.cfgs[static_cast<size_t>(i)];
            TensorData td;
            const int ret = initTensorData(impl, cfg, side.output, i, td);
            if (ret != 0) {
                QMR_LOGE(kModule, "initTensorData failed! tensorKey{%d, %s} ret %d", i, cfg.name.c_str(), ret);
                // The detailed code goes to the log only; init reports 2 for whatever went wrong
                // in a single tensor.
                return 2;
            }
            // The local td is copied and then dropped without a release, which makes the map entry
            // the sole owner of the data tensor.
            side.map.push_back(TensorEntry{i, cfg.name, td});
            QMR_LOGV(kModule, "nodeName %s index %d td %p", cfg.name.c_str(), i,
                     static_cast<void*>(&side.map.back().td));
        }
    }
    return 0;
}

// Takes the net from creation to a warmed-up session. On an error it returns at once and leaves
// net, and possibly session, set; init then calls deinitYDNN to release them.
int initYDNN(YDNNImplBase* impl, const YDNNInitParam& param) {
    const YdnnSymbols& y = ydnnSymbols();
    const char* path = param.modelPath.c_str();
    const int32_t type = param.inferType;
    // The version is fetched only when this log level is enabled.
    if (QMR_LOG_ENABLED(4)) QMR_LOGI(kModule, "ydnn version: %s", orEmpty(y.ydnnGetVersion()));
    impl->net = y.ydnnNetCreate();
    if (impl->net == nullptr) {
        QMR_LOGE(kModule, "ydnnNetCreate failed! modelPath %s inferType %d", path, type);
        return 2;
    }
    int ret = y.ydnnNetSetInferenceType(impl->net, type);
    if (ret != 0) {
        QMR_LOGE(kModule, "ydnnNetSetInferenceType failed! modelPath %s inferType %d ret %d", path, type, ret);
        return ret;
    }
    // The variant's settings go in before the model is loaded and the session is created from the
    // net.
    ret = impl->configure(param);
    if (ret != 0) {
        QMR_LOGE(kModule, "ydnnNetSet failed! modelPath %s inferType %d ret %d", path, type, ret);
        return ret;
    }
    ret = y.ydnnNetLoadModelFromPath(impl->net, path);
    if (ret != 0) {
        QMR_LOGE(kModule, "ydnnNetLoadModelFromPath failed! modelPath %s inferType %d ret %d", path, type, ret);
        return ret;
    }
    const char* sessionName = param.sessionName.empty() ? kDefaultSessionName : param.sessionName.c_str();
    impl->session = y.ydnnNetCreateSession(impl->net, sessionName);
    if (impl->session == nullptr) {
        QMR_LOGE(kModule, "ydnnNetCreateSession failed! modelPath %s inferType %d ret %d", path, type, 0);
        return 2;
    }
    ret = y.ydnnSessionWarmup(impl->session);
    if (ret != 0) {
        QMR_LOGE(kModule, "ydnnSessionWarmup failed! modelPath %s inferType %d ret %d", path, type, ret);
        return ret;
    }
    // Comes last, after the session has been created and warmed up. The net object itself stays,
    // since deinitYDNN needs it to release the session.
    ret = impl->unloadModel(impl->net);
    if (ret != 0) {
        QMR_LOGE(kModule, "ydnnUnload failed! modelPath %s inferType %d ret %d", path, type, ret);
        return ret;
    }
    return 0;
}

// Releases the session before the net, because ydnnNetReleaseSession still takes the net. The
// pointers are cleared as it goes, so it copes with a half-finished initYDNN and with a repeated
// call.
void deinitYDNN(YDNNImplBase* impl) {
    const YdnnSymbols& y = ydnnSymbols();
    if (!y.loaded()) {
        // The library is gone (closed at exit): its objects went with it.
        impl->session = nullptr;
        impl->net = nullptr;
        return;
    }
    if (impl->session != nullptr) {
        y.ydnnSessionCooldown(impl->session);
        y.ydnnNetReleaseSession(impl->net, impl->session);
        impl->session = nullptr;
    }
    if (impl->net != nullptr) {
        y.ydnnNetDestroy(impl->net);
        impl->net = nullptr;
    }
}

// Has to run while abHandle is still alive, since share buffers are released through it. Clearing
// the maps also makes holdsAnything false again.
void deinitTensorMap(YDNNImplBase* impl) {
    for (TensorEntry& e : impl->inputMap) releaseTensorData(impl, e.td);
    for (TensorEntry& e : impl->outputMap) releaseTensorData(impl, e.td);
    impl->inputMap.clear();
    impl->outputMap.clear();
}

// Full teardown in dependency order: session and net, then the data tensors with their share
// buffers, and the share-buffer handle last. Each stage skips null members or empty maps, so a
// partly built object is accepted.
void deinitImpl(YDNNImplBase* impl) {
    deinitYDNN(impl);
    deinitTensorMap(impl);
    if (impl->abHandle != nullptr) {
        const ShareMemSymbols& sm = shareMemSymbols();
        if (sm.loaded()) sm.zeloReleaseShareBufAllocHandler(&impl->abHandle);
        // Cleared here as well, for the case where the library is no longer loaded and the release
        // call was skipped.
        impl->abHandle = nullptr;
    }
}

// Linear search for the first entry that matches by name or by index. To search by one key only,
// pass -1 as the index or leave the name empty. The pointer refers into the map and is valid until
// the map is cleared by deinit.
TensorData* findTensorData(YDNNImplBase* impl, YDNNBuffType type, int index, const std::string& name) {
    std::vector<TensorEntry>& map = type == 0 ? impl->inputMap : impl->outputMap;
    for (TensorEntry& e : map) {
        if ((!name.empty() && e.name == name) || (index != -1 && e.index == index)) return &e.td;
    }
    return nullptr;
}

// Bytes that a tensor of `type` with the shape of `b` needs, or -1 for a shape with a dimension
// below 1 or an unknown element size.
int64_t bytesNeeded(const YDNNBuff& b, int32_t elementBytes) {
    if (elementBytes <= 0) return -1;
    // For shape 1, 224, 224, 3 with 4-byte elements n goes 4, 896, 200704, 602112.
    int64_t n = elementBytes;
    for (int32_t d : b.shape_nhwc) {
        if (d <= 0) return -1;
        n *= d;
        // Checked after each factor: n then stays within 31 bits before the next multiplication,
        // so the 64-bit product cannot overflow. A larger total is refused because YDNNBuff::size
        // could not express it.
        if (n > INT32_MAX) return -1;
    }
    return n;
}

}  // namespace

YDNNHelper::YDNNHelper() : mImpl(nullptr) {}

// Same teardown as deinit, for an owner that did not call it.
YDNNHelper::~YDNNHelper() {
    if (mImpl != nullptr) {
        deinitImpl(mImpl);
        delete mImpl;
        mImpl = nullptr;
    }
}

// Independent of any helper object or loaded model. A null argument gives 3 and a missing runtime
// gives 4; other codes come from the runtime.
int YDNNHelper::platformInit(void** handle, int flags, bool enable) {
    QMR_CHECK_RET(kModule, handle != nullptr, 3);
    if (!runtimeLoaded()) return kNoRuntime;
    return ydnnSymbols().ydnnPlatformInit(handle, flags, enable);
}

int YDNNHelper::platformUninit(void* handle) {
    QMR_CHECK_RET(kModule, handle != nullptr, 3);
    if (!runtimeLoaded()) return kNoRuntime;
    return ydnnSymbols().ydnnPlatformUninit(handle);
}

int YDNNHelper::buildOpenclKernels(bool flag) {
    if (!runtimeLoaded()) return kNoRuntime;
    return ydnnSymbols().ydnnBuildOpenclKernels(flag ? 7 : 8);
}

// Validates everything it can before touching mImpl, so a call refused for its parameters leaves
// the helper as it was. After that it builds net and session, then the share-buffer handle if
// needed, then the tensor records, and each failure undoes the stages already completed.
int YDNNHelper::init(const YDNNInitParam& param) {
    if (mImpl != nullptr && mImpl->holdsAnything()) {
        QMR_LOGE(kModule, "a model is already loaded! deinit before init again");
        return 6;
    }
    if (param.modelPath.empty()) {
        QMR_LOGE(kModule, "invalid parameter! modelPath must not be empty!");
        return 3;
    }
    if (param.iNodeCfgs.empty() || param.oNodeCfgs.empty()) {
        QMR_LOGE(kModule, "invalid parameter! iNodeCfgs.size %ld oNodeCfgs.size %ld",
                 static_cast<long>(param.iNodeCfgs.size()), static_cast<long>(param.oNodeCfgs.size()));
        return 3;
    }
    YDNNImplBase* impl = createImpl(param.inferType);
    if (impl == nullptr) {
        QMR_LOGE(kModule, "Unknown inference type %d", param.inferType);
        return 2;
    }
    // The new object is not stored in mImpl yet, so this path has to delete it itself.
    if (!runtimeLoaded()) {
        delete impl;
        return kNoRuntime;
    }
    // An emptied variant object left by a failed init is replaced.
    delete mImpl;
    // Stored before anything is built. After a failure mImpl therefore stays non-null but empty,
    // and run answers 6 because there is no session.
    mImpl = impl;

    int ret = initYDNN(impl, param);
    if (ret != 0) {
        QMR_LOGE(kModule, "initYDNN failed! ret %d", ret);
        // No tensor record or share-buffer handle exists yet, so releasing net and session is
        // enough.
        deinitYDNN(impl);
        return ret;
    }
    // One node that wants a share buffer, input or output, is enough to load the library; all such
    // nodes then share a single handle.
    bool share = false;
    for (const NodeCfg& c : param.iNodeCfgs) share = share || wantsShareBuffer(c);
    for (const NodeCfg& c : param.oNodeCfgs) share = share || wantsShareBuffer(c);
    if (share) {
        const ShareMemSymbols& sm = shareMemSymbols();
        impl->abHandle = sm.loaded() ? sm.zeloCreateShareBufAllocHandler() : nullptr;
        if (impl->abHandle == nullptr) {
            QMR_LOGW(kModule, "zeloCreateShareBufAllocHandler failed!");
            deinitYDNN(impl);
            return 5;
        }
    }
    ret = initTensorMap(impl, param);
    if (ret != 0) {
        QMR_LOGE(kModule, "initTensorMap failed! ret %d", ret);
        // Some records may already exist, so this failure needs the full teardown and not just
        // deinitYDNN.
        deinitImpl(impl);
        return ret;
    }
    return 0;
}

// Needs a node name or an index of 0 or more, else the result is 6; an unknown tensor gives 3. The
// copy holds the raw data pointer, so it shares the tensor's memory and owns nothing. After a
// successful setBuff it returns exactly what the caller passed there.
int YDNNHelper::getBuff(YDNNBuff& buff, YDNNBuffType type, int index, const char* nodeName) {
    QMR_CHECK_RET(kModule, mImpl != nullptr && (nodeName != nullptr || index >= 0), 6);
    const std::string name = orEmpty(nodeName);
    const TensorData* td = findTensorData(mImpl, type, index, name);
    QMR_LOGV(kModule, "nodeName %s index %d td %p", name.c_str(), index, static_cast<const void*>(td));
    if (td == nullptr) {
        QMR_LOGE(kModule, "cannot find tensorData for name %s buffType %d", name.c_str(), static_cast<int>(type));
        return 3;
    }
    buff = td->buff;
    return 0;
}

// Validates the caller's buffer, then sets shape, strides and memory on the data tensor, in that
// order. The shape may differ from the one reported by getBuff, but the element type may not. The
// record is updated only after all runtime calls have succeeded.
int YDNNHelper::setBuff(YDNNBuff& buff, YDNNBuffType type, int index, const char* nodeName) {
    QMR_CHECK_RET(kModule, mImpl != nullptr && (nodeName != nullptr || index >= 0), 6);
    const std::string name = orEmpty(nodeName);
    TensorData* td = findTensorData(mImpl, type, index, name);
    QMR_LOGV(kModule, "nodeName %s index %d td %p", name.c_str(), index, static_cast<void*>(td));
    if (td == nullptr) {
        QMR_LOGE(kModule, "cannot find tensorData for name %s buffType %d", name.c_str(), static_cast<int>(type));
        return 3;
    }
    // An allocated tensor already has its memory, and releaseTensorData frees a share buffer by
    // the fd and data in the record; overwriting them would lose the allocation.
    if (td->alloc) {
        QMR_LOGE(kModule, "cannot setBuff since data tensor already alloced!");
        return 6;
    }
    const YdnnSymbols& y = ydnnSymbols();
    if (!runtimeLoaded()) return kNoRuntime;
    const int32_t* s = buff.shape_nhwc;
    // The memory must hold the whole shape in the tensor's element type, from its offset on.
    const int64_t needed = bytesNeeded(buff, y.ydnnTensorGetElementBytes(td->dataTensor));
    // The offset counts only for a share buffer. With size 1000 and offset 200, fd 5 leaves 800
    // usable bytes while fd 0 leaves all 1000; a tensor needing 900 is refused in the first case
    // and accepted in the second.
    const int64_t usable = static_cast<int64_t>(buff.size) - (buff.fd > 0 && buff.offset > 0 ? buff.offset : 0);
    if (buff.type != td->buff.type || needed < 0 || usable < needed || buff.data == nullptr) {
        QMR_LOGE(kModule,
                 "buffer does not fit tensor! nodeName %s buff.shape_nhwc %d %d %d %d buff.type %d buff.size %d "
                 "buff.offset %d buff.data %p tensor type %d needs %ld bytes",
                 name.c_str(), s[0], s[1], s[2], s[3], buff.type, buff.size, buff.offset, buff.data,
                 td->buff.type, static_cast<long>(needed));
        return 3;
    }
    int ret = y.ydnnTensorSetShape(td->dataTensor, s[0], s[1], s[2], s[3]);
    if (ret != 0) {
        QMR_LOGE(kModule, "ydnnTensorSetShape failed! nodeName %s buff.shape_nhwc %d %d %d %d ret %d", name.c_str(),
                 s[0], s[1], s[2], s[3], ret);
        return ret;
    }
    // Strides follow from the shape, so they are recomputed after it changes and before the memory
    // is attached.
    ret = y.ydnnTensorInferStride(td->dataTensor);
    if (ret != 0) {
        QMR_LOGE(kModule, "ydnnTensorInferStride failed! nodeName %s buff.shape_nhwc %d %d %d %d ret %d",
                 name.c_str(), s[0], s[1], s[2], s[3], ret);
        return ret;
    }
    // Picks the binding call by descriptor and offset: fd 0 is host memory whatever the offset, fd
    // 5 with offset 0 is a whole share buffer, and fd 5 with offset 64 takes the offset call.
    if (buff.fd <= 0) {
        ret = y.ydnnTensorSetHostBuffer(td->dataTensor, buff.data, buff.size);
        if (ret != 0) {
            QMR_LOGE(kModule, "ydnnTensorSetHostBuffer failed! nodeName %s buff.data %p buff.size %d ret %d",
                     name.c_str(), buff.data, buff.size, ret);
            return ret;
        }
    } else if (buff.offset <= 0) {
        ret = y.ydnnTensorSetHostBufferIon(td->dataTensor, buff.data, buff.size, buff.fd);
        if (ret != 0) {
            QMR_LOGE(kModule,
                     "ydnnTensorSetHostBufferIon failed! nodeName %s buff.data %p buff.size %d buff.fd %d ret %d",
                     name.c_str(), buff.data, buff.size, buff.fd, ret);
            return ret;
        }
    } else {
        // This entry point is optional, so a loaded runtime may lack it; only buffers with an
        // offset are refused then.
        if (y.ydnnTensorSetOffsetedHostBuffer == nullptr) {
            QMR_LOGE(kModule, "ydnnTensorSetOffsetedHostBuffer load failed!");
            return 4;
        }
        ret = y.ydnnTensorSetOffsetedHostBuffer(td->dataTensor, buff.data, buff.size, buff.fd, buff.offset);
        if (ret != 0) {
            QMR_LOGE(kModule,
                     "ydnnTensorSetOffsetedHostBuffer failed! nodeName %s buff.data %p buff.size %d buff.fd %d "
                     "buff.offset %d ret %d",
                     name.c_str(), buff.data, buff.size, buff.fd, buff.offset, ret);
            return ret;
        }
    }
    td->alloc = false;
    // Takes over scale and zeroPoint from the caller too, so a buffer that starts as a getBuff
    // copy keeps the model's quantisation values.
    td->buff = buff;
    return 0;
}

int YDNNHelper::run() {
    QMR_CHECK_RET(kModule, mImpl != nullptr, 6);
    // Separate from the check above because a failed init leaves an object without a session.
    QMR_CHECK_RET(kModule, mImpl->session != nullptr, 6);
    return mImpl->run();
}

// Deletes the variant object as well, so a second deinit, or a run after it, returns 6 until the
// next init.
int YDNNHelper::deinit() {
    QMR_CHECK_RET(kModule, mImpl != nullptr, 6);
    deinitImpl(mImpl);
    delete mImpl;
    mImpl = nullptr;
    return 0;
}

}  // namespace qmr
