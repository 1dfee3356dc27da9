#include "carving/Mp4FragmentScanner.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "carving/FlaggedOffsets.h"
#include "carving/IParseFile.h"
#include "carving/LookbackBlockCache.h"
#include "carving/QtAtoms.h"
#include "carving/VideoSampleBytes.h"
#include "core/CountedBlobs.h"
#include "core/VideoPieceRecords.h"

namespace belkor {

namespace {

constexpr uint32_t kMinUnit = 8193;
constexpr uint32_t kMaxUnit = 2097151;
constexpr uint32_t kMinChainUnits = 5;
constexpr uint32_t kMinMoovSamples = 5;

// Where an ftyp, moov or mdat atom may begin: its type, four bytes on, begins "ft", "mo" or "md" (a byte
// of 0xFF each); p[0..20] readable.
inline __m128i AtomLanes(const uint8_t* p) {
    const __m128i b4 = Load16(p + 4), b5 = Load16(p + 5);
    return _mm_or_si128(_mm_and_si128(Is(b4, 'f'), Is(b5, 't')),
                        _mm_and_si128(Is(b4, 'm'), _mm_or_si128(Is(b5, 'o'), Is(b5, 'd'))));
}
// Where two zero bytes begin (a start code 00 00 01, a value 00 00 00 then 2, 32, 36 or 40, or the size
// of an atom under 64 KiB), or an atom, in the low sixteen bits; in the high ones, where a unit length
// (8193 to 2097151, big-endian) may begin: a zero byte, then a byte of at most 0x1F, and not a zero byte
// followed by one below 0x20. p[0..20] readable.
inline uint32_t PatternAndUnitBits(const uint8_t* p) {
    const __m128i b0 = Load16(p), b1 = Load16(p + 1), b2 = Load16(p + 2);
    const __m128i zero0 = Is(b0, 0), zero1 = Is(b1, 0);
    const __m128i pattern = _mm_and_si128(zero0, zero1);
    const __m128i small = _mm_andnot_si128(AtLeast(b2, 0x20), zero1);
    const __m128i unit = _mm_andnot_si128(small, _mm_and_si128(zero0, AtMost(b1, 0x1F)));
    return Bits(_mm_or_si128(pattern, AtomLanes(p))) | Bits(unit) << 16;
}
// Those two, and in bits 32 to 47 where a NAL unit length may begin (NalUnitLengthBits).
inline uint64_t BlockScanBits(const uint8_t* p) {
    return PatternAndUnitBits(p) | uint64_t(NalUnitLengthBits(p)) << 32;
}
// Where BlockScanBits may flag an offset (a byte of 0xFF each): an atom, or a zero byte followed by one
// below 0x40, as each of its other tests needs. Few rounds of other data pass this.
inline __m128i BlockScanLanes(const uint8_t* p) {
    return _mm_or_si128(AtomLanes(p), NalUnitLengthLanes(p));
}
// The unit-length half alone, and its first part; p[0..17] readable.
inline __m128i UnitLengthLanes(const uint8_t* p) {
    return _mm_and_si128(Is(Load16(p), 0), AtMost(Load16(p + 1), 0x1F));
}
inline uint32_t UnitLengthBits(const uint8_t* p) {
    const __m128i small = _mm_andnot_si128(AtLeast(Load16(p + 2), 0x20), Is(Load16(p + 1), 0));
    return Bits(_mm_andnot_si128(small, UnitLengthLanes(p)));
}

// Whether the sector at p holds only zeros.
bool IsZeroSector(const uint8_t* p) {
    for (uint32_t i = 0; i < 512; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(Load16(p + i), Load16(p + i + 16)),
                                         _mm_or_si128(Load16(p + i + 32), Load16(p + i + 48)));
        if (Bits(Is(any, 0)) != 0xFFFF) return false;
    }
    return true;
}

bool IsUnitLength(uint32_t v) {
    return v >= kMinUnit && v <= kMaxUnit;
}

// Whether `units` units follow one another from offset q, each prefix inside the `total` bytes at begin.
bool UnitsFollow(const uint8_t* begin, uint64_t total, uint64_t q, uint32_t units) {
    for (uint32_t k = 0; k < units; ++k) {
        if (q > total || total - q < 4) return false;
        const uint32_t length = ReadBe32(begin + q);
        if (!IsUnitLength(length)) return false;
        q += 4 + length;
    }
    return true;
}

// Whether FindUnitChain records a chain of at least kMinChainUnits units from offset o of the `total`
// bytes at begin (each unit it records has two more after it).
bool IsChainStart(const uint8_t* begin, uint64_t total, uint32_t o) {
    return UnitsFollow(begin, total, o, kMinChainUnits + 2);
}

// The offsets in [from, to) of the `total` bytes at begin that are chain starts, in ascending order.
void FindChainStarts(const uint8_t* begin, uint64_t total, uint32_t from, uint32_t to,
                     std::vector<uint32_t>& out) {
    const auto look = [&](uint32_t o) {
        if (IsChainStart(begin, total, o)) out.push_back(o);
    };
    // A round's last test reads 18 bytes from its last sixteen offsets.
    const uint32_t rounds = uint32_t(std::min<uint64_t>(to, total >= 16 ? total - 16 : 0));
    for (uint32_t o = LookAtFlagged(begin, from, rounds, UnitLengthLanes, UnitLengthBits, look); o < to; ++o)
        look(o);
}

ScanItem VideoItem(uint32_t kind, uint64_t lba, uint64_t size, uint8_t status,
                   std::shared_ptr<ScanItemDetail> detail = nullptr) {
    ScanItem item;
    item.kind = kItemVideoPiece;
    item.code = kind;
    item.lba = lba;
    item.size = size;
    item.status = status;
    item.detail = std::move(detail);
    return item;
}

}  // namespace

