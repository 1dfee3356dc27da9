// render-layout: renders a host layout offscreen to a PNG, for tests and for looking at windows.
//
//   render-layout [--res DIR]... [--sysres DIR] [--uidef RESID] [--lang FILE|RESID] [--style CODE]
//                 [--scale S] [--tab N] --out OUT.png LAYOUT
//
// LAYOUT is an XML file or a resource id ("LAYOUT:XML_MAINWND"). --res adds a resource folder (one
// subfolder per type); "uidef:xml_init" is read from them when present. --lang installs a language
// pack; without it the layout's own texts are shown. --style adds the style group of a language code
// ("fr") from "values:lang_style", as the program does for its language. --scale is 1.0, 1.25 ... 3.0. --show
// MS shows the window for real (under a display server such as Xvfb) for MS milliseconds and saves a
// screenshot of the screen instead, to check what only a real window does. --tab N presses Tab N times first,
// so that the picture shows the keyboard focus.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/ui/controls/ProgramControls.h"
#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: render-layout [--res DIR]... [--sysres DIR] [--uidef RESID] [--lang FILE|RESID] "
                 "[--style CODE]\n"
                 "                     [--scale S] [--show MS] [--tab N] --out OUT.png LAYOUT\n");
    return 2;
}

bool LoadDoc(SApplication& app, const std::string& what, const SStringW& defType, pugi::xml_document& doc) {
    if (QFile::exists(QString::fromStdString(what))) return bool(doc.load_file(what.c_str()));
    return app.LoadXmlDocByName(doc, Utf8ToW(what), defType);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> resDirs;
    std::string sysres = CORVANE_SOUI_SYSRES_DIR, uidef, lang, style, out, layout;
    double scale = 1.0;
    int showMs = 0, tabs = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--res")
            resDirs.push_back(next());
        else if (a == "--sysres")
            sysres = next();
        else if (a == "--uidef")
            uidef = next();
        else if (a == "--lang")
            lang = next();
        else if (a == "--style")
            style = next();
        else if (a == "--scale")
            scale = std::atof(next().c_str());
        else if (a == "--out")
            out = next();
        else if (a == "--show")
            showMs = std::atoi(next().c_str());
        else if (a == "--tab")
            tabs = std::atoi(next().c_str());
        else if (!a.empty() && a[0] == '-')
            return Usage();
        else
            layout = a;
    }
    if (out.empty() || layout.empty() || scale < 1.0 || scale > 3.0) return Usage();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");  // the toolkit scales the windows itself
    QGuiApplication qapp(argc, argv);
    SApplication app(L"RenderLayoutHost");
    RegisterStockControls(app);
    RegisterProgramControls(app);  // the program's own tags render too
    if (!app.LoadSystemResources(std::make_shared<SResProviderFiles>(Utf8ToW(sysres))))
        std::fprintf(stderr, "render-layout: no system resources in %s\n", sysres.c_str());
    for (auto& d : resDirs) app.AddResProvider(std::make_shared<SResProviderFiles>(Utf8ToW(d)));
    // The program's loading font, added as the program adds it at start-up.
    if (app.HasResource(L"RESDATA", L"114")) app.AddPrivateFont(L"RESDATA:114");
    if (!uidef.empty()) {
        if (!app.LoadUiDef(Utf8ToW(uidef)))
            std::fprintf(stderr, "render-layout: cannot load %s\n", uidef.c_str());
    } else if (app.HasResource(L"UIDEF", L"XML_INIT")) {
        app.LoadUiDef(L"UIDEF:XML_INIT");
    }
    if (!lang.empty()) {
        pugi::xml_document doc;
        auto pack = app.GetTranslator().CreateTranslator();
        if (!LoadDoc(app, lang, L"LANG", doc) || !pack->Load(doc.child("language"))) {
            std::fprintf(stderr, "render-layout: cannot load the language pack %s\n", lang.c_str());
            return 1;
        }
        app.GetTranslator().InstallTranslator(pack);
        app.UpdateFontsFromTranslator();
    }
    if (!style.empty()) {
        pugi::xml_document groups;
        pugi::xml_node group;
        if (app.LoadXmlDocByName(groups, L"values:lang_style"))
            group = groups.child("langStyle").find_child_by_attribute("style", "lang", style.c_str());
        auto pool = std::make_shared<SStylePool>();
        if (!group || (pool->LoadStyles(group), pool->GetCount() == 0)) {
            std::fprintf(stderr, "render-layout: no style group %s in values:lang_style\n", style.c_str());
            return 1;
        }
        app.PushStylePool(pool);
    }
    pugi::xml_document doc;
    if (!LoadDoc(app, layout, L"LAYOUT", doc) || !doc.first_child()) {
        std::fprintf(stderr, "render-layout: cannot load the layout %s\n", layout.c_str());
        return 1;
    }
    SHostWnd host;
    host._InitFromXml(doc.first_child(), 0, 0);
    host.SetScale(static_cast<int>(scale * 100 + 0.5));
    if (!host.Create(nullptr)) {
        std::fprintf(stderr, "render-layout: cannot create the window\n");
        return 1;
    }
    for (int i = 0; i < tabs; ++i) host.MoveFocus(true);
    QImage img;
    if (showMs > 0) {
        win::SetWindowPos(host.GetHwnd(), nullptr, 40, 40, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
        win::ShowWindow(host.GetHwnd(), win::SW_SHOW);
        QTimer::singleShot(showMs, [] { win::PostQuitMessage(0); });
        app.Run(host.GetHwnd());
        QScreen* screen = QGuiApplication::primaryScreen();
        img = screen ? screen->grabWindow(0).toImage() : QImage();
    } else {
        // The picture shows the layout at its own size, whatever screen the tool runs on.
        const CSize size = host.GetLayoutSize();
        win::SetWindowPos(host.GetHwnd(), nullptr, 0, 0, size.cx, size.cy,
                          win::SWP_NOMOVE | win::SWP_NOZORDER);
        img = host.RenderToImage();
    }
    if (!img.save(QString::fromStdString(out), "PNG")) {
        std::fprintf(stderr, "render-layout: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %dx%d\n", out.c_str(), img.width(), img.height());
    return 0;
}
