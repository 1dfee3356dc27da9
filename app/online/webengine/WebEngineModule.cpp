// The web engine module: Qt WebEngine views hosted as native children of the program's windows, one
// profile kept in the folder the program names, the program's page functions offered to pages over Qt
// WebChannel.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QRegularExpression>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "WebEngineApi.h"

namespace webengine {
namespace {

// The object the pages reach through the channel: every page function comes here by name.
class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(QWebEnginePage* page, ViewClient* client, QObject* parent)
        : QObject(parent), page_(page), client_(client) {}
    Q_INVOKABLE QVariant call(const QString& function, const QVariantList& args) {
        return client_->OnPageCall(page_->url(), function, args);
    }

private:
    QWebEnginePage* page_;
    ViewClient* client_;
};

// A page asked for a new window: this page exists only to learn the address, which the view then
// loads in place when its client allows it.
class NewWindowPage : public QWebEnginePage {
public:
    NewWindowPage(QWebEngineProfile* profile, QWebEnginePage* owner, ViewClient* client)
        : QWebEnginePage(profile, owner), owner_(owner), client_(client) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (client_->OnNavigation(url)) owner_->load(url);
        deleteLater();
        return false;
    }

private:
    QWebEnginePage* owner_;
    ViewClient* client_;
};

class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, ViewClient* client, QObject* parent)
        : QWebEnginePage(profile, parent), client_(client) {
        // A certificate the system does not trust ends the load; nothing asks the user to go on.
        connect(this, &QWebEnginePage::certificateError,
                [](QWebEngineCertificateError error) { error.rejectCertificate(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // The program's own loads, reloads and history steps are its own; what the page starts is the
        // client's to allow.
        if (!isMainFrame || type == NavigationTypeTyped || type == NavigationTypeReload ||
            type == NavigationTypeBackForward)
            return true;
        return client_->OnNavigation(url);
    }
    QWebEnginePage* createWindow(WebWindowType) override {
        client_->OnNewWindow();
        return new NewWindowPage(profile(), this, client_);
    }

private:
    ViewClient* client_;
};

// The script every page of a view with page functions gets: the channel's client, then the functions
// as globals that pass their arguments on (calls made before the channel is up wait for it).
QString PageFunctionScript(const QStringList& names, const QString& systemInfo) {
    QFile channelJs(":/qtwebchannel/qwebchannel.js");
    channelJs.open(QIODevice::ReadOnly);
    const QString namesJson =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
    const QString infoJson =
        QString::fromUtf8(QJsonDocument(QJsonArray{systemInfo}).toJson(QJsonDocument::Compact));  // ["..."]
    return QString::fromUtf8(channelJs.readAll()) + QStringLiteral(R"JS(
(function () {
  if (!window.qt || !qt.webChannelTransport) return;
  var names = %1, info = %2[0], bridge = null, waiting = [];
  function pass(name, args) { if (bridge) bridge.call(name, args); else waiting.push([name, args]); }
  names.forEach(function (name) {
    window[name] = function () { pass(name, Array.prototype.slice.call(arguments)); };
  });
  if (names.indexOf('jsGetSystemInfo') >= 0) window.jsGetSystemInfo = function () { return info; };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.corvane;
    waiting.forEach(function (c) { bridge.call(c[0], c[1]); });
    waiting = [];
  });
})();
)JS")
                                                        .arg(namesJson, infoJson);
}

class EngineView : public View, public QObject {
public:
    EngineView(QWindow* host, QWebEngineProfile* profile, ViewClient* client)
        : client_(client),
          host_(host),
          widget_(new QWebEngineView),
          page_(new Page(profile, client, widget_)) {
        widget_->setPage(page_);
        widget_->setWindowFlags(Qt::FramelessWindowHint);
        widget_->setAttribute(Qt::WA_NativeWindow);
        WatchPresses(widget_);
        KeepInHost();
        QObject::connect(page_, &QWebEnginePage::urlChanged,
                         [this](const QUrl& url) { client_->OnUrlChanged(url); });
        QObject::connect(page_, &QWebEnginePage::loadFinished, [this](bool ok) { Finished(ok); });
    }
    ~EngineView() override {
        // A page that goes reports nothing more to a client that may be going too.
        QObject::disconnect(page_, nullptr, nullptr, nullptr);
        delete devTools_;
        delete widget_;
    }

