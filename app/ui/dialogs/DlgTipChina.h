// The themed message box every question, warning and error of the program uses: a title, lines of text
// (normal or highlighted), an icon and OK / No buttons with optional callbacks. Set up as a builder:
//   SDlgTipChina(L"提示").AddTextLine(L"…").SetOkText(L"确定").DoModal(owner)
// End codes: 1 OK (Enter), 2 No ("n"), 8 close (Esc), 100 recalled by the modal registry.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "DlgBase.h"

namespace SOUI {

class SScrollView;

class SDlgTipChina : public SDlgBase {
public:
    using Callback = std::function<bool()>;

    SDlgTipChina(const SStringW& title, const SStringW& line1, const SStringW& line2,
                 const SStringW& iconSkin, const SStringW& okText, const SStringW& noText);
    SDlgTipChina(const SStringW& title, const SStringW& okText, const SStringW& noText);
    SDlgTipChina();

    SDlgTipChina& AddTextLine(const SStringW& text);
    SDlgTipChina& AddHighlightLine(const SStringW& text);
    SDlgTipChina& SetTitle(const SStringW& text);
    SDlgTipChina& SetIconSkin(const SStringW& skin);
    SDlgTipChina& SetOkText(const SStringW& text);
    SDlgTipChina& SetNoText(const SStringW& text);
    // A callback runs inside the button's click before the dialog ends; false keeps the dialog open.
    SDlgTipChina& SetOkCallback(Callback&& fn);
    SDlgTipChina& SetNoCallback(Callback&& fn);
    SDlgTipChina& SetCloseCallback(Callback&& fn);
    // Lines shown before the text area scrolls (-1: all of them).
    SDlgTipChina& SetVisibleLines(int lines);
    SDlgTipChina& SetCenterAlign();
    SDlgTipChina& SetSelectableText(bool selectable);
    SDlgTipChina& SetTopmost(bool topmost);
    bool IsTopmost() const { return topmost_; }
    void ResetSizeLimits();
    static void SetDefaultIconSkin(const SStringW& skin);
    static const SStringW& GetDefaultIconSkin();
    static void ApplyLabelText(SWindow* w, const SStringW& text);

    bool _InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    bool OnEvent(EventArgs* e) override;

    static constexpr const wchar_t* kIconWarning = L"tip_icon_warning";
    static constexpr const wchar_t* kIconFailure = L"tip_icon_failure";
    static constexpr const wchar_t* kIconSuccess = L"tip_icon_success";

private:
    void OnInitDialog();
    void BuildContent();
    SWindow* CreateLine(const SStringW& text, bool highlight);
    void ApplyButtonCaption(SWindow* button, const SStringW& caption);
    void EnforceMinWidth();
    virtual void CenterAndRaise();
    void FreezeWindowSize();

    SStringW title_, iconSkin_, okText_, noText_;
    std::vector<std::pair<SStringW, bool>> lines_;  // text, highlighted
    Callback onOk_, onNo_, onClose_;
    int visibleLines_ = -1;
    bool center_ = false, selectable_ = false, topmost_ = false;
    int minWidth_ = 320, maxTextWidth_ = 800;  // dp
    SWindow *titleWnd_ = nullptr, *btnOk_ = nullptr, *btnNo_ = nullptr, *btnClose_ = nullptr, *img_ = nullptr,
            *bkgnd_ = nullptr;
    SScrollView* tipView_ = nullptr;
};

}  // namespace SOUI
