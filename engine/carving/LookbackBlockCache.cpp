#include "carving/LookbackBlockCache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace {

// The ring mapped twice into one reservation of 2 × kBufferBytes; null when the system refuses.
uint8_t* MapMirroredRing() {
    const size_t bytes = LookbackBlockCache::kBufferBytes;
    const int fd = memfd_create("corvane-lookback", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    uint8_t* base = nullptr;
    if (ftruncate(fd, off_t(bytes)) == 0) {
        void* reserved =
            mmap(nullptr, 2 * bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved != MAP_FAILED) {
            auto* r = static_cast<uint8_t*>(reserved);
            if (mmap(r, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED &&
                mmap(r + bytes, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED)
                base = r;
            else
                munmap(reserved, 2 * bytes);
        }
    }
    close(fd);  // the mappings keep the memory
    return base;
}

}  // namespace

LookbackBlockCache::LookbackBlockCache() {
    m_base = MapMirroredRing();
    m_mirrored = m_base != nullptr;
    if (!m_base) {
        void* plain = mmap(nullptr, kBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (plain == MAP_FAILED) throw std::bad_alloc();
        m_base = static_cast<uint8_t*>(plain);
    }
}

LookbackBlockCache::~LookbackBlockCache() {
    munmap(m_base, m_mirrored ? 2 * kBufferBytes : kBufferBytes);
}

void LookbackBlockCache::Push(uint64_t blockLba, const uint8_t* data) {
    const bool follows = m_count != 0 && blockLba == m_firstLba + kBlockSectors * m_count;
    if (!follows) {
        m_first = 0;
        m_count = 0;
        m_firstLba = blockLba;
    } else if (m_count == kMaxBlocks) {
        // The oldest block leaves: the ring's start moves on, or a plain buffer's blocks slide down.
        if (m_mirrored)
            m_first = (m_first + 1) % kMaxBlocks;
        else
            std::memmove(m_base, m_base + kBlockBytes, (kMaxBlocks - 1) * kBlockBytes);
        --m_count;
        m_firstLba += kBlockSectors;
    }
    std::memcpy(Slot((m_first + m_count) % kMaxBlocks), data, kBlockBytes);
    ++m_count;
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
