// The main window: busy counter and its dots, the close that waits for the counter, hand-overs (not
// before start-up ends, not over the scan page, only scan codes from other processes), restart order,
// and the start-up and shut-down order of the whole program through its record.
#include <algorithm>
#include <chrono>

#include <QImage>
#include <QTimer>
#include <fstream>

#include "CommandLine.h"
#include "ConfigPath.h"
#include "ControlRegistration.h"
#include "Language.h"
#include "MainDlg.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "ProgramStart.h"
#include "ResourceTables.h"
#include "ShellFixture.h"
#include "Startup.h"
#include "settings/FileIni.h"
#include "soui/controls/STabCtrl.h"
#include "win/Window.h"
#include "window/SingleExe.h"
#include "window/UiThread.h"

using namespace SOUI;
using namespace win;

namespace {

// Matches a whole line anywhere in the record, whatever its position; StartupOrderTest checks the
// order itself. Lines from earlier steps count too, unless ShellTraceClear was called in between.
bool HasTrace(const std::string& line) {
    auto lines = ShellTraceLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Pending messages are handled first, because one of them may be what posts the quit. The quit is
// then removed from the queue, so a second call does not report the same one again.
bool TakeQuit() {
    PumpUiMessages();
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && msg.message == WM_QUIT;
}

// The record and the structure pointing to it live on this stack frame. That works because
// SendMessageW returns only after the window has handled the message; a posted message would
// arrive with dangling pointers.
LRESULT SendRecord(HWND to, int32_t code, const std::u16string& text, WPARAM sender = 0) {
    CopyDataPayload record;
    record.code = code;
    SetCopyDataText(&record, text);
    COPYDATASTRUCT cds = MakeCopyData536(&record);
    return SendMessageW(to, WM_COPYDATA, sender, reinterpret_cast<LPARAM>(&cds));
}

}  // namespace

class MainDlgTest : public ShellTest {
protected:
    // The application must exist before classes are registered on it, and the classes before the
    // window is made from them. The replaced ask function records each question and returns
    // answer_ at once, so no test waits on a dialog.
    void SetUp() override {
        ShellTest::SetUp();
        SetProcessArguments({L"Corvane"});
        MakeApp();
        RegisterProgramClasses(*app_, 1, 25);
        SetProgramThemeNames();
        dlg_ = GetMainDlg();
        ASSERT_NE(dlg_, nullptr);
        hwnd_ = dlg_->GetHwnd();
        dlg_->SetAskFunction([this](const CMainDlg::Question& q) {
            questions_.push_back(q);
            return answer_;
        });
    }
    // The window goes before the base class cleans up. TakeQuit then drops a quit that a test left
    // in the queue, which could otherwise end a message loop in a later test.
    void TearDown() override {
        DestroyMainDlg();
        TakeQuit();
        ShellTest::TearDown();
    }
    void FinishStartup() {
        // The caption posted 1165.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!dlg_->IsReady() && std::chrono::steady_clock::now() < end) PumpUiMessages();
        // A failed ASSERT inside a helper returns from the helper only; the test that called it
        // runs on, marked as failed.
        ASSERT_TRUE(dlg_->IsReady());
    }
    SStringW LabelText() { return dlg_->FindChildByName(L"txt_loading")->GetWindowText(true); }

