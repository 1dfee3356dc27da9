// An account component whose answers a test sets: whether it starts, the user, the resource texts,
// the online version and the settings. Its web service builds readable addresses and opens them
// through the program's address opener, so that what a bar opens can be seen.
#pragma once

#include <map>

#include "app/account/AccountComponent.h"
#include "json/JsonDoc.h"
#include "process/OpenUrl.h"

class ScriptedAccount : public AccountComponent,
                        public AccountSettingsService,
                        public AccountUserService,
                        public AccountResourceService,
                        public AccountWebService,
                        public AccountProductService {
public:
    // Puts itself in place of the program's component for its lifetime.
    ScriptedAccount() { SetAccountComponent(this); }
    ~ScriptedAccount() override { SetAccountComponent(nullptr); }

    bool starts = true;
    bool offersSettings = true;
    std::wstring userId, loginType = L"8", onlineVersion, siteAddress;
    std::map<std::wstring, std::wstring> texts, settings;
    std::wstring webBase = L"https://account.example/", productSite = L"https://www.product.example/";
    std::vector<std::wstring> calls;  // "Initialize", "SetMainWindow", "SetValue first_start=1" ...

    bool Initialize(const ProductIdentity& identity) override {
        calls.push_back(L"Initialize");
        identity_ = identity;
        return starts;
    }
    void SetMainWindow(win::HWND) override { calls.push_back(L"SetMainWindow"); }
    AccountSettingsService* Settings() override { return offersSettings ? this : nullptr; }
    AccountUserService* User() override { return this; }
    AccountResourceService* Resources() override { return this; }
    AccountWebService* Web() override { return this; }
    AccountProductService* Product() override { return this; }
    AccountLogService* Log() override { return nullptr; }

    std::optional<std::wstring> GetValue(const std::wstring& key) const override {
        auto it = settings.find(key);
        return it == settings.end() ? std::nullopt : std::optional<std::wstring>(it->second);
    }
    bool SetValue(const std::wstring& key, const std::wstring& value) override {
        calls.push_back(L"SetValue " + key + L"=" + value);
        settings[key] = value;
        return true;
    }

    std::wstring GetUserId() const override { return userId; }
    std::wstring GetLoginType() const override { return loginType; }
    bool IsSignedIn() const override { return !userId.empty(); }
    bool GetErrorCode(int&) const override { return false; }
    void SetPageMode(const std::wstring&) override {}
    void SignOut() override { userId.clear(); }

    std::optional<std::wstring> GetText(const std::wstring& key) const override {
        auto it = texts.find(key);
        return it == texts.end() ? std::nullopt : std::optional<std::wstring>(it->second);
    }
    bool IsAccountEnabled() const override { return true; }
    std::wstring GetOnlineVersion() const override { return onlineVersion; }
    std::wstring GetSiteAddress() const override { return siteAddress; }
    int IsAdvertEnabled() const override { return 0; }

    // base + path + "p=" + the parameter text as it came (so that a test sees the JSON object).
    std::wstring BuildUrl(const std::wstring& parameters, const std::wstring& path,
                          const std::wstring& base) const override {
        return base + path + L"p=" + parameters;
    }
    bool OpenPage(const std::wstring& product, const std::wstring& source, int flag, const std::wstring& base,
                  const wchar_t* fallback) override {
        return OpenUrlInBrowser(GetPageAddress(product, source, flag, base, fallback ? fallback : L""));
    }
    std::wstring GetPageAddress(const std::wstring&, const std::wstring& source, int,
                                const std::wstring& base, const std::wstring& fallback) const override {
        return base.empty() ? fallback : base + L"page?source=" + source;
    }

    ProductIdentity GetConfiguredIdentity(const std::wstring& settingsPath) const override {
        ProductIdentity identity(kIdentityTextCount);
        identity[kIdentityProductName] = L"Corvane";
        identity[kIdentitySettingsPath] = settingsPath;
        identity[kIdentityVersion] = L"959";
        identity[kIdentityWebBase] = webBase;
        identity[kIdentityProductPage] = productSite;
        return identity;
    }
    std::wstring GetIdentityText(ProductIdentityText which) const override {
        return which < identity_.size() ? identity_[which] : std::wstring();
    }

private:
    ProductIdentity identity_;
};
