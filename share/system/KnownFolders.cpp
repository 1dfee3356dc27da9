/*
 * Maps the shell's folder numbers to host folders and returns them as Windows-form paths.
 * GetFolderPath asks HostFolderOf, which takes the folder from the environment, from
 * user-dirs.dirs through UserDir and XdgUserDir, or from a fixed system path. An empty host path
 * stands for "no such folder" throughout and becomes an empty result. Nothing is cached, so a
 * changed environment or user-dirs.dirs shows at the next call.
 */
#include "KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "path/HostPath.h"
#include "path/PathHelpers.h"
#include "registry/DataFolder.h"

namespace {

// HOME counts only as an absolute path; otherwise the user's password entry gives the folder. The
// result is empty when neither does.
std::string Home() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return std::string();
}

std::string EnvDir(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value == '/' ? std::string(value) : fallback;
}

// Without a home the fallback stays empty, since appending to it would give "/.config" at the
// root.
std::string ConfigHome() {
    const std::string home = Home();
    return EnvDir("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
}

// A user-dirs.dirs that cannot be opened gives an empty text, which leads XdgUserDir to its
// defaults.
std::string UserDir(const char* name) {
    std::ifstream in(ConfigHome() + "/user-dirs.dirs");
    std::stringstream text;
    if (in) text << in.rdbuf();
    return XdgUserDir(text.str(), Home(), name);
}

std::string HostFolderOf(int csidl) {
    const std::string home = Home();
    switch (csidl) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY:
            return UserDir("DESKTOP");
        case CSIDL_PERSONAL:
            return UserDir("DOCUMENTS");
        case CSIDL_MYMUSIC:
            return UserDir("MUSIC");
        case CSIDL_MYPICTURES:
            return UserDir("PICTURES");
        case CSIDL_MYVIDEO:
            return UserDir("VIDEOS");
        case CSIDL_APPDATA:
            return ConfigHome();
        case CSIDL_LOCAL_APPDATA:
        case CSIDL_COMMON_APPDATA:
            return DataHome();
        case CSIDL_PROFILE:
            return home;
        case CSIDL_STARTUP:
            return ConfigHome().empty() ? std::string() : ConfigHome() + "/autostart";
        case CSIDL_PROGRAMS:
            return DataHome().empty() ? std::string() : DataHome() + "/applications";
        case CSIDL_COMMON_PROGRAMS:
            return "/usr/share/applications";
        case CSIDL_FONTS:
            return "/usr/share/fonts";
        case CSIDL_PROGRAM_FILES:
            return "/usr/lib";
        default:
            return std::string();  // no such folder on this system
    }
}

}  // namespace

std::string XdgUserDir(const std::string& userDirsText, const std::string& home, const std::string& name) {
    const std::string key = "XDG_" + name + "_DIR=";
    std::istringstream in(userDirsText);
    std::string line, value;
    bool found = false;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#' || line.compare(start, key.size(), key) != 0)
            continue;
        // There is no break here: when a name is assigned more than once, the last line wins, as
        // it would in a shell.
        value = line.substr(start + key.size());
        found = true;
    }
    if (found) {
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With the home "/home/u", "$HOME/Music" becomes "/home/u/Music": the five characters of
        // "$HOME" are replaced and the rest is kept.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // A value that is still not absolute is ignored, and the defaults below apply as if the
        // name were unset.
        if (!value.empty() && value[0] == '/') {
            while (value.size() > 1 && value.back() == '/') value.pop_back();
            return value;
        }
    }
    if (home.empty()) return std::string();
    return name == "DESKTOP" ? home + "/Desktop" : home;
}

std::wstring CSysSpecialFolder::GetFolderPath(int csidl) {
    const std::string host = HostFolderOf(csidl);
    if (host.empty()) return std::wstring();
    std::wstring path = WindowsPathOf(host);
    AddTrailingBackslash(path);
    return path;
}

std::wstring CSysSpecialFolder::GetDocumentsDir() {
    const std::wstring personal = GetFolderPath(CSIDL_PERSONAL);
    if (!personal.empty()) return personal;
    const std::wstring profile = GetFolderPath(CSIDL_PROFILE);
    return profile.empty() ? std::wstring() : profile + L"Documents";
}

std::wstring CSysSpecialFolder::GetDownloadsDir() {
    // Downloads have no folder number here, so UserDir is asked directly, without GetFolderPath.
    const std::string host = UserDir("DOWNLOAD");
    return host.empty() ? std::wstring() : WindowsPathOf(host);
}