    CMainDlg* dlg_ = nullptr;
    HWND hwnd_ = nullptr;
    // Read at the moment a question is asked, so a test can change it between two messages.
    int answer_ = kDlgOk;
    std::vector<CMainDlg::Question> questions_;
};

TEST_F(MainDlgTest, StartupEndsWithTheWindowShownTitledAndReady) {
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    FinishStartup();
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_EQ(GetWindowTextW(hwnd_), L"Delvora Data Recovery");
    EXPECT_EQ(GetClassNameW(hwnd_), L"ShellTestHost");
    EXPECT_EQ(dlg_->FindChildByName(L"text_title")->GetWindowText(true), L"Delvora Data Recovery");
    EXPECT_TRUE(dlg_->FindChildByName(L"home_btn_delete")->IsChecked());
}

TEST_F(MainDlgTest, BusyCountNestsAndTheDotsCycle) {
    FinishStartup();
    SWindow* overlay = dlg_->FindChildByName(L"wnd_padding_update");
    // WPARAM 1 counts up and 0 counts down. The second message carries no text and leaves the
    // first one's in place; the count is now 2, so the overlay outlives the first count-down.
    SendMessageW(hwnd_, BusyCount, 1, reinterpret_cast<LPARAM>(L"刷新"));
    SendMessageW(hwnd_, BusyCount, 1, 0);
    EXPECT_TRUE(overlay->IsVisible());
    EXPECT_TRUE(dlg_->GetRoot()->IsDisabled());
    EXPECT_EQ(LabelText(), L"刷新");  // the new text shows at once, not at the next tick
    SendMessageW(hwnd_, BusyCount, 0, 0);
    EXPECT_TRUE(overlay->IsVisible());
    // The dots run 1, 2, 3, 0 and then 1 again, so the fifth tick shows the wrap-around.
    const wchar_t* want[] = {L"刷新.", L"刷新..", L"刷新...", L"刷新", L"刷新."};
    for (const wchar_t* w : want) {
        // The tick is sent directly, so the test need not wait for the real timer.
        SendMessageW(hwnd_, WM_TIMER, kBusyTimerId, 0);
        EXPECT_EQ(LabelText(), w);
    }
    // Closing now only asks for the quit; the last count-down ends the loop.
    SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    // One count is still open: the request is noted, but WM_QUIT is held back until the count
    // reaches 0 below.
    EXPECT_TRUE(dlg_->IsQuitRequested());
    EXPECT_FALSE(TakeQuit());
    SendMessageW(hwnd_, BusyCount, 0, 0);
    EXPECT_FALSE(overlay->IsVisible());
    EXPECT_FALSE(dlg_->GetRoot()->IsDisabled());
    EXPECT_TRUE(TakeQuit());
    // A new cycle goes on from where the last stopped.
    SendMessageW(hwnd_, BusyCount, 1, 0);
    // The dots stood at one when the overlay went down, so this tick shows two. The label text is
    // kept as well, since this count-up brought none.
    SendMessageW(hwnd_, WM_TIMER, kBusyTimerId, 0);
    EXPECT_EQ(LabelText(), L"刷新..");
    // A text that ends in an ellipsis of either kind keeps it alone.
    for (const wchar_t* text : {L"Refreshing partition information…", L"刷新分区信息中..."}) {
        SendMessageW(hwnd_, BusyCount, 1, reinterpret_cast<LPARAM>(text));
        // Four ticks take the dots through their full cycle of 0 to 3, so a dot added in one phase
        // only would be noticed. The counts opened here are not closed; TearDown destroys the
        // window with the overlay still up.
        for (int tick = 0; tick < 4; ++tick) {
            SendMessageW(hwnd_, WM_TIMER, kBusyTimerId, 0);
            EXPECT_EQ(LabelText(), text);
        }
    }
}

// With no scan that found files there is nothing to remind of: the close quits without asking (the
// reminder itself is shown in the scan page's recovery tests).
TEST_F(MainDlgTest, CloseWithNothingFoundQuitsAtOnceWithoutAsking) {
    FinishStartup();
    // Should a question be asked after all, it would be recorded and answered with No, so the quit
    // below cannot come from a consenting answer.
    answer_ = kDlgNo;
    SendMessageW(hwnd_, WM_COMMAND, CMainDlg::kCommandClose, 0);
    EXPECT_TRUE(questions_.empty());
    EXPECT_TRUE(dlg_->IsQuitRequested());
    EXPECT_TRUE(TakeQuit());
    EXPECT_TRUE(IsWindow(hwnd_));  // never destroyed by the close itself
}

TEST_F(MainDlgTest, HandOversWaitForTheEndOfStartupAndTheHomePage) {
    // The result is 1 even though the request is dropped, so the sender cannot tell from it that
    // nothing was started. The drop shows only in the trace.
    EXPECT_EQ(SendRecord(hwnd_, kCopyDataScanFolder, u"/tmp/a"), 1);
    EXPECT_TRUE(HasTrace("hand-over dropped: not ready"));
    FinishStartup();
    // The space in the path checks that the text arrives in one piece.
    EXPECT_EQ(SendRecord(hwnd_, kCopyDataScanFolder, u"/tmp/a b"), 1);
    EXPECT_TRUE(HasTrace("hand-over 30001 /tmp/a b"));
    // A malformed record is refused.
    COPYDATASTRUCT bad{0, 100, nullptr};
    // The structure announces 100 bytes but has a null data pointer, so there is no record to
    // read.
    EXPECT_EQ(SendMessageW(hwnd_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&bad)), 0);
    auto* tab = dynamic_cast<STabCtrl*>(dlg_->FindChildByName(L"tab_main"));
    ASSERT_NE(tab, nullptr);
    tab->SetCurSel(1);
    // Cleared so that the checks below see only what the next record causes. Unlike the drop
    // during start-up, this refusal returns 0.
    ShellTraceClear();
    EXPECT_EQ(SendRecord(hwnd_, kCopyDataScanRecycleBin, u""), 0);
    EXPECT_TRUE(HasTrace("hand-over dropped: scan page shown"));
    EXPECT_FALSE(HasTrace("hand-over 30000"));
}