bool FindUnitChain(uint64_t baseLba, const uint8_t* begin, const uint8_t* end, uint32_t start,
                   std::vector<UnitChainRecord>& records) {
    if (!begin || end <= begin) return false;
    const uint64_t total = uint64_t(end - begin);
    const size_t before = records.size();
    // A prefix counts only when its four bytes lie inside the range.
    auto unitAt = [&](uint64_t q, uint32_t& length) {
        if (q > total || total - q < 4) return false;
        length = ReadBe32(begin + q);
        return IsUnitLength(length);
    };
    uint64_t q = start;
    uint32_t l1 = 0, l2 = 0, l3 = 0;
    while (q < total) {
        if (!unitAt(q, l1)) break;
        const uint64_t q2 = q + 4 + l1;
        if (!unitAt(q2, l2)) break;
        if (!unitAt(q2 + 4 + l2, l3)) break;
        records.push_back({baseLba + q / 512, uint32_t(q % 512), l1 + 4});
        q = q2;
    }
    return records.size() > before;
}

uint32_t PackLocalTime(int64_t time) {
    constexpr uint32_t kUnknown = MoovPieceRecord::kUnknownTime;
    const time_t t = static_cast<time_t>(time);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return kUnknown;
    const int64_t year = std::max<int64_t>(int64_t(tm.tm_year) + 1900, 1980);
    uint32_t month = uint32_t(tm.tm_mon + 1);
    if (month < 1 || month > 12) month = 1;
    uint32_t day = uint32_t(tm.tm_mday);
    if (day < 1 || day > 31) day = 1;
    const uint32_t hour = std::min(uint32_t(tm.tm_hour), 23u), minute = std::min(uint32_t(tm.tm_min), 59u),
                   second = std::min(uint32_t(tm.tm_sec), 59u);
    return uint32_t((year + 4) % 64) << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second;
}

Mp4FragmentScanner::Mp4FragmentScanner() = default;
Mp4FragmentScanner::~Mp4FragmentScanner() = default;

void Mp4FragmentScanner::Reset(uint32_t scanMode, LookbackBlockCache* cache) {
    m_enabled = scanMode;
    m_cache = cache;
    m_jobs.clear();
    m_items.clear();
    m_keptPositions = 0;
    for (BlockStarts& known : m_blockStarts) known.lba = UINT64_MAX;
    for (NotedOffsets& noted : m_candidates) noted.lba = UINT64_MAX;
}

