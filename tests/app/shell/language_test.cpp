// The settings file's place, the language setting (created, repaired, applied) with its packs and
// style groups, and the region parameters of the web pages.
#include <fstream>
#include <sstream>

#include "ConfigPath.h"
#include "Language.h"
#include "ShellFixture.h"
#include "encoding/TextCodec.h"
#include "path/HostPath.h"
#include "settings/FileIni.h"

using namespace SOUI;

// Each row pins one rule of JoinConfigPath: forward slashes turn into backslashes, a separator
// already at the end of the left part is not doubled, and the two leading backslashes of a share
// survive. So "C:/ProgramData/" with "x" gives "C:\ProgramData\x". An empty left part yields the
// bare name, with no backslash in front.
TEST(ConfigPath, JoinsWithOneBackslash) {
    struct Case {
        const wchar_t *left, *name, *want;
    } cases[] = {{L"C:\\ProgramData\\", L"Corvane", L"C:\\ProgramData\\Corvane"},
                 {L"C:\\ProgramData", L"Corvane", L"C:\\ProgramData\\Corvane"},
                 {L"C:/ProgramData/", L"x", L"C:\\ProgramData\\x"},
                 {L"\\\\srv/share", L"x", L"\\\\srv\\share\\x"},
                 {L"", L"config.ini", L"config.ini"}};
    for (const auto& c : cases) EXPECT_EQ(JoinConfigPath(c.left, c.name), c.want) << c.left;
}

