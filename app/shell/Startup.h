// The program's entry: prepares the toolkit, its resources, the language and the program's controls in
// a fixed order, then either runs the main window as the single instance or hands its command-line
// action to the running instance and ends; afterwards it releases everything in a fixed order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "soui/SUtil.h"

class CMainDlg;

struct StartupConfig {
    // Folders of the program's resources (one subfolder per type), the first holding a name wins; the
    // toolkit's system images and documents are among them.
    std::vector<SOUI::SStringW> resourceFolders;
    // The program's folder, made the current folder; nothing changes when empty.
    std::string programFolder;
    // The program file a restart starts (the running executable when empty).
    std::string programFile;
    // Called with the main window before the message loop runs (tests drive the window from here).
    std::function<void(CMainDlg*)> onMainWindow;
    // Ends the process after a restart started the new one (at once, without shut-down, when empty).
    std::function<void(int)> exitProcess;
};

// The program: the process's exit code.
int CorvaneMain(const StartupConfig& config);

// The names that make one running instance and let a second find it.
inline constexpr const wchar_t* kInstanceMutexName = L"MUTEX_CORVANE_PROJECT";
inline constexpr const wchar_t* kMainWindowClass = L"MainClsQvDataRecoveryV2";
inline constexpr const wchar_t* kMainWindowTitle = L"Delvora Data Recovery";
