// Effect file parser on arbitrary file contents.
#include "fuzz_input_file.h"
#include "relighting/relight_config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

// Any input, however malformed, must give success or a file error; other codes, even the
// YDKResultParseFailed accepted from parseModelsConfig, abort, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeInput("effect.xml", data, size);
    RelightConfig cfg;
    const int32_t ret = parseEffectConfig(path, cfg);
    if (ret != YDKResultSuccess && ret != YDKResultFileError) abort();
    return 0;
}
