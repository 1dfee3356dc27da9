// A JSON object built from four ordered maps keyed by wide text: nested documents, strings, string
// lists and object lists. It is written as one compact UTF-8 text (no blanks, non-ASCII text as it is,
// members in ascending byte order of their UTF-8 keys); an empty document is JSON null.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Json {
class Value;
}

class CjJsonCpp {
public:
    using StringList = std::vector<std::wstring>;
    using ObjectList = std::vector<CjJsonCpp>;

    CjJsonCpp() = default;
    virtual ~CjJsonCpp() = default;
    CjJsonCpp(const CjJsonCpp&) = default;
    CjJsonCpp& operator=(const CjJsonCpp&) = default;

    // The compact UTF-8 text of ToJsonValue.
    virtual std::string ToString() const;
    std::wstring ToWString() const;
    // Strings first, then string lists (arrays), nested documents, and object lists (arrays; under an
    // empty key the documents are appended to the value itself, which becomes an array; a document
    // that has members as well leaves that list out).
    void ToJsonValue(Json::Value& out) const;
    void Assign(const CjJsonCpp& other) { *this = other; }

    // A getter makes an empty entry for a missing key; a setter replaces the entry.
    std::wstring& GetString(const std::wstring& key) { return strings_[key]; }
    void SetString(const std::wstring& key, const std::wstring& value) { strings_[key] = value; }
    void MergeStrings(const std::map<std::wstring, std::wstring>& strings);
    StringList& GetStringList(const std::wstring& key) { return stringLists_[key]; }
    void SetStringList(const std::wstring& key, const StringList& list) { stringLists_[key] = list; }
    void AppendString(const std::wstring& key, const std::wstring& value) {
        stringLists_[key].push_back(value);
    }
    CjJsonCpp& GetObject(const std::wstring& key) { return objects_[key]; }
    void SetObject(const std::wstring& key, const CjJsonCpp& object) { objects_[key] = object; }
    void SetObjectList(const std::wstring& key, const ObjectList& list) { objectLists_[key] = list; }

protected:
    // The text of a value, as every document writes it.
    static std::string Write(const Json::Value& value);

private:
    std::map<std::wstring, CjJsonCpp> objects_;
    std::map<std::wstring, std::wstring> strings_;
    std::map<std::wstring, StringList> stringLists_;
    std::map<std::wstring, ObjectList> objectLists_;
};