// A part handler that records every copy-data record reaching the caption's place in the chain.
struct Listener : ISCtrlPartHandler {
    using ISCtrlPartHandler::ISCtrlPartHandler;
    void OnInit() override {}
    // The record is valid only while the message is being handled, so the code is copied out of it
    // and no pointer is kept.
    void OnCopyData(HWND, LPARAM lp) override {
        codes.push_back(
            reinterpret_cast<const CopyDataPayload*>(reinterpret_cast<const COPYDATASTRUCT*>(lp)->lpData)
                ->code);
    }
    std::vector<int> codes;
};

TEST_F(MainDlgTest, RecordsOfOtherProcessesNeverReachTheInProcessHandlers) {
    FinishStartup();
    auto* bottom = dynamic_cast<SCtrlPart*>(dlg_->FindChildByName(L"part_bottom"));
    ASSERT_NE(bottom, nullptr);
    // The listener lives on the stack while the window holds a plain pointer to it, so it has to
    // be detached before the test returns; TearDown destroys the window only later.
    Listener listener(dlg_, bottom);
    bottom->SetHandler(&listener);
    // A message-only window is never shown; it serves here just as a sender handle to put into
    // WPARAM.
    HWND channel = CreateWindowExW(0, L"t", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr);
    // From here on, records whose WPARAM is this window count as coming from another process. The
    // other sends in this test pass 0 and stay in-process.
    dlg_->SetForeignSender(channel);
    EXPECT_EQ(SendRecord(hwnd_, kCopyDataAdvertStatus, u"", reinterpret_cast<WPARAM>(channel)), 0);
    EXPECT_EQ(SendRecord(hwnd_, 20000, u"", reinterpret_cast<WPARAM>(channel)), 0);
    EXPECT_TRUE(listener.codes.empty());
    // The scan code is accepted from the same foreign sender, so the two refusals above depend on
    // the code and not on the sender alone.
    EXPECT_EQ(SendRecord(hwnd_, kCopyDataScanRecycleBin, u"", reinterpret_cast<WPARAM>(channel)), 1);
    EXPECT_TRUE(HasTrace("hand-over 30000"));
    // From inside the process the same code goes down the chain.
    SendRecord(hwnd_, kCopyDataAdvertStatus, u"");
    // Comparing the whole list also shows that none of the three foreign records, the accepted one
    // included, got as far as this handler.
    EXPECT_EQ(listener.codes, std::vector<int>{kCopyDataAdvertStatus});
    bottom->SetHandler(nullptr);
    DestroyWindow(channel);
}

