// Saves a scan of 1,000,000 items into the scan progress files and reads the data file back, and
// compares the times with a reference measured in the same run: writing the same bytes with plain
// fwrite (flushed to the disk as the save is) and reading them back with fread.
//
//   progress_file_bench [items] [passes] [folder]     default 1000000 items, best of 3 passes, $TMPDIR
//
// The items are a scan's mix: carved files (one in ten with document metadata), MFT record briefs,
// INDX records, FAT directory sectors and now and then a boot sector copy, 50 to a block.

#include <belkor/FileTypes.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "fs/DirSectorTests.h"
#include "scan/DiskRecoveryEngine.h"
#include "scan/ScanState.h"
#include "scan/progress/ProgressFileReader.h"
#include "scan/progress/ProgressIndex.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The table is filled in blocks of this many items, and MakeItem derives both an item's place and
// its kind from it. The last slot lies 49 * 300 + 8 = 14,708 sectors into its block, so
// kBlockSectors must be larger or items would spill into the next one.
constexpr uint32_t kItemsPerBlock = 50;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Hangs a typed detail on an item; T picks the detail class, so the value must have exactly the
// type meant to be saved.
template <typename T>
void Attach(ScanItem& item, T value) {
    item.detail = std::make_shared<ScanItemDetailOf<T>>(std::move(value));
}

// Everything follows from the index, so equal counts give equal items in every run. Of 50 slots, 0
// to 29 are carved files, 30 to 39 MFT briefs, 40 to 44 INDX records, and the rest FAT sectors or
// a boot sector copy.
ScanItem MakeItem(uint32_t i) {
    ScanItem item;
    const uint32_t slot = i % kItemsPerBlock;
    item.lba = uint64_t(i / kItemsPerBlock) * kBlockSectors + slot * 300 + 8;
    if (slot < 30) {
        item.kind = kItemCarvedFile;
        item.code = 46;
        item.status = slot % 3 == 0 ? kParseComplete : kParseUnmeasured;
        item.size = 64 * 1024;
        if (slot % 10 == 0) {
            _FILE_CREATE_INFO info{};
            // Only the 12 characters are copied, without a terminator; the zeroed struct supplies
            // it.
            std::copy_n(u"Camera maker", 12, info.Author);
            std::copy_n(u"2021:03:04", 10, info.Date);
            Attach(item, info);
        }
    } else if (slot < 40) {
        item.kind = kItemStructure;
        item.code = kStructMftRecord;
        MftRecordBrief brief;
        brief.recordNumber = i;
        brief.parentRecordNumber = 5;
        brief.name = u"IMG_0001.JPG";
        brief.mappingPairs = {0x31, 0x10, 0x00, 0x20, 0x01, 0x00};
        brief.dataSize = 4000000;
        brief.allocatedSize = 4096 * 1000;
        brief.flags = MftRecordBrief::kInUse;
        Attach(item, std::move(brief));
    } else if (slot < 45) {
        item.kind = kItemStructure;
        item.code = kStructIndxRecord;
        item.value = 5;
    } else if (slot < 49 || i % (5 * kItemsPerBlock) != 49) {
        item.kind = kItemStructure;
        item.code = kStructFatDirSector;
        FatDirSectorInfo info;
        info.minCluster = 3;
        info.maxCluster = 90;
        info.shortCount = 12;
        Attach(item, info);
    } else {
        item.kind = kItemStructure;
        item.code = kStructNtfsBoot;
        SectorCopy sector{};
        sector[510] = 0x55;
        sector[511] = 0xAA;
        Attach(item, sector);
    }
    return item;
}

