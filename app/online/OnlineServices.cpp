/*
 * Answers start-up's engine calls; only shutdown reaches the engine host.
 */
#include "OnlineServices.h"

#include "app/online/WebEngineHost.h"

int LoadWkeApi() {
    return 1;
}

void wkeEnableHighDPISupport() {}

void wkeShutdown() {
    webengine::ShutdownWebEngine();
}

// Callers write the percent through the returned reference.
int& WebViewDpiPercent() {
    static int percent = 100;
    return percent;
}
