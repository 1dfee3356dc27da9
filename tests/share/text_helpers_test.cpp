/*
 * Covers the small text tools: growing buffers, trimming, splitting, replacing, URL and Base64
 * coding, MD5 in hex, the legacy Chinese code page, time formats and random text. Most tests run
 * tables of input and expected output, including inputs where the order of passes or the handling
 * of empty pieces decides the result. The last test feeds reproducible random bytes to the
 * decoders and checks properties instead of fixed results. Expected local times assume that the
 * tests run in UTC, apart from one test that switches the zone and restores it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <random>

#include "base/UniteBase.h"
#include "encoding/TextCodec.h"
#include "md5/Md5Hex.h"
#include "text/Base64.h"
#include "text/RandomText.h"
#include "text/StringHelpers.h"
#include "text/TextBuf.h"
#include "text/TextConvert.h"
#include "text/TimeText.h"
#include "text/UrlCoding.h"

namespace {

using Pieces = std::vector<std::wstring>;

TEST(TextBuf, ReserveFormatAndUniteBase) {
    CTextBuf buf;
    EXPECT_EQ(buf.Capacity(), 260u);
    EXPECT_STREQ(buf.GetText(), L"");
    const std::wstring longText(300, L'x');
    buf.Format(L"%ls!", longText.c_str());
    EXPECT_EQ(std::wstring(buf.GetText()), longText + L"!");
    // 300 letters, the exclamation mark and the terminator make 302, beyond the initial 260, so
    // Format has to grow the buffer.
    EXPECT_GE(buf.Capacity(), 302u);
    buf.SetDecodeError(123);
    EXPECT_STREQ(buf.GetText(), L"Err:DecodeTable 索引越界,123,123");
    EXPECT_EQ(FormatWString(L"%d-%ls", 7, L"文件"), L"7-文件");

    // A local subclass gives the test a way to write errText_, as real workers do.
    struct Worker : CUniteBase {
        void Fail() { errText_.Format(L"Err:%ls", L"bad"); }
    } w;
    EXPECT_STREQ(w.GetErrText(), L"");
    w.Fail();
    const wchar_t* err = w.GetErrTextFwd();
    EXPECT_STREQ(err, L"Err:bad");
    // Clearing empties the buffer in place and returns the same pointer, so err, fetched earlier,
    // now reads as empty.
    EXPECT_EQ(w.ClearErrText(), err);
    EXPECT_STREQ(err, L"");
    EXPECT_STREQ(w.GetInfoText(), L"");

    CDebugStr off(false);
    EXPECT_FALSE(off.IsEnabled());
    EXPECT_TRUE(off.Init());
    off.Reset();
    EXPECT_TRUE(off.IsEnabled());
}

TEST(StringHelpers, Trim) {
    EXPECT_EQ(TrimChars(L"xxaxbxx", L"x"), L"axb");
    EXPECT_EQ(TrimChars(L"xxx", L"x"), L"");
    EXPECT_EQ(TrimChars(L"ab", L""), L"ab");
    EXPECT_EQ(TrimWhitespace(L" \ta\t "), L"a");
    // The blank pass runs before the tab pass: a text ending in blank + tab keeps the blank.
    EXPECT_EQ(TrimWhitespace(L"a \t"), L"a ");
    // Blanks go first, but the leading line feed shields the blank behind it. The line feed goes
    // last, and no second blank pass follows.
    EXPECT_EQ(TrimWhitespaceEnds(L"\n a\t "), L" a");  // runs are taken in the order blank, tab, CR, LF
    // Narrow helpers read and write the same code page: Chinese text survives.
    EXPECT_EQ(TrimWhitespaceA(" \xE6\x96\x87\xE4\xBB\xB6 "), "\xE6\x96\x87\xE4\xBB\xB6");
    EXPECT_EQ(TrimCharsA("\xE6\x96\x87-", "-"), "\xE6\x96\x87");
}

TEST(StringHelpers, Split) {
    Pieces pieces;
    SplitTrimmed(L" a , b ,, c ", L",", pieces);
    // The empty piece between two commas is kept. Only an empty piece at the very end is dropped,
    // and SplitTrimmedWithTail keeps that one too.
    EXPECT_EQ(pieces, (Pieces{L"a", L"b", L"", L"c"}));
    pieces.clear();
    SplitTrimmed(L"a,b,", L",", pieces);
    EXPECT_EQ(pieces, (Pieces{L"a", L"b"}));
    EXPECT_EQ(SplitTrimmedWithTail(L"a,b,", L","), (Pieces{L"a", L"b", L""}));
    pieces.clear();
    SplitTrimmed(L"", L",", pieces);
    EXPECT_TRUE(pieces.empty());
    // Several delimiter characters form a set; nothing is skipped and nothing throws.
    EXPECT_EQ(SplitTrimmedWithTail(L"a;b,c;", L",;"), (Pieces{L"a", L"b", L"c", L""}));
    EXPECT_EQ(SplitTrimmedWithTail(L"a,", L",;"), (Pieces{L"a", L""}));

    pieces.clear();
    SplitFixedLength(L"abcdefg", 3, pieces);
    // Seven characters in steps of three leave a shorter last piece. With a length beyond the
    // text, the whole text is the one piece.
    EXPECT_EQ(pieces, (Pieces{L"abc", L"def", L"g"}));
    pieces.clear();
    SplitFixedLength(L"abcdefg", 8, pieces);
    EXPECT_EQ(pieces, (Pieces{L"abcdefg"}));
    pieces.clear();
    SplitString(L"C:\\a\\\\b", L"\\", pieces);
    EXPECT_EQ(pieces, (Pieces{L"C:", L"a", L"", L"b"}));
    EXPECT_TRUE(ContainsWhitespace(L"a\tb"));
    EXPECT_FALSE(ContainsWhitespace(L""));
}

TEST(StringHelpers, ReplaceAndCase) {
    EXPECT_EQ(ReplaceFirst(L"aXbX", L"X", L"--"), L"a--bX");
    EXPECT_EQ(ReplaceFirst(L"ab", L"", L"-"), L"ab");
    std::wstring t = L"aaa";
    ReplaceAll(t, L"a", L"aa");
    // Inserted text is not scanned again: each of the three letters is doubled exactly once.
    // Scanning it again would never end.
    EXPECT_EQ(t, L"aaaaaa");
    t = L"abcc";
    ReplaceAllRepeat(t, L"bc", L"b");
    // Repeats until nothing matches: abcc becomes abc and then ab. A single pass would stop at
    // abc.
    EXPECT_EQ(t, L"ab");
    t = L"aa";
    ReplaceAllRepeat(t, L"a", L"aa");  // would never end: left as it is
    EXPECT_EQ(t, L"aa");
    // True means lower case, false upper case, and letters outside ASCII are converted too.
    EXPECT_EQ(ChangeCaseW(L"ÉcoLE Ω", true), L"école ω");
    EXPECT_EQ(ChangeCaseA("abc\xC3\xA9", false), "ABC\xC3\x89");
}

TEST(UrlCoding, EncodeAndDecode) {
    // With keep set, URL structure characters and valid escapes stay as they are. A percent sign
    // without two hex digits is escaped itself, so %zz becomes %25zz.
    struct {
        std::string in;
        bool keep;
        std::string out;
    } const encode[] = {
        {" ", false, "%20"},
        {"+", false, "%2B"},
        {"~", false, "%7E"},
        {"a/b?c=1&d", false, "a%2Fb%3Fc%3D1%26d"},
        {"a/b?c=1&d", true, "a/b?c=1&d"},
        {"%41%zz", true, "%41%25zz"},
        {"\xE6\x96\x87", false, "%E6%96%87"},
        {std::string("a\0b", 3), false, "a%00b"},
    };
    for (const auto& c : encode) EXPECT_EQ(UrlEncode(c.in, c.keep), c.out) << c.in;

    // Incomplete or non-hex escapes pass through unchanged instead of failing.
    const std::pair<std::string, std::string> decode[] = {
        {"%2F%41", "%2F%41"},  // escapes of URL characters stay
        {"%20", " "},
        {"+", " "},
        {"%2B", "+"},  // a plus stays a plus
        {"%E6%96%87", "\xE6\x96\x87"},
        {"%4", "%4"},
        {"%zz", "%zz"},
    };
    for (const auto& [in, out] : decode) EXPECT_EQ(UrlDecodeSafe(in), out) << in;
    EXPECT_EQ(UrlDecodeToUtf8("%E6%96%87"), "\xE6\x96\x87");
    // Encodes the blank but does not escape the existing %2F a second time, which would change its
    // meaning.
    EXPECT_EQ(UrlNormalizeEncoding("a b%2Fc"), "a%20b%2Fc");
    // Parameters come out ordered by key, not in the order given.
    EXPECT_EQ(BuildQueryString({{"b", "2 3"}, {"a", "1"}}, true), "a=1&b=2%203");
    // The question mark is added even when there are no parameters.
    EXPECT_EQ(BuildUrl("http://x/", {}, true), "http://x/?");
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    CBase64Ex b64;
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(b64.Encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()), coded);
        EXPECT_EQ(b64.Decode(reinterpret_cast<const unsigned char*>(coded.data()), coded.size()), plain);
    }
    // The explicit length keeps the leading zero byte in the string. These bytes also make both +
    // and / appear in the coded text.
    const std::string binary("\x00\xFF\xFE\x80", 4);
    const std::string coded = b64.Encode(reinterpret_cast<const unsigned char*>(binary.data()), 4);
    EXPECT_EQ(coded, "AP/+gA==");
    // Line breaks inside the coded text are skipped: the length 10 counts eight coded characters
    // plus CR and LF.
    EXPECT_EQ(b64.Decode(reinterpret_cast<const unsigned char*>("AP/+\r\ngA=="), 10), binary);
    EXPECT_EQ(b64.DecodeText(b64.EncodeText(L"恢复 files")), L"恢复 files");
}

TEST(Base64, MalformedInputFails) {
    // The first number in a message is the code of the refused character: 123 for {, 33 for ! and
    // 32 for a blank, which unlike a line break is not skipped. Where err is null, only the Err:
    // prefix is checked; these inputs have a wrong length or misplaced padding.
    struct {
        std::string in;
        const wchar_t* err;
    } const cases[] = {
        {"{abc", L"Err:DecodeTable 索引越界,123,123"},
        {"Zm9v!A==", L"Err:DecodeTable 索引越界,33,123"},
        {"Zm9v Zg==", L"Err:DecodeTable 索引越界,32,123"},
        {"Zm9vY", nullptr},
        {"Zg==Zg==", nullptr},
        {"Z===", nullptr},
        {"Zm=v", nullptr},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, so an error left by the previous one cannot satisfy the
        // check.
        CBase64Ex b64;
        // The result is empty even when valid groups come first: the leading Zm9v would decode to
        // foo, but no partial output is returned.
        EXPECT_EQ(b64.Decode(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), "") << c.in;
        EXPECT_EQ(std::wstring(b64.GetErrText()).rfind(L"Err:", 0), 0u) << c.in;
        if (c.err) {
            EXPECT_STREQ(b64.GetErrText(), c.err);
        }
    }
}

TEST(Md5Hex, TextsAndBuffers) {
    EXPECT_EQ(Md5HexOfCString("abc", true), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5HexOfBuffer(reinterpret_cast<const unsigned char*>("abc"), 3, false),
              "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Md5HexOfText(L"", true), L"d41d8cd98f00b204e9800998ecf8427e");
    // UTF-8 bytes of 文
    EXPECT_EQ(WideToUtf8(Md5HexOfText(L"文", true)), Md5HexOfCString("\xE6\x96\x87", true));
}

TEST(LegacyCodePage, ChineseRoundTrip) {
    const std::string gbk = "\xBB\xD6\xB8\xB4\xCE\xC4\xBC\xFE abc";  // 恢复文件 abc in CP936
    EXPECT_EQ(LegacyToWide(gbk), L"恢复文件 abc");
    EXPECT_EQ(WideToLegacy(L"恢复文件 abc"), gbk);
    // The literal is split because b is a hex digit and would otherwise become part of the escape.
    EXPECT_EQ(LegacyToWide("a\xFF"
                           "b"),
              L"a\uFFFDb");
    EXPECT_EQ(LegacyToWide("a\xBB"), L"a\uFFFD");  // cut in the middle of a character
    // The emoji has no place in the code page and becomes a single question mark.
    EXPECT_EQ(WideToLegacy(L"a\U0001F600b"), "a?b");
}

TEST(TimeText, DurationsAndLocalTime) {
    // One hour, two minutes and 3004 ms, which is 3 seconds and 4 milliseconds.
    EXPECT_EQ(FormatDurationMs(3600000 + 2 * 60000 + 3004), L"01-02-03.004");
    // Hours do not wrap at 24, so 25 hours stay 25.
    EXPECT_EQ(FormatDurationMs(25u * 3600000), L"25-00-00.000");
    // The first argument is the later moment: 1000 - 250 = 750 ms.
    EXPECT_EQ(FormatElapsedA(1000, 250), "00-00-00.750");
    EXPECT_EQ(FormatErrorCode(5), L"ErrorCode:5");
    EXPECT_EQ(FormatTime64(0), L"1970-01-01#00-00-00");  // tests run with TZ=UTC
    EXPECT_EQ(MakeLocalTime(2021, 3, 4, 5, 6, 7), 1614834367);
    EXPECT_EQ(TimestampNow().size(), 17u);
    // Eight date digits, six time digits, three for milliseconds and four separators make 21.
    EXPECT_EQ(FormatLocalTime(L"%.4d%.2d%.2d#%.2d-%.2d-%.2d.%.3d").size(), 21u);
}

TEST(TimeText, DaylightSavingTimeFollowsTheZone) {
    // In a zone with summer time, a July noon is 11:00 UTC; forcing summer time off would say 12:00.
    const char* old = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer. The pointer itself later tells only
    // whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new TZ value. The same call is needed again after restoring
    // it, or later tests would keep the Berlin zone.
    tzset();
    const int64_t t = MakeLocalTime(2021, 7, 1, 13, 0, 0);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(t, 1625137200);  // 2021-07-01 11:00:00 UTC
}

TEST(RandomText, ShapesAndRanges) {
    EXPECT_EQ(RandomAlnumW(0), L"");
    const std::wstring r = RandomAlnumW(64);
    ASSERT_EQ(r.size(), 64u);
    for (wchar_t c : r) EXPECT_TRUE(std::iswalnum(c)) << int(c);
    EXPECT_EQ(RandomAlnumA32().size(), 32u);
    for (int i = 0; i < 50; ++i) {
        const int v = RandomInt10To100();
        // Both limits are allowed results, so 10 and 100 must pass.
        EXPECT_GE(v, 10);
        EXPECT_LE(v, 100);
        EXPECT_LT(RandomBelow(3, false), 3u);
    }
}

}  // namespace

namespace {

// Random bytes through every decoder that may meet text from a disk or a peer: no crash, no read
// beyond the input (the sanitizers watch), and well-formed output.
TEST(Decoders, RandomBytesAreHandled) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(20261213);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 39, so empty input and sequences cut off at the end both occur.
        std::string bytes(rng() % 40, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        const std::wstring wide = Utf8ToWideString(bytes);
        const std::string back = WideToUtf8(wide);
        // The bytes may differ after the first decoding because of replacements, so the wide texts
        // are compared: once decoded, a text must survive encoding and decoding unchanged.
        EXPECT_EQ(Utf8ToWideString(back), wide);
        for (wchar_t c : LegacyToWide(bytes)) EXPECT_TRUE(c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF));
        CBase64Ex b64;
        // The results here and of the URL decoder are ignored. Random input has no expected
        // answer, and only the memory accesses are of interest.
        b64.Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        UrlDecodeToUtf8(bytes);
        std::u16string units(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(rng());
        // A valid pair stays two units and a lone half becomes one replacement unit, so the text
        // can never grow.
        EXPECT_EQ(WideToUtf16(Utf16ToWide(units)).size() <= units.size(), true);
    }
}

}  // namespace
