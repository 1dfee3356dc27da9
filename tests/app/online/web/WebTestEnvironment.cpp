#include "app/online/web/WebTestEnvironment.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "text/TextConvert.h"

extern char** environ;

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
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                              "1280x1024x24", "-nolisten",  "tcp",      nullptr};
        if (posix_spawnp(&xvfb_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        close(fds[1]);
        char number[16] = {};
        const ssize_t n = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        if (n <= 0) return;
        g_display = ":" + std::string(number, size_t(n - (number[n - 1] == '\n' ? 1 : 0)));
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
        webengine::ShutdownWebEngine();
        app_.reset();
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }

private:
    pid_t xvfb_ = 0;
    TempFolder data_;
    int argc_ = 1;
    char name_[16] = "corvane-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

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
    EXPECT_TRUE(LoadProgramUiResources(*app));
    return app;
}
