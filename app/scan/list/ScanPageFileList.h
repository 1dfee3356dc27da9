#pragma once
// The file list on the scan page: creates the list's adapter and gives it to the list view
// "lv_listview" and the tile view "tv_tileview", switches between the two ("btn_scan_list"), remembers
// what the list shows (a folder, a file type or a category) and shows it again on every refresh of the
// page, and answers the list's requests on the page's behalf: checking, going into a folder or a file
// type, the recovery of a row, opening the place a found file came from.

#include <functional>
#include <string>

#include "app/scan/FileCategories.h"
#include "app/scan/list/FileListOwner.h"

class ScanEngine;
class ScanFileListAdapter;
namespace SOUI {
class SWindow;
struct EventArgs;
}  // namespace SOUI

class ScanPageFileList : public IFileListOwner {
public:
    // What the page gives the list. The preview and the details panel are optional.
    struct Page {
        ScanEngine* engine = nullptr;
        std::function<void(bool pathTree)> showPathTree;
        std::function<bool()> isSearchMode;
        // The device the scan reads; no recovered file is written onto it.
        std::function<std::wstring()> scannedDevice;
        std::function<void(ScanFileListAdapter& list, int row)> showDetails;
        std::function<void(ScanFileListAdapter& list, int row)> preview;
        // The trees drawn again after a change of check states.
        std::function<void()> redrawTrees;
    };

    explicit ScanPageFileList(Page page);
    // Stops the list's sorting before the engine it reads can go.
    ~ScanPageFileList() override;
    ScanPageFileList(const ScanPageFileList&) = delete;
    ScanPageFileList& operator=(const ScanPageFileList&) = delete;

    // Gives the adapter to the page's two views (created once) and binds the view switch.
    void Attach(SOUI::SWindow* root);
    void Detach();

    void ShowFolder(ScanNodeKey folder);
    void ShowFileType(int fileType);
    void ShowCategory(FileCategory category);
    // Lists what is shown again from the live results; with nothing chosen yet, the root folder of the
    // first partition found.
    void Refresh();
    // Nothing shown, before a new scan.
    void Clear();
    // Shows the tiles (true) or the list.
    void ShowTiles(bool tiles);
    bool IsShowingTiles() const { return m_tiles; }
    ScanFileListAdapter* GetAdapter() const { return m_adapter; }

    // The list's requests.
    bool IsSearchMode() const override;
    bool ToggleNodeCheck(ScanNodeKey key) override;
    bool ToggleFileTypeCheck(int fileType) override;
    void RedrawItemViews() override;
    void EnterFolder(ScanNodeKey folder) override;
    void SelectFileType(int fileType) override;
    void ShowListItem(int row) override;
    void PreviewListRow(ScanFileListAdapter& list, int row) override;
    void RecoverNode(uint64_t part, uint32_t node) override;
    void RecoverFileType(int fileType) override;
    void OpenContainingFolder(const std::string& hostPath) override;

private:
    enum class Shown { kNone, kFolder, kFileType, kCategory };
    bool OnViewSwitchClick(SOUI::EventArgs* e);
    win::HWND HostWindow() const;

    Page m_page;
    SOUI::SWindow* m_root = nullptr;
    ScanFileListAdapter* m_adapter = nullptr;
    Shown m_shown = Shown::kNone;
    ScanNodeKey m_folder = 0;
    int m_fileType = 0;
    FileCategory m_category = 0;
    bool m_tiles = false;
};
