// The MP4 video-fragment scan's readers of raw bytes: the moov walk and sample table over the input,
// the scanner's atom tests and moov reading with the input at the end of a block (so that a moov runs
// past it and is finished from the next block), the unit-chain search and the NAL unit lengths over the
// input, sample tests over it, the decode check of a cut sample over it, and the rebuild of what the scan
// found (a moov whose tree is cut joined with its rest), reading the block as its device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "carving/LookbackBlockCache.h"
#include "carving/MovFragmentRebuilder.h"
#include "carving/Mp4FragmentScanner.h"
#include "carving/QtAtoms.h"
#include "carving/SampleDecodeCheck.h"
#include "carving/VideoSampleBytes.h"
#include "core/CountedBlobs.h"
#include "core/VideoPieceRecords.h"

using namespace belkor;  // the engine's own units under test

namespace {

struct Scan {
    LookbackBlockCache cache;
    Mp4FragmentScanner scanner;
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlockBytes);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QtSampleTable table;
    QtAtomWalk(table, data, data + size, 0);
    std::vector<uint32_t> offsets, sizes;
    uint64_t created;
    uint32_t duration;
    GetVideoSampleTable(table, offsets, sizes, created, duration);

    std::vector<UnitChainRecord> records;
    for (uint32_t start = 0; start < std::min<size_t>(size, 64); ++start)
        FindUnitChain(0, data, data + size, start, records);
    std::vector<uint32_t> positions, lengths;
    FindNalUnitLengths(data, uint32_t(std::min<size_t>(size, UINT32_MAX)), positions, lengths);
    const FileBytesReader read = [&](uint64_t offset, uint32_t length, uint8_t* out) {
        if (offset > size || size - offset < length) return false;
        std::memcpy(out, data + offset, length);
        return true;
    };
    for (VideoSampleCoding coding :
         {VideoSampleCoding::kAvc, VideoSampleCoding::kHevc, VideoSampleCoding::kMpeg4Visual})
        for (uint32_t lengthBytes : {1u, 2u, 4u}) {
            uint32_t checked;
            SampleBytesMatch(read, coding, lengthBytes, 0, uint32_t(size), checked);
        }

    // The decode check of a cut sample: the input as a sample, with the decoder configuration its moov
    // walk found, else with its own first bytes as one.
    const std::vector<uint8_t> config = table.decoderConfig.empty()
                                            ? std::vector<uint8_t>(data, data + std::min<size_t>(size, 64))
                                            : table.decoderConfig;
    const std::vector<uint8_t> sample(data, data + std::min<size_t>(size, 0x10000));
    for (VideoSampleCoding coding : {VideoSampleCoding::kAvc, VideoSampleCoding::kHevc})
        if (auto check = SampleDecodeCheck::Open(coding, 4, config); check && !sample.empty()) {
            check->OpensRandomAccess(sample);
            check->DecodesCleanly({sample}, sample);
        }

    static Scan* scan = new Scan;  // the cache's buffers are made once
    const size_t n = std::min<size_t>(size, 0x10000);
    const uint32_t at = uint32_t(kBlockBytes - n);
    scan->scanner.Reset(1, &scan->cache);
    scan->cache.Reset();
    std::memset(scan->block.data() + at - 4096, 0, 4096);
    std::memcpy(scan->block.data() + at, data, n);
    // The input also lies at the block's start, where a moov of it is read whole, and the rebuild reads
    // the block as its device to find the samples among the NAL units of the input.
    std::memcpy(scan->block.data(), data, n);
    for (uint32_t o = 0; o + 8 <= n; ++o) scan->scanner.CheckAtomAt(0, scan->block.data(), o);
    std::vector<ScanItem> pieces = scan->scanner.Pieces();
    // A piece of the given kind whose detail holds the given lists, as the scan keeps them.
    const auto addPiece = [&](uint32_t code, std::initializer_list<const std::vector<uint32_t>*> lists) {
        ScanItem piece;
        piece.kind = kItemVideoPiece;
        piece.code = code;
        piece.status = kParseComplete;
        std::shared_ptr<CountedU32BlobList> detail;
        for (const std::vector<uint32_t>* list : lists)
            AppendU64ToGrowArray(detail, MakeCountedU32Blob(*list, 1));
        piece.detail = detail;
        pieces.push_back(piece);
    };
    if (!positions.empty()) addPiece(kVideoNalUnits, {&positions, &lengths});
    // Where an atom header may begin in the input: a moov of it whose tree is not whole looks for its
    // rest there.
    std::vector<uint32_t> headers;
    for (uint32_t o = 0; o + 8 <= n; ++o)
        if (ReadBe32(data + o) >= 8 && IsQtAtomType(ReadBe32(data + o + 4))) headers.push_back(o);
    if (!headers.empty()) addPiece(kVideoAtomHeaders, {&headers});
    MovFragmentRebuilder rebuilder([](uint64_t lba, uint32_t count, uint8_t* out) -> uint64_t {
        if (lba >= kBlockSectors) return 0;
        const uint64_t bytes = std::min<uint64_t>(uint64_t(count) * 512, kBlockBytes - lba * 512);
        std::memcpy(out, scan->block.data() + lba * 512, bytes);
        return bytes;
    });
    if (rebuilder.CollectPieces(pieces)) rebuilder.RebuildFiles({});

    scan->scanner.Reset(1, &scan->cache);
    for (uint32_t o = at; o + 8 <= kBlockBytes; ++o) scan->scanner.CheckAtomAt(0, scan->block.data(), o);
    if (scan->scanner.PendingMoovCount() == 0) return 0;  // no moov ran past the block
    scan->cache.Push(0, scan->block.data());
    std::memset(scan->block.data() + at - 4096, 0, n + 4096);  // the next block: zeros where the input was
    scan->cache.Push(kBlockSectors, scan->block.data());
    scan->scanner.ResumeMoovJobs();
    scan->scanner.Finish();
    return 0;
}
