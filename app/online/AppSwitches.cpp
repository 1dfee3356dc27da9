#include "app/online/AppSwitches.h"

#include "app/account/AccountComponent.h"
#include "settings/FileIni.h"

bool IsAppSwitchOn(const wchar_t* key) {
    AccountProductService* product = GetAccountComponent().Product();
    const std::wstring path = product ? product->GetIdentityText(kIdentitySettingsPath) : std::wstring();
    if (path.empty()) return true;
    CFileIni ini;
    ini.SetFile(path.c_str());
    ini.SetSection(L"App");
    return ini.GetString(key, L"1") != L"0";
}
