// Model file parser on arbitrary file contents.
#include "fuzz_input_file.h"
#include "relighting/relight_config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeInput("models.xml", data, size);
    RelightConfig cfg;
    const int32_t ret = parseModelsConfig(path, cfg);
    if (ret != YDKResultSuccess && ret != YDKResultFileError && ret != YDKResultParseFailed) abort();
    // A model path always starts with the file's folder.
    if (ret == YDKResultSuccess && cfg.modelConfigRelight.modelPath.rfind(fuzz::folder() + "/", 0) != 0) abort();
    return 0;
}
