// A control that holds the place of a real (native) window in a layout ("realwnd"). The application's
// real-window handler makes the window; the control keeps it over its rectangle, in screen
// coordinates, following the host window as it moves, shows and hides. The control paints nothing.
#pragma once

#include <memory>

#include "soui/SRealWndHandler.h"
#include "soui/SWindow.h"

namespace SOUI {

class SRealWnd : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"realwnd")
public:
    // The creation parameters the handler reads.
    struct Params {
        SStringW wndClass, wndName;
        win::DWORD style = 0, exStyle = 0;
        pugi::xml_document params;  // a copy of the `params` child
    };

    SRealWnd();
    ~SRealWnd() override;
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool InitFromXml(const pugi::xml_node& node) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    const Params& GetRealWndParam() const { return params_; }
    bool IsInitAtLoad() const { return init_; }
    bool GetSetParent() const { return setParent_; }
    // The real window, made now when it does not exist yet and the control is not made at load.
    HWND GetRealHwnd(bool create = true);
    // Asks the handler for the real window and places it; false when there is none.
    virtual bool InitRealWnd();

protected:
    void OnPaint(IRenderTarget*) override {}
    void OnRelayout() override;
    // Puts the real window over the control's rectangle (host origin + rectangle, no activation).
    void PlaceRealWnd();
    void ShowRealWnd();
    void HookHost(HWND host);
    void Unhook();
    void DestroyRealWnd();

    Params params_;
    bool init_ = false, setParent_ = false;
    HWND realHwnd_ = nullptr;
    HWND host_ = nullptr;
    // What the host's hooked window procedure reaches; cleared when the control lets go.
    std::shared_ptr<SRealWnd*> hook_;
};

}  // namespace SOUI
