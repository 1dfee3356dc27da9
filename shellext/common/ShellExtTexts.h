// The fixed texts the file-manager menu entries show. They are English (the folder error excepted) and
// never translated.
#pragma once

namespace shellext {

inline constexpr const char* kInstallerMessage =
    "Installer integrity check has failed;please redownload and reinstall the sotware!";
inline constexpr const char* kProductTitle = "Delvora Data Recovery";
inline constexpr const char* kCommandTitle = "Recover any deleted data with Delvora";
// Shown when the module cannot tell where it was loaded from.
inline constexpr const char* kFolderErrorText = "获取目录异常";
// The program's icon, looked up in the icon theme (hicolor).
inline constexpr const char* kIconName = "corvane";

}  // namespace shellext
