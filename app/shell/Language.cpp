/*
 * Keeps the chosen interface language in the settings file and applies it to the application
 * object. LoadLanguageSetting reads the stored name, replaces an unusable one and passes it to
 * SetCurrentLanguage, which installs the translation packs. ApplyLanguage reads the setting for
 * itself and adds the matching styles, while StoreLanguageSetting only writes, so the running
 * language does not change. The current name is one process-wide string. The last two functions
 * supply currency and language as request parameters.
 */
#include "Language.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ConfigPath.h"
#include "ShellTrace.h"
#include "UiResources.h"
#include "path/HostPath.h"
#include "settings/FileIni.h"
#include "soui/SApplication.h"
#include "text/TextConvert.h"

using SOUI::SApplication;
using SOUI::SStringW;

// The table is built on first use and never changed, so row pointers from FindLanguageByName stay
// valid until the program ends and must not be freed.
const std::vector<LanguageEntry>& GetLanguageTable() {
    static const std::vector<LanguageEntry> table = {
        {53, L"Simplified", L"zhCN", L"简体中文", false}, {54, L"Traditional", L"zhTW", L"繁體中文", true},
        {55, L"English", L"en", L"English", true},        {56, L"Spanish", L"es", L"Español", true},
        {57, L"French", L"fr", L"Français", true},        {58, L"Italian", L"it", L"Italiano", true},
        {51, L"Japanese", L"ja", L"日本語", true},        {52, L"Korean", L"ko", L"한국어", true},
        {59, L"Portuguese", L"pt", L"Português", true},
    };
    return table;
}

const LanguageEntry* FindLanguageByName(const std::wstring& name) {
    for (const auto& row : GetLanguageTable())
        if (name == row.name) return &row;
    return nullptr;
}

std::wstring GetLanguageCode(const std::wstring& name) {
    const LanguageEntry* row = FindLanguageByName(name);
    return row ? row->code : L"en";
}

namespace {

// Empty until SetCurrentLanguage has run. The getter hands out a reference to this same string, so
// a caller that needs the old name across a change must copy it.
std::wstring& CurrentLanguage() {
    static std::wstring name;
    return name;
}

// Creates an empty UTF-16LE settings file (its byte-order mark only) when there is none.
void EnsureConfigFile(const std::string& host) {
    struct stat st {};
    if (stat(host.c_str(), &st) == 0) return;
    std::ofstream out(host, std::ios::binary);
    out << "\xFF\xFE";
}

// Opens the file anew on each call, and gives an empty string when the key is missing, which the
// callers treat as not set.
std::wstring ReadLangSetting() {
    CFileIni ini;
    ini.SetFile(GetConfigIniPath().c_str());
    ini.SetSection(L"App");
    return ini.GetString(L"lang", L"");
}

void WriteLangSetting(const std::wstring& name) {
    CFileIni ini;
    ini.SetFile(GetConfigIniPath().c_str());
    ini.SetSection(L"App");
    ini.SetString(L"lang", name);
}

// The settings file's folder and an empty file in it, when they are missing.
void PrepareConfigFile() {
    const std::string host = HostPathOf(GetConfigIniPath());
    if (host.empty()) return;
    std::error_code ec;
    const auto folder = std::filesystem::path(host).parent_path();
    // The folder has to exist first, since opening a file for output does not create directories.
    // With the error code passed in, a failure here does not throw.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    EnsureConfigFile(host);
}

}  // namespace

const std::wstring& GetCurrentLanguage() {
    return CurrentLanguage();
}

bool SetCurrentLanguage(const std::wstring& name) {
    const LanguageEntry* row = FindLanguageByName(name);
    // The fallback row is used without a null check, so the table must always contain "English".
    if (!row) row = FindLanguageByName(L"English");
    // The name becomes current before any pack is loaded, so a false result still means that the
    // language has changed.
    CurrentLanguage() = row->name;
    if (!row->hasPack) return true;
    // For Japanese this asks for "lang:ja" and "LANGGLOBAL:ja".
    return LoadLanguagePacks(row->code, L"lang", row->code, L"LANGGLOBAL");
}

