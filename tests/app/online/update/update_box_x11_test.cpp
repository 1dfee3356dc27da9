// The updater's boxes over the program's window on a real X server (an Xvfb display the test starts):
// the updater is a program of its own, and its box names the window that started it as its owner
// (WM_TRANSIENT_FOR), so that a window manager keeps it above that window as it keeps the program's
// own dialogs; while the program waits for it, the box has the keyboard, so that Escape closes it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <fstream>

#include "app/online/AppUpdate.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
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

// The program's window, shown, and disabled while the updater runs. Ended however the test ends: a
// window left to the end of the process outlives the display's connection.
using OwnerWindow = std::unique_ptr<win::HWND__, void (*)(win::HWND)>;
OwnerWindow ShowOwner() {
    const win::HWND owner =
        win::CreateWindowExW(0, L"T", L"", win::WS_POPUP, 100, 100, 900, 600, nullptr, nullptr);
    win::ShowWindow(owner, win::SW_SHOW);
    CDlgModalRegistry::Instance().RegisterOwner(owner);
    return OwnerWindow(owner, [](win::HWND w) {
        CDlgModalRegistry::Instance().UnregisterOwner(w);
        win::DestroyWindow(w);
    });
}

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

    const OwnerWindow owner = ShowOwner();
    const unsigned long ownerId = win::QtWindowOf(owner.get())->winId();
    ASSERT_TRUE(PumpUntil([&] { return x11::Viewable(ownerId); }, 10000));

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
    EXPECT_FALSE(update.LaunchUpdater(owner.get(), L"", 1, 0));  // the stand-in ends without a word
    look.stop();
    ASSERT_NE(box, 0u) << "the stand-in's box never showed";
    EXPECT_EQ(boxOwner, ownerId);
}

// The real updater, with no update service set, says so in its box. The program's window, which waits
// for it, takes the keyboard after the box has appeared (as the main window does when it is shown at
// start-up while the updater starts, or as the window manager may give it back): the box gets it back,
// and Escape pressed on the keyboard closes it.
TEST(UpdateBoxX11, TheUpdatersBoxHasTheKeyboardWhileTheProgramWaitsForIt) {
    for (const char* tool : {"openbox", "xprop", "xdotool"})
        if (!x11::Installed(tool)) GTEST_SKIP() << tool << " is not installed";
    x11::WindowManager wm;
    ASSERT_TRUE(wm.Start());
    TempFolder folder;
    const fs::path program = folder.Path();
    fs::create_symlink(CORVANE_UPDATEX, program / CBLLAppUpdate::kUpdaterName);
    fs::create_directories(program / "data" / "Corvane");
    std::ofstream(program / "data" / "Corvane" / "account.json") << "{}";
    setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (program / "data").c_str(), 1);
    CBLLAppUpdate update;
    update.SetProgramPath(Utf8ToWideString((program / "Corvane").string()));
    update.SetSettingsPath(Utf8ToWideString((program / "config.ini").string()));
    update.SetVersions(L"959", L"959");

    const OwnerWindow owner = ShowOwner();
    const std::string ownerId = std::to_string(win::QtWindowOf(owner.get())->winId());
    ASSERT_TRUE(PumpUntil([&] { return x11::ActiveWindow() == std::stoul(ownerId); }, 10000));

    // While the program waits for the updater: the box, once it shows; the owner then takes the keyboard;
    // Escape once the box has it again, or the updater is ended 15 s after its box showed (its start-up,
    // slow on a busy machine, is not what this waits for).
    std::string box;
    bool ownerActivated = false, boxHadKeyboard = false, ended = false;
    QElapsedTimer clock;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (box.empty()) {
            const std::string found =
                x11::Output("xdotool search --onlyvisible --name '^Software update$' 2>/dev/null");
            if (found.empty()) return;
            box = std::to_string(std::stoul(found));
            clock.start();
        } else if (!ownerActivated) {
            x11::Output("xdotool windowactivate --sync " + ownerId + " 2>/dev/null");
            ownerActivated = true;
        } else if (x11::ActiveWindow() == std::stoul(box)) {
            boxHadKeyboard = true;
            x11::Output("xdotool key Escape");
            look.stop();
            return;
        }
        if (clock.elapsed() > 15000) {
            x11::Output("kill $(xdotool getwindowpid " + box + ") 2>/dev/null");
            ended = true;
            look.stop();
        }
    });
    look.start(100);
    update.LaunchUpdater(owner.get(), L"", 1, 0);
    look.stop();
    ASSERT_FALSE(box.empty()) << "the updater's box never showed";
    EXPECT_TRUE(ownerActivated);
    EXPECT_TRUE(boxHadKeyboard);
    EXPECT_FALSE(ended) << "Escape did not close the box";
}

}  // namespace
