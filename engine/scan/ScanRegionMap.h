#pragma once
// ScanRegionMap: which block of the scan region is read next, and what has been analysed.
//
// Blocks are handed out from a priority list first (blocks that structures found during the scan
// asked for), then in order through the region, unless only listed blocks are to be read. Each
// block's state moves 0 (pending) -> 1 (handed out) -> 2 (analysed); states are single atomic words
// written by the reader (0 -> 1) and the analyser (1 -> 2).

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace belkor {

class ScanRegionMap {
public:
    enum BlockState : uint32_t { kPending = 0, kTaken = 1, kDone = 2 };

    // The region [start, start + count); count 0 is the single block that holds start.
    void Setup(uint64_t start, uint64_t count);
    // The next block to read; false when none is left.
    bool NextBlock(uint64_t& lba);

    void SetBlockState(uint64_t lba, uint32_t state);
    bool IsBlockTaken(uint64_t lba) const;
    bool IsBlockDone(uint64_t lba) const;
    void RequestBlock(uint64_t lba);
    void RequestBlocks(const std::vector<uint64_t>& lbas);
    void SetListedOnly() { m_listedOnly = true; }
    bool IsListedOnly() const { return m_listedOnly; }
    void ReleaseTakenBlocks();
    uint64_t CountDoneSectors() const;
    // Distinct priority-listed blocks inside the region (the blocks a listed-only scan reads).
    uint64_t CountListedBlocks() const;
    uint64_t BlockCount() const { return m_states.size(); }

    // Save and restore: states, cursor and the aligned bounds.
    void GetState(std::vector<uint32_t>& states, uint64_t& cursor, uint64_t& start, uint64_t& end) const;
    void SetState(const std::vector<uint32_t>& states, uint64_t cursor, uint64_t start, uint64_t end);

    uint64_t AlignedStart() const { return m_alignedStart; }
    uint64_t AlignedEnd() const { return m_alignedEnd; }

private:
    bool IndexOf(uint64_t lba, size_t& index) const;
    uint32_t LoadState(size_t index) const;
    void StoreState(size_t index, uint32_t state);
    bool Inside(uint64_t lba) const {
        return m_blockSize && lba >= m_alignedStart && lba <= m_alignedEnd + m_blockSize - 1;
    }

    std::vector<uint32_t> m_states;
    uint64_t m_alignedStart = 0;
    uint64_t m_alignedEnd = 0;  // first LBA of the region's last block
    uint64_t m_cursor = 0;
    uint64_t m_blockSize = 0;
    bool m_listedOnly = false;
    std::deque<uint64_t> m_priority;
    mutable std::mutex m_mutex;
};

// First LBA of the last block of the region [start, start + count); count 0 is the block of start.
uint64_t RegionLastBlock(uint64_t start, uint64_t count);

}  // namespace belkor
