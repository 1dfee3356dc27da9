// Animated images: the "gif" skin holds the frames of an animated GIF or PNG (`src`, a resource
// "TYPE:NAME" or a file); the "gifplayer" window shows one, advancing frames by their delays on a
// timer that runs only while the player is shown.
#pragma once

#include <memory>

#include "soui/SWindow.h"
#include "soui/controls/SAnimationReader.h"

namespace SOUI {

class SSkinGif : public ISkinObj {
public:
    static constexpr const wchar_t* kClassName = L"gif";
    const wchar_t* GetObjectClass() const override { return kClassName; }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    // The frame `state` (a frame past the end draws the first) stretched over the rectangle.
    void DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha = 255) const override;
    int GetStates() const override { return GetFrameCount(); }
    CSize GetSkinSize() const override;
    ISkinObjPtr Scale(int scale) const override;

    bool LoadFromMemory(const QByteArray& data);
    bool LoadFromFile(const SStringW& path);
    int GetFrameCount() const { return frames_ ? static_cast<int>(frames_->size()) : 0; }
    int GetFrameDelay(int frame) const;      // milliseconds
    int GetLoops() const { return loops_; }  // 0: forever

private:
    std::shared_ptr<const std::vector<IBitmap>> frames_;
    std::shared_ptr<const std::vector<int>> delays_;
    int loops_ = 0;
};

class SGifPlayer : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"gifplayer")
public:
    SGifPlayer();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    CSize GetDesiredSize(int widthHint, int heightHint) override;

    bool SetAniSkin(std::shared_ptr<SSkinGif> skin);
    bool PlayGifFile(const SStringW& path);
    void Start();
    void Stop();
    bool IsPlaying() const { return playing_; }
    int GetCurFrame() const { return frame_; }
    int GetFrameCount() const;

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnTimer(int id) override;
    void OnScaleChanged(int scale) override;

private:
    std::shared_ptr<SSkinGif> Skin() const;
    void Schedule();  // runs the frame timer when playing and shown

    SStringW skinName_;
    std::shared_ptr<SSkinGif> ownSkin_;
    bool playing_ = true, timerOn_ = false;
    int frame_ = 0, loopsDone_ = 0;
};

}  // namespace SOUI
