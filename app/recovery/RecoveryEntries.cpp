/*
 * Turns a choice made in the interface into one recovery run. An entry point counts files and
 * bytes through the node source, fills a SaveTargetRequest, gets a folder from ChooseTarget and
 * hands a planner built on its own stack to Run, which blocks until the dialogs are closed.
 * Counting comes before the folder is asked for, so that a choice with no files ends early. The
 * planner outlives the controller made inside Run, because the worker uses it until that
 * controller is destroyed.
 */
#include "app/recovery/RecoveryEntries.h"

#include "app/recovery/RecoveryController.h"
#include "app/recovery/RecoveryNodeSource.h"
#include "app/recovery/RecoveryPlanners.h"
#include "app/recovery/SaveSetDialog.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "filetype/FileTypeNames.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"

namespace {

// A chooseTarget callback in the source replaces the dialog altogether. Both ways give an empty
// string when no folder was chosen, and the callers then return false without building a planner.
std::string ChooseTarget(win::HWND owner, const RecoverySource& source, const SaveTargetRequest& request) {
    if (source.chooseTarget) return source.chooseTarget(owner, request);
    SSaveSetDialog dialog(SystemSaveTargetPlaces(source.configIni, source.scannedDevices));
    return dialog.DoModalFor(owner, request) == SOUI::kDlgOk ? dialog.GetTargetFolder() : std::string();
}

bool Run(win::HWND owner, const RecoverySource& source, BaseRecoveryPlanner& planner) {
    bool started = false;
    {
        RecoveryController controller(owner, source.reportResultShown, source.showResult);
        started = controller.RunModal(&planner);
    }  // the run's worker has ended: what it recovered can be read
    // Both callbacks are skipped for a run that did not start. A run that started and was then
    // cancelled or failed still reports, perhaps with an empty list, and the files are handed over
    // before the end is told.
    if (started && source.filesRecovered) source.filesRecovered(planner.RecoveredFiles());
    if (started && source.runEnded) source.runEnded();
    return started;
}

// The checked files below every partition's root, hidden ones too.
uint64_t CheckedFileCount(const IRecoveryNodeSource& nodes) {
    // The root's own count already covers its whole subtree, so no tree walk is needed. A
    // partition whose info or state cannot be read adds nothing to the sum.
    uint64_t sum = 0;
    for (uint64_t part = 0, count = nodes.GetPartCount(); part < count; ++part) {
        RecoveryPartInfo brief;
        RecoveryNodeState root;
        if (nodes.GetPartInfo(part, brief) && nodes.GetNodeState(part, brief.rootId, root))
            sum += root.checkedFiles;
    }
    return sum;
}

}  // namespace

bool RecoverScanNode(win::HWND owner, const RecoverySource& source, uint64_t part, uint32_t node) {
    const IRecoveryNodeSource& nodes = *source.nodes;
    RecoveryPartInfo partInfo;
    RecoveryNodeInfo brief;
    if (!nodes.GetPartInfo(part, partInfo) || !nodes.GetNodeInfo(part, node, brief)) return false;
    RecoveryNodeState status;
    // The result is not tested: the counts start at zero, so a folder whose state was not filled
    // in is refused below, and a single file does not use them.
    nodes.GetNodeState(part, node, status);
    const bool folder = brief.isFolder;
    SaveTargetRequest request;
    // A folder is measured by what the filter shows, which matches the planner's walk over the
    // shown children. With ten files of which the filter shows four, the request says 4. A single
    // file counts as 1 even when its size is 0.
    request.files = folder ? status.shownFiles : 1;
    request.bytes = folder ? status.shownBytes : brief.size;
    if (request.files == 0) return false;
    request.description = brief.name.empty() ? TranslateText(L"恢复文件") : TranslateVolumeName(brief.name);
    const std::string target = ChooseTarget(owner, source, request);
    if (target.empty()) return false;
    SingleNodeRecoveryPlanner planner(source, request.description, target, request.files, {part, node},
                                      folder, request.bytes);
    return Run(owner, source, planner);
}

bool RecoverFileType(win::HWND owner, const RecoverySource& source, int fileType) {
    SaveTargetRequest request;
    request.files = source.nodes->GetTypeFileCount(fileType);
    if (request.files == 0) return false;
    request.bytes = source.nodes->GetTypeFileBytes(fileType);
    const wchar_t* name = GetFileTypeName(fileType);
    request.description = TranslateText(name ? name : L"分类文件");
    const std::string target = ChooseTarget(owner, source, request);
    if (target.empty()) return false;
    CategoryRecoveryPlanner planner(source, fileType, request.description, target, request.files,
                                    request.bytes);
    return Run(owner, source, planner);
}

bool RecoverCheckedNodes(win::HWND owner, const RecoverySource& source) {
    SaveTargetRequest request;
    request.files = CheckedFileCount(*source.nodes);
    const win::HWND dialogOwner = CDlgModalRegistry::Instance().GetOwnerWindow();
    // No checked file means no folder dialog either: the user is told to check something first,
    // and the result is the same false as for a cancelled choice.
    if (request.files == 0) {
        SOUI::SDlgTipChina tip(TranslateText(L"提示"), TranslateText(L"确定"), L"");
        tip.AddTextLine(TranslateText(L"请先勾选需要恢复的文件"));
        tip.DoModal(dialogOwner);
        return false;
    }
    request.bytes = source.nodes->GetCheckedBytes();
    request.description = TranslateText(L"已选文件");
    const std::string target = ChooseTarget(dialogOwner, source, request);
    if (target.empty()) return false;
    CheckedRecoveryPlanner planner(source, target, request.files, request.bytes);
    return Run(owner, source, planner);
}

bool RecoverNodeRefList(win::HWND owner, const RecoverySource& source, const std::vector<ScanNodeRef>& refs) {
    std::vector<ScanNodeRef> files;
    SaveTargetRequest request;
    for (const ScanNodeRef& ref : refs) {
        RecoveryNodeInfo brief;
        // Folders and nodes that are no longer live are dropped, so the count and the bytes cover
        // just what the planner will get. Of three refs with one folder among them, two are kept,
        // in the order given.
        if (!source.nodes->GetNodeInfo(ref.part, ref.node, brief) || brief.isFolder) continue;
        files.push_back(ref);
        request.bytes += brief.size;
    }
    if (files.empty()) return false;
    // Taken while the vector is still full; it is moved into the planner below.
    request.files = files.size();
    request.description = TranslateText(L"预览选中文件");
    const std::string target = ChooseTarget(owner, source, request);
    if (target.empty()) return false;
    RefListRecoveryPlanner planner(source, target, std::move(files), request.bytes);
    return Run(owner, source, planner);
}
