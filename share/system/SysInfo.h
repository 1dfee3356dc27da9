#pragma once
// Facts about the machine: bitness, processor, the system's name and version (from os-release), and
// the shell's special folders (from the XDG user directories).

#include <cstdint>
#include <map>
#include <string>

// Processor architectures in the platform's numbering.
constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SystemInfo {
    uint16_t processorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
    uint32_t pageSize = 0;
    uint32_t numberOfProcessors = 0;
};

// The system's version: the numbers of os-release's VERSION_ID (major.minor.build), its names.
struct OsVersionInfo {
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    std::wstring name;        // NAME, e.g. "Debian GNU/Linux"
    std::wstring versionId;   // VERSION_ID, e.g. "12"
    std::wstring prettyName;  // PRETTY_NAME, e.g. "Debian GNU/Linux 12 (bookworm)"
};

// The fields of an os-release text (KEY=value lines, values unquoted).
std::map<std::string, std::string> ParseOsRelease(const std::string& text);
// The version record of an os-release text; false when it names no system.
bool OsVersionFromOsRelease(const std::string& text, OsVersionInfo& out);

class CSysInfo {
public:
    virtual ~CSysInfo() = default;
    virtual void Reserved() {}

    static int GetProgramBits() { return static_cast<int>(sizeof(void*) * 8); }
    static void GetNativeSystemInfo(SystemInfo& info);
    // 64 on a 64-bit processor (x86-64, IA-64 or Arm64), else 32.
    static int GetOsBits();
    static bool Is64BitOs() { return GetOsBits() == 64; }

    // Reads /etc/os-release (or /usr/lib/os-release) once per process; later calls use the cached
    // record. Safe to call from several threads.
    static bool QueryOsVersion();
    static bool GetOsVersionInfo(OsVersionInfo& out);
    // The third number of the version (0 when it has none).
    static uint32_t GetOsBuildNumber();
    // PRETTY_NAME; "unknown" when the system names itself nowhere.
    static std::wstring GetOsProductName();
    // NAME and VERSION_ID; "unknown" when the system names itself nowhere.
    static std::wstring GetOsDisplayName();
    // The primary screen is the toolkit's business, not this library's: not available here (0, 0),
    // and false.
    static bool GetScreenSize(int& width, int& height);

    // Each compares GetOsDisplayName with one Windows edition name; on this system none matches.
    static bool IsWin11() { return GetOsDisplayName() == L"Microsoft Windows 11"; }
    static bool IsWin10() { return GetOsDisplayName() == L"Microsoft Windows 10"; }
    static bool IsWin81() { return GetOsDisplayName() == L"Microsoft Windows 8.1"; }
    static bool IsWin8() { return GetOsDisplayName() == L"Microsoft Windows 8"; }
    static bool IsWin7() { return GetOsDisplayName() == L"Microsoft Windows 7"; }
    static bool IsServer2008R2() { return GetOsDisplayName() == L"Microsoft Windows Server 2008 R2"; }
    static bool IsServer2008() { return GetOsDisplayName() == L"Microsoft Windows Server 2008"; }
    static bool IsServer2003R2() { return GetOsDisplayName() == L"Microsoft Windows Server 2003 R2"; }
    static bool IsServer2003() { return GetOsDisplayName() == L"Microsoft Windows Server 2003"; }
    static bool IsWinXP64() { return GetOsDisplayName() == L"Microsoft Windows XP Professional x64 Edition"; }
    static bool IsWinXP() { return GetOsDisplayName() == L"Microsoft Windows XP"; }
};
