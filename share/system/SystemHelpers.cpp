/*
 * Answers system questions from Linux sources (drive map, /proc, os-release) and writes desktop
 * entries for autostart and shortcuts. SetRunAtStartup and CreateShortcut take the same path:
 * check the texts, escape them, build the entry in memory, then let WriteEntry put it on disk
 * under a temporary name and rename it. IsRunAtStartup finds the file again because both sides
 * build its path from AutostartFolder and the value name. The only state kept between calls is the
 * version record inside GetWindowsVersion.
 */
#include "SystemHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "file/FolderHelpers.h"
#include "path/HostPath.h"
#include "path/PathHelpers.h"
#include "storage/DriveLetters.h"
#include "system/SysInfo.h"
#include "text/StringHelpers.h"
#include "text/TextConvert.h"

namespace {

// A relative XDG_CONFIG_HOME is ignored and HOME is tried instead. An empty result means no usable
// folder; callers must test for it, or they would build a path directly under the root.
std::string AutostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return home && *home == '/' ? std::string(home) + "/.config/autostart" : std::string();
}

// Keeps the entry inside the autostart folder: a separator or ".." could lead elsewhere, and an
// embedded NUL would cut the path short when it is passed on as a C string.
bool IsPlainName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"/\\") == std::wstring::npos && name.find(L'\0') == std::wstring::npos;
}