void Mp4FragmentScanner::RestorePieces(std::vector<ScanItem> pieces) {
    // The positions they keep count towards the scan's ceiling, as if this scan had kept them.
    for (const ScanItem& piece : pieces)
        if (const auto* list = dynamic_cast<const CountedU32BlobList*>(piece.detail.get()))
            for (const auto& blob : list->blobs)
                if (blob) m_keptPositions += blob->values.size();
    m_items.insert(m_items.end(), std::make_move_iterator(pieces.begin()),
                   std::make_move_iterator(pieces.end()));
}

std::shared_ptr<ScanItemDetail> Mp4FragmentScanner::KeepPositions(std::vector<uint32_t>& positions,
                                                                  uint32_t minCount) {
    if (positions.empty() || positions.size() > kMaxBlockPositions ||
        m_keptPositions + positions.size() > kMaxScanPositions)
        return nullptr;
    std::shared_ptr<CountedU32BlobList> list;
    AppendU64ToGrowArray(list, MakeCountedU32Blob(positions, minCount));
    if (list) m_keptPositions += positions.size();
    return list;
}

void Mp4FragmentScanner::KeepNalUnits(uint64_t blockLba) {
    const size_t count = m_nalPositions.size();
    if (count == 0 || count > kMaxBlockPositions || m_keptPositions + 2 * count > kMaxScanPositions) return;
    std::shared_ptr<CountedU32BlobList> list;
    AppendU64ToGrowArray(list, MakeCountedU32Blob(m_nalPositions, 1));
    AppendU64ToGrowArray(list, MakeCountedU32Blob(m_nalLengths, 1));
    m_keptPositions += 2 * count;
    m_items.push_back(VideoItem(kVideoNalUnits, blockLba, 0, kParseComplete, std::move(list)));
}

