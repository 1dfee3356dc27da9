/*
 * Keeps one state word per block and hands out pending blocks, from the request list first and
 * then from the cursor. Both may name the same block; the state test in NextBlock keeps it from
 * being handed out twice. The mutex covers the list and the cursor, while states are read and
 * written atomically. Setup and SetState replace the whole state vector, so neither may overlap
 * other calls.
 */
#include "scan/ScanRegionMap.h"

#include <atomic>
#include <set>

#include "core/ScanItem.h"

namespace belkor {

uint64_t RegionLastBlock(uint64_t start, uint64_t count) {
    if (count == 0) return BlockOf(start);
    // Compares before adding, so the sum cannot wrap: with start 9 below the maximum and count 20,
    // 19 > 9 and the last LBA is capped at the maximum.
    const uint64_t last = count - 1 > ~0ull - start ? ~0ull : start + count - 1;
    return BlockOf(last);
}

void ScanRegionMap::Setup(uint64_t start, uint64_t count) {
    m_blockSize = kBlockSectors;
    m_alignedStart = BlockOf(start);
    m_alignedEnd = RegionLastBlock(start, count);
    m_cursor = m_alignedStart;
    m_states.assign((m_alignedEnd - m_alignedStart) / kBlockSectors + 1, kPending);
    m_listedOnly = false;
    std::lock_guard lock(m_mutex);
    m_priority.clear();
}

bool ScanRegionMap::IndexOf(uint64_t lba, size_t& index) const {
    if (!Inside(lba)) return false;
    index = (lba - m_alignedStart) / m_blockSize;
    // SetState takes states and bounds separately, so lying inside the bounds does not prove that
    // a state exists.
    return index < m_states.size();
}

uint32_t ScanRegionMap::LoadState(size_t index) const {
    // The cast is there because atomic_ref needs a non-const word; nothing is written. Acquire
    // pairs with the release in StoreState.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(m_states[index])).load(std::memory_order_acquire);
}

void ScanRegionMap::StoreState(size_t index, uint32_t state) {
    std::atomic_ref<uint32_t>(m_states[index]).store(state, std::memory_order_release);
}

bool ScanRegionMap::NextBlock(uint64_t& lba) {
    // The cursor too: the scan's state is saved while the pass goes on.
    std::lock_guard lock(m_mutex);
    while (!m_priority.empty()) {
        const uint64_t candidate = m_priority.front();
        // Popped whatever its state, so a block listed twice is handed out once and its second
        // entry dropped.
        m_priority.pop_front();
        size_t index;
        if (IndexOf(candidate, index) && LoadState(index) == kPending) {
            StoreState(index, kTaken);
            lba = candidate;
            return true;
        }
    }
    if (m_listedOnly || !m_blockSize) return false;
    while (m_cursor <= m_alignedEnd) {
        const uint64_t candidate = m_cursor;
        // A wrapped sum would be a low LBA and keep the loop running.
        m_cursor = candidate > ~0ull - m_blockSize ? ~0ull : candidate + m_blockSize;  // ~0: past any region
        size_t index;
        if (IndexOf(candidate, index) && LoadState(index) == kPending) {
            StoreState(index, kTaken);
            lba = candidate;
            return true;
        }
    }
    return false;
}

void ScanRegionMap::SetBlockState(uint64_t lba, uint32_t state) {
    size_t index;
    if (IndexOf(lba, index)) StoreState(index, state);
}

bool ScanRegionMap::IsBlockTaken(uint64_t lba) const {
    size_t index;
    // An LBA outside the region counts as taken, and in IsBlockDone as done, since the scan will
    // not read it.
    return !IndexOf(lba, index) || LoadState(index) != kPending;
}

bool ScanRegionMap::IsBlockDone(uint64_t lba) const {
    size_t index;
    return !IndexOf(lba, index) || LoadState(index) == kDone;
}

void ScanRegionMap::RequestBlock(uint64_t lba) {
    if (!Inside(lba)) return;
    std::lock_guard lock(m_mutex);
    m_priority.push_back(BlockOf(lba));
}

void ScanRegionMap::RequestBlocks(const std::vector<uint64_t>& lbas) {
    // One lock for the whole list: NextBlock sees all of these requests or none.
    std::lock_guard lock(m_mutex);
    for (uint64_t lba : lbas)
        if (Inside(lba)) m_priority.push_back(BlockOf(lba));
}

void ScanRegionMap::ReleaseTakenBlocks() {
    for (size_t i = 0; i < m_states.size(); ++i)
        if (LoadState(i) == kTaken) StoreState(i, kPending);
}

uint64_t ScanRegionMap::CountDoneSectors() const {
    if (!m_blockSize || m_alignedEnd < m_alignedStart) return 0;
    uint64_t done = 0;
    const uint64_t blocks = (m_alignedEnd - m_alignedStart) / m_blockSize + 1;
    for (uint64_t i = 0; i < blocks; ++i)
        if (i >= m_states.size() || LoadState(i) == kDone) done += m_blockSize;
    return done;
}

uint64_t ScanRegionMap::CountListedBlocks() const {
    std::lock_guard lock(m_mutex);
    // NextBlock removes entries as it goes, so this counts what is still listed, not what was
    // requested in total.
    std::set<uint64_t> blocks(m_priority.begin(), m_priority.end());
    return blocks.size();
}

void ScanRegionMap::GetState(std::vector<uint32_t>& states, uint64_t& cursor, uint64_t& start,
                             uint64_t& end) const {
    // The reader may take a block between this copy and the cursor's, leaving it pending behind
    // the saved cursor; the snapshot code moves the cursor back to the first pending block.
    states.resize(m_states.size());
    for (size_t i = 0; i < m_states.size(); ++i) states[i] = LoadState(i);
    std::lock_guard lock(m_mutex);
    cursor = m_cursor;
    start = m_alignedStart;
    end = m_alignedEnd;
}

// The block size is not restored, so Setup must have run before.
void ScanRegionMap::SetState(const std::vector<uint32_t>& states, uint64_t cursor, uint64_t start,
                             uint64_t end) {
    m_states = states;
    std::lock_guard lock(m_mutex);
    m_cursor = cursor;
    m_alignedStart = start;
    m_alignedEnd = end;
}

}  // namespace belkor
