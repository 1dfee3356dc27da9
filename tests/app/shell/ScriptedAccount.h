// An account component whose answers a test writes and whose calls it records. Made, it takes the
// local component's place for the whole process; gone, it gives the place back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/account/AccountComponent.h"

// Answers every account call from public fields. One object plays the component and its six
// services, since each service accessor hands out this same object, so answers and records share
// one state. Getters read their field at call time, so a test may change an answer while the
// program runs and the next call sees it. Initialize, SetValue and SignOut also write into answer
// fields, so later getters reflect what the program did. The call records only grow; a test that
// reuses the object must clear them itself.
class ScriptedAccount : public AccountComponent,
                        public AccountSettingsService,
                        public AccountUserService,
                        public AccountResourceService,
                        public AccountWebService,
                        public AccountProductService,
                        public AccountLogService {
public:
    ScriptedAccount() { SetAccountComponent(this); }
    // Service pointers handed out earlier point into this object, so nobody may use them after
    // this.
    ~ScriptedAccount() override { SetAccountComponent(nullptr); }
    // A copy would not be registered, yet its destructor would clear the place while the original
    // still holds it.
    ScriptedAccount(const ScriptedAccount&) = delete;
    ScriptedAccount& operator=(const ScriptedAccount&) = delete;

    // Answers.
    bool initializeAnswer = true;
    bool hasSettings = true;  // false: the component offers no settings service
    // Holds both the test's presets and what SetValue stores; a missing key reads as nullopt, an
    // empty value does not.
    std::map<std::wstring, std::wstring> settings;
    std::wstring userId = L"user-1";
    std::wstring loginType = L"1";
    std::wstring accountRecord, detailRecord;
    bool signedIn = false;
    std::optional<int> errorCode;
    std::map<std::wstring, std::wstring> texts;  // GetText
    bool accountEnabled = true;
    std::wstring onlineVersion;
    std::wstring siteAddress = L"https://www.site.example/";
    int advert = 0;
    bool openAnswer = true;
    ProductIdentity identity = ProductIdentity(kIdentityTextCount);

    // Calls.
    std::vector<ProductIdentity> initialized;
    win::HWND mainWindow = nullptr;
    int signOuts = 0;
    std::vector<std::wstring> pageModes;
    std::vector<std::wstring> opened;                           // OpenPage: product|source|base
    std::vector<std::pair<std::wstring, std::wstring>> events;  // the usage log

    bool Initialize(const ProductIdentity& given) override {
        // Recorded before the answer is given, so a refused start is counted too.
        initialized.push_back(given);
        // A refused start leaves the earlier identity in place.
        if (initializeAnswer) identity = given;
        return initializeAnswer;
    }
    void SetMainWindow(win::HWND window) override { mainWindow = window; }
    AccountSettingsService* Settings() override { return hasSettings ? this : nullptr; }
    AccountUserService* User() override { return this; }
    AccountResourceService* Resources() override { return this; }
    AccountWebService* Web() override { return this; }
    AccountProductService* Product() override { return this; }
    AccountLogService* Log() override { return this; }

    std::optional<std::wstring> GetValue(const std::wstring& key) const override {
        const auto it = settings.find(key);
        return it == settings.end() ? std::nullopt : std::optional<std::wstring>(it->second);
    }
    bool SetValue(const std::wstring& key, const std::wstring& value) override {
        settings[key] = value;
        return true;
    }

    std::wstring GetUserId() const override { return userId; }
    std::wstring GetLoginType() const override { return loginType; }
    std::wstring GetAccountRecord() const override { return accountRecord; }
    std::wstring GetDetailRecord() const override { return detailRecord; }
    bool IsSignedIn() const override { return signedIn; }
    bool GetErrorCode(int& code) const override {
        // Without an error the caller's variable keeps its value and only the result tells.
        if (errorCode) code = *errorCode;
        return errorCode.has_value();
    }
    void SetPageMode(const std::wstring& mode) override { pageModes.push_back(mode); }
    void SignOut() override {
        // Counts repeated calls too; the user id and the account records stay as they were.
        ++signOuts;
        signedIn = false;
        errorCode.reset();
    }

    std::optional<std::wstring> GetText(const std::wstring& key) const override {
        const auto it = texts.find(key);
        return it == texts.end() ? std::nullopt : std::optional<std::wstring>(it->second);
    }
    bool IsAccountEnabled() const override { return accountEnabled; }
    std::wstring GetOnlineVersion() const override { return onlineVersion; }
    std::wstring GetSiteAddress() const override { return siteAddress; }
    int IsAdvertEnabled() const override { return advert; }

    std::wstring BuildUrl(const std::wstring& parameters, const std::wstring& path,
                          const std::wstring& base) const override {
        // No separator is added, and the parameters come last although they are passed first:
        // "?x=1", "p", "b/" give "b/p?x=1".
        return base + path + parameters;
    }
    bool OpenPage(const std::wstring& product, const std::wstring& source, int, const std::wstring& base,
                  const wchar_t* fallback) override {
        // A null fallback becomes empty text, as a null pointer must not reach the string: "p",
        // "s", "b" and null give "p|s|b|".
        opened.push_back(product + L"|" + source + L"|" + base + L"|" + (fallback ? fallback : L""));
        return openAnswer;
    }
    std::wstring GetPageAddress(const std::wstring& product, const std::wstring& source, int,
                                const std::wstring& base, const std::wstring& fallback) const override {
        // The fallback counts only when the base is empty; "p", "s" and "b" give "b?p&s".
        return base.empty() ? fallback : base + L"?" + product + L"&" + source;
    }

    ProductIdentity GetConfiguredIdentity(const std::wstring& settingsPath) const override {
        // Built anew on each call, so it does not depend on what Initialize was given.
        ProductIdentity configured(kIdentityTextCount);
        configured[kIdentityProductName] = L"Corvane";
        configured[kIdentitySettingsPath] = settingsPath;
        return configured;
    }
    std::wstring GetIdentityText(ProductIdentityText which) const override {
        // An index past the end gives empty text, as Initialize may have stored a shorter
        // identity.
        return which < identity.size() ? identity[which] : std::wstring();
    }
    std::wstring GetMachineId() const override { return L"scripted-installation"; }

    bool Send(const wchar_t* eventName, const wchar_t* text) override {
        // Both texts are copied, so the pointers need only last for the call, but neither may be
        // null.
        events.emplace_back(eventName, text);
        return true;
    }
};