void Mp4FragmentScanner::ScanBlock(uint64_t blockLba, const uint8_t* block) {
    if (!m_enabled || !block) return;
    std::vector<uint32_t>& valuesA = m_lists[0];     // 32, 36 or 40 at a multiple of 4
    std::vector<uint32_t>& valuesB = m_lists[1];     // 2
    std::vector<uint32_t>& startCodes = m_lists[2];  // 00 00 01
    std::vector<uint32_t>& atomHeaders = m_lists[3];
    for (auto& list : m_lists) list.clear();

    constexpr uint32_t kLast = uint32_t(kBlockBytes) - 4;
    const auto lookAt = [&](uint32_t o) {
        const uint8_t* p = block + o;
        if (p[0] == 0 && p[1] == 0) {
            if (p[2] == 1) {
                startCodes.push_back(o);
            } else if (p[2] == 0) {
                if (p[3] == 2)
                    valuesB.push_back(o);
                else if ((o & 3) == 0 && (p[3] == 32 || p[3] == 36 || p[3] == 40))
                    valuesA.push_back(o);
            }
            // The atoms inside a moov are small: where one may begin, a moov cut in two finds its rest.
            if (o <= kBlockBytes - 8 && ReadBe32(p) >= 8 && IsQtAtomType(ReadBe32(p + 4)))
                atomHeaders.push_back(o);
        }
        if (o <= kBlockBytes - 8 && (p[4] == 'f' || p[4] == 'm')) CheckAtomAt(blockLba, block, o);
    };
    // The same pass notes where a unit length may begin, for the chain searches that cover the block
    // later: they test only those offsets. A round's last test reads 21 bytes from its last sixteen
    // offsets; the offsets after the last round are all noted.
    NotedOffsets& candidates = m_candidates[m_nextCandidates];
    m_nextCandidates = (m_nextCandidates + 1) % kCandidateBlocks;
    candidates.lba = blockLba;
    candidates.offsets.clear();
    candidates.values.clear();
    candidates.map.assign(kNotedMapBits / 64, 0);
    const auto note = [&](uint32_t o) {
        if (candidates.offsets.size() == kMaxBlockCandidates) return;
        candidates.offsets.push_back(o);
        candidates.values.push_back(o <= kLast ? ReadBe32(block + o) : 0);
        candidates.map[o % kNotedMapBits / 64] |= uint64_t(1) << (o % 64);
    };
    // It also finds where NAL units may begin, as FindNalUnitLengths does.
    m_nalPositions.clear();
    m_nalLengths.clear();
    const auto nalUnit = [&](uint32_t o) {
        uint32_t length;
        if (NalUnitLengthAt(block + o, length)) {
            m_nalPositions.push_back(o);
            m_nalLengths.push_back(length);
        }
    };
    // Nothing begins at an offset whose four bytes are zeros (no pattern, atom or length is zero), so the
    // rounds pass over whole sectors of zeros, the empty stretches of a disk, without looking. Each
    // stretch of other sectors is looked at from a round before it, where the offsets whose bytes reach
    // into it lie. The rounds end where the block's last offsets begin; those are looked at one by one.
    constexpr uint32_t kRoundsEnd = uint32_t(kBlockBytes) - 64;
    for (uint32_t sector = 0; sector < kRoundsEnd;) {
        if (IsZeroSector(block + sector)) {
            sector += 512;
            continue;
        }
        uint32_t end = sector + 512;
        while (end < kBlockBytes && !IsZeroSector(block + end)) end += 512;
        LookAtFlagged(block, sector == 0 ? 0 : sector - 64,
                      end < kBlockBytes ? end : uint32_t(kBlockBytes) - 16, BlockScanLanes, BlockScanBits,
                      lookAt, note, nalUnit);
        sector = end;
    }
    uint32_t o = kRoundsEnd;
    FindNalUnitLengthsFrom(block, uint32_t(kBlockBytes), o, m_nalPositions, m_nalLengths);
    for (uint32_t u = o; u < kBlockBytes; ++u) note(u);
    for (; o <= kLast; ++o) lookAt(o);
    // A list cut at its bound does not hold every offset: the searches test the block whole then.
    if (candidates.offsets.size() >= kMaxBlockCandidates) candidates.lba = UINT64_MAX;

    Mp4FragmentJob chains;
    chains.kind = Mp4FragmentJob::kUnitChains;
    chains.lba = blockLba;
    chains.length = kChainBytes;
    chains.wantFirstLba = blockLba;
    chains.wantLastLba = blockLba + 65535;
    m_jobs.push_back(std::move(chains));

    for (uint32_t k = 0; k < 3; ++k) {
        // Kinds 5, 6 and 7: values 32/36/40, value 2, start codes.
        if (auto detail = KeepPositions(m_lists[k], 1))
            m_items.push_back(VideoItem(5 + k, blockLba, 0, kParseComplete, std::move(detail)));
    }
    if (auto detail = KeepPositions(atomHeaders, 1))
        m_items.push_back(VideoItem(kVideoAtomHeaders, blockLba, 0, kParseComplete, std::move(detail)));
    KeepNalUnits(blockLba);
    ResumeMoovJobs();
}

void Mp4FragmentScanner::CheckAtomAt(uint64_t blockLba, const uint8_t* block, uint32_t o) {
    if (uint64_t(o) + 8 > kBlockBytes) return;
    const uint8_t* p = block + o;
    const uint32_t size = ReadBe32(p);
    if (size == 0) return;
    const uint32_t type = ReadBe32(p + 4);
    const uint64_t lba = blockLba + o / 512;
    if (type == QtFourCc("ftyp")) {
        if (o % 512 == 0 && size < 511) m_items.push_back(VideoItem(kVideoFtyp, lba, size, kParseComplete));
    } else if (type == QtFourCc("moov")) {
        if (size >= kMoovLimit) return;
        Mp4FragmentJob job;
        job.kind = Mp4FragmentJob::kReadMoov;
        job.lba = lba;
        job.offset = o % 512;
        const ParseStatus r = ReadMoov(job, blockLba, block, uint32_t(kBlockBytes));
        m_items.push_back(VideoItem(kVideoMoov, lba, 0, r, r == kParseComplete ? job.detail : nullptr));
        if (r == kParseNeedMore) {
            job.itemIndex = m_items.size() - 1;
            m_jobs.push_back(std::move(job));
        }
    } else if (type == QtFourCc("mdat")) {
        MdatPieceRecord mdat{blockLba * 512 + o, size};
        if (size == 1 && uint64_t(o) + 16 <= kBlockBytes) mdat.atomSize = ReadBe64(p + 8);
        m_items.push_back(VideoItem(kVideoMdat, lba, 0, kParseComplete,
                                    std::make_shared<ScanItemDetailOf<MdatPieceRecord>>(mdat)));
    }
}

