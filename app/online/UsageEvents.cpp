#include "app/online/UsageEvents.h"

#include "app/account/AccountComponent.h"
#include "json/JsonCpp.h"
#include "text/TextConvert.h"

std::string CCodeData::ToString() const {
    Json::Value record(Json::objectValue);
    for (const auto& [key, value] : strings_) record[WideToUtf8(key)] = WideToUtf8(value);
    Json::Value ext;  // null while empty
    for (const auto& [key, value] : ext_) ext[WideToUtf8(key)] = WideToUtf8(value);
    record["ext_data"] = ext;
    return CJsonCppData::WriteValue(record, false);
}

void SendUsageEvent(const std::wstring& eventName, const CCodeData& record) {
    if (AccountLogService* log = GetAccountComponent().Log())
        log->Send(eventName.c_str(), Utf8ToWideString(record.ToString()).c_str());
}
