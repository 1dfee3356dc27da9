/*
 * Turns a map of failure reasons and paths into a flat list of rows and shows it in a dialog.
 * OnInitDialog gives the stored map to a new CTipErrorAdapter, which flattens it in its
 * constructor; the list view then asks the adapter for each row's kind, size and content. Template
 * heights are read once at scale 100 and scaled when a row is measured. The pages behind the help
 * links and the customer-service button are opened through two functions kept for the whole
 * program, which are looked up at the moment of the click.
 */
#include "DlgTipError.h"

#include <cmath>

#include "DlgModalRegistry.h"
#include "ThemeStyle.h"
#include "process/OpenUrl.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/SListView.h"
#include "win/Window.h"
#include "window/ControlHelpers.h"

using namespace SOUI;
using namespace win;

namespace {

// Empty until SetContactPageOpener fills it; being a local static, it is constructed on first use,
// whichever caller comes first.
std::function<void(const SStringW&, const SStringW&)>& ContactOpener() {
    static std::function<void(const SStringW&, const SStringW&)> opener;
    return opener;
}

SStringW Tr(const wchar_t* text) {
    return SApplication::getSingleton().tr(text, L"text");
}

InstallPageOpener& InstallOpener() {
    static InstallPageOpener opener;
    return opener;
}

// Expects one of the two help kinds: anything but the first player's leads to the second player's
// page. A set opener replaces the browser completely.
void OpenInstallPage(int kind) {
    const SStringW address =
        kind == TipErrorRow::kHelpFirstPlayer ? kFirstPlayerInstallPage : kSecondPlayerInstallPage;
    HWND owner = CDlgModalRegistry::Instance().GetOwnerWindow();
    if (InstallOpener()) return InstallOpener()(owner, address);
    OpenUrlInBrowser(owner, address, SStringW());
}

// The help row that follows a reason naming a music player, or the plain kind when it names none.
int HelpKindOf(const SStringW& reason) {
    // The first match wins, so a reason naming both players gets the first one's help row only.
    // kReason doubles as the answer for no help row.
    if (reason.find(L"QQ音乐") != SStringW::npos) return TipErrorRow::kHelpFirstPlayer;
    if (reason.find(L"酷狗音乐") != SStringW::npos) return TipErrorRow::kHelpSecondPlayer;
    return TipErrorRow::kReason;
}

}  // namespace

// Setting an empty function brings back the browser, since OpenInstallPage tests the opener before
// using it.
void SetInstallPageOpener(InstallPageOpener opener) {
    InstallOpener() = std::move(opener);
}

void SetContactPageOpener(std::function<void(const SStringW& product, const SStringW& source)> opener) {
    ContactOpener() = std::move(opener);
}

// The dialog's customer_ callback starts out as this function, so the button is shown by default,
// even while no opener is set. An opener set after the dialog was built still takes effect.
void OpenErrorContactPage() {
    if (ContactOpener()) ContactOpener()(L"Delvora Data Recovery", L"pc_error");
}

// ---- CTipErrorAdapter ----

CTipErrorAdapter::CTipErrorAdapter(const TipErrorMap& errors)
    : templates_{{TipErrorRow::kReason, "itemType"},
                 {TipErrorRow::kHelpFirstPlayer, "itemQQError"},
                 {TipErrorRow::kHelpSecondPlayer, "itemKGMError"},
                 {TipErrorRow::kFile, "itemFile"}} {
    // Rows follow the map's order. Reason A with two paths and a reason naming the first player
    // with one path give six rows: reason, file, file, reason, help, file.
    for (const auto& [reason, paths] : errors) {
        rows_.push_back({TipErrorRow::kReason, reason.empty() ? Tr(L"未知的错误") : reason});
        if (int help = HelpKindOf(reason); help != TipErrorRow::kReason) rows_.push_back({help, reason});
        for (const SStringW& p : paths) rows_.push_back({TipErrorRow::kFile, p});
    }
}

// The height of a row kind comes from the style class its template names. A template without a
// class, or with an unknown one, gets 0, so its rows start from no height.
void CTipErrorAdapter::InitByTemplate(pugi::xml_node xmlTemplate) {
    SApplication& app = SApplication::getSingleton();
    for (const auto& [kind, name] : templates_) {
        pugi::xml_node t = xmlTemplate.child(name);
        SStringW cls = Utf8ToW(t.attribute("class").as_string());
        const pugi::xml_node* style = cls.empty() ? nullptr : app.GetStyle(cls);
        heights_[kind] = style ? style->attribute("height").as_int(0) : 0;
    }
}

