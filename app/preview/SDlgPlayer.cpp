#include "app/preview/SDlgPlayer.h"

#include <QGuiApplication>
#include <QRegion>
#include <QWindow>
#include <algorithm>
#include <charconv>
#include <functional>
#include <string>

#include "win/Window.h"

namespace preview {

namespace {

SDlgPlayer* g_player = nullptr;

// Window style of the player: clips its children, may be maximised (it asks its notify window to).
constexpr win::DWORD kPlayerStyle = 0x02010000;

// The native child window the video is drawn in. Qt paints nothing into it (it has no backing store),
// so what SDL draws stays where the player window's own painting would cover it; clicks go through it
// to the player window. SDL is not told when X exposes a window it did not make: this window says so.
// X's word on its size comes back to it as well: a resize requested earlier and confirmed late can leave
// X at a size the player window no longer has.
class VideoSurfaceWindow : public QWindow {
public:
    VideoSurfaceWindow(QWindow* parent, std::function<void()> exposed, std::function<void()> resized)
        : QWindow(parent), exposed_(std::move(exposed)), resized_(std::move(resized)) {
        setFlag(Qt::WindowTransparentForInput);
    }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (isExposed()) exposed_();
    }
    void resizeEvent(QResizeEvent*) override { resized_(); }

private:
    std::function<void()> exposed_;
    std::function<void()> resized_;
};

}  // namespace

SDlgPlayer::SDlgPlayer()
    : SOUI::SHostWnd(L"LAYOUT:XML_PLAYERWND"),
      player_(playermodule::LoadPlayerModule()),
      relay_([this](const PlayerEvent& event) { QueueEvent(event); }) {
    if (!player_) return;
    audio_ = player_->CreateAudioOutput();
    control_ = player_->CreateControl(&relay_);
    relay_.SetBusy(&control_->Busy());
    sdlVideo_ = player_->InitVideo();
}

SDlgPlayer::~SDlgPlayer() {
    ReleaseVideo();
    if (sdlVideo_) player_->QuitVideo();
    if (g_player == this) g_player = nullptr;
}

// The SDL surface: the video child window where SDL can draw into a foreign window (X11); elsewhere
// (Wayland, the offscreen platform of tests) a hidden SDL window of the same size, so that the player
// still runs, with nothing shown.
void SDlgPlayer::MakeSdlSurface() {
    QWindow* window = win::QtWindowOf(GetHwnd());
    if (window && QGuiApplication::platformName() == QLatin1String("xcb")) {
        surface_ = new VideoSurfaceWindow(
            window,
            [this] {
                if (video_) video_->Exposed();
            },
            [this] {
                if (surface_ && surface_->size() != ClientSize()) FitSurface();
            });
        surface_->setGeometry(QRect(QPoint(0, 0), ClientSize()));
        // SDL takes a foreign window that is not mapped for hidden for good (it hears of no mapping
        // later) and draws nothing into it: the window is mapped while SDL takes it.
        surface_->setVisible(true);
        QGuiApplication::sync();
        sdlWindow_ = player_->CreateWindowFrom(uintptr_t(surface_->winId()));
        surface_->setVisible(false);
        if (sdlWindow_) return;
        delete surface_.data();
    }
    const QSize size = ClientSize();
    sdlWindow_ = player_->CreateHiddenWindow(size.width(), size.height());
}

// The player window's size as WM_SIZE tells it: Qt's idea of its own window follows only once X confirms
// a resize, which under load comes well after.
QSize SDlgPlayer::ClientSize() const {
    win::RECT r{};
    win::GetClientRect(GetHwnd(), &r);
    return QSize(std::max(1, int(r.right - r.left)), std::max(1, int(r.bottom - r.top)));
}

// The render resizes the video window itself: SDL then sees the change (it hears of no resize made by
// another). Qt is given the size as well, so that its idea of the window and X's agree.
void SDlgPlayer::FitSurface() {
    if (!surface_ || !video_) return;
    const QSize size = ClientSize();
    surface_->setGeometry(QRect(QPoint(0, 0), size));
    const QSize pixels = size * surface_->parent()->devicePixelRatio();
    video_->Resized(pixels.width(), pixels.height());
}

void SDlgPlayer::ShowSurface(bool shown) {
    if (!surface_ || surface_->isVisible() == shown) return;
    if (shown) FitSurface();
    surface_->setVisible(shown);
    if (!shown || !video_) return;
    // Drawn once the window is surely mapped: a drawing before is lost.
    QGuiApplication::sync();
    video_->Exposed();
}

void SDlgPlayer::InitPlayer() {
    if (sdlWindow_ || !sdlVideo_) return;
    MakeSdlSurface();
    if (!sdlWindow_) return;
    video_ = player_->CreateVideoOutput(sdlWindow_, [this] { relay_.FramePosted(); });
    video_->SetBackground(background_);
    control_->InitControl();
    control_->SetRender(video_.get(), audio_.get());
}

// The library's threads stop before the surface they draw on goes.
void SDlgPlayer::ReleaseVideo() {
    ClearControl();
    video_.reset();
    if (sdlWindow_) player_->DestroyWindow(sdlWindow_);
    sdlWindow_ = nullptr;
    delete surface_.data();
}

