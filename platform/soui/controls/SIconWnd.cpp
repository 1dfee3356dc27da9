/*
 * Holds one bitmap, loaded by name or handed in, and draws it over the client rectangle. The
 * bitmap also sets the desired size, so replacing it asks for a new layout as well as a repaint.
 */
#include "soui/controls/SIconWnd.h"

#include "soui/SApplication.h"

namespace SOUI {

int SIconWnd::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) != L"src") return SWindow::SetAttribute(name, value, loading);
    icon_ = SApplication::getSingleton().LoadIcon(value);
    if (!loading) {
        RequestRelayout();
        Invalidate();
    }
    return S_OK;
}

void SIconWnd::SetIcon(IBitmapPtr icon) {
    icon_ = std::move(icon);
    RequestRelayout();
    Invalidate();
}

CSize SIconWnd::GetDesiredSize(int widthHint, int heightHint) {
    // Scale is a percentage and the division rounds down: 24 pixels at 150 give 36.
    if (icon_) return CSize(icon_->Width() * GetScale() / 100, icon_->Height() * GetScale() / 100);
    return SWindow::GetDesiredSize(widthHint, heightHint);
}

void SIconWnd::OnPaint(IRenderTarget* rt) {
    SWindow::OnPaint(rt);
    if (icon_) rt->DrawIconEx(GetClientRect(), *icon_);
}

}  // namespace SOUI
