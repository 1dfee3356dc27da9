#pragma once
// A found node of the scan results: the partition's index in the engine's list and the node's id in it.

#include <cstdint>

struct ScanNodeRef {
    uint64_t part = 0;
    uint32_t node = 0;
    bool operator==(const ScanNodeRef&) const = default;
    auto operator<=>(const ScanNodeRef&) const = default;
};
