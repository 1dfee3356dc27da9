#include "carving/LookbackBlockCache.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace belkor {

LookbackBlockCache::LookbackBlockCache(BlockPool& pool) : m_pool(&pool) {
    ReserveView();
}

// Its own pool holds the window's blocks and the one being pushed.
LookbackBlockCache::LookbackBlockCache()
    : m_ownPool(std::make_unique<BlockPool>(kMaxBlocks + 1)), m_pool(m_ownPool.get()) {
    ReserveView();
}

// The view is address space only until buffers are mapped into it.
void LookbackBlockCache::ReserveView() {
    void* view = mmap(nullptr, kViewSlots * kBlockBytes, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (view == MAP_FAILED) throw std::bad_alloc();
    m_view = static_cast<uint8_t*>(view);
    std::fill(std::begin(m_mapped), std::end(m_mapped), kUnmapped);
}

LookbackBlockCache::~LookbackBlockCache() {
    Reset();
    munmap(m_view, kViewSlots * kBlockBytes);
}

void LookbackBlockCache::Reset() {
    for (BlockRef& block : m_blocks) block = BlockRef();
    m_first = 0, m_count = 0, m_firstLba = 0;
    m_viewFirst = 0;
}

void LookbackBlockCache::Push(uint64_t blockLba, BlockRef block) {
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
    if (m_viewFirst + m_count == kViewSlots) m_viewFirst = 0;  // the window goes back to the view's start
    m_blocks[(m_first + m_count) % kMaxBlocks] = std::move(block);
    ++m_count;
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
    m_firstLba += kBlockSectors;
    ++m_viewFirst;
}

const uint8_t* LookbackBlockCache::Data() const {
    if (m_count == 0) return nullptr;
    const uint32_t first = m_blocks[m_first].Index(), buffers = m_pool->Capacity();
    bool run = true;
    for (uint32_t i = 1; i < m_count && run; ++i)
        run = m_blocks[(m_first + i) % kMaxBlocks].Index() == (first + i) % buffers;
    if (run) return m_pool->Run(first);  // read in place

    for (uint32_t i = 0; i < m_count; ++i) {
        const uint32_t slot = m_viewFirst + i;
        const uint32_t buffer = m_blocks[(m_first + i) % kMaxBlocks].Index();
        if (m_mapped[slot] == buffer) continue;
        m_pool->MapInto(ViewSlot(slot), buffer);
        m_mapped[slot] = buffer;
    }
    return ViewSlot(m_viewFirst);
}

bool LookbackBlockCache::Read(uint64_t lba, uint32_t offset, uint32_t length, uint8_t* destination) const {
    if (m_count == 0 || lba < m_firstLba) return false;
    const uint64_t sectors = (uint64_t(offset) + length + 511) / 512;
    const uint64_t first = lba - m_firstLba;
    if (first >= uint64_t(m_count) * kBlockSectors) return false;
    if (sectors > 0 && first + sectors - 1 > LastLba() - m_firstLba) return false;
    std::memcpy(destination, Data() + first * 512 + offset, length);
    return true;
}

}  // namespace belkor
