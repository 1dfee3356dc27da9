// What the web-view tests run on: an Xvfb display of their own, a widget application on it, the
// engine's sandbox off (the tests run as root, where the engine refuses it) and the data folder in a
// temporary folder. The toolkit's application with the program's resources, and an account component
// whose web base is a loopback server of the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/ScriptedAccount.h"

namespace SOUI {
class SApplication;
}

// Whether the display is up; tests skip otherwise.
bool WebTestDisplayReady();
// The test display, for xdotool.
const std::string& WebTestDisplay();
// Qt's messages since the application was made.
const std::vector<std::string>& WebTestQtMessages();
// The toolkit's application with the program's controls, the web view, and the resources, skins,
// styles and colours of the program.
std::unique_ptr<SOUI::SApplication> MakeWebTestApplication(const wchar_t* name);

// The web service's pages are served at their paths without the query; the parameters are checked
// where they are made.
class WebAccount : public ScriptedAccount {
public:
    std::wstring BuildUrl(const std::wstring&, const std::wstring& path,
                          const std::wstring& base) const override {
        if (base.empty()) return {};
        std::wstring page = path;
        if (!page.empty() && page.back() == L'?') page.pop_back();
        return base + page;
    }
};
