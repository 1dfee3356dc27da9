// The account component of this program: local, reaching no server. It keeps its settings and the
// usage log in the data folder and signs the installation in with the device login, whose user id is
// made once per installation (random, never taken from the hardware) and kept in the settings, so that
// a user id always exists. Its account record holds that id and the login type, nothing else: there is
// no profile (no detail record), and never a hardware id, a host or a user name. Account area, adverts
// and the online version follow the settings.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/account/AccountComponent.h"
#include "app/account/AccountSettings.h"
#include "app/account/UsageLog.h"

class LocalAccountComponent : public AccountComponent,
                              AccountUserService,
                              AccountResourceService,
                              AccountWebService,
                              AccountProductService {
public:
    // Opens an address in the browser; true when it was asked to.
    using Opener = std::function<bool(const std::wstring& address)>;
    // Posts a notification to a window.
    using Poster = std::function<void(win::HWND window, win::UINT message, win::WPARAM wp, win::LPARAM lp)>;

    // folder: host path of the data folder; empty when the system has none.
    LocalAccountComponent(std::string folder, Opener open, Poster post);

    bool Initialize(const ProductIdentity& identity) override;
    void SetMainWindow(win::HWND mainWindow) override;

    AccountSettingsService* Settings() override { return &settings_; }
    AccountUserService* User() override { return this; }
    AccountResourceService* Resources() override { return this; }
    AccountWebService* Web() override { return this; }
    AccountProductService* Product() override { return this; }
    AccountLogService* Log() override { return &log_; }

    // The settings key of the device login's user id.
    static constexpr const wchar_t* kDeviceUserIdKey = L"device_user_id";
    // The settings key of the installation's id.
    static constexpr const wchar_t* kInstallIdKey = L"install_id";
    // The account error reported when the user id cannot be kept: "Unable to synchronize user
    // information". The id made serves this run.
    static constexpr int kUnableToKeepUser = -10006;

private:
    std::wstring GetUserId() const override;
    std::wstring GetLoginType() const override;
    std::wstring GetAccountRecord() const override;
    std::wstring GetDetailRecord() const override { return {}; }
    bool IsSignedIn() const override;
    bool GetErrorCode(int& code) const override;
    void SetPageMode(const std::wstring& mode) override;
    void SignOut() override;

    std::optional<std::wstring> GetText(const std::wstring& key) const override;
    bool IsAccountEnabled() const override;
    std::wstring GetOnlineVersion() const override;
    std::wstring GetSiteAddress() const override;
    int IsAdvertEnabled() const override;

    std::wstring BuildUrl(const std::wstring& parameters, const std::wstring& path,
                          const std::wstring& base) const override;
    bool OpenPage(const std::wstring& product, const std::wstring& source, int flag, const std::wstring& base,
                  const wchar_t* fallback) override;
    std::wstring GetPageAddress(const std::wstring& product, const std::wstring& source, int flag,
                                const std::wstring& base, const std::wstring& fallback) const override;

    ProductIdentity GetConfiguredIdentity(const std::wstring& settingsPath) const override;
    std::wstring GetIdentityText(ProductIdentityText which) const override;
    std::wstring GetMachineId() const override { return machineId_; }

    std::wstring Setting(const wchar_t* key) const;

    AccountSettings settings_;
    UsageLog log_;
    Opener open_;
    Poster post_;
    std::wstring userId_;
    std::wstring machineId_;
    mutable std::mutex lock_;
    ProductIdentity identity_;
    win::HWND mainWindow_ = nullptr;
    int errorCode_ = 0;  // an account error the user has not seen through a sign-out yet
    bool ready_ = false;
};
