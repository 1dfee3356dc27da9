// exFAT boot sectors and directory entry sets from arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/exfat/ExfatFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 512) {
        ExfatBootInfo boot;
        ExfatParseBootSector(data, 0, boot);
    }
    std::vector<ExfatDirEntry> entries;
    ExfatParseDirEntries(data, uint32_t(std::min<size_t>(size, 1u << 20)), entries);
    return 0;
}
