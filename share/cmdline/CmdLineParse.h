#pragma once
// Command lines made of options written as /name=value, the value bare or in double quotes. Inside
// quotes a double quote is written \" and backslashes before a quote (or before the closing quote)
// are doubled, as the platform's argument rules read them, so that no value can end its quotes early
// and add options of its own.

#include <map>
#include <string>
#include <vector>

#include "base/UniteBase.h"
#include "cmdline/RegEx.h"

class CCmdLineParse : public CUniteBase {
public:
    CCmdLineParse() = default;
    // The program's arguments (argv[0] skipped) joined with blanks; an argument holding blanks or
    // quotes is written quoted (for /name=value only its value), so Parse reads it back whole.
    CCmdLineParse(int argc, wchar_t** argv);
    ~CCmdLineParse() override = default;

    // Replaces the options with those in the text; names are lower-cased, values kept as written.
    bool Parse(const wchar_t* text);
    bool Parse();
    // The value of an option (the name with its slash, any letter case), quotes and escapes removed.
    bool GetValue(const wchar_t* name, std::wstring& value) const;
    std::wstring GetValue(const std::wstring& name) const;
    void SetValue(const wchar_t* name, const wchar_t* value);
    // All options in name order as name="value", joined with blanks.
    void BuildCommandLine(std::wstring& out) const;
    std::wstring BuildCommandLine() const;
    // The same options as separate arguments "name=value", for starting a program without a shell.
    std::vector<std::wstring> BuildArgumentVector() const;

    const std::wstring& GetCommandLine() const { return commandLine_; }
    const std::map<std::wstring, std::wstring>& Options() const { return options_; }

    // A value in the quoted form above, and back.
    static std::wstring QuoteValue(const std::wstring& value);
    static std::wstring UnquoteValue(const std::wstring& stored);

private:
    std::wstring commandLine_;
    CRegEx<std::wstring> matcher_;
    std::map<std::wstring, std::wstring> options_;
};
