// The updater's boxes over the program's window on a real X server (an Xvfb display the test starts):
// the updater is a program of its own, and its box names the window that started it as its owner
// (WM_TRANSIENT_FOR), so that a window manager keeps it above that window as it keeps the program's
// own dialogs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QTimer>
#include <QWindow>
#include <filesystem>

#include "app/online/AppUpdate.h"
#include "platform/qt/Pump.h"
#include "support/TempFolder.h"
#include "support/WindowManager.h"
#include "support/XvfbGuiEnvironment.h"
#include "text/TextConvert.h"
#include "win/Window.h"

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new XvfbGuiEnvironment);

TEST(UpdateBoxX11, TheUpdatersBoxNamesTheProgramsWindowAsItsOwner) {
    for (const char* tool : {"xprop", "xdotool"})
        if (!x11::Installed(tool)) GTEST_SKIP() << tool << " is not installed";
    TempFolder folder;
    const fs::path program = folder.Path();
    fs::create_symlink(UPDATE_BOX_STANDIN, program / CBLLAppUpdate::kUpdaterName);
    setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
    CBLLAppUpdate update;
    update.SetProgramPath(Utf8ToWideString((program / "Corvane").string()));
    update.SetSettingsPath(Utf8ToWideString((program / "config.ini").string()));
    update.SetVersions(L"959", L"959");

    const win::HWND owner =
        win::CreateWindowExW(0, L"T", L"", win::WS_POPUP, 100, 100, 900, 600, nullptr, nullptr);
    win::ShowWindow(owner, win::SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return x11::GeometryOf(win::QtWindowOf(owner)->winId()).width > 0; }, 10000));
    const unsigned long ownerId = win::QtWindowOf(owner)->winId();

    // While the program waits for the updater: the box, once it shows, and its owner.
    unsigned long box = 0, boxOwner = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const std::string found =
            x11::Output("xdotool search --onlyvisible --name '^Software update$' 2>/dev/null");
        if (found.empty()) return;
        box = std::stoul(found);
        boxOwner = x11::WindowProperty(std::to_string(box), "WM_TRANSIENT_FOR");
        if (boxOwner) look.stop();
    });
    look.start(100);
    EXPECT_FALSE(update.LaunchUpdater(owner, L"", 1, 0));  // the stand-in ends without a word
    look.stop();
    ASSERT_NE(box, 0u) << "the stand-in's box never showed";
    EXPECT_EQ(boxOwner, ownerId);
    win::DestroyWindow(owner);
}

}  // namespace
