#include "Startup.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "CommandLine.h"
#include "ConfigPath.h"
#include "ControlRegistration.h"
#include "Language.h"
#include "MainDlg.h"
#include "ResourceTables.h"
#include "ShellTrace.h"
#include "StartupAnimationChannel.h"
#include "UiResources.h"
#include "app/online/CatchHelperLoader.h"
#include "app/online/DumpCatchUpload.h"
#include "app/online/HttpImageTransfer.h"
#include "app/online/OnlineServices.h"
#include "app/online/WebDialog.h"
#include "app/preview/CScanRealWndHandler.h"
#include "app/preview/PreviewRenderTask.h"
#include "app/ui/dialogs/DlgTipChina.h"
#include "app/ui/dialogs/MgrTooltip.h"
#include "ipc/LocalSocket.h"
#include "process/ChildProcess.h"
#include "soui/controls/StockControls.h"
#include "text/TextConvert.h"
#include "win/Monitor.h"
#include "window/SingleExe.h"

using namespace SOUI;

namespace {

// The primary monitor's DPI as a percent of 96 (96 gives 100, 144 gives 150).
int ScreenDpiPercent() {
    win::UINT dpi = win::USER_DEFAULT_SCREEN_DPI;
    win::GetDpiForMonitor(win::MonitorFromWindow(nullptr, win::MONITOR_DEFAULTTOPRIMARY),
                          win::MDT_EFFECTIVE_DPI, &dpi, nullptr);
    return static_cast<int>(dpi) * 100 / 96;
}

std::string OwnProgramFile(const StartupConfig& config) {
    if (!config.programFile.empty()) return config.programFile;
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int CorvaneMain(const StartupConfig& config) {
    int exitCode = 0;
    SetProgramResourceFolders(config.resourceFolders);

    // 1. Layout sizes without a unit are dp: the toolkit's default.
    ShellTrace("layout unit dp");
    // 2. Crash catcher and the dump uploader.
    CBLLDumpCatchUpload uploader;
    CCatchHelperDll catcher(config.programFolder);
    catcher.Reset();
    if (!catcher.Load())
        ShellTrace("crash catcher missing: " + catcher.GetLoadError());
    else if (!uploader.Register(catcher, config.programFolder, GetConfigIniPath()))
        ShellTrace("crash catcher not armed");
    ShellTrace("crash catcher");
    // 3-4. The program's folder becomes the current folder.
    if (!config.programFolder.empty() && chdir(config.programFolder.c_str()) != 0)
        ShellTrace("program folder not reachable");
    // 5-6. Render and image decoding are the toolkit's own; the application object.
    auto app = std::make_unique<SApplication>(kMainWindowClass);
    RegisterStockControls(*app);
    SImageWndEx::SetWebLoader(MakeHttpImageTransfer);  // web pictures come through the HTTP query
    ShellTrace("application");
    // 7. Registrations 1 to 8.
    RegisterProgramClasses(*app, 1, 8);
    // 8. The web-view engine.
    const bool webView = LoadWkeApi() != 0;
    if (webView) wkeEnableHighDPISupport();
    WebViewDpiPercent() = ScreenDpiPercent();
    ShellTrace("web view");
    // 9. Registrations 9 to 25.
    RegisterProgramClasses(*app, 9, 25);
    // 10. The private font of the loading animation, when the program carries it.
    int fontId = -1;
    {
        IResProviderPtr own = CreateOwnModuleResProvider();
        app->AddResProvider(own);
        fontId = app->AddPrivateFont(L"RESDATA:114");
        app->RemoveResProvider(own);
    }
    ShellTrace(fontId >= 0 ? "private font" : "no private font");
    // 11. The real-window handler of the preview's player window; the application holds it from here.
    {
        auto* realWnds = new preview::CScanRealWndHandler();
        app->SetRealWndHandler(realWnds);
        realWnds->Release();
    }
    ShellTrace("real-window handler");
    // 12. Tooltips: the program's for every host window, and for the windows the controls open.
    app->SetToolTipFactory(std::make_shared<ToolTipFactory>());
    SetProgramToolTipMaker([]() -> IProgramToolTip* { return new SMgrTooltip; });
    ShellTrace("tooltip factory");
    // 13. The toolkit's system resources, which the program carries.
    app->LoadSystemResources(CreateOwnModuleResProvider());
    ShellTrace("system resources");
    // 14. The program's resources, the named-ID table and the UI definition.
    IResProviderPtr programProvider = CreateOwnModuleResProvider();
    app->SetNamedIds(NamedIdTable(), true);
    app->AddResProvider(programProvider, L"uidef:xml_init");
    ShellTrace("program resources");
    // 15-16. Translator and language.
    LoadLanguageSetting();
    ApplyLanguage();
    // The account pages are asked for in the program's language.
    SetWebPageRegionParams([](auto& params) { AddRegionParams(GetCurrentLanguage(), params); });
    // 17-18. Theme names and the tip dialog's default icon.
    SetProgramThemeNames();
    SDlgTipChina::SetDefaultIconSkin(L"tip_img_pop_warning");
    ShellTrace("theme names");
    // 19. Global UI resources.
    GlobalUiResources globals;
    LoadGlobalUiResources(globals, L"default");
    ShellTrace("global resources");

    // 20. Single instance.
    CSingleExe single;
    single.SetWindowTitle(kMainWindowTitle);
    single.SetMutexName(kInstanceMutexName);
    single.SetWindowClass(kMainWindowClass);
    single.SetFindTimeout(3000);
    single.Close();
    if (single.Lock()) {
        // 21. The first instance runs the main window.
        ShellTrace("first instance");
        ShellTrace("pid " + std::to_string(getpid()));
        CInstanceChannel channel;
        bool channelStarted = false;
        if (CMainDlg* dlg = GetMainDlg()) {
            channelStarted = channel.Start(dlg->GetHwnd(), kMainWindowClass);
            dlg->SetForeignSender(channel.GetSenderWindow());
            const std::string program = OwnProgramFile(config);
            // A restart gives up the lock and the sockets before the new process starts.
            auto release = [&] {
                channel.Stop();
                single.Close();
                GetStartupAnimationChannel().Close();
            };
            auto start = [program] {
                CChildProcess child;
                const bool started = child.Launch(Utf8ToWideString(program), {}) == CChildProcess::kStarted;
                child.CloseProcess();
                return started;
            };
            auto retake = [&, dlg] {
                single.Lock();
                channel.Start(dlg->GetHwnd(), kMainWindowClass);
                dlg->SetForeignSender(channel.GetSenderWindow());
            };
            dlg->SetRestartHooks(CMainDlg::RestartHooks{release, start, config.exitProcess, retake});
            if (config.onMainWindow) config.onMainWindow(dlg);
            exitCode = app->Run(dlg->GetHwnd());
            ShellTrace("message loop ended");
            if (channelStarted) channel.Stop();
            DestroyMainDlg();
            // The Office preview program kept for the previews ends with its LibreOffice.
            EndKeptOfficePrograms();
            ShellTrace("office preview ended");
        }
    } else if (std::string why; ipc::RuntimeFolder(&why).empty()) {
        // Without a runtime folder of its own the program can hold no instance lock and reach no other
        // instance: it does not start.
        ShellTrace("no runtime folder: " + why);
        std::fprintf(stderr, "Corvane: %s\n", why.c_str());
        exitCode = 1;
    } else {
        // 22. Another instance runs: hand it this process's action. An action that cannot be handed
        // over ends this start with 1, so that whoever started it is not told it worked.
        ShellTrace("second instance");
        const CommandLineAction::HandOver handOver = GetCommandLineAction().SendToInstance(kMainWindowClass);
        if (handOver == CommandLineAction::HandOver::sent) ShellTrace("action handed over");
        exitCode = handOver == CommandLineAction::HandOver::refused ? 1 : 0;
    }

    // Shut-down.
    globals.Release();
    ShellTrace("global resources released");
    if (fontId >= 0) app->RemovePrivateFont(fontId);
    ShellTrace("font removed");
    app.reset();
    ShellTrace("application deleted");
    programProvider.reset();
    if (webView) wkeShutdown();
    ShellTrace("web view shut down");
    uploader.Unregister(catcher);
    ShellTrace("exit " + std::to_string(exitCode));
    return exitCode;
}
