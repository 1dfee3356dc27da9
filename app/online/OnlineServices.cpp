#include "OnlineServices.h"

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

void wkeShutdown() {}

int& WebViewDpiPercent() {
    static int percent = 100;
    return percent;
}

namespace SOUI {

int SWkeWebkit::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (name == L"url") {
        url_ = value;
        return 1;
    }
    return SWindow::SetAttribute(name, value, loading);
}

}  // namespace SOUI
