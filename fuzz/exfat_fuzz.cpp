// exFAT boot sectors and directory entry sets from arbitrary bytes; and a whole small volume whose FAT and
// directories (their 64-bit sizes and cluster numbers, which make deep chains and loops) come from the
// input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VolumeFuzz.h"
#include "fs/exfat/ExfatFormat.h"
#include "fs/exfat/ExfatPartInfo.h"

using namespace belkor;  // the engine's own units under test

namespace {

// 512-byte sectors and clusters: the boot sector, the FAT at sector 24 (one sector), the heap of 64
// clusters at sector 32 with the root at cluster 2.
constexpr uint32_t kFatSector = 24, kHeapSector = 32, kClusters = 64;

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> Volume(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image((kHeapSector + kClusters) * 512, 0);
    uint8_t* boot = image.data();
    boot[0] = 0xEB, boot[1] = 0x76, boot[2] = 0x90;
    for (int i = 0; i < 8; ++i) boot[3 + i] = uint8_t("EXFAT   "[i]);
    Put32(boot + 72, kHeapSector + kClusters);  // volume length (64 bits; the high half stays 0)
    Put32(boot + 80, kFatSector);
    Put32(boot + 84, 1);
    Put32(boot + 88, kHeapSector);
    Put32(boot + 92, kClusters);
    Put32(boot + 96, 2);  // the root's first cluster
    boot[108] = 9;        // 512 bytes per sector
    boot[109] = 0;        // one sector per cluster
    boot[110] = 1;        // one FAT
    boot[510] = 0x55, boot[511] = 0xAA;
    Fill(image, kFatSector * 512, 512, data, size);
    Fill(image, kHeapSector * 512, kClusters * 512, data, size);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 512) {
        ExfatBootInfo boot;
        ExfatParseBootSector(data, 0, boot);
    }
    std::vector<ExfatDirEntry> entries;
    const uint32_t bytes = uint32_t(std::min<size_t>(size, 1u << 20));
    ExfatParseDirEntries(data, bytes, entries);
    // The same again with every other sector taken as one that could not be read.
    UnreadSectors gaps;
    for (uint32_t sector = 1; sector * 512 < bytes; sector += 2) gaps.Add(sector, 1);
    ExfatParseDirEntries(data, bytes, entries, &gaps);

    static MemoryImage image;
    DiskReader* reader = image.Hold(Volume(data, size));
    if (auto part = ExfatPartInfo::Open(reader, 0, nullptr)) {
        part->BuildTree(reader, {}, false, false);
        CheckBuiltTree(*part);
    }
    return 0;
}
