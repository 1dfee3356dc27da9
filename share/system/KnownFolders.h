#pragma once
// The shell's special folders on this system: the XDG user directories (user-dirs.dirs) and the XDG
// base directories. Results are Windows-form paths ending in "\"; an empty text where the system has
// no such folder (favourites, the Windows folder, recent documents, the common desktop).

#include <string>

constexpr int CSIDL_DESKTOP = 0x00;
constexpr int CSIDL_PROGRAMS = 0x02;
constexpr int CSIDL_PERSONAL = 0x05;
constexpr int CSIDL_FAVORITES = 0x06;
constexpr int CSIDL_STARTUP = 0x07;
constexpr int CSIDL_RECENT = 0x08;
constexpr int CSIDL_MYMUSIC = 0x0d;
constexpr int CSIDL_MYVIDEO = 0x0e;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
constexpr int CSIDL_FONTS = 0x14;
constexpr int CSIDL_COMMON_PROGRAMS = 0x17;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x19;
constexpr int CSIDL_APPDATA = 0x1a;
constexpr int CSIDL_LOCAL_APPDATA = 0x1c;
constexpr int CSIDL_COMMON_APPDATA = 0x23;
constexpr int CSIDL_WINDOWS = 0x24;
constexpr int CSIDL_PROGRAM_FILES = 0x26;
constexpr int CSIDL_MYPICTURES = 0x27;
constexpr int CSIDL_PROFILE = 0x28;

// The host folder of an XDG user directory ("DESKTOP", "DOCUMENTS", "DOWNLOAD", "MUSIC", "PICTURES",
// "VIDEOS") from the user-dirs.dirs text: $HOME/Desktop for an unset desktop, $HOME for the others.
std::string XdgUserDir(const std::string& userDirsText, const std::string& home, const std::string& name);

class CSysSpecialFolder {
public:
    virtual ~CSysSpecialFolder() = default;

    // Desktop and desktop folder: the XDG desktop; personal: documents; music, pictures, videos: their
    // XDG folders; application data: $XDG_CONFIG_HOME; local and common application data:
    // $XDG_DATA_HOME (the program's data folder lies below it); profile: $HOME; start-up: the XDG
    // autostart folder; programs: the user's applications folder, common programs the system's; fonts:
    // /usr/share/fonts; program files: /usr/lib.
    static std::wstring GetFolderPath(int csidl);

    static std::wstring GetAppDataDir() { return GetFolderPath(CSIDL_APPDATA); }
    static std::wstring GetProgramFilesDir() { return GetFolderPath(CSIDL_PROGRAM_FILES); }
    static std::wstring GetCommonAppDataDir() { return GetFolderPath(CSIDL_COMMON_APPDATA); }
    static std::wstring GetCommonProgramsDir() { return GetFolderPath(CSIDL_COMMON_PROGRAMS); }
    static std::wstring GetProgramsDir() { return GetFolderPath(CSIDL_PROGRAMS); }
    static std::wstring GetRecentDir() { return GetFolderPath(CSIDL_RECENT); }
    static std::wstring GetCommonDesktopDir() { return GetFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY); }
    static std::wstring GetDesktop() { return GetFolderPath(CSIDL_DESKTOP); }
    static std::wstring GetDesktopDir() { return GetFolderPath(CSIDL_DESKTOPDIRECTORY); }
    static std::wstring GetFavoritesDir() { return GetFolderPath(CSIDL_FAVORITES); }
    static std::wstring GetFontsDir() { return GetFolderPath(CSIDL_FONTS); }
    static std::wstring GetMusicDir() { return GetFolderPath(CSIDL_MYMUSIC); }
    static std::wstring GetPicturesDir() { return GetFolderPath(CSIDL_MYPICTURES); }
    static std::wstring GetVideosDir() { return GetFolderPath(CSIDL_MYVIDEO); }
    static std::wstring GetProfileDir() { return GetFolderPath(CSIDL_PROFILE); }
    static std::wstring GetWindowsDir() { return GetFolderPath(CSIDL_WINDOWS); }
    static std::wstring GetStartupDir() { return GetFolderPath(CSIDL_STARTUP); }
    // The documents folder, else the profile followed by "Documents".
    static std::wstring GetDocumentsDir();
    // The XDG download folder, without a trailing separator.
    static std::wstring GetDownloadsDir();
};
