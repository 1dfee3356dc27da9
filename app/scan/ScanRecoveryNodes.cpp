/*
 * Answers the recovery's questions about a scan from the engine's view: briefs are read into local
 * structs and copied to the recovery's own, and a false from the view leaves that output
 * untouched. MakeSource ties the object into the RecoverySource. Files by type are asked of the
 * engine instead, and come out as 0 or none when there is only a view. View and engine are not
 * owned and must outlive this object, which must itself outlive the source.
 */
#include "app/scan/ScanRecoveryNodes.h"

#include <algorithm>

#include "app/scan/NodePaths.h"
#include "app/ui/controls/CheckState.h"
#include "belkor/RFileNode.h"
#include "belkor/ScanEngine.h"

ScanRecoveryNodes::ScanRecoveryNodes(IScanView& view, const ScanEngine* engine)
    : m_view(view), m_engine(engine) {}

RecoverySource ScanRecoveryNodes::MakeSource(RecoverySource program) {
    program.nodes = this;
    // Without an engine the device list stays as the caller passed it.
    if (m_engine) program.scannedDevices = m_engine->ScannedDevices();
    program.nodePath = [&view = m_view](uint64_t part, uint32_t node) {
        return GetNodePathInPartition(view, part, node);
    };
    return program;
}

uint64_t ScanRecoveryNodes::GetPartCount() const {
    return m_view.GetPartCount();
}

bool ScanRecoveryNodes::GetPartInfo(uint64_t part, RecoveryPartInfo& out) const {
    PartBrief brief;
    if (!m_view.GetPartBrief(part, brief)) return false;
    out = {brief.rootId, brief.driveLetter, brief.label};
    return true;
}

bool ScanRecoveryNodes::GetNodeInfo(uint64_t part, uint32_t node, RecoveryNodeInfo& out) const {
    NodeBrief brief;
    if (!m_view.GetNodeBrief(part, node, brief)) return false;
    // Filled by position, so the order must follow the fields of RecoveryNodeInfo.
    out = {brief.parentId,
           brief.size,
           brief.isFolder != 0,
           std::move(brief.name),
           brief.modified,
           brief.withoutData != 0,
           brief.kind == kNodeDeletedFile || brief.kind == kNodeDeletedFolder};
    return true;
}

bool ScanRecoveryNodes::GetNodeState(uint64_t part, uint32_t node, RecoveryNodeState& out) const {
    NodeStatusBrief status;
    if (!m_view.GetNodeStatus(part, node, status)) return false;
    // The first value is true only for a file that is checked; a folder gets false there even when
    // its whole content is checked, which allChecked tells.
    out = {status.isFolder == 0 && CheckStateOf(status.checkState) == CheckState::All, status.allChecked,
           status.visibleFiles, status.visibleBytes};
    return true;
}

uint64_t ScanRecoveryNodes::GetShownChildCount(uint64_t part, uint32_t folder) const {
    return m_view.GetChildCount(part, folder);
}

uint32_t ScanRecoveryNodes::GetShownChildAt(uint64_t part, uint32_t folder, uint64_t index) const {
    return m_view.GetChildAt(part, folder, index);
}

// The names cross over here: the view's plain GetChildCount counts the shown children, so the full
// count comes from GetAllChildCount.
uint64_t ScanRecoveryNodes::GetChildCount(uint64_t part, uint32_t folder) const {
    return m_view.GetAllChildCount(part, folder);
}

uint32_t ScanRecoveryNodes::GetChildAt(uint64_t part, uint32_t folder, uint64_t index) const {
    return m_view.GetAllChildAt(part, folder, index);
}

uint64_t ScanRecoveryNodes::GetCheckedBytes() const {
    // A negative total is cut to 0 before the cast, where -1 would become 18446744073709551615.
    return uint64_t(std::max<int64_t>(m_view.GetCheckedFileSize(), 0));
}

uint64_t ScanRecoveryNodes::GetTypeFileCount(int fileType) const {
    return m_engine ? m_engine->GetCategoryCount(fileType) : 0;
}

uint64_t ScanRecoveryNodes::GetTypeFileBytes(int fileType) const {
    return m_engine ? m_engine->GetCategoryFileSize(fileType) : 0;
}

bool ScanRecoveryNodes::GetTypeFileAt(int fileType, uint64_t index, ScanNodeRef& out) const {
    struct Found {
        bool found = false;
        ScanNodeRef ref;
    } found;
    if (!m_engine) return false;
    // Asks for one node, starting at the index. The callback captures nothing and so hands its
    // find back through the user pointer; when it is not called, out is reset to an empty
    // reference and the result is false.
    m_engine->EnumCategoryNodes(
        fileType, index, 1,
        [](unsigned part, const RFileNode* node, void* user) {
            auto* f = static_cast<Found*>(user);
            f->found = true;
            f->ref = {part, node->id.load()};
            return 1;
        },
        &found);
    out = found.ref;
    return found.found;
}

bool ScanRecoveryNodes::OpenPartReader(uint64_t part) {
    return m_view.OpenPartReader(part);
}

uint32_t ScanRecoveryNodes::ReadNodeData(uint64_t part, uint32_t node, void* buffer, uint64_t offset,
                                         uint32_t length, uint32_t& unreadable) {
    // Gives the caller a defined count even if the view sets none.
    unreadable = 0;
    return m_view.ReadNodeDataCounted(part, node, buffer, offset, length, unreadable);
}

void ScanRecoveryNodes::ClosePartReader(uint64_t part) {
    m_view.ClosePartReader(part);
}

uint64_t ScanRecoveryNodes::GetBytesBeyondEnd(uint64_t part, uint32_t node) {
    return m_view.GetNodeBytesBeyondEnd(part, node);
}

uint64_t ScanRecoveryNodes::GetBytesWithoutSectors(uint64_t part, uint32_t node) {
    return m_view.GetNodeBytesWithoutSectors(part, node);
}
