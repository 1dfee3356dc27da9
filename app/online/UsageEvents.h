// Usage events: a small record of what the user did, handed as JSON text to the account component's
// usage log.
#pragma once

#include <map>
#include <string>

// An event record: the members "window", "button" and "type" and the extra data "ext_data", written as
// one compact JSON object with its members in key order, "ext_data" null when it holds nothing.
class CCodeData {
public:
    void SetWindow(const std::wstring& text) { strings_[L"window"] = text; }
    void SetButton(const std::wstring& text) { strings_[L"button"] = text; }
    void SetType(const std::wstring& text) { strings_[L"type"] = text; }
    void SetExtString(const std::wstring& key, const std::wstring& value) { ext_[key] = value; }

    // UTF-8, non-ASCII text as it is (no \u escapes).
    std::string ToString() const;

private:
    std::map<std::wstring, std::wstring> strings_;
    std::map<std::wstring, std::wstring> ext_;
};

// Hands the record, with the event name, to the account component's usage log; reports nothing.
void SendUsageEvent(const std::wstring& eventName, const CCodeData& record);
