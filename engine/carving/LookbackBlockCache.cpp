#include "carving/LookbackBlockCache.h"

#include <algorithm>
#include <cstring>

#include "core/scan/ScanItem.h"

LookbackBlockCache::LookbackBlockCache() : m_buffer(new uint8_t[kMaxBlocks * kBlockBytes]) {}

uint64_t LookbackBlockCache::LastLba() const {
    return m_firstLba + kBlockSectors * m_count - 1;
}

void LookbackBlockCache::Push(uint64_t blockLba, const uint8_t* data) {
    const bool follows = m_count != 0 && blockLba == m_firstLba + kBlockSectors * m_count;
    if (!follows) {
        m_first = 0;
        m_count = 0;
        m_firstLba = blockLba;
    } else if (m_count == kMaxBlocks) {
        m_first = (m_first + 1) % kMaxBlocks;  // the oldest block leaves
        --m_count;
        m_firstLba += kBlockSectors;
    }
    const uint32_t slot = (m_first + m_count) % kMaxBlocks;
    std::memcpy(m_buffer.get() + uint64_t(slot) * kBlockBytes, data, kBlockBytes);
    ++m_count;
}

bool LookbackBlockCache::Read(uint64_t lba, uint32_t offset, uint32_t length, uint8_t* destination) const {
    if (m_count == 0 || lba < m_firstLba) return false;
    const uint64_t sectors = std::max<uint64_t>((uint64_t(offset) + length + 511) / 512, 1);
    if (lba - m_firstLba + sectors - 1 > LastLba() - m_firstLba) return false;

    // The window is a ring of blocks: copy block by block.
    uint64_t pos = (lba - m_firstLba) * 512 + offset;
    uint64_t left = length;
    while (left > 0) {
        const uint64_t block = pos / kBlockBytes;
        const uint64_t within = pos % kBlockBytes;
        const uint64_t take = std::min(left, kBlockBytes - within);
        const uint32_t slot = (m_first + static_cast<uint32_t>(block)) % kMaxBlocks;
        std::memcpy(destination, m_buffer.get() + uint64_t(slot) * kBlockBytes + within, take);
        destination += take;
        pos += take;
        left -= take;
    }
    return true;
}
