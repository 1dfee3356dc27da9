#include "fs/ntfs/NtfsPartInfo.h"

#include <algorithm>
#include <cstring>

#include "core/DiskReader.h"
#include "fs/ntfs/NtfsRecord.h"

std::unique_ptr<NtfsPartInfo> NtfsPartInfo::Open(DiskReader* reader, uint64_t startLba,
                                                 const uint8_t* bootSector) {
    if (!reader) return nullptr;
    auto part = std::make_unique<NtfsPartInfo>();
    part->start = startLba;
    if (bootSector)
        std::memcpy(part->bootSector.data(), bootSector, part->bootSector.size());
    else if (!reader->ReadSectors(part->bootSector.data(), startLba, 1))
        return nullptr;

    NtfsBootInfo boot;
    if (!NtfsParseBootSector(part->bootSector.data(), startLba, boot)) return nullptr;
    part->mftMirrorLba = boot.mftMirrorLba;
    if (!NtfsReadMftRuns(reader, boot, startLba, part->mftRuns)) return nullptr;

    part->metadataSectors.insert(startLba);
    if (boot.totalSectors != 0)
        part->metadataSectors.insert(startLba + boot.totalSectors);  // backup boot sector
    return part;
}

uint32_t NtfsPartInfo::ReadFileData(DiskReader* reader, const RFileNode* node, uint64_t offset,
                                    uint8_t* buffer, uint32_t length) const {
    if (!reader || !node || !buffer || length == 0) return 0;
    if (!node->resident) return ReadRunData(reader, node, offset, buffer, length);
    if (offset >= node->size) return 0;

    auto copyOut = [&](const std::vector<uint8_t>& data) -> uint32_t {
        if (offset >= data.size()) return 0;
        const uint64_t n = std::min<uint64_t>(data.size() - offset, length);
        std::memcpy(buffer, data.data() + offset, n);
        return static_cast<uint32_t>(n);
    };

    const auto copy = node->residentData.Value();
    if (!copy->empty()) return copyOut(*copy);

    // No copy kept: read the node's MFT record again.
    const uint32_t record =
        node->recordNumber == RFileNode::kRecordIsId ? uint32_t(node->id) : uint32_t(node->recordNumber);
    NtfsBootInfo boot;
    if (!NtfsParseBootSector(bootSector.data(), start, boot)) return 0;
    NtfsFileRecord parsed;
    if (!NtfsReadMftRecord(reader, boot, start, mftRuns, record, parsed) || !parsed.resident) return 0;
    return copyOut(parsed.residentData);
}

bool NtfsPartInfo::IsInMftZone(uint64_t lba) const {
    for (const ExtentRun& run : mftRuns)
        if (!run.IsSparse() && lba >= run.lba && lba - run.lba < run.sectors) return true;
    return !mftRuns.empty() && mftMirrorLba != 0 && lba >= mftMirrorLba &&
           lba - mftMirrorLba < mftRuns.front().sectors;
}

bool NtfsPartInfo::IsSectorFree(uint64_t lba) const {
    return !IsInMftZone(lba) && !metadataSectors.count(lba);
}
