/*
 * Keeps an animation's frames in a skin and steps a window through them on a timer. Loading
 * replaces the skin's frames, delays and loop count together; the window prefers a skin of its own
 * to a named one and looks it up again at each use. Each tick moves frame_, repaints and calls
 * Schedule, which arms the timer with the new frame's delay or stops it. Code that changes the
 * skin, playing_ or the visibility has to call Schedule afterwards, or the timer keeps its old
 * state.
 */
#include "soui/controls/SGifPlayer.h"

#include <QFile>

#include "soui/SApplication.h"
#include "soui/SQtBridge.h"
#include "win/Window.h"

namespace SOUI {

namespace {
constexpr int kFrameTimer = 0x61F;
// Files larger than this are not animations the toolkit shows.
constexpr qint64 kMaxAnimationFileBytes = 64LL * 1024 * 1024;
}  // namespace

// ---- the skin ----

bool SSkinGif::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name != L"src") return ISkinObj::SetAttribute(name, value);
    // A colon at index 1 is taken for a drive letter, so "C:\a.gif" loads as a file, while
    // "GIF:logo" splits at 3 into type "GIF" and name "logo". The result is true even when loading
    // fails, so the player tests GetFrameCount instead.
    size_t colon = value.find(L':');
    if (colon != SStringW::npos && colon > 1) {
        auto buf = SApplication::getSingleton().GetRawBuffer(value.substr(0, colon), value.substr(colon + 1));
        if (buf) LoadFromMemory(QByteArray(buf->data(), static_cast<qsizetype>(buf->size())));
    } else {
        LoadFromFile(value);
    }
    return true;
}

bool SSkinGif::LoadFromMemory(const QByteArray& data) {
    AnimationFrames a;
    // The data is read into a local first, so a failed read leaves the present frames in place.
    // Success installs new vectors and leaves the old ones alone, since copies made by Scale may
    // still share them.
    if (!ReadAnimation(data, &a)) return false;
    auto frames = std::make_shared<std::vector<IBitmap>>();
    for (QImage& img : a.frames) frames->emplace_back(std::move(img));
    frames_ = std::move(frames);
    delays_ = std::make_shared<std::vector<int>>(std::move(a.delaysMs));
    loops_ = a.loops;
    return true;
}

bool SSkinGif::LoadFromFile(const SStringW& path) {
    QFile f(Q(path));
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxAnimationFileBytes) return false;
    return LoadFromMemory(f.readAll());
}

int SSkinGif::GetFrameDelay(int frame) const {
    if (!delays_ || frame < 0 || frame >= static_cast<int>(delays_->size())) return 100;
    return (*delays_)[frame];
}

CSize SSkinGif::GetSkinSize() const {
    if (!GetFrameCount()) return CSize();
    const IBitmap& b = (*frames_)[0];
    return CSize(Px(b.Width()), Px(b.Height()));
}

void SSkinGif::DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const {
    int n = GetFrameCount();
    if (!n) return;
    const IBitmap& b = (*frames_)[state >= 0 && state < n ? state : 0];
    // The two alphas multiply: 128 with an alpha_ of 128 draws at 128 * 128 / 255 = 64.
    rt->DrawBitmapEx(rect, b, CRect(0, 0, b.Width(), b.Height()), MAKE_EXPAND_MODE(EM_STRETCH, kFilterMedium),
                     alpha * alpha_ / 255);
}

ISkinObjPtr SSkinGif::Scale(int scale) const {
    auto copy = std::make_shared<SSkinGif>(*this);  // the frames are shared
    copy->scale_ = scale;
    return copy;
}

// ---- the player ----

SGifPlayer::SGifPlayer() {
    SetAttribute(L"msgTransparent", L"1", true);
}

int SGifPlayer::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"skin") {
        skinName_ = value;
        // Skin() prefers ownSkin_, so it has to go before the named skin can show.
        ownSkin_.reset();
        frame_ = loopsDone_ = 0;
    } else if (n == L"src") {
        auto skin = std::make_shared<SSkinGif>();
        skin->SetAttribute(L"src", value);
        // A source without frames leaves this null, and Skin() then falls back to skinName_.
        ownSkin_ = skin->GetFrameCount() ? skin : nullptr;
        frame_ = loopsDone_ = 0;
    } else if (n == L"autoplay" || n == L"play") {
        playing_ = ParseBool(value);
    } else {
        return SWindow::SetAttribute(name, value, loading);
    }
    if (!loading) {
        Schedule();
        RequestRelayout();
        Invalidate();
    }
    return S_OK;
}

