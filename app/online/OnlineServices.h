// The outside services that start-up calls before their subsystems exist: the web-view engine with its
// control. It acts as a present component that does nothing: the web-view control draws an empty area.
#pragma once

#include "soui/SWindow.h"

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
