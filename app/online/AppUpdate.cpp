/*
 * Starts the separate updater program and holds the caller in a nested message loop until the
 * updater answers or ends. The constructor collects the versions, force flag and paths;
 * LaunchUpdater decides by them and by the stored reminder time, opens the message socket, passes
 * everything on as options and hands over to WaitForUpdater. There a timer polls both socket and
 * process, while OnUpdaterMessage writes the outcome to result_ and clears waiting_, the two
 * fields that join the message callback with the loop.
 */
#include "app/online/AppUpdate.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/account/AccountComponent.h"
#include "app/online/update/UpdateMessages.h"
#include "app/online/update/UpdateVersion.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "cmdline/CmdLineParse.h"
#include "process/ChildProcess.h"
#include "settings/FileIni.h"
#include "soui/SApplication.h"
#include "text/TextBuf.h"
#include "text/TextConvert.h"
#include "win/ForeignWindows.h"
#include "win/MessageLoop.h"
#include "win/Window.h"

namespace {

constexpr win::UINT_PTR kWaitTimer = 100;
constexpr win::UINT kWaitTickMs = 10;
// Seven days less one tick, in FILETIME units (100 ns).
constexpr int64_t kRemindInterval = 6047999999999;

// Now as a FILETIME value: 100-ns units since 1601-01-01 UTC.
int64_t FileTimeNow() {
    using namespace std::chrono;
    // The seconds from 1601 to 1970, 11644473600, times ten million; one second after the Unix
    // epoch therefore gives 116444736010000000.
    constexpr int64_t kUnixEpoch = 116444736000000000;
    return kUnixEpoch + duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

// The error code overload does not throw for a link that cannot be read; the path is then empty.
std::wstring RunningProgramPath() {
    std::error_code ec;
    return Utf8ToWideString(std::filesystem::read_symlink("/proc/self/exe", ec).string());
}

}  // namespace

CBLLAppUpdate::CBLLAppUpdate() : programPath_(RunningProgramPath()) {
    AccountComponent& account = GetAccountComponent();
    if (AccountResourceService* resources = account.Resources()) {
        onlineVersion_ = resources->GetOnlineVersion();
        // A missing text counts as "0", and only a number that parses to exactly 1 sets the flag.
        force_ = std::wcstol(resources->GetText(L"ForceUpdate").value_or(L"0").c_str(), nullptr, 10) == 1;
    }
    if (AccountProductService* product = account.Product()) {
        currentVersion_ = product->GetIdentityText(kIdentityVersion);
        versionInfo_ = product->GetIdentityText(kIdentityModuleId);
        settingsPath_ = product->GetIdentityText(kIdentitySettingsPath);
    }
}

CBLLAppUpdate::~CBLLAppUpdate() = default;

// The distance is taken in both directions, so a stored time far in the future, left by a clock
// since set back, cannot silence the reminder for good. Exactly seven days, 6048000000000 units,
// is one more than the interval and already counts as due.
bool CBLLAppUpdate::ShouldRemind() const {
    CFileIni ini;
    ini.SetFile(settingsPath_.c_str());
    ini.SetSection(L"APP");
    const int64_t last = ini.GetLastTipUpdateTime();
    if (last == 0) return true;
    const int64_t now = FileTimeNow();
    return (now > last ? now - last : last - now) > kRemindInterval;
}

// Zero is the value ShouldRemind takes for "never noted", so a reset makes the next check due at
// once.
void CBLLAppUpdate::SetRemindTime(bool reset) {
    CFileIni ini;
    ini.SetFile(settingsPath_.c_str());
    ini.SetSection(L"APP");
    ini.SetLastTipUpdateTime(reset ? 0 : FileTimeNow());
}

// Runs inside the socket poll of the waiting loop. Installing and done only clear waiting_; the
// tick that polled then quits the loop. The reminder messages leave the wait going, and the value
// returned is the answer to the updater.
int32_t CBLLAppUpdate::OnUpdaterMessage(int32_t wParam, int32_t lParam) {
    switch (wParam) {
        case kUpdaterInstalling:
        case kUpdaterDone:
            result_ = wParam == kUpdaterInstalling;
            waiting_ = false;
            return 0;
        case kUpdaterSetRemind:
            SetRemindTime(lParam == kRemindReset);
            return 0;
        case kUpdaterAskRemind:
            return ShouldRemind() ? 1 : 0;
        default:
            return 0;
    }
}

bool CBLLAppUpdate::LaunchUpdater(win::HWND owner, const std::wstring& base, int force, int remind) {
    const bool newer = IsNewerVersion(onlineVersion_, currentVersion_);
    // Only a caller that passes remind is held back by the reminder time; the menu's request can
    // go on without it.
    if (newer && remind && !ShouldRemind()) return false;
    if (!newer && force != 1) return false;
    result_ = false;

    UpdateMessageServer messages;
    // The socket has to be open before the launch, because its path goes to the updater as an
    // option. When it cannot be opened nothing is launched, and the failure box below appears with
    // kFailed.
    const bool listening = messages.Open();
    CCmdLineParse options;
    options.SetValue(L"/company", company_.c_str());
    options.SetValue(L"/urlbasemain", base.c_str());
    options.SetValue(L"/verinfo", versionInfo_.c_str());
    options.SetValue(L"/olver", onlineVersion_.c_str());
    options.SetValue(L"/curver", currentVersion_.c_str());
    options.SetValue(L"/appfile", programPath_.c_str());
    options.SetValue(L"/inipath", settingsPath_.c_str());
    options.SetValue(L"/ppid", std::to_wstring(getpid()).c_str());
    options.SetValue(L"/msghandle", Utf8ToWideString(messages.Path()).c_str());
    options.SetValue(L"/wndhandle", std::to_wstring(reinterpret_cast<uintptr_t>(owner)).c_str());
    // The || is evaluated before the conditional, so either the account's flag or the caller's
    // force yields "1".
    options.SetValue(L"/force", force_ || force == 1 ? L"1" : L"0");
    options.SetValue(L"/oversea", oversea_ ? L"1" : L"0");

    // The updater installed with the program; never a copy from a folder the user's files live in.
    const std::filesystem::path programFolder = std::filesystem::path(WideToUtf8(programPath_)).parent_path();
    CChildProcess updater;
    updater.SetEndWait(std::chrono::milliseconds(0));
    const int started = listening ? updater.Launch(Utf8ToWideString((programFolder / kUpdaterName).string()),
                                                   options.BuildArgumentVector())
                                  : CChildProcess::kFailed;
    if (started != CChildProcess::kStarted) {
        using namespace SOUI;
        SApplication* app = SApplication::getSingletonPtr();
        // Without an application object the texts are shown untranslated.
        const SStringW format =
            app ? app->tr(L"Error:无法启动更新器,%d", L"text") : L"Error:无法启动更新器,%d";
        const std::wstring text = FormatWString(format.c_str(), started);
        SDlgTipChina(app ? app->tr(L"提示", L"text") : L"提示", app ? app->tr(L"确定", L"text") : L"确定",
                     L"")
            .AddTextLine(text)
            .DoModal(owner);
        return false;
    }
    return WaitForUpdater(owner, updater, messages);
}

bool CBLLAppUpdate::WaitForUpdater(win::HWND owner, CChildProcess& updater, UpdateMessageServer& messages) {
    win::MessageLoop loop;
    waiting_ = true;
    // The updater's boxes are its own windows: they are kept over the owner as the program's dialogs are.
    win::ForeignDialogPlacer boxes(owner, updater.Pid());
    auto tick = [&] {
        boxes.Follow();
        // This may clear waiting_ through OnUpdaterMessage, in which case the process is not
        // looked at any more and the loop quits in this same tick.
        messages.Poll([this](int32_t w, int32_t l) { return OnUpdaterMessage(w, l); });
        uint32_t code = 0;
        if (waiting_ && updater.Poll(&code)) {
            // The updater may have sent its answer and ended between the poll above and the
            // process check. Reading once more keeps that last answer from being taken for an end
            // without one.
            messages.Poll([this](int32_t w, int32_t l) { return OnUpdaterMessage(w, l); });
            if (waiting_) result_ = false;  // ended without saying 1 or 2
            waiting_ = false;
        }
        if (!waiting_) loop.Quit(0);
    };
    // A message-only window that is never shown; it exists to receive the timer. Its handler
    // captures locals by reference, so it must be destroyed before this method returns.
    const win::HWND window = win::CreateWindowExW(
        0, L"SWnd2Msg", L"Wnd2Msg", win::WS_POPUP, 0, 0, 0, 0, win::HWND_MESSAGE,
        [&](win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
            if (msg == win::WM_TIMER && wp == kWaitTimer) {
                tick();
                return 0;
            }
            return win::DefWindowProcW(hwnd, msg, wp, lp);
        });
    CDlgModalRegistry& registry = CDlgModalRegistry::Instance();
    // The owners stay disabled for the whole nested loop, so the user cannot start a second action
    // in them; the matching call after the loop has to be reached on every way out.
    registry.EnableOwners(false);
    win::SetTimer(window, kWaitTimer, kWaitTickMs);
    loop.Run();
    win::KillTimer(window, kWaitTimer);
    win::DestroyWindow(window);
    registry.EnableOwners(true);
    // A taking-over updater goes on after the program; one that said 2 is left to end on its own.
    updater.CloseProcess();
    return result_;
}
