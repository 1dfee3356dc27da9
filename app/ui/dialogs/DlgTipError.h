// The dialog that lists, grouped by reason, each file an operation failed on: a banner, a list in which
// each reason is followed by the paths of its files, an OK button, an optional No button and a
// customer-service button. End codes as the tip dialog: 1 OK, 2 No, 8 close (Esc), 100 recalled.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "DlgBase.h"
#include "soui/controls/SAdapter.h"

namespace SOUI {
class SListView;
}

// Reason -> the paths that failed for it, ordered by the reason's code units.
using TipErrorMap = std::map<SOUI::SStringW, std::vector<SOUI::SStringW>>;

struct TipErrorRow {
    enum Kind { kReason = 0, kHelpFirstPlayer = 1, kHelpSecondPlayer = 2, kFile = 3 };
    int kind = kReason;
    SOUI::SStringW text;
};

class CTipErrorAdapter : public SOUI::SAdapterBase {
public:
    // A reason naming one of the two music players is followed by that player's help row.
    explicit CTipErrorAdapter(const TipErrorMap& errors);

    int getCount() override { return static_cast<int>(rows_.size()); }
    void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;
    int getItemViewType(int position, unsigned state) override;
    int getViewTypeCount() override { return static_cast<int>(templates_.size()); }
    SOUI::CSize getViewDesiredSize(int position, SOUI::SItemPanel* item,
                                   const SOUI::CRect& rcContainer) override;
    void InitByTemplate(pugi::xml_node xmlTemplate) override;

    const std::vector<TipErrorRow>& GetRows() const { return rows_; }
    int GetKindHeight(int kind) const;  // at 100 %

private:
    std::vector<TipErrorRow> rows_;
    std::map<int, const char*> templates_;
    std::map<int, int> heights_;
};

// The pages a music player's help row links to ("去安装").
inline constexpr const wchar_t* kFirstPlayerInstallPage = L"https://y.qq.com/download/";
inline constexpr const wchar_t* kSecondPlayerInstallPage = L"https://www.kugou.com/";
// Opens a help row's page over `owner`; without one set, the desktop's browser opens it.
using InstallPageOpener = std::function<void(win::HWND owner, const SOUI::SStringW& address)>;
void SetInstallPageOpener(InstallPageOpener opener);

// Asks the account component to open the maker's contact page; set by the program once that component
// is loaded (without it the customer-service button does nothing).
void SetContactPageOpener(
    std::function<void(const SOUI::SStringW& product, const SOUI::SStringW& source)> opener);
void OpenErrorContactPage();

class SDlgTipError : public SOUI::SDlgBase {
public:
    using Callback = std::function<bool()>;

    SDlgTipError();

    SDlgTipError& SetBanner(const SOUI::SStringW& text);
    SDlgTipError& SetOk(const SOUI::SStringW& caption, Callback&& fn);
    // Shows the No button with this caption (the layout hides it until a caller asks for it).
    SDlgTipError& SetNo(const SOUI::SStringW& caption, Callback&& fn);
    SDlgTipError& SetErrors(const TipErrorMap& errors);
    // An empty function hides the customer-service button.
    SDlgTipError& SetCustomerCallback(std::function<void()>&& fn);

    bool _InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) override;
    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result) override;
    bool OnEvent(SOUI::EventArgs* e) override;

private:
    void OnInitDialog();
    void ApplyTexts();

    SOUI::SStringW banner_, okText_, noText_;
    Callback onOk_, onNo_;
    bool noAsked_ = false;
    std::function<void()> customer_ = OpenErrorContactPage;
    TipErrorMap errors_;
    SOUI::SListView* list_ = nullptr;
    SOUI::SWindow *banner_w_ = nullptr, *btnOk_ = nullptr, *btnNo_ = nullptr, *btnCustomer_ = nullptr;
};