// A line break in a value would end its line in the entry and begin a new key, so texts are tested
// with this before they are written.
bool HasControl(const std::wstring& text) {
    for (wchar_t c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A value of a desktop entry: backslashes doubled, as the format asks of string values.
std::string EntryValue(const std::wstring& text) {
    std::string out;
    // Going byte by byte is sound in UTF-8: the backslash byte never occurs inside a multi-byte
    // character.
    for (char c : WideToUtf8(text)) {
        if (c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// One argument of an Exec line, quoted as the desktop-entry format reads it.
std::wstring QuoteExecArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
        // This is the inner of two escape layers; EntryValue adds the outer one. A target /opt/a$b
        // becomes "/opt/a\$b" here and "/opt/a\\$b" in the file.
        if (c == L'"' || c == L'`' || c == L'$' || c == L'\\') out.push_back(L'\\');
        out.push_back(c);
    }
    return out + L"\"";
}

bool WriteEntry(const std::string& path, const std::string& text, mode_t mode) {
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces an old entry in a single step; a reader sees the old text or the new, not half of
    // one.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Flushing here brings a failed write to light before the rename can replace a good entry.
        if (!(out << text) || !out.flush()) return false;
    }
    ::chmod(temp.c_str(), mode);
    return ::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

uint32_t GetDriveStringsUnelevated(uint32_t length, wchar_t* buffer) {
    if (!buffer) return 87;
    // The cleared buffer also supplies the empty text that ends the list, so the copy below need
    // not write it.
    std::fill(buffer, buffer + length, L'\0');
    std::wstring list;
    for (const auto& drive : storage::DriveLetterMap()) {
        list += std::wstring(1, drive.letter) + L":\\";
        list.push_back(L'\0');
    }
    // Each drive takes four characters, and one more closes the list: C and D need 9, so a length
    // of 8 gives 122 and leaves the buffer cleared.
    if (list.size() + 1 > length) return 122;
    std::copy(list.begin(), list.end(), buffer);
    return 0;
}

int ExitWindowsWithMode(uint32_t, bool) {
    return 0;
}
int EnableShutdownPrivilege() {
    return 0;
}

bool IsRunAtStartup(const std::wstring& valueName) {
    const std::string folder = AutostartFolder();
    if (!IsPlainName(valueName) || folder.empty()) return false;
    // Only whether the file opens counts; its contents are not looked at.
    std::ifstream in(folder + "/" + WideToUtf8(valueName) + ".desktop");
    return in.good();
}

bool SetRunAtStartup(bool enable, const std::wstring& valueName, const std::wstring& command) {
    const std::string folder = AutostartFolder();
    if (!IsPlainName(valueName) || folder.empty() || HasControl(valueName)) return false;
    const std::string path = folder + "/" + WideToUtf8(valueName) + ".desktop";
    if (!enable) {
        std::error_code ec;
        // Removing a file that does not exist sets no error, so switching off an entry that is
        // already off succeeds.
        std::filesystem::remove(path, ec);
        return !ec;
    }
    if (HasControl(command)) return false;
    std::error_code ec;
    // The error code is not examined: if the folder is still missing, WriteEntry cannot open its
    // temporary file and returns false.
    std::filesystem::create_directories(folder, ec);
    std::ostringstream entry;
    // The command is a whole command line, so it gets only the outer escaping; quoting arguments
    // that contain spaces is up to the caller.
    entry << "[Desktop Entry]\nType=Application\nName=" << EntryValue(valueName)
          << "\nExec=" << EntryValue(command) << "\nX-GNOME-Autostart-enabled=true\n";
    return WriteEntry(path, entry.str(), 0644);
}

FileVersion GetFileVersion(const std::wstring&) {
    return FileVersion{};
}

// The pointer is never null and belongs to this function. If the version cannot be read, the
// record stays all 0, and later calls do not try again.
const FileVersion* GetWindowsVersion() {
    static FileVersion version;
    static std::once_flag once;
    std::call_once(once, [] {
        OsVersionInfo info;
        if (CSysInfo::GetOsVersionInfo(info))
            version = {info.majorVersion, info.minorVersion, info.buildNumber, 0};
    });
    return &version;
}

bool IsWindows10OrLater() {
    return false;
}
int HasD3DCompiler() {
    return 0;
}
bool CanUseD3DCompiler() {
    return false;
}

int GetProcessorClass() {
    SystemInfo info;
    CSysInfo::GetNativeSystemInfo(info);
    switch (info.processorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL:
            return 0;
        case PROCESSOR_ARCHITECTURE_AMD64:
            return 1;
        case PROCESSOR_ARCHITECTURE_ARM64:
            return 3;
        default:
            return 4;
    }
}

int IsWow64() {
    return 0;
}

bool IsInternetConnected(int* flags) {
    bool connected = false;
    std::ifstream route("/proc/net/route");
    std::string line;
    std::getline(route, line);  // header
    while (!connected && std::getline(route, line)) {
        std::istringstream fields(line);
        std::string iface, destination;
        fields >> iface >> destination;
        connected = iface != "lo" && destination == "00000000";
    }
    std::ifstream route6("/proc/net/ipv6_route");
    while (!connected && std::getline(route6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, rest, iface;
        fields >> destination >> prefix;
        for (int i = 0; i < 7 && fields >> rest; ++i) iface = rest;
        connected = destination == std::string(32, '0') && prefix == "00" && iface != "lo";
    }
    if (flags) *flags = connected ? 2 : 0;
    return connected;
}

bool ReleaseSemaphoreRetry(sem_t* semaphore, int count, int* previous) {
    if (!semaphore) return false;
    // Read before the first post; other threads may change the value between this and the posts.
    if (previous) {
        int value = 0;
        sem_getvalue(semaphore, &value);
        *previous = value;
    }
    for (int i = 0; i < count; ++i) {
        while (sem_post(semaphore) != 0) {
            // A full semaphore is waited out with no time limit, so the call blocks until somebody
            // takes a unit. Any other error stops at once, and units already posted stay posted.
            if (errno != EOVERFLOW) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return true;
}

bool CreateShortcut(const std::wstring& linkPath, const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& description, const std::wstring& iconPath, int) {
    if (linkPath.empty() || target.empty()) return false;
    // All five texts are checked before a folder or file is created.
    for (const std::wstring* text : {&linkPath, &target, &arguments, &description, &iconPath})
        if (HasControl(*text)) return false;
    std::wstring link = linkPath;
    // The ending is compared in changed case, so "App.LNK" turns into "App" and then
    // "App.desktop". The ".desktop" test below is case-sensitive.
    if (link.size() >= 4 && ChangeCaseW(link.substr(link.size() - 4), true) == L".lnk")
        link.resize(link.size() - 4);
    if (link.size() < 8 || link.compare(link.size() - 8, 8, L".desktop") != 0) link += L".desktop";
    const std::wstring folder = ParentFolderOf(link);
    if (!CreateDirectoriesForPath(folder)) return false;
    const std::string host = HostPathOf(link);
    const std::string targetHost = HostPathOf(target);
    if (host.empty() || targetHost.empty()) return false;
    std::wstring name = FileNameOf(link);
    // The link ends in ".desktop" by now, so the file name has at least the 8 characters cut here.
    name.resize(name.size() - 8);
    std::wstring exec = QuoteExecArgument(Utf8ToWideString(targetHost));
    // Only the target is quoted; the arguments go in as given, so that they can be several.
    if (!arguments.empty()) exec += L" " + arguments;
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nName=" << EntryValue(name) << "\nExec=" << EntryValue(exec)
          << "\nPath=" << EntryValue(Utf8ToWideString(HostPathOf(folder))) << "\n";
    if (!description.empty()) entry << "Comment=" << EntryValue(description) << "\n";
    if (!iconPath.empty()) entry << "Icon=" << EntryValue(Utf8ToWideString(HostPathOf(iconPath))) << "\n";
    return WriteEntry(host, entry.str(), 0755);
}
