/*
 * Maps an item index to a node of the scan, the node to a folder in the target, and hands both to
 * WriteRecoveredFile. The base class carries the shared path and its state: the opened partition
 * readers, the output tree and the map from scan folders to made folders; derived planners supply
 * the index order, the partitions and the folder. Prepare must succeed before RecoverItem can
 * write, as it opens the readers and creates the tree, and Finish releases both. Lists of files
 * are built when first asked for and kept, so an index keeps naming the same node.
 */
#include "app/recovery/RecoveryPlanners.h"

#include <algorithm>

#include "app/recovery/RecoveredFileWriter.h"
#include "app/recovery/RecoveryNodeSource.h"
#include "encoding/TextCodec.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"

namespace {

using FolderId = storage::OutputTree::FolderId;

// The folder a partition's checked files go into, as it is named on disk (before it is made unique).
std::wstring PartitionFolder(const RecoveryPartInfo& part, uint64_t index) {
    // Used both for the folder made in CheckedRecoveryPlanner::Prepare and for the path in the
    // failure list, so that the two agree in wording.
    return SanitizeFileName(PartitionFolderName(part, index), TranslateText(L"分区"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// BaseRecoveryPlanner

BaseRecoveryPlanner::BaseRecoveryPlanner(RecoverySource source, std::wstring title,
                                         const std::string& chosenFolder, uint64_t itemCount,
                                         uint64_t totalBytes)
    : m_source(std::move(source)),
      m_title(std::move(title)),
      m_targetRoot(RecoveryTargetRoot(chosenFolder)),
      m_itemCount(itemCount),
      m_totalBytes(totalBytes) {}

// Closes what a run left open when it ended without Finish. The node source must therefore still
// exist here if any reader is open.
BaseRecoveryPlanner::~BaseRecoveryPlanner() {
    Finish();
}

void BaseRecoveryPlanner::GetTaskInfo(RecoveryTaskInfo& out) {
    out.title = m_title;
    out.targetRoot = DecodeUtf8(m_targetRoot);
    out.itemCount = m_itemCount;
    out.totalBytes = m_totalBytes;
}

// m_out is set as the last step, so after a false return RecoverItem finds no tree and refuses
// every item. Readers opened before the failure stay listed in m_openedParts.
bool BaseRecoveryPlanner::Prepare(IRecoveryTaskContext* context) {
    if (context->IsCancelled()) return false;
    std::vector<uint64_t> parts;
    CollectParts(parts);
    // std::unique drops only neighbours that are equal, hence the sort: parts 2, 0, 2 become 0, 2.
    // Without this a partition would be opened, and later closed, once for each ref that names it.
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    // A partition whose device cannot be opened (the disk was removed since the scan) fails its files
    // one by one, each listed with the reason; the others are recovered.
    for (uint64_t part : parts) {
        if (context->IsCancelled()) return false;  // Finish closes what was opened
        if (Nodes().OpenPartReader(part)) m_openedParts.push_back(part);
    }
    // The target root is made and checked against the scanned device once, here; the reason of a refusal
    // heads the files that fail for it.
    auto out = std::make_unique<storage::OutputTree>(m_source.scannedDevices);
    std::string why;
    if (!out->Open(m_targetRoot, why)) {
        // The entry names no file and has size 0, which marks it as a failure of the whole run;
        // the tree's own words go into the detail.
        context->AddFailure({TargetWriteReason(out->LastError()), L"", 0, DecodeUtf8(why)});
        return false;
    }
    m_out = std::move(out);
    return true;
}

bool BaseRecoveryPlanner::GetItemBrief(uint64_t index, RecoveryItemBrief& out) {
    ScanNodeRef ref;
    RecoveryNodeInfo brief;
    if (!GetItemRef(index, ref) || !Nodes().GetNodeInfo(ref.part, ref.node, brief)) return false;
    // The partition index fills the high 32 bits and the node id the low 32, so equal node ids in
    // different partitions get different keys: part 2, node 5 gives 0x200000005.
    out.key = ref.part << 32 | ref.node;
    out.name = brief.name.empty() ? TranslateText(L"恢复文件") : TranslateVolumeName(brief.name);
    out.size = brief.isFolder ? 0 : brief.size;
    out.valid = 1;
    return true;
}

// Brings one file from the scan to the target. The checks run from cheap to costly, and the folder
// is made last before the copy, so an item refused earlier leaves no folder behind. The early
// returns for a missing tree, a cancel or an unusable node add nothing to the failure list.
bool BaseRecoveryPlanner::RecoverItem(uint64_t index, const RecoveryItemBrief&,
                                      IRecoveryTaskContext* context) {
    ScanNodeRef ref;
    RecoveryNodeInfo brief;
    if (!m_out || !GetItemRef(index, ref) || context->IsCancelled()) return false;
    if (!Nodes().GetNodeInfo(ref.part, ref.node, brief) || brief.isFolder) return false;
    // A file that holds no data of its own (NTFS keeps what $Extend's files hold in their indexes) is
    // neither written as an empty file taken for recovered nor counted as failed.
    if (brief.withoutData) {
        context->AddWithoutData();
        // Such a file joins the recovered list too, so the caller's filesRecovered callback gets
        // it although nothing was written.
        m_recovered.push_back(ref);
        return true;
    }
    // Its path on the volume is made only for the failure list.
    const SourcePathFn source = [this, ref] { return SourcePath(ref); };
    // Reading needs an open partition reader. The item fails here, before TargetFolder could
    // create folders for a file that cannot be filled.
    if (std::find(m_openedParts.begin(), m_openedParts.end(), ref.part) == m_openedParts.end()) {
        RecordRecoveryFailure(*context, SourceUnreadableReason(), source, brief);
        return false;
    }
    std::string why;
    // Folders are made on demand from here, so one appears in the target only when a file on its
    // way into it comes up.
    const std::optional<FolderId> folder = TargetFolder(ref, brief, why);
    if (!folder) {
        RecordRecoveryFailure(*context, TargetWriteReason(m_out->LastError()), source, brief);
        return false;
    }
    // The writer lists its own failures, so a false result is passed on without a second entry.
    if (!WriteRecoveredFile(Nodes(), *m_out, *folder,
                            SanitizeFileName(brief.name, TranslateText(L"恢复文件")), ref, brief, source,
                            *context))
        return false;
    m_recovered.push_back(ref);
    return true;
}

// Puts the drive letter or the partition's folder name in front of the path: letter D and
// "a\b.txt" give "D:\a\b.txt". An empty path is returned as it is, which lets the failure list
// fall back to the file's name, and an unknown partition leaves the path without a prefix.
std::wstring BaseRecoveryPlanner::SourcePath(const ScanNodeRef& ref) const {
    const std::wstring below = m_source.nodePath ? m_source.nodePath(ref.part, ref.node) : std::wstring();
    RecoveryPartInfo part;
    if (below.empty() || !Nodes().GetPartInfo(ref.part, part)) return below;
    const std::wstring top = part.driveLetter != 0 ? std::wstring{wchar_t(part.driveLetter), L':'}
                                                   : PartitionFolder(part, ref.part);
    return top + L'\\' + below;
}

// Empty folders are removed while the tree still exists, and the folder map is cleared with it
// because its ids belong to that tree. A second call finds nothing left to do. m_recovered is
// kept, since it is read after the run.
void BaseRecoveryPlanner::Finish() {
    for (auto it = m_openedParts.rbegin(); it != m_openedParts.rend(); ++it) Nodes().ClosePartReader(*it);
    m_openedParts.clear();
    if (m_out) m_out->RemoveEmptyFolders();
    m_out.reset();
    m_folders.clear();
}

// The default puts files straight into the target root, without the folders they had on the
// volume. Planners that keep the folder structure override it.
std::optional<FolderId> BaseRecoveryPlanner::TargetFolder(const ScanNodeRef&, const RecoveryNodeInfo&,
                                                          std::string&) {
    return storage::OutputTree::kRoot;
}

void BaseRecoveryPlanner::CollectAllParts(std::vector<uint64_t>& out) const {
    for (uint64_t part = 0, count = Nodes().GetPartCount(); part < count; ++part) out.push_back(part);
}

// Works in two passes, because a folder can be made only below one that has an id: climb and
// collect the missing folders, then make them from the top down. For folder 9 in folder 7 in the
// root, the chain is 9, 7; folder 7 is made below `base`, then 9 below 7. The next file in 9 finds
// it in m_folders at the first step and makes nothing.
std::optional<FolderId> BaseRecoveryPlanner::FolderOfNode(uint64_t part, uint32_t node, FolderId base,
                                                          std::string& why) {
    // Up from the node to a folder this run made, the partition's root (which stands for the partition
    // and is never made itself), a node that is no folder, or a node passed before.
    RecoveryPartInfo partInfo;
    const uint32_t root = Nodes().GetPartInfo(part, partInfo) ? partInfo.rootId : 0;
    std::vector<std::pair<uint32_t, RecoveryNodeInfo>> chain;
    std::set<uint32_t> passed;
    FolderId at = base;
    // A failed insert means the id was passed before, so damaged parent links such as 7 to 9 to 7
    // end the climb instead of looping; the folders collected so far then go below `base`.
    for (uint32_t id = node; id != 0 && id != root && passed.insert(id).second;) {
        // The key holds the partition as well, because node ids are only unique within one.
        if (const auto made = m_folders.find({part, id}); made != m_folders.end()) {
            at = made->second;
            break;
        }
        RecoveryNodeInfo brief;
        if (!Nodes().GetNodeInfo(part, id, brief) || !brief.isFolder) break;
        const uint32_t parent = brief.parentId;
        chain.emplace_back(id, std::move(brief));
        id = parent;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::optional<FolderId> made =
            m_out->MakeFolder(at, SanitizeFileName(it->second.name, TranslateText(L"目录")), why);
        // Folders made before the failing one stay in the map, so the next file on the same path
        // resumes from them, and any left empty are for Finish to remove.
        if (!made) return std::nullopt;
        m_out->SetFolderTime(*made, it->second.modified);
        m_folders[{part, it->first}] = *made;
        at = *made;
    }
    return at;
}

// Failing here ends the whole run, so the reason is recorded once without a file name, and callers
// just return false.
std::optional<FolderId> BaseRecoveryPlanner::MakeTopFolder(const std::wstring& name, uint32_t modified,
                                                           IRecoveryTaskContext& context) {
    std::string why;
    const std::optional<FolderId> folder = m_out->MakeFolder(storage::OutputTree::kRoot, name, why);
    if (folder)
        m_out->SetFolderTime(*folder, modified);
    else
        context.AddFailure({TargetWriteReason(m_out->LastError()), L"", 0, DecodeUtf8(why)});
    return folder;
}

// ---------------------------------------------------------------------------------------------------
// SingleNodeRecoveryPlanner

SingleNodeRecoveryPlanner::SingleNodeRecoveryPlanner(RecoverySource source, std::wstring title,
                                                     const std::string& chosenFolder, uint64_t itemCount,
                                                     ScanNodeRef node, bool isFolder, uint64_t totalBytes)
    : BaseRecoveryPlanner(std::move(source), std::move(title), chosenFolder, itemCount, totalBytes),
      m_node(node),
      m_isFolder(isFolder) {}

bool SingleNodeRecoveryPlanner::Prepare(IRecoveryTaskContext* context) {
    if (!BaseRecoveryPlanner::Prepare(context)) return false;
    // A single file needs no folder of its own: m_topFolder stays empty and TargetFolder answers
    // with the target root.
    if (!m_isFolder) return true;
    RecoveryNodeInfo folder;
    if (!Nodes().GetNodeInfo(m_node.part, m_node.node, folder)) return false;
    m_topFolder =
        MakeTopFolder(SanitizeFileName(folder.name, TranslateText(L"恢复目录")), folder.modified, *context);
    if (!m_topFolder) return false;
    // Makes the climb in FolderOfNode stop at the chosen folder. Without it, recovering b from a\b
    // would climb on through a and build b\a\b in the target.
    RememberFolder(m_node.part, m_node.node, *m_topFolder);
    return true;
}

// A single file is item 0 and nothing else. For a folder the first call walks the tree and later
// calls read the kept list, so indexes do not shift if the filter changes during the run.
bool SingleNodeRecoveryPlanner::GetItemRef(uint64_t index, ScanNodeRef& out) {
    if (!m_isFolder) {
        out = m_node;
        return index == 0;
    }
    if (!m_files) ListFiles();
    if (index >= m_files->size()) return false;
    out = {m_node.part, (*m_files)[index]};
    return true;
}

void SingleNodeRecoveryPlanner::ListFiles() {
    // Depth first over the visible children, which come sub-folders first, then files.
    struct Frame {
        uint32_t folder;
        uint64_t next;
    };
    // Makes the list present even when the walk finds no file, so that an empty folder is not
    // walked again at each call.
    m_files.emplace();
    // The start folder counts as entered, so a child list that leads back to it, or to another
    // folder already seen, cannot make the walk endless or list files twice.
    std::set<uint32_t> entered = {m_node.node};
    std::vector<Frame> stack = {{m_node.node, 0}};
    while (!stack.empty()) {
        // A copy, not a reference: the push_back below can move the vector's storage.
        const Frame top = stack.back();
        if (top.next >= Nodes().GetShownChildCount(m_node.part, top.folder)) {
            stack.pop_back();
            continue;
        }
        // The position moves on before the child is looked at. Otherwise a child that is skipped
        // by `continue` would be fetched again forever.
        ++stack.back().next;
        const uint32_t child = Nodes().GetShownChildAt(m_node.part, top.folder, top.next);
        RecoveryNodeInfo brief;
        if (child == 0 || !Nodes().GetNodeInfo(m_node.part, child, brief)) continue;
        if (!brief.isFolder)
            m_files->push_back(child);
        else if (entered.insert(child).second)
            stack.push_back({child, 0});
    }
}

void SingleNodeRecoveryPlanner::CollectParts(std::vector<uint64_t>& out) {
    CollectAllParts(out);
}

std::optional<FolderId> SingleNodeRecoveryPlanner::TargetFolder(const ScanNodeRef& ref,
                                                                const RecoveryNodeInfo& brief,
                                                                std::string& why) {
    // The climb starts at the file's parent, so a file directly in the chosen folder finds the
    // remembered entry at once.
    if (!m_topFolder) return storage::OutputTree::kRoot;
    return FolderOfNode(ref.part, brief.parentId, *m_topFolder, why);
}

// ---------------------------------------------------------------------------------------------------
// CategoryRecoveryPlanner

CategoryRecoveryPlanner::CategoryRecoveryPlanner(RecoverySource source, int fileType, std::wstring title,
                                                 const std::string& chosenFolder, uint64_t itemCount,
                                                 uint64_t totalBytes)
    : BaseRecoveryPlanner(std::move(source), std::move(title), chosenFolder, itemCount, totalBytes),
      m_fileType(fileType) {}

// The scan's own order for the type serves as the index, so no list is kept here.
bool CategoryRecoveryPlanner::GetItemRef(uint64_t index, ScanNodeRef& out) {
    return Nodes().GetTypeFileAt(m_fileType, index, out);
}

void CategoryRecoveryPlanner::CollectParts(std::vector<uint64_t>& out) {
    CollectAllParts(out);
}

// ---------------------------------------------------------------------------------------------------
// CheckedRecoveryPlanner

CheckedRecoveryPlanner::CheckedRecoveryPlanner(RecoverySource source, const std::string& chosenFolder,
                                               uint64_t itemCount, uint64_t totalBytes)
    : BaseRecoveryPlanner(std::move(source), TranslateText(L"已选文件"), chosenFolder, itemCount,
                          totalBytes) {}

// Gives 0 both when nothing is checked and when the partition cannot be read; callers skip it
// either way. `root` is written only when both reads succeed.
uint64_t CheckedRecoveryPlanner::CheckedBelowRoot(uint64_t part, uint32_t* root) const {
    RecoveryPartInfo brief;
    RecoveryNodeState status;
    if (!Nodes().GetPartInfo(part, brief) || !Nodes().GetNodeState(part, brief.rootId, status)) return 0;
    if (root) *root = brief.rootId;
    return status.checkedFiles;
}

bool CheckedRecoveryPlanner::Prepare(IRecoveryTaskContext* context) {
    if (!BaseRecoveryPlanner::Prepare(context)) return false;
    // Each partition's folder is made when its name is chosen, so that two partitions of one name get
    // two folders.
    m_partFolders.clear();
    for (uint64_t part = 0, count = Nodes().GetPartCount(); part < count; ++part) {
        RecoveryPartInfo brief;
        // A partition with nothing checked gets no folder. The time passed below is 0, the value
        // for no known time, since a partition carries none.
        if (CheckedBelowRoot(part) == 0 || !Nodes().GetPartInfo(part, brief)) continue;
        const auto folder = MakeTopFolder(PartitionFolder(brief, part), 0, *context);
        // One refused partition folder stops the run, even if folders for earlier partitions were
        // made.
        if (!folder) return false;
        m_partFolders[part] = *folder;
    }
    return true;
}

bool CheckedRecoveryPlanner::GetItemRef(uint64_t index, ScanNodeRef& out) {
    // The walk goes only as far as the index asked for: with three files found, index 5 searches
    // for three more. Lower indexes are answered from m_found, so going back does not restart the
    // walk.
    while (m_found.size() <= index) {
        ScanNodeRef next;
        if (!FindNext(next)) return false;
        m_found.push_back(next);
    }
    out = m_found[index];
    return true;
}

bool CheckedRecoveryPlanner::StartNextPart() {
    m_stack.clear();
    for (const uint64_t count = Nodes().GetPartCount(); m_nextPart < count;) {
        // Advanced before the check, so a skipped partition is not tried again and a call after
        // the last one returns false at once.
        const uint64_t part = m_nextPart++;
        uint32_t root = 0;
        if (CheckedBelowRoot(part, &root) == 0) continue;
        m_walkPart = part;
        m_stack.push_back({root, 0});
        // Node ids repeat between partitions, so the set starts anew with each; ids left from the
        // previous one would hide folders here.
        m_entered = {root};
        return true;
    }
    return false;
}

// The walk's position lives in m_stack, m_walkPart and m_nextPart, so each call resumes just after
// the file the previous one returned. With two partitions of which only the second holds checked
// files, the first is passed over and the walk starts at the second one's root.
bool CheckedRecoveryPlanner::FindNext(ScanNodeRef& out) {
    // Depth first over the complete child lists, so that checked files the filter hides are found too.
    for (;;) {
        if (m_stack.empty() && !StartNextPart()) return false;
        while (!m_stack.empty()) {
            const Frame top = m_stack.back();
            if (top.next >= Nodes().GetChildCount(m_walkPart, top.folder)) {
                m_stack.pop_back();
                continue;
            }
            // Must precede the return below as well: a position left on the found file would yield
            // that file again at the next call.
            ++m_stack.back().next;
            const uint32_t child = Nodes().GetChildAt(m_walkPart, top.folder, top.next);
            RecoveryNodeInfo brief;
            RecoveryNodeState status;
            if (child == 0 || !Nodes().GetNodeInfo(m_walkPart, child, brief) ||
                !Nodes().GetNodeState(m_walkPart, child, status))
                continue;
            if (brief.isFolder) {
                // A folder without checked files below it is not entered, which spares the walk
                // whole subtrees. The count includes hidden files, so none of those is lost by
                // this. The insert runs only for folders worth entering and refuses one seen
                // before.
                if (status.checkedFiles != 0 && m_entered.insert(child).second) m_stack.push_back({child, 0});
            } else if (status.checked) {
                out = {m_walkPart, child};
                return true;
            }
        }
    }
}

void CheckedRecoveryPlanner::CollectParts(std::vector<uint64_t>& out) {
    CollectAllParts(out);
}

std::optional<FolderId> CheckedRecoveryPlanner::TargetFolder(const ScanNodeRef& ref,
                                                             const RecoveryNodeInfo& brief,
                                                             std::string& why) {
    // A partition for which Prepare made no folder falls back to the target root as the base.
    const auto part = m_partFolders.find(ref.part);
    return FolderOfNode(ref.part, brief.parentId,
                        part != m_partFolders.end() ? part->second : storage::OutputTree::kRoot, why);
}

// ---------------------------------------------------------------------------------------------------
// RefListRecoveryPlanner

RefListRecoveryPlanner::RefListRecoveryPlanner(RecoverySource source, const std::string& chosenFolder,
                                               std::vector<ScanNodeRef> refs, uint64_t totalBytes)
    : BaseRecoveryPlanner(std::move(source), TranslateText(L"预览选中文件"), chosenFolder, refs.size(),
                          totalBytes),
      m_refs(std::move(refs)) {}

// Items keep the order of the list, and a ref that stands in it twice is two items.
bool RefListRecoveryPlanner::GetItemRef(uint64_t index, ScanNodeRef& out) {
    if (index >= m_refs.size()) return false;
    out = m_refs[index];
    return true;
}

// Opens just the partitions the refs name, not every one in the scan. Repeats are pushed as they
// come, as Prepare removes them.
void RefListRecoveryPlanner::CollectParts(std::vector<uint64_t>& out) {
    for (const ScanNodeRef& ref : m_refs) out.push_back(ref.part);
}
