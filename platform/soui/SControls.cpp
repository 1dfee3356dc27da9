#include "soui/SControls.h"

#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

SStatic::SStatic() {
    SetAttribute(L"msgTransparent", L"1", true);
}

namespace {
// The cursor in screen coordinates, from a point in the host's client area.
CPoint ScreenPoint(HWND host, CPoint pt) {
    win::POINT p{pt.x, pt.y};
    win::ClientToScreen(host, &p);
    return CPoint(p.x, p.y);
}
}  // namespace

void SCaption::OnLButtonDown(UINT, CPoint pt) {
    ISwndContainer* c = GetContainer();
    HWND host = c ? c->GetHostHwnd() : nullptr;
    if (!host || win::IsZoomed(host)) return;
    win::RECT r;
    win::GetWindowRect(host, &r);
    startOrigin_ = CPoint(r.left, r.top);
    startCursor_ = ScreenPoint(host, pt);
    dragging_ = true;
    SetCapture();
}

void SCaption::OnMouseMove(UINT, CPoint pt) {
    if (!dragging_) return;
    HWND host = GetContainer()->GetHostHwnd();
    CPoint now = ScreenPoint(host, pt);
    win::SetWindowPos(host, nullptr, startOrigin_.x + now.x - startCursor_.x,
                      startOrigin_.y + now.y - startCursor_.y, 0, 0,
                      win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

void SCaption::OnLButtonUp(UINT, CPoint) {
    dragging_ = false;
    ReleaseCapture();
}

void SCaption::OnLButtonDblClk(UINT, CPoint) {
    ISwndContainer* c = GetContainer();
    HWND host = c ? c->GetHostHwnd() : nullptr;
    if (!host || !(win::GetWindowLongPtrW(host, win::GWL_STYLE) & win::WS_MAXIMIZEBOX)) return;
    win::SendMessageW(host, win::WM_SYSCOMMAND, win::IsZoomed(host) ? win::SC_RESTORE : win::SC_MAXIMIZE, 0);
}

int SImageWnd::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"src") {
        image_ = SApplication::getSingleton().LoadImage(value);
    } else if (n == L"iconindex") {
        iconIndex_ = ParseInt(value);
    } else if (n == L"filter") {
        SStringW v = ToLower(value);
        filter_ = v == L"none"   ? kFilterNone
                  : v == L"low"  ? kFilterLow
                  : v == L"high" ? kFilterHigh
                                 : kFilterMedium;
    } else {
        return SWindow::SetAttribute(name, value, loading);
    }
    if (!loading) {
        RequestRelayout();
        Invalidate();
    }
    return S_OK;
}

void SImageWnd::SetImage(IBitmapPtr image) {
    image_ = std::move(image);
    RequestRelayout();
    Invalidate();
}

CSize SImageWnd::GetDesiredSize(int widthHint, int heightHint) {
    if (image_) return CSize(image_->Width() * GetScale() / 100, image_->Height() * GetScale() / 100);
    return SWindow::GetDesiredSize(widthHint, heightHint);
}

void SImageWnd::OnPaint(IRenderTarget* rt) {
    CRect r = GetClientRect();
    if (image_) {
        rt->DrawBitmapEx(r, *image_, CRect(0, 0, image_->Width(), image_->Height()),
                         MAKE_EXPAND_MODE(EM_STRETCH, filter_));
        return;
    }
    if (ISkinObjPtr skin = GetSkin()) skin->DrawByState(rt, r, iconIndex_);
}

}  // namespace SOUI
