#pragma once
// A JSON document over nlohmann-json, read and built from wide text.
//
// Members are kept in the byte order of their UTF-8 keys. The document remembers whether it was
// parsed or taken as an array; object operations on an array document throw the C string
// "No Is ObjJson", array operations on any other document throw "No Is ArrayJson". Type errors of
// the library (for instance reading a string as a number) pass through as nlohmann exceptions.
//
// Depends only on nlohmann-json and the text conversions, so other modules may compile it into
// their own targets.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class CJsonDoc {
public:
    CJsonDoc() = default;
    explicit CJsonDoc(const char* utf8Text);

    // Replaces the document with the parsed text; a malformed text leaves it unchanged.
    bool Parse(const std::string& utf8Text);

    bool HasMember(const std::string& key) const;
    bool HasMember(const std::wstring& key) const;
    // A copy of the member; an absent key gives an empty object.
    CJsonDoc GetMember(const std::string& key) const;
    CJsonDoc GetMember(const std::wstring& key) const;
    std::vector<CJsonDoc> GetArrayItems() const;

    CJsonDoc& SetString(const std::string& key, const std::string& value);
    // Sets the member to a JSON boolean, replacing any value.
    CJsonDoc& SetBool(const std::string& key, bool value);
    // Sets the member to a copy of another document's value, replacing any value.
    CJsonDoc& SetMember(const std::string& key, const CJsonDoc& value);

    // Absent key: 0. Booleans give 0 or 1, integers their low 32 bits, reals are truncated toward
    // zero (and held to the int range).
    int32_t GetInt(const std::string& key) const;
    // Absent key: 0. Integers as they are, reals truncated toward zero; other types throw the
    // library's type error.
    uint64_t GetUInt64(const std::string& key) const;
    std::string GetString(const std::string& key, const std::string& defaultValue) const;
    // An absent key or an empty string gives the default.
    std::wstring GetStringW(const std::string& key, const std::wstring& defaultValue = L"") const;

    // Compact text, non-ASCII characters written as UTF-8.
    void Dump(std::string& out) const;
    std::wstring DumpW() const;

    void CheckObject() const;
    void CheckArray() const;

    bool IsArray() const { return isArray_; }
    const nlohmann::json& Value() const { return value_; }

private:
    CJsonDoc(nlohmann::json value, bool isArray) : value_(std::move(value)), isArray_(isArray) {}

    nlohmann::json value_;
    bool isArray_ = false;
};

// One JSON object whose members are the pairs, every value a string; a later pair with the same key
// replaces the earlier one.
std::wstring BuildJsonObjectText(const std::vector<std::pair<std::wstring, std::wstring>>& pairs);

// UTF-8 to wide text, skipping a leading byte-order mark EF BB BF.
std::wstring Utf8ToWideSkipBom(const std::string& text);
