// The GL program-binary cache file reader on arbitrary file contents. Byte 0 of the input chooses the
// file: bit 0 set lays the rest of the input over a zeroed file of the cache's size (so that the count
// and the records are reached), clear takes the rest as the whole file; bit 1 set expects the file's
// own header text (so that a header never stops the walk), clear a fixed one. A file found valid must
// pack again into the same header text, count and records.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ogl_base/effect/gl_binaries_file.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> file;
    if (mode & 1) {
        file.assign(kGlBinFileSize, 0);
        std::memcpy(file.data(), data + 1, std::min<size_t>(size - 1, kGlBinFileSize));
    } else {
        file.assign(data + 1, data + size);
    }
    std::string expected = glBinHeaderText("fuzz device");
    if (mode & 2) {
        const size_t n = std::min<size_t>(file.size(), kGlBinHeaderSize);
        const void* nul = n > 0 ? std::memchr(file.data(), 0, n) : nullptr;
        if (nul != nullptr) expected.assign(reinterpret_cast<const char*>(file.data()), static_cast<const uint8_t*>(nul) - file.data());
    }

    std::vector<uint8_t> bytes;
    if (!readGlBinFile(fuzz::writeInput("gl.bin", file.data(), file.size()), &bytes)) abort();
    if (bytes != file) abort();
    GlBinFileView view;
    const GlBinCheck check = parseGlBinFile(bytes.data(), bytes.size(), expected, &view);
    if (check != GlBinCheck::Valid) return 0;

    size_t end = kGlBinRecordsOffset;
    for (int32_t i = 0; i < view.count; ++i) {
        const GlBinRecord& r = view.records[i];
        if (r.size < 0 || (r.size > 0 && (r.bytes < bytes.data() || r.bytes + r.size > bytes.data() + bytes.size()))) {
            abort();
        }
        end += 8 + static_cast<size_t>(r.size);
    }
    std::vector<uint8_t> again;
    if (!packGlBinFile(view.header, view.count, view.records, &again)) abort();
    if (again.size() != static_cast<size_t>(kGlBinFileSize) || end > again.size()) abort();
    // The header text (what follows its NUL is not part of it), then count and records byte for byte.
    if (std::strncmp(reinterpret_cast<const char*>(again.data()), view.header.c_str(), kGlBinHeaderSize) != 0) abort();
    if (std::memcmp(again.data() + kGlBinCountOffset, bytes.data() + kGlBinCountOffset, end - kGlBinCountOffset) != 0) {
        abort();
    }
    return 0;
}
