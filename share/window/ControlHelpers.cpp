/*
 * Measures text with the control's own font and shortens it by passing a measuring function and a
 * width to the fitting functions. Where the caller supplies no render target, a 1 x 1 target is
 * created for measuring and lives until the call ends. The list functions compare an item's range
 * with the visible range and send at most one scroll request. Functions that take a control answer
 * a null one early, with zero, the unchanged text or no action.
 */
#include "window/ControlHelpers.h"

#include <algorithm>
#include <vector>

#include "soui/SControls.h"
#include "soui/controls/SListView.h"

using namespace SOUI;

namespace {

constexpr int kMeasureBox = 10000;

win::SIZE MeasureInBox(IRenderTarget* rt, SWindow* control, const SStringW& text, int boxWidth) {
    if (!rt || !control || text.empty()) return {};
    // The render target belongs to the caller, so its font is remembered here and put back after
    // measuring.
    IFontPtr old = rt->SelectFont(control->GetFont());
    CRect box(0, 0, boxWidth, kMeasureBox);
    // The alignment bits would only move the text inside the box.
    rt->DrawText(text, &box, (control->GetTextFormat() & ~0xFu) | DT_CALCRECT);
    rt->SelectFont(old);
    // DT_CALCRECT draws nothing and rewrites the box to the text's extent. As the box starts at
    // (0, 0), its right and bottom edges are the width and height.
    return win::SIZE{box.right, box.bottom};
}

// The width text is fitted to: the rectangle's when given, else the client width less the padding.
int FitWidth(SWindow* control, const win::RECT& rect) {
    // An empty rectangle, such as the one CompactPathForWindow passes, means none was given. A
    // client width of 100 with a padding of 8 on both sides then gives 84, and padding wider than
    // the client gives 0.
    if (!CRect(rect).IsEmpty()) return rect.right - rect.left;
    CRect r = control->GetClientRect();
    CRect pad = control->GetPadding();
    return std::max(0, r.Width() - pad.left - pad.right);
}

// The returned function holds a reference to rt and must not outlive it; the callers keep rt as a
// local and use the function within the same call. The font is selected only once, so it must stay
// selected while measuring goes on.
TextWidth MeasureWith(IRenderTarget& rt, SWindow* control) {
    rt.SelectFont(control->GetFont());
    return [&rt](const std::wstring& s) { return s.empty() ? 0 : rt.MeasureText(s).cx; };
}

}  // namespace

win::SIZE CalcTextSizeOn(IRenderTarget* rt, SWindow* control, const SStringW& text) {
    return MeasureInBox(rt, control, text, kMeasureBox);
}

win::SIZE CalcWindowTextSize(SWindow* control, const SStringW& text) {
    if (!control || text.empty()) return {};
    IRenderTarget rt(1, 1);
    return CalcTextSizeOn(&rt, control, text);
}

win::SIZE CalcTextSizeInClient(IRenderTarget* rt, SWindow* control, const SStringW& text, bool anyWidth) {
    if (!control) return {};
    return MeasureInBox(rt, control, text, anyWidth ? kMeasureBox : control->GetClientRect().Width());
}

win::SIZE CalcWindowTextSizeInClient(SWindow* control, const SStringW& text, bool anyWidth) {
    if (!control || text.empty()) return {};
    IRenderTarget rt(1, 1);
    return CalcTextSizeInClient(&rt, control, text, anyWidth);
}

std::wstring EllipsisTextEnd(SWindow* control, const std::wstring& text, const win::RECT& rect) {
    if (!control) return text;
    IRenderTarget rt(1, 1);
    // The argument types choose the overload that takes a measuring function, so this does not
    // call itself.
    return EllipsisTextEnd(MeasureWith(rt, control), text, FitWidth(control, rect));
}

std::wstring EllipsisTextMiddle(const std::wstring& text, SWindow* control, const win::RECT& rect) {
    if (!control) return text;
    IRenderTarget rt(1, 1);
    return EllipsisTextMiddle(MeasureWith(rt, control), text, FitWidth(control, rect));
}

std::wstring EllipsisFileName(SWindow* control, const std::wstring& text, const win::RECT& rect) {
    if (!control) return text;
    IRenderTarget rt(1, 1);
    return EllipsisFileName(MeasureWith(rt, control), text, FitWidth(control, rect));
}

