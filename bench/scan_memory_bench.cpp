// The program's memory over scans of one image through the scan page of the real main window
// (offscreen): resident memory before the first scan, once each scan has settled, and once the user has
// left it for the home page, over several scans in one session. bench/scan_memory_vs_driver.sh runs it
// against the scan driver on the same image.
//   scan_memory_bench IMAGE [SCANS]
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BuildResourceDirs.h"
#include "MainDlg.h"
#include "ProgramFolders.h"
#include "Startup.h"
#include "app/scan/PageScanView.h"
#include "app/scan/ScanFinishDialog.h"
#include "app/scan/ScanTips.h"
#include "app/scan/ScanTreeController.h"
#include "soui/SUtil.h"
#include "text/TextConvert.h"
#include "win/Window.h"

using namespace win;

namespace {

// Resident memory of this process, KiB.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Round {
    uint64_t files = 0;
    long settledKiB = 0, leftKiB = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_memory_bench IMAGE [SCANS]\n");
        return 2;
    }
    const int scans = argc > 2 ? std::atoi(argv[2]) : 3;
    const ProgramFolders folders;
    if (!folders.Made()) return 1;
    QGuiApplication qapp(argc, argv);

    StartupConfig config;
    for (const char* dir : {CORVANE_RESOURCE_DIRS}) config.resourceFolders.push_back(SOUI::Utf8ToW(dir));
    const auto page = std::make_shared<PageScanView>();
    ScanLocation image;
    image.m_nKind = kLocationImage;
    image.m_strDesc = Utf8ToWideString(argv[1]);
    long beforeKiB = 0;
    std::vector<Round> rounds;
    bool failed = false;
    std::function<void()> startNext;
    // Once the engine has given the scan's memory back (or at once when nothing is left to give).
    std::function<void()> whenLeft = [&] {
        ScanTreeController* controller = page->GetController();
        if (controller->GetEngine().IsRunning() || controller->GetEngine().GetView().GetPartCount() != 0) {
            QTimer::singleShot(50, whenLeft);
            return;
        }
        rounds.back().leftKiB = ResidentKiB();
        if (int(rounds.size()) < scans)
            startNext();
        else
            PostQuitMessage(0);
    };
    config.onMainWindow = [&](CMainDlg* dlg) {
        SetScanTipAnswerer([](const ScanTip&) { return 2; });
        dlg->GetScanPage()->Uninit();
        dlg->SetPageHandlers(page, nullptr);
        dlg->SetScanTarget(page);
        page->Init(dlg->FindChildByID(65627));
        page->GetController()->SetDialogs({nullptr, [&](const ScanFinishInfo& info) {
                                               if (info.m_nMode == ScanFinishInfo::kLeaving)
                                                   return int(SScanFinishDialog::kBackHome);
                                               rounds.push_back({info.m_nFoundFiles, ResidentKiB(), 0});
                                               // Left as the user leaves: the home button, once settled.
                                               QTimer::singleShot(0, [&] {
                                                   page->LeaveScanPage();
                                                   whenLeft();
                                               });
                                               return 2;
                                           }});
        startNext = [&] {
            if (!page->StartPageScan(image, ScanTargetKind::Deep, L"")) {
                failed = true;
                PostQuitMessage(1);
            }
        };
        beforeKiB = ResidentKiB();
        startNext();
    };
    CorvaneMain(config);
    if (failed || int(rounds.size()) != scans) {
        std::fprintf(stderr, "the scans did not settle\n");
        return 1;
    }
    std::printf("before_kib %ld\n", beforeKiB);
    for (size_t i = 0; i < rounds.size(); ++i)
        std::printf("scan %zu files %llu settled_kib %ld left_kib %ld\n", i + 1,
                    static_cast<unsigned long long>(rounds[i].files), rounds[i].settledKiB,
                    rounds[i].leftKiB);
    return 0;
}
