#pragma once
// Opens the preview dialog on a file of a result list: reads the file, hands the dialog the list's rows
// for its strip (the dialog keeps the files) and runs it modally. The lists and the scan controller make
// a new launcher for every preview and keep it until the next one. The strip's tiles show the list's
// thumbnails. UI thread.

#include <cstdint>
#include <memory>

#include "app/preview/CScanPreviewDialog.h"
#include "app/preview/PreviewThumbnails.h"
#include "app/scan/ScanPageParts.h"
#include "app/scan/details/ScanViewNodeSource.h"

namespace preview {

class CScanPreviewLauncher : public IScanPreviewLauncher {
public:
    // The checked files of the strip (or the shown one) go to the recovery through this.
    void SetRecoverCallback(RecoverFiles recover) override { recover_ = std::move(recover); }

    // False, with no dialog, when the node cannot be read or is a folder; else true once the dialog has
    // been closed. `list` (may be null) gives the strip its files, `row` being the node's row.
    bool LaunchFromFileList(win::HWND owner, IScanView* view, uint64_t part, uint32_t node,
                            IScanFileList* list, int row) override;
    bool LaunchFromSearchList(win::HWND owner, IScanView* view, uint64_t part, uint32_t node,
                              IScanSearchList* list, int row) override;
    // Either list's rows alike.
    bool Launch(win::HWND owner, IScanView& view, uint64_t part, uint32_t node, IScanResultRows* list,
                int row);

    // The dialog while it runs; null otherwise.
    CScanPreviewDialog* GetDialog() const { return dialog_.get(); }

private:
    RecoverFiles recover_;
    std::unique_ptr<ScanViewNodeSource> source_;           // read by the dialog while it runs
    std::unique_ptr<IPreviewThumbnails> stripThumbnails_;  // the list's, for the strip
    std::shared_ptr<CScanPreviewDialog> dialog_;
};

}  // namespace preview
