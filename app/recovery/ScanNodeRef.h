#pragma once
// The one name of a found node across the user interface, from the result trees to the recovery: a
// ScanNodeKey packs the partition index (plus one) into the top 16 bits and the node id into the low 32,
// so that 0 means "no node". Node id 0 stands for the partition itself (its row in the folder tree; its
// real root folder is the partition's root folder id). ScanNodeRef is the pair form: the partition's
// index in the engine's list and the node's id in it, as the result lists and the recovery keep it.

#include <cstdint>

using ScanNodeKey = uint64_t;

inline constexpr int kScanNodePartShift = 48;
inline constexpr ScanNodeKey kScanNodeKeyPartOne = ScanNodeKey{1} << kScanNodePartShift;

inline constexpr ScanNodeKey MakeScanNodeKey(uint64_t part, uint32_t node) {
    return ((part + 1) << kScanNodePartShift) | node;
}
// A key below 1 << 48 carries no partition number and reads as partition 0.
inline constexpr uint64_t ScanNodeKeyPart(ScanNodeKey key) {
    return key >= kScanNodeKeyPartOne ? (key >> kScanNodePartShift) - 1 : 0;
}
inline constexpr uint32_t ScanNodeKeyNode(ScanNodeKey key) {
    return static_cast<uint32_t>(key);
}
// Whether the key names a partition at all (what check states need).
inline constexpr bool ScanNodeKeyHasPart(ScanNodeKey key) {
    return key >= kScanNodeKeyPartOne;
}

struct ScanNodeRef {
    uint64_t part = 0;
    uint32_t node = 0;

    static constexpr ScanNodeRef FromKey(ScanNodeKey key) {
        return {ScanNodeKeyPart(key), ScanNodeKeyNode(key)};
    }
    constexpr ScanNodeKey Key() const { return MakeScanNodeKey(part, node); }
    bool operator==(const ScanNodeRef&) const = default;
    auto operator<=>(const ScanNodeRef&) const = default;
};
