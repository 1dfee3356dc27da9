// Usage events: a small record of what the user did, as a JSON text with an event name. Every event
// obeys the switch "usage_events" (AppSwitches.h): switched off, nothing is logged or sent. Switched
// on, it goes to the account component's usage log and, when a usage address is configured, is posted
// there by the usage poster (UsageEventPoster.h).
#pragma once

#include <string>

#include "app/online/JsonCppDocument.h"

// An event record: the members "window", "button" and "type" and the extra data "ext_data", written as
// one compact JSON object with its members in key order, "ext_data" null when it holds nothing.
class CCodeData : public CjJsonCpp {
public:
    void SetWindow(const std::wstring& text) { SetString(L"window", text); }
    void SetButton(const std::wstring& text) { SetString(L"button", text); }
    void SetType(const std::wstring& text) { SetString(L"type", text); }
    void SetExtString(const std::wstring& key, const std::wstring& value) { ext_.SetString(key, value); }
    void SetExtStringList(const std::wstring& key, const StringList& list) { ext_.SetStringList(key, list); }
    void SetExtObject(const std::wstring& key, const CjJsonCpp& object) { ext_.SetObject(key, object); }
    void SetExtObjectList(const std::wstring& key, const ObjectList& list) { ext_.SetObjectList(key, list); }

    std::string ToString() const override;

private:
    CjJsonCpp ext_;
};

// Whether usage events are switched on.
bool IsUsageEventOn();
// Hands the record's text, with the event name, on; reports nothing.
void SendUsageEvent(const std::wstring& eventName, const CjJsonCpp& record);
// The same for an event whose text is ready (a page's own log request).
void SendUsageEventText(const std::wstring& eventName, const std::wstring& text);
// Event "3": a web page that failed to load, its address in Base64.
void SendLoadWebPageFailEvent(const std::wstring& url);