// The reference: the same bytes through stdio, written, flushed to the disk, and read back.
void Reference(const std::vector<uint8_t>& bytes, const std::string& path, double& write, double& read) {
    auto t0 = Clock::now();
    FILE* out = std::fopen(path.c_str(), "wb");
    // The order matters: fflush hands stdio's buffer to the system and fsync then waits for the
    // disk, so without the first, fsync could miss bytes still held in the process. A failure ends
    // the program, so the caller gets two valid times or none.
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0 ||
        fsync(fileno(out)) != 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "reference write failed\n");
        std::exit(1);
    }
    auto t1 = Clock::now();
    // Allocating the buffer falls within the read time, as a load also has to make room for what
    // it reads.
    std::vector<uint8_t> back(bytes.size());
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in || std::fread(back.data(), 1, back.size(), in) != back.size()) {
        std::fprintf(stderr, "reference read failed\n");
        std::exit(1);
    }
    std::fclose(in);
    auto t2 = Clock::now();
    write = Seconds(t0, t1);
    read = Seconds(t1, t2);
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t count = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 0)) : 1000000;
    // Text that is not a number gives 0, which is raised to one pass, so the best times below are
    // always measured ones.
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* tmp = std::getenv("TMPDIR");
    // The bench works in a subfolder of its own even when a folder is given, because the whole of
    // it is deleted at the end.
    const fs::path folder =
        fs::path(argc > 3 ? argv[3] : (tmp && *tmp ? tmp : "/tmp")) / "corvane-progress-bench";
    fs::create_directories(folder);

    // An engine that is not running, whose item table holds the scan's items (50 to a block).
    const uint64_t blocks = (count + kItemsPerBlock - 1) / kItemsPerBlock;
    ScanInput input;
    input.m_strDiskSymlink = L"/dev/bench";
    input.m_nSectorCount = blocks * kBlockSectors;
    DiskRecoveryEngine engine(input);
    engine.RegionMap().Setup(0, input.m_nSectorCount);
    engine.ItemTable().Setup(0, input.m_nSectorCount);
    {
        std::vector<ScanItem> list;
        for (uint32_t i = 0; i < count; ++i) {
            list.push_back(MakeItem(i));
            // The second condition hands over a last block with fewer than 50 items; with 101
            // items the lists hold 50, 50 and 1.
            if (list.size() == kItemsPerBlock || i + 1 == count) {
                // The block number is taken before the list is moved away, and clear() then brings
                // the moved-from vector back to a known empty state.
                const uint64_t block = BlockOf(list.front().lba);
                engine.ItemTable().SetBlockItems(block, std::move(list));
                list.clear();
            }
        }
    }
    std::vector<uint32_t> states(blocks, 2);
    engine.RegionMap().SetState(states, blocks * kBlockSectors, 0, (blocks - 1) * kBlockSectors);

    double bestSave = 1e30, bestLoad = 1e30, bestRefWrite = 1e30, bestRefRead = 1e30;
    uint64_t fileBytes = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // Done before the clock starts, so each pass saves into a folder without the previous
        // pass's files; removing an absent file is no error.
        fs::remove(folder / "Save.dat");
        fs::remove(folder / "ScanSave.idx");
        auto t0 = Clock::now();
        if (!engine.SaveScanProgress(ScanStateRefs(engine), folder.wstring(), L"Save.dat", L"ScanSave.idx")) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
        auto t1 = Clock::now();
        ScanProgressSnapshot snapshot;
        // The item count is checked too, so a load that brings back only part of the scan is not
        // timed as a success.
        if (!ReadScanProgressDataFile(folder.wstring(), L"Save.dat", snapshot, 0) ||
            snapshot.items.size() != count) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
        auto t2 = Clock::now();
        bestSave = std::min(bestSave, Seconds(t0, t1));
        bestLoad = std::min(bestLoad, Seconds(t1, t2));

        // Read outside the timed spans, to give the reference the very bytes the save wrote. Only
        // the data file is taken, so the index adds nothing to the size or to the reference.
        std::FILE* f = std::fopen((folder / "Save.dat").c_str(), "rb");
        std::vector<uint8_t> bytes(fs::file_size(folder / "Save.dat"));
        if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
        std::fclose(f);
        fileBytes = bytes.size();
        double write, read;
        Reference(bytes, (folder / "reference.bin").string(), write, read);
        // Each of the four bests is kept on its own, so they may come from different passes.
        bestRefWrite = std::min(bestRefWrite, write);
        bestRefRead = std::min(bestRefRead, read);
    }
    fs::remove_all(folder);

    std::printf("items %u, data file %.1f MiB (%.1f bytes per item), best of %d passes\n", count,
                fileBytes / 1048576.0, double(fileBytes) / count, passes);
    // A ratio above 1 means slower than plain stdio: 0.5 s against 0.25 s prints 2.00. The MiB/s
    // figure is the save's own, not the reference's.
    std::printf("save  %8.3f s   reference fwrite+fsync %8.3f s   ratio %5.2f   %6.1f MiB/s\n", bestSave,
                bestRefWrite, bestSave / bestRefWrite, fileBytes / 1048576.0 / bestSave);
    std::printf("load  %8.3f s   reference fread        %8.3f s   ratio %5.2f   %6.1f MiB/s\n", bestLoad,
                bestRefRead, bestLoad / bestRefRead, fileBytes / 1048576.0 / bestLoad);
    return 0;
}
