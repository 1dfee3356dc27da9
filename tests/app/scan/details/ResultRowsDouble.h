#pragma once
// A result list as the details panel and the preview launcher see it: the visible children of a folder,
// or file types, of a real or a made-up scan; opening a row is only noted.

#include <string>
#include <vector>

#include "app/scan/details/ScanResultRows.h"
#include "app/scan/details/ScanThumbnailManager.h"
#include "belkor/ScanEngine.h"

class ResultRowsDouble : public IScanResultRows {
public:
    ResultRowsDouble(IScanView& view, const ScanEngine* engine) : view_(view), engine_(engine) {
        thumbnails_.SetView(&view);
    }

    void ShowFolder(uint64_t part, uint32_t folder) {
        rows.clear();
        fileTypes = false;
        for (uint64_t i = 0, n = view_.GetChildCount(part, folder); i < n; ++i)
            rows.push_back({part, view_.GetChildAt(part, folder, i)});
    }
    void ShowFileTypes(const std::vector<int>& types) {
        rows.clear();
        fileTypes = true;
        for (int type : types) rows.push_back({0, uint32_t(type)});
    }
    // The row of the child with that name; -1 when there is none.
    int Find(const std::wstring& name) const {
        for (size_t i = 0; i < rows.size(); ++i) {
            NodeBrief brief;
            if (!fileTypes && view_.GetNodeBrief(rows[i].part, rows[i].node, brief) && brief.name == name)
                return int(i);
        }
        return -1;
    }

    int GetRowCount() const override { return int(rows.size()); }
    ScanNodeRef GetRow(int row) const override { return rows[size_t(row)]; }
    std::vector<ScanNodeRef> CopyRows() const override { return rows; }
    bool RowsAreFileTypes() const override { return fileTypes; }
    IScanView* GetScanView() const override { return &view_; }
    const ScanEngine* GetEngine() const override { return engine_; }
    IListThumbnails* GetThumbnails() override { return &thumbnails_; }
    ScanThumbnailManager& GetThumbnailManager() { return thumbnails_; }
    void OpenRow(int row) override { opened.push_back(row); }

    std::vector<ScanNodeRef> rows;
    bool fileTypes = false;
    std::vector<int> opened;

private:
    IScanView& view_;
    const ScanEngine* engine_;
    ScanThumbnailManager thumbnails_;
};
