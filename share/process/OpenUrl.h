#pragma once
// Opening web addresses in the user's browser and folders in the file manager, through xdg-open, which
// gets the address or folder as its one argument: only http and https addresses and absolute folder
// paths are handed over, so that what is opened can neither name a local program nor add arguments of
// its own.
//
// Nobody waits for xdg-open: it is started and watched by a thread of its own, and the caller goes on at
// once. xdg-open may take seconds on a busy machine to find that no browser or file manager can start;
// whenever it fails, or cannot be started at all, the failure notice runs on the UI thread with what was
// to be opened, so that the user is told and can copy it.

#include <functional>
#include <string>

#include "win/Types.h"

enum class OpenTarget {
    kWebAddress,
    kFolder,
};

// How the program tells the user that `target` could not be opened. Runs on the UI thread. Without one
// (no main window), a failure is written to standard error.
using OpenFailureNotice = std::function<void(OpenTarget kind, const std::wstring& target)>;
void SetOpenFailureNotice(OpenFailureNotice notice);

// Opens url, or fallback when url is empty. False when it is no web address (nothing is started) or
// xdg-open could not be started; true when xdg-open was started with it. The owner window is the
// caller's and plays no part here.
bool OpenUrlInBrowser(win::HWND owner, const std::wstring& url, const std::wstring& fallback);
bool OpenUrlInBrowser(const std::wstring& url);

// Opens a folder of this system (an absolute host path) in the file manager. False when it is no
// absolute path or xdg-open could not be started.
bool OpenFolderInFileManager(const std::wstring& folder);
