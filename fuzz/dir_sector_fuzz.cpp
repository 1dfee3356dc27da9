// The FAT and exFAT directory-sector tests and the FAT32 table-sector tests over arbitrary bytes, each
// given an exact-size copy of the bytes it may read (one sector, one entry, 128 table values), so that a
// read past them is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fs/DirSectorTests.h"

using namespace belkor;  // the engine's own units under test

namespace {

constexpr size_t kSector = 512;

template <typename T>
std::unique_ptr<T[]> CopyOf(const uint8_t* data, size_t bytes) {
    auto copy = std::make_unique<T[]>(bytes / sizeof(T));
    std::memcpy(copy.get(), data, bytes);
    return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole input as a directory's data, including a partial entry at its end.
    const auto all = CopyOf<uint8_t>(data, size);
    IsFatDirBlock(all.get(), uint32_t(size));
    AnalyzeExfatDirSector(all.get(), uint32_t(size), 100);

    uint32_t estimate = 0;
    for (size_t at = 0; at + kSector <= size; at += kSector) {
        const auto sector = CopyOf<uint8_t>(data + at, kSector);
        AnalyzeFatDirSector(sector.get());
        for (uint32_t start = 0; start < 16; ++start) IsExfatDirBlock(sector.get(), start);
        for (size_t e = 0; e < kSector; e += 32)
            IsValidFatShortEntry(CopyOf<uint8_t>(data + at + e, 32).get());
        const auto values = CopyOf<uint32_t>(data + at, kSector);
        IsFat32FirstSector(values.get());
        IsFat32TableSector(values.get(), estimate, estimate);
    }
    return 0;
}
