// The nine languages of the user interface, the setting that chooses one ("config.ini", section App,
// key lang) and what applies it at start-up: the language's translation packs in the application's
// translator and its group of language styles. A new choice takes effect at the next start.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct LanguageEntry {
    int32_t menuId;
    const wchar_t* name;        // stored in config.ini and held as the current language
    const wchar_t* code;        // key of the packs and of the style group
    const wchar_t* nativeName;  // for menus
    bool hasPack;               // false for the source language
};

const std::vector<LanguageEntry>& GetLanguageTable();
// The row whose name is exactly `name` (letter case counts), or null.
const LanguageEntry* FindLanguageByName(const std::wstring& name);
// The row's code; "en" for a name the table does not know.
std::wstring GetLanguageCode(const std::wstring& name);

const std::wstring& GetCurrentLanguage();
// Makes the row of `name` (English for an unknown name) current and installs its packs; true when the
// language needs none or both loaded.
bool SetCurrentLanguage(const std::wstring& name);
bool LoadLanguagePacks(const std::wstring& name1, const std::wstring& type1, const std::wstring& name2,
                       const std::wstring& type2);

// Reads the setting (creating the folder and an empty UTF-16LE file when missing; writing "English" for
// a missing or unknown value) and makes it current.
void LoadLanguageSetting();
// Stores a language chosen by the user as the setting (the folder and the file made when missing):
// true when it differed from the stored value (letter case counts) and was written, false when it
// was stored already.
bool StoreLanguageSetting(const std::wstring& name);
// Installs the style group of the configured language from "values:lang_style".
void ApplyLanguage();

// Appends ("from_where", the user's currency code) and ("show_lang", language) for a non-empty language.
void AddRegionParams(const std::wstring& language,
                     std::vector<std::pair<std::wstring, std::wstring>>& params);
// The user's currency code from the locale ("USD"); empty when the locale names none.
std::wstring ReadUserCurrencyCode();
