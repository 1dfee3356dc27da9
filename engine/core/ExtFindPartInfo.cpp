/*
 * Marks the partition as kPartSignature, which keeps its deleted files out of the time range,
 * reports each sector as free, and builds live folder nodes, storing a null name as empty.
 */
#include "core/ExtFindPartInfo.h"

namespace belkor {

ExtFindPartInfo::ExtFindPartInfo() {
    kind = kPartSignature;
}

ExtFindPartInfo::~ExtFindPartInfo() = default;

bool ExtFindPartInfo::IsSectorFree(uint64_t) const {
    return true;
}

RFileNode MakeFoundFolderNode(uint32_t id, uint32_t parentId, const wchar_t* name, uint32_t kind,
                              uint32_t typeId) {
    RFileNode node;
    node.id = id;
    node.parentId = parentId;
    node.kind = kind;
    node.typeId = typeId;
    node.name = std::wstring(name ? name : L"");
    node.inUse = 1;
    return node;
}

}  // namespace belkor