// The audio picture: for a medium without video; a video shows the bare background until its first
// picture (the audio picture there would tell the user it is sound).
void SDlgPlayer::ShowAudioPicture(bool shown) {
    if (SOUI::SWindow* picture = FindChildByName(L"img_audio")) picture->SetVisible(shown, true);
}

bool SDlgPlayer::PlayMemory(const uint8_t* data, uint64_t size) {
    relay_.Restart();
    ShowSurface(false);
    ShowAudioPicture(false);
    return control_ && control_->PlayVideoMem(data, size, -1, -1, -1, false);
}

bool SDlgPlayer::Seek(int64_t micros) {
    return control_ && relay_.Seek([&] { return control_->Seek(micros); });
}

bool SDlgPlayer::SetVolume(double volume) {
    // The player reads the value with a decimal point whatever the locale, so it is written so too.
    char text[32];
    const auto written =
        std::to_chars(text, text + sizeof text, std::clamp(volume, 0.0, 1.0), std::chars_format::fixed, 3);
    return control_ && control_->SetAudioFilter({{"SrcVolume", std::string(text, written.ptr)}});
}

void SDlgPlayer::SetUncovered(const std::vector<win::RECT>& holes) {
    QWindow* window = win::QtWindowOf(GetHwnd());
    if (!window) return;
    QRegion shown;
    if (!holes.empty()) {
        shown = QRegion(QRect(QPoint(0, 0), window->size()));
        for (const win::RECT& r : holes) shown -= QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    window->setMask(shown);
    // Where a hole closed, the pixels the dialog showed through it stay until the window and the
    // video are drawn there again: X is not relied on to say so.
    win::InvalidateRect(GetHwnd(), nullptr, win::FALSE);
    if (video_) video_->Exposed();
}

void SDlgPlayer::SetBackground(uint32_t rgba) {
    background_ = rgba;
    if (video_) video_->SetBackground(rgba);
}

// On a library thread: the event waits for the UI thread, woken by one posted message at a time.
void SDlgPlayer::QueueEvent(const PlayerEvent& event) {
    std::lock_guard lock(eventLock_);
    events_.push_back(event);
    if (!wakePosted_) wakePosted_ = win::PostMessageW(GetHwnd(), kPlayerEventMessage, 0, 0);
}

void SDlgPlayer::DeliverEvents() {
    std::vector<PlayerEvent> events;
    {
        std::lock_guard lock(eventLock_);
        events.swap(events_);
        wakePosted_ = false;
    }
    for (PlayerEvent& e : events) {
        if (e.code == kPlayerFrame) ShowSurface(true);
        if (e.code == kPlayerOpened) ShowAudioPicture(e.media.width <= 0 || e.media.height <= 0);
        if (!notify_ || !win::IsWindow(notify_)) continue;
        win::WPARAM wp = e.code == kPlayerOpened  ? reinterpret_cast<win::WPARAM>(&e.media)
                         : e.code == kPlayerFrame ? 0
                                                  : static_cast<win::WPARAM>(e.argument);
        win::SendMessageW(notify_, kPlayerEventMessage, wp, e.code);
    }
}

bool SDlgPlayer::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                      win::LRESULT& result) {
    switch (msg) {
        case win::WM_INITDIALOG:
            if (wp) notify_ = reinterpret_cast<win::HWND>(wp);
            InitPlayer();
            result = 1;
            return false;
        case kPlayerEventMessage:
            DeliverEvents();
            result = 0;
            return true;
        case win::WM_CLOSE:
            // Closing the player closes what it plays for.
            if (notify_) win::PostMessageW(notify_, win::WM_CLOSE, 0, 0);
            result = 0;
            return true;
        case win::WM_DESTROY:
            ReleaseVideo();
            return false;
        case win::WM_SIZE:
            FitSurface();
            if (wp == win::SIZE_MAXIMIZED && notify_)
                win::PostMessageW(notify_, win::WM_SYSCOMMAND, win::SC_MAXIMIZE, 0);
            return false;
        case win::WM_SYSCOMMAND:
            if ((wp & 0xFFF0) == win::SC_MINIMIZE && notify_ && !win::IsWindowEnabled(notify_)) {
                result = 0;
                return true;
            }
            return false;
        default:
            return SOUI::SHostWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result);
    }
}

void SDlgPlayer::OnFinalMessage(win::HWND) {
    if (g_player == this) g_player = nullptr;
    delete this;
}

SDlgPlayer* GetPlayerHostWindow(win::HWND owner) {
    if (g_player) return g_player;
    auto* player = new SDlgPlayer();
    // The player never takes the focus: the keys stay with the dialog it plays for (Escape closes it).
    if (!player->Create(owner, kPlayerStyle, win::WS_EX_NOACTIVATE, 0, 0, 0, 0)) {
        delete player;
        return nullptr;
    }
    g_player = player;
    return player;
}

SDlgPlayer* CurrentPlayerHostWindow() {
    return g_player;
}

}  // namespace preview
