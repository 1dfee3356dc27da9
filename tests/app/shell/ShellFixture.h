// What the shell's tests share: a private data and runtime folder per test program, and an
// application over the small resource tree beside the tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ShellTrace.h"
#include "UiResources.h"
#include "soui/SApplication.h"
#include "soui/controls/StockControls.h"
#include "support/TempFolder.h"

inline std::string ShellTestResources() {
    return std::string(CORVANE_SOURCE_DIR) + "/tests/app/shell/res";
}

// Each test gets its own data folder ($XDG_DATA_HOME) and runtime folder ($XDG_RUNTIME_DIR).
class ShellTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        SOUI::SetProgramResourceFolders({SOUI::Utf8ToW(ShellTestResources())});
        ShellTraceClear();
    }
    void MakeApp() {
        app_ = std::make_unique<SOUI::SApplication>(L"ShellTestHost");
        SOUI::RegisterStockControls(*app_);
        provider_ = SOUI::CreateOwnModuleResProvider();
        app_->AddResProvider(provider_);
    }
    void TearDown() override {
        app_.reset();
        SOUI::SetOwnModuleResProviderFactory(nullptr);
    }
    std::string ConfigFile() const { return data_.Path() + "/Corvane/config.ini"; }

    TempFolder data_, runtime_;
    std::unique_ptr<SOUI::SApplication> app_;
    SOUI::IResProviderPtr provider_;
};
