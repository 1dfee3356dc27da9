// The texts every list and dialog shows: sizes, local times, decoded text files, and what may be
// handed to the browser.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "format/DisplayFormat.h"
#include "process/OpenUrl.h"
#include "support/TempFolder.h"
#include "text/TextDecode.h"

namespace {

TEST(FormatByteSize, BinaryUnitsUpToPetabytes) {
    const std::pair<uint64_t, const wchar_t*> cases[] = {
        {0, L"0.00 B"},
        {1023, L"1023.00 B"},
        {1024, L"1.00 KB"},
        {1536, L"1.50 KB"},
        {1048575, L"1024.00 KB"},  // just below a unit rounds up in the smaller one
        {1048576, L"1.00 MB"},
        {1000204886016ull, L"931.51 GB"},
        {1ull << 60, L"1024.00 PB"},  // nothing above PB
        {~0ull, L"16384.00 PB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

// Sets TZ for the life of the object and restores it after.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_ = "UTC";
};

TEST(FormatUnixTime, LocalTimeOfTheProcessTimeZone) {
    {
        TimeZone zone("CST-8");  // UTC+8 without daylight saving, no zone files needed
        EXPECT_EQ(FormatUnixTime(0), L"1970-01-01 08:00:00");
        EXPECT_EQ(FormatUnixTime(1700000000), L"2023-11-15 06:13:20");
    }
    TimeZone zone("UTC0");
    EXPECT_EQ(FormatUnixTime(0), L"1970-01-01 00:00:00");
    EXPECT_EQ(FormatUnixTime(4294967295u), L"2106-02-07 06:28:15");
}

TEST(DecodeTextBytes, ByteOrderMarksUtf8AndTheLegacyCodePage) {
    const struct {
        std::vector<uint8_t> bytes;
        std::wstring text;
    } cases[] = {
        {{}, L""},
        {{0xEF, 0xBB, 0xBF, 0x41}, L"A"},
        {{0xEF, 0xBB, 0xBF, 0x41, 0x00, 0x42}, L"A"},  // UTF-8 stops at a zero byte
        {{0xFF, 0xFE, 0x41, 0x00, 0x42}, L"A"},        // the odd byte is dropped
        {{0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}, std::wstring(L"A\0B", 3)},  // zeros kept
        {{0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, L"\U0001F600"},                         // a surrogate pair
        {{0xFE, 0xFF, 0x00, 0x41}, L"A"},
        {{0xFE, 0xFF}, L""},
        {{0xFE, 0xFF, 0x00}, L""},
        {{0x41, 0x00, 0x42}, L"A"},
        {{0xC3, 0xA9}, L"é"},
        {{0xE6, 0x81, 0xA2, 0xE5, 0xA4, 0x8D}, L"恢复"},
        {{0xF0, 0x9F, 0x98, 0x80}, L"\U0001F600"},  // four-byte UTF-8 is UTF-8
        {{0x41, 0xC3}, L"A\uFFFD"},                 // cut off by the end: still UTF-8
        {{0xE9, 0x41}, L"\uFFFDA"},
        {{0xE9, 0x41, 0x42}, L"锳B"},         // not UTF-8: CP936
        {{0xBB, 0xD6, 0xB8, 0xB4}, L"恢复"},  // CP936
        {{0x80, 0x41}, L"€A"},
        {{0xF8, 0x41}, L"鳤"},  // no UTF-8 lead byte
        {{0xB9, 0xFE, 0x00, 0xB9, 0xFE}, L"哈"},
    };
    for (const auto& c : cases) {
        std::string hex;
        for (uint8_t b : c.bytes) hex += std::to_string(b) + " ";
        EXPECT_EQ(DecodeTextBytes(c.bytes), c.text) << hex;
    }
}

// xdg-open stood in by a script that writes its arguments, one per line, to a file.
TEST(OpenUrlInBrowser, OnlyWebAddressesReachXdgOpenAsOneArgument) {
    TempFolder dir;
    const std::string record = dir.Path() + "/args";
    const std::string script = dir.Path() + "/xdg-open";
    // One write per start, so that two starts cannot interleave their lines.
    std::ofstream(script) << "#!/bin/sh\nout=$(for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo end)\n"
                          << "printf '%s\\n' \"$out\" >> '" << record << "'\n";
    chmod(script.c_str(), 0755);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);

    const struct {
        std::wstring url, fallback;
        bool opened;
    } cases[] = {
        {L"", L"https://example.org/fallback", true},
        {L"HTTP://example.org/a b;touch x", L"", true},
        {L"", L"", false},
        {L"file:///etc/passwd", L"", false},
        {L"javascript:alert(1)", L"", false},
        {L"/usr/bin/xterm", L"", false},
        {L"-help", L"", false},
        {L"https:example.org", L"", false},
        {L"https://example.org/\nsecond", L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenUrlInBrowser(nullptr, c.url, c.fallback), c.opened);
    EXPECT_FALSE(OpenUrlInBrowser(L""));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(record);
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (text.find("end\n") != text.rfind("end\n")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("PATH", oldPath.c_str(), 1);
    // Two starts, in either order, each with its address as the one argument.
    EXPECT_NE(text.find("https://example.org/fallback\nend\n"), std::string::npos) << text;
    EXPECT_NE(text.find("HTTP://example.org/a b;touch x\nend\n"), std::string::npos) << text;
    EXPECT_EQ(text.size(),
              std::string("https://example.org/fallback\nend\nHTTP://example.org/a b;touch x\nend\n").size());
}

}  // namespace
