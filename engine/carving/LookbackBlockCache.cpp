/*
 * Keeps a sliding window of consecutive blocks as a ring of buffer handles and serves byte ranges
 * from it. Both Push overloads end in the one taking a handle, which extends the window or
 * restarts it and marks the joined copy stale. Read goes through Data, which returns the buffers
 * where they lie if their addresses are contiguous and otherwise fills the joined copy.
 */
#include "carving/LookbackBlockCache.h"

#include <cstring>
#include <new>

namespace belkor {

LookbackBlockCache::LookbackBlockCache(BlockPool& pool) : m_pool(&pool) {}

// Its own pool holds the window's blocks and the one being pushed.
LookbackBlockCache::LookbackBlockCache()
    : m_ownPool(std::make_unique<BlockPool>(kMaxBlocks + 1)), m_pool(m_ownPool.get()) {}

LookbackBlockCache::~LookbackBlockCache() {
    Reset();
}

void LookbackBlockCache::Reset() {
    for (BlockRef& block : m_blocks) block = BlockRef();
    // The joined array stays allocated, so a later window can reuse it.
    m_first = 0, m_count = 0, m_firstLba = 0;
    m_joinedValid = false;
}

void LookbackBlockCache::Push(uint64_t blockLba, BlockRef block, bool placed) {
    // The copying overload calls back here with a buffer of m_pool, so this branch is taken at
    // most once per block.
    if (block.Pool() != m_pool) {
        Push(blockLba, block.Data());
        return;
    }
    const bool follows = m_count != 0 && blockLba == m_firstLba + kBlockSectors * m_count;
    if (!follows) {
        Reset();
        m_firstLba = blockLba;
    } else if (m_count == kMaxBlocks) {
        DropOldest();
    }
    if (!placed) m_pool->PlaceNext(block);  // after the block pushed before it, where the pool can
    // After a drop this is the slot just emptied: with m_first 5 and m_count 11, (5 + 11) % 12 =
    // 4.
    m_blocks[(m_first + m_count) % kMaxBlocks] = std::move(block);
    ++m_count;
    m_joinedValid = false;
}

void LookbackBlockCache::Push(uint64_t blockLba, const uint8_t* data) {
    // The oldest block leaves first, so that a pool sized to the window has a buffer free.
    if (m_count == kMaxBlocks && blockLba == m_firstLba + kBlockSectors * m_count) DropOldest();
    BlockRef copy = m_pool->Take();
    std::memcpy(copy.Data(), data, kBlockBytes);
    Push(blockLba, std::move(copy));
}

// Its buffer goes back to the pool once no one else holds it.
void LookbackBlockCache::DropOldest() {
    m_blocks[m_first] = BlockRef();
    m_first = (m_first + 1) % kMaxBlocks;
    --m_count;
    // Start and count move together, so the LBA expected next is unchanged and the caller's block
    // still follows.
    m_firstLba += kBlockSectors;
    m_joinedValid = false;
}

const uint8_t* LookbackBlockCache::Data() const {
    if (m_count == 0) return nullptr;
    const uint8_t* first = m_blocks[m_first].Data();
    bool inPlace = true;
    for (uint32_t i = 1; i < m_count && inPlace; ++i)
        inPlace = m_blocks[(m_first + i) % kMaxBlocks].Data() == first + uint64_t(i) * kBlockBytes;
    if (inPlace) return first;

    if (!m_joinedValid) {
        if (!m_joined) m_joined.reset(new uint8_t[kBufferBytes]);
        for (uint32_t i = 0; i < m_count; ++i)
            std::memcpy(m_joined.get() + uint64_t(i) * kBlockBytes,
                        m_blocks[(m_first + i) % kMaxBlocks].Data(), kBlockBytes);
        // Set only after the copy, so an allocation that throws leaves the array marked stale.
        m_joinedValid = true;
    }
    return m_joined.get();
}

bool LookbackBlockCache::Read(uint64_t lba, uint32_t offset, uint32_t length, uint8_t* destination) const {
    if (m_count == 0 || lba < m_firstLba) return false;
    // Sectors touched, rounded up: offset 500 and length 20 give (520 + 511) / 512 = 2.
    const uint64_t sectors = (uint64_t(offset) + length + 511) / 512;
    const uint64_t first = lba - m_firstLba;
    if (first >= uint64_t(m_count) * kBlockSectors) return false;
    // With zero sectors the subtraction could wrap below zero, hence the test before it.
    if (sectors > 0 && first + sectors - 1 > LastLba() - m_firstLba) return false;
    std::memcpy(destination, Data() + first * 512 + offset, length);
    return true;
}

}  // namespace belkor
