#include "OnlineServices.h"

#include "app/online/WebEngineHost.h"

bool CCatchHelperDll::Reset() {
    loaded_ = false;
    return true;
}

bool CCatchHelperDll::Load() {
    loaded_ = true;
    return true;
}

void CBLLDumpCatchUpload::Register(CCatchHelperDll& catcher) {
    registered_ = catcher.HasInterface();
}

int LoadWkeApi() {
    return 1;
}

void wkeEnableHighDPISupport() {}

void wkeShutdown() {
    webengine::ShutdownWebEngine();
}

int& WebViewDpiPercent() {
    static int percent = 100;
    return percent;
}
