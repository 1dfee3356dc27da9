// What the scan page's threads tell the main window: one message, posted to the window that hosts the
// page, whose wParam is either the engine's notification code or one of the page's own codes.
#pragma once

#include "win/Types.h"

constexpr win::UINT ScanNotifyMessage = 0xB421;

// The page's own codes; 0 (Finished) and 1 (StartFailed) are the engine's.
enum ScanPageNotify : win::WPARAM {
    PreviewChanged = 0x2001,        // the tick thread has something new to show
    SearchFinished = 0x2002,        // the search service published results
    HideSearchTypePopup = 0x2003,   // the search box lost the focus
    SaveProgressFinished = 0x2004,  // lParam 1 saved, 0 failed
    ScanSettled = 0x2005,           // the finished run's results have all been taken in
    StagesBegin = 0x2006,           // the engine starts its post-scan stages
    StageText = 0x2007,             // the engine starts one post-scan stage
    StagesEnd = 0x2008,             // the post-scan stages are over
    ScanPrepared = 0x2009,          // a start's look at its device and saves is in
};
