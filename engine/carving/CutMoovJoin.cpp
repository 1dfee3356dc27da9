#include "carving/CutMoovJoin.h"

#include "carving/Mp4FragmentScanner.h"
#include "carving/QtAtoms.h"

namespace belkor {

namespace {

constexpr uint32_t kMaxTreeDepth = 16;
// What is read for one moov: the places of atom headers with the expected offset in their sector are
// few unless the disk is full of look-alikes. A moov with more of them than this stays cut (one of the
// places not looked at might hold a rest that differs).
constexpr uint32_t kMaxHeadersRead = 4096;
constexpr uint32_t kMaxRestsRead = 256;
constexpr uint64_t kMaxRestBytes = 0x10000000;

bool IsTreeContainer(uint32_t type) {
    switch (type) {
        case QtFourCc("moov"):
        case QtFourCc("trak"):
        case QtFourCc("mdia"):
        case QtFourCc("minf"):
        case QtFourCc("stbl"):
        case QtFourCc("dinf"):
        case QtFourCc("edts"):
            return true;
        default:
            return false;
    }
}

// The bytes of a sample table's head (header, version, entry count) and the size its entries give it;
// 0 for an atom that is no such table.
uint32_t TableHead(uint32_t type, const uint8_t* atom, uint32_t size, uint64_t& expected) {
    uint64_t entry = 0;
    switch (type) {
        case QtFourCc("stco"):
        case QtFourCc("stss"):
            entry = 4;
            break;
        case QtFourCc("co64"):
        case QtFourCc("stts"):
        case QtFourCc("ctts"):
            entry = 8;
            break;
        case QtFourCc("stsc"):
            entry = 12;
            break;
        case QtFourCc("stsz"):
            if (size < 20) return expected = 0, 20;
            expected = ReadBe32(atom + 12) ? 20 : 20 + 4ull * ReadBe32(atom + 16);
            return 20;
        default:
            return 0;
    }
    if (size < 16) return expected = 0, 16;
    expected = 16 + entry * ReadBe32(atom + 12);
    return 16;
}

bool WalkTree(const uint8_t* data, uint32_t at, uint32_t end, uint32_t depth, QtTreeBreak& out) {
    while (at < end) {
        out.bad = at;
        out.parentEnd = end;
        if (end - at < 8) return false;
        const uint32_t size = ReadBe32(data + at), type = ReadBe32(data + at + 4);
        if (size < 8 || size > end - at || !IsQtAtomType(type)) return false;
        uint64_t expected = size;
        const uint32_t head = TableHead(type, data + at, size, expected);
        if (expected != size) return false;
        out.checked = at + (head ? head : 8);
        if (IsTreeContainer(type) &&
            (depth >= kMaxTreeDepth || !WalkTree(data, at + 8, at + size, depth + 1, out)))
            return false;
        at += size;
    }
    return true;
}

}  // namespace

QtTreeBreak FindQtTreeBreak(const std::vector<uint8_t>& moov) {
    QtTreeBreak found;
    const uint32_t size = uint32_t(moov.size());
    if (size < 8 || ReadBe32(moov.data()) != size) return found;
    found.checked = 8;
    if (WalkTree(moov.data(), 8, size, 1, found)) found = QtTreeBreak{size, size, size};
    return found;
}

bool JoinCutMoov(DeviceBytes& device, const SampleStartIndex& headers, uint64_t position, CutMoov& out) {
    uint8_t head[8];
    if (!device.Read(position, 8, head) || ReadBe32(head + 4) != QtFourCc("moov")) return false;
    const uint32_t size = ReadBe32(head);
    if (size < 16 || size >= Mp4FragmentScanner::kMoovLimit) return false;
    std::vector<uint8_t> moov(size);
    return device.Read(position, size, moov.data()) && JoinCutMoov(device, headers, position, moov, out);
}

bool JoinCutMoov(DeviceBytes& device, const SampleStartIndex& headers, uint64_t position,
                 const std::vector<uint8_t>& moov, CutMoov& out) {
    const uint32_t size = uint32_t(moov.size());
    if (size < 16 || size >= Mp4FragmentScanner::kMoovLimit) return false;
    const QtTreeBreak at = FindQtTreeBreak(moov);
    if (at.bad < 8 || at.bad >= size) return false;

    // Every piece begins a sector of the device: so does the rest, at the cut.
    const uint32_t firstCut = uint32_t((position + at.checked + 511) / 512 * 512 - position);
    const auto& places = headers.At(uint32_t((position + at.bad) % 512));
    if (places.size() > kMaxHeadersRead) return false;
    uint32_t read = 0;
    uint64_t readBytes = 0;
    bool found = false;
    std::vector<uint8_t> joined;
    for (const auto& entry : places) {
        const uint64_t header = entry.first;
        uint8_t bytes[8];
        if (!device.Read(header, 8, bytes)) continue;
        const uint32_t headerSize = ReadBe32(bytes);
        if (headerSize < 8 || headerSize > at.parentEnd - at.bad) continue;
        // The rest begins on the device: cuts that would put it before the device's start are passed over.
        uint32_t from = firstCut;
        if (at.bad > header && at.bad - header > from)
            from += uint32_t((at.bad - header - from + 511) / 512 * 512);
        for (uint32_t cut = from; cut <= at.bad; cut += 512) {
            const uint64_t rest = header - (at.bad - cut);
            if (rest == position + cut) continue;  // the bytes that were read as the moov's own
            readBytes += size - cut;
            if (read++ >= kMaxRestsRead || readBytes > kMaxRestBytes) return false;
            joined.assign(moov.begin(), moov.begin() + cut);
            joined.resize(size);
            if (!device.Read(rest, size - cut, joined.data() + cut)) continue;
            MoovPieceRecord record;
            if (FindQtTreeBreak(joined).bad != size || !ReadMoovRecord(joined, position, record)) continue;
            if (found) {
                if (joined != out.bytes) return false;  // two rests that differ: the moov is in doubt
                continue;
            }
            found = true;
            out.record = std::move(record);
            out.bytes = joined;
            out.cut = cut;
            out.restPosition = rest;
        }
    }
    return found;
}

}  // namespace belkor
