// The program's command line: the general option parser, and the recovery action that the file
// manager's menu entries start the program with ("-action recovery_recylebin", "-action recovery_dir
// -filepath DIR"), handed to the main window as a 536-byte copy-data record.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "win/Types.h"

class CommandLineOptions {
public:
    void Parse(int argc, const wchar_t* const* argv);
    void Parse(const std::vector<std::wstring>& args);
    // A stream over the first value stored under `name` (leading "-" removed, unless the name is only
    // dashes); in the failed state when there is none.
    std::wistringstream GetOption(const std::wstring& name) const;
    bool HasOption(const std::wstring& name) const;
    // The first value as a whole text (blanks included); empty when there is none.
    std::wstring GetOptionText(const std::wstring& name) const;

    std::vector<std::wstring> m_vecArgs;
    std::multimap<std::wstring, std::wstring> m_mapOptions;
    std::vector<std::wstring> m_vecPositional;
    std::set<std::wstring> m_setSwitches;
};

enum class RecoveryAction : int32_t { none = 0, recycleBin = 1, folder = 2 };

class CommandLineAction {
public:
    // Reads the process's arguments (as recorded by SetProcessArguments).
    void Parse();
    void Parse(const std::vector<std::wstring>& args);
    // Sends the action to a window of this process; nothing for no action or a null window.
    void SendTo(win::HWND window);
    // Sends it to the first instance of the program in another process: `sent` when it answered,
    // `none` when there was nothing to send or no answer, `refused` when the action does not fit the
    // record (a folder path over 259 UTF-16 units; the reason is then on standard error and in the
    // trace).
    enum class HandOver { sent, none, refused };
    HandOver SendToInstance(const std::wstring& windowClass);

    CommandLineOptions m_options;
    RecoveryAction m_nAction = RecoveryAction::none;
    std::wstring m_strFilePath;
};

// The arguments the process was started with, program path first; main records them.
void SetProcessArguments(std::vector<std::wstring> args);
const std::vector<std::wstring>& GetProcessArguments();

CommandLineAction& GetCommandLineAction();
