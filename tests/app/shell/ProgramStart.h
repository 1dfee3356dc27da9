// The program's resources and its language as start-up loads them, for the tests that show the real
// main window. Needs CORVANE_BINARY_DIR and CORVANE_SOUI_SYSRES_DIR.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ConfigPath.h"
#include "ControlRegistration.h"
#include "Language.h"
#include "ResourceTables.h"
#include "ShellFixture.h"
#include "settings/FileIni.h"
#include "window/UiThread.h"

// A test of the real main window: start-up's resources and language in the test's own folders.
class ProgramStartTest : public ShellTest {
protected:
    // Sets up the test's folders, writes `lang` ("Simplified", "English" ...) into a new config file and
    // makes the test's application with the program's resources, controls, language and theme names.
    void StartLikeTheProgram(const char* lang) {
        using namespace SOUI;
        ShellTest::SetUp();
        SetProgramResourceFolders(
            {Utf8ToW(CORVANE_BINARY_DIR "/resources/main"), Utf8ToW(CORVANE_SOURCE_DIR "/resources/main"),
             Utf8ToW(CORVANE_SOURCE_DIR "/resources/global"), Utf8ToW(CORVANE_SOUI_SYSRES_DIR)});
        std::filesystem::create_directories(data_.Path() + "/Corvane");
        std::ofstream(ConfigFile(), std::ios::binary) << "\xFF\xFE";
        CFileIni ini;
        ini.SetFile(GetConfigIniPath().c_str());
        ini.SetSection(L"App");
        ini.SetString(L"lang", Utf8ToW(lang));
        app_ = std::make_unique<SApplication>(L"ShellTestHost");
        RegisterStockControls(*app_);
        app_->LoadSystemResources(CreateOwnModuleResProvider());
        app_->SetNamedIds(NamedIdTable(), true);
        app_->AddResProvider(CreateOwnModuleResProvider(), L"uidef:xml_init");
        RegisterProgramClasses(*app_, 1, 25);
        LoadLanguageSetting();
        ApplyLanguage();
        SetProgramThemeNames();
    }
};

// Pumps the window's messages until the main window `dlg` has listed the machine's places anew (two
// minutes at most: a loaded machine lists slowly).
template <class MainWindow>
void WaitForPlaceListing(MainWindow& dlg) {
    const auto give = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (dlg.IsListingPlaces() && std::chrono::steady_clock::now() < give) {
        PumpUiMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PumpUiMessages();
    ASSERT_FALSE(dlg.IsListingPlaces());
}
