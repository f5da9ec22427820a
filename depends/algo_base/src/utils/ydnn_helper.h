// Binding to the neural-network runtime: one model in one runtime net and session, one tensor
// record per session input and output, caller memory bound as tensor memory, inference and release.
#ifndef QMR_UTILS_YDNN_HELPER_H
#define QMR_UTILS_YDNN_HELPER_H

#include <cstdint>
#include <string>
#include <vector>

#include "utils/qmr_export.h"

namespace qmr {

// Configuration of one session input or output, in session index order.
struct NodeCfg {
    std::string name;     // empty: the tensor is addressed by its index
    bool alloc = false;   // the tensor's memory is allocated when the tensor is created
    int32_t memType = 0;  // 0 host memory, 1 share buffer
};

struct YDNNInitParam {
    std::string modelPath;    // must not be empty
    std::string sessionName;  // empty: "DEFAULT_SESS_NAME"
    int32_t inferType = 0;    // 1 to 4 and 10: threads; 5: GPU; 6 to 9 and 11: power
    std::vector<NodeCfg> iNodeCfgs;
    std::vector<NodeCfg> oNodeCfgs;
    int32_t threadsNum = 0;
    bool gpuFloat16 = false;
    int32_t frequencyHint = 0;
    int32_t powerMode = 0;
};

// A tensor buffer. A quantised element q stands for scale * (q - zeroPoint).
struct YDNNBuff {
    int32_t shape_nhwc[4] = {0, 0, 0, 0};  // batch, height, width, channels
    int32_t type = 0;                      // runtime element type
    int32_t size = 0;                      // bytes
    int32_t fd = 0;                        // share-buffer descriptor, 0 or less for host memory
    int32_t offset = 0;                    // byte offset into the share buffer, 0 or less for none
    void* data = nullptr;                  // first element
    float scale = 0.0f;
    int32_t zeroPoint = 0;
};

// 0 selects the input tensors, any other value the output tensors.
enum YDNNBuffType : int32_t { kYDNNBuffInput = 0, kYDNNBuffOutput = 1 };

class YDNNImplBase;

// Calling order: init; getBuff for every node (shapes, types, quantisation); setBuff for every node
// with the caller's memory in `data`; run any number of times; deinit. Results are YDKResult codes
// (0 success); codes of the runtime are passed on unchanged. One thread at a time per helper;
// different helpers may run concurrently.
class QMR_EXPORT YDNNHelper {
public:
    YDNNHelper();
    // Releases whatever the helper still holds (owners normally call deinit first).
    ~YDNNHelper();
    YDNNHelper(const YDNNHelper&) = delete;
    YDNNHelper& operator=(const YDNNHelper&) = delete;

    static int platformInit(void** handle, int flags, bool enable);
    static int platformUninit(void* handle);
    static int buildOpenclKernels(bool flag);

    // Loads the model and builds the tensor records; refused (6) while a model is loaded.
    int init(const YDNNInitParam& param);
    // Copies the record of a tensor (looked up by non-empty name, else by index >= 0) into `buff`.
    int getBuff(YDNNBuff& buff, YDNNBuffType type, int index, const char* nodeName);
    // Binds the caller's memory and shape in `buff` to a tensor; the memory must stay valid until
    // the next setBuff of that tensor or deinit.
    int setBuff(YDNNBuff& buff, YDNNBuffType type, int index, const char* nodeName);
    int run();
    int deinit();

private:
    YDNNImplBase* mImpl;
};

}  // namespace qmr

#endif
