/*
 * Connects the bottom bar's controls to the browser, the clipboard, the update command and an
 * optional advert view. OnInit finds the controls by name and subscribes their clicks; a pointer
 * stays null when the layout lacks its control. Page addresses come from the account component's
 * services, with a fallback when a service is absent or its text is empty. SPartBottomOvs works
 * through members it sets in its constructor, so they must be in place before OnInit reads them.
 */
#include "PartBottom.h"

#include <cstring>
#include <stdexcept>

#include "AccountAccess.h"
#include "Language.h"
#include "MainDlg.h"
#include "PartCaption.h"
#include "ProgramVersion.h"
#include "ShellTrace.h"
#include "Startup.h"
#include "UiResources.h"
#include "app/account/AccountComponent.h"
#include "app/online/OnlineServices.h"
#include "app/online/update/UpdateVersion.h"
#include "app/ui/dialogs/DlgToast.h"
#include "app/ui/dialogs/MgrTooltip.h"
#include "app/ui/dialogs/TooltipCustomer.h"
#include "json/JsonDoc.h"
#include "names/TranslateText.h"
#include "process/OpenUrl.h"
#include "soui/SQtBridge.h"
#include "text/TextConvert.h"
#include "win/Clipboard.h"
#include "win/Window.h"
#include "window/SingleExe.h"

using namespace SOUI;
using namespace win;

namespace {

// The maker's contact page: the page "contact" of the product's web site.
std::wstring ContactPage() {
    return GetProductSitePage(L"contact");
}

// Empty without a resource service; IsNewerOnlineVersion then finds nothing newer and the upgrade
// button stays hidden.
std::wstring OnlineVersion() {
    AccountResourceService* resources = GetAccountComponent().Resources();
    return resources ? resources->GetOnlineVersion() : std::wstring();
}

}  // namespace

bool IsNewerOnlineVersion(const std::wstring& online, const std::wstring& own) {
    return IsNewerVersion(online, own);
}

SPartBottom::SPartBottom(SHostWnd* host, SCtrlPart* part) : ISCtrlPartHandler(host, part) {}

SPartBottom::~SPartBottom() {
    if (m_pTooltipCustomer) {
        // IsWindow keeps DestroyWindow away from a handle whose window is already gone.
        if (IsWindow(m_pTooltipCustomer->GetHwnd())) DestroyWindow(m_pTooltipCustomer->GetHwnd());
        m_pTooltipCustomer = nullptr;
    }
}

HWND SPartBottom::HostHwnd() const {
    return GetHost() ? GetHost()->GetHwnd() : nullptr;
}

void SPartBottom::OnInit() {
    SCtrlPart* part = GetPart();
    if (m_bAdvertArea) InitAdvert();
    if (part) {
        m_pBtnWeb = part->FindChildByName(L"btn_web");
        m_pBtnCustomer = part->FindChildByName(L"btn_customer");
        m_pBtnShare = part->FindChildByName(L"btn_share");
        m_pBtnUpdate = part->FindChildByName(L"btn_update");
        m_pTxtVersion = part->FindChildByName(L"version");
    }
    // Must follow the lookups above: ApplySkins skips null buttons, so an earlier call would
    // change nothing.
    ApplySkins();
    if (m_pBtnWeb) m_pBtnWeb->SubscribeEvent(EVT_CMD, Subscriber(&SPartBottom::OnBtnWeb, this));
    // OnBtnCustomer is virtual, so the click reaches the override when the bar is an
    // SPartBottomOvs.
    if (m_pBtnCustomer)
        m_pBtnCustomer->SubscribeEvent(EVT_CMD,
                                       Subscriber([this](EventArgs* e) { return OnBtnCustomer(e); }));
    if (m_pBtnShare) m_pBtnShare->SubscribeEvent(EVT_CMD, Subscriber(&SPartBottom::OnBtnShare, this));
    if (m_pBtnUpdate) m_pBtnUpdate->SubscribeEvent(EVT_CMD, Subscriber(&SPartBottom::OnBtnUpdate, this));
    if (m_pTxtVersion) m_pTxtVersion->SetWindowText(TranslateText(L"版本号：v") + CORVANE_VERSION_TEXT);
    if (m_pBtnUpdate) {
        // Decided once, from the online version known at this moment. With the check switched off
        // the right side is not evaluated, so the online version is not even asked for.
        const bool newer =
            m_bUpdateButtonCheck && IsNewerOnlineVersion(OnlineVersion(), CORVANE_VERSION_CODE);
        m_pBtnUpdate->SetVisible(newer, true);
    }
    // Until this is set SetButtonSkins only stores names, which the ApplySkins call above then
    // picks up.
    m_bInitDone = true;
}

