#include "app/recovery/SaveTargetTree.h"

#include "app/recovery/RecoveryText.h"
#include "format/DisplayFormat.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "soui/controls/SButton.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/STreeView.h"

using namespace SOUI;

namespace {

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return EqualsNoCase(a, b);
}

// The last component of a path, "\" and "/" both separators ("D:\" gives "D:"); empty when none.
std::wstring NamePart(const std::wstring& path) {
    const size_t last = path.find_last_not_of(L"\\/");
    if (last == std::wstring::npos) return {};
    const size_t sep = path.find_last_of(L"\\/", last);
    const size_t from = sep == std::wstring::npos ? 0 : sep + 1;
    return path.substr(from, last + 1 - from);
}

}  // namespace

SaveTargetTreeAdapter::SaveTargetTreeAdapter(std::function<void(std::wstring)> selectDir,
                                             std::function<void(const std::wstring&)> refused)
    : m_fnSelectDir(std::move(selectDir)), m_fnRefused(std::move(refused)) {}

void SaveTargetTreeAdapter::AddDriveItem(const std::wstring& key, const std::wstring& label,
                                         uint64_t freeBytes, const std::wstring& tip,
                                         const std::wstring& icon, bool foldersToo, bool notAnswering) {
    if (key.empty() || m_mapDrives.count(key)) return;
    SaveTargetTreeItem row;
    row.m_strName = label;
    row.m_strPath = key;
    row.m_strTip = tip;
    row.m_strIcon = icon;
    row.m_nFreeBytes = freeBytes;
    row.m_bDrive = true;
    row.m_bSelectable = tip.empty();
    row.m_bNotAnswering = notAnswering;
    const HSTREEITEM item = InsertItem(row);
    m_mapDrives[key] = {item, {}};
    m_mapSelectable[key] = row.m_bSelectable || !foldersToo;
    SetItemExpanded(item, false);
}

unsigned SaveTargetTreeAdapter::AddCustomFolder(const std::wstring& driveKey, const std::wstring& path) {
    const auto drive = m_mapDrives.find(driveKey);
    if (drive == m_mapDrives.end()) return kUnknownDrive;
    if (!m_mapSelectable[driveKey]) return kDriveRefused;
    for (const SaveTargetTreeItem& folder : drive->second.m_vecFolders)
        if (SamePath(folder.m_strPath, path)) {
            m_strSelectedPath = path;
            return kAlreadyListed;
        }
    const std::wstring name = NamePart(path);
    if (name.empty()) {
        m_strSelectedPath = driveKey;
        return kAlreadyListed;
    }
    SaveTargetTreeItem row;
    row.m_strName = name;
    row.m_strPath = path;
    row.m_strIcon = L"dlg_saveset_ic_scan_type_folder";
    InsertItem(row, drive->second.m_hItem);
    drive->second.m_vecFolders.push_back(row);
    SetItemExpanded(drive->second.m_hItem, true);
    m_strSelectedPath = path;
    notifyBranchChanged(drive->second.m_hItem);
    return kAdded;
}

bool SaveTargetTreeAdapter::MoveSelection(bool down) {
    HSTREEITEM at = 0;
    for (HSTREEITEM i = GetFirstVisibleItem(); i && !at; i = GetNextVisibleItem(i))
        if (SamePath(GetItemData(i).m_strPath, m_strSelectedPath)) at = i;
    for (HSTREEITEM i = at ? (down ? GetNextVisibleItem(at) : GetPrevVisibleItem(at))
                           : (down ? GetFirstVisibleItem() : GetLastVisibleItem());
         i; i = down ? GetNextVisibleItem(i) : GetPrevVisibleItem(i)) {
        const SaveTargetTreeItem& row = GetItemData(i);
        if (row.m_bSelectable) {
            m_strSelectedPath = row.m_strPath;
            RefreshRows();
            return true;
        }
    }
    return false;
}