// Values go in and out through CFileIni, while ReadBytes looks at the same file raw, so a test can
// check the stored value and the encoding separately.
class LanguageTest : public ShellTest {
protected:
    // Binary mode keeps the byte-order mark and line ends as they are on disk. A file that does
    // not open gives an empty string.
    std::string ReadBytes() {
        std::ifstream in(ConfigFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The folder comes first, since an ofstream creates no folders. Opening the stream also
    // truncates the file to a bare UTF-16LE mark, so nothing from an earlier call survives before
    // CFileIni adds the value.
    void WriteLang(const std::wstring& value) {
        std::filesystem::create_directories(data_.Path() + "/Corvane");
        std::ofstream(ConfigFile(), std::ios::binary) << "\xFF\xFE";
        CFileIni ini;
        ini.SetFile(GetConfigIniPath().c_str());
        ini.SetSection(L"App");
        ini.SetString(L"lang", value);
    }
    // The empty default makes a missing key and an empty value look the same.
    std::wstring StoredLang() {
        CFileIni ini;
        ini.SetFile(GetConfigIniPath().c_str());
        ini.SetSection(L"App");
        return ini.GetString(L"lang", L"");
    }
    // A missing class and a class without a font attribute both give an empty string.
    SStringW TitleFont() {
        const pugi::xml_node* cls = app_->GetStyle(L"cls_home_title");
        return cls ? Utf8ToW(cls->attribute("font").as_string()) : SStringW();
    }
};

TEST_F(LanguageTest, TheSettingsFileLiesInTheDataFolder) {
    EXPECT_EQ(HostPathOf(GetConfigIniPath()), ConfigFile());
    CBLLAppSelfCheck check;
    EXPECT_FALSE(check.Check());
}

TEST_F(LanguageTest, NoSettingsFileMakesOneWithEnglish) {
    MakeApp();
    LoadLanguageSetting();
    ApplyLanguage();
    const std::string bytes = ReadBytes();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(StoredLang(), L"English");
    EXPECT_EQ(GetCurrentLanguage(), L"English");
    EXPECT_EQ(app_->tr(L"提示", L""), L"Tip");  // "lang:en" is installed; its second pack is missing
    EXPECT_EQ(TitleFont(), L"size:18");
    CBLLAppSelfCheck check;
    EXPECT_TRUE(check.Check());
}

TEST_F(LanguageTest, UnknownOrWronglyCasedValuesBecomeEnglish) {
    // Names match by exact case, so even "english" is replaced. ApplyLanguage is not called here:
    // LoadLanguageSetting alone repairs both the file and the language in memory.
    for (const wchar_t* value : {L"english", L"Klingon", L""}) {
        WriteLang(value);
        MakeApp();
        LoadLanguageSetting();
        EXPECT_EQ(StoredLang(), L"English") << value;
        EXPECT_EQ(GetCurrentLanguage(), L"English") << value;
        app_.reset();
    }
}

// The setting as `printf '[App]\r\nlang=French\r\n' | iconv -t UTF-16LE` writes it, without a byte-order
// mark, and with one: the program starts in French and the file keeps its bytes. A file it cannot read
// (here UTF-16BE) starts it in English, is left byte for byte as it was, and standard error says so.
TEST_F(LanguageTest, TheSettingIsReadWithOrWithoutAMarkAndAnUnreadableFileIsLeftAsItIs) {
    const std::vector<uint8_t> utf16 = WideToUtf16Le(L"[App]\r\nlang=French\r\n");
    const std::string le(utf16.begin(), utf16.end());
    std::string be = le;
    // Swapping each pair of bytes turns little-endian units into big-endian ones: "[" goes from 5B
    // 00 to 00 5B.
    for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    const struct {
        const char* name;
        std::string bytes;
        const wchar_t* language;
    } cases[] = {{"utf16le", le, L"French"},
                 {"utf16le_mark", "\xFF\xFE" + le, L"French"},
                 {"utf16be_mark", "\xFE\xFF" + be, L"English"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(data_.Path() + "/Corvane");
        std::ofstream(ConfigFile(), std::ios::binary | std::ios::trunc) << c.bytes;
        MakeApp();
        testing::internal::CaptureStderr();
        LoadLanguageSetting();
        ApplyLanguage();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(GetCurrentLanguage(), c.language);
        EXPECT_EQ(ReadBytes(), c.bytes);
        // Two truth values are compared: the message must appear in the English row and must be
        // absent in the French ones.
        EXPECT_EQ(said.find(ConfigFile() + " cannot be read") != std::string::npos,
                  std::wstring(c.language) == L"English")
            << said;
        app_.reset();
    }
}

TEST_F(LanguageTest, SimplifiedLoadsNoPackAndTakesTheChineseStyles) {
    WriteLang(L"Simplified");
    MakeApp();
    LoadLanguageSetting();
    ApplyLanguage();
    EXPECT_EQ(GetCurrentLanguage(), L"Simplified");
    // The lookup keys are the Chinese texts themselves, so without a pack the key comes back as
    // the result.
    EXPECT_EQ(app_->tr(L"提示", L"text"), L"提示");
    EXPECT_EQ(TitleFont(), L"size:20");
    EXPECT_EQ(StoredLang(), L"Simplified");
}

TEST_F(LanguageTest, JapaneseInstallsBothPacksAndItsStyles) {
    WriteLang(L"Japanese");
    MakeApp();
    LoadLanguageSetting();
    ApplyLanguage();
    EXPECT_EQ(app_->GetTranslator().GetLanguage(), L"ja");
    EXPECT_EQ(app_->tr(L"提示", L""), L"ヒント");
    EXPECT_EQ(app_->tr(L"确定", L"text"), L"OK-ja");
    EXPECT_EQ(TitleFont(), L"size:19");
}

TEST_F(LanguageTest, AMissingPackOrStyleGroupLeavesThemOut) {
    MakeApp();
    // The call reports failure, yet Korean still becomes the current language and lookups fall
    // back to their keys.
    EXPECT_FALSE(SetCurrentLanguage(L"Korean"));  // no packs for Korean here
    EXPECT_EQ(GetCurrentLanguage(), L"Korean");
    EXPECT_EQ(app_->tr(L"提示", L""), L"提示");
    WriteLang(L"Korean");
    ApplyLanguage();
    EXPECT_EQ(TitleFont(), L"");
    // Simplified has no pack to install, so this counts as success.
    EXPECT_TRUE(SetCurrentLanguage(L"Simplified"));
}

TEST(LanguageTable, NamesAreExactAndUnknownOnesMeanEnglish) {
    EXPECT_EQ(GetLanguageTable().size(), 9u);
    EXPECT_EQ(GetLanguageTable()[0].menuId, 53);
    EXPECT_FALSE(GetLanguageTable()[0].hasPack);
    // The lookup by name returns null for an unknown name, whereas GetLanguageCode falls back to
    // "en".
    EXPECT_EQ(FindLanguageByName(L"english"), nullptr);
    EXPECT_EQ(GetLanguageCode(L"Traditional"), L"zhTW");
    EXPECT_EQ(GetLanguageCode(L"nothing"), L"en");
}

TEST(RegionParams, AppendedOnlyForALanguage) {
    std::vector<std::pair<std::wstring, std::wstring>> params{{L"a", L"b"}};
    AddRegionParams(L"", params);
    EXPECT_EQ(params.size(), 1u);
    AddRegionParams(L"Korean", params);
    // The existing pair stays at index 0 and two are appended behind it, 1 + 2 = 3. The size is
    // asserted before the indexes below are used.
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[1].first, L"from_where");
    EXPECT_EQ(params[2], std::make_pair(std::wstring(L"show_lang"), std::wstring(L"Korean")));
}
