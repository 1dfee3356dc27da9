#pragma once
// LookbackBlockCache: the last analysed blocks (up to 12 consecutive ones, 96 MiB), kept so that a
// parser measuring a file across block borders reads the sectors it needs from memory instead of
// from the device again.

#include <cstdint>
#include <memory>

class LookbackBlockCache {
public:
    static constexpr uint32_t kMaxBlocks = 12;

    // Allocates the window's buffer (throws when memory is short).
    LookbackBlockCache();

    void Clear() { m_count = 0; }
    // Adds a block: appended when it follows the cached ones (the oldest leaves when 12 are held),
    // otherwise the window restarts with this block alone.
    void Push(uint64_t blockLba, const uint8_t* data);
    // Copies length bytes starting offset bytes into sector lba; false unless every sector touched
    // lies inside the window.
    bool Read(uint64_t lba, uint32_t offset, uint32_t length, uint8_t* destination) const;

    uint32_t BlockCount() const { return m_count; }
    uint64_t FirstLba() const { return m_firstLba; }
    // Last sector of the window; only meaningful while BlockCount() is not 0.
    uint64_t LastLba() const;

private:
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_first = 0;  // ring position of the oldest block
    uint32_t m_count = 0;
    uint64_t m_firstLba = 0;
};
