// The outside services that start-up calls before their subsystems exist: the crash catcher and its
// dump uploader, and the web-view engine with its control. Each acts as a present component that does
// nothing: no missing-component message, and the web-view control draws an empty area.
#pragma once

#include "soui/SWindow.h"

// Loader of the crash catcher: Reset and Load succeed without loading anything.
class CCatchHelperDll {
public:
    bool Reset();
    bool Load();
    bool HasInterface() const { return loaded_; }

private:
    bool loaded_ = false;
};

// The dump uploader: lives on the start-up function's frame; registered with a present catcher.
class CBLLDumpCatchUpload {
public:
    void Register(CCatchHelperDll& catcher);
    bool IsRegistered() const { return registered_; }

private:
    bool registered_ = false;
};

// The web-view engine: 1 when it is available (always here).
int LoadWkeApi();
void wkeEnableHighDPISupport();
void wkeShutdown();
// The screen's DPI percent that the web-view control reads.
int& WebViewDpiPercent();

namespace SOUI {

// The web-view control: keeps its address and draws nothing of its own.
class SWkeWebkit : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"wkeWebkit")
public:
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    const SStringW& GetUrl() const { return url_; }

private:
    SStringW url_;
};

}  // namespace SOUI
