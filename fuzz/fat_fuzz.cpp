// FAT boot sectors and directory entries from arbitrary bytes; and a whole small volume whose FAT and
// directories (their sizes and cluster links, which make deep chains and loops) come from the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VolumeFuzz.h"
#include "fs/fat/FatDirEntry.h"
#include "fs/fat/FatPartInfo.h"
#include "fs/fat/FatVolume.h"

using namespace belkor;  // the engine's own units under test

namespace {

// 512-byte sectors and clusters: the boot sector, one FAT sector, a root region of one sector (16
// entries), then 64 clusters; so few clusters that the FAT is read with 12-bit entries.
constexpr size_t kClusters = 64;

std::vector<uint8_t> Volume(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image((3 + kClusters) * 512, 0);
    uint8_t* boot = image.data();
    boot[0] = 0xEB, boot[1] = 0x3C, boot[2] = 0x90;
    for (int i = 0; i < 8; ++i) boot[3 + i] = uint8_t("MSDOS5.0"[i]);
    boot[12] = 2;                       // 512 bytes per sector
    boot[13] = 1;                       // one sector per cluster
    boot[14] = 1;                       // one reserved sector
    boot[16] = 1;                       // one FAT
    boot[17] = 16;                      // root entries
    boot[19] = uint8_t(3 + kClusters);  // total sectors
    boot[21] = 0xF8;
    boot[22] = 1;  // sectors per FAT
    boot[38] = 0x29;
    for (int i = 0; i < 8; ++i) boot[54 + i] = uint8_t("FAT16   "[i]);
    boot[510] = 0x55, boot[511] = 0xAA;
    Fill(image, 512, image.size() - 512, data, size);  // the FAT, the root region, the clusters
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 512) {
        FatBootInfo boot;
        FatParseBootSector(data, 0, boot);
    }
    const uint32_t bytes = uint32_t(std::min<size_t>(size, 1u << 20));
    // The same again with every other sector taken as one that could not be read.
    UnreadSectors gaps;
    for (uint32_t sector = 1; sector * 512 < bytes; sector += 2) gaps.Add(sector, 1);
    for (bool isFat32 : {false, true}) {
        std::vector<FatDirEntry> entries;
        FatParseDirEntries(data, bytes, 2, isFat32, entries);
        FatParseDirEntries(data, bytes, 2, isFat32, entries, &gaps);
    }

    static MemoryImage image;
    DiskReader* reader = image.Hold(Volume(data, size));
    if (auto part = FatPartInfo::Open(reader, 0, nullptr)) {
        part->BuildTree(reader, nullptr, false, false);
        CheckBuiltTree(*part);
    }
    return 0;
}