void SPartBottom::ApplySkins() {
    const std::pair<SWindow*, const SStringW*> buttons[] = {
        {m_pBtnWeb, &m_strSkinWeb}, {m_pBtnCustomer, &m_strSkinCustomer}, {m_pBtnUpdate, &m_strSkinUpdate}};
    // An empty name leaves the skin that the layout gave the button.
    for (const auto& [button, skin] : buttons)
        if (button && !skin->empty()) button->SetAttribute(L"skin", *skin);
}

void SPartBottom::SetButtonSkins(const SStringW& web, const SStringW& customer, const SStringW& update) {
    if (!web.empty()) m_strSkinWeb = web;
    if (!customer.empty()) m_strSkinCustomer = customer;
    if (!update.empty()) m_strSkinUpdate = update;
    if (m_bInitDone) ApplySkins();
}

void SPartBottom::InitAdvert() {
    // The cast also gives null for a control of that name that is no SWkeWebkit, which then counts
    // as no advert view.
    m_pAdView = GetPart() ? dynamic_cast<SWkeWebkit*>(GetPart()->FindChildByName(L"ui_ad")) : nullptr;
    if (!m_pAdView) return;
    // Subscribed before the address is set at the end, so that the outcome of that load is not
    // missed.
    m_pAdView->SubscribeEvent(EventWkeNotify::kId, Subscriber(&SPartBottom::OnAdViewNotify, this));
    AccountResourceService* resources = GetAccountComponent().Resources();
    AccountWebService* web = GetAccountComponent().Web();
    std::wstring url;
    // Only the low byte of the answer counts: 0x0001 enables the adverts, while 0x0100 masks to 0
    // and leaves them off.
    if (resources && (resources->IsAdvertEnabled() & 0xFF) != 0 && web) {
        std::vector<std::pair<std::wstring, std::wstring>> params = {
            {L"theme", GetBrandThemeNameChecked().c_str()}, {L"dev", L"soui"}};
        AddRegionParams(GetCurrentLanguage(), params);
        url = web->BuildUrl(BuildJsonObjectText(params), L"Index/Ad/newClientAd?", GetAccountWebBase());
    }
    // Without the advert page (off, or no web base) the component is not even loaded; without the
    // component there are no adverts and the program runs on.
    if (url.empty() || !m_advertUI.Load()) {
        m_pAdView->SetVisible(false, true);
        return;
    }
    m_advertUI.SetWebView(m_pAdView);
    m_advertUI.SetHwnd(HostHwnd());
    m_advertUI.SetHost(this);
    m_advertUI.BindAdClick(HostHwnd());  // before the load: the page's functions are fixed at its start
    m_pAdView->SetAttribute(L"url", url.c_str());
}

bool SPartBottom::OnAdViewNotify(EventArgs* e) {
    // The cast relies on this handler being subscribed to EventWkeNotify::kId alone.
    const int code = static_cast<EventWkeNotify*>(e)->code;
    // Other codes leave the view's visibility as it is.
    if (m_pAdView && (code == EventWkeNotify::kLoaded || code == EventWkeNotify::kLoadFailed))
        m_pAdView->SetVisible(code == EventWkeNotify::kLoaded, true);
    return false;  // left to the view's other subscribers too
}

void SPartBottom::OnCopyData(HWND, LPARAM copyData) {
    CopyDataPayload record;
    if (!ReadCopyData536(reinterpret_cast<const COPYDATASTRUCT*>(copyData), &record)) return;
    // A bar without the advert area never sets m_pAdView, so the record is dropped there.
    if (record.code != kCopyDataAdvertStatus || !m_pAdView) return;
    m_pAdView->CallPageFunction(QStringLiteral("adStatus"), {Q(GetCopyDataText(record))});
}

