// The program's side of the plug-in host libQuenlet.so: loads it from the program folder, starts its
// service with the plug-in service address as base and the product's data, hands it the signed-in
// user and the working-environment events, and stops and unloads it at the end. Until the plug-in
// service is configured the host is not loaded at all: the slot stays empty and every call does
// nothing. Without the library (or its export) the calls go to a do-nothing host: no plug-ins, and the
// program runs on. UI thread only.
#pragma once

#include <string>

#include "IOvQuenletExport.h"

class QuenletLoader {
public:
    // Loads "libQuenlet.so", else "Quenlet.node", from the absolute folder; neither: no module.
    explicit QuenletLoader(const std::string& programFolder);
    // Frees the host's interface and unloads the module; StopPlugServer comes first.
    ~QuenletLoader();
    QuenletLoader(const QuenletLoader&) = delete;
    QuenletLoader& operator=(const QuenletLoader&) = delete;

    bool IsLoaded() const { return module_ != nullptr; }
    // The host's interface, or the do-nothing one when the module or its export is missing; fixed at
    // the first call.
    IOvQuenletExport* GetExport();

private:
    void* module_ = nullptr;
    IOvQuenletExport* (*getExport_)() = nullptr;
    void (*freeExport_)() = nullptr;
    IOvQuenletExport* export_ = nullptr;
};

// The process's slot of the loader, empty until the host is started.
QuenletLoader*& GetQuenletLoader();
// With a plug-in service configured: loads the host into an empty slot from programFolder (empty: the
// executable's folder) and starts it; the plug-in folder is "Plug" beside configPath, the settings file.
void StartQuenlet(QuenletLoader*& slot, const std::wstring& configPath,
                  const std::string& programFolder = {});
// Hands the signed-in user ({"u_id": ...}) to a started host.
void SetQuenletUserInfo(QuenletLoader*& slot);
// The events the program tells the plug-ins of.
inline constexpr OvHotEvent kQuenletCaptionReady = 0;     // the caption bar has started the host
inline constexpr OvHotEvent kQuenletUserCenterOpens = 2;  // a user-centre page opens
inline constexpr OvHotEvent kQuenletMainClosing = 6;      // the main window is about to close
void NotifyQuenletEvent(QuenletLoader*& slot, OvHotEvent event);
// Stops the host, frees and unloads it, and empties the slot.
void UnloadQuenlet(QuenletLoader*& slot);
