/*
 * Brings up Qt and the toolkit on the first successful Ready call and keeps both until the session
 * ends; later calls return at once.
 */
#include "ProgramUiSession.h"

#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>

#include "ControlRegistration.h"
#include "Language.h"
#include "ProgramFolders.h"
#include "ResourceTables.h"
#include "UiResources.h"
#include "soui/controls/StockControls.h"

// Members are destroyed in reverse order, so the Qt application goes last, after the toolkit that
// was built on it.
struct ProgramUiSession::State {
    std::unique_ptr<QGuiApplication> qapp;
    std::unique_ptr<SOUI::SApplication> app;
    SOUI::GlobalUiResources globals;
};

ProgramUiSession::ProgramUiSession(int argc, char** argv, const wchar_t* appName)
    : argc_(argc), appName_(appName), argv_(argv) {}

ProgramUiSession::~ProgramUiSession() {
    // Released explicitly while both applications still exist; state_ is null if Ready never got
    // past its display check.
    if (state_) state_->globals.Release();
}

bool ProgramUiSession::Ready() {
    using namespace SOUI;
    if (state_) return true;
    // Checked first because QGuiApplication ends the process when it finds no display. Nothing has
    // been created yet, so a later call can try again.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    // Qt reads this variable when the application object is constructed, so it must be set before
    // that.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");  // the toolkit scales its windows itself
    state_ = std::make_unique<State>();
    state_->qapp = std::make_unique<QGuiApplication>(argc_, argv_);
    std::error_code ec;
    // If the link cannot be read the path is empty, and the folders beside the program are then
    // looked up relative to the current directory.
    SetProgramResourceFolders(
        ProgramResourceFolders(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path()));
    state_->app = std::make_unique<SApplication>(appName_);
    SApplication& app = *state_->app;
    RegisterStockControls(app);
    app.LoadSystemResources(CreateOwnModuleResProvider());
    app.SetNamedIds(NamedIdTable(), true);
    app.AddResProvider(CreateOwnModuleResProvider(), L"uidef:xml_init");
    RegisterProgramClasses(app, 1, 25);
    LoadLanguageSetting();
    ApplyLanguage();
    SetProgramThemeNames();
    LoadGlobalUiResources(state_->globals, L"default");
    return true;
}