TEST_F(MainDlgTest, RestartReleasesTheInstanceBeforeTheNewProcessStarts) {
    FinishStartup();
    std::vector<std::string> calls;
    // The hooks are, in order, release, start, exit and retake. The last may be null here because
    // it is needed only when the start fails.
    dlg_->SetRestartHooks(
        CMainDlg::RestartHooks{[&] { calls.push_back("release"); },
                               [&] {
                                   calls.push_back("start");
                                   return true;
                               },
                               [&](int code) { calls.push_back("exit " + std::to_string(code)); }, nullptr});
    answer_ = kDlgNo;
    // The answer is No, so not even the release may run: the program stays the registered
    // instance.
    EXPECT_EQ(SendMessageW(hwnd_, RestartProgram, 0, 0), 0);
    EXPECT_TRUE(calls.empty());
    answer_ = kDlgOk;
    SendMessageW(hwnd_, RestartProgram, 0, 0);
    // The release has to come before the start, since a new process that finds the instance still
    // held takes itself for a second one and ends. The exact list also shows that the exit comes
    // last and with code 0.
    EXPECT_EQ(calls, (std::vector<std::string>{"release", "start", "exit 0"}));
    EXPECT_EQ(questions_.back().okText, L"重启客户端");
    // A new process that does not start leaves this one running as the instance.
    calls.clear();
    CMainDlg::RestartHooks failing{[&] { calls.push_back("release"); },
                                   [&] {
                                       calls.push_back("start");
                                       return false;
                                   },
                                   [&](int) { calls.push_back("exit"); }, [&] { calls.push_back("retake"); }};
    dlg_->SetRestartHooks(failing);
    EXPECT_EQ(SendMessageW(hwnd_, RestartProgram, 0, 0), 0);
    // A failed start must lead to retake and not to exit; otherwise the program would run on
    // without holding the instance, or end with nothing in its place.
    EXPECT_EQ(calls, (std::vector<std::string>{"release", "start", "retake"}));
}

TEST_F(MainDlgTest, CommandsAndScanRequests) {
    FinishStartup();
    // The maximise button maximises; the restore button then shows in its place.
    EventCmd maximise(dlg_->FindChildByName(L"btn_max"));
    dlg_->OnEvent(&maximise);
    // The size message is sent by hand: the swap of the two buttons follows WM_SIZE, so it also
    // covers a size change that does not come from the button.
    SendMessageW(hwnd_, WM_SIZE, SIZE_MAXIMIZED, 0);
    EXPECT_TRUE(dlg_->FindChildByName(L"btn_restore")->IsVisible());
    EXPECT_FALSE(dlg_->FindChildByName(L"btn_max")->IsVisible());
    SendMessageW(hwnd_, WM_SIZE, SIZE_RESTORED, 0);
    EXPECT_TRUE(dlg_->FindChildByName(L"btn_max")->IsVisible());
    // The same command hides a visible window and shows a hidden one, so sending it twice restores
    // the starting state.
    SendMessageW(hwnd_, WM_COMMAND, CMainDlg::kCommandShowOrHide, 0);
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    SendMessageW(hwnd_, WM_COMMAND, CMainDlg::kCommandShowOrHide, 0);
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    SendMessageW(hwnd_, WM_COMMAND, CMainDlg::kCommandHide, 0);
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    ShellTraceClear();
    int location = 0;
    SendMessageW(hwnd_, StartScanFromHome, reinterpret_cast<WPARAM>(&location), 0);
    EXPECT_TRUE(ShellTraceLines().empty());
    // Without a tile selected the user is asked for one.
    SendMessageW(hwnd_, StartScanFromHome, 0, 5);
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(questions_.empty());
    EXPECT_EQ(questions_.back().lines[0], L"请选择一个扫描设备！");
    EXPECT_EQ(SendMessageW(hwnd_, Ping, 1, 2), 0);
    // The caption's close button closes like the window's close.
    EventCmd click(dlg_->FindChildByName(L"btn_close"));
    EXPECT_TRUE(dlg_->OnEvent(&click));
    EXPECT_TRUE(dlg_->IsQuitRequested());
    // The handled click must not climb on to the parent windows.
    EXPECT_FALSE(click.bubbleUp);
}

// The whole program in this process: its steps in order, from the first to the exit code.
class StartupOrderTest : public ShellTest {};

