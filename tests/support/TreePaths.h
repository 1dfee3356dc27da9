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
