// The preview dialog: shows a found file in one of its panes (text, picture, player, failure, with a
// loading pane while a picture renders or the player opens), steps through the files of the list it was
// opened from with the arrow buttons or the strip of tiles, and hands the checked files (or, with none
// checked, the shown one) to the recovery.
//
// It reads files through a node source; the recovery is a callback, so the scan page and the recovery
// plug in from above. Pictures, PDF and Office documents render on a worker; the result names the file
// it was made for, so a late one for a file no longer shown is dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/preview/CScanPreviewListAdapter.h"
#include "app/preview/PreviewKind.h"
#include "app/preview/PreviewNodeSource.h"
#include "app/ui/dialogs/DlgBase.h"

class PreviewRenderTask;

namespace preview {
class CScanVideoFrame;
}

namespace SOUI {
class SListViewExHor;
}

namespace preview {

// The dialog's private messages.
inline constexpr win::UINT kRenderDoneMessage = 0xC311;   // wParam: the serial of the file rendered
inline constexpr win::UINT kShowFailureMessage = 0xC312;  // wParam: the failure reason

class CScanPreviewDialog : public SOUI::SDlgBase {
public:
    // Recovers `files` (in strip order) with the dialog as the owner of what it asks.
    using RecoverCallback = std::function<void(win::HWND dialog, const std::vector<PreviewNodeRef>& files)>;
    // Tells the user why documents cannot be drawn here (the Office preview program's probe value).
    using OfficeTip = std::function<void(win::HWND dialog, int32_t probe)>;

    CScanPreviewDialog();
    ~CScanPreviewDialog() override;

    // The files to step through: folders and nodes the source no longer knows are left out; the shown
    // file is the one at `startRow` of `refs` when it was kept.
    void SetNodeList(IPreviewNodeSource* source, const std::vector<PreviewNodeRef>& refs, int startRow);
    // The first file, read by the caller (bytes may be null).
    void SetCurrentFile(int32_t kind, int32_t type, const uint8_t* bytes, size_t length,
                        const std::wstring& name, uint64_t size);
    void SetRecoverCallback(RecoverCallback recover) { recover_ = std::move(recover); }
    void SetOfficeTip(OfficeTip tip) { officeTip_ = std::move(tip); }
    // The Office preview program that draws documents: the program folder's copy unless set.
    void SetOfficeProgram(std::string path) { officeProgram_ = std::move(path); }
    // The thumbnails of the list the preview was opened from, for the strip's tiles; set before the
    // dialog shows, outliving it.
    void SetThumbnails(IPreviewThumbnails* thumbnails) { thumbnails_ = thumbnails; }

    // Shows another file of the source; false (nothing changes) for an unknown node or a folder.
    bool LoadFile(const PreviewNodeRef& ref);
    // The previous (-1) or next (+1) file of the strip.
    void StepFile(int delta);
    // Shows the strip's file `index`.
    void SelectFile(int index);

    int Current() const { return current_; }
    const std::vector<PreviewListEntry>& Entries() const { return entries_; }
    CScanPreviewListAdapter* Strip() const { return strip_; }

    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result) override;
    bool OnEvent(SOUI::EventArgs* e) override;

private:
    void OnInitDialog();
    void HideAllPanes();
    void ShowPane(const wchar_t* name, bool show);
    void ShowDescription();
    void ShowCurrent();
    void ShowTextPane();
    void ShowFailure(int32_t reason);
    void StartRender();
    void OnRenderDone(uint64_t serial);
    void ShowVideoPane();
    void StopCurrent();
    void CloseDialog();
    void UpdateSelection(int index);
    void EnsureStripItemVisible(int index, int delta);
    void InitStrip();
    void OnRecoverSelected();

    int32_t kind_ = kPreviewNone;
    int32_t type_ = 0;
    std::shared_ptr<std::vector<uint8_t>> bytes_ = std::make_shared<std::vector<uint8_t>>();
    std::wstring name_;
    uint64_t size_ = 0;
    uint64_t serial_ = 1;  // names the file shown; a new file, a new serial
    std::unique_ptr<PreviewRenderTask> render_;
    std::unique_ptr<CScanVideoFrame> videoPane_;  // while a medium plays

    IPreviewNodeSource* source_ = nullptr;
    std::vector<PreviewListEntry> entries_;
    int current_ = -1;
    SOUI::SListViewExHor* stripList_ = nullptr;
    CScanPreviewListAdapter* strip_ = nullptr;  // one reference held
    RecoverCallback recover_;
    OfficeTip officeTip_;
    std::string officeProgram_;
    IPreviewThumbnails* thumbnails_ = nullptr;
};

// The tip shown when documents cannot be drawn because the Office preview program cannot work here.
void ShowOfficeHelperTip(win::HWND owner, int32_t probe);

}  // namespace preview
