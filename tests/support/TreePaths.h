#pragma once
// Reading a built node tree in tests.

#include <string>
#include <vector>

#include "core/PartInfo.h"

// The path of a node from the root ("\a\b"; "\" for the root), or empty when its parents do not lead to
// the root.
inline std::wstring PathOf(const PartInfo& part, uint32_t id) {
    std::vector<std::wstring> names;
    for (uint32_t steps = 0; steps <= part.nodes.NextId(); ++steps) {
        if (id == part.rootId) {
            std::wstring path;
            for (auto it = names.rbegin(); it != names.rend(); ++it) path += L"\\" + *it;
            return path.empty() ? L"\\" : path;
        }
        const RFileNode* node = part.nodes.At(id);
        if (!node || node->kind == kNodeEmpty) return L"";
        names.push_back(node->name.Str());
        id = node->parentId;
    }
    return L"";  // a loop
}

// The first node whose size is more than its volume can hold (PartInfo::capacityBytes), or 0 when there is
// none; data stored sparse or compressed, which may outgrow the volume, is passed over.
inline uint32_t FirstSizeBeyondVolume(const PartInfo& part) {
    if (part.capacityBytes == 0) return 0;
    for (uint32_t id = 1; id < part.nodes.NextId(); ++id) {
        const RFileNode* node = part.nodes.At(id);
        if (!node || node->kind == kNodeEmpty || node->size <= part.capacityBytes ||
            node->compressionUnit != 0)
            continue;
        const auto runs = node->runs.Value();
        bool sparse = false;
        for (const ExtentRun& run : *runs) sparse = sparse || run.IsSparse();
        if (!sparse) return id;
    }
    return 0;
}
