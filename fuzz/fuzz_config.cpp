// A configuration parser on arbitrary file contents: the effect file parser, or the model file parser
// when built with ZELO_FUZZ_MODEL_CONFIG.
#include "fuzz_input_file.h"
#include "relighting/relight_config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RelightConfig cfg;
#ifdef ZELO_FUZZ_MODEL_CONFIG
    const int32_t ret = parseModelsConfig(fuzz::writeInput("models.xml", data, size), cfg);
    if (ret != YDKResultSuccess && ret != YDKResultFileError && ret != YDKResultParseFailed) abort();
    // A model path always starts with the file's folder.
    if (ret == YDKResultSuccess && cfg.modelConfigRelight.modelPath.rfind(fuzz::folder() + "/", 0) != 0) abort();
#else
    const int32_t ret = parseEffectConfig(fuzz::writeInput("effect.xml", data, size), cfg);
    if (ret != YDKResultSuccess && ret != YDKResultFileError) abort();
#endif
    return 0;
}
