#pragma once
// The column on the right of the scan page: the details of the row selected in the file list or the
// search result list (a thumbnail or an icon, name, size, type, modified date, full path) and a button
// that opens the row (a folder or a file type) or previews it (a file). It only remembers which list and
// row it shows, so the button always acts on that list's current row. UI thread.

#include <string>

#include "app/scan/ScanPageParts.h"
#include "app/scan/details/FileDetailInfo.h"

namespace SOUI {
class SWindow;
struct EventArgs;
}  // namespace SOUI

class ScanRightPreviewPanel : public IScanDetailsPanel {
public:
    void SetLists(IScanResultRows* fileList, IScanResultRows* searchList) override;
    // Binds the panel to the scan page's root and empties it.
    void Attach(SOUI::SWindow* root) override;
    // Empties the panel and forgets the root.
    void Detach() override;
    // Nothing shown: no texts, the empty picture, the button disabled, blank and hidden.
    void Clear() override;

    // The details of a row; false (and `out` reset) when the row is outside the list or its node, its
    // partition or the engine cannot be read.
    static bool GetItemDetails(IScanResultRows* rows, int row, FileDetailInfo& out);
    // Shows a row of a list, or clears the panel when it cannot be described (also for row -1). The
    // lists call it for their selected row, and again when that row's thumbnail arrives.
    void ShowItem(IScanResultRows* rows, int row);
    // The row of the file list, or of the search list (false, nothing shown, when it cannot be read).
    void ShowListItem(int row) override;
    bool ShowSearchItem(int row) override;
    // Shows details already read for the row.
    void ShowDetails(IScanResultRows* rows, int row, const FileDetailInfo& details);

    // The button: opens or previews the shown row; nothing while the panel is empty.
    bool OnPreviewClick(SOUI::EventArgs* e);

    IScanResultRows* GetSource() const { return source_; }
    int GetRow() const { return row_; }

private:
    SOUI::SWindow* Find(const wchar_t* name) const;
    void ShowRow(const wchar_t* row, const wchar_t* text, const std::wstring& value, bool shown);

    IScanResultRows* fileList_ = nullptr;
    IScanResultRows* searchList_ = nullptr;
    SOUI::SWindow* root_ = nullptr;
    IScanResultRows* source_ = nullptr;
    int row_ = -1;
};
