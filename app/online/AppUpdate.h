// The update launcher. It decides whether an update is due (a newer version known online, or the user
// asked from the menu), starts the updater installed beside the program and waits for it in a nested
// message loop while the program's windows keep painting, their owners disabled. The updater is always
// the installed one, started with its options as an argument vector; it talks back with message 2024
// over a socket of this launch only (UpdateMessages.h):
//   kUpdaterInstalling: it takes over, the program closes; kUpdaterDone: the program runs on;
//   kUpdaterSetRemind: the reminder time set to now (kRemindReset: reset to 0); kUpdaterAskRemind:
//   answers 1 when a reminder is due.
// The start-up check reminds at most once in seven days, through "config.ini", section APP.
#pragma once

#include <cstdint>
#include <string>

#include "win/Types.h"

class UpdateMessageServer;

class CBLLAppUpdate {
public:
    // Reads the versions, the force flag and the settings path from the account component.
    CBLLAppUpdate();
    ~CBLLAppUpdate();
    CBLLAppUpdate(const CBLLAppUpdate&) = delete;
    CBLLAppUpdate& operator=(const CBLLAppUpdate&) = delete;

    // Starts the updater when a newer version exists (with remind set only when the reminder is due)
    // or when force is 1, and returns once it has answered or ended: true when it asked the program to
    // close for the update, false otherwise, also when nothing was started.
    bool LaunchUpdater(win::HWND owner, const std::wstring& base, int force, int remind);

    // True when no reminder was noted, or the last one lies seven days or more away (either way).
    bool ShouldRemind() const;
    // Notes a reminder now, or clears it (reset).
    void SetRemindTime(bool reset);
    // The answer to message 2024 (wParam, lParam); kUpdaterInstalling or kUpdaterDone ends the wait.
    int32_t OnUpdaterMessage(int32_t wParam, int32_t lParam);

    std::wstring GetSettingsPath() const { return settingsPath_; }
    // The running program, whose folder holds the updater (the running executable unless set).
    void SetProgramPath(std::wstring path) { programPath_ = std::move(path); }
    void SetSettingsPath(std::wstring path) { settingsPath_ = std::move(path); }
    void SetVersions(std::wstring online, std::wstring current) {
        onlineVersion_ = std::move(online), currentVersion_ = std::move(current);
    }

    // The name of the updater beside the program.
    static constexpr const char* kUpdaterName = "UpdateEx";

private:
    // Runs the nested loop until the updater has answered 1 or 2 or has ended.
    bool WaitForUpdater(win::HWND owner, class CChildProcess& updater, UpdateMessageServer& messages);

    bool result_ = false;
    bool waiting_ = false;
    bool oversea_ = true;
    bool force_ = false;
    std::wstring programPath_, settingsPath_, onlineVersion_, currentVersion_, versionInfo_;
    std::wstring company_ = L"ovrane";
};
