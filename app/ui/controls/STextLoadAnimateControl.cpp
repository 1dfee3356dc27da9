#include "app/ui/controls/STextLoadAnimateControl.h"

#include "win/Types.h"

namespace SOUI {

STextLoadAnimateControl::STextLoadAnimateControl() {
    SetWindowText(SStringW(1, first_));
}

STextLoadAnimateControl::~STextLoadAnimateControl() {
    if (timerActive_) KillTimer(kTimerId);
}

void STextLoadAnimateControl::SetRange(int type) {
    if (type == 1) {
        first_ = 0xE052, last_ = 0xE0CB;
    } else {
        first_ = 0xE100, last_ = 0xE176;
    }
}

int STextLoadAnimateControl::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"styletype") {
        if (created_)
            SetStyleType(ParseInt(value));
        else
            styleType_ = ParseInt(value);
    } else if (n == L"changetime") {
        if (created_)
            SetChangeTime(ParseInt(value));
        else
            changeTime_ = ParseInt(value);
    } else if (n == L"start") {
        // Before creation only the wish is kept (creation starts the timer); afterwards it acts, so the
        // flag never says running without a timer behind it.
        if (!created_)
            running_ = ParseBool(value);
        else if (ParseBool(value))
            Start();
        else
            Stop();
    } else {
        return SWindow::SetAttribute(name, value, loading);
    }
    return S_FALSE;
}

bool STextLoadAnimateControl::InitFromXml(const pugi::xml_node& node) {
    bool ok = SWindow::InitFromXml(node);
    // Creation: the range of the stored style, the first glyph, and the timer when "start" was set.
    created_ = true;
    SetRange(styleType_);
    if (changeTime_ <= 0) changeTime_ = kDefaultPeriodMs;
    SetWindowText(SStringW(1, first_));
    SyncTimer();
    return ok;
}

void STextLoadAnimateControl::SyncTimer() {
    const bool want = running_ && created_ && IsVisible(true);
    if (want == timerActive_) return;
    if (want)
        SetTimer(kTimerId, changeTime_);
    else
        KillTimer(kTimerId);
    timerActive_ = want;
}

void STextLoadAnimateControl::Start() {
    if (running_) return;
    created_ = true;  // made in code: it exists now
    SetWindowText(SStringW(1, first_));
    running_ = true;
    SyncTimer();
}

void STextLoadAnimateControl::Stop() {
    if (!running_) return;
    running_ = false;
    SyncTimer();
}

void STextLoadAnimateControl::SetStyleType(int type) {
    styleType_ = type == 1 || type == 2 ? type : 2;
    SetRange(styleType_);
    if (running_) {
        SetWindowText(SStringW(1, first_));
        if (timerActive_) SetTimer(kTimerId, changeTime_);  // the frame starts afresh
    }
}

void STextLoadAnimateControl::SetChangeTime(int ms) {
    changeTime_ = ms <= 0 ? kDefaultPeriodMs : ms;
    if (timerActive_) SetTimer(kTimerId, changeTime_);
}

wchar_t STextLoadAnimateControl::NextGlyph(wchar_t c) const {
    if (c < last_) return c < first_ ? first_ : static_cast<wchar_t>(c + 1);
    return first_;
}

void STextLoadAnimateControl::OnTimer(int id) {
    if (id != kTimerId) {
        SWindow::OnTimer(id);
        return;
    }
    if (!IsVisible(false)) return;
    SStringW text = GetWindowText(true);
    if (text.empty()) text = SStringW(1, first_);
    text[0] = NextGlyph(text[0]);
    SetWindowText(text);
}

bool STextLoadAnimateControl::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    bool handled = SWindow::ProcessSwndMessage(msg, wp, lp, result);
    // Hidden, the animation keeps its glyph and gives up its timer; shown again, it goes on.
    if (msg == win::WM_SHOWWINDOW) SyncTimer();
    return handled;
}

}  // namespace SOUI
