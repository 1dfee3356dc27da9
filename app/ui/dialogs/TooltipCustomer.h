// The customer-service tooltip: instead of a text it shows, at once and above its control, a QR code
// that leads to the customer-service contact. The contact text comes from the program's settings (the
// link provider answers for a position key); without one the tip never shows. It flips below the
// control at the top of the monitor and keeps to the monitor on every side.
#pragma once

#include <functional>

#include "DlgBase.h"

namespace SOUI {

class STooltipCustomer : public IToolTip, public SDlgBaseWnd {
public:
    static constexpr const wchar_t* kTitle = L"tooltip_qrcode";
    // Gives the contact link for a position key ("pc_button"); empty when there is none.
    using LinkProvider = std::function<SStringW(const SStringW& positionKey)>;

    explicit STooltipCustomer(const SStringW& layout = L"LAYOUTGLOBAL:dlg_tooltip_customer");
    ~STooltipCustomer() override;

    // The provider asked at WM_INITDIALOG; process-wide, set by the start-up.
    static void SetLinkProvider(LinkProvider provider);
    // A provider that reads the link from an ini settings file: section "CustomerService", key = the
    // position key.
    static LinkProvider SettingsLinkProvider(const std::wstring& iniFile);

    win::BOOL PreTranslateMessage(win::MSG* msg) override;
    void UpdateTip(const TIPID& id, const CRect& rect, const SStringW& text, int scale) override;
    void ClearTip() override;
    void RelayEvent(const win::MSG* msg) override;

    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    void OnFinalMessage(HWND hwnd) override;

    void SetContactText(const SStringW& text) { contact_ = text; }
    const SStringW& GetContactText() const { return contact_; }
    void SetPositionKey(const SStringW& key) { positionKey_ = key; }
    bool IsTipVisible() const;
    // Where the tip goes for a tool rectangle (screen coordinates) on a monitor.
    static CRect ComputePosition(const CRect& tool, CSize tipSize, const CRect& monitor);

private:
    void ShowTip();
    void HideTip();

    SStringW contact_;
    SStringW positionKey_ = L"pc_button";
    CRect tool_{0, 0, 0, 0};
    TIPID id_;
    HWND host_ = nullptr;
};

// Creates a hidden customer-service tooltip window the way the default text tooltip is created.
STooltipCustomer* CreateCustomerTooltipWindow();

}  // namespace SOUI
