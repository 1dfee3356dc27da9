#pragma once
// The file list on the scan page: holds the list's adapter, which the controller gives to the list view
// "lv_listview" and the tile view "tv_tileview", with its thumbnails, switches between the two views
// ("btn_scan_list"), and answers for the list as the scan page's part.

#include "app/scan/ScanPageParts.h"

class ScanFileListAdapter;
namespace SOUI {
struct EventArgs;
}

class ScanPageFileList : public IScanFileList {
public:
    // `thumbnails` (may be null: no thumbnails) goes to the list.
    explicit ScanPageFileList(std::unique_ptr<IListThumbnails> thumbnails);
    // Stops the list's sorting and thumbnails before the engine they read can go.
    ~ScanPageFileList() override;
    ScanPageFileList(const ScanPageFileList&) = delete;
    ScanPageFileList& operator=(const ScanPageFileList&) = delete;

    void SetOwner(IScanListOwner* owner) override;
    void SetHostWindow(SOUI::SWindow* root) override;
    SOUI::ILvAdapter* ListAdapter() override;
    void ShowFolder(IScanView* view, ScanNodeKey folder) override;
    void ShowFileType(ScanEngine* engine, int fileType) override;
    void ShowCategory(ScanEngine* engine, int category, const CategoryCountList& types) override;
    void Clear() override;
    void StartNewScan() override;
    void RedrawItems() override;
    void ShowSortArrows() override;
    int FindRow(const ScanNodeRef& ref) override;
    void SetSingleSel(int row) override;

    int GetRowCount() const override;
    ScanNodeRef GetRow(int row) const override;
    std::vector<ScanNodeRef> CopyRows() const override;
    bool RowsAreFileTypes() const override;
    IScanView* GetScanView() const override;
    const ScanEngine* GetEngine() const override;
    IListThumbnails* GetThumbnails() override;
    void OpenRow(int row) override;

    // Shows the tiles (true) or the list.
    void ShowTiles(bool tiles);
    bool IsShowingTiles() const { return m_tiles; }
    ScanFileListAdapter& Adapter() const { return *m_adapter; }

private:
    bool OnViewSwitchClick(SOUI::EventArgs* e);

    ScanFileListAdapter* m_adapter;
    IListThumbnails* m_thumbnails;
    IScanListOwner* m_owner = nullptr;
    SOUI::SWindow* m_root = nullptr;
    bool m_tiles = false;
};
