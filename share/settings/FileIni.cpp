/*
 * Looks up and stores single values in an ini file on disk, keeping no copy of its text between
 * calls. GetString reads the whole file through ReadIni and DecodeIni and walks the lines to the
 * wanted section and key; the typed getters convert the text it returns. SetString makes a similar
 * walk, changes or adds one line and hands all lines to WriteIni; the typed setters format their
 * value for it. SetFile and SetSection must come before SetString, which refuses an empty section.
 */
#include "FileIni.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>

#include "encoding/TextCodec.h"
#include "path/HostPath.h"
#include "text/StringHelpers.h"
#include "text/TextBuf.h"
#include "text/TextConvert.h"

namespace {

// Lines are held without their line ends, comments and blank lines included, so that a rewrite
// keeps them. The default of utf16 sets the encoding of a file that SetString creates.
struct IniText {
    std::vector<std::wstring> lines;
    bool utf16 = true;
};

enum class IniRead { kRead, kMissing, kUnreadable };

// A settings file is a few lines; anything larger is not one.
constexpr off_t kMaxIniBytes = 1 << 20;

// One lock for all files and all CFileIni objects of the process. SetString holds it from reading
// to renaming, so that two threads cannot undo each other's change or share the ".tmp" file. It is
// not recursive: code holding it must not call GetString or SetString.
std::mutex& FileMutex() {
    static std::mutex m;
    return m;
}

// The text of a settings file: UTF-16LE with its byte-order mark or without one, or UTF-8 with or
// without its mark. UTF-16LE without a mark is told by its zero bytes: every ASCII character of it,
// and an ini file's brackets, equals signs and line ends are ASCII, has its high byte zero, at odd
// offsets (big-endian text has them at even ones). Bytes that are not exactly such text (a broken
// sequence, a lone surrogate, a NUL character, another encoding) are no text of ours: false.
bool DecodeIni(const std::string& bytes, std::wstring& text, bool& utf16) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string_view body(bytes);
    if (body.empty()) {
        utf16 = true;  // the form the program writes
        text.clear();
        return true;
    }
    if (body.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        utf16 = true;
        body.remove_prefix(2);
    } else if (body.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        utf16 = false;
        body.remove_prefix(3);
    } else if (body.find('\0') != std::string_view::npos) {
        // For example "[a]" is 5B 00 61 00 5D 00: three zeros at odd offsets, none at even ones.
        // The counts are compared because a character such as U+4E00 has a zero low byte and adds
        // to the even side.
        size_t zerosAtOdd = 0, zerosAtEven = 0;
        for (size_t i = 0; i < body.size(); ++i)
            if (body[i] == '\0') ++(i % 2 ? zerosAtOdd : zerosAtEven);
        if (zerosAtOdd <= zerosAtEven) return false;
        utf16 = true;
    } else {
        utf16 = false;
    }
    if (utf16) {
        if (body.size() % 2 != 0) return false;
        text = Utf16LeToWide(reinterpret_cast<const uint8_t*>(body.data()), body.size() / 2);
        // The text is encoded again and must give the same bytes; otherwise a character altered in
        // decoding would be written back altered by the next SetString.
        const std::vector<uint8_t> again = WideToUtf16Le(text);
        if (!std::equal(again.begin(), again.end(), body.begin(), body.end(),
                        [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
            return false;
    } else {
        text = DecodeUtf8(body);
        if (EncodeUtf8(text) != body) return false;
    }
    return text.find(L'\0') == std::wstring::npos;
}

// Says once per file and run, on standard error, that a settings file is not used.
void ReportUnreadable(const std::string& host, const std::string& why) {
    // Has no lock of its own: both callers of ReadIni hold FileMutex while it runs.
    static std::set<std::string> told;
    if (!told.insert(host).second) return;
    std::fprintf(
        stderr,
        "%s: the settings file %s cannot be read (%s); its settings are not used and it is left as it is\n",
        program_invocation_short_name, host.c_str(), why.c_str());
}

// Reads the lines of a settings file. A file that is there but cannot be read as text of ours is
// reported and kUnreadable: its values are not known, so nothing may be written over it.
IniRead ReadIni(const std::string& host, IniText& ini) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; the file
    // type can be checked only once it is open.
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return IniRead::kMissing;
        ReportUnreadable(host, std::strerror(errno));
        return IniRead::kUnreadable;
    }
    std::string bytes, why;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_size > kMaxIniBytes) {
        why = "larger than a settings file";
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // One read may deliver less than asked for. A result of 0 before the full size means the
        // file became shorter, and a partial text is refused.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = n < 0 ? std::strerror(errno) : "it changed while it was read";
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    std::wstring text;
    if (why.empty() && !DecodeIni(bytes, text, ini.utf16)) why = "neither UTF-16LE nor UTF-8 text";
    if (!why.empty()) {
        ReportUnreadable(host, why);
        return IniRead::kUnreadable;
    }
    std::wstring line;
    for (wchar_t c : text) {
        if (c == L'\n') {
            if (!line.empty() && line.back() == L'\r') line.pop_back();
            ini.lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    // A last line without a line end still counts, but a text ending in one adds no empty line, so
    // repeated rewrites do not lengthen the file.
    if (!line.empty()) ini.lines.push_back(line);
    return IniRead::kRead;
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old text or the new one, and a failed write leaves the old file in place. Line ends
// become CR LF, and UTF-8 text is written without a mark.
bool WriteIni(const std::string& host, const IniText& ini) {
    std::wstring text;
    for (const auto& line : ini.lines) text += line + L"\r\n";
    std::string bytes;
    if (ini.utf16) {
        bytes = "\xFF\xFE";
        for (char16_t u : WideToUtf16(text)) {
            bytes.push_back(static_cast<char>(u & 0xFF));
            bytes.push_back(static_cast<char>(u >> 8));
        }
    } else {
        bytes = WideToUtf8(text);
    }
    const std::string temp = host + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!(out << bytes) || !out.flush()) return false;
    }
    return ::rename(temp.c_str(), host.c_str()) == 0;
}

std::wstring Lower(const std::wstring& text) {
    return ChangeCaseW(text, true);
}

// The section a line opens ("[name]"), or false.
bool SectionOf(const std::wstring& line, std::wstring& name) {
    const std::wstring t = TrimWhitespace(line);
    if (t.size() < 2 || t.front() != L'[') return false;
    const size_t close = t.find(L']');
    if (close == std::wstring::npos) return false;
    name = TrimWhitespace(t.substr(1, close - 1));
    return true;
}

// The key and value of a "key=value" line, or false.
bool EntryOf(const std::wstring& line, std::wstring& key, std::wstring& value) {
    const std::wstring t = TrimWhitespace(line);
    if (t.empty() || t[0] == L';') return false;
    const size_t eq = t.find(L'=');
    if (eq == std::wstring::npos) return false;
    key = TrimWhitespace(t.substr(0, eq));
    value = TrimWhitespace(t.substr(eq + 1));
    // Quotes are removed after trimming, so blanks inside them stay. The length test keeps a value
    // of one lone quote as it is.
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return true;
}

}  // namespace

void CFileIni::SetFile(const wchar_t* path) {
    file_ = path ? path : L"";
    const std::string host = HostPathOf(file_);
    if (host.empty()) return;
    // Created empty when missing, so that values are stored as Unicode text.
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // O_EXCL makes the open fail for an existing file, so the mark goes only into a new one. If
    // this write fails, DecodeIni still takes the empty file as UTF-16LE.
    const unsigned char bom[2] = {0xFF, 0xFE};
    (void)!::write(fd, bom, 2);
    ::close(fd);
}

// Reads the file anew on each call, so outside changes are seen. The first match in file order
// wins, even across repeated sections; entries before the first header are not found.
std::wstring CFileIni::GetString(const std::wstring& key, const std::wstring& defaultValue) const {
    const std::string host = HostPathOf(file_);
    IniText ini;
    {
        std::lock_guard<std::mutex> lock(FileMutex());
        if (host.empty() || ReadIni(host, ini) != IniRead::kRead) return defaultValue;
    }
    const std::wstring wantSection = Lower(section_), wantKey = Lower(key);
    bool inSection = false;
    for (const auto& line : ini.lines) {
        std::wstring name, k, v;
        if (SectionOf(line, name)) {
            inSection = Lower(name) == wantSection;
        } else if (inSection && EntryOf(line, k, v) && Lower(k) == wantKey) {
            return v;
        }
    }
    return defaultValue;
}

// The marker text tells a missing key from an empty value: "key=" gives 0 here but the default in
// ParseInt. "0x1F" gives 31, and "010" gives 10, since octal is not read.
int CFileIni::GetInt(const std::wstring& key, int defaultValue) const {
    const std::wstring missing = L"\x1F<missing>";
    const std::wstring value = GetString(key, missing);
    if (value == missing) return defaultValue;
    const wchar_t* p = value.c_str();
    const bool hex = value.size() > 2 && value[0] == L'0' && (value[1] == L'x' || value[1] == L'X');
    return static_cast<int>(std::wcstol(hex ? p + 2 : p, nullptr, hex ? 16 : 10));
}

int CFileIni::ParseInt(const std::wstring& key, int defaultValue) const {
    const std::wstring value = GetString(key, L"");
    return value.empty() ? defaultValue : static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
}

// A number above zero gives 1, other text 0. The default is returned unchanged, so a caller can
// pass -1 to notice a missing key.
int CFileIni::GetBool(const std::wstring& key, int defaultValue) const {
    const std::wstring value = GetString(key, L"");
    return value.empty() ? defaultValue : (std::wcstol(value.c_str(), nullptr, 10) > 0 ? 1 : 0);
}

double CFileIni::GetDouble(const std::wstring& key, double defaultValue) const {
    const std::wstring value = GetString(key, L"");
    return value.empty() ? defaultValue : std::wcstod(value.c_str(), nullptr);
}

float CFileIni::GetFloat(const std::wstring& key, float defaultValue) const {
    const std::wstring value = GetString(key, L"");
    return value.empty() ? defaultValue : static_cast<float>(std::wcstod(value.c_str(), nullptr));
}

int64_t CFileIni::GetLastTipUpdateTime() const {
    const std::wstring value = GetString(L"last_tip_update_time", L"");
    return value.empty() ? 0 : static_cast<int64_t>(std::wcstoll(value.c_str(), nullptr, 10));
}

std::vector<std::wstring> CFileIni::GetStringList(const std::wstring& key, const wchar_t* delimiters) const {
    const std::wstring value = GetString(key, L"");
    if (value.empty()) return {};
    return SplitTrimmedWithTail(value, delimiters ? delimiters : L"");
}

bool CFileIni::SetString(const std::wstring& key, const std::wstring& text) {
    const std::string host = HostPathOf(file_);
    if (host.empty() || section_.empty() || key.empty()) return false;
    // A line break would start another line in the file, and an equals sign would move the split:
    // key "a=b" would be read back as "a".
    if (text.find_first_of(L"\r\n") != std::wstring::npos ||
        key.find_first_of(L"\r\n=") != std::wstring::npos)
        return false;  // one line per value
    std::lock_guard<std::mutex> lock(FileMutex());
    IniText ini;
    if (ReadIni(host, ini) == IniRead::kUnreadable) return false;  // left as it is
    const std::wstring wantSection = Lower(section_), wantKey = Lower(key);
    const std::wstring entry = key + L"=" + text;
    bool inSection = false;
    // The index after the section's last non-blank line, or npos while the section is not found.
    // With the lines "[a]", "x=1", "", "[b]" it is 2 for section "a", so a new entry lands before
    // the blank line.
    size_t sectionEnd = std::wstring::npos;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        std::wstring name, k, v;
        if (SectionOf(ini.lines[i], name)) {
            // Only the first section of this name is searched. An entry added there precedes those
            // of a later section with the same name, so GetString finds it first.
            if (inSection) break;
            inSection = Lower(name) == wantSection;
            if (inSection) sectionEnd = i + 1;
        } else if (inSection) {
            if (EntryOf(ini.lines[i], k, v) && Lower(k) == wantKey) {
                ini.lines[i] = entry;
                return WriteIni(host, ini);
            }
            if (!TrimWhitespace(ini.lines[i]).empty()) sectionEnd = i + 1;
        }
    }
    if (sectionEnd == std::wstring::npos) {
        ini.lines.push_back(L"[" + section_ + L"]");
        ini.lines.push_back(entry);
    } else {
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
    }
    return WriteIni(host, ini);
}

bool CFileIni::SetInt(const std::wstring& key, int value) {
    return SetString(key, FormatWString(L"%d", value));
}
bool CFileIni::SetBool(const std::wstring& key, bool value) {
    return SetString(key, FormatWString(L"%d", value ? 1 : 0));
}
bool CFileIni::SetByte(const std::wstring& key, uint8_t value) {
    return SetString(key, FormatWString(L"%d", static_cast<int>(value)));
}
// "%f" keeps six decimals, so 0.1234567 is stored as 0.123457.
bool CFileIni::SetDouble(const std::wstring& key, double value) {
    return SetString(key, FormatWString(L"%f", value));
}
bool CFileIni::SetFloat(const std::wstring& key, float value) {
    return SetString(key, FormatWString(L"%f", static_cast<double>(value)));
}
bool CFileIni::SetLastTipUpdateTime(int64_t value) {
    return SetString(L"last_tip_update_time", FormatWString(L"%lld", static_cast<long long>(value)));
}

// Items are joined with commas and not escaped, so an item must hold no comma if the list is to be
// split at commas again.
bool CFileIni::SetStringList(const std::wstring& key, const std::vector<std::wstring>& values) {
    std::wstring joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? L"," : L"") + values[i];
    return SetString(key, joined);
}
