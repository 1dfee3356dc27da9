#pragma once
// A moov atom that a file system cut in two: read on from its header, its atom tree runs into foreign
// bytes at a cluster boundary and its sample tables cannot be had. The tree tells where: the first atom
// header that is not sound lies behind the cut, and the cut lies on a sector boundary between the last
// bytes the tree checked and that header. The moov's rest is the piece whose bytes continue the tree
// there: of the places where the scan saw an atom header begin, one that holds the header the tree
// expects, read from which the whole tree ends exactly where the moov does, every table's entry count
// matching its size.

#include <cstdint>
#include <vector>

#include "carving/MovPiecePlacement.h"
#include "core/VideoPieceRecords.h"

namespace belkor {

// Where the atom tree of a moov held in memory stops being sound.
struct QtTreeBreak {
    uint32_t bad = 0;        // offset in the moov of the first unsound atom header; the moov's size if none
    uint32_t checked = 0;    // the end of the last bytes checked in front of it
    uint32_t parentEnd = 0;  // the end of the atom that should hold the one at `bad`
};

// Walks the moov's atom tree (the atom from its header on): every header of a known size that fits its
// parent and a type of letters and digits, the containers' children filling them exactly, the sample
// tables' entry counts matching their sizes.
QtTreeBreak FindQtTreeBreak(const std::vector<uint8_t>& moov);

// A moov put back together from its two pieces.
struct CutMoov {
    MoovPieceRecord record;  // read from the joined bytes, at the moov header's device position
    std::vector<uint8_t> bytes;
    uint32_t cut = 0;           // the offset in the moov where its rest begins
    uint64_t restPosition = 0;  // the device position of that rest
};

// Joins the moov whose header lies at a device byte position with its rest, looked for among `headers`
// (where the scan saw an atom header begin); false when the moov is whole, or when no rest, or more than
// one that differ, continue it.
bool JoinCutMoov(DeviceBytes& device, const SampleStartIndex& headers, uint64_t position, CutMoov& out);
// The same for a moov already read from there (the atom whole, from its header on).
bool JoinCutMoov(DeviceBytes& device, const SampleStartIndex& headers, uint64_t position,
                 const std::vector<uint8_t>& moov, CutMoov& out);

}  // namespace belkor