TEST_F(StartupOrderTest, StartupAndShutdownRunInOrder) {
    SetProcessArguments({L"Corvane"});
    StartupConfig config;
    config.resourceFolders = {Utf8ToW(ShellTestResources()), Utf8ToW(CORVANE_SOUI_SYSRES_DIR)};
    // CorvaneMain blocks until its message loop has ended, so this callback is the test's way to
    // reach the window while the program runs.
    config.onMainWindow = [](CMainDlg* dlg) {
        dlg->SetAskFunction([](const CMainDlg::Question&) { return kDlgOk; });
        // The user closes the window once start-up has ended.
        auto* timer = new QTimer();
        // Checks every 10 ms and does nothing until start-up has ended, so that the close meets a
        // window that is ready.
        QObject::connect(timer, &QTimer::timeout, [timer, dlg] {
            if (!dlg->IsReady()) return;
            // Posted rather than sent, so the program's own message loop handles the close, not
            // this timer callback.
            PostMessageW(dlg->GetHwnd(), WM_CLOSE, 0, 0);
            // The timer is still emitting its signal, so it is not deleted on the spot; stopping
            // it prevents a second close before the deferred deletion takes place.
            timer->deleteLater();
            timer->stop();
        });
        timer->start(10);
    };
    EXPECT_EQ(CorvaneMain(config), 0);
    const std::vector<std::string> want = {"crash catcher",         "application",
                                           "register mclistviewex", "register part",
                                           "register qrcode",       "web view",
                                           "register wkeWebkit",    "register comboboxEx",
                                           "real-window handler",   "tooltip factory",
                                           "system resources",      "program resources",
                                           "language English",      "theme names",
                                           "global resources",      "first instance",
                                           "caption init",          "main window init",
                                           "main window ready",     "quit requested",
                                           "message loop ended",    "office preview ended",
                                           "global resources released",
                                           "font removed",          "application deleted",
                                           "web view shut down",    "exit 0"};
    auto lines = ShellTraceLines();
    auto at = lines.begin();
    for (const auto& step : want) {
        // The search goes on from just behind the previous hit. Other lines may therefore stand
        // between two steps, but a step that was recorded too early is not found any more and
        // fails the test.
        auto found = std::find(at, lines.end(), step);
        ASSERT_NE(found, lines.end()) << "missing or out of order: " << step;
        at = found + 1;
    }
}

TEST_F(StartupOrderTest, ASecondInstanceEndsWithZeroWithoutAWindow) {
    CSingleExe first(kInstanceMutexName, kMainWindowClass, kMainWindowTitle);
    // The lock is held until the end of the test, so CorvaneMain finds the instance name already
    // taken.
    ASSERT_TRUE(first.Lock());
    SetProcessArguments({L"Corvane"});
    StartupConfig config;
    config.resourceFolders = {Utf8ToW(ShellTestResources()), Utf8ToW(CORVANE_SOUI_SYSRES_DIR)};
    bool windowMade = false;
    config.onMainWindow = [&](CMainDlg*) { windowMade = true; };
    EXPECT_EQ(CorvaneMain(config), 0);
    EXPECT_FALSE(windowMade);
    EXPECT_TRUE(HasTrace("second instance"));
    // The command line holds only the program name, so there is no action to pass to the first
    // instance.
    EXPECT_FALSE(HasTrace("action handed over"));
}

// Pictures of the real main window with the busy overlay up, in Chinese and English at 100 and 200 %.
class MainDlgPictureTest : public ProgramStartTest {};

TEST_F(MainDlgPictureTest, BusyOverlayOverTheRealWindow) {
    for (const char* lang : {"Simplified", "English"}) {
        for (int scale : {100, 200}) {
            StartLikeTheProgram(lang);
            {
                // The inner block ends the life of the global resources before app_ is reset
                // below.
                GlobalUiResources globals;
                LoadGlobalUiResources(globals, L"default");
                CMainDlg* dlg = GetMainDlg();
                ASSERT_NE(dlg, nullptr);
                dlg->SetScale(scale);
                // The sender hands over its text translated, as the program's callers do.
                const SStringW busyText = app_->tr(L"刷新分区信息中…", L"text");
                SendMessageW(dlg->GetHwnd(), BusyCount, 1, reinterpret_cast<LPARAM>(busyText.c_str()));
                SendMessageW(dlg->GetHwnd(), WM_TIMER, kBusyTimerId, 0);
                QImage img = dlg->RenderToImage();
                // The width grows with the scale: 1214 at 100 % and 1214 * 200 / 100 = 2428 at 200
                // %.
                EXPECT_EQ(img.width(), 1214 * scale / 100);
                img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/main_window_busy_" +
                                                (lang[0] == 'S' ? "zh" : "en") + "_" + std::to_string(scale) +
                                                ".png"));
                DestroyMainDlg();
            }
            // Clears a quit left in the queue, so that the next round starts without one.
            TakeQuit();
            app_.reset();
        }
    }
}
