/*
 * Connects the player to the controls around it: play button, time text, seek slider and volume
 * panel. Control events come in through OnEvent, while player events and a periodic timer come in
 * through ProcessWindowMessage; the dialog forwards both. The timer moves the time and the slider
 * along and pauses at the end, and TogglePlay keeps the paused flag and the button in step. The
 * volume panel lies over the player's native window, so showing or hiding it also changes which
 * parts of that window are cut out.
 */
#include "app/preview/CScanVideoFrame.h"

#include <cstdio>

#include "app/preview/PlayPosition.h"
#include "app/preview/SDlgPlayer.h"
#include "names/TranslateText.h"
#include "soui/controls/SRangeControls.h"
#include "win/Window.h"

namespace preview {

namespace {

bool Known(int64_t t) {
    return t != kUnknownPlayTime;
}

// The gap between the volume tip and the panel.
constexpr int kVolumeTipGap = 4;

}  // namespace

CScanVideoFrame::CScanVideoFrame(SOUI::SHostWnd* dialog, SOUI::SWindow* root, SDlgPlayer* player)
    : dialog_(dialog), root_(root), player_(player) {
    // Without a root there are no controls to drive, so no timer is started and OnEvent claims
    // nothing.
    if (!root_) return;
    playButton_ = root_->FindChildByName(L"btn_stop");
    timeText_ = root_->FindChildByName(L"txt_timeinfo");
    seek_ = dynamic_cast<SOUI::SSliderBar*>(root_->FindChildByName(L"slider_play"));
    volume_ = dynamic_cast<SOUI::SSliderBar*>(root_->FindChildByName(L"slider_volume"));
    volumePanel_ = root_->FindChildByName(L"wnd_volume");
    volumeTip_ = root_->FindChildByName(L"tip_volumenum");
    volumeButton_ = root_->FindChildByName(L"btn_volume");
    if (seek_) {
        seek_->SetRange(0, kSeekSliderRange);
        seek_->SetValue(0);
    }
    if (timeText_) timeText_->SetWindowText(L"00:00/00:00");
    // The toolkit's vertical slider has its top at the maximum: full volume at the top, to start with.
    if (volume_) volume_->SetValue(100);
    // Ticks twice a second on the dialog's window, so the ticks arrive through the dialog's
    // message handling.
    win::SetTimer(dialog_->GetHwnd(), kTimerId, 500);
}

CScanVideoFrame::~CScanVideoFrame() {
    if (dialog_->GetHwnd()) win::KillTimer(dialog_->GetHwnd(), kTimerId);
}

bool CScanVideoFrame::ProcessWindowMessage(win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    if (msg == kPlayerEventMessage) {
        OnPlayerEvent(lp);
        return true;
    }
    if (msg == win::WM_TIMER && wp == kTimerId) {
        OnTimer();
        return true;
    }
    // Losing focus or clicking elsewhere closes the volume panel, but the message is not claimed,
    // so the dialog still acts on it.
    if (msg == win::WM_KILLFOCUS && volumePanel_) volumePanel_->SetVisible(false, true);
    if (msg == win::WM_LBUTTONDOWN) HideVolumePanelUnlessAt(lp);
    return false;
}

void CScanVideoFrame::HideVolumePanelUnlessAt(win::LPARAM point) {
    if (!volumePanel_ || !volume_ || !volumeButton_ || !volumePanel_->IsVisible()) return;
    // The point packs x in the low and y in the high 16 bits, both signed. The cast keeps the
    // sign: 0xFFFB is read as -5, not 65531.
    const SOUI::CPoint at(static_cast<int16_t>(point & 0xFFFF), static_cast<int16_t>((point >> 16) & 0xFFFF));
    // A press on the volume button is left alone: hiding the panel here would make the click that
    // follows open it again.
    if (volumeButton_->GetWindowRect().PtInRect(at) || volume_->GetWindowRect().PtInRect(at)) return;
    volumePanel_->SetVisible(false, true);
}

void CScanVideoFrame::OnPlayerEvent(win::LPARAM code) {
    if (code == kPlayerOpened) {
        if (SOUI::SWindow* loading = dialog_->FindChildByName(L"wnd_loading")) loading->SetVisible(false);
        SetTimeText();
        root_->SetVisible(true);
        // A newly opened medium runs, so a pause left from before is lifted and the button
        // follows.
        if (paused_) TogglePlay();
    } else if (code == kPlayerFrame) {
        // Once a picture arrives, the audio pane would only cover it.
        if (SOUI::SWindow* audio = root_->FindChildByName(L"wnd_audio")) audio->SetVisible(false);
    }
}

void CScanVideoFrame::TogglePlay() {
    if (!player_) return;
    if (paused_) {
        // Play at the end starts again from the beginning.
        if (ShouldPauseAtEnd(player_->Position(), player_->Duration(), player_->Ended())) player_->Seek(0);
        player_->Play();
        paused_ = false;
    } else {
        player_->Pause();
        paused_ = true;
    }
    if (playButton_) {
        // The button shows what a click will do next, not the present state: the start skin while
        // paused, the stop skin while playing.
        playButton_->SetAttribute(L"skin", paused_ ? L"dlg_preview_btn_start" : L"dlg_preview_btn_stop");
        playButton_->SetToolTipText(TranslateText(paused_ ? L"播放" : L"暂停"));
    }
}

void CScanVideoFrame::SetTimeText() {
    const int64_t d = player_ ? player_->Duration() : kUnknownPlayTime;
    // Times are divided by 1000000 for display, so 95500000 becomes 95. An unknown duration is
    // shown as zero.
    const std::wstring total = FormatPlayTime(Known(d) ? d / 1000000 : 0);
    if (timeText_) timeText_->SetWindowText(current_ + L"/" + total);
}

void CScanVideoFrame::OnTimer() {
    if (!player_ || !seek_ || !timeText_) return;
    const int64_t d = player_->Duration(), p = player_->Position();
    // An unknown position keeps the last text instead of jumping back to zero.
    if (Known(p)) current_ = FormatPlayTime(p / 1000000);
    // While the user drags the thumb, the timer must not pull it back or overwrite the time of the
    // place being chosen.
    if (!seek_->IsThumbInDragging()) {
        SetTimeText();
        if (const int32_t value = SeekSliderValue(p, d); value >= 0) seek_->SetValue(value);
    }
    // Only a known end pauses: a medium of unknown length plays to the end of its stream.
    if (!paused_ && ShouldPauseAtEnd(p, d, player_->Ended())) TogglePlay();
}

// During a drag only the time text follows the thumb; the player seeks on a change that arrives
// when the thumb is not held. A negative target means there is no place to seek to, and nothing
// changes.
void CScanVideoFrame::OnSeekSlider(int value) {
    const int64_t d = player_->Duration();
    const int64_t target = SeekTarget(value, d);
    if (target < 0) return;
    current_ = FormatPlayTime(target / 1000000);
    SetTimeText();
    if (!seek_->IsThumbInDragging()) player_->Seek(target);
}

void CScanVideoFrame::PlaceVolumeTip() {
    SOUI::SWindow* area = volumeTip_->GetParent();
    if (!area || !volumePanel_ || !volumePanel_->IsVisible()) return;
    // The thumb's place is known once the shown panel has been laid out.
    area->UpdateLayout();
    const SOUI::CRect thumb = volume_->GetThumbRect(), tip = volumeTip_->GetWindowRect();
    const SOUI::CRect panel = volumePanel_->GetWindowRect(), box = area->GetWindowRect();
    // Puts the tip left of the panel, relative to the area that holds it. With the panel at 500,
    // the area at 100 and a tip 40 wide, x is 500 - 100 - 40 - 4 = 356.
    const int x = panel.left - box.left - tip.Width() - kVolumeTipGap;
    // Centres the tip on the thumb. With the thumb at 300 and 10 high, the area at 50 and a tip 30
    // high, y is 250 - 10 = 240.
    const int y = thumb.top - box.top - (tip.Height() - thumb.Height()) / 2;
    volumeTip_->SetAttribute(L"pos", SOUI::SStringW(std::to_wstring(x) + L"px," + std::to_wstring(y) +
                                                    L"px,@" + std::to_wstring(tip.Width()) + L"px,@" +
                                                    std::to_wstring(tip.Height()) + L"px"));
    // The player's native window covers whatever the dialog draws over it: the panel and the tip are
    // cut out of it while they show.
    SOUI::SWindow* host = root_->FindChildByName(L"wnd_player");
    if (!player_ || !host) return;
    const SOUI::CRect at = host->GetWindowRect();
    const int tipLeft = box.left + x, tipTop = box.top + y;
    // Both rectangles are relative to the player's window: with that window at 120, a panel at 500
    // starts at 380.
    player_->SetUncovered(
        {{panel.left - at.left, panel.top - at.top, panel.right - at.left, panel.bottom - at.top},
         {tipLeft - at.left, tipTop - at.top, tipLeft + tip.Width() - at.left,
          tipTop + tip.Height() - at.top}});
}

// Refreshes the number, the tip's place and the button's skin. apply is false when the panel is
// merely shown or hidden, which must not touch the player's volume; otherwise 35 on the slider
// becomes 0.35.
void CScanVideoFrame::OnVolumeSlider(int value, bool apply) {
    const int volume = value;
    if (volumeTip_) volumeTip_->SetWindowText(std::to_wstring(volume));
    if (volumeTip_ && volume_) PlaceVolumeTip();
    if (apply && player_) player_->SetVolume(volume / 100.0);
    if (volumeButton_)
        volumeButton_->SetAttribute(
            L"skin", volume == 0 ? L"dlg_preview_btn_volumeclose" : L"dlg_preview_btn_volumeopen");
}

bool CScanVideoFrame::Inside(SOUI::SWindow* w) const {
    for (; w; w = w->GetParent())
        if (w == root_) return true;
    return false;
}

bool CScanVideoFrame::OnEvent(SOUI::EventArgs* e) {
    // Also turns away events without a sender, since Inside returns false for null; the sender is
    // used freely below.
    if (!root_ || !Inside(e->sender)) return false;
    const SOUI::SStringW& name = e->sender->GetName();
    if (e->id == SOUI::EVT_CMD && name == L"btn_stop") {
        TogglePlay();
        return true;
    }
    if (e->id == SOUI::EVT_CMD && name == L"btn_volume" && volumePanel_) {
        // Only the panel is switched here; the tip and the cut-out follow from the visibility
        // event this causes.
        volumePanel_->SetVisible(!volumePanel_->IsVisible());
        return true;
    }
    if (e->id == SOUI::EVT_SLIDER_POS && player_) {
        const int value = static_cast<SOUI::EventSliderPos*>(e)->nPos;
        if (e->sender == seek_) {
            OnSeekSlider(value);
            return true;
        }
        if (e->sender == volume_) {
            OnVolumeSlider(value, true);
            return true;
        }
    }
    if (e->id == SOUI::EVT_VISIBLECHANGED && e->sender == volumePanel_ && volume_ && volumeTip_) {
        volumeTip_->SetVisible(volumePanel_->IsVisible());
        // The cut-out is removed when the panel hides. The call below does not bring it back,
        // because PlaceVolumeTip returns early for a hidden panel.
        if (!volumePanel_->IsVisible() && player_) player_->SetUncovered({});
        OnVolumeSlider(volume_->GetValue(), false);
        return true;
    }
    return false;
}

}  // namespace preview
