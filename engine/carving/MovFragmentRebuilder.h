#pragma once
// MovFragmentRebuilder: rebuilds fragmented MOV/MP4 files from the video pieces that the MP4 block
// scanner found in raw sectors (ftyp, moov and mdat atoms, stream-analysis results and the marker
// lists of each block) and files them into a partition of their own, "视频文件". A rebuilder lives for
// one rebuild; the partition it made stays alive through whoever published it.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/ExtFindPartInfo.h"
#include "core/ScanItem.h"

class MovFragmentRebuilder {
public:
    // Told the index of the piece about to be rebuilt and the piece count; false ends the rebuild.
    using ProgressFn = std::function<bool(uint32_t index, uint32_t count)>;

    MovFragmentRebuilder();
    ~MovFragmentRebuilder();
    MovFragmentRebuilder(const MovFragmentRebuilder&) = delete;
    MovFragmentRebuilder& operator=(const MovFragmentRebuilder&) = delete;

    // Sorts the video pieces into the candidate lists; 1 when there is something to rebuild (a complete
    // moov piece and markers or stream-analysis results to place its chunks), else 0. Reads nothing
    // from the device.
    int CollectPieces(const std::vector<ScanItem>& pieces);

    // Rebuilds one file per complete moov piece into the partition; the partition's file count.
    int RebuildFiles(const ProgressFn& progress);

    // The partition of rebuilt videos; empty until CollectPieces made one.
    const std::shared_ptr<ExtFindPartInfo>& Partition() const { return m_partition; }

private:
    std::shared_ptr<ExtFindPartInfo> m_partition;
    std::vector<ScanItem> m_ftypPieces;
    std::vector<ScanItem> m_moovPieces;  // complete ones only
    std::vector<ScanItem> m_mdatPieces;
    std::vector<ScanItem> m_streamPieces;  // complete stream-analysis results
    std::vector<ScanItem> m_markerLists[3];
};
