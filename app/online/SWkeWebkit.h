// The web-view control ("wkeWebkit"): a page of the web engine shown over the control's rectangle in its
// host window. The engine draws the page and takes the mouse and keyboard itself; the control places
// it, loads what its attributes name, reports each load to its host window (message 1158) and as
// EventWkeNotify, stops a remote load that has not finished within 31 s, and decides where a page may
// go: pages of its home origin (and of origins its owner allows) load in place, any other address goes
// to the browser. Page functions answer only pages of the home origin, and only in views whose owner
// set them.
#pragma once

#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "app/online/webengine/WebEngineApi.h"
#include "soui/SEvents.h"
#include "soui/SWindow.h"

namespace SOUI {

// Message posted to the host window: wParam kPageLoaded, kPageFailed or kPageTimedOut (sign-extended),
// lParam the control.
constexpr UINT kWebPageLoadedMessage = 1158;
enum WebPageLoadState : int { kPageLoaded = 0, kPageFailed = -9999, kPageTimedOut = -9998 };

struct EventWkeNotify : EventArgs {
    static constexpr int kId = 32071414;
    static constexpr const wchar_t* kName = L"on_wkenotify";
    // Notify codes.
    enum : int { kNewWindow = 0, kLoaded = 1, kLoadFailed = 2, kUrlChanged = 6, kTimedOut = 7 };
    EventWkeNotify(SWindow* s, int code_) : EventArgs(kId, s), code(code_) {}
    int code;
    int64_t value1 = 0, value2 = 0;
};

class SWkeWebkit : public SWindow, private webengine::ViewClient {
    SOUI_CLASS_NAME(SWindow, L"wkeWebkit")
public:
    static constexpr int kLoadTimeoutMs = 31000;
    using PageFunction = std::function<QVariant(SWkeWebkit& view, const QVariantList& args)>;

    SWkeWebkit();
    ~SWkeWebkit() override;

    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    UINT OnGetDlgCode() const override { return 0xFFFF; }
    CSize GetDesiredSize(int widthHint, int heightHint) override;

    const SStringW& GetUrl() const { return url_; }
    void LoadUrl();
    // The page's content size in the control's pixels, as of the last finished load.
    CSize GetContentSize() const { return contentSize_; }
    // Once off, the load time-out stays off for the control's life.
    void DisableLoadTimeout() { timeoutEnabled_ = false; }
    bool IsLoading() const { return loading_; }
    // The address whose origin the control's pages belong to (default: the program's web base).
    void SetHomeAddress(const SStringW& address);
    // A further https origin whose pages load in place, without page functions.
    void AllowOrigin(const SStringW& address);
    // Offers the page functions by name to the home origin's pages loaded from now on;
    // jsGetSystemInfo, when named, answers systemInfo.
    void SetPageFunctions(std::vector<std::pair<QString, PageFunction>> functions, const QString& systemInfo);
    // Calls the page's global function `name` with the texts as its string arguments (each handed
    // over as a JSON string, so no text can end its argument); nothing for a name that is no identifier.
    void CallPageFunction(const QString& name, const QStringList& texts);
    // Runs a script in the page as its text stands (no engine: nothing).
    void RunScript(const SStringW& script);
    // Opens the engine's inspector for the page (no engine: nothing).
    void ShowDevTools();
    // The engine's view; null before the control is laid out in a host, or without an engine.
    webengine::View* GetView() const { return view_.get(); }

protected:
    void OnPaint(IRenderTarget*) override {}
    void OnRelayout() override;
    void OnScaleChanged(int scale) override;
    void OnSetFocus() override;

private:
    // ViewClient.
    void OnLoadFinished(bool ok, QSize contentSize) override;
    void OnUrlChanged(const QUrl& url) override;
    void OnNewWindow() override;
    bool OnNavigation(const QUrl& url) override;
    QVariant OnPageCall(const QUrl& pageUrl, const QString& function, const QVariantList& args) override;
    void OnCaptionPress() override;

    // Makes the view the first time the control is laid out in a host window.
    void CreateView();
    void PlaceView();
    // Before each load: a remote address starts the time-out.
    void PrepareTimeout(const SStringW& address);
    void OnTimeout();
    void PostLoadState(int state);
    void Notify(int code);
    HWND HostHwnd() const;

    std::unique_ptr<webengine::View> view_;
    bool viewTried_ = false;
    SStringW url_, html_, file_;
    bool loadOnlyOnChange_ = false;
    int corner_ = 0;
    SLayoutSize captionHeight_{40.f, SLayoutSize::defUnit};
    bool timeoutEnabled_ = true;
    bool loading_ = false;
    bool timedOut_ = false;
    QTimer timeout_;
    CSize contentSize_;
    QUrl home_;
    bool homeSet_ = false;
    std::vector<QUrl> allowed_;
    std::vector<std::pair<QString, PageFunction>> functions_;
    QString systemInfo_;
};

// The program's web base address (the account component's); empty when none is configured.
SStringW ProgramWebBase();

// The control of an engine view's page, while it exists.
SWkeWebkit* FindWkeWebkit(const webengine::View* view);

}  // namespace SOUI
