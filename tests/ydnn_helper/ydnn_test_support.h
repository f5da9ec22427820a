// Shared pieces of the network-binding tests: the stand-in runtime of the program, model files in a
// temporary folder, parameters, and a helper bound to vectors of the test.
#ifndef TESTS_YDNN_HELPER_YDNN_TEST_SUPPORT_H
#define TESTS_YDNN_HELPER_YDNN_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "utils_test_support.h"
#include "platform/ydnn_standin.h"
#include "utils/qmr_log.h"
#include "utils/ydnn_helper.h"

namespace ytest {

#ifdef ZELO_YDNN_STANDIN
// The program's stand-in libydnn.so, loaded before the binding's first use.
inline zplat::YdnnStandin& standin() {
    static zplat::YdnnStandin s(ZELO_YDNN_STANDIN);
    return s;
}
#endif

using LogLevel = utest::LogLevel;
using TempDir = utest::TempDir;

// 2 x 2 x 3 identity: input "img", output "out".
inline const char* identityModel() {
    return "ydnn-stub 1\n"
           "input img 1 2 2 3 8 1/255 0\n"
           "output out 1 2 2 3 8 1/255 0\n"
           "op copy out img\n";
}

inline qmr::YDNNInitParam makeParam(const std::string& path, int inferType, std::vector<std::string> in,
                                    std::vector<std::string> out) {
    qmr::YDNNInitParam p;
    p.modelPath = path;
    p.sessionName = "test_session";
    p.inferType = inferType;
    p.threadsNum = 2;
    p.frequencyHint = 50;
    p.powerMode = 2;
    for (auto& n : in) p.iNodeCfgs.push_back({n, false, 0});
    for (auto& n : out) p.oNodeCfgs.push_back({n, false, 0});
    return p;
}

// Binds one vector per node (sized from getBuff) and runs.
struct BoundNet {
    qmr::YDNNHelper helper;
    std::vector<std::vector<uint8_t>> in, out;
    std::vector<qmr::YDNNBuff> inBuff, outBuff;

    // init, then getBuff and setBuff for every node by name; 0 or the first failing code.
    int open(const qmr::YDNNInitParam& p) {
        if (int r = helper.init(p)) return r;
        for (int side = 0; side < 2; ++side) {
            const auto& cfgs = side == 0 ? p.iNodeCfgs : p.oNodeCfgs;
            auto& mem = side == 0 ? in : out;
            auto& buffs = side == 0 ? inBuff : outBuff;
            const auto type = side == 0 ? qmr::kYDNNBuffInput : qmr::kYDNNBuffOutput;
            for (const auto& c : cfgs) {
                qmr::YDNNBuff b;
                if (int r = helper.getBuff(b, type, -1, c.name.c_str())) return r;
                mem.emplace_back(static_cast<size_t>(b.size), 0);
                b.data = mem.back().data();
                if (int r = helper.setBuff(b, type, -1, c.name.c_str())) return r;
                buffs.push_back(b);
            }
        }
        return 0;
    }
    ~BoundNet() { helper.deinit(); }
};

}  // namespace ytest

#endif
