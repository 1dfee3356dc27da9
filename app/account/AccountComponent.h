// The account component: the user's online account and the product's online settings as the program
// uses them. One process-wide object offers six services (settings, web pages, resources, product,
// user, usage log); the program asks it at the moment it needs an answer and keeps no account state of
// its own. The component posts its notifications to the main window.
//
// The component in use is the local one (LocalAccountComponent.h), which keeps everything in the data
// folder and reaches no server; tests put a scripted one in its place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/Types.h"

// What the component posts to the main window.
enum AccountNotify : win::UINT {
    LoginStateChanged = 31024,  // wParam kSignedIn or kSignedOut; lParam: an account error code or 0
    OpenLoginPage = 31025,      // the login page should open in the browser
    AccountError = 31028,       // lParam: an account error code to show
};
// LoginStateChanged's wParam.
inline constexpr win::WPARAM kSignedIn = 1;
inline constexpr win::WPARAM kSignedOut = 0;

// The login type of the device login: a login without a personal account.
inline constexpr const wchar_t* kDeviceLoginType = L"8";

// The product identity handed to the component at start-up, 14 texts in this order.
using ProductIdentity = std::vector<std::wstring>;
enum ProductIdentityText : size_t {
    kIdentityProductName = 0,   // the program's internal name
    kIdentitySettingsPath = 1,  // the full path of config.ini
    kIdentityVersion = 2,       // the version as three digits
    kIdentityEdition = 3,
    kIdentityProductId = 4,
    kIdentityAppKey = 5,       // the application key, 20 letters and digits
    kIdentityWebBase = 6,      // the account web service's base address
    kIdentityServiceBase = 7,  // a second service base address
    kIdentityProductPage = 8,  // the product's web site
    kIdentityModuleId = 9,
    kIdentityAppKeyAgain = 10,
    kIdentityTextCount = 14,  // the last three are empty
};

// Texts kept by key. A key that was never stored reads as its default, when the product has one.
class AccountSettingsService {
public:
    virtual ~AccountSettingsService() = default;
    // nullopt when the key has neither a stored value nor a default.
    virtual std::optional<std::wstring> GetValue(const std::wstring& key) const = 0;
    // False when the value could not be kept (it still reads back in this run).
    virtual bool SetValue(const std::wstring& key, const std::wstring& value) = 0;
};

// The signed-in user.
class AccountUserService {
public:
    virtual ~AccountUserService() = default;
    // Empty when there is no user at all.
    virtual std::wstring GetUserId() const = 0;
    // kDeviceLoginType for the device login.
    virtual std::wstring GetLoginType() const = 0;
    // The user's account record, a JSON object text; empty when there is no user.
    virtual std::wstring GetAccountRecord() const = 0;
    // The user's detail record (profile), a JSON object text; empty when the component has none.
    virtual std::wstring GetDetailRecord() const = 0;
    virtual bool IsSignedIn() const = 0;
    // True with an account error code that the user should see.
    virtual bool GetErrorCode(int& code) const = 0;
    // Called with "0" before the login page opens.
    virtual void SetPageMode(const std::wstring& mode) = 0;
    virtual void SignOut() = 0;
};

// What the product's online resources say.
class AccountResourceService {
public:
    virtual ~AccountResourceService() = default;
    // "jcurl" (help), "squrl" (community), "kfurl" (customer service): an address, nullopt when none.
    virtual std::optional<std::wstring> GetText(const std::wstring& key) const = 0;
    // Whether the caption shows the account area.
    virtual bool IsAccountEnabled() const = 0;
    // The newest version known online, as three digits ("959"); empty when unknown.
    virtual std::wstring GetOnlineVersion() const = 0;
    virtual std::wstring GetSiteAddress() const = 0;
    // The low byte is not 0 when the bottom bar shows its advert page.
    virtual int IsAdvertEnabled() const = 0;
};

// Addresses of the account web pages. Every value put into an address is escaped.
class AccountWebService {
public:
    virtual ~AccountWebService() = default;
    // The page `path` ("Index/Ad/newClientAd?") below `base` with the members of the JSON object
    // `parameters` as its query; empty when the base is empty or the parameters are no JSON object.
    virtual std::wstring BuildUrl(const std::wstring& parameters, const std::wstring& path,
                                  const std::wstring& base) const = 0;
    // Opens the page of a product for a source tag ("pc_menu", "pc_login", "pc_button") in the
    // browser; with an empty base the fallback, when there is one. True when the browser was asked.
    virtual bool OpenPage(const std::wstring& product, const std::wstring& source, int flag,
                          const std::wstring& base, const wchar_t* fallback) = 0;
    // The address that OpenPage would open, without opening it: the fallback when the base is empty.
    virtual std::wstring GetPageAddress(const std::wstring& product, const std::wstring& source, int flag,
                                        const std::wstring& base, const std::wstring& fallback) const = 0;
};

// The product identity the component was started with.
class AccountProductService {
public:
    virtual ~AccountProductService() = default;
    // The 14 identity texts as the product is configured, with `settingsPath` as the second: what
    // the caption hands to Initialize.
    virtual ProductIdentity GetConfiguredIdentity(const std::wstring& settingsPath) const = 0;
    // Texts of the identity handed to Initialize; empty before.
    virtual std::wstring GetIdentityText(ProductIdentityText which) const = 0;
    // The installation's id: made at random once per installation, never taken from the hardware.
    virtual std::wstring GetMachineId() const = 0;
};

// The usage log: one event at a time, as its name and its text (a JSON object text).
class AccountLogService {
public:
    virtual ~AccountLogService() = default;
    virtual bool Send(const wchar_t* eventName, const wchar_t* text) = 0;
};

class AccountComponent {
public:
    virtual ~AccountComponent() = default;
    // Takes the product identity; true when the services answer from now on.
    virtual bool Initialize(const ProductIdentity& identity) = 0;
    // Where the notifications go.
    virtual void SetMainWindow(win::HWND mainWindow) = 0;

    // A service may be null when the component does not offer it.
    virtual AccountSettingsService* Settings() = 0;
    virtual AccountUserService* User() = 0;
    virtual AccountResourceService* Resources() = 0;
    virtual AccountWebService* Web() = 0;
    virtual AccountProductService* Product() = 0;
    virtual AccountLogService* Log() = 0;
};

// The process-wide component: the one put in place, else the local component over the data folder,
// made on first use.
AccountComponent& GetAccountComponent();
// Puts a component in place of the local one (not owned); null brings the local one back.
void SetAccountComponent(AccountComponent* component);