std::wstring CompactPath(const TextWidth& measure, const std::wstring& path, int width) {
    if (path.empty() || measure(path) <= width) return path;
    const std::wstring dots = L"...";
    size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut + 1 == path.size()) {
        // A bare name (or one ending in a separator): shortened at its end.
        return EllipsisTextEnd(measure, path, width);
    }
    const std::wstring sep(1, path[cut]);
    const std::wstring last = path.substr(cut);  // the separator and the last name
    // As much of the start as fits before "..." and the last name.
    for (size_t keep = cut; keep > 0; --keep) {
        // Dropping one character at a time from the end makes the first fit the longest. With one
        // unit per character and width 15, "C:\data\file.txt" (16) has its cut at 7; keep = 7
        // gives 19, and keep = 3 gives 15, "C:\...\file.txt".
        std::wstring candidate = path.substr(0, keep) + dots + last;
        if (measure(candidate) <= width) return candidate;
    }
    if (std::wstring candidate = dots + last; measure(candidate) <= width) return candidate;
    return EllipsisTextEnd(measure, path.substr(cut + 1), width);
}

std::wstring CompactPathForWindow(SWindow* control, const std::wstring& path) {
    if (!control) return path;
    IRenderTarget rt(1, 1);
    return CompactPath(MeasureWith(rt, control), path, FitWidth(control, win::RECT{}));
}

int EnsureListItemVisible(SPanel* view, int item, long long itemOffset, int itemSize, int dividerSize,
                          int headerSize, bool vertical, bool toTop) {
    if (!view || item < 0) return 0;
    CRect client = view->GetClientRect();
    // A header larger than the client leaves 0 visible, never a negative size.
    long long visible = std::max(0, (vertical ? client.Height() : client.Width()) - headerSize);
    long long pos = view->GetScrollPos(vertical);
    if (itemOffset >= pos && itemOffset + itemSize <= pos + visible) return 1;
    // With 100 visible, an item at 300 of size 20 and a divider of 2, the target is 222, so the
    // view covers 222 to 322 and ends just after the divider. With toTop it is 300.
    long long target = toTop ? itemOffset : itemOffset + itemSize + dividerSize - visible;
    target = std::max(0LL, target);
    // OnScroll gets an int, so a larger offset is capped before the cast instead of wrapping. No
    // upper limit from the list's content is applied here.
    view->OnScroll(vertical, SB_THUMBPOSITION, static_cast<int>(std::min<long long>(target, INT32_MAX)));
    return 1;
}

int EnsureListItemVisible(SListView* view, int item, bool vertical, bool toTop) {
    if (!view || item < 0) return 0;
    IListViewItemLocator* loc = view->GetItemLocator();
    if (!loc) return 0;
    // The locator supplies the item's offset and sizes, and the longer argument list selects the
    // SPanel overload. The header size is 0, so the whole client area counts as visible.
    return EnsureListItemVisible(view, item, loc->Item2Position(item), loc->GetItemHeight(item),
                                 loc->GetDividerSize(), 0, vertical, toTop);
}

int RegisterDropTargetTree(SWindow* control, win::IDropTargetPtr target) {
    if (!control || !target) return 0;
    ISwndContainer* container = control->GetContainer();
    if (!container) return 0;
    int registered = 0;
    // Post-order without recursion: a control after all of its children.
    std::vector<std::pair<SWindow*, int>> stack{{control, 0}};
    while (!stack.empty()) {
        auto& [w, next] = stack.back();
        if (next < w->GetChildrenCount()) {
            // w and next refer into the last stack entry, and emplace_back may move the entries.
            // So next is advanced before the push, and neither reference is used again until the
            // loop fetches new ones.
            SWindow* child = w->GetChild(next++);
            stack.emplace_back(child, 0);
            continue;
        }
        // Reached once all children of w are done. A refused registration is only left out of the
        // count; the walk goes on.
        if (container->RegisterDragDrop(w, target)) ++registered;
        stack.pop_back();
    }
    return registered;
}

void SetEditTextKeepSel(SWindow* edit, const SStringW& text) {
    if (!edit) return;
    win::CHARRANGE sel;
    // The selection has to be read before the new text replaces the one it refers to.
    edit->SSendMessage(win::EM_EXGETSEL, 0, reinterpret_cast<win::LPARAM>(&sel));
    edit->SetWindowText(text);
    if (!edit->IsFocused()) return;
    // The range 0 to -1 selects everything. A caret at the very start also reads as (0, 0), so it
    // ends in the whole text being selected.
    if (sel.cpMin == 0 && sel.cpMax == 0) sel = win::CHARRANGE{0, -1};
    edit->SSendMessage(win::EM_EXSETSEL, 0, reinterpret_cast<win::LPARAM>(&sel));
}
