#pragma once
// The system's dialogs for choosing a folder or a file, as the home page and the recovery's target
// folder ask for them. They are the desktop's own dialogs (zenity on GNOME and most desktops, kdialog
// on KDE), run as programs with argument vectors, titled as the program's window that owns them, their
// texts in the user's language; the window's messages are handled while one is open. Tests install
// pickers of their own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win/Types.h"

// What the dialog calls answered, in the platform's result numbers.
using PickResult = int32_t;
inline constexpr PickResult kPickOk = 0;
inline constexpr PickResult kPickCancelled = static_cast<int32_t>(0x800704C7);  // the user cancelled
inline constexpr PickResult kPickFailed = static_cast<int32_t>(0x80004005);     // no dialog could be shown

class IFilePickers {
public:
    virtual ~IFilePickers() = default;
    virtual PickResult PickFolders(std::vector<std::wstring>& result, win::HWND owner,
                                   const wchar_t* initialFolder) = 0;
    virtual PickResult PickImageFile(std::vector<std::wstring>& result, win::HWND owner) = 0;
};

// Replaces the pickers (null: the system's again) and returns the ones installed before.
std::shared_ptr<IFilePickers> SetFilePickers(std::shared_ptr<IFilePickers> pickers);

// Appends the host path of the folder the user chose to result; a cancelled dialog leaves it as it was.
// The dialog opens in initialFolder when that names an existing folder.
PickResult PickFolders(std::vector<std::wstring>& result, win::HWND owner, const wchar_t* initialFolder);
// The same for one file of any type (the one filter "所有文件 (*.*)").
PickResult PickImageFile(std::vector<std::wstring>& result, win::HWND owner);
