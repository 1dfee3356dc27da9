#pragma once
// The walk over the attributes of an MFT "FILE" record: the record parser and the raw structure
// detector's brief reading of record candidates both go through it, so that they agree on where a
// record's attributes end.

#include <cstddef>
#include <cstdint>

#include "core/LittleEndian.h"

namespace belkor {

inline constexpr uint32_t kNtfsAttributeEnd = 0xFFFFFFFF;

// One attribute's place in a record: [offset, offset + length) lies inside the bytes walked.
struct NtfsAttributeSpan {
    uint32_t offset = 0;
    uint32_t type = 0;
    uint32_t length = 0;
};

// Where a record's first attribute may start: inside its first 512-byte block, past the header's start.
inline bool NtfsFirstAttributeOffsetOk(uint16_t first) {
    return first >= 1 && first <= 511;
}

// Walks the attributes of the first `size` bytes of a record (fix-up applied) from its first-attribute
// offset (1..511, else nothing is walked). The walk stops at type 0 or the end marker, at a length below 8
// or past `size`, and when fewer than 64 bytes are left for the next attribute. `visit` takes an
// NtfsAttributeSpan and returns false to stop.
template <typename Visit>
void NtfsWalkAttributes(const uint8_t* record, size_t size, Visit&& visit) {
    if (!record || size < 24) return;
    const uint16_t first = Le16(record + 20);
    if (!NtfsFirstAttributeOffsetOk(first)) return;
    for (size_t pos = first; pos + 64 <= size;) {
        const uint32_t type = Le32(record + pos), length = Le32(record + pos + 4);
        if (type == 0 || type == kNtfsAttributeEnd || length < 8 || length > size - pos) return;
        if (!visit(NtfsAttributeSpan{static_cast<uint32_t>(pos), type, length})) return;
        pos += length;
    }
}

}  // namespace belkor
