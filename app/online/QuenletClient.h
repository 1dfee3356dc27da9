// The plug-in host as the caption bar drives it: a process-wide slot for its loader, started with the
// settings file's path. The plug-in host is not started until the online services are configured:
// the slot stays null, and everything that asks the loader does nothing.
#pragma once

#include <cstdint>
#include <string>

using OvHotEvent = uint32_t;

// A loaded plug-in host; deleting it stops nothing, StopPlugServer comes first.
class CQuenletLoader {
public:
    virtual ~CQuenletLoader() = default;
    virtual void StopPlugServer() = 0;
    virtual void SetUserInfo(const std::wstring& userInfoJson) = 0;
    // Events: 0 the caption bar is ready, 6 the main window is about to close.
    virtual void NotifyWorkingEnv(OvHotEvent event, const std::wstring& value) = 0;
};

// The slot of the plug-in host's loader, null until the host is started.
CQuenletLoader*& GetQuenletLoader();
// Starts the plug-in host into the slot; its plug-in folder lies beside the settings file.
void StartQuenlet(CQuenletLoader*& slot, const std::wstring& settingsPath);
// Hands the current user's data ({"u_id": ...}) to a started host.
void SetQuenletUserInfo(CQuenletLoader*& slot);
