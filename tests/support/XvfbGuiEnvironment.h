#pragma once
// One QGuiApplication on an Xvfb display of the test program's own (XvfbServer), for tests of real X
// windows: what X and a window manager are told, and other programs' windows over the program's.
// A test program installs it with testing::AddGlobalTestEnvironment(new XvfbGuiEnvironment).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/QtPoolThreads.h"
#include "support/XvfbServer.h"

// Qt on X11 starts its accessibility bridge when a window first takes the focus, and the bridge starts Qt's
// D-Bus thread, bus or no bus. Qt ends that thread in a static destructor as the process exits, but waits
// only for its event loop to end: the thread frees its thread data later, as it exits, and a little later
// still QtCore's own exit clean-up deletes the thread-specific key that frees it. On a busy machine the
// thread has not got that far by then, its clean-up never runs, and the leak check at exit finds the
// thread data unreferenced. This last step of the exit waits (ten seconds at most) for the thread to be gone;
// registered when the environment is made (before the application starts), it runs after Qt has ended the
// thread and before QtCore's clean-up.
inline void WaitForQtDBusThreadAtExit() {
    const auto running = [] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            if (name == "QDBusConnection") return true;  // QDBusConnectionManager, cut to 15 characters
        }
        return false;
    };
    for (int i = 0; i < 10000 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class XvfbGuiEnvironment : public testing::Environment {
public:
    XvfbGuiEnvironment() { std::atexit(WaitForQtDBusThreadAtExit); }
    void SetUp() override {
        const std::string display = xvfb_.Start();
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        WaitForQtPoolThreadsToEnd();
        xvfb_.Stop();
    }

private:
    XvfbServer xvfb_;
    int argc_ = 1;
    char name_[16] = "corvane-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};
