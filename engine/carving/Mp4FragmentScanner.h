#pragma once
// Mp4FragmentScanner: the video-fragment scan of MOV/MP4 files. For every analysed block it records the
// ftyp, moov and mdat atoms it meets (a moov is read and its video sample table kept), the positions of
// three short patterns that begin video samples and of length-prefixed NAL units (with their lengths),
// and, once the block and the three after it are in the look-back cache, the chains of length-prefixed
// units that a run of large video samples forms, and where the small atoms of a moov may begin. The pieces
// are items of kind kItemVideoPiece in the scanner's own list; the post-scan video rebuild puts files back
// together from them.
//
// Memory stays bounded on any disk: a block's pattern list that is too dense to tell samples apart is
// not kept, the positions kept over a whole scan have a ceiling, and a unit-chain search that found
// nothing leaves no item behind.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/BlockAnalysers.h"
#include "core/ScanItem.h"
#include "core/VideoPieceRecords.h"

namespace belkor {

class LookbackBlockCache;

// A piece of work waiting for sectors to reach the look-back cache.
struct Mp4FragmentJob {
    static constexpr uint32_t kReadMoov = 2;
    static constexpr uint32_t kUnitChains = 4;

    uint32_t kind = 0;
    uint64_t lba = 0;     // the sector holding the moov header; the block's first sector for unit chains
    uint64_t offset = 0;  // of the moov header in its sector; 0 for unit chains
    uint32_t length = 0;  // the moov's size once known; the bytes searched for unit chains
    uint64_t wantFirstLba = 0;
    uint64_t wantLastLba = 0;
    std::shared_ptr<ScanItemDetail> detail;  // what the job produced
    size_t itemIndex = SIZE_MAX;             // the item the job completes (moov jobs)
};

// One unit of a chain: where its length prefix lies and its length with the prefix.
struct UnitChainRecord {
    uint64_t lba = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Units of 8193 to 2097151 bytes, each prefixed by its big-endian length and followed by two more such
// units, starting at `start` in [begin, end); one record per unit. True when one was recorded.
bool FindUnitChain(uint64_t baseLba, const uint8_t* begin, const uint8_t* end, uint32_t start,
                   std::vector<UnitChainRecord>& records);

// A local date and time packed into 32 bits (year - 1980 in bits 26-31, month, day, hour, minute,
// second); 0x420000 (1980-01-01) when the time cannot be converted.
uint32_t PackLocalTime(int64_t time);

// The piece record of a moov atom held whole in `atom`, found at a device byte position: its video
// sample table, coding and time. False when it has no video track of enough samples.
bool ReadMoovRecord(const std::vector<uint8_t>& atom, uint64_t position, MoovPieceRecord& moov);

class Mp4FragmentScanner final : public IMp4FragmentScanner {
public:
    static constexpr uint32_t kMoovLimit = 0x2000000;        // larger moov atoms are not read
    static constexpr uint32_t kChainBytes = 0x1fffe00;       // searched per block: 65535 sectors
    static constexpr uint32_t kChainStartLimit = 0x1000000;  // chains start in the first 16 MiB
    // A pattern list of a block longer than this (one hit every 128 bytes) is not kept.
    static constexpr uint32_t kMaxBlockPositions = 0x10000;
    // The positions kept over a whole scan, all kinds together (64 MiB of them).
    static constexpr uint64_t kMaxScanPositions = 0x1000000;

    Mp4FragmentScanner();
    ~Mp4FragmentScanner() override;

    void Reset(uint32_t scanMode, LookbackBlockCache* cache) override;
    void ScanBlock(uint64_t blockLba, const uint8_t* block) override;
    size_t PendingMoovCount() const override { return m_jobs.size(); }
    const std::vector<ScanItem>& Pieces() const override { return m_items; }
    void RestorePieces(std::vector<ScanItem> pieces) override;
    void Finish() override;

    // One byte offset of a block: an ftyp, moov or mdat atom starting there becomes a piece.
    void CheckAtomAt(uint64_t blockLba, const uint8_t* block, uint32_t offset);
    // Reads the job's moov out of data (dataBytes / 512 sectors from firstLba): Complete with the detail
    // set, NeedMore with the window set, or Invalid.
    ParseStatus ReadMoov(Mp4FragmentJob& job, uint64_t firstLba, const uint8_t* data, uint32_t dataBytes);
    // Looks for unit chains in the cached sectors of the job; with `partial` (the scan has ended) in as
    // many of them as the cache holds.
    ParseStatus RunUnitChainJob(Mp4FragmentJob& job, bool partial = false);
    // Runs the jobs whose sectors are in the cache and drops those the cache has moved past.
    void ResumeMoovJobs();

    uint64_t KeptPositions() const { return m_keptPositions; }

private:
    struct BlockStarts {
        uint64_t lba = UINT64_MAX;
        std::vector<uint32_t> offsets;
    };
    // A block's scan notes where a unit length may begin (a chain start must), for the two chain
    // searches that later cover the block. A block with more of them than this keeps none, and the
    // searches test its every offset.
    static constexpr uint32_t kMaxBlockCandidates = 1u << 18;
    // A search runs once its four blocks are in; the blocks scanned meanwhile keep theirs too.
    static constexpr uint32_t kCandidateBlocks = 8;
    // The offsets a block's scan noted with the big-endian values there (0 for the last three offsets,
    // whose values end in the next block), and a bit map of the offsets folded onto kNotedMapBits bits
    // (the bit of offset o is o % kNotedMapBits): a clear bit rules an offset out. The searches run when
    // the block has long left the processor's caches; these answer them without reading it again.
    static constexpr uint32_t kNotedMapBits = 1u << 18;
    struct NotedOffsets {
        uint64_t lba = UINT64_MAX;  // UINT64_MAX: none, or too many to keep
        std::vector<uint32_t> offsets, values;
        std::vector<uint64_t> map;
        bool MayHold(uint32_t o) const { return map[o % kNotedMapBits / 64] >> (o % 64) & 1; }
    };

    void FinishJob(const Mp4FragmentJob& job, ParseStatus status);
    const std::vector<uint32_t>& BlockChainStarts(uint64_t blockLba, const uint8_t* data, uint64_t total);
    // Kind 10: where length-prefixed NAL units may begin in the block, with their lengths (found by the
    // block's scan).
    void KeepNalUnits(uint64_t blockLba);
    std::shared_ptr<ScanItemDetail> KeepPositions(std::vector<uint32_t>& positions, uint32_t minCount);

    uint32_t m_enabled = 0;
    LookbackBlockCache* m_cache = nullptr;
    std::vector<Mp4FragmentJob> m_jobs;
    std::vector<ScanItem> m_items;
    uint64_t m_keptPositions = 0;
    std::vector<uint8_t> m_moovCopy;
    std::vector<uint64_t> m_usedOffsets;  // bit map of chain offsets already taken
    std::vector<uint32_t> m_lists[4];
    std::vector<uint32_t> m_starts;  // of the search running
    BlockStarts m_blockStarts[2];    // the chain starts of the last two blocks searched
    uint32_t m_nextBlockStarts = 0;
    NotedOffsets m_candidates[kCandidateBlocks];  // noted by the last blocks' scans, a ring
    uint32_t m_nextCandidates = 0;
    std::vector<uint32_t> m_nalPositions, m_nalLengths;
};

}  // namespace belkor
