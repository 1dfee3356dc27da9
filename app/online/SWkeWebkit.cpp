/*
 * Keeps a web engine view in step with a window control. Attributes record what to load, and
 * CreateView makes the view once the control has a host window, then loads what was recorded. The
 * engine's reports come back through the ViewClient methods and leave as a posted message and an
 * event. A single-shot timer guards remote loads, with timedOut_ separating a true result from the
 * report of a load the timer stopped. Navigation and page calls are judged against home_, and a
 * registry leads from an engine view back to its control.
 */
#include "app/online/SWkeWebkit.h"

#include <map>

#include "app/account/AccountComponent.h"
#include "app/online/WebEngineHost.h"
#include "process/OpenUrl.h"
#include "soui/SQtBridge.h"
#include "win/Window.h"

namespace SOUI {

using namespace win;

namespace {

// CreateView adds an entry, and both places that drop a view erase its entry first, so no key
// outlives its view.
std::map<const webengine::View*, SWkeWebkit*>& ViewRegistry() {
    static std::map<const webengine::View*, SWkeWebkit*> registry;
    return registry;
}

// Scheme, host and port of an http or https address; both must have them and agree.
bool SameOrigin(const QUrl& a, const QUrl& b) {
    auto web = [](const QUrl& u) { return u.isValid() && (u.scheme() == "http" || u.scheme() == "https"); };
    if (!web(a) || !web(b)) return false;
    // A missing port counts as the scheme's default, so an https address with :443 written out
    // equals one without a port.
    const int defaultPort = a.scheme() == "https" ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           !a.host().isEmpty() && a.port(defaultPort) == b.port(defaultPort);
}

bool StartsWithFileScheme(const SStringW& address) {
    return Q(address).startsWith(QStringLiteral("file:///"), Qt::CaseInsensitive);
}

}  // namespace

SStringW ProgramWebBase() {
    AccountProductService* product = GetAccountComponent().Product();
    return product ? product->GetIdentityText(kIdentityWebBase) : SStringW();
}

SWkeWebkit* FindWkeWebkit(const webengine::View* view) {
    auto it = ViewRegistry().find(view);
    return it == ViewRegistry().end() ? nullptr : it->second;
}

SWkeWebkit::SWkeWebkit() {
    timeout_.setSingleShot(true);
    timeout_.setInterval(kLoadTimeoutMs);
    QObject::connect(&timeout_, &QTimer::timeout, [this] { OnTimeout(); });
}

SWkeWebkit::~SWkeWebkit() {
    if (view_) ViewRegistry().erase(view_.get());
    view_.reset();  // before the members its last reports would reach
}

int SWkeWebkit::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    const SStringW n = ToLower(name);
    if (n == L"url") {
        // With "url_changeload" on, naming the same address again does not reload the page.
        if (loadOnlyOnChange_ && value == url_) return S_OK;
        url_ = value;
        LoadUrl();
    } else if (n == L"html" || n == L"file") {
        (n == L"html" ? html_ : file_) = value;
        // Without a view the text is only stored, and CreateView loads it later. viewTried_ keeps
        // a failed creation from being repeated.
        if (!view_) {
            if (!viewTried_ && HostHwnd()) CreateView();
            return S_OK;
        }
        PrepareTimeout(url_);
        if (n == L"html")
            view_->LoadHtml(Q(html_));
        else
            view_->LoadFile(Q(file_));
    } else if (n == L"url_changeload") {
        loadOnlyOnChange_ = ParseInt(value) != 0;
    } else if (n == L"corner") {
        corner_ = ParseInt(value);
        // The radius is given for both axes: "4" becomes "4,4".
        SWindow::SetAttribute(L"round", value + L"," + value, loading);
        if (view_) view_->SetCorner(corner_);
    } else if (n == L"caption_height") {
        // The size is stored unscaled, so OnScaleChanged can convert it to pixels again.
        captionHeight_ = SLayoutSize::Parse(value);
        if (view_) view_->SetCaptionHeight(captionHeight_.ToPixel(GetScale()));
    } else {
        return SWindow::SetAttribute(name, value, loading);
    }
    return S_OK;
}