ParseStatus Mp4FragmentScanner::ReadMoov(Mp4FragmentJob& job, uint64_t firstLba, const uint8_t* data,
                                         uint32_t dataBytes) {
    uint64_t window[2] = {0, 0};
    if (job.length == 0) {
        uint8_t size[4];
        const ParseStatus r =
            CopyFileRange({job.lba, job.offset, 4}, firstLba, data, dataBytes, size, window);
        if (r != kParseDataReady) return kParseInvalid;
        job.length = ReadBe32(size);
    }
    if (job.length == 0 || job.length >= kMoovLimit) return kParseInvalid;
    // The copy buffer is sized only once the whole atom lies in the data: a moov header met by chance
    // in other data may claim up to 32 MiB that never come.
    const uint64_t firstSector = job.lba + job.offset / 512;
    const uint64_t lastSector = job.lba + (job.offset + job.length - 1) / 512;
    const bool inside = data && firstSector >= firstLba && lastSector < firstLba + dataBytes / 512;
    uint8_t probe = 0;
    if (inside) m_moovCopy.resize(job.length);
    const ParseStatus copied = CopyFileRange({job.lba, job.offset, job.length}, firstLba, data, dataBytes,
                                             inside ? m_moovCopy.data() : &probe, window);
    if (copied == kParseDataReady && !inside) return kParseInvalid;  // not reached: the range lay outside
    if (copied == kParseNeedMore) {
        job.wantFirstLba = window[0];
        job.wantLastLba = window[1];
        return kParseNeedMore;
    }
    if (copied != kParseDataReady) return kParseInvalid;

    MoovPieceRecord moov;
    if (!ReadMoovRecord(m_moovCopy, job.lba * 512 + job.offset, moov)) return kParseInvalid;
    job.detail = std::make_shared<ScanItemDetailOf<MoovPieceRecord>>(moov);
    return kParseComplete;
}

bool ReadMoovRecord(const std::vector<uint8_t>& atom, uint64_t position, MoovPieceRecord& moov) {
    if (atom.size() < 8) return false;
    QtSampleTable table;
    QtAtomWalk(table, atom.data(), atom.data() + atom.size(), 0);
    std::vector<uint32_t> offsets, sizes;
    uint64_t created = 0;
    uint32_t duration = 0;
    if (!GetVideoSampleTable(table, offsets, sizes, created, duration) || offsets.size() < kMinMoovSamples)
        return false;
    moov = MoovPieceRecord{};
    moov.offset = position;
    moov.atomSize = ReadBe32(atom.data());
    // A movie that holds no creation time (0, as many encoders write) has none: no 1980 stands in for it.
    moov.created = created ? PackLocalTime(int64_t(created)) : MoovPieceRecord::kUnknownTime;
    moov.coding = table.videoCoding;
    moov.nalLengthBytes = table.nalLengthBytes;
    moov.walkValue = duration;
    AppendU64ToGrowArray(moov.sampleTables, MakeCountedU32Blob(offsets, kMinMoovSamples));
    AppendU64ToGrowArray(moov.sampleTables, MakeCountedU32Blob(sizes, kMinMoovSamples));
    return true;
}

