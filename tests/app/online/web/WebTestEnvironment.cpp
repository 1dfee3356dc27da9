/*
 * Starts a private X display and one QApplication before the first test runs, and takes them down
 * in reverse after the last. The display's name doubles as the readiness flag: it stays empty when
 * the server does not start, and then no application is made. Environment variables are set before
 * the application because Qt reads them as it starts. Qt's messages are collected for the tests
 * and passed on, and a separate factory builds the toolkit's application.
 */
#include "app/online/web/WebTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <vector>

#include "app/online/SWkeWebkit.h"
#include "app/online/WebEngineHost.h"
#include "app/ui/controls/ProgramControls.h"
#include "soui/SApplication.h"
#include "soui/controls/StockControls.h"
#include "support/ProgramUiResources.h"
#include "support/TempFolder.h"
#include "support/XvfbServer.h"
#include "text/TextConvert.h"

namespace {

std::string g_display;
std::vector<std::string> g_qtMessages;
QtMessageHandler g_defaultHandler = nullptr;

void RecordQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_qtMessages.push_back(text.toStdString());
    if (g_defaultHandler) g_defaultHandler(type, context, text);
}

class WebTestEnvironment : public testing::Environment {
public:
    void SetUp() override {
        g_display = xvfb_.Start();
        if (g_display.empty()) return;
        setenv("DISPLAY", g_display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
        // Only the tests turn the engine's sandbox off.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        // No session bus: the toolkit's accessibility bridge would otherwise wait on whatever bus the
        // machine names.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        webengine::SetWebEngineModuleFolder(CORVANE_WEBENGINE_MODULE_DIR);
        g_defaultHandler = qInstallMessageHandler(RecordQtMessage);
        // As the program makes it: nothing of the engine is settled before the first view.
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        // The engine shuts down while the application still exists, and the display goes last
        // because the application is its client.
        webengine::ShutdownWebEngine();
        app_.reset();
        xvfb_.Stop();
    }

private:
    XvfbServer xvfb_;
    TempFolder data_;
    // QApplication keeps references to argc and argv, so they live here, declared before app_ and
    // destroyed after it.
    int argc_ = 1;
    char name_[16] = "corvane-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// googletest owns and deletes the environment; the variable serves to register it during static
// initialization.
[[maybe_unused]] testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new WebTestEnvironment);

}  // namespace

bool WebTestDisplayReady() {
    return !g_display.empty();
}

const std::string& WebTestDisplay() {
    return g_display;
}

const std::vector<std::string>& WebTestQtMessages() {
    return g_qtMessages;
}

std::unique_ptr<SOUI::SApplication> MakeWebTestApplication(const wchar_t* name) {
    using namespace SOUI;
    auto app = std::make_unique<SApplication>(name);
    __SetThemeNameV2(L"web", L"ovrane");
    RegisterStockControls(*app);
    RegisterProgramControls(*app);
    app->RegisterWindowClass<SWkeWebkit>();
    // A failed load marks the test as failed but still returns the application.
    EXPECT_TRUE(LoadProgramUiResources(*app));
    return app;
}
