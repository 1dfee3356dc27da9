// A tab control ("tabctrl"): a row of tab heads over a stack of "page" children of which only the
// current one shows. A click on a head or the arrow and Home/End keys change the page.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

enum : int { EVT_TAB_SELCHANGED = 11000 };
struct EventTabSelChanged : EventArgs {
    EventTabSelChanged(SWindow* s, int oldSel, int newSel)
        : EventArgs(EVT_TAB_SELCHANGED, s), uOldSel(oldSel), uNewSel(newSel) {}
    int uOldSel, uNewSel;
};

// A page: a plain container titled by its `title`.
class STabPage : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"page")
public:
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    const SStringW& GetTitle() const { return title_; }

private:
    SStringW title_;
};

class STabCtrl : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"tabctrl")
public:
    STabCtrl();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool CreateChildren(const pugi::xml_node& node) override;
    int GetItemCount() const { return GetChildrenCount(); }
    int GetCurSel() const { return cur_; }
    bool SetCurSel(int index);
    CRect GetItemRect(int index) const;  // the head of a page

protected:
    void OnRelayout() override;
    void OnPaint(IRenderTarget* rt) override;
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnKeyDown(UINT key, UINT, UINT) override;

private:
    void ShowCurrent();
    int cur_ = 0;
    SLayoutSize tabHeight_{30, SLayoutSize::dp}, tabWidth_{-1, SLayoutSize::dp};
};

}  // namespace SOUI
