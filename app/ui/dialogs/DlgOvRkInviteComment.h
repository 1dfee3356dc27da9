// The review request: a small window at the bottom-right corner of an owner window asking for a
// five-star review of the product, with a row of stars and a close button. It stays above other
// windows, follows the owner when the owner moves or resizes, and closes with the owner. Once the user
// has closed it with its close button it is not offered again while the program runs.
//
// Whoever opens it takes GetInstance, calls SetTexts, creates the window (Create with the owner),
// sends it WM_INITDIALOG, shows it, then AttachTo and PlaceBy with the owner. The object deletes itself
// when its window is gone.
#pragma once

#include "DpiScaling.h"
#include "soui/SHostWnd.h"
#include "window/WndHookBridge.h"

namespace SOUI {

class SDlgOvRkInviteComment : public SHostWnd {
public:
    // Null once the user closed the window with its close button; otherwise the one instance, made on
    // first use (again after an earlier one went with its window).
    static SDlgOvRkInviteComment* GetInstance();

    // The first text is kept but not shown; the second is the product name: the window's title and the
    // bold part of the first line.
    void SetTexts(const SStringW& first, const SStringW& second);
    const SStringW& GetFirstText() const { return first_; }
    const SStringW& GetSecondText() const { return second_; }

    // Follows `owner` (null: lets go of the owner followed so far). The bridge's result: 0 hooked.
    int AttachTo(HWND owner);
    int AttachTo(SHostWnd* owner) { return AttachTo(owner ? owner->GetHwnd() : nullptr); }
    // Places the window at the owner's bottom-right corner and keeps it topmost.
    void PlaceBy(HWND owner);
    void PlaceBy(SHostWnd* owner) { PlaceBy(owner ? owner->GetHwnd() : nullptr); }
    // Not offered again in this run; lets go of the owner and destroys the window.
    bool CloseForGood();

    // From the owner's corner at scale 100: the window keeps this far from its right and bottom edges.
    static constexpr int kRightGap = 22, kBottomGap = 50;
    // A product name wider than this (at scale 100) widens the window to the left.
    static constexpr int kNameWidth = 194;

    bool OnEvent(EventArgs* e) override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    SDlgOvRkInviteComment();
    ~SDlgOvRkInviteComment() override;
    void OnInitDialog();
    int Px(int dp) const { return (dp * GetScale() + 50) / 100; }

    CWndHookBridge bridge_;
    SWindow* tipText_ = nullptr;
    SStringW first_, second_;
    SDpiHandler dpi_{*this};

    static SDlgOvRkInviteComment* instance_;
    static bool closedForGood_;
};

}  // namespace SOUI
