/*
 * Turns event records into JSON text and delivers them while the usage switch is on. Both senders
 * end in Deliver, which gives the text to the account's log and, with a usage address set, to the
 * poster's queue. Either target may be absent without affecting the other.
 */
#include "app/online/UsageEvents.h"

#include "app/account/AccountComponent.h"
#include "app/account/ServiceAddress.h"
#include "app/online/AppSwitches.h"
#include "app/online/UsageEventPoster.h"
#include "text/Base64.h"
#include "text/TextConvert.h"

namespace {

void Deliver(const std::wstring& eventName, const std::wstring& text) {
    if (!IsUsageEventOn()) return;
    AccountComponent& account = GetAccountComponent();
    if (AccountLogService* log = account.Log()) log->Send(eventName.c_str(), text.c_str());
    const AccountSettingsService* settings = account.Settings();
    const std::wstring url = settings ? GetServiceAddress(*settings, service_key::kUsage) : std::wstring();
    if (!url.empty()) GetUsageEventPoster().Post(WideToUtf8(url), WideToUtf8(eventName), WideToUtf8(text));
}

}  // namespace

std::string CCodeData::ToString() const {
    // Works on a copy, so "ext_data" joins the output and the record itself stays unchanged. The
    // qualified call below keeps this override from calling itself.
    CCodeData whole(*this);
    whole.SetObject(L"ext_data", ext_);
    return whole.CjJsonCpp::ToString();
}

bool IsUsageEventOn() {
    return IsAppSwitchOn(kUsageEventsSwitch);
}

void SendUsageEvent(const std::wstring& eventName, const CjJsonCpp& record) {
    Deliver(eventName, Utf8ToWideString(record.ToString()));
}

void SendUsageEventText(const std::wstring& eventName, const std::wstring& text) {
    Deliver(eventName, text);
}

void SendLoadWebPageFailEvent(const std::wstring& url) {
    CCodeData record;
    record.SetWindow(L"");
    record.SetButton(L"");
    record.SetType(L"process");
    record.SetExtString(L"describe", L"load_web_page_fail");
    // Base64 works on bytes, so the address is first turned into UTF-8.
    const std::string bytes = WideToUtf8(url);
    record.SetExtString(L"url",
                        Base64EncodeW(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    SendUsageEvent(L"3", record);
}
