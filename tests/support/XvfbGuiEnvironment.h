#pragma once
// One QGuiApplication on an Xvfb display of the test program's own (XvfbServer), for tests of real X
// windows: what X and a window manager are told, and other programs' windows over the program's.
// A test program installs it with testing::AddGlobalTestEnvironment(new XvfbGuiEnvironment).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <memory>

#include "support/XvfbServer.h"

class XvfbGuiEnvironment : public testing::Environment {
public:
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
        xvfb_.Stop();
    }

private:
    XvfbServer xvfb_;
    int argc_ = 1;
    char name_[16] = "corvane-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};
