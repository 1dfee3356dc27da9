// What the real main window shows when a folder or a web address cannot be opened: "View recovered
// files" of the result box where no file manager can start, or a link where no browser can, tells the
// user, with the folder or address shown to be copied, however late xdg-open finds that out. Pictures of
// that box in English and French at 100 and 150 %.
#include <QImage>
#include <QTimer>
#include <chrono>
#include <fstream>

#include "MainDlg.h"
#include "ProgramStart.h"
#include "UiResources.h"
#include "app/recovery/RecoveryController.h"
#include "app/recovery/RecoverySnapshot.h"
#include "app/ui/dialogs/DialogTestSupport.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "process/OpenUrl.h"
#include "window/UiThread.h"

using namespace SOUI;

namespace {

// The lines of a tip, in order.
std::vector<std::wstring> TipLines(SDlgBase* d) {
    std::vector<std::wstring> lines;
    SWindow* tip = d->FindChildByName(L"wnd_tip");
    for (int i = 0; tip && i < tip->GetChildrenCount(); ++i)
        lines.push_back(tip->GetChild(i)->GetWindowText().c_str());
    return lines;
}

class OpenFailureTest : public ProgramStartTest {
protected:
    void TearDown() override {
        setenv("PATH", path_.c_str(), 1);
        ShellTest::TearDown();
    }
    // A stand-in xdg-open that notes its argument in "started", waits until the test makes "release",
    // then fails as xdg-open does where no file manager can start.
    void LateFailingOpener() {
        const std::string bin = data_.Path() + "/bin", d = data_.Path();
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << d << "/started'\n"
                                         << "i=0; while [ ! -e '" << d << "/release' ] && [ $i -lt 600 ]; do "
                                         << "sleep 0.05; i=$((i+1)); done\n"
                                         << "echo 'xdg-open: no method available for opening' >&2\nexit 3\n";
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        setenv("PATH", (bin + ":" + path_).c_str(), 1);
    }
    // Pumps until `done` holds, at most a minute.
    static bool PumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < end) {
            PumpUiMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // Looks every few milliseconds for a tip the program opened on its own, hands it to `act` and closes
    // it, until `act` has run once.
    void WatchForTip(std::function<void(SDlgBase*)> act) {
        QTimer::singleShot(10, [this, act] {
            for (IDlgRecall* open : CDlgModalRegistry::Instance().GetDialogList()) {
                if (auto* tip = dynamic_cast<SDlgTipChina*>(open)) {
                    act(tip);
                    tip->EndDialog(kDlgOk);
                    return;
                }
            }
            WatchForTip(act);
        });
    }

    const std::string path_ = getenv("PATH") ? getenv("PATH") : "";
};

// "View recovered files" of the result box, and a link, each while xdg-open is still looking: the box
// and the call end at once, and the tip comes once xdg-open fails.
TEST_F(OpenFailureTest, AFolderOrLinkThatCannotBeOpenedIsShownToBeCopied) {
    const std::wstring english[2][2] = {{L"The folder could not be opened: no file manager could be started.",
                                         L"Copy the path below and open it in a file manager."},
                                        {L"The address could not be opened: no browser could be started.",
                                         L"Copy the address below and open it in a browser."}};
    for (const char* lang : {"English", "French"}) {
        for (int scale : {100, 150}) {
            SCOPED_TRACE(std::string(lang) + " " + std::to_string(scale));
            StartLikeTheProgram(lang);
            LateFailingOpener();
            GlobalUiResources globals;
            LoadGlobalUiResources(globals, L"default");
            CMainDlg* dlg = GetMainDlg();
            ASSERT_NE(dlg, nullptr);
            for (const bool folder : {true, false}) {
                for (const char* name : {"/started", "/release"})
                    std::filesystem::remove(data_.Path() + name);
                std::wstring target;
                if (folder) {
                    RecoverySnapshot s;
                    s.targetRoot = target = Utf8ToW((data_.Path() + "/Récupération 1").c_str()).c_str();
                    s.succeeded = 3;
                    s.bytesRecovered = 6144;
                    s.finished = true;
                    auto result = MakeRecoveryResultDialog(s, OpenRecoveryFolder);
                    // "View recovered files", once the box shows.
                    result->AddMessageHandler(win::WM_INITDIALOG, [](SDlgBase* d, win::WPARAM, win::LPARAM) {
                        QTimer::singleShot(0, [d] { Click(d, L"btn_ok"); });
                    });
                    EXPECT_EQ(result->DoModal(dlg->GetHwnd()), kDlgOk);
                } else {
                    target = L"https://www.product.example/data-recovery/help.html";
                    EXPECT_TRUE(OpenUrlInBrowser(target));
                }
                EXPECT_FALSE(std::filesystem::exists(data_.Path() + "/release"));
                ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(data_.Path() + "/started"); }));

                std::vector<std::wstring> lines;
                WatchForTip([&](SDlgBase* tip) {
                    lines = TipLines(tip);
                    // As on a screen at that scale.
                    const win::UINT dpi = static_cast<win::UINT>(96 * scale / 100);
                    win::SendMessageW(tip->GetHwnd(), win::WM_DPICHANGED, win::MAKEWPARAM(dpi, dpi), 0);
                    const QImage img = tip->RenderToImage();
                    EXPECT_FALSE(img.isNull());
                    img.save(QString::fromStdString(
                        std::string(CORVANE_TEST_OUT_DIR) + "/open_" + (folder ? "folder" : "address") +
                        "_failed_" + (lang[0] == 'E' ? "en" : "fr") + "_" + std::to_string(scale) + ".png"));
                });
                std::ofstream(data_.Path() + "/release").close();
                ASSERT_TRUE(PumpUntil([&] { return !lines.empty(); }));
                ASSERT_EQ(lines.size(), 3u);
                if (lang[0] == 'E') {
                    EXPECT_EQ(lines[0], english[folder ? 0 : 1][0]);
                    EXPECT_EQ(lines[1], english[folder ? 0 : 1][1]);
                }
                EXPECT_EQ(lines[2], target);
            }
            DestroyMainDlg();
            PumpUiMessages();
            app_.reset();
            setenv("PATH", path_.c_str(), 1);
        }
    }
}

}  // namespace
