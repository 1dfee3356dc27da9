// NTFS journal pages and log records from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ntfs/NtfsLogReplay.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The geometry is set by hand, so that the whole input goes to the journal code. Its fields
    // must agree with each other: 8 sectors of 512 bytes make the 4096-byte cluster.
    NtfsBootInfo boot;
    boot.bytesPerSector = 512;
    boot.sectorsPerCluster = 8;
    boot.bytesPerCluster = 4096;
    boot.totalSectors = 1 << 20;
    boot.mftLba = 32;
    boot.fileRecordSize = 1024;
    boot.indexBlockSize = 4096;
    std::vector<NtfsLogRecordEntry> entries;
    NtfsReadLogPages(data, size, entries);
    const std::vector<ExtentRun> bitmapRuns{{100, 8}};
    // Only input that passes the header test reaches the two single-record calls; the page reader
    // above and the replay below take every input.
    if (NtfsIsLogRecordHeader(data, size)) {
        NtfsLogOperation op;
        NtfsDecodeLogRecord(data, size, boot, 0, bitmapRuns, op);
        NtfsLogChainCheck(data, size, 0, 0, 3);
    }
    std::vector<NtfsFileRecord> records;
    NtfsReplayLogRecords(data, size, boot, 0, records, bitmapRuns);
    return 0;
}
