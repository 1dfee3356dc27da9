// A whole scan of an image through the scan page of the real main window (offscreen): the time from
// the start to the settled run, and the UI thread's time per refresh of the page (the tick thread's
// refreshes and the page's timer). bench/scan_page_vs_driver.sh runs it against the scan driver on
// the same image.
//   scan_page_bench IMAGE
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BuildResourceDirs.h"
#include "MainDlg.h"
#include "ProgramFolders.h"
#include "Startup.h"
#include "app/scan/PageScanView.h"
#include "app/scan/ScanNotify.h"
#include "app/scan/ScanTips.h"
#include "app/scan/ScanTreeController.h"
#include "soui/SUtil.h"
#include "text/TextConvert.h"
#include "win/Window.h"

using namespace win;
using Clock = std::chrono::steady_clock;

namespace {

// The scan page, timing what the UI thread spends on each refresh.
class TimedScanPage : public PageScanView {
public:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                              DWORD mapId) override {
        const bool refresh = (msg == ScanNotifyMessage && wp == PreviewChanged) || msg == WM_TIMER;
        const auto start = Clock::now();
        const bool handled = PageScanView::ProcessWindowMessage(hwnd, msg, wp, lp, result, mapId);
        if (refresh)
            refreshes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return handled;
    }
    std::vector<double> refreshes;  // milliseconds
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_page_bench IMAGE\n");
        return 2;
    }
    const ProgramFolders folders;
    if (!folders.Made()) return 1;
    QGuiApplication qapp(argc, argv);

    StartupConfig config;
    for (const char* dir : {CORVANE_RESOURCE_DIRS}) config.resourceFolders.push_back(SOUI::Utf8ToW(dir));
    const auto page = std::make_shared<TimedScanPage>();
    Clock::time_point started, settled;
    uint64_t files = 0;
    bool ok = false;
    config.onMainWindow = [&](CMainDlg* dlg) {
        SetScanTipAnswerer([](const ScanTip&) { return 2; });
        dlg->GetScanPage()->Uninit();
        dlg->SetPageHandlers(page, nullptr);
        dlg->SetScanTarget(page);
        page->Init(dlg->FindChildByID(65627));
        page->GetController()->SetDialogs({nullptr, [&](const ScanFinishInfo& info) {
                                               settled = Clock::now();
                                               files = info.m_nFoundFiles;
                                               ok = true;
                                               PostQuitMessage(0);
                                               return 2;
                                           }});
        ScanLocation image;
        image.m_nKind = kLocationImage;
        image.m_strDesc = Utf8ToWideString(argv[1]);
        started = Clock::now();
        if (!page->StartPageScan(image, ScanTargetKind::Deep, L"")) PostQuitMessage(1);
    };
    CorvaneMain(config);
    if (!ok) {
        std::fprintf(stderr, "the scan did not settle\n");
        return 1;
    }
    std::vector<double> r = page->refreshes;
    std::sort(r.begin(), r.end());
    const auto at = [&](double q) {
        return r.empty() ? 0.0 : r[std::min(r.size() - 1, size_t(q * r.size()))];
    };
    double sum = 0;
    for (const double t : r) sum += t;
    std::printf(
        "page_seconds %.3f\nfiles %llu\nrefreshes %zu\nrefresh_mean_ms %.3f\nrefresh_p50_ms %.3f\n"
        "refresh_p95_ms %.3f\nrefresh_max_ms %.3f\n",
        std::chrono::duration<double>(settled - started).count(), static_cast<unsigned long long>(files),
        r.size(), r.empty() ? 0.0 : sum / r.size(), at(0.5), at(0.95), r.empty() ? 0.0 : r.back());
    return 0;
}
