// The program's multi-column list ("mclistviewex"): the toolkit's multi-column list whose rows are
// selected through an `IMcAdapterEx` (several rows at once), with the selection gestures of the
// result lists: Shift and Ctrl presses, a box drawn with the mouse that scrolls the list by itself
// while the pointer is held above or below the rows, and dragging the selected rows to a drop
// position marked by a line. Either scroll bar can be switched off.
#pragma once

#include <cstdint>

#include "app/ui/controls/SMcAdapterBaseEx.h"
#include "soui/controls/SMCListView.h"

namespace SOUI {

class SMCListViewEx : public SMCListView {
    SOUI_CLASS_NAME(SMCListView, L"mclistviewex")
public:
    enum : int { kAutoScrollTimer = 110, kAutoScrollPeriodMs = 10 };

    SMCListViewEx();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool SetAdapter(IMcAdapterEx* adapter);
    IMcAdapterEx* GetAdapterEx() const { return dynamic_cast<IMcAdapterEx*>(GetAdapter()); }
    // The current row: mirrored into the adapter as its single selection; a vetoed change puts the
    // previous row back there.
    bool SetSel(int index, bool notify = true) override;
    // How long a plain press must be held before moves count as dragging (milliseconds).
    void SetHoldDelay(int ms) { holdDelayMs_ = ms; }
    // The row under `pt` (host coordinates), -1 none.
    int HitTestRow(CPoint pt) const;

    bool IsBoxSelecting() const { return boxing_; }
    bool IsRowDragging() const { return dragging_; }
    bool IsAutoScrolling() const { return timerRunning_; }
    CRect GetBoxRect() const;
    // The row the dragged rows would be dropped before (-1 none), while a drag runs.
    int GetDropTarget() const;

    bool CreateChildren(const pugi::xml_node& node) override;
    // The holder: a panel from the layout's "template_holder" shown among the rows, at the last row
    // position that is wholly in view (after the last row when the list ends above it); the rows
    // from there on move one position down. Null without that template.
    SItemPanel* GetHolder() const { return holder_; }
    SItemPanel* CreateHolder();
    // The row position of the holder: -1 without a holder.
    int GetHolderIndex() const;

    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    bool PreviewMouseMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    bool OnScroll(bool vertical, UINT code, int pos) override;
    // With "wantTab" every key (Tab too) comes to the list, which offers it to the current row first.
    UINT OnGetDlgCode() const override;

    // The clock of the gestures (tests set it).
    using Clock = std::uint64_t (*)();
    void SetClock(Clock clock) { clock_ = clock; }

protected:
    bool IsItemSelected(int index) const override;
    void onInvalidated() override;
    void OnItemPress(SItemPanel* item) override;
    void OnPaint(IRenderTarget* rt) override;
    void OnNcPaint(IRenderTarget* rt) override;
    void OnTimer(int id) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnRelayout() override;
    void OnKillFocus() override;
    void UpdateScrollBar() override;
    int GetContentWidth() const override;
    long long GetContentHeight() const override;
    CRect GetItemContentRect(int index) const override;
    void OnVisibleItemsPlaced() override;

private:
    // The gestures; true when the message stops here.
    bool OnGesture(UINT msg, WPARAM wp, CPoint pt);
    // The row at the box start's x and `y`, or -1.
    int RowAtBoxColumn(int y) const;
    int FirstVisibleRow() const;
    int LastVisibleRow() const;
    void EndGestures();
    void StopTimer();
    // Moves the mouse capture to the list (from a row's panel or one of its children).
    void TakeCapture();
    void InvalidateBox();

    int HolderHeight() const;
    void UpdateHolderLayout();

    pugi::xml_document holderTemplate_;
    SItemPanel* holder_ = nullptr;
    bool rebindPending_ = false;
    bool canSwapItem_ = true, hscrollShow_ = true, vscrollShow_ = true;
    COLORREF colorSwapLine_ = RGBA(0, 0, 0, 255), colorDropBk_ = RGBA(0, 0, 255, 255);
    int dropBkAlpha_ = 88, dropLineHeight_ = 1;
    int holdDelayMs_ = 100;
    Clock clock_;

    CPoint boxStart_, boxCur_;
    bool boxing_ = false, dragArmed_ = false, dragging_ = false, moved_ = false, dropBefore_ = false;
    bool above_ = false, below_ = false, timerRunning_ = false;
    int dragOverRow_ = -1;
    std::uint64_t pressTime_ = 0, holdTime_ = 0;
};

}  // namespace SOUI
