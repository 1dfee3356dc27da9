#pragma once
// System services the other subsystems share: drive list, shutdown, start at log-in, version and
// processor facts, semaphores, the network state and shortcuts. What this system does not offer
// (shutdown from a user program, the D3D compiler, WOW64) answers "not available" by its result.

#include <semaphore.h>

#include <cstdint>
#include <string>

// The drive roots as a list of NUL-terminated texts ending in an empty one ("C:\", "D:\", ...). The
// buffer (length characters) is cleared first. 0 when written, 87 for no buffer, 122 when too small.
uint32_t GetDriveStringsUnelevated(uint32_t length, wchar_t* buffer);

// A user program cannot shut the system down or log the user off here: 0 (not done) for every mode.
int ExitWindowsWithMode(uint32_t mode, bool force);
// Not available: 0.
int EnableShutdownPrivilege();

// Start at log-in through an XDG autostart entry named after the value name
// ($XDG_CONFIG_HOME/autostart/<name>.desktop). The command is the entry's command line; a name that
// is empty or not a plain file name, or a command with control characters, gives false.
bool IsRunAtStartup(const std::wstring& valueName);
bool SetRunAtStartup(bool enable, const std::wstring& valueName, const std::wstring& command);

struct FileVersion {
    uint32_t major = 0, minor = 0, build = 0, revision = 0;
};
// Program files here carry no version resource: all 0.
FileVersion GetFileVersion(const std::wstring& path);
// The system's version from os-release (major, minor, build); kept for later calls.
const FileVersion* GetWindowsVersion();
// This is not Windows: false.
bool IsWindows10OrLater();
// No D3D compiler on this system: 0 and false.
int HasD3DCompiler();
bool CanUseD3DCompiler();
// 0 x86, 1 x64, 3 Arm64, 4 any other.
int GetProcessorClass();
// A 64-bit program is never a 32-bit guest: 0.
int IsWow64();
// Whether a default route leads out through a network interface; flags (when given) get 2 (LAN)
// when connected, else 0.
bool IsInternetConnected(int* flags);
// Posts count times, retrying every 20 ms while the semaphore is at its maximum. previous (when
// given) gets the value before. False for a null semaphore or any other failure.
bool ReleaseSemaphoreRetry(sem_t* semaphore, int count, int* previous);

// A desktop entry (".desktop"; a ".lnk" name is changed to it) that starts target with arguments,
// with the link's folder as working folder, the description as comment and the icon. The folder is
// created when missing. False when it cannot be, when a text holds control characters, or the entry
// cannot be written.
bool CreateShortcut(const std::wstring& linkPath, const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& description, const std::wstring& iconPath, int iconIndex);
