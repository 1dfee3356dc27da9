// A busy indicator drawn as text ("textloadanimate"): the window text is one glyph of the program's
// loading font (family "OvLoadingFont"), and a timer steps it through a fixed range of glyphs so that
// they play as the frames of a spinner. Style 1 plays U+E052..U+E0CB, every other style U+E100..U+E176;
// both ranges draw the program's one busy spinner.
// The timer runs only while the animation runs and the control and its parents are shown.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

class STextLoadAnimateControl : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"textloadanimate")
public:
    static constexpr int kTimerId = 89;
    static constexpr int kDefaultPeriodMs = 20;

    STextLoadAnimateControl();
    ~STextLoadAnimateControl() override;

    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool InitFromXml(const pugi::xml_node& node) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    void Start();
    void Stop();
    bool IsRunning() const { return running_; }
    // Whether the frame timer is active now (running and shown).
    bool IsTimerActive() const { return timerActive_; }
    void SetStyleType(int type);
    void SetChangeTime(int ms);
    int GetStyleType() const { return styleType_; }
    int GetChangeTime() const { return changeTime_; }
    wchar_t FirstGlyph() const { return first_; }
    wchar_t LastGlyph() const { return last_; }
    // The glyph after `c` in the style's range, round the end.
    wchar_t NextGlyph(wchar_t c) const;

protected:
    void OnTimer(int id) override;

private:
    void SetRange(int type);
    // Starts or stops the frame timer to match running and shown.
    void SyncTimer();

    int styleType_ = 2;
    int changeTime_ = kDefaultPeriodMs;
    bool running_ = false;
    bool created_ = false;
    bool timerActive_ = false;
    wchar_t first_ = 0xE100, last_ = 0xE176;
};

}  // namespace SOUI