// Without a view there are three cases: the first try creates one, and CreateView calls back here;
// after a failed try the host is told kPageFailed; with no host window yet the address waits for
// OnRelayout.
void SWkeWebkit::LoadUrl() {
    if (url_.empty()) return;
    if (!view_) {
        // The engine starts with the first view that has a page to load; without it the load fails.
        if (!viewTried_ && HostHwnd())
            CreateView();
        else if (viewTried_)
            PostLoadState(kPageFailed);
        return;
    }
    PrepareTimeout(url_);
    view_->LoadUrl(Q(url_));
}

// Local files and empty addresses start no timer and leave loading_ as it was, so IsLoading speaks
// of timed loads only.
void SWkeWebkit::PrepareTimeout(const SStringW& address) {
    if (!timeoutEnabled_ || address.empty() || StartsWithFileScheme(address)) return;
    loading_ = true;
    timedOut_ = false;
    // Starting a running QTimer restarts it, so a new load gets the full 31 seconds.
    timeout_.start();
}

void SWkeWebkit::OnTimeout() {
    if (!view_ || !timeoutEnabled_ || !loading_ || url_.empty()) return;
    // Set before Stop, because the engine's report of the stopped load must find the flag and be
    // swallowed in OnLoadFinished.
    timedOut_ = true;
    view_->Stop();
    PostLoadState(kPageTimedOut);
    Notify(EventWkeNotify::kTimedOut);
    loading_ = false;
}

void SWkeWebkit::OnLoadFinished(bool ok, QSize contentSize) {
    timeout_.stop();
    if (timedOut_) {
        // The engine's own report of the load the time-out stopped.
        timedOut_ = false;
        return;
    }
    loading_ = false;
    // An invalid size keeps the measure of the previous load.
    if (contentSize.isValid()) contentSize_ = CSize(contentSize.width(), contentSize.height());
    PostLoadState(ok ? kPageLoaded : kPageFailed);
    Notify(ok ? EventWkeNotify::kLoaded : EventWkeNotify::kLoadFailed);
}

void SWkeWebkit::OnUrlChanged(const QUrl&) {
    Notify(EventWkeNotify::kUrlChanged);
}

void SWkeWebkit::OnNewWindow() {
    Notify(EventWkeNotify::kNewWindow);
}

// True lets the engine go on in place; false cancels, after the address has been offered to the
// browser. If no owner has set a home address, the program's web base becomes the home at the
// first navigation.
bool SWkeWebkit::OnNavigation(const QUrl& url) {
    if (!homeSet_) SetHomeAddress(ProgramWebBase());
    if (SameOrigin(url, home_)) return true;
    for (const QUrl& origin : allowed_)
        if (SameOrigin(url, origin)) return true;
    // Anywhere else is the browser's: the opener takes only http and https addresses.
    OpenUrlInBrowser(HostHwnd(), W(url.toString()), SStringW());
    return false;
}

QVariant SWkeWebkit::OnPageCall(const QUrl& pageUrl, const QString& function, const QVariantList& args) {
    // allowed_ plays no part here, so a page of a merely allowed origin gets an empty answer, as
    // does a call before the home is set.
    if (!homeSet_ || !SameOrigin(pageUrl, home_)) return {};
    for (auto& [name, fn] : functions_)
        if (name == function) return fn(*this, args);
    return {};
}

void SWkeWebkit::OnCaptionPress() {
    // Hands the press to the host window as a system drag command, so the page's caption strip
    // moves the window.
    if (HWND host = HostHwnd()) SendMessageW(host, WM_SYSCOMMAND, SC_DRAGMOVE, 0);
}

void SWkeWebkit::SetHomeAddress(const SStringW& address) {
    home_ = QUrl(Q(address));
    homeSet_ = true;
}

void SWkeWebkit::AllowOrigin(const SStringW& address) {
    QUrl url(Q(address));
    if (url.scheme() == "https") allowed_.push_back(url);
}