std::shared_ptr<SSkinGif> SGifPlayer::Skin() const {
    if (ownSkin_) return ownSkin_;
    if (skinName_.empty()) return nullptr;
    // A named skin of another class casts to null, which the callers treat as having nothing to
    // play.
    return std::dynamic_pointer_cast<SSkinGif>(SApplication::getSingleton().GetSkin(skinName_, GetScale()));
}

bool SGifPlayer::SetAniSkin(std::shared_ptr<SSkinGif> skin) {
    if (!skin || !skin->GetFrameCount()) return false;
    ownSkin_ = std::move(skin);
    frame_ = loopsDone_ = 0;
    Schedule();
    RequestRelayout();
    Invalidate();
    return true;
}

bool SGifPlayer::PlayGifFile(const SStringW& path) {
    auto skin = std::make_shared<SSkinGif>();
    if (!skin->LoadFromFile(path)) return false;
    // Set before SetAniSkin, whose Schedule call reads it. A file that fails to load has already
    // returned, leaving the player as it was.
    playing_ = true;
    return SetAniSkin(skin);
}

int SGifPlayer::GetFrameCount() const {
    auto s = Skin();
    return s ? s->GetFrameCount() : 0;
}

void SGifPlayer::Start() {
    // Start on a running player keeps its count of finished loops; on a stopped one the count
    // begins again at zero.
    if (!playing_) loopsDone_ = 0;
    playing_ = true;
    Schedule();
}

void SGifPlayer::Stop() {
    playing_ = false;
    Schedule();
}

void SGifPlayer::Schedule() {
    auto s = Skin();
    bool run = playing_ && s && s->GetFrameCount() > 1 && IsVisible(true);
    if (run) {
        // Frames can have different delays, so the timer is set again for each one.
        SetTimer(kFrameTimer, s->GetFrameDelay(frame_));
        timerOn_ = true;
    } else if (timerOn_) {
        KillTimer(kFrameTimer);
        timerOn_ = false;
    }
}

void SGifPlayer::OnTimer(int id) {
    if (id != kFrameTimer) return SWindow::OnTimer(id);
    auto s = Skin();
    int n = s ? s->GetFrameCount() : 0;
    if (n <= 1) return Stop();
    int next = frame_ + 1;
    if (next >= n) {
        ++loopsDone_;
        // With 3 frames and 2 loops the frames run 0, 1, 2, 0, 1, 2; the tick after the second 2
        // raises loopsDone_ to 2 and ends the run.
        if (s->GetLoops() > 0 && loopsDone_ >= s->GetLoops()) {
            // A finite animation rests on its last frame.
            playing_ = false;
            Schedule();
            return;
        }
        next = 0;
    }
    frame_ = next;
    Invalidate();
    Schedule();
}

bool SGifPlayer::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == win::WM_SHOWWINDOW) {
        Schedule();  // hidden players spend no timer
        return true;
    }
    return SWindow::ProcessSwndMessage(msg, wp, lp, result);
}

void SGifPlayer::OnScaleChanged(int scale) {
    SWindow::OnScaleChanged(scale);
    Schedule();
}

CSize SGifPlayer::GetDesiredSize(int widthHint, int heightHint) {
    if (auto s = Skin()) {
        CSize sz = s->GetSkinSize();
        if (sz.cx > 0) {
            CRect pad = GetPadding();
            // Converts from the skin's scale to the player's: a width of 40 from a skin at 100
            // becomes 60 in a player at 150, before padding.
            return CSize(sz.cx * GetScale() / s->GetScale() + pad.left + pad.right,
                         sz.cy * GetScale() / s->GetScale() + pad.top + pad.bottom);
        }
    }
    return SWindow::GetDesiredSize(widthHint, heightHint);
}

void SGifPlayer::OnPaint(IRenderTarget* rt) {
    SWindow::OnPaint(rt);
    if (auto s = Skin()) {
        CRect r = GetClientRect();
        r.DeflateRect(GetPadding());
        s->DrawByState(rt, r, frame_);
    }
}

}  // namespace SOUI
