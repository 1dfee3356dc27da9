/*
 * Drives the preview from one shown file, held as kind, type, name, size and bytes, and picks the
 * pane from the kind. SetNodeList and SetCurrentFile fill that state before WM_INITDIALOG draws
 * it; afterwards a button or a tile leads to SelectFile, which stops the running work, loads the
 * new file and then moves the strip's selection. Text is decoded on the spot, while pictures and
 * media finish later through window messages. A serial that grows with each file ties a render
 * result to the file it was made for.
 */
#include "app/preview/CScanPreviewDialog.h"

#include <QImage>
#include <cstdio>

#include "app/preview/ArchiveListing.h"
#include "app/preview/CScanVideoFrame.h"
#include "app/preview/OfficePreviewHelper.h"
#include "app/preview/PreviewRenderTask.h"
#include "app/preview/PreviewTypes.h"
#include "app/preview/SDlgPlayer.h"
#include "app/ui/controls/SListViewExHor.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "format/DisplayFormat.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "soui/SControls.h"
#include "soui/SRender.h"
#include "text/TextDecode.h"
#include "win/Window.h"

namespace preview {

namespace {

// The panes that exclude each other. wnd_loading is not among them, so HideAllPanes leaves it as
// it is and callers switch it themselves.
constexpr const wchar_t* kContentPanes[] = {L"wnd_showtxt", L"wnd_showpic", L"wnd_loadfail",
                                            L"wnd_showvideo"};

}  // namespace

void ShowOfficeHelperTip(win::HWND owner, int32_t probe) {
    // Only a program that could not convert says so; one that did not start at all says nothing.
    if (probe != kOfficeHelperUnusable) return;
    SOUI::SDlgTipChina tip(TranslateText(L"提示"), TranslateText(L"确认"), TranslateText(L"取消"));
    tip.AddTextLine(TranslateText(L"文档预览需要 LibreOffice，请安装后重试！"));
    tip.DoModal(owner);
}

CScanPreviewDialog::CScanPreviewDialog()
    : SOUI::SDlgBase(L"LAYOUT:XML_PREVIEW"),
      officeTip_(ShowOfficeHelperTip),
      officeProgram_(GetOfficeHelperPath()) {}

CScanPreviewDialog::~CScanPreviewDialog() {
    render_.reset();  // waits for a render under way; its result is freed with it
    // The pane keeps a plain pointer to the player, so it goes before the player's window is
    // destroyed.
    videoPane_.reset();
    if (SDlgPlayer* player = CurrentPlayerHostWindow()) win::DestroyWindow(player->GetHwnd());
    // Gives back the reference that came with creating the adapter in InitStrip.
    if (strip_) strip_->Release();
}

// Keeps each file's size beside its reference so the strip can add up sizes without asking the
// source again. A null source leaves the list empty and nothing current.
void CScanPreviewDialog::SetNodeList(IPreviewNodeSource* source, const std::vector<PreviewNodeRef>& refs,
                                     int startRow) {
    source_ = source;
    entries_.clear();
    current_ = -1;
    if (!source) return;
    for (size_t row = 0; row < refs.size(); ++row) {
        PreviewNodeInfo info;
        if (!source->GetNodeInfo(refs[row].part, refs[row].node, info) || info.isFolder) continue;
        // startRow counts rows of refs, while current_ counts kept entries. With a folder in row 0
        // and files in rows 1 and 2, startRow 2 gives current_ = 1. A start row that is left out
        // leaves current_ at -1.
        if (int(row) == startRow) current_ = static_cast<int>(entries_.size());
        entries_.push_back({refs[row], info.size});
    }
}

// Only stores the file; OnInitDialog draws it once the window exists. The bytes are copied, so the
// caller's buffer need not outlive the call.
void CScanPreviewDialog::SetCurrentFile(int32_t kind, int32_t type, const uint8_t* bytes, size_t length,
                                        const std::wstring& name, uint64_t size) {
    kind_ = kind;
    type_ = type;
    name_ = name;
    size_ = size;
    bytes_ = std::make_shared<std::vector<uint8_t>>();
    if (bytes && length) bytes_->assign(bytes, bytes + length);
    ++serial_;
}

// Checks the node before touching any member, which is what lets a refusal leave the shown file
// alone. It neither stops running work nor moves the strip; SelectFile does both around this call.
bool CScanPreviewDialog::LoadFile(const PreviewNodeRef& ref) {
    PreviewNodeInfo info;
    if (!source_ || !source_->GetNodeInfo(ref.part, ref.node, info) || info.isFolder) return false;
    type_ = static_cast<int32_t>(info.type);
    kind_ = GetPreviewKind(type_, info.size);
    name_ = TranslateVolumeName(info.name);
    size_ = info.size;
    // A new buffer: a render of the previous file may still hold the old one.
    bytes_ = std::make_shared<std::vector<uint8_t>>();
    // Kinds that will only show the failure pane are not read, so a file that is too big never
    // gets loaded into memory; its buffer stays empty.
    if (kind_ != kPreviewNone && kind_ != kPreviewTooBig && info.size > 0)
        ReadWholeNode(*source_, ref.part, ref.node, info.size, *bytes_);
    // From here on OnRenderDone asks for the new serial, so a result made for the previous file no
    // longer matches.
    ++serial_;
    ShowDescription();
    ShowCurrent();
    return true;
}

void CScanPreviewDialog::StepFile(int delta) {
    if (entries_.empty()) return;
    // The target stops at both ends instead of wrapping round. With 5 files and current_ at 4, a
    // step of +1 gives 5, clamped to 4: nothing is loaded, but the tile is still scrolled into
    // view.
    const int target = std::clamp(current_ + delta, 0, int(entries_.size()) - 1);
    if (target != current_) SelectFile(target);
    EnsureStripItemVisible(target, delta);
}

void CScanPreviewDialog::SelectFile(int index) {
    // Choosing the file already current does nothing, so a medium that plays is not restarted by a
    // click on its own tile.
    if (index < 0 || size_t(index) >= entries_.size() || index == current_) return;
    // Must come before LoadFile: the player was given a raw pointer into bytes_, and LoadFile
    // replaces that buffer.
    StopCurrent();
    if (LoadFile(entries_[index].ref)) UpdateSelection(index);
}

// Ends what the shown file is doing: a render under way is waited for, a medium that plays is cleared
// (the player's events only ever queue for this thread, so waiting for its threads here is safe).
void CScanPreviewDialog::StopCurrent() {
    // Blocks the calling thread until the render ends; the task itself stays and is used again for
    // the next file.
    if (render_) render_->Wait();
    if (videoPane_) {
        // Clears the player but keeps its window, which ShowVideoPane finds again for the next
        // medium.
        if (SDlgPlayer* player = CurrentPlayerHostWindow()) player->ClearControl();
        videoPane_.reset();
    }
}

void CScanPreviewDialog::CloseDialog() {
    // Work is stopped while the window still exists, since the video pane's destructor needs its
    // handle to kill the timer.
    StopCurrent();
    EndDialog(SOUI::kDlgClose);
}

// Draws the file given by SetCurrentFile before the strip is built, so a dialog without a file
// list still shows its file.
void CScanPreviewDialog::OnInitDialog() {
    ShowDescription();
    HideAllPanes();
    ShowPane(L"wnd_loading", false);
    ShowCurrent();
    InitStrip();
}

void CScanPreviewDialog::ShowPane(const wchar_t* name, bool show) {
    // A name the layout lacks is passed over silently.
    if (SOUI::SWindow* w = FindChildByName(name)) w->SetVisible(show);
}

void CScanPreviewDialog::HideAllPanes() {
    for (const wchar_t* pane : kContentPanes) ShowPane(pane, false);
}

void CScanPreviewDialog::ShowDescription() {
    if (SOUI::SWindow* desc = FindChildByName(L"txt_filedesc"))
        desc->SetWindowText(name_ + L" " + FormatByteSize(size_));
}

// Starts from a blank dialog and lets the kind choose. For rendered kinds and media the loading
// pane stays up after this returns: OnRenderDone takes it down for the former, the player's opened
// event or a failure for the latter.
void CScanPreviewDialog::ShowCurrent() {
    HideAllPanes();
    ShowPane(L"wnd_loading", false);
    switch (kind_) {
        case kPreviewText:
            ShowTextPane();
            break;
        case kPreviewVideo:
        case kPreviewAudio:
            ShowPane(L"wnd_loading", true);
            ShowVideoPane();
            break;
        case kPreviewTooBig:
            ShowFailure(kPreviewTooLarge);
            break;
        default:
            if (IsRenderedPreviewKind(kind_)) {
                ShowPane(L"wnd_loading", true);
                StartRender();
            } else {
                ShowFailure(kPreviewUnsupported);
            }
            break;
    }
}

void CScanPreviewDialog::ShowTextPane() {
    HideAllPanes();
    if (SOUI::SWindow* edit = FindChildByName(L"edit_txtshow")) {
        std::wstring text;
        bool listed = true;
        // Archives have no text of their own, so their listing goes into the edit box in its
        // place. The type is tested here because archives share the text kind.
        if (type_ == previewtype::kZip)
            listed = ListZipArchive(*bytes_, text);
        else if (type_ == previewtype::kRar)
            listed = ListRarArchive(*bytes_, text);
        else
            text = DecodeTextBytes(*bytes_);
        // An archive that cannot be listed ends on the failure pane; returning here keeps
        // wnd_showtxt from being shown on top of it.
        if (!listed) {
            ShowFailure(kPreviewIncomplete);
            return;
        }
        edit->SetWindowText(text);
        edit->EnableWindow(true);
    }
    ShowPane(L"wnd_showtxt", true);
}

void CScanPreviewDialog::ShowFailure(int32_t reason) {
    HideAllPanes();
    if (SOUI::SWindow* img = FindChildByName(L"img_loadresult"))
        img->SetAttribute(L"skin", PreviewFailureSkin(reason));
    if (SOUI::SWindow* text = FindChildByName(L"txt_failresult"))
        text->SetWindowText(PreviewFailureText(reason));
    ShowPane(L"wnd_loadfail", true);
}

void CScanPreviewDialog::StartRender() {
    // The task is made on the first render and kept, so the Office program path is the one set by
    // then; a path set later does not reach it.
    if (!render_) render_ = std::make_unique<PreviewRenderTask>(officeProgram_);
    const win::HWND hwnd = m_hWnd;
    // The request shares ownership of bytes_, so the buffer lives as long as the render needs it,
    // even after LoadFile has swapped in another. The callback captures the window handle alone
    // and posts, so the result is collected in this window's own message handling.
    render_->Start({serial_, type_, size_, name_, bytes_},
                   [hwnd](uint64_t serial) { win::PostMessageW(hwnd, kRenderDoneMessage, serial, 0); });
}

void CScanPreviewDialog::OnRenderDone(uint64_t serial) {
    if (!render_) return;
    // Asks for the file shown now and not for the serial in the message, so a late message can at
    // most find nothing to take.
    std::unique_ptr<PreviewRenderResult> result = render_->Take(serial_);
    // A result for a file no longer shown is dropped by Take; its message may still come after the
    // shown file's own result was taken.
    (void)serial;
    if (!result) return;
    ShowPane(L"wnd_loading", false);
    // The tip is modal, so the failure pane for the same document appears only after the user has
    // closed it.
    if (result->officeUnusable && officeTip_) officeTip_(m_hWnd, result->officeProbe);
    if (!result->image || !result->image->IsValid()) {
        ShowFailure(kPreviewIncomplete);
        return;
    }
    HideAllPanes();
    const PreviewImage& image = *result->image;
    // QImage only wraps the pixels of the result, which is freed when this function returns. The
    // copy() below gives the control an image with memory of its own.
    QImage picture(image.pixels.data(), image.width, image.height, image.stride, QImage::Format_ARGB32);
    if (auto* img = dynamic_cast<SOUI::SImageWnd*>(FindChildByName(L"img_pic")))
        img->SetImage(std::make_shared<SOUI::IBitmap>(picture.copy()));
    ShowPane(L"wnd_showpic", true);
}

// Sets up the controls around the player window and starts the medium. The pane itself stays
// hidden until the player reports that it has opened; only then does CScanVideoFrame show it and
// remove the loading pane.
void CScanPreviewDialog::ShowVideoPane() {
    SDlgPlayer* player = CurrentPlayerHostWindow();
    if (!player) {
        // Owned by the dialog: the window manager stacks it with the dialog, below what the dialog opens.
        player = GetPlayerHostWindow(m_hWnd);
        if (!player) {
            ShowPane(L"wnd_loading", false);
            ShowFailure(kPreviewIncomplete);
            return;
        }
        // Sent by hand once, right after the window is made, with the dialog's handle in wParam. A
        // player window found again skips this.
        win::SendMessageW(player->GetHwnd(), win::WM_INITDIALOG, reinterpret_cast<win::WPARAM>(m_hWnd), 0);
        player->SetBackground(0x333333FF);
    }
    // No earlier pane may be left at this point: the new one is constructed before the assignment
    // destroys the old, and the old destructor would kill the timer that both use under the same
    // id.
    videoPane_ = std::make_unique<CScanVideoFrame>(this, FindChildByName(L"wnd_showvideo"), player);
    ShowPane(L"wnd_audio", kind_ == kPreviewAudio);
    // Played after the pane exists, because player events that arrive while videoPane_ is null are
    // dropped.
    if (!player->PlayMemory(bytes_->data(), bytes_->size())) {
        videoPane_.reset();
        ShowPane(L"wnd_loading", false);
        ShowFailure(kPreviewIncomplete);
    }
}

void CScanPreviewDialog::UpdateSelection(int index) {
    const int old = current_;
    current_ = index;
    // The list view, the adapter and current_ each keep the selected index, so all three are moved
    // together here.
    if (stripList_) stripList_->SetSel(index, false);
    if (strip_) {
        strip_->SetCurrent(index);
        if (old >= 0) strip_->notifyItemDataChanged(old);
    }
}

void CScanPreviewDialog::EnsureStripItemVisible(int index, int delta) {
    (void)delta;
    if (stripList_) stripList_->EnsureVisible(index);
}

void CScanPreviewDialog::InitStrip() {
    stripList_ = dynamic_cast<SOUI::SListViewExHor*>(FindChildByName(L"list_preview"));
    if (!stripList_) return;
    const bool shown = source_ && !entries_.empty();
    // The strip's row and the check-all row are hidden when there is nothing to step through, and
    // the dialog then works as a viewer of one file.
    if (SOUI::SWindow* row = stripList_->GetParent()) row->SetVisible(shown);
    if (SOUI::SWindow* box = FindChildByName(L"btn_header_check_tile"); box && box->GetParent())
        box->GetParent()->SetVisible(shown);
    if (entries_.empty()) return;
    // When the start file was left out of the list, the strip begins at its first tile.
    if (current_ < 0) current_ = 0;
    strip_ = new CScanPreviewListAdapter();
    strip_->SetCheckAllControls(FindChildByName(L"btn_header_check_tile"),
                                FindChildByName(L"txt_header_check_tile"));
    strip_->SetSelectionTexts(FindChildByName(L"selected_info"), FindChildByName(L"selected_number"));
    strip_->SetThumbnails(thumbnails_);
    // The adapter keeps a pointer to entries_ instead of a copy and reports clicks through the
    // lambda. Controls, texts and thumbnails are set before this, so the first drawing already has
    // them.
    strip_->SetData(source_, &entries_, current_, [this](int index) { SelectFile(index); });
    stripList_->SetAdapter(strip_);
    stripList_->SetSel(current_, false);
    stripList_->EnsureVisible(current_);
}

void CScanPreviewDialog::OnRecoverSelected() {
    if (!source_ || !recover_) return;
    std::vector<PreviewNodeRef> files;
    // Checks win over the shown file. With tiles 1 and 3 checked while 2 is shown, only 1 and 3
    // are handed on.
    if (strip_)
        for (const PreviewListEntry& e : strip_->CheckedEntries()) files.push_back(e.ref);
    if (files.empty() && current_ >= 0 && size_t(current_) < entries_.size())
        files.push_back(entries_[current_].ref);
    if (!files.empty()) recover_(m_hWnd, files);
}

// Buttons of the dialog's frame are matched by name first, then the video pane may claim the
// event, and what is left goes to the base class.
bool CScanPreviewDialog::OnEvent(SOUI::EventArgs* e) {
    if (e->id == SOUI::EVT_CMD && e->sender) {
        const SOUI::SStringW& name = e->sender->GetName();
        bool handled = true;
        if (name == L"btn_close")
            CloseDialog();
        else if (name == L"btn_recover")
            OnRecoverSelected();
        else if (name == L"btn_preview_left")
            StepFile(-1);
        else if (name == L"btn_preview_right")
            StepFile(+1);
        else
            handled = false;
        if (handled) {
            // A handled click ends here; otherwise it would go on to the parents of the button.
            e->bubbleUp = false;
            return true;
        }
    }
    if (videoPane_ && videoPane_->OnEvent(e)) return true;
    return SOUI::SDlgBase::OnEvent(e);
}

bool CScanPreviewDialog::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                              win::LRESULT& result) {
    switch (msg) {
        case win::WM_INITDIALOG:
            OnInitDialog();
            break;  // the base sets up the rest
        case win::WM_CLOSE:
            CloseDialog();
            result = 0;
            return true;
        case win::WM_ENABLE:
            // A dialog the preview opens (recovery's) disables it: the player's window, a window of its
            // own that a window manager may keep above that dialog, is hidden until the dialog ends.
            if (SOUI::SWindow* player = FindChildByName(L"wnd_player")) player->SetVisible(wp != 0, true);
            break;
        case kRenderDoneMessage:
            OnRenderDone(wp);
            result = 0;
            return true;
        case kShowFailureMessage:
            ShowPane(L"wnd_loading", false);
            ShowFailure(static_cast<int32_t>(wp));
            result = 0;
            return true;
        // The message is consumed even without a video pane, so events still queued from a medium
        // already stopped have no effect.
        case kPlayerEventMessage:
            // A playback error shows the failure pane; the rest is the player pane's.
            if (lp == kPlayerError && videoPane_) {
                ShowPane(L"wnd_loading", false);
                ShowFailure(kPreviewIncomplete);
            } else if (videoPane_) {
                videoPane_->ProcessWindowMessage(msg, wp, lp);
            }
            result = 0;
            return true;
        default:
            // Gives the video pane its timer, focus and mouse messages. It claims only its own
            // timer; the others go on to the base.
            if (videoPane_ && videoPane_->ProcessWindowMessage(msg, wp, lp)) {
                result = 0;
                return true;
            }
            break;
    }
    return SOUI::SDlgBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

}  // namespace preview
