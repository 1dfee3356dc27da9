#pragma once
// The scan page's handler, one of the main window's page handlers: it owns the scan controller,
// remembers the place and the wanted path of the current scan, answers the page's own buttons and passes
// what it does not handle to the filter bar and the path title bar. It is also where the main window
// hands a place to scan.

#include <functional>
#include <memory>
#include <string>

#include "app/ui/dialogs/PageHandlerBase.h"
#include "location/ScanLocation.h"

// The controller and the parts it drives reach the engine; the shell, which holds the page, does not.
class ScanTreeController;
struct ScanPageParts;
struct RecoverySource;

class PageScanView : public CPageHandlerBase, public IScanLocationTarget {
public:
    // Makes the parts each new controller drives (the program's own by default).
    using PartsFactory = std::function<ScanPageParts()>;

    explicit PageScanView(PartsFactory makeParts = {});
    // Deletes the controller without detaching it: its destruction still ends its threads.
    ~PageScanView() override;

    // A new controller for the page root ("page_scan"), replacing an earlier one.
    void Init(SOUI::SWindow* root) override;
    void Uninit() override;
    bool OnEvent(SOUI::EventArgs* e) override;
    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result, win::DWORD mapId) override;

    // Remembers the place and the path, then starts the scan; false without a controller.
    bool StartPageScan(const ScanLocation& location, ScanTargetKind scanMode, const std::wstring& wantedPath);
    bool StartScan(const ScanLocation& location, ScanTargetKind scanMode,
                   const std::wstring& wantedPath) override {
        return StartPageScan(location, scanMode, wantedPath);
    }
    // "btn_tohome": a settled scan shows the scan-finished dialog; any other asks whether to save the
    // progress first. Going home stops the scan and shows the home page.
    void LeaveScanPage();
    // Stops a scan that is running or being prepared (the window is closing); nothing when none is.
    void StopRunningScan();
    // Whether a scan found files that no recovery has been started for (ScanTreeController).
    bool HasUnrecoveredResults() const;

    ScanTreeController* GetController() const { return m_pController.get(); }
    void SetPartsFactory(PartsFactory makeParts) { m_makeParts = std::move(makeParts); }
    // What the page's recoveries take from the program around it (the settings file, the usage event);
    // kept for every controller the page makes.
    void SetRecoveryBase(const RecoverySource& base);

private:
    bool IsInPage(SOUI::SWindow* w) const;
    void GoHome();

    std::unique_ptr<ScanTreeController> m_pController;
    ScanLocation m_location;
    std::wstring m_strWantedPath;
    PartsFactory m_makeParts;
    std::unique_ptr<RecoverySource> m_recoveryBase;
};
