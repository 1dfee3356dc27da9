/*
 * Extends the caption bar by wrapping the base class's steps: OnInit reads the first-start mark
 * before them, OnAppReady writes it after them, OnMenuCommand looks for a language first, and
 * LoadMenu adds the languages to the loaded menu. The language table ties these together, since
 * its menu ids label the items and later identify the choice.
 */
#include "PartCaptionOvs.h"

#include "app/ui/dialogs/MainDlgMessage.h"
#include "app/account/AccountComponent.h"
#include "app/online/WebDialog.h"
#include "app/ui/controls/SMenuEx2.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "names/TranslateText.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

// Korean is drawn in a face that has its letters; the toolkit maps this name to an installed one.
constexpr const wchar_t* kKoreanFont = L"face:Malgun Gothic,size:14";
// Has to equal the menuId of the Korean row in the language table, or LoadMenu does not find the
// item to give it the font.
constexpr int kKoreanMenuId = 52;

}  // namespace

const LanguageEntry* FindLanguageById(int id) {
    for (const LanguageEntry& row : GetLanguageTable())
        if (row.menuId == id) return &row;
    return nullptr;
}

SPartCaptionOvs::SPartCaptionOvs(SHostWnd* host, SCtrlPart* part) : SPartCaption(host, part) {
    SetMenuResource(L"SMENUEX:menu_caption_ovs");
}

void SPartCaptionOvs::OnInit() {
    AccountSettingsService* settings = GetAccountComponent().Settings();
    // A missing value, an empty value and a missing settings service all count as a first start.
    if (!settings || settings->GetValue(L"first_start").value_or(L"").empty()) m_bFirstStart = true;
    SPartCaption::OnInit();
}

void SPartCaptionOvs::OnAppReady() {
    SPartCaption::OnAppReady();
    // Only a start-up that finished counts: a run that ends before leaves the next one a first start.
    AccountSettingsService* settings = GetAccountComponent().Settings();
    if (m_bFirstStart && settings) settings->SetValue(L"first_start", L"1");
}

void SPartCaptionOvs::OnMenuCommand(UINT notifyCode, UINT id, HWND control) {
    if (notifyCode == 0) {
        // The restart is posted only when the choice was stored; otherwise the program would come
        // back in the old language.
        const LanguageEntry* row = FindLanguageById(static_cast<int>(id));
        // The running program keeps its language: the new one applies from the restart on.
        if (row && StoreLanguageSetting(row->name)) win::PostMessageW(MainWindow(), RestartProgram, 0, 0);
    }
    SPartCaption::OnMenuCommand(notifyCode, id, control);
}

std::unique_ptr<SMenuEx2> SPartCaptionOvs::LoadMenu() {
    std::unique_ptr<SMenuEx2> menu = SPartCaption::LoadMenu();
    if (!menu) return nullptr;
    menu->InsertMenu(MENU2_BYPOSITION | MENU2_POPUP, kLanguageMenuId, TranslateText(L"软件语言"));
    SMenuEx2* sub = menu->GetSubMenu(menu->GetMenuItem(kLanguageMenuId, 0));
    // Without the sub-menu the menu is still returned, so the caption's other commands stay within
    // reach.
    if (!sub) return menu;
    sub->GetMenuRoot()->SetAttribute(L"font", kKoreanFont);
    for (const LanguageEntry& row : GetLanguageTable())
        sub->InsertMenu(MENU2_BYPOSITION, row.menuId, row.nativeName);
    if (SMenuExItem2* korean = sub->GetMenuItem(kKoreanMenuId, 0)) korean->SetAttribute(L"font", kKoreanFont);
    return menu;
}

void SPartCaptionOvs::ShowUserCenter() {
    SDlgWke dialog;
    dialog.SetPageKind(SDlgWke::kOverseasUserCenterPage);
    if (dialog.DoModal(CDlgModalRegistry::Instance().GetOwnerWindow()) == SDlgWke::kSignedOut) SignOut();
}

int SPartCaptionOvs::ShowTitledLoginPage() {
    SDlgWke dialog;
    dialog.SetPageKind(SDlgWke::kTitledLoginPage);
    // Lets OnCopyData and RunThirdPartyLogin find the dialog while it is open. It is a local
    // object, so the pointer is cleared as soon as DoModal returns.
    m_pWebDlg = &dialog;
    if (AccountUserService* user = GetAccountComponent().User()) user->SetPageMode(L"0");
    const int result = dialog.DoModal(CDlgModalRegistry::Instance().GetOwnerWindow());
    m_pWebDlg = nullptr;
    return result;
}