ParseStatus Mp4FragmentScanner::RunUnitChainJob(Mp4FragmentJob& job, bool partial) {
    if (!m_cache || job.length == 0 || job.length > kMaxFileRangeBytes) return kParseInvalid;
    if (m_cache->BlockCount() == 0) return partial ? kParseInvalid : kParseNeedMore;
    const uint64_t first = m_cache->FirstLba(), last = m_cache->LastLba();
    const uint64_t needLast = job.lba + (job.length + 511) / 512 - 1;
    if (needLast < first || job.lba < first) return kParseInvalid;
    if (job.lba > last && job.lba - last > kMaxFileRangeAheadSectors) return kParseInvalid;
    uint64_t length = job.length;
    if (job.lba > last || needLast > last) {
        if (!partial) {
            job.wantFirstLba = job.lba;
            job.wantLastLba = needLast;
            return kParseNeedMore;
        }
        if (job.lba > last) return kParseInvalid;
        length = (last - job.lba + 1) * 512;  // the scan has ended: what the cache holds
    }
    // The cache's sectors read as one array, so the search runs on them in place.
    const uint8_t* begin = m_cache->Data() + (job.lba - first) * 512;
    const uint8_t* end = begin + length;
    const uint32_t limit = uint32_t(std::min<uint64_t>(length, kChainStartLimit));

    // A whole search takes its starts from two blocks, each of which the search of the block before
    // also covers: their starts are found once.
    std::vector<uint32_t>& starts = m_starts;
    starts.clear();
    if (length == kChainBytes && limit == 2 * kBlockBytes) {
        for (uint32_t half = 0; half < 2; ++half) {
            const std::vector<uint32_t>& found = BlockChainStarts(
                job.lba + half * kBlockSectors, begin + half * kBlockBytes, length - half * kBlockBytes);
            for (const uint32_t o : found) starts.push_back(o + half * uint32_t(kBlockBytes));
        }
    } else {
        FindChainStarts(begin, length, 0, limit, starts);
    }

    if (!starts.empty()) m_usedOffsets.assign((limit + 63) / 64, 0);
    std::shared_ptr<CountedU32BlobList> chains;
    std::vector<UnitChainRecord> records;
    std::vector<uint32_t> positions;
    for (const uint32_t o : starts) {
        // Once no chain fits under the scan's ceiling, nothing more of this search can be kept.
        if (m_keptPositions + kMinChainUnits > kMaxScanPositions) break;
        if (m_usedOffsets[o / 64] >> (o % 64) & 1) continue;
        records.clear();
        FindUnitChain(job.lba, begin, end, o, records);
        if (records.size() < kMinChainUnits) continue;
        positions.clear();
        for (const UnitChainRecord& r : records) {
            const uint32_t p = uint32_t((r.lba - job.lba) * 512 + r.offset);
            positions.push_back(p);
            if (p < limit) m_usedOffsets[p / 64] |= uint64_t(1) << (p % 64);
        }
        if (!IsValueNotInLastBlob(chains.get(), positions)) continue;
        if (m_keptPositions + positions.size() > kMaxScanPositions) continue;
        m_keptPositions += positions.size();
        AppendU64ToGrowArray(chains, MakeCountedU32Blob(positions, kMinChainUnits));
    }
    job.detail = chains;
    return chains ? kParseComplete : kParseInvalid;
}

