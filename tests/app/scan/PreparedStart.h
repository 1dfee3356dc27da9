// A start's worker hands its answer to the window that hosts the page; a controller without one (a test's
// own) is handed the answer here, once it is in.
#pragma once

#include <chrono>
#include <thread>

#include "app/scan/ScanNotify.h"
#include "app/scan/ScanTreeController.h"

inline bool AwaitPreparedStart(ScanTreeController& controller,
                               std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (controller.IsPreparing()) {
        if (std::chrono::steady_clock::now() > end) return false;
        controller.OnScanNotify(ScanPrepared, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
