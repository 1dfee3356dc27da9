// The web-view engine that start-up calls: it starts with the first web view (WebEngineHost.h) and
// ends here.
#pragma once

#include "app/online/SWkeWebkit.h"

// The web-view engine: 1, the web-view control can be registered (the engine itself starts with the
// first view, and when it cannot, that view's loads fail).
int LoadWkeApi();
void wkeEnableHighDPISupport();
void wkeShutdown();
// The screen's DPI percent that the web-view control reads.
int& WebViewDpiPercent();
