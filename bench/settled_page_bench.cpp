// What the real main window's UI thread spends while nothing moves on screen, over the same time each:
// the home page (the reference), a scan page whose scan has settled with its "scan complete" dialog
// open, and the same page once the dialog is closed. bench/settled_page_vs_home.sh runs it on a virtual
// X display.
//   settled_page_bench IMAGE [SECONDS]
#include <sys/resource.h>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include "BuildResourceDirs.h"
#include "MainDlg.h"
#include "ProgramFolders.h"
#include "Startup.h"
#include "app/scan/PageScanView.h"
#include "app/scan/ScanFinishDialog.h"
#include "app/scan/ScanTips.h"
#include "app/scan/ScanTreeController.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "soui/SUtil.h"
#include "text/TextConvert.h"
#include "win/Window.h"

using namespace win;

namespace {

// CPU time of the calling thread, and of the whole process, in milliseconds.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Span {
    double thread = 0, process = 0;
};

// Runs `then` with the CPU time spent over `ms` milliseconds of the event loop, after a quiet second that
// lets what the last step started end first.
void Measure(int ms, std::function<void(Span)> then) {
    QTimer::singleShot(1000, [ms, then = std::move(then)] {
        const Span start{ThreadCpuMs(), ProcessCpuMs()};
        QTimer::singleShot(ms, [start, then] {
            then({ThreadCpuMs() - start.thread, ProcessCpuMs() - start.process});
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: settled_page_bench IMAGE [SECONDS]\n");
        return 2;
    }
    const int ms = (argc > 2 ? std::atoi(argv[2]) : 10) * 1000;
    const ProgramFolders folders;
    if (!folders.Made()) return 1;
    QGuiApplication qapp(argc, argv);

    StartupConfig config;
    for (const char* dir : {CORVANE_RESOURCE_DIRS}) config.resourceFolders.push_back(SOUI::Utf8ToW(dir));
    ScanLocation image;
    image.m_nKind = kLocationImage;
    image.m_strDesc = Utf8ToWideString(argv[1]);
    Span home, dialog, settled;
    uint64_t files = 0;
    bool done = false;
    config.onMainWindow = [&](CMainDlg* dlg) {
        SetScanTipAnswerer([](const ScanTip&) { return 2; });
        ScanTreeController* controller = dlg->GetScanPage()->GetController();
        controller->SetDialogs({nullptr, [&](const ScanFinishInfo& info) {
                                    // The program's own dialog, measured while it is open, then closed as
                                    // the user closes it.
                                    files = info.m_nFoundFiles;
                                    SScanFinishDialog box;
                                    Measure(ms, [&](Span s) {
                                        dialog = s;
                                        box.EndDialog(SOUI::kDlgNo);
                                        Measure(ms, [&](Span s2) {
                                            settled = s2;
                                            done = true;
                                            PostQuitMessage(0);
                                        });
                                    });
                                    return box.ShowModal(info);
                                }});
        // The home page first, as the program starts; then the image is scanned as from the home page.
        Measure(ms, [&, dlg](Span s) {
            home = s;
            SendMessageW(dlg->GetHwnd(), StartScanFromHome, reinterpret_cast<WPARAM>(&image), 1);
        });
    };
    CorvaneMain(config);
    if (!done) {
        std::fprintf(stderr, "the scan did not settle\n");
        return 1;
    }
    std::printf("seconds %d\nfiles %llu\n", ms / 1000, static_cast<unsigned long long>(files));
    std::printf("home_ui_ms %.1f\nhome_process_ms %.1f\n", home.thread, home.process);
    std::printf("dialog_ui_ms %.1f\ndialog_process_ms %.1f\n", dialog.thread, dialog.process);
    std::printf("settled_ui_ms %.1f\nsettled_process_ms %.1f\n", settled.thread, settled.process);
    return 0;
}
