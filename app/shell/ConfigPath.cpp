/*
 * Builds the settings paths as backslash texts and, for the self-check, converts them to host
 * paths that stat can take.
 */
#include "ConfigPath.h"

#include <sys/stat.h>

#include "path/HostPath.h"
#include "system/KnownFolders.h"

std::wstring JoinConfigPath(std::wstring left, const std::wstring& name) {
    if (!left.empty() && left.back() != L'\\' && left.back() != L'/') left += L'/';
    // Only `left` is converted: "C:/data" with "config.ini" gives "C:\data\config.ini", but a "/"
    // inside `name` would stay.
    for (auto& c : left)
        if (c == L'/') c = L'\\';
    return left + name;
}

std::wstring GetProgramDataFolder() {
    return JoinConfigPath(CSysSpecialFolder::GetFolderPath(CSIDL_COMMON_APPDATA), L"Corvane");
}

std::wstring GetConfigIniPath() {
    return JoinConfigPath(GetProgramDataFolder(), L"config.ini");
}

bool CBLLAppSelfCheck::Check() {
    struct stat st {};
    const std::string folder = HostPathOf(GetProgramDataFolder());
    // The folder must be a directory, while the settings file below need only exist.
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const std::string file = HostPathOf(GetConfigIniPath());
    return !file.empty() && stat(file.c_str(), &st) == 0;
}
