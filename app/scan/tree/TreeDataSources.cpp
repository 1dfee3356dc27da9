/*
 * Answers the tree's questions from the scan view, where a key joins a partition index and a node
 * id. Node id 0 stands for the partition itself and is replaced by its root folder's id before
 * folder data is read. The top level comes from the list that Reload builds, so Reload has to run
 * after the results change, while children and row data are read afresh on each call.
 */
#include "app/scan/tree/TreeDataSources.h"

#include "app/scan/tree/DiskPlaceNames.h"
#include "belkor/ScanView.h"
#include "names/VolumeNames.h"

bool ResolveScanNodeKey(const IScanView& view, ScanNodeKey key, uint64_t& part, uint32_t& node) {
    if (key == 0) return false;
    part = ScanNodeKeyPart(key);
    node = ScanNodeKeyNode(key);
    // Node id 0 alone needs a lookup; other ids are passed on as they are.
    if (node != 0) return true;
    PartBrief brief;
    if (!view.GetPartBrief(part, brief)) return false;
    node = brief.rootId;
    return true;
}

void ScanViewTreeDataProvider::Reload() {
    m_roots.clear();
    if (!m_view) return;
    const uint64_t parts = m_view->GetPartCount();
    for (uint64_t i = 0; i < parts; ++i) {
        PartBrief brief;
        // The size before the insert is the next index, so skipped partitions leave no gap: with 0
        // and 2 filled and 1 empty, index 0 maps to 0 and index 1 to 2.
        if (m_view->GetPartBrief(i, brief) && m_view->GetChildCount(i, brief.rootId) != 0)
            m_roots.emplace(m_roots.size(), i);
    }
}

ScanNodeKey ScanViewTreeDataProvider::GetRootKey(uint64_t index) {
    auto it = m_roots.find(index);
    if (!m_view || it == m_roots.end()) return 0;
    PartBrief brief;
    return m_view->GetPartBrief(it->second, brief) ? MakeScanNodeKey(it->second, 0) : 0;
}

uint64_t ScanViewTreeDataProvider::GetChildCount(ScanNodeKey key) {
    uint64_t part = 0;
    uint32_t node = 0;
    if (!m_view || !ResolveScanNodeKey(*m_view, key, part, node)) return 0;
    return m_view->GetSubFolderCount(part, node);
}

ScanNodeKey ScanViewTreeDataProvider::GetChildKey(ScanNodeKey key, uint64_t index) {
    uint64_t part = 0;
    uint32_t node = 0;
    if (!m_view || !ResolveScanNodeKey(*m_view, key, part, node)) return 0;
    const uint32_t child = m_view->GetSubFolderAt(part, node, index);
    return child ? MakeScanNodeKey(part, child) : 0;
}

bool ScanViewTreeNodeProjector::GetNodeData(ScanNodeKey key, ScanTreeNodeViewData& out) {
    out = {};
    PartBrief brief;
    if (!m_view || key == 0 || !m_view->GetPartBrief(ScanNodeKeyPart(key), brief)) return false;
    const uint64_t part = ScanNodeKeyPart(key);
    uint32_t node = ScanNodeKeyNode(key);
    if (node == 0) {
        if (m_placeNames) out.name = m_placeNames->NameOf(brief);
        if (out.name.empty())
            out.name = TranslateVolumeName(brief.displayName.empty() ? L"(unnamed)" : brief.displayName);
        if (out.name.empty()) out.name = L"(unnamed)";
        // The status below is then read for the partition's root folder.
        node = brief.rootId;
    } else if (NodeBrief nb; m_view->GetNodeBrief(part, node, nb) && !nb.name.empty()) {
        out.name = TranslateVolumeName(nb.name);
    }
    if (out.name.empty()) out.name = L"(noname)";
    // Without a status the row keeps its name, a count of 0 and CheckState::None, and the call
    // still succeeds.
    if (NodeStatusBrief status; m_view->GetNodeStatus(part, node, status)) {
        out.visibleFiles = status.visibleFiles;
        out.checkState = CheckStateOf(status.checkState);
    }
    return true;
}
