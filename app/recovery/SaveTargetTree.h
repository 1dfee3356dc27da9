#pragma once
// The rows of the target folder dialog's tree: one row per drive, and below a drive the folders picked
// on it or remembered from earlier recoveries. It keeps the selection (a path: a folder, or a drive key
// "X:"), shows why a drive cannot be chosen (a warning icon whose tooltip is the reason, told again when
// the row is clicked), and calls back when the user asks to pick a folder on a drive. It lists nothing by
// itself: the dialog adds every row.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "soui/controls/STreeAdapter.h"

namespace SOUI {
struct EventArgs;
}

struct SaveTargetTreeItem {
    std::wstring m_strName;  // drive: its label; folder: the path's last component
    std::wstring m_strPath;  // drive: its key "X:"; folder: the path as given
    std::wstring m_strTip;   // drive: why it cannot be chosen; empty when it can
    std::wstring m_strIcon;  // skin name; empty: the folder icon
    uint64_t m_nFreeBytes = 0;
    bool m_bDrive = false;
    bool m_bSelectable = true;
    bool m_bNotAnswering = false;  // drive: it did not answer, so its free space is not known
};

class SaveTargetTreeAdapter : public SOUI::STreeAdapterBase<SaveTargetTreeItem> {
public:
    // Codes of AddCustomFolder.
    enum : unsigned { kAdded = 0, kAlreadyListed = 1, kUnknownDrive = 2, kDriveRefused = 3 };

    // `refused` is told the reason when a row that cannot be chosen is clicked.
    explicit SaveTargetTreeAdapter(std::function<void(std::wstring driveKey)> selectDir,
                                   std::function<void(const std::wstring& why)> refused = {});

    // A collapsed drive row at the end; nothing for an empty or known key. Selectable when `tip` is empty.
    // A refused drive refuses the folders on it too, unless `foldersToo` is false: then only the drive's
    // own folder cannot take the files. A drive that does not answer shows that in place of its space.
    void AddDriveItem(const std::wstring& key, const std::wstring& label, uint64_t freeBytes,
                      const std::wstring& tip, const std::wstring& icon, bool foldersToo = true,
                      bool notAnswering = false);
    // A folder row under its drive, selected; see the codes above (paths compared ignoring case).
    unsigned AddCustomFolder(const std::wstring& driveKey, const std::wstring& path);
    const std::wstring& GetSelectedPath() const { return m_strSelectedPath; }
    void SetSelectedPath(const std::wstring& path) { m_strSelectedPath = path; }
    // The selection moved to the next row above (`down` false) or below that can be chosen, among the rows
    // shown; false when there is none. With nothing selected, the first such row from the top or bottom.
    bool MoveSelection(bool down);
    // Every row refilled (after the selection changed).
    void RefreshRows() { notifyBranchChanged(SOUI::STVI_ROOT); }

    void getView(SOUI::HSTREEITEM item, SOUI::SItemPanel* panel, pugi::xml_node xmlTemplate) override;

private:
    struct DriveEntry {
        SOUI::HSTREEITEM m_hItem = 0;
        std::vector<SaveTargetTreeItem> m_vecFolders;
    };
    bool OnRowClick(SOUI::EventArgs* e);
    bool OnToggle(SOUI::EventArgs* e);
    bool OnHover(SOUI::EventArgs* e);
    bool OnSelectLink(SOUI::EventArgs* e);
    SOUI::HSTREEITEM ItemOf(SOUI::EventArgs* e) const;

    std::map<std::wstring, DriveEntry> m_mapDrives;
    std::map<std::wstring, bool> m_mapSelectable;
    std::wstring m_strSelectedPath;
    std::function<void(std::wstring)> m_fnSelectDir;
    std::function<void(const std::wstring&)> m_fnRefused;
};
