#pragma once
// LookbackBlockCache: the last analysed blocks (up to 12 consecutive ones, 96 MiB), kept so that a
// parser measuring a file across block borders reads the sectors it needs from memory instead of
// from the device again. Parsers get the cached sectors as one contiguous byte array.
//
// The blocks live in a ring of 12 slots that is mapped twice, back to back, into the address space:
// whichever slot the oldest block sits in, the blocks from it onward read as one array, and a new block
// costs one 8 MiB copy, however full the window is. Where the system cannot map the ring twice, a plain
// buffer is used whose blocks slide down when the window is full.

#include <cstdint>

#include "core/ScanItem.h"

class LookbackBlockCache {
public:
    static constexpr uint32_t kMaxBlocks = 12;
    static constexpr uint64_t kBufferBytes = kMaxBlocks * kBlockBytes;

    // Maps or allocates the window's buffer (throws std::bad_alloc when memory is short).
    LookbackBlockCache();
    ~LookbackBlockCache();
    LookbackBlockCache(const LookbackBlockCache&) = delete;
    LookbackBlockCache& operator=(const LookbackBlockCache&) = delete;

    // Empties the window (the buffer stays).
    void Reset() { m_first = 0, m_count = 0, m_firstLba = 0; }
    void Clear() { Reset(); }
    // Adds a block: appended when it follows the cached ones (the oldest leaves when 12 are held),
    // otherwise the window restarts with this block alone.
    void Push(uint64_t blockLba, const uint8_t* data);
    // Copies length bytes starting offset bytes into sector lba; false unless every sector touched
    // lies inside the window.
    bool Read(uint64_t lba, uint32_t offset, uint32_t length, uint8_t* destination) const;

    uint32_t BlockCount() const { return m_count; }
    uint64_t FirstLba() const { return m_firstLba; }
    // Last sector of the window; only meaningful while BlockCount() is not 0.
    uint64_t LastLba() const { return m_firstLba + kBlockSectors * m_count - 1; }
    // The cached sectors, FirstLba() onward, as one array of DataBytes() bytes; null while empty.
    const uint8_t* Data() const { return m_count ? Slot(m_first) : nullptr; }
    uint32_t DataBytes() const { return static_cast<uint32_t>(m_count * kBlockBytes); }
    // Whether the ring is mapped twice (a full window then never moves its blocks).
    bool IsMirrored() const { return m_mirrored; }

private:
    uint8_t* Slot(uint32_t index) const { return m_base + uint64_t(index) * kBlockBytes; }

    uint8_t* m_base = nullptr;  // kBufferBytes, or twice that when mirrored (the second half the same memory)
    bool m_mirrored = false;
    uint32_t m_first = 0;  // slot of the oldest block (always 0 when not mirrored)
    uint32_t m_count = 0;
    uint64_t m_firstLba = 0;
};
