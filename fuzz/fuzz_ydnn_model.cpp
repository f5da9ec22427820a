// The stand-in runtime's model parser on arbitrary text; a model that parses and is small is also
// planned and run on zero inputs, so the interpreter sees every shape the parser accepts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ydnn_standin::Program p;
    std::string error;
    const bool ok = ydnn_standin::parseModel(reinterpret_cast<const char*>(data), size, p, error);
    if (!ok) {
        if (error.empty()) abort();  // every refusal says why
        return 0;
    }
    if (p.inputs.empty() || p.outputs.empty() || p.outputValue.size() != p.outputs.size()) abort();
    if (int64_t(p.n) * p.h * p.w > 4096) return 0;
    ydnn_standin::Workspace ws;
    if (!ydnn_standin::prepareWorkspace(p, ws)) abort();
    std::vector<std::vector<uint8_t>> in, out;
    std::vector<const uint8_t*> inPtr;
    std::vector<uint8_t*> outPtr;
    for (const auto& t : p.inputs) in.emplace_back(static_cast<size_t>(int64_t(t.n) * t.h * t.w * t.c), 0x80);
    for (const auto& t : p.outputs) out.emplace_back(static_cast<size_t>(int64_t(t.n) * t.h * t.w * t.c), 0);
    for (auto& v : in) inPtr.push_back(v.data());
    for (auto& v : out) outPtr.push_back(v.data());
    ydnn_standin::execute(p, inPtr, outPtr, ws);
    return 0;
}