    void SetGeometry(const QRect& rect) override {
        rect_ = rect;
        KeepInHost();
        widget_->setGeometry(rect);
        ApplyCorner();
        UpdateShown();
    }
    void SetVisible(bool visible) override {
        visible_ = visible;
        UpdateShown();
    }
    void SetZoom(double zoom) override { page_->setZoomFactor(zoom); }
    void SetCaptionHeight(int pixels) override { captionHeight_ = pixels; }
    void SetCorner(int radius) override {
        corner_ = radius;
        ApplyCorner();
    }
    void LoadUrl(const QString& url) override { page_->load(QUrl(url)); }
    void LoadHtml(const QString& html) override { page_->setHtml(html); }
    void LoadFile(const QString& path) override { page_->load(QUrl::fromLocalFile(path)); }
    void Stop() override { page_->triggerAction(QWebEnginePage::Stop); }
    void Focus() override { widget_->setFocus(); }
    void SetPageFunctions(const QStringList& names, const QString& systemInfo) override {
        if (!channel_) {
            channel_ = new QWebChannel(page_);
            channel_->registerObject(QStringLiteral("corvane"), new PageBridge(page_, client_, channel_));
            page_->setWebChannel(channel_);
        }
        QWebEngineScript script;
        script.setName(QStringLiteral("corvane-page-functions"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(PageFunctionScript(names, systemInfo));
        for (const QWebEngineScript& old : page_->scripts().find(script.name())) page_->scripts().remove(old);
        page_->scripts().insert(script);
    }
    void CallFunction(const QString& name, const QStringList& texts) override {
        static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
        if (!identifier.match(name).hasMatch()) return;
        const QString args = QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
        page_->runJavaScript(
            QStringLiteral("typeof %1 === 'function' && %1.apply(null, %2);").arg(name, args));
    }
    void RunScript(const QString& script) override { page_->runJavaScript(script); }
    void ShowDevTools() override {
        if (!devTools_) {
            devTools_ = new QWebEngineView;
            devTools_->resize(900, 600);
            page_->setDevToolsPage(devTools_->page());
        }
        devTools_->show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // The window the engine draws through may be made anew (for its OpenGL surface): it goes back
        // into the host.
        if (watched == widget_ && (e->type() == QEvent::WinIdChange || e->type() == QEvent::Show))
            KeepInHost();
        // The engine draws into child widgets it makes itself: watch those too for presses.
        if (e->type() == QEvent::ChildAdded)
            if (auto* child = static_cast<QChildEvent*>(e)->child(); child && child->isWidgetType())
                WatchPresses(child);
        if (e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton && m->position().y() <= captionHeight_)
                client_->OnCaptionPress();
        }
        return false;
    }

private:
    // The view's native window is a child of the host window, placed in its client area.
    void KeepInHost() {
        widget_->winId();
        QWindow* window = widget_->windowHandle();
        if (!window || !host_ || window->parent() == host_) return;
        window->setParent(host_);
        window->setGeometry(rect_);
    }
    void WatchPresses(QObject* object) {
        object->installEventFilter(this);
        for (QObject* child : object->children())
            if (child->isWidgetType()) WatchPresses(child);
    }
    void UpdateShown() { widget_->setVisible(visible_ && !rect_.isEmpty()); }
    void ApplyCorner() {
        if (corner_ <= 0 || rect_.isEmpty()) {
            widget_->clearMask();
            return;
        }
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, rect_.width(), rect_.height()), corner_, corner_);
        widget_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    void Finished(bool ok) {
        // The page's size is known to its script: asked once the load is over, then reported.
        QPointer<QWebEnginePage> page = page_;
        const double zoom = page_->zoomFactor();
        page_->runJavaScript(
            QStringLiteral("[Math.max(document.documentElement.scrollWidth, document.body ? "
                           "document.body.scrollWidth : 0), Math.max(document.documentElement.scrollHeight, "
                           "document.body ? document.body.scrollHeight : 0)]"),
            [this, page, ok, zoom](const QVariant& size) {
                if (!page) return;
                const QVariantList wh = size.toList();
                QSize content;
                if (wh.size() == 2)
                    content = QSize(int(wh[0].toDouble() * zoom), int(wh[1].toDouble() * zoom));
                client_->OnLoadFinished(ok, content);
            });
    }

    ViewClient* client_;
    QPointer<QWindow> host_;
    QWebEngineView* widget_;
    Page* page_;
    QWebChannel* channel_ = nullptr;
    QWebEngineView* devTools_ = nullptr;
    QRect rect_;
    bool visible_ = true;
    int captionHeight_ = 0;
    int corner_ = 0;
};

class QtWebEngine : public Engine {
public:
    explicit QtWebEngine(const EngineSettings& settings) : profile_(QStringLiteral("corvane")) {
        profile_.setPersistentStoragePath(settings.profileFolder);
        profile_.setCachePath(settings.profileFolder + QStringLiteral("/cache"));
        profile_.setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    }
    std::unique_ptr<View> CreateView(QWindow* host, ViewClient* client) override {
        if (!host || !client) return nullptr;
        return std::make_unique<EngineView>(host, &profile_, client);
    }

private:
    QWebEngineProfile profile_;
};

}  // namespace
}  // namespace webengine

// The engine's views are widgets: without a widget application there is no engine.
extern "C" __attribute__((visibility("default"))) webengine::Engine* CreateCorvaneWebEngine(
    const webengine::EngineSettings& settings) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || settings.profileFolder.isEmpty())
        return nullptr;
    return new webengine::QtWebEngine(settings);
}

#include "WebEngineModule.moc"
