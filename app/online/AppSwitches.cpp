/*
 * Decides whether an online service is on, from the settings file the caller names or the one
 * whose path the account component holds; with neither, it is on.
 */
#include "app/online/AppSwitches.h"

#include "app/account/AccountComponent.h"
#include "settings/FileIni.h"

bool IsAppSwitchOn(const wchar_t* key, const std::wstring& configIni) {
    if (configIni.empty()) return true;
    CFileIni ini;
    ini.SetFile(configIni.c_str());
    ini.SetSection(L"App");
    return ini.GetString(key, L"1") != L"0";
}

bool IsAppSwitchOn(const wchar_t* key) {
    AccountProductService* product = GetAccountComponent().Product();
    return IsAppSwitchOn(key, product ? product->GetIdentityText(kIdentitySettingsPath) : std::wstring());
}
