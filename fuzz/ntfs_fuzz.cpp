// NTFS boot sectors, MFT records (after their update-sequence fix-up) and data runs from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ntfs/NtfsRecord.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NtfsBootInfo boot;
    NtfsParseBootSector(data, size, 0, boot);
    std::vector<uint8_t> record(data, data + size);
    NtfsApplyFixup(record.data(), record.size());
    for (uint32_t sectorsPerCluster : {1u, 8u}) {
        NtfsFileRecord parsed;
        NtfsParseMftRecord(record.data(), record.size(), 0, sectorsPerCluster, parsed);
        std::vector<ExtentRun> runs;
        NtfsDecodeDataRuns(data, size, 2048, sectorsPerCluster, runs);
    }
    return 0;
}
