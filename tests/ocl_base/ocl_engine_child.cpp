// Sets up one engine in a fresh process, as a start of the library does: the program-binary store is
// process-wide, so starts with and without a cache file are compared across processes.
//   ocl_engine_child <cache folder | -> [program kernel]...
// Prints every utility log line ("LOG <text>"), then "KERNEL <program> <kernel> ok|fail" per pair.
// Exit status 0, or 2 when the engine has no command queue.
#include <cstdio>
#include <string>

#include "ocl_base/framework/OpenCLEngine.h"
#include "platform/ylog.h"
#include "utils/qmr_log.h"

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    g_qmr_log_level = 6;
    zplat::setLogStderr(false);
    zplat::startLogCapture();
    const std::string folder = argv[1];
    int status = 0;
    {
        OpenCLEngine engine(nullptr, nullptr, true, folder == "-" ? nullptr : folder.c_str(), 7);
        if (engine.getQueue()() == nullptr) status = 2;
        std::string results;
        for (int i = 2; i + 1 < argc; i += 2) {
            cl::Kernel kernel;
            const bool ok = engine.createKernel(argv[i], argv[i + 1], &kernel) && kernel() != nullptr;
            results += std::string("KERNEL ") + argv[i] + " " + argv[i + 1] + (ok ? " ok\n" : " fail\n");
        }
        for (const auto& r : zplat::stopLogCapture()) {
            std::string text = r.text;
            while (!text.empty() && text.back() == '\n') text.pop_back();
            std::printf("LOG %s\n", text.c_str());
        }
        std::fputs(results.c_str(), stdout);
    }
    return status;
}
