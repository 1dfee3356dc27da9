/*
 * Answers the user, resource, web page and product questions from one object, backed by the
 * settings file. Construction fixes the two ids, making and storing them when missing. Initialize
 * takes the identity, turns the signed-in state on and posts the news, so the main window has to
 * be set before it to hear anything. The mutex guards identity, window, error and ready state; the
 * ids never change after construction and are read without it. GetAccountComponent hands out this
 * object unless another has been installed.
 */
#include "app/account/LocalAccountComponent.h"

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "app/account/PageAddress.h"
#include "app/account/ServiceAddress.h"
#include "json/JsonDoc.h"
#include "process/OpenUrl.h"
#include "registry/DataFolder.h"
#include "text/RandomText.h"
#include "text/TextConvert.h"
#include "win/Window.h"

namespace {

constexpr uint32_t kUserIdLength = 32;

// Exactly 32 ASCII letters or digits. The range check comes first so that letters of other
// scripts, which iswalnum may accept in some locales, do not pass.
bool IsUserId(const std::wstring& id) {
    return id.size() == kUserIdLength &&
           std::all_of(id.begin(), id.end(), [](wchar_t c) { return c < 0x80 && std::iswalnum(c); });
}

}  // namespace

LocalAccountComponent::LocalAccountComponent(std::string folder, Opener open, Poster post)
    : settings_(folder, AccountDefaultsJson()), log_(folder), open_(std::move(open)), post_(std::move(post)) {
    userId_ = settings_.GetValue(kDeviceUserIdKey).value_or(L"");
    // A missing id and a damaged one, such as one of 31 characters, are treated alike: a new id
    // replaces it.
    if (!IsUserId(userId_)) {
        userId_ = RandomAlnumW(kUserIdLength);
        if (!settings_.SetValue(kDeviceUserIdKey, userId_)) errorCode_ = kUnableToKeepUser;
    }
    machineId_ = settings_.GetValue(kInstallIdKey).value_or(L"");
    if (!IsUserId(machineId_)) {
        machineId_ = RandomAlnumW(kUserIdLength);
        settings_.SetValue(kInstallIdKey, machineId_);  // unkept, it serves this run
    }
}

bool LocalAccountComponent::Initialize(const ProductIdentity& identity) {
    win::HWND main;
    int error;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A list of the wrong length changes nothing: an earlier identity and the signed-in state
        // stay as they were.
        if (identity.size() != kIdentityTextCount) return false;
        identity_ = identity;
        ready_ = true;
        // Copied out so that posting happens after the lock is released: the mutex is not
        // recursive, and a poster that called back into IsSignedIn would otherwise deadlock.
        main = mainWindow_;
        error = errorCode_;
    }
    // The device login is signed in from here on; the caption draws its account area on this news.
    if (main) {
        post_(main, LoginStateChanged, kSignedIn, 0);
        // The error follows the sign-in news and stays set after posting, so GetErrorCode still
        // reports it until SignOut.
        if (error != 0) post_(main, AccountError, 0, error);
    }
    return true;
}

void LocalAccountComponent::SetMainWindow(win::HWND mainWindow) {
    std::lock_guard<std::mutex> hold(lock_);
    mainWindow_ = mainWindow;
}

std::wstring LocalAccountComponent::GetUserId() const {
    return userId_;
}

std::wstring LocalAccountComponent::GetLoginType() const {
    return kDeviceLoginType;
}

std::wstring LocalAccountComponent::GetAccountRecord() const {
    return BuildJsonObjectText({{L"u_id", GetUserId()}, {L"login_type", GetLoginType()}});
}

bool LocalAccountComponent::IsSignedIn() const {
    std::lock_guard<std::mutex> hold(lock_);
    return ready_;
}

bool LocalAccountComponent::GetErrorCode(int& code) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (errorCode_ == 0) return false;
    code = errorCode_;
    return true;
}

// There is no login page of our own, and no server session that could end and call for one: the
// mode changes nothing, and the component never asks the main window to open the login page.
void LocalAccountComponent::SetPageMode(const std::wstring&) {}

// The device login cannot end: signing out only clears the error the user has now seen.
void LocalAccountComponent::SignOut() {
    std::lock_guard<std::mutex> hold(lock_);
    errorCode_ = 0;
}

