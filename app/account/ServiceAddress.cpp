/*
 * Reads a service address from the settings; missing and refused ones both come out empty.
 */
#include "app/account/ServiceAddress.h"

std::wstring GetServiceAddress(const AccountSettingsService& settings, const wchar_t* key) {
    std::wstring address = settings.GetValue(key).value_or(L"");
    return IsAcceptedServiceAddress(address) ? address : std::wstring();
}
