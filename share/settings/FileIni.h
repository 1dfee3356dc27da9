#pragma once
// One ini settings file, always in one current section. A missing file is created as an empty
// UTF-16LE text (its byte-order mark only). The file is read as UTF-16LE or UTF-8, each with or
// without its byte-order mark, and keeps its encoding when values are written (UTF-16LE is written
// with the mark). A file that cannot be read as such text (no access, not a regular file, another
// encoding, broken sequences) gives every read its default and is never written: the first failure
// says so on standard error. Section and key names compare without regard to letter case; values are
// trimmed and lose one pair of surrounding quotes, as the platform's profile functions do. Paths are
// Windows-form texts (path/HostPath.h).

#include <cstdint>
#include <string>
#include <vector>

class CFileIni {
public:
    CFileIni() = default;
    virtual ~CFileIni() = default;

    void SetFile(const wchar_t* path);
    void SetSection(const wchar_t* section) { section_ = section ? section : L""; }
    void SetName(const wchar_t* name) { name_ = name ? name : L""; }
    const std::wstring& GetFile() const { return file_; }
    const std::wstring& GetSection() const { return section_; }
    const std::wstring& GetName() const { return name_; }

    std::wstring GetString(const std::wstring& key, const std::wstring& defaultValue) const;
    // A missing key gives the default; a value that is no number gives 0.
    int GetInt(const std::wstring& key, int defaultValue) const;
    int ParseInt(const std::wstring& key, int defaultValue) const;
    int GetBool(const std::wstring& key, int defaultValue) const;
    double GetDouble(const std::wstring& key, double defaultValue) const;
    float GetFloat(const std::wstring& key, float defaultValue) const;
    int64_t GetLastTipUpdateTime() const;
    std::vector<std::wstring> GetStringList(const std::wstring& key, const wchar_t* delimiters) const;

    // False when the value was not stored: no file or section, a line break in it, or a file that
    // cannot be read.
    bool SetString(const std::wstring& key, const std::wstring& text);
    bool SetLang(const std::wstring& text) { return SetString(L"lang", text); }
    bool SetInt(const std::wstring& key, int value);
    bool SetBool(const std::wstring& key, bool value);
    bool SetByte(const std::wstring& key, uint8_t value);
    bool SetDouble(const std::wstring& key, double value);
    bool SetFloat(const std::wstring& key, float value);
    bool SetLastTipUpdateTime(int64_t value);
    bool SetStringList(const std::wstring& key, const std::vector<std::wstring>& values);

private:
    std::wstring file_;
    std::wstring section_;
    std::wstring name_;
};