// The two packs are independent: when one fails the other is still installed, and the result is
// false.
bool LoadLanguagePacks(const std::wstring& name1, const std::wstring& type1, const std::wstring& name2,
                       const std::wstring& type2) {
    SApplication& app = SApplication::getSingleton();
    auto& mgr = app.GetTranslator();
    bool first = false, second = false;
    {
        pugi::xml_document doc;
        if (app.LoadXmlDocByName(doc, type1 + L":" + name1)) {
            auto pack = mgr.CreateTranslator();
            if (pack->Load(doc.child("language"))) {
                mgr.SetLanguage(pack->name());
                mgr.InstallTranslator(pack);
                first = true;
            }
        }
    }
    SOUI::IResProviderPtr provider = SOUI::CreateOwnModuleResProvider();
    // Added after the first lookup, so the first pack comes from the providers registered before,
    // and only the second can also be found in this one.
    app.AddResProvider(provider);
    {
        pugi::xml_document doc;
        if (app.LoadXmlDocByName(doc, type2 + L":" + name2)) {
            auto pack = mgr.CreateTranslator();
            if (pack->Load(doc.child("language"))) {
                // Taken before the second pack is installed and set again afterwards: the first
                // pack's name stays the active language if it loaded, otherwise the second pack's
                // own name is used.
                const SStringW language = first ? mgr.GetLanguage() : pack->name();
                mgr.InstallTranslator(pack);
                mgr.SetLanguage(language);
                second = true;
            }
        }
    }
    app.UpdateFontsFromTranslator();
    // Undoes the registration above; a return added between the two would leave the provider
    // registered.
    app.RemoveResProvider(provider);
    return first && second;
}

bool StoreLanguageSetting(const std::wstring& name) {
    PrepareConfigFile();
    // Compares with the stored value, not the running language. If English is running and French
    // is stored, choosing English again is a change and gets written.
    if (ReadLangSetting() == name) return false;
    WriteLangSetting(name);
    ShellTrace("language stored " + WideToUtf8(name));
    return true;
}

void LoadLanguageSetting() {
    PrepareConfigFile();
    std::wstring language = ReadLangSetting();
    // The fallback is written back, so a later ApplyLanguage finds a name that the table knows.
    if (language.empty() || !FindLanguageByName(language)) {
        language = L"English";
        WriteLangSetting(language);
    }
    ShellTrace("language " + WideToUtf8(language));
    SetCurrentLanguage(language);
}

// Relies on the file rather than on the current language, so it does not need LoadLanguageSetting
// to have run. An unknown value means the English styles and is left in the file.
void ApplyLanguage() {
    std::wstring code = GetLanguageCode(L"English");
    const std::string host = HostPathOf(GetConfigIniPath());
    if (!host.empty()) EnsureConfigFile(host);
    const std::wstring value = ReadLangSetting();
    if (!value.empty() && FindLanguageByName(value)) code = GetLanguageCode(value);

    SApplication& app = SApplication::getSingleton();
    pugi::xml_document doc;
    if (!app.LoadXmlDocByName(doc, L"values:lang_style")) return;
    pugi::xml_node root = doc.child("langStyle");
    for (pugi::xml_node group : root.children("style")) {
        if (SOUI::Utf8ToW(group.attribute("lang").as_string()) != code) continue;
        auto pool = std::make_shared<SOUI::SStylePool>();
        pool->LoadStyles(group);
        // A group without styles adds no pool, and only the first group with the right code is
        // considered.
        if (pool->GetCount() > 0) app.PushStylePool(pool);
        ShellTrace("language styles " + WideToUtf8(code));
        break;
    }
}

std::wstring ReadUserCurrencyCode() {
    // The empty name selects the locale from the user's environment, and a separate locale object
    // leaves the process's own locale untouched.
    locale_t loc = newlocale(LC_MONETARY_MASK, "", static_cast<locale_t>(0));
    if (!loc) return {};
    // Copied into a string because the returned text belongs to the locale freed on the next line.
    // The standard symbol has a fourth, separating character, so "USD " is trimmed to "USD" below.
    std::string code = nl_langinfo_l(INT_CURR_SYMBOL, loc);
    freelocale(loc);
    while (!code.empty() && (code.back() == ' ' || code.back() == '\t')) code.pop_back();
    if (code.size() > 259) code.resize(259);
    return std::wstring(code.begin(), code.end());
}

void AddRegionParams(const std::wstring& language,
                     std::vector<std::pair<std::wstring, std::wstring>>& params) {
    static std::wstring currency;  // read once; a failed read is tried again next time
    // Runs before the language check, so even a call that appends nothing fills the cache. If the
    // locale names no currency, from_where is still appended, with an empty value.
    if (currency.empty()) currency = ReadUserCurrencyCode();
    if (language.empty()) return;
    params.emplace_back(L"from_where", currency);
    params.emplace_back(L"show_lang", language);
}
