/*
 * Turns one row of a result list into texts and fills the details column with them. GetItemDetails
 * reads the row through the list, the engine's view and the format helpers into a FileDetailInfo,
 * touching no window; ShowDetails then writes that record into the child windows and keeps list
 * and row in source_ and row_. A click on the button goes back through that pair to the list's
 * OpenRow. Windows are looked up by name at each use and a missing one is skipped, so without a
 * root nothing is drawn although source_ and row_ may be set.
 */
#include "app/scan/details/ScanRightPreviewPanel.h"

#include "app/scan/NodePaths.h"
#include "app/scan/details/ListThumbnails.h"
#include "app/scan/details/ScanResultRows.h"
#include "belkor/ScanEngine.h"
#include "filetype/FileTypeNames.h"
#include "format/DisplayFormat.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "soui/SControls.h"
#include "soui/SEvents.h"

namespace {

constexpr const wchar_t* kFolderSkin = L"page_scan_ic_scan_preview_floder";
constexpr const wchar_t* kEmptySkin = L"page_scan_ic_scan_preview_folders_unsel";

// Pairs the window that is shown or hidden with the one that takes the text. Clear walks all five
// pairs, so a new detail has to join the list there as well as the calls in ShowDetails.
struct DetailRow {
    const wchar_t* row;
    const wchar_t* text;
};
constexpr DetailRow kName{L"wnd_file_name", L"txt_file_name"};
constexpr DetailRow kSize{L"wnd_file_size", L"txt_file_size"};
constexpr DetailRow kType{L"wnd_file_type", L"txt_file_type"};
constexpr DetailRow kModified{L"wnd_file_modify_date", L"txt_file_modify_date"};
constexpr DetailRow kPath{L"wnd_file_path", L"txt_file_path"};

}  // namespace

void ScanRightPreviewPanel::Attach(SOUI::SWindow* root) {
    root_ = root;
    Clear();
}

void ScanRightPreviewPanel::Detach() {
    // Comes before the root is forgotten: without root_, Clear would reset source_ and row_ but
    // could no longer reach the windows to empty them.
    Clear();
    root_ = nullptr;
}

SOUI::SWindow* ScanRightPreviewPanel::Find(const wchar_t* name) const {
    return root_ ? root_->FindChildByName(name) : nullptr;
}

// A hidden row is blanked as well, so no text of an earlier row stays behind in it.
void ScanRightPreviewPanel::ShowRow(const wchar_t* row, const wchar_t* text, const std::wstring& value,
                                    bool shown) {
    if (SOUI::SWindow* w = Find(row)) w->SetVisible(shown);
    if (SOUI::SWindow* w = Find(text)) w->SetWindowText(shown ? value : std::wstring());
}

void ScanRightPreviewPanel::Clear() {
    // Reset ahead of the root_ test, so that a click finds no row to open even when no window is
    // bound.
    source_ = nullptr;
    row_ = -1;
    if (!root_) return;
    if (SOUI::SWindow* panel = Find(L"wnd_fileinfo_right")) panel->SetVisible(true);
    for (const DetailRow& r : {kName, kSize, kType, kModified, kPath}) ShowRow(r.row, r.text, {}, false);
    if (auto* img = root_->FindChildByName2<SOUI::SImageWnd>(L"img_file_preview")) {
        img->SetImage(nullptr);
        img->SetAttribute(L"skin", kEmptySkin);
    }
    // A blank button would still look like one to press: it goes while there is nothing to open.
    if (SOUI::SWindow* button = Find(L"btn_file_preview")) {
        button->EnableWindow(false);
        button->SetWindowText(L"");
        button->SetVisible(false);
    }
}