int CTipErrorAdapter::GetKindHeight(int kind) const {
    auto it = heights_.find(kind);
    return it == heights_.end() ? 0 : it->second;
}

// The 0 for a position out of range equals kReason, so the result does not tell whether the row
// exists; getViewDesiredSize therefore checks the position again before it reads rows_.
int CTipErrorAdapter::getItemViewType(int position, unsigned) {
    return position >= 0 && position < getCount() ? rows_[position].kind : 0;
}

// The text of a row fitted to the width the row gets (the list's, given here; the panel may still have
// the width of the row it showed before): a reason wraps onto as many lines as it needs, the row growing
// with them, so that it is read whole; a file's path is cut in its middle.
CSize CTipErrorAdapter::getViewDesiredSize(int position, SItemPanel* item, const CRect& rcContainer) {
    const int kind = getItemViewType(position, 0);
    // Rounds half up: a template height of 30 at scale 125 is 37.5 and becomes 38 px.
    int height = static_cast<int>(std::floor(GetKindHeight(kind) * item->GetScale() / 100.0 + 0.5));
    const wchar_t* field = kind == TipErrorRow::kReason ? L"txt_error_type"
                           : kind == TipErrorRow::kFile ? L"txt_error_file"
                                                        : nullptr;
    SWindow* w = field && position >= 0 && position < getCount() ? item->FindChildByName(field) : nullptr;
    // Help rows have no text to fit and end here with their plain template height, as do rows
    // whose field is missing or whose container has no width yet.
    if (!w || rcContainer.Width() <= 0) return CSize(0, height);
    const SStringW& text = rows_[position].text;
    // The panel must have the row's width and be laid out before the field is measured, or the
    // wrapping would be worked out for the wrong width.
    item->Move(CRect(0, 0, rcContainer.Width(), height));
    item->UpdateLayout();
    if (kind == TipErrorRow::kReason) {
        w->SetWindowText(text);
        const int width = w->GetWindowRect().Width();
        // Compares the height at the real width with the height on one line and adds the
        // difference. A text of three lines of 20 px gives 60 - 20 = 40, so a row of 38 px grows
        // to 78.
        const int lines = w->GetDesiredSize(width, -1).cy, line = w->GetDesiredSize(-1, -1).cy;
        height += std::max(0, lines - line);
    } else {
        CRect client = w->GetClientRect();
        client.DeflateRect(w->GetPadding());
        w->SetWindowText(EllipsisTextMiddle(text, w, client));
    }
    return CSize(0, height);
}

void CTipErrorAdapter::getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) {
    if (position < 0 || position >= getCount()) return;
    const TipErrorRow& row = rows_[position];
    // Panels are reused: only one without children is built from the template. The link is
    // subscribed inside this block for the same reason, as a reused panel would otherwise open the
    // page once more per use.
    if (item->GetChildrenCount() == 0) {
        auto it = templates_.find(row.kind);
        if (it != templates_.end()) item->InitFromXml(xmlTemplate.child(it->second));
        // A panel serves rows of one kind only: its link opens that kind's page.
        if (row.kind == TipErrorRow::kHelpFirstPlayer || row.kind == TipErrorRow::kHelpSecondPlayer) {
            if (SWindow* link = item->FindChildByName(L"lnk_install")) {
                // The handler outlives this call, so it captures the kind by value and not the
                // reference to the row.
                const int kind = row.kind;
                link->SubscribeEvent(EVT_CMD, Subscriber([kind](EventArgs* e) {
                                         e->bubbleUp = false;
                                         OpenInstallPage(kind);
                                         return true;
                                     }));
            }
        }
    }
    const wchar_t* field = row.kind == TipErrorRow::kReason ? L"txt_error_type"
                           : row.kind == TipErrorRow::kFile ? L"txt_error_file"
                                                            : nullptr;
    if (!field) return;
    if (SWindow* w = item->FindChildByName(field)) {
        // A reason is shown whole; a path is fitted to the panel's width here, and again to the row's
        // width when the list measures the row (getViewDesiredSize).
        item->UpdateLayout();
        CRect client = w->GetClientRect();
        client.DeflateRect(w->GetPadding());
        w->SetWindowText(row.kind == TipErrorRow::kReason ? row.text
                                                          : EllipsisTextMiddle(row.text, w, client));
        // Holds the uncut text, so a path shortened in its middle can still be read in full.
        w->SetToolTipText(row.text);
    }
}

// ---- SDlgTipError ----

