// The program's host for a real (native) window ("realwnd2"): the real window is not a child of the host
// window but a separate window that floats over the control's place. It follows the host through a hook
// on the host's messages: moves, minimising and restoring, hiding and showing, activation (it is kept
// just above the host and never top-most, so it cannot float over other programs) and the host's end.
// It is shown without being activated. The control clears its own area to an almost transparent colour
// and may draw a skin there, inside the style's rounded corners.
#pragma once

#include "soui/controls/SRealWnd.h"
#include "window/WndHookBridge.h"

namespace SOUI {

class SCtrlRealWnd : public SRealWnd {
    SOUI_CLASS_NAME(SRealWnd, L"realwnd2")
public:
    // The colour the control clears its area to: red 0xFF, alpha 1 (almost transparent).
    static constexpr COLORREF kClearColor = 0x010000FF;

    SCtrlRealWnd();
    ~SCtrlRealWnd() override;

    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool InitFromXml(const pugi::xml_node& node) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    bool InitRealWnd() override;

    // The host window hooked when the real window was made (null before).
    HWND GetHookedHost() const { return hookedHost_; }

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnRelayout() override;

private:
    // Before the host's own procedure: what the host does, the real window follows.
    void OnHostMessage(UINT msg, WPARAM wp, LPARAM lp);
    // Whether the real window should be on screen now: the control shown, the host shown and not minimised.
    bool ShouldShow() const;
    void SyncShown();
    // Keeps the real window just above its host (not top-most) without activating it.
    void KeepAboveHost();
    void PlaceAt(win::POINT hostOrigin);
    void OnDestroy();
    void HookHost(HWND host);

    CWndHookBridge bridge_;
    HWND hookedHost_ = nullptr;
    bool hostGone_ = false;
};

}  // namespace SOUI
