// The web engine as the program sees it: a module of its own (libCorvaneWebEngine.so, over Qt
// WebEngine) that the program loads by name when its first web view is made, so that neither the
// engine's libraries nor its processes load while nobody shows a page. The module exports one
// function, CreateCorvaneWebEngine; everything else goes through the classes below.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <memory>

class QWindow;

namespace webengine {

// What a view reports to the control that owns it. Called on the UI thread.
class ViewClient {
public:
    virtual ~ViewClient() = default;
    // The page finished loading; contentSize: the page's size in pixels (at the view's zoom).
    virtual void OnLoadFinished(bool ok, QSize contentSize) = 0;
    virtual void OnUrlChanged(const QUrl& url) = 0;
    // A page asked for a new window; the address follows as a navigation (OnNavigation).
    virtual void OnNewWindow() = 0;
    // A navigation that the page started (a link, a form, a script, a redirect, a new window): true
    // loads it in the view; false drops it (the client opens it elsewhere when it wants).
    virtual bool OnNavigation(const QUrl& url) = 0;
    // A page function called by the page at pageUrl (the view's main frame) with its arguments.
    virtual QVariant OnPageCall(const QUrl& pageUrl, const QString& function, const QVariantList& args) = 0;
    // A left-button press at the top of the page, within the view's caption height.
    virtual void OnCaptionPress() = 0;
};

class View {
public:
    virtual ~View() = default;
    // Rectangle in the host window's client pixels; an empty one hides the view.
    virtual void SetGeometry(const QRect& rect) = 0;
    virtual void SetVisible(bool visible) = 0;
    // Page scale: 1.0 at 100 %.
    virtual void SetZoom(double zoom) = 0;
    virtual void SetCaptionHeight(int pixels) = 0;
    virtual void SetCorner(int radius) = 0;
    virtual void LoadUrl(const QString& url) = 0;
    virtual void LoadHtml(const QString& html) = 0;
    virtual void LoadFile(const QString& path) = 0;
    virtual void Stop() = 0;
    virtual void Focus() = 0;
    // Defines the named page functions for the pages this view loads from now on; jsGetSystemInfo
    // answers systemInfo. Calls reach the client's OnPageCall.
    virtual void SetPageFunctions(const QStringList& names, const QString& systemInfo) = 0;
    // Runs the page's global function `name` with the texts as string arguments, each a JSON string.
    virtual void CallFunction(const QString& name, const QStringList& texts) = 0;
    // Runs a script in the page as it is: the text is handed to the page whole, wrapped in nothing.
    virtual void RunScript(const QString& script) = 0;
    // Opens the engine's inspector for this view in a window of its own.
    virtual void ShowDevTools() = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    // A view shown as a child of host; null when the engine cannot make one.
    virtual std::unique_ptr<View> CreateView(QWindow* host, ViewClient* client) = 0;
};

struct EngineSettings {
    // Where the engine keeps its profile (cookies, local storage, cache): made 0700 by the caller.
    QString profileFolder;
};

// The module's one export.
using CreateEngineFn = Engine* (*)(const EngineSettings&);
inline constexpr const char* kCreateEngineSymbol = "CreateCorvaneWebEngine";
inline constexpr const char* kEngineModuleFile = "libCorvaneWebEngine.so";

}  // namespace webengine
