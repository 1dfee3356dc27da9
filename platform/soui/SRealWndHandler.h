// What the application answers for controls that host a real (native) window: it creates, places and
// disposes of those windows. Reference counted; the application keeps one reference to its handler.
#pragma once

#include "soui/SUtil.h"
#include "win/Types.h"

namespace SOUI {

class SRealWnd;

class IRealWndHandler {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    virtual void OnFinalRelease() = 0;
    // The real window for the control (null: none); the control's creation parameters are readable.
    virtual HWND OnRealWndCreate(SRealWnd* wnd) = 0;
    // The control goes: the handler disposes of the real window as it sees fit.
    virtual void OnRealWndDestroy(SRealWnd* wnd) = 0;
    // After creation and placement.
    virtual bool OnRealWndInit(SRealWnd* wnd) = 0;
    // Right after creation: true when the handler has placed the window itself.
    virtual bool OnRealWndSize(SRealWnd* wnd) = 0;
    // After each layout of the control (rectangle in host client coordinates): true when placed.
    virtual bool OnRealWndPosition(SRealWnd* wnd, const CRect& rect) = 0;

protected:
    virtual ~IRealWndHandler() = default;
};

}  // namespace SOUI