SDlgTipError::SDlgTipError()
    : SDlgBase(L"LAYOUTGLOBAL:XML_DLG_TIP_ERROR"),
      banner_(Tr(L"部分文件处理失败，请检查失败原因")),
      okText_(Tr(L"确定")),
      noText_(Tr(L"取消")) {
    themeName_ = L"ovrane";
}

SDlgTipError& SDlgTipError::SetBanner(const SStringW& text) {
    banner_ = text;
    return *this;
}
SDlgTipError& SDlgTipError::SetOk(const SStringW& caption, Callback&& fn) {
    okText_ = caption;
    onOk_ = std::move(fn);
    fn = nullptr;
    return *this;
}
// Records that a No button was asked for. ApplyTexts shows it only if the caption is not empty as
// well, so an empty caption leaves it as the layout has it.
SDlgTipError& SDlgTipError::SetNo(const SStringW& caption, Callback&& fn) {
    noText_ = caption;
    onNo_ = std::move(fn);
    fn = nullptr;
    noAsked_ = true;
    return *this;
}
// Keeps a copy, and the adapter builds its rows from that copy in OnInitDialog; a call after that
// does not change the list on screen.
SDlgTipError& SDlgTipError::SetErrors(const TipErrorMap& errors) {
    errors_ = errors;
    return *this;
}
SDlgTipError& SDlgTipError::SetCustomerCallback(std::function<void()>&& fn) {
    customer_ = std::move(fn);
    fn = nullptr;
    return *this;
}

bool SDlgTipError::_InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) {
    // The override has to be applied before the base reads the layout, or the children would be
    // created from the unchanged tree.
    if (SApplication::getSingleton().HasResource(L"GLOBALOVERRIDE", L"dlg_tip_error_override"))
        ApplyLayoutOverride(xmlRoot, L"GLOBALOVERRIDE:dlg_tip_error_override");
    return SDlgBase::_InitFromXml(xmlRoot, width, height);
}

bool SDlgTipError::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == WM_INITDIALOG) OnInitDialog();  // then the base's own initialisation
    return SDlgBase::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

void SDlgTipError::OnInitDialog() {
    list_ = dynamic_cast<SListView*>(FindChildByName(L"wnd_error_container"));
    btnOk_ = FindChildByName(L"btn_ok");
    btnNo_ = FindChildByName(L"btn_no");
    banner_w_ = FindChildByName(L"txt_banner");
    btnCustomer_ = FindChildByName(L"btn_customer");
    if (list_) {
        auto* adapter = new CTipErrorAdapter(errors_);
        list_->SetAdapter(adapter);
        adapter->Release();  // the list keeps it
        // Using the pointer after Release is valid only because the list took its own reference in
        // SetAdapter; releasing before that call would destroy the adapter.
        adapter->notifyDataSetChanged();
    }
    ApplyTexts();
}

void SDlgTipError::ApplyTexts() {
    if (btnOk_) btnOk_->SetWindowText(okText_);
    if (btnNo_) {
        btnNo_->SetWindowText(noText_);
        // The layout hides the No button; a caller that asked for one with a caption gets it.
        if (noAsked_ && !noText_.empty()) {
            btnNo_->SetVisible(true, true);
            btnNo_->RequestRelayout();
        }
    }
    if (banner_w_) banner_w_->SetWindowText(banner_);
    // The button's visibility follows the callback: one that was set to an empty function hides
    // it.
    if (btnCustomer_) btnCustomer_->SetVisible(static_cast<bool>(customer_), true);
}

bool SDlgTipError::OnEvent(EventArgs* e) {
    if (e->id == EVT_CMD && e->sender) {
        const SStringW& name = e->sender->GetName();
        // Closing ends the dialog at once, with no callback to ask.
        if (name == L"btn_close") {
            e->bubbleUp = false;
            EndDialog(kDlgClose);
            return true;
        }
        if (name == L"btn_no" || name == L"btn_ok") {
            e->bubbleUp = false;
            Callback& fn = name == L"btn_no" ? onNo_ : onOk_;
            // The callback runs before the dialog ends and may refuse by returning false; without
            // one the button ends the dialog directly.
            if (!fn || fn()) EndDialog(name == L"btn_no" ? kDlgNo : kDlgOk);
            return true;
        }
        // Runs the callback and leaves the dialog open, so the user can still read the list
        // afterwards.
        if (name == L"btn_customer") {
            e->bubbleUp = false;
            if (customer_) customer_();
            return true;
        }
    }
    return SDlgBase::OnEvent(e);
}
