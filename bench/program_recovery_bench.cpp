// The program's recovery of every file of an image, as a user runs it: the image scanned on the scan page
// of the real main window (offscreen), every partition's root checked, and Recover with the target folder
// given, through the progress dialog to the result. It prints the recovery's wall time, the processor time
// of the whole process and of the window's thread over it, and what the run counted.
// bench/program_recovery_vs_export.sh runs it against the scan driver's export of the same volume.
//   program_recovery_bench IMAGE TARGET_FOLDER
#include <sys/resource.h>

#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "BuildResourceDirs.h"
#include "MainDlg.h"
#include "ProgramFolders.h"
#include "Startup.h"
#include "app/recovery/RecoverySnapshot.h"
#include "app/recovery/RecoverySource.h"
#include "app/scan/PageScanView.h"
#include "app/scan/ScanTips.h"
#include "app/scan/ScanTreeController.h"
#include "belkor/ScanView.h"
#include "soui/SUtil.h"
#include "text/TextConvert.h"
#include "win/Window.h"

using namespace win;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}
double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}
double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: program_recovery_bench IMAGE TARGET_FOLDER\n");
        return 2;
    }
    const std::string target = argv[2];
    const ProgramFolders folders;
    if (!folders.Made()) return 1;
    QGuiApplication qapp(argc, argv);

    StartupConfig config;
    for (const char* dir : {CORVANE_RESOURCE_DIRS}) config.resourceFolders.push_back(SOUI::Utf8ToW(dir));
    const auto page = std::make_shared<PageScanView>();
    double wall = 0, cpu = 0, windowCpu = 0;
    uint64_t recovered = 0, failed = 0;
    bool scanned = false, ended = false;
    config.onMainWindow = [&](CMainDlg* dlg) {
        SetScanTipAnswerer([](const ScanTip&) { return 2; });
        dlg->GetScanPage()->Uninit();
        dlg->SetPageHandlers(page, nullptr);
        dlg->SetScanTarget(page);
        page->Init(dlg->FindChildByID(65627));
        RecoverySource base;
        base.chooseTarget = [&](HWND, const SaveTargetRequest&) { return target; };
        base.showResult = [&](const RecoverySnapshot& snapshot) {
            recovered = snapshot.succeeded;
            failed = snapshot.failed;
            ended = true;
        };
        page->SetRecoveryBase(base);
        // Once the scan has settled, from the event loop (as the Recover button would): every root checked,
        // then the recovery, timed.
        const auto recover = [&] {
            IScanView& view = *page->GetController()->GetScanView();
            for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
                PartBrief brief;
                if (view.GetPartBrief(part, brief)) view.SetNodeChecked(part, brief.rootId, true);
            }
            const auto started = Clock::now();
            const double cpu0 = ProcessCpu(), thread0 = ThreadCpu();
            page->GetController()->RecoverChecked();
            wall = std::chrono::duration<double>(Clock::now() - started).count();
            cpu = ProcessCpu() - cpu0;
            windowCpu = ThreadCpu() - thread0;
            PostQuitMessage(0);
        };
        page->GetController()->SetDialogs({nullptr, [&, recover](const ScanFinishInfo&) {
                                               scanned = true;
                                               QTimer::singleShot(0, recover);
                                               return 2;
                                           }});
        ScanLocation image;
        image.m_nKind = kLocationImage;
        image.m_strDesc = Utf8ToWideString(argv[1]);
        if (!page->StartPageScan(image, ScanTargetKind::Deleted, L"")) PostQuitMessage(1);
    };
    CorvaneMain(config);
    if (!scanned || !ended) {
        std::fprintf(stderr, "the %s did not end\n", scanned ? "recovery" : "scan");
        return 1;
    }
    std::printf(
        "recovery_seconds %.3f\ncpu_seconds %.3f\nwindow_thread_cpu_seconds %.3f\nrecovered %llu\nfailed "
        "%llu\n",
        wall, cpu, windowCpu, static_cast<unsigned long long>(recovered),
        static_cast<unsigned long long>(failed));
    return 0;
}