bool ScanRightPreviewPanel::GetItemDetails(IScanResultRows* rows, int row, FileDetailInfo& out) {
    out = {};
    // Tested before GetRow, which takes only valid indices: of a list with 5 rows, -1 and 5 are
    // both refused here, and `out` stays reset.
    if (!rows || row < 0 || row >= rows->GetRowCount()) return false;
    const ScanNodeRef ref = rows->GetRow(row);

    if (rows->RowsAreFileTypes()) {
        const ScanEngine* engine = rows->GetEngine();
        if (!engine) return false;
        // The node field holds a type id here, not a node. The row passes for a folder, so
        // ShowDetails labels the button for opening and asks for no thumbnail; fileTypeId, date
        // and path keep their defaults.
        const int32_t type = int32_t(ref.node);
        const wchar_t* name = GetFileTypeName(type);
        out.valid = true;
        out.isFolder = true;
        out.name = name ? TranslateVolumeName(name) : std::wstring();
        out.sizeText = FormatByteSize(engine->GetCategoryFileSize(type));
        out.typeText = TranslateText(L"文件夹");
        out.ref = ref;
        return true;
    }

    const IScanView* view = rows->GetScanView();
    PartBrief part;
    NodeBrief node;
    if (!view || !view->GetPartBrief(ref.part, part) || !view->GetNodeBrief(ref.part, ref.node, node))
        return false;
    NodeStatusBrief status;
    view->GetNodeStatus(ref.part, ref.node, status);
    out.valid = true;
    out.isFolder = node.isFolder != 0;
    out.fileTypeId = int32_t(node.typeId);
    out.name = TranslateVolumeName(node.name);
    // Without a valid status the size falls back to the one in the node's own record.
    out.sizeText = FormatByteSize(status.valid ? status.visibleBytes : node.size);
    out.typeText = GetTypeDisplayName(out.isFolder, out.fileTypeId);
    // A node without a time shows no date, in both lists: the epoch's date would be a wrong one.
    if (node.modified) out.modifiedText = FormatUnixTime(node.modified);
    // A path is built only for a named node in a listed partition. In other cases, or when the
    // built path is empty, hasPath stays false and ShowDetails hides the path row.
    if (!out.name.empty() && part.listed) {
        out.fullPath = GetNodeFullPath(*view, ref.part, ref.node);
        out.hasPath = !out.fullPath.empty();
    }
    out.ref = ref;
    return true;
}

void ScanRightPreviewPanel::SetLists(IScanResultRows* fileList, IScanResultRows* searchList) {
    fileList_ = fileList;
    searchList_ = searchList;
}

void ScanRightPreviewPanel::ShowListItem(int row) {
    ShowItem(fileList_, row);
}

// Unlike ShowListItem, a failed read does not clear the panel: texts, source_ and row_ still
// belong to the row shown before.
bool ScanRightPreviewPanel::ShowSearchItem(int row) {
    FileDetailInfo details;
    if (!GetItemDetails(searchList_, row, details)) return false;
    ShowDetails(searchList_, row, details);
    return true;
}

void ScanRightPreviewPanel::ShowItem(IScanResultRows* rows, int row) {
    FileDetailInfo details;
    if (GetItemDetails(rows, row, details))
        ShowDetails(rows, row, details);
    else
        Clear();
}

void ScanRightPreviewPanel::ShowDetails(IScanResultRows* rows, int row, const FileDetailInfo& details) {
    // The list is borrowed, not owned. It has to outlive its time in source_, which ends with
    // Clear or with a row of another list, because OnPreviewClick calls into it.
    source_ = rows;
    row_ = row;
    if (!root_) return;
    if (SOUI::SWindow* panel = Find(L"wnd_fileinfo_right")) panel->SetVisible(true);
    ShowRow(kName.row, kName.text, details.name, !details.name.empty());
    ShowRow(kSize.row, kSize.text, details.sizeText, !details.sizeText.empty());
    ShowRow(kType.row, kType.text, details.typeText, !details.typeText.empty());
    ShowRow(kModified.row, kModified.text, details.modifiedText, !details.modifiedText.empty());
    ShowRow(kPath.row, kPath.text, details.fullPath, details.hasPath);

    SOUI::SWindow* button = Find(L"btn_file_preview");
    if (!button) return;
    auto* img = root_->FindChildByName2<SOUI::SImageWnd>(L"img_file_preview");
    if (img) img->SetImage(nullptr);
    if (details.isFolder) {
        if (img) img->SetAttribute(L"skin", kFolderSkin);
        button->SetWindowText(TranslateText(L"打开"));
    } else {
        // The type's icon until the file's own thumbnail is ready: never the previous row's picture.
        if (img) img->SetAttribute(L"skin", GetPreviewTypeIconName(details.fileTypeId));
        if (IListThumbnails* thumbnails = rows ? rows->GetThumbnails() : nullptr) {
            // Asking comes first. With ScanThumbnailManager a node that already has an entry is
            // not queued again, so when this runs a second time on the thumbnail's arrival,
            // ApplyCached finds the finished picture. Until then it returns false and the type's
            // icon stays.
            thumbnails->Request(details.ref);
            thumbnails->ApplyCached(img, details.ref);
        }
        button->SetWindowText(TranslateText(L"预览"));
    }
    button->EnableWindow(true);
    button->SetVisible(true);
    button->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber(&ScanRightPreviewPanel::OnPreviewClick, this));
}

bool ScanRightPreviewPanel::OnPreviewClick(SOUI::EventArgs*) {
    if (source_ && row_ >= 0) source_->OpenRow(row_);
    return true;
}
