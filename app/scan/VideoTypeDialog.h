#pragma once
// The question before a video scan: the camera (shown only) and the container format of the videos to
// look for. Ends with 1 when confirmed (the container code is then 1 mp4, 2 mov or 3 mts) and with 2
// when cancelled or closed.

#include <cstdint>

#include "app/ui/dialogs/DlgBase.h"

class SVideoTypeDialog : public SOUI::SDlgBase {
public:
    static constexpr int32_t kContainerMp4 = 1;
    static constexpr int32_t kContainerMov = 2;
    static constexpr int32_t kContainerMts = 3;

    SVideoTypeDialog();

    // The code whose format is selected when the dialog opens (mov for an unknown code).
    void SetPresetContainerCode(int32_t code) { m_nPresetCode = code; }
    int32_t GetContainerCode() const { return m_nContainerCode; }

    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result) override;
    bool OnEvent(SOUI::EventArgs* e) override;

private:
    int32_t m_nPresetCode = kContainerMov;
    int32_t m_nContainerCode = kContainerMov;
};