std::wstring LocalAccountComponent::Setting(const wchar_t* key) const {
    // A missing key and an empty text look the same here, whereas GetText keeps them apart.
    return settings_.GetValue(key).value_or(L"");
}

std::optional<std::wstring> LocalAccountComponent::GetText(const std::wstring& key) const {
    return settings_.GetValue(key);
}

bool LocalAccountComponent::IsAccountEnabled() const {
    // Just the exact text "1" turns it on; "true" or an unset key reads as off.
    return Setting(L"account_enabled") == L"1";
}

std::wstring LocalAccountComponent::GetOnlineVersion() const {
    return Setting(L"online_version");
}

std::wstring LocalAccountComponent::GetSiteAddress() const {
    return Setting(L"site_address");
}

int LocalAccountComponent::IsAdvertEnabled() const {
    return Setting(L"advert_enabled") == L"1" ? 1 : 0;
}

std::wstring LocalAccountComponent::BuildUrl(const std::wstring& parameters, const std::wstring& path,
                                             const std::wstring& base) const {
    QueryPairs query;
    if (!JsonObjectToQuery(parameters, query)) return std::wstring();
    return MakePageAddress(base, path, query);
}

// The page for a product and a source: the base with the product, the source, the user and the
// version as its query. The flag is 0 from every caller and selects nothing here.
std::wstring LocalAccountComponent::GetPageAddress(const std::wstring& product, const std::wstring& source,
                                                   int, const std::wstring& base,
                                                   const std::wstring& fallback) const {
    if (base.empty()) return fallback;
    // GetIdentityText takes the lock, so this must not run with lock_ held. Before Initialize the
    // version goes out as an empty value.
    return MakePageAddress(base, L"",
                           {{"product", WideToUtf8(product)},
                            {"source", WideToUtf8(source)},
                            {"u_id", WideToUtf8(GetUserId())},
                            {"version", WideToUtf8(GetIdentityText(kIdentityVersion))}});
}

bool LocalAccountComponent::OpenPage(const std::wstring& product, const std::wstring& source, int flag,
                                     const std::wstring& base, const wchar_t* fallback) {
    const std::wstring address = GetPageAddress(product, source, flag, base, fallback ? fallback : L"");
    return !address.empty() && open_(address);
}

ProductIdentity LocalAccountComponent::GetConfiguredIdentity(const std::wstring& settingsPath) const {
    const std::wstring appKey = Setting(L"app_key");
    // The order follows ProductIdentityText and the count has to stay 14, or Initialize refuses
    // the list. A web address that fails the address rule arrives here as empty text.
    return {Setting(L"product_name"),
            settingsPath,
            Setting(L"version"),
            Setting(L"edition"),
            Setting(L"product_id"),
            appKey,
            GetServiceAddress(settings_, service_key::kWeb),
            Setting(L"service_base"),
            Setting(L"product_page"),
            Setting(L"module_id"),
            appKey,
            L"",
            L"",
            L""};
}

std::wstring LocalAccountComponent::GetIdentityText(ProductIdentityText which) const {
    std::lock_guard<std::mutex> hold(lock_);
    // Before Initialize the list is empty, so even index 0 is out of range and gives empty text.
    return which < identity_.size() ? identity_[which] : std::wstring();
}

namespace {

std::atomic<AccountComponent*> g_installed{nullptr};

}  // namespace

AccountComponent& GetAccountComponent() {
    if (AccountComponent* installed = g_installed.load()) return *installed;
    // Built on the first call that finds nothing installed, so a component put in place earlier
    // keeps this one from being made. The language runs this construction once even when several
    // threads arrive together.
    static LocalAccountComponent local(
        DataFolder(), [](const std::wstring& address) { return OpenUrlInBrowser(address); },
        [](win::HWND window, win::UINT message, win::WPARAM wp, win::LPARAM lp) {
            win::PostMessageW(window, message, wp, lp);
        });
    return local;
}

// The caller keeps the component alive while it is installed; references handed out earlier still
// point to the former one.
void SetAccountComponent(AccountComponent* component) {
    g_installed.store(component);
}
