// The OpenCL program-binary cache reader on arbitrary file contents. The first input byte picks the
// layout of the 120000-byte file image: the input as it is (any size), or the input behind the
// expected header, zero-padded to the file size, so that the count and the records are reached.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ocl_base/framework/OclBinaryCache.h"

namespace {
const std::string kHeader = oclcache::makeHeader("3_1+debian");
const std::vector<std::string> kPrograms = {"relight", "rotate_rgb"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    std::vector<unsigned char> image;
    if ((mode & 1) == 0) {
        image.assign(data, data + size);
        if ((mode & 2) != 0 && image.size() < oclcache::kFileSize) image.resize(oclcache::kFileSize, 0);
    } else {
        image.assign(oclcache::kFileSize, 0);
        std::memcpy(image.data(), kHeader.data(), kHeader.size());
        const size_t n = size < oclcache::kFileSize - oclcache::kHeaderSize ? size : oclcache::kFileSize - oclcache::kHeaderSize;
        std::memcpy(image.data() + oclcache::kHeaderSize, data, n);
    }

    std::vector<oclcache::Record> records;
    const oclcache::Error error = oclcache::decode(image.data(), image.size(), kHeader, kPrograms, &records);
    if (error != oclcache::Error::kNone) {
        if (!records.empty()) abort();
        return 0;
    }
    // A valid file holds each program once, and its records lay out and read back unchanged.
    if (records.size() != kPrograms.size()) abort();
    std::vector<unsigned char> again;
    if (!oclcache::encode(kHeader, records, &again)) abort();
    std::vector<oclcache::Record> back;
    if (oclcache::decode(again.data(), again.size(), kHeader, kPrograms, &back) != oclcache::Error::kNone) abort();
    if (back.size() != records.size()) abort();
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].name != records[i].name || back[i].binary != records[i].binary) abort();
    }
    return 0;
}
