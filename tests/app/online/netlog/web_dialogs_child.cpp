// Opens every web dialog of the program in turn with the account component the program uses, over the
// data folder's settings as they stand: each sign-in page, the user centre (both kinds), about,
// registration, feedback and the provider sign-in dialog. Each is shown, its error box's refresh pressed
// once, and closed. Prints one line per dialog, "shown" when its error box showed before and after the
// refresh (what a dialog without an address shows); ends with 0 when every dialog did.
//   web_dialogs_child CONFIG_INI
// Run from the source tree (the program's resource folders are read from there).
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>

#include "app/account/AccountComponent.h"
#include "app/online/SWkeWebkit.h"
#include "app/online/WebDialog.h"
#include "app/online/WebEngineHost.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "soui/SApplication.h"
#include "soui/controls/StockControls.h"
#include "support/ProgramUiResources.h"
#include "text/TextConvert.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

bool ErrorBoxShown(SWebPageDialog& dialog) {
    SWindow* error = dialog.FindChildByName(L"wnd_error");
    return error && error->IsVisible(true);
}

// Shows the dialog for a moment, presses its error box's refresh, then closes it; true when the error box
// showed before and after the refresh and the dialog ran to its close.
bool RunDialog(SWebPageDialog& dialog, win::HWND owner) {
    bool before = false, after = false;
    QTimer::singleShot(400, [&] {
        before = ErrorBoxShown(dialog);
        if (SWindow* refresh = dialog.FindChildByName(L"btn_flush")) {
            EventCmd click(refresh);
            dialog.OnEvent(&click);
        }
    });
    QTimer::singleShot(800, [&] {
        after = ErrorBoxShown(dialog);
        dialog.EndDialog(41);
    });
    return dialog.DoModal(owner) == 41 && before && after;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as the program starts: the engine needs it
    QApplication qt(argc, argv);
    webengine::SetWebEngineModuleFolder(CORVANE_WEBENGINE_MODULE_DIR);
    SApplication app(L"WebDialogsChild");
    __SetThemeNameV2(L"web", L"ovrane");
    RegisterStockControls(app);
    RegisterProgramControls(app);
    app.RegisterWindowClass<SWkeWebkit>();
    if (!LoadProgramUiResources(app)) return 3;

    // The component as the caption starts it.
    AccountComponent& account = GetAccountComponent();
    AccountProductService* product = account.Product();
    if (!product || !account.Initialize(product->GetConfiguredIdentity(Utf8ToW(argv[1])))) return 4;

    const win::HWND owner =
        win::CreateWindowExW(0, L"T", L"", win::WS_POPUP, 0, 0, 900, 700, nullptr, nullptr);
    win::ShowWindow(owner, win::SW_SHOW);
    CDlgModalRegistry::Instance().RegisterOwner(owner);
    CDlgModalRegistry::Instance().SetMainHwnd(owner);

    int failed = 0;
    for (int kind :
         {SDlgWke::kLoginPage, SDlgWke::kUserCenterPage, SDlgWke::kAboutPage, SDlgWke::kTitledLoginPage,
          SDlgWke::kRegistrationPage, SDlgWke::kOverseasUserCenterPage, SDlgWke::kFeedbackPage}) {
        SDlgWke dialog;
        dialog.SetPageKind(kind);
        const bool ran = RunDialog(dialog, owner);
        std::printf("page %d %s\n", kind, ran ? "shown" : "failed");
        failed += !ran;
    }
    SDlgQQLogin provider;
    const bool ran = RunDialog(provider, owner);
    std::printf("provider sign-in %s\n", ran ? "shown" : "failed");
    failed += !ran;
    std::fflush(stdout);

    win::DestroyWindow(owner);
    webengine::ShutdownWebEngine();
    return failed == 0 ? 0 : 1;
}