void SPartBottom::SupplyUserId(CBLLAdvertiseUI* advert) {
    if (advert) advert->SetUserId(GetAccountUserId());
}

bool SPartBottom::OnBtnWeb(EventArgs*) {
    AccountResourceService* resources = GetAccountComponent().Resources();
    const std::wstring site = resources ? resources->GetSiteAddress() : std::wstring();
    OpenUrlInBrowser(site.empty() ? GetAccountProductSite() : site);
    return true;
}

bool SPartBottom::OnBtnCustomer(EventArgs*) {
    AccountWebService* web = GetAccountComponent().Web();
    const std::wstring address =
        web ? web->GetPageAddress(kMainWindowTitle, L"pc_button", 0, GetAccountWebBase(), ContactPage())
            : ContactPage();
    // Each click tries the browser first. The tooltip window is created only after a failed
    // attempt, and once it exists later failures reuse it.
    if (OpenUrlInBrowser(address) || m_pTooltipCustomer) return true;
    // Without a browser the button shows the customer-service QR code when hovered.
    m_pTooltipCustomer = CreateCustomerTooltipWindow();
    if (!m_pTooltipCustomer) return true;
    m_pTooltipCustomer->SetPositionKey(L"pc_button");
    // Kept hidden until the tooltip manager shows it. If the host has no such manager the window
    // just stays hidden, and the destructor still removes it.
    ShowWindow(m_pTooltipCustomer->GetHwnd(), SW_HIDE);
    if (auto* dlg = dynamic_cast<SDlgBaseWnd*>(GetHost()))
        if (SMgrTooltip* tips = dlg->GetManagedTooltip())
            tips->SetCustomTooltip(m_pBtnCustomer, m_pTooltipCustomer);
    return true;
}

// Posted, not sent, so the click handler returns before the check starts. The command id fills
// wParam with a zero high word, which is the notify code 0 that SPartCaption::OnMenuCommand
// insists on.
bool SPartBottom::OnBtnUpdate(EventArgs*) {
    // The caption bar's menu command, the update check.
    PostMessageW(HostHwnd(), WM_COMMAND, kMenuCheckUpdate, 0);
    return true;
}

bool SPartBottom::OnBtnShare(EventArgs*) {
    // For the user id 42 the link ends in "?id=42"; with an empty user id it ends in "?id=".
    const std::wstring link = GetAccountProductSite() + L"?id=" + GetAccountUserId();
    // The toast claims that the link was copied, so it must not appear when the clipboard refused
    // the text.
    if (!SetClipboardUnicodeText(link)) return true;
    SDlgToast& toast = GetToastInstance().EnsureCreated();
    toast.AddText(TranslateText(L"分享链接已复制到剪贴板!"), true).SetIconSkin(L"");
    toast.ShowToast();
    ShellTrace("share link copied");
    return true;
}

SPartBottomOvs::SPartBottomOvs(SHostWnd* host, SCtrlPart* part) : SPartBottom(host, part) {
    const SStringW theme = GetBrandThemeName();
    if (theme.empty())
        throw std::runtime_error("没有设置web页面主题，必须在主函数调用 SOUI::__SetThemeNameV2");
    // Two theme names select the "_black" skins, every other non-empty name the plain ones:
    // "kestrel" gives gs_os_btn_web_black, for example.
    const bool black = theme == L"dark" || theme == L"kestrel";
    m_strSkinWeb = black ? L"gs_os_btn_web_black" : L"gs_os_btn_web";
    m_strSkinCustomer = black ? L"gs_os_btn_customer_black" : L"gs_os_btn_customer";
    m_strSkinUpdate = black ? L"gs_os_btn_update_black" : L"gs_os_btn_update";
    // Read by OnInit, which then skips InitAdvert, so the advert component is never loaded for
    // this bar.
    m_bAdvertArea = false;
}

// Replaces the base class's handling entirely: the address is one account text or the contact
// page, and no QR code tooltip is made when the browser does not open.
bool SPartBottomOvs::OnBtnCustomer(EventArgs*) {
    const std::wstring page = GetAccountText(L"kfurl");
    OpenUrlInBrowser(page.empty() ? ContactPage() : page);
    return true;
}