void SaveTargetTreeAdapter::getView(HSTREEITEM item, SItemPanel* panel, pugi::xml_node xmlTemplate) {
    if (panel->GetChildrenCount() == 0) panel->InitFromXml(xmlTemplate);
    panel->SetUserData(item);
    panel->SubscribeEvent(EVT_ITEMPANEL_HOVER, Subscriber(&SaveTargetTreeAdapter::OnHover, this));
    panel->SubscribeEvent(EVT_ITEMPANEL_LEAVE, Subscriber(&SaveTargetTreeAdapter::OnHover, this));
    const SaveTargetTreeItem& row = GetItemData(item);
    const bool checked = SamePath(row.m_strPath, m_strSelectedPath);
    panel->ModifyState(checked ? WndState_Check : 0u, checked ? 0u : WndState_Check, false);
    // The view marks its own selected row whenever it lays its rows out again, and moves that mark to any
    // row pressed, refused ones too: its selection is kept on the row that this selection names, so that
    // the row marked is the one OK takes.
    if (auto* view = dynamic_cast<STreeView*>(panel->GetParent())) {
        if (checked)
            view->SetSel(item);
        else if (view->GetSel() == item)
            view->SetSel(0);
    }

    SWindow* seldir = panel->FindChildByName(L"wnd_seldir");
    SWindow* desc = panel->FindChildByName(L"wnd_desc");
    SWindow* size = panel->FindChildByName(L"wnd_size");
    if (!seldir || !desc || !size) return;
    SWindow* split = panel->FindChildByName(L"wnd_split");
    SWindow* link = panel->FindChildByName(L"wnd_select_path");
    auto* toggle = dynamic_cast<SToggle*>(panel->FindChildByName(L"toggle_sel"));
    const bool expanded = IsItemExpanded(item);
    if (toggle) {
        toggle->SetVisible(HasChildren(item), false);
        toggle->SetToggle(expanded, false);
        toggle->SetToolTipText(TranslateText(expanded ? L"收起" : L"展开"));
        toggle->SubscribeEvent(EVT_CMD, Subscriber(&SaveTargetTreeAdapter::OnToggle, this));
    }
    if (SWindow* icon = panel->FindChildByName(L"img_icon")) {
        icon->SetAttribute(L"skin",
                           row.m_strIcon.empty() ? L"dlg_saveset_ic_scan_type_folder" : row.m_strIcon);
        icon->SetAttribute(L"alpha", row.m_bSelectable ? L"255" : L"80");
    }
    seldir->EnableWindow(row.m_bSelectable, false);
    // A refused drive's texts are disabled, and a disabled window takes no press: they let it through
    // to the row, so that a click on the row tells why it cannot be chosen.
    for (SWindow* text : {seldir, desc, size, panel->FindChildByName(L"wnd_split")})
        if (text) text->SetAttribute(L"msgTransparent", row.m_bSelectable ? L"0" : L"1");
    seldir->SetToolTipText(row.m_strPath);
    if (row.m_bDrive) {
        const wchar_t letter = row.m_strPath.empty() ? L' ' : row.m_strPath[0];
        desc->SetWindowText(TranslateDiskName(row.m_strName) + L"(" + letter + L":)");
        // The space of a drive that does not answer is not known: it is not shown as none.
        size->SetWindowText(row.m_bNotAnswering
                                ? TranslateText(L"无响应")
                                : TranslatedPattern(L"剩余%s可用", {FormatByteSize(row.m_nFreeBytes)}));
    } else {
        desc->SetWindowText(row.m_strName);
        size->SetWindowText(L"");
    }
    size->SetVisible(row.m_bDrive, false);
    if (split) split->SetVisible(row.m_bDrive, false);
    if (link) link->SetVisible(row.m_bDrive && row.m_bSelectable && checked, false);
    if (SWindow* info = panel->FindChildByName(L"wnd_info"))
        info->SetAttribute(L"pos", row.m_bDrive ? L"12,0,-0,-0" : L"35,0,-0,-0");
    const auto drive =
        m_mapDrives.find(row.m_bDrive ? row.m_strPath : GetItemData(GetParentItem(item)).m_strPath);
    if (SWindow* vline = panel->FindChildByName(L"img_vline")) {
        vline->SetVisible(!row.m_bDrive, false);
        if (!row.m_bDrive) vline->SetAttribute(L"size", GetNextSiblingItem(item) ? L"1,-2" : L"1,13");
    }
    if (SWindow* hline = panel->FindChildByName(L"img_hline"))
        hline->SetVisible(
            !row.m_bDrive || (drive != m_mapDrives.end() && !drive->second.m_vecFolders.empty()), false);
    if (SWindow* states = panel->FindChildByName(L"img_states")) {
        states->SetVisible(row.m_bDrive && !row.m_bSelectable, false);
        states->SetAttribute(L"skin", row.m_bSelectable ? L"dlg_saveset_img_true" : L"dlg_saveset_img_tip");
        states->SetToolTipText(row.m_strTip);
    }
    // Any press inside the row selects it: its label and size texts take the press themselves, so the
    // panel's own command never comes from a click on them.
    panel->SubscribeEvent(EVT_ITEMPANEL_CLICK, Subscriber(&SaveTargetTreeAdapter::OnRowClick, this));
    if (row.m_bDrive && link)
        link->SubscribeEvent(EVT_CMD, Subscriber(&SaveTargetTreeAdapter::OnSelectLink, this));
}

HSTREEITEM SaveTargetTreeAdapter::ItemOf(EventArgs* e) const {
    for (SWindow* w = e->sender; w; w = w->GetParent())
        if (auto* panel = dynamic_cast<SItemPanel*>(w)) return panel->GetUserData();
    return 0;
}

bool SaveTargetTreeAdapter::OnRowClick(EventArgs* e) {
    const HSTREEITEM item = ItemOf(e);
    if (!item) return true;
    const SaveTargetTreeItem& row = GetItemData(item);
    const bool refused = row.m_bDrive && !row.m_bSelectable;
    if (!e->sender->IsDisabled() && !refused) m_strSelectedPath = row.m_strPath;
    // Refilled also when the row was refused: the view marked it when it was pressed.
    const std::wstring why = refused ? row.m_strTip : L"";
    RefreshRows();
    if (!why.empty() && m_fnRefused) m_fnRefused(why);
    return true;
}

bool SaveTargetTreeAdapter::OnToggle(EventArgs* e) {
    e->bubbleUp = false;
    if (const HSTREEITEM item = ItemOf(e)) ExpandItem(item, TVC_TOGGLE);
    return true;
}

bool SaveTargetTreeAdapter::OnHover(EventArgs* e) {
    const HSTREEITEM item = ItemOf(e);
    if (!item) return false;
    const SaveTargetTreeItem& row = GetItemData(item);
    SWindow* link = e->sender->FindChildByName(L"wnd_select_path");
    if (!row.m_bDrive || !link) return false;
    const bool hover = e->id == EVT_ITEMPANEL_HOVER;
    link->SetVisible(row.m_bSelectable && (hover || SamePath(row.m_strPath, m_strSelectedPath)), true);
    return false;
}

bool SaveTargetTreeAdapter::OnSelectLink(EventArgs* e) {
    e->bubbleUp = false;
    if (const HSTREEITEM item = ItemOf(e)) m_fnSelectDir(GetItemData(item).m_strPath);
    return true;
}
