// The private messages of the main window.
#pragma once

#include "win/Types.h"

enum MainDlgMessage : win::UINT {
    ActivateAndRunAction = 1165,  // end of start-up: show, become ready, replay the own action
    StartScanFromHome = 2024,     // wParam: a ScanLocation, 0: the selected tile; lParam: a ScanTargetKind
    BusyCount = 2025,             // wParam kBusyUp or kBusyDown; lParam: a text or 0
    Ping = 41024,
    RestartProgram = 41025,
};

// BusyCount's wParam: the busy overlay counts up (any value but kBusyDown) or down.
constexpr win::WPARAM kBusyUp = 1;
constexpr win::WPARAM kBusyDown = 0;

// The busy overlay's text timer.
constexpr win::UINT_PTR kBusyTimerId = 1000;
constexpr win::UINT kBusyTimerPeriodMs = 1000;
// Posted to the main window by the home page's listing of places once it is in.
constexpr win::UINT kPlacesListedMessage = win::WM_USER + 0x7B2;
// Posted to the main window by the worker that looks up the volume of a folder to scan.
constexpr win::UINT kFolderLookedUpMessage = win::WM_USER + 0x7B3;
// The home page lists its places again while one of them does not answer.
constexpr win::UINT_PTR kRelistPlacesTimerId = 1001;
constexpr win::UINT kRelistPlacesPeriodMs = 2000;