void SWkeWebkit::SetPageFunctions(std::vector<std::pair<QString, PageFunction>> functions,
                                  const QString& systemInfo) {
    functions_ = std::move(functions);
    systemInfo_ = systemInfo;
    // OnPageCall refuses calls until a home is set, so offering functions settles it. Without a
    // view the names wait in functions_ for CreateView.
    if (!homeSet_) SetHomeAddress(ProgramWebBase());
    if (!view_) return;
    QStringList names;
    for (const auto& f : functions_) names << f.first;
    view_->SetPageFunctions(names, systemInfo_);
}

void SWkeWebkit::CallPageFunction(const QString& name, const QStringList& texts) {
    if (view_) view_->CallFunction(name, texts);
}

void SWkeWebkit::RunScript(const SStringW& script) {
    if (view_) view_->RunScript(Q(script));
}

void SWkeWebkit::ShowDevTools() {
    if (view_) view_->ShowDevTools();
}

void SWkeWebkit::CreateView() {
    // Set before anything can fail, so there is one attempt for the control's life.
    viewTried_ = true;
    QWindow* host = QtWindowOf(HostHwnd());
    webengine::Engine* engine = host ? webengine::GetWebEngine() : nullptr;
    if (engine) view_ = engine->CreateView(host, this);
    if (!view_) {
        if (!url_.empty()) PostLoadState(kPageFailed);
        return;
    }
    ViewRegistry()[view_.get()] = this;
    // The scale is a percentage: 150 gives a zoom of 1.5.
    view_->SetZoom(GetScale() / 100.0);
    view_->SetCaptionHeight(captionHeight_.ToPixel(GetScale()));
    view_->SetCorner(corner_);
    // Comes before the load below, because functions reach only pages loaded after they are
    // offered.
    if (!functions_.empty()) SetPageFunctions(functions_, systemInfo_);
    PlaceView();
    SetAttribute(L"focusable", L"1");
    // One source is loaded: the address wins over the HTML text, and that over the file.
    if (!url_.empty())
        LoadUrl();
    else if (!html_.empty())
        SetAttribute(L"html", html_);
    else if (!file_.empty())
        SetAttribute(L"file", file_);
}

void SWkeWebkit::PlaceView() {
    if (!view_) return;
    view_->SetGeometry(ToQRect(GetWindowRect()));
    view_->SetVisible(IsVisible(true));
}

HWND SWkeWebkit::HostHwnd() const {
    ISwndContainer* c = GetContainer();
    return c ? c->GetHostHwnd() : nullptr;
}

void SWkeWebkit::OnRelayout() {
    SWindow::OnRelayout();
    // A control with nothing to load makes no view, so it does not start the engine.
    if (!viewTried_ && HostHwnd() && !(url_.empty() && html_.empty() && file_.empty())) CreateView();
    PlaceView();
}

void SWkeWebkit::OnScaleChanged(int scale) {
    SWindow::OnScaleChanged(scale);
    if (!view_) return;
    view_->SetZoom(scale / 100.0);
    view_->SetCaptionHeight(captionHeight_.ToPixel(scale));
}

void SWkeWebkit::OnSetFocus() {
    SWindow::OnSetFocus();
    if (view_) view_->Focus();
}

CSize SWkeWebkit::GetDesiredSize(int, int) {
    // The hints are ignored: a control sized by its content follows the page measured at the last
    // load.
    return contentSize_;
}

bool SWkeWebkit::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == WM_SHOWWINDOW) PlaceView();
    // The view must go while its host window is being destroyed, not later with the control.
    // viewTried_ stays set, so no new view follows.
    if (msg == WM_DESTROY && view_) {
        timeout_.stop();
        ViewRegistry().erase(view_.get());
        view_.reset();
    }
    return SWindow::ProcessSwndMessage(msg, wp, lp, result);
}

// Posted rather than sent, so the host acts after the engine's callback has returned. The cast
// through intptr_t keeps the sign, so -9999 can be read back from wParam.
void SWkeWebkit::PostLoadState(int state) {
    if (HWND host = HostHwnd())
        PostMessageW(host, kWebPageLoadedMessage, static_cast<WPARAM>(static_cast<intptr_t>(state)),
                     reinterpret_cast<LPARAM>(this));
}

void SWkeWebkit::Notify(int code) {
    EventWkeNotify e(this, code);
    FireEvent(e);
}

}  // namespace SOUI