// The chain starts of a block of a whole search, as offsets in the block; `data` is the block's first
// byte and `total` the bytes of the search from there. They do not depend on which of the two searches
// that cover the block asks: a chain of kMinChainUnits + 2 units from the first half of a search ends
// well inside its data.
const std::vector<uint32_t>& Mp4FragmentScanner::BlockChainStarts(uint64_t blockLba, const uint8_t* data,
                                                                  uint64_t total) {
    for (const BlockStarts& known : m_blockStarts)
        if (known.lba == blockLba) return known.offsets;
    BlockStarts& made = m_blockStarts[m_nextBlockStarts];
    m_nextBlockStarts ^= 1;
    made.lba = blockLba;
    made.offsets.clear();
    // The offsets the block's own scan noted, when it noted them all; otherwise the whole block. A chain
    // of kMinChainUnits + 2 units from the block ends within the three blocks after it.
    const NotedOffsets* noted[4] = {};
    for (const NotedOffsets& candidates : m_candidates)
        if (candidates.lba >= blockLba && candidates.lba - blockLba < 4 * kBlockSectors &&
            (candidates.lba - blockLba) % kBlockSectors == 0)
            noted[(candidates.lba - blockLba) / kBlockSectors] = &candidates;
    if (const NotedOffsets* own = noted[0]) {
        // The value at offset q of the search's data, as UnitsFollow reads it; where q's block noted its
        // offsets, from the notes: an offset that was not noted holds no unit length, so 0 stands for it.
        const auto valueAt = [&](uint64_t q) -> uint32_t {
            const NotedOffsets* block = q / kBlockBytes < 4 ? noted[q / kBlockBytes] : nullptr;
            if (!block) return ReadBe32(data + q);
            const uint32_t at = uint32_t(q % kBlockBytes);
            if (!block->MayHold(at)) return 0;
            const auto found = std::lower_bound(block->offsets.begin(), block->offsets.end(), at);
            if (found == block->offsets.end() || *found != at) return 0;
            const uint32_t value = block->values[size_t(found - block->offsets.begin())];
            return value ? value : ReadBe32(data + q);
        };
        for (size_t i = 0; i < own->offsets.size(); ++i) {
            // UnitsFollow(data, total, o, kMinChainUnits + 2), with the values from the notes.
            const uint32_t o = own->offsets[i];
            uint64_t q = o;
            uint32_t units = 0;
            for (; units < kMinChainUnits + 2; ++units) {
                if (q > total || total - q < 4) break;
                const uint32_t length = units == 0 && own->values[i] ? own->values[i] : valueAt(q);
                if (!IsUnitLength(length)) break;
                q += 4 + length;
            }
            if (units == kMinChainUnits + 2) made.offsets.push_back(o);
        }
        return made.offsets;
    }
    FindChainStarts(data, total, 0, uint32_t(kBlockBytes), made.offsets);
    return made.offsets;
}

void Mp4FragmentScanner::FinishJob(const Mp4FragmentJob& job, ParseStatus status) {
    const auto detail = status == kParseComplete ? job.detail : nullptr;
    if (job.kind == Mp4FragmentJob::kReadMoov) {
        if (job.itemIndex < m_items.size()) {
            m_items[job.itemIndex].status = status;
            m_items[job.itemIndex].detail = detail;
        }
    } else if (job.kind == Mp4FragmentJob::kUnitChains && status == kParseComplete) {
        // A search that found no chain leaves nothing: one item per block would grow with the disk.
        m_items.push_back(VideoItem(job.kind, job.lba, 0, kParseComplete, detail));
    }
}

void Mp4FragmentScanner::ResumeMoovJobs() {
    if (!m_cache || m_cache->BlockCount() == 0) return;
    const uint64_t first = m_cache->FirstLba(), last = m_cache->LastLba();
    std::vector<Mp4FragmentJob> waiting;
    for (Mp4FragmentJob& job : m_jobs) {
        if (job.wantLastLba < first) continue;  // the cache has moved past it: dropped
        if (job.wantFirstLba < first || job.wantLastLba > last) {
            waiting.push_back(std::move(job));
            continue;
        }
        ParseStatus r = kParseInvalid;
        if (job.kind == Mp4FragmentJob::kReadMoov)
            r = ReadMoov(job, first, m_cache->Data(), m_cache->DataBytes());
        else if (job.kind == Mp4FragmentJob::kUnitChains)
            r = RunUnitChainJob(job);
        if (r == kParseNeedMore)
            waiting.push_back(std::move(job));
        else
            FinishJob(job, r);
    }
    m_jobs = std::move(waiting);
}

void Mp4FragmentScanner::Finish() {
    // The scan has ended: the jobs whose sectors never all came run on what the cache holds, so that
    // the last blocks' chains and a moov read to the end of the region are not lost.
    ResumeMoovJobs();
    for (Mp4FragmentJob& job : m_jobs) {
        ParseStatus r = kParseInvalid;
        if (job.kind == Mp4FragmentJob::kUnitChains) r = RunUnitChainJob(job, true);
        FinishJob(job, r == kParseNeedMore ? kParseInvalid : r);
    }
    m_jobs.clear();
}

}  // namespace belkor
