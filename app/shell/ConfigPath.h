// Where the program keeps its settings: "config.ini" in the folder "Corvane" of the data folder
// ($XDG_DATA_HOME/Corvane, default ~/.local/share/Corvane). Paths are Windows-form texts, as the ini
// file class takes them.
#pragma once

#include <string>

// Appends `name` to `left`: a separator is added when `left` is not empty and ends with neither "\"
// nor "/"; then every "/" of `left` becomes "\" (a leading pair of backslashes stays).
std::wstring JoinConfigPath(std::wstring left, const std::wstring& name);

// The data folder of the program ("...\Corvane"), and the settings file within it. Creates nothing.
std::wstring GetProgramDataFolder();
std::wstring GetConfigIniPath();

// The install self-check: the data folder and its settings file exist.
class CBLLAppSelfCheck {
public:
    virtual ~CBLLAppSelfCheck() = default;
    virtual bool Check();
};
