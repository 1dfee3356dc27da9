// The program's tooltips: each host window's SMgrTooltip routes the control under the mouse to a tooltip
// window, the common text tooltip by default or one registered for that control. Tooltip windows are
// themed host windows titled "template_stooltipcmn" while they are made, which the tooltip factory gives
// no tooltip of their own; shown, they have no title.
#pragma once

#include <map>

#include "DlgBase.h"
#include "app/ui/controls/ProgramToolTip.h"

namespace SOUI {

class STooltipCmn;

class SMgrTooltip : public IProgramToolTip {
public:
    SMgrTooltip();
    ~SMgrTooltip() override;
    SMgrTooltip(const SMgrTooltip&) = delete;
    SMgrTooltip& operator=(const SMgrTooltip&) = delete;

    win::BOOL PreTranslateMessage(win::MSG* msg) override;
    void UpdateTip(const TIPID& id, const CRect& rect, const SStringW& text, int scale) override;
    void ClearTip() override;
    void RelayEvent(const win::MSG* msg) override;

    // Registers a tooltip window for one control (not owned). A registered window that is destroyed
    // leaves every manager by itself.
    void SetCustomTooltip(SWindow* control, IToolTip* tip);
    IToolTip* ExchangeTooltip(std::uintptr_t key, IToolTip* tip);
    void RemoveTooltip(std::uintptr_t key);
    IToolTip* GetTooltip(std::uintptr_t key) const;
    STooltipCmn* GetDefaultTooltip() const { return default_; }

    // Called by a tooltip object that is going away.
    static void ForgetEverywhere(IToolTip* tip);

private:
    std::map<std::uintptr_t, IToolTip*> tips_;  // 0: the default text tooltip
    STooltipCmn* default_ = nullptr;
};

// The common text tooltip: shown `delay` ms after the mouse rests in a control with a tip, 24 pixels
// below the cursor, hidden after `autoPop` ms, on any button press or when the mouse leaves the control.
class STooltipCmn : public IToolTip, public SDlgBaseWnd {
public:
    static constexpr const wchar_t* kTitle = L"template_stooltipcmn";
    static constexpr win::UINT_PTR kShowTimer = 1, kPopTimer = 2;

    explicit STooltipCmn(const SStringW& layout = L"LAYOUTGLOBAL:dlg_tooltip");
    ~STooltipCmn() override;

    win::BOOL PreTranslateMessage(win::MSG* msg) override;
    void UpdateTip(const TIPID& id, const CRect& rect, const SStringW& text, int scale) override;
    void ClearTip() override;
    void RelayEvent(const win::MSG* msg) override;

    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    void OnFinalMessage(HWND hwnd) override;

    void SetDelay(int ms) { delay_ = ms; }
    void SetAutoPop(int ms) { autoPop_ = ms; }
    bool IsTipVisible() const;
    const SStringW& GetText() const { return text_; }

private:
    void ShowTip();
    void HideTip();

    int delay_ = 300, autoPop_ = 5000;
    SStringW text_;
    CRect tool_{0, 0, 0, 0};
    TIPID id_;
    SWindow* textBox_ = nullptr;
};

// Creates a hidden STooltipCmn window (no parent, topmost tool window that never takes the focus).
STooltipCmn* CreateDefaultTooltipWindow();
// r moved, not resized, so that it lies on the screen rectangle at every edge it can (the left and top
// edges win when it is larger).
CRect KeepOnScreen(CRect r, const CRect& screen);
// A tooltip window of kind T: created hidden, not activated, above other windows, its layout loaded;
// null when its window cannot be made.
template <class T>
T* CreateHiddenTooltipWindow() {
    auto* tip = new T();
    win::HWND h = tip->Create(nullptr, win::WS_POPUP | win::WS_CLIPCHILDREN,
                              win::WS_EX_NOACTIVATE | win::WS_EX_TOOLWINDOW | win::WS_EX_TOPMOST, 0, 0, 0, 0);
    if (!h) {
        delete tip;
        return nullptr;
    }
    // The marker title served the tooltip factory, asked while the window was made; a window manager
    // or a screen reader would show it as the window's name, so the tooltip then has none.
    tip->SetTitle(L"");
    win::SendMessageW(h, win::WM_INITDIALOG, 0, 0);
    win::ShowWindow(h, win::SW_HIDE);
    return tip;
}
// Destroys the window of an STooltipCmn (its object then deletes itself) and nulls the pointer.
void DestroyTooltipWindow(IToolTip*& tip);

// The application's tooltip factory: an SMgrTooltip for every host window except the tooltip windows.
class ToolTipFactory : public IToolTipFactory {
public:
    IToolTip* CreateToolTip(HWND host) override;
    void DestroyToolTip(IToolTip* tip) override;
};

}  // namespace SOUI
