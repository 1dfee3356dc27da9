#pragma once
// MovFragmentRebuilder: rebuilds fragmented MOV/MP4 files from the video pieces that the MP4 fragment
// scanner found in raw sectors (ftyp, moov and mdat atoms, and the positions on the device where video
// samples can begin) and files them into a partition of their own, "视频文件", under a folder "MOV".
//
// A moov atom tells at which file offset each video sample lay. Sliding that pattern over a list of
// candidate positions until an anchor sample and the three after it fall on candidates at exactly the
// moov's distances places the samples on the device; wherever the distance between two placed samples
// differs from the moov's, the file breaks there, and the stretches between breaks become the file's
// extent runs. A rebuilder lives for one rebuild; the partition it made stays alive through whoever
// published it.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "belkor/RFileNode.h"
#include "core/ExtFindPartInfo.h"
#include "core/ScanItem.h"
#include "core/VideoPieceRecords.h"

class MovFragmentRebuilder {
public:
    // Told the index of the moov piece about to be rebuilt and the piece count; false ends the rebuild.
    using ProgressFn = std::function<bool(uint32_t index, uint32_t count)>;

    static constexpr uint32_t kRootId = 5;
    static constexpr uint32_t kLostFolderId = 4;
    static constexpr uint32_t kMovFolderId = 67;
    static constexpr uint32_t kMovTypeId = 67;

    MovFragmentRebuilder();
    ~MovFragmentRebuilder();
    MovFragmentRebuilder(const MovFragmentRebuilder&) = delete;
    MovFragmentRebuilder& operator=(const MovFragmentRebuilder&) = delete;

    // Sorts the video pieces into ftyp, moov and mdat lists and the four candidate lists and makes the
    // partition; 1 when there is something to rebuild (a read moov and at least one candidate), else 0.
    // Reads nothing from the device.
    int CollectPieces(const std::vector<ScanItem>& pieces);

    // Rebuilds one file per moov piece that can be placed; the partition's file count.
    int RebuildFiles(const ProgressFn& progress);

    // The partition of rebuilt videos; empty until CollectPieces made one.
    const std::shared_ptr<ExtFindPartInfo>& Partition() const { return m_partition; }

private:
    bool RebuildOne(const ScanItem& moov);
    std::wstring UniqueName(uint32_t packedTime, uint64_t firstLba);

    std::shared_ptr<ExtFindPartInfo> m_partition;
    std::vector<ScanItem> m_ftypPieces;
    std::vector<ScanItem> m_moovPieces;  // read ones only
    std::vector<ScanItem> m_mdatPieces;
    // Candidate positions (device byte positions, ascending, unique) of the piece kinds 4, 5, 6 and 7.
    std::vector<uint64_t> m_positions[4];
    uint32_t m_videoFolderId = 0;
    std::set<std::wstring> m_names;
};

// The steps of a rebuild, for tests.
namespace movrebuild {

// Every position of the items' position lists (item LBA × 512 + value), sorted, without duplicates.
bool CollectMarkerPositions(const std::vector<ScanItem>& items, std::vector<uint64_t>& out);
// Places the samples of offsets A on candidate positions P: L gets a device position for every sample.
bool LocateSamples(const std::vector<uint64_t>& A, const std::vector<uint64_t>& P, std::vector<uint64_t>& L);
bool LocateSampleRun(const std::vector<uint64_t>& A, const std::vector<uint64_t>& P,
                     std::vector<uint64_t>& L);
// Removes from P every position that L holds.
void RemoveUsedPositions(std::vector<uint64_t>& P, const std::vector<uint64_t>& L);
// The ftyp and mdat pieces of the file whose first sample lies at L0 (file offset A0).
bool MatchMoovStart(const std::vector<ScanItem>& ftyps, const std::vector<ScanItem>& mdats,
                    const ScanItem& moov, uint64_t A0, uint64_t L0, uint32_t& ftypIndex, uint32_t& mdatIndex);
// The extent runs of the file and its length in bytes; false when no consistent set of runs results.
bool BuildMovRuns(const ScanItem& ftyp, const ScanItem& moov, const ScanItem& mdat,
                  const std::vector<uint64_t>& A, const std::vector<uint64_t>& L,
                  std::vector<ExtentRun>& runs, uint64_t& fileLength);
// The order of the moov pieces: by their last sample offset, those without samples first.
bool MoovPieceLess(const ScanItem& a, const ScanItem& b);
uint32_t LastSampleOffset(const ScanItem& moov);
// The Unix time of a packed local time.
uint32_t PackedTimeToUnix(uint32_t packed);

}  // namespace movrebuild
