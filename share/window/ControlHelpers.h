// Helpers for the toolkit's controls: measuring a control's text in its font, fitting text and paths
// into a control's width, scrolling a list to an item, choosing a combo item by its text, registering a
// drop target for a subtree, and replacing an edit's text without losing its selection.
#pragma once

#include "soui/SWindow.h"
#include "window/WindowHelpers.h"

namespace SOUI {
class SPanel;
class SListView;
}  // namespace SOUI

// The text's size drawn with the control's font and text format (alignment bits cleared) into a box of
// 10000 x 10000; (0, 0) for an empty text or no control.
win::SIZE CalcWindowTextSize(SOUI::SWindow* control, const SOUI::SStringW& text);
win::SIZE CalcTextSizeOn(SOUI::IRenderTarget* rt, SOUI::SWindow* control, const SOUI::SStringW& text);
// As CalcWindowTextSize, but unless `anyWidth` the box is as wide as the control's client rectangle, so
// that wrapping text grows in height.
win::SIZE CalcWindowTextSizeInClient(SOUI::SWindow* control, const SOUI::SStringW& text, bool anyWidth);
win::SIZE CalcTextSizeInClient(SOUI::IRenderTarget* rt, SOUI::SWindow* control, const SOUI::SStringW& text,
                               bool anyWidth);

// Text fitting in a control's font. The width is the control's client width less its padding, unless
// `rect` is not empty.
std::wstring EllipsisTextEnd(SOUI::SWindow* control, const std::wstring& text, const win::RECT& rect);
std::wstring EllipsisTextMiddle(const std::wstring& text, SOUI::SWindow* control, const win::RECT& rect);
std::wstring EllipsisFileName(SOUI::SWindow* control, const std::wstring& text, const win::RECT& rect);
// Shortens a path to the control's width: the start of the path, "...", and the last name (as in
// "C:\a...\file.txt"); when even "..." with the last name is too wide, the last name with "..." at its end.
std::wstring CompactPathForWindow(SOUI::SWindow* control, const std::wstring& path);
// The same over a measuring function and a width.
std::wstring CompactPath(const TextWidth& measure, const std::wstring& path, int width);

// Scrolls a list so that an item is in view: nothing changes when the item (offset and size along the
// scrolling axis) lies inside the visible part (client size less the header); otherwise the scroll
// position becomes the item's offset (toTop) or offset + size + divider - visible size, not below 0.
// 0 for a null view or a negative item, else 1.
int EnsureListItemVisible(SOUI::SListView* view, int item, bool vertical, bool toTop);
int EnsureListItemVisible(SOUI::SPanel* view, int item, long long itemOffset, int itemSize, int dividerSize,
                          int headerSize, bool vertical, bool toTop);

// Selects the first item whose text equals `text` exactly; 1 when one was found, else 0. Works with any
// combo box that offers GetCount, GetLBText(index) and SetCurSel(index).
template <class Combo>
int SelectComboItemByText(Combo* combo, const SOUI::SStringW& text) {
    if (!combo) return 0;
    for (int i = 0, n = combo->GetCount(); i < n; ++i)
        if (SOUI::SStringW(combo->GetLBText(i)) == text) {
            combo->SetCurSel(i);
            return 1;
        }
    return 0;
}

// Registers `target` with the control's container for every control of its subtree: children first,
// depth first, then the control itself. Returns how many registrations the container took.
int RegisterDropTargetTree(SOUI::SWindow* control, win::IDropTargetPtr target);

// Sets an edit's text; when the edit has the focus, its selection is kept (EM_EXGETSEL/EM_EXSETSEL), or
// the whole new text is selected when nothing was selected at the start (0, 0).
void SetEditTextKeepSel(SOUI::SWindow* edit, const SOUI::SStringW& text);
