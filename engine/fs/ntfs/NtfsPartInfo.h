#pragma once
// NtfsPartInfo: an NTFS volume of the scan. Node ids are MFT record numbers (root 5).

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/PartInfo.h"

class NtfsPartInfo : public PartInfo {
public:
    NtfsPartInfo() { kind = kPartNtfs; }

    // Opens the NTFS volume at startLba: parses the boot sector (the given copy, or the sector read
    // there) and finds the MFT's runs. Null when the volume cannot be opened.
    static std::unique_ptr<NtfsPartInfo> Open(DiskReader* reader, uint64_t startLba,
                                              const uint8_t* bootSector = nullptr);

    // Resident data is served from the node's copy, or by reading its MFT record again.
    uint32_t ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset, uint8_t* buffer,
                          uint32_t length) const override;
    bool IsSectorFree(uint64_t lba) const override;
    // Whether the sector lies in the MFT or in the mirror's copy of its first run.
    bool IsInMftZone(uint64_t lba) const;

    std::array<uint8_t, 512> bootSector{};
    std::vector<ExtentRun> mftRuns;
    uint64_t mftMirrorLba = 0;
    std::unordered_set<uint64_t> metadataSectors;
};
