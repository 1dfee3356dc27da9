// FAT boot sectors and directory entries from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/fat/FatDirEntry.h"
#include "fs/fat/FatVolume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 512) {
        FatBootInfo boot;
        FatParseBootSector(data, 0, boot);
    }
    const uint32_t bytes = uint32_t(std::min<size_t>(size, 1u << 20));
    for (bool isFat32 : {false, true}) {
        std::vector<FatDirEntry> entries;
        FatParseDirEntries(data, bytes, 2, isFat32, entries);
    }
    return 0;
}
