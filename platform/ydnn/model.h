// Text model of the stand-in runtime: parser, memory plan and interpreter (see README.md).
#ifndef ZELO_PLATFORM_YDNN_MODEL_H
#define ZELO_PLATFORM_YDNN_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ydnn_standin {

// Limits that keep a hostile file from asking for unbounded work or memory.
constexpr size_t kMaxModelBytes = 1 << 20;
constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kMaxNameBytes = 64;
constexpr int kMaxTensors = 16;  // inputs, and outputs
constexpr int kMaxOps = 1024;
constexpr int kMaxChannels = 16;
constexpr int64_t kMaxPixels = int64_t(1) << 24;  // n * h * w
constexpr int kMaxRadius = 4096;

struct TensorSpec {
    std::string name;
    int32_t n = 0, h = 0, w = 0, c = 0;
    int32_t type = 0;    // 7 or 8: uint8
    int32_t format = 0;  // 0 or 1: NHWC
    float scale = 0.0f;
    int32_t zeroPoint = 0;
};

enum class OpKind {
    Copy, Affine, Clamp, Luma, ChanMin, ChanMax, Channel, Box, MinPool, MaxPool,
    Add, Sub, Mul, Div, Min, Max, Normal, Concat
};

struct Op {
    OpKind kind = OpKind::Copy;
    int dst = -1;              // value index
    std::vector<int> srcs;     // value indices
    float f[3] = {0, 0, 0};    // real arguments
    int32_t k = 0;             // integer argument (channel, radius)
};

struct Program {
    std::vector<TensorSpec> inputs;   // values 0 .. inputs.size() - 1
    std::vector<TensorSpec> outputs;
    std::vector<Op> ops;              // op i defines value inputs.size() + i
    std::vector<int> channels;        // per value
    std::vector<int> slot;            // per value: workspace slot holding it
    std::vector<int> slotChannels;    // per slot: capacity in channels
    std::vector<int> outputValue;     // per output
    int32_t n = 0, h = 0, w = 0;      // common to every tensor
};

// Parses and validates a whole model text. On failure returns false with a message in `error`.
bool parseModel(const char* text, size_t size, Program& out, std::string& error);

// Float planes of one session, sized by the program's plan.
struct Workspace {
    std::vector<std::vector<float>> slots;
    std::vector<float> scratch;
};

// Allocates a workspace for `p`; false when it would exceed the stand-in's memory budget.
bool prepareWorkspace(const Program& p, Workspace& ws);

// Runs the program: inputs[i] holds inputs[i]'s uint8 NHWC bytes, outputs[i] receives output i's.
void execute(const Program& p, const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             Workspace& ws);

// Element quantisation of the stand-in: q = clamp(round(v / scale) + zeroPoint, 0, 255), halves away
// from zero, NaN to 0; and v = scale * (q - zeroPoint).
uint8_t quantise(float v, float scale, int32_t zeroPoint);
inline float dequantise(uint8_t q, float scale, int32_t zeroPoint) {
    return scale * static_cast<float>(static_cast<int32_t>(q) - zeroPoint);
}

}  // namespace ydnn_standin

#endif
