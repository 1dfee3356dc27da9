#include "OnlineServices.h"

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
