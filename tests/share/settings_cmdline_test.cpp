/*
 * Checks how option text and settings files are read and written back. The command-line tests feed
 * text to a parser and compare its option map, unquoted values and rebuilt command lines; one
 * short test covers the regex wrapper. The settings tests work in a temporary folder and compare
 * file bytes as well as returned values, since a write must not spoil an encoding or a
 * neighbouring line. CFileIni calls follow one order: SetFile picks the file, SetSection the
 * section, and the getters and setters then act on that pair.
 */
#include <gtest/gtest.h>

#include "UtilTestSupport.h"
#include "cmdline/CmdLineParse.h"
#include "encoding/TextCodec.h"
#include "settings/FileIni.h"
#include "text/TextConvert.h"

namespace {

using Options = std::map<std::wstring, std::wstring>;

TEST(CmdLineParse, ParseOptions) {
    // The map holds raw values: names are lowercased, a repeated name takes the later value, and
    // quotes stay until GetValue strips them. A blank before the equals sign is dropped, but one
    // after it ends the value, so "/x = y" gives an empty /x. The split falls at the last equals
    // sign of an unquoted option, so "/k=a=b" is named "/k=a".
    const std::pair<std::wstring, Options> cases[] = {
        {L"/Action=recovery_dir", {{L"/action", L"recovery_dir"}}},
        {L"/x =y", {{L"/x", L"y"}}},
        {L"/x = y", {{L"/x", L""}}},
        {L"/empty=", {{L"/empty", L""}}},
        {L"/k=a=b", {{L"/k=a", L"b"}}},
        {L"/a=1 /A=2", {{L"/a", L"2"}}},
        {L"/q=\"two words\" /x=y", {{L"/q", L"\"two words\""}, {L"/x", L"y"}}},
        {L"/q=\"\"", {{L"/q", L"\"\""}}},
    };
    for (const auto& [text, options] : cases) {
        CCmdLineParse p;
        EXPECT_TRUE(p.Parse(text.c_str())) << text;
        EXPECT_EQ(p.Options(), options) << text;
    }
    CCmdLineParse p;
    // An option has to start with a slash. The error text carries the rejected input on its second
    // line, which stays blank for empty input.
    EXPECT_FALSE(p.Parse(L"-action recovery_dir"));
    EXPECT_STREQ(p.GetErrText(), L"Err:无法解析命令行参数\r\n-action recovery_dir");
    EXPECT_FALSE(p.Parse(L""));
    EXPECT_STREQ(p.GetErrText(), L"Err:无法解析命令行参数\r\n");
    EXPECT_TRUE(p.Options().empty());
}

TEST(CmdLineParse, GetValue) {
    CCmdLineParse p;
    ASSERT_TRUE(p.Parse(LR"(/q="two words" /action=scan /e="" /path="C:\dir\\" /quote="say \"hi\"")"));
    // The starting text shows that a failed lookup leaves the caller's string untouched.
    std::wstring value = L"unchanged";
    EXPECT_FALSE(p.GetValue(L"action", value));  // the slash belongs to the name
    EXPECT_EQ(value, L"unchanged");
    EXPECT_TRUE(p.GetValue(L"/ACTION", value));
    EXPECT_EQ(value, L"scan");
    EXPECT_EQ(p.GetValue(std::wstring(L"/q")), L"two words");
    EXPECT_TRUE(p.GetValue(L"/e", value));
    EXPECT_EQ(value, L"");
    EXPECT_EQ(p.GetValue(std::wstring(L"/path")), L"C:\\dir\\");
    EXPECT_EQ(p.GetValue(std::wstring(L"/quote")), L"say \"hi\"");
    EXPECT_EQ(p.GetValue(std::wstring(L"/none")), L"");
}

TEST(CmdLineParse, BuiltCommandLinesReadBackWithoutInjection) {
    CCmdLineParse p;
    p.SetValue(L"/b", L"2");
    p.SetValue(L"/a", L"\"1\"");
    // Options come out in name order, not in the order they were set, and a value that already has
    // its quotes is not quoted twice.
    EXPECT_EQ(p.BuildCommandLine(), L"/a=\"1\" /b=\"2\"");

    // Values that try to close their quotes and add an option of their own.
    const std::wstring hostile[] = {
        L"x\" /force=\"1", L"C:\\dir\\", L"C:\\dir\\\" /force=1", L"a\\\\\"b", L"", L"恢复 文件",
    };
    for (const auto& v : hostile) {
        CCmdLineParse out;
        out.SetValue(L"/inipath", v.c_str());
        out.SetValue(L"/ppid", L"42");
        CCmdLineParse in;
        ASSERT_TRUE(in.Parse(out.BuildCommandLine().c_str())) << out.BuildCommandLine();
        // Exactly two options must come back. If a quote or trailing backslash in the value were
        // left unescaped, the text after it could parse as a third option such as /force.
        EXPECT_EQ(in.Options().size(), 2u) << out.BuildCommandLine();
        EXPECT_EQ(in.GetValue(std::wstring(L"/inipath")), v) << out.BuildCommandLine();
        EXPECT_EQ(in.GetValue(std::wstring(L"/ppid")), L"42");
        // The argument vector carries the value raw, because each element is already a separate
        // argument and needs no quoting.
        EXPECT_EQ(out.BuildArgumentVector()[0], L"/inipath=" + v);
    }
}

TEST(CmdLineParse, ProgramArgumentsKeepTheirBlanks) {
    wchar_t prog[] = L"Corvane";
    wchar_t path[] = L"/path=C:\\My Files";
    wchar_t action[] = L"/Action=scan";
    wchar_t* argv[] = {prog, path, action};
    CCmdLineParse p(3, argv);
    // The program name is skipped, and only the value with a blank gains quotes; without them
    // /path would end at "C:\My". The case of /Action survives here and is folded only by Parse.
    EXPECT_EQ(p.GetCommandLine(), L"/path=\"C:\\My Files\" /Action=scan");
    ASSERT_TRUE(p.Parse());
    EXPECT_EQ(p.GetValue(std::wstring(L"/path")), L"C:\\My Files");
    EXPECT_EQ(p.GetValue(std::wstring(L"/action")), L"scan");
}

TEST(RegEx, FetchAndErrors) {
    CRegEx<std::string> re;
    std::vector<std::vector<std::string>> all;
    EXPECT_FALSE(re.fetchAll(all, "", "text"));  // no pattern stored either
    // Two matches, at offsets 0 and 2 of "aba". The optional group (x) takes no part in either,
    // yet it keeps its place as an empty string, so group indexes stay stable.
    ASSERT_TRUE(re.fetchAll(all, "(a)(x)?", "aba"));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (std::vector<std::string>{"a", "a", ""}));
    std::vector<std::string> first;
    ASSERT_TRUE(re.fetch(first, R"re(filename="([^"]+)")re", R"(attachment; filename="a b.zip")"));
    EXPECT_EQ(first[1], "a b.zip");
    EXPECT_FALSE(re.fetch(first, "(", "x"));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the message open.
    EXPECT_EQ(std::wstring(re.GetErrText()).rfind(L"fetch boost::bad_expression ", 0), 0u);
    ASSERT_TRUE(re.fetchAll(all, "x*", "ab"));  // empty matches still move on
}

TEST(FileIni, CreateReadWrite) {
    TempFolder tmp;
    CFileIni ini;
    ini.SetFile(tmp.Win(L"config.ini").c_str());
    // A newly created file holds just the UTF-16LE byte-order mark.
    EXPECT_EQ(tmp.ReadFile("config.ini"), "\xFF\xFE");
    ini.SetFile(tmp.Win(L"config.ini").c_str());  // an existing file is left alone
    EXPECT_EQ(tmp.ReadFile("config.ini"), "\xFF\xFE");
    ini.SetSection(L"App");
    EXPECT_EQ(ini.GetString(L"lang", L"en"), L"en");
    EXPECT_TRUE(ini.SetLang(L"简体中文"));
    EXPECT_TRUE(ini.SetInt(L"n", -5));
    EXPECT_TRUE(ini.SetDouble(L"d", 2.5));
    EXPECT_TRUE(ini.SetStringList(L"list", {L"x", L"y"}));
    EXPECT_TRUE(ini.SetLastTipUpdateTime(1700000000123));
    const std::wstring longValue(600, L'v');
    EXPECT_TRUE(ini.SetString(L"long", longValue));
    ini.SetSection(L"APP");  // sections compare without case
    EXPECT_EQ(ini.GetString(L"LANG", L""), L"简体中文");
    EXPECT_EQ(ini.GetInt(L"n", 0), -5);
    EXPECT_EQ(ini.GetDouble(L"d", 0), 2.5);
    // Doubles are stored as text with six decimals, so 2.5 reads back as 2.500000 when asked for
    // as a string.
    EXPECT_EQ(ini.GetString(L"d", L""), L"2.500000");
    EXPECT_EQ(ini.GetString(L"list", L""), L"x,y");
    EXPECT_EQ(ini.GetStringList(L"list", L","), (std::vector<std::wstring>{L"x", L"y"}));
    EXPECT_EQ(ini.GetLastTipUpdateTime(), 1700000000123);
    EXPECT_EQ(ini.GetString(L"long", L""), longValue);
    // The file stays UTF-16LE with its mark.
    const std::string bytes = tmp.ReadFile("config.ini");
    // The explicit length 4 is needed because the expected text contains a zero byte: the mark,
    // then "[" as two bytes.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE[\0", 4));

    ini.SetSection(L"Other");
    EXPECT_EQ(ini.GetString(L"lang", L"none"), L"none");
    EXPECT_TRUE(ini.SetString(L"lang", L"de"));
    ini.SetSection(L"App");
    EXPECT_EQ(ini.GetString(L"lang", L""), L"简体中文");
    // A line break inside a value would start a new section or key in the file, so the write is
    // refused and lang keeps its value.
    EXPECT_FALSE(ini.SetString(L"evil", L"x\r\n[App]\r\nlang=zz"));  // one line per value
    EXPECT_EQ(ini.GetString(L"lang", L""), L"简体中文");
}

TEST(FileIni, NumbersAndFlags) {
    TempFolder tmp;
    tmp.WriteFile("a.ini",
                  "[S]\r\nzero=0\r\nneg=-1\r\ntwo=2\r\nempty=\r\nword=abc\r\nhex=0x10\r\nq=\" padded \"\r\n");
    CFileIni ini;
    ini.SetFile(tmp.Win(L"a.ini").c_str());
    ini.SetSection(L"S");
    // The default 7 tells a fallback from a real answer: an empty value yields 7, while zero and
    // negative numbers yield 0 and the positive 2 yields 1.
    const std::pair<const wchar_t*, int> bools[] = {{L"zero", 0}, {L"neg", 0}, {L"two", 1}, {L"empty", 7}};
    for (const auto& [key, want] : bools) EXPECT_EQ(ini.GetBool(key, 7), want) << key;
    // A value that is present but not numeric gives 0; the default 9 is kept for a missing key.
    EXPECT_EQ(ini.GetInt(L"word", 9), 0);
    EXPECT_EQ(ini.GetInt(L"missing", 9), 9);
    EXPECT_EQ(ini.GetInt(L"hex", 0), 16);
    EXPECT_EQ(ini.ParseInt(L"empty", 4), 4);
    EXPECT_FLOAT_EQ(ini.GetFloat(L"two", 0), 2.0f);
    EXPECT_EQ(ini.GetString(L"q", L""), L" padded ");
    EXPECT_TRUE(ini.SetBool(L"flag", true));
    EXPECT_EQ(ini.GetInt(L"flag", 0), 1);
    // A file without the mark keeps its UTF-8.
    EXPECT_EQ(tmp.ReadFile("a.ini").substr(0, 3), "[S]");

    CFileIni missing;
    missing.SetSection(L"S");
    // With no file set, reads fall back to their default and writes report failure.
    EXPECT_EQ(missing.GetString(L"k", L"d"), L"d");
    EXPECT_FALSE(missing.SetString(L"k", L"v"));
}

std::string Utf16Le(const std::wstring& text) {
    const std::vector<uint8_t> bytes = WideToUtf16Le(text);
    return std::string(bytes.begin(), bytes.end());
}

std::string Utf16Be(const std::wstring& text) {
    std::string bytes = Utf16Le(text);
    // Swaps the two bytes of each UTF-16 unit, turning "[" from 5B 00 into 00 5B.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// The settings file as the user or another program wrote it: UTF-16LE with or without its byte-order
// mark (as `iconv -t UTF-16LE` writes it), UTF-8 with or without its mark. Each is read, and a value
// written keeps the file's encoding and every other line.
TEST(FileIni, ReadsUtf16LeAndUtf8WithOrWithoutTheirMark) {
    const std::wstring text = L"[App]\r\nlang=French\r\nname=Fête 文件\r\n";
    // The new key lands at the end of its section, which here is also the end of the file.
    const std::wstring after = text + L"usage_events=0\r\n";
    // The encoding survives a write but the mark is normalised: UTF-16LE is written with its mark
    // even if it had none, and UTF-8 without one even if it had it.
    const struct {
        const char* name;
        std::string bytes, written;
    } cases[] = {
        {"utf16le_mark", "\xFF\xFE" + Utf16Le(text), "\xFF\xFE" + Utf16Le(after)},
        {"utf16le", Utf16Le(text), "\xFF\xFE" + Utf16Le(after)},
        {"utf8_mark", "\xEF\xBB\xBF" + WideToUtf8(text), WideToUtf8(after)},
        {"utf8", WideToUtf8(text), WideToUtf8(after)},
    };
    TempFolder tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tmp.WriteFile(c.name, c.bytes);
        CFileIni ini;
        ini.SetFile(tmp.Win(Utf8ToWideString(c.name)).c_str());
        ini.SetSection(L"App");
        EXPECT_EQ(ini.GetString(L"lang", L""), L"French");
        EXPECT_EQ(ini.GetString(L"name", L""), L"Fête 文件");
        EXPECT_TRUE(ini.SetBool(L"usage_events", false));
        EXPECT_EQ(tmp.ReadFile(c.name), c.written);
    }
}

// A file that is not text of ours is not read, and never written over: every read gives its default,
// every write is refused, the file keeps every byte, and standard error says so, naming the file.
TEST(FileIni, AFileThatCannotBeReadIsLeftAsItIs) {
    const std::wstring text = L"[App]\r\nlang=French\r\n";
    // Each entry defeats a different check. The UTF-32LE mark begins with the same two bytes as
    // the UTF-16LE one, the odd length leaves half a unit, 00 D8 is the surrogate D800 without its
    // partner, and E7 followed by "a" is not valid UTF-8.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"utf16be_mark", "\xFE\xFF" + Utf16Be(text)},
        {"utf16be", Utf16Be(text)},
        {"utf32le_mark", std::string("\xFF\xFE\0\0", 4) + "[\0\0\0"},
        {"utf16le_odd_length", "\xFF\xFE" + Utf16Le(text) + "x"},
        {"utf16le_lone_surrogate", "\xFF\xFE" + Utf16Le(text) + std::string("\x00\xD8", 2)},
        {"latin1",
         "[App]\r\nlang=Fran\xE7"
         "ais\r\n"},
    };
    TempFolder tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tmp.WriteFile(c.name, c.bytes);
        CFileIni ini;
        ini.SetFile(tmp.Win(Utf8ToWideString(c.name)).c_str());
        ini.SetSection(L"App");
        // Capturing starts after SetFile and SetSection, so the message has to come from the read
        // or the write below.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ini.GetString(L"lang", L"English"), L"English");
        EXPECT_FALSE(ini.SetString(L"lang", L"English"));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tmp.ReadFile(c.name), c.bytes);
        EXPECT_NE(said.find(tmp.Host(c.name) + " cannot be read"), std::string::npos) << said;
        EXPECT_NE(said.find("left as it is"), std::string::npos) << said;
    }
}

}  // namespace
