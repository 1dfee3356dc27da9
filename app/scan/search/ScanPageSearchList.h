#pragma once
// The search result list on the scan page: holds the list's adapter, which the controller gives to the
// list and tile views in search mode, with its thumbnails, and answers for it as the scan page's part.

#include "app/scan/ScanPageParts.h"

class ScanSearchFileListAdapter;

class ScanPageSearchList : public IScanSearchList {
public:
    // `thumbnails` (may be null: no thumbnails) goes to the list.
    explicit ScanPageSearchList(std::unique_ptr<IListThumbnails> thumbnails);
    ~ScanPageSearchList() override;
    ScanPageSearchList(const ScanPageSearchList&) = delete;
    ScanPageSearchList& operator=(const ScanPageSearchList&) = delete;

    void SetOwner(IScanListOwner* owner) override;
    void SetHostWindow(SOUI::SWindow* root) override;
    SOUI::ILvAdapter* ListAdapter() override;
    void SetQuery(const std::wstring& query) override;
    void SetResults(IScanView* view, const std::vector<ScanSearchHit>& hits) override;
    void StartNewScan() override;
    void RedrawItems() override;
    void ShowSortArrows() override;

    int GetRowCount() const override;
    ScanNodeRef GetRow(int row) const override;
    std::vector<ScanNodeRef> CopyRows() const override;
    bool RowsAreFileTypes() const override { return false; }
    IScanView* GetScanView() const override;
    const ScanEngine* GetEngine() const override { return nullptr; }
    IListThumbnails* GetThumbnails() override;
    void OpenRow(int row) override;

    ScanSearchFileListAdapter& Adapter() const { return *m_adapter; }

private:
    ScanSearchFileListAdapter* m_adapter;
};
