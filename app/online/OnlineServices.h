// The outside services that start-up calls: the crash catcher and its dump uploader (present
// components that do nothing until they are built), and the web-view engine, which starts with the
// first web view (WebEngineHost.h) and ends here.
#pragma once

#include "app/online/SWkeWebkit.h"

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

// The web-view engine: 1, the web-view control can be registered (the engine itself starts with the
// first view, and when it cannot, that view's loads fail).
int LoadWkeApi();
void wkeEnableHighDPISupport();
void wkeShutdown();
// The screen's DPI percent that the web-view control reads.
int& WebViewDpiPercent();
