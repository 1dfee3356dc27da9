#include "app/ui/controls/SCtrlIConEx.h"

#include <algorithm>
#include <cmath>

#include "soui/SApplication.h"

namespace SOUI {

namespace {
int ScaledSide(int logical, int scale) {
    return static_cast<int>(std::floor(logical * scale / 100.0 + 0.5));
}
}  // namespace

int SCtrlIConEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"src2") {
        LoadSrc2(value);
        return S_FALSE;
    }
    if (n == L"src") {
        // A plain icon at its default size: not a `src2` icon, so it is not reloaded on a scale change.
        iconName_.clear();
        logicalSize_ = 0;
        int r = SIconWnd::SetAttribute(name, value, loading);
        UpdateIconBitmap();
        return r;
    }
    return SIconWnd::SetAttribute(name, value, loading);
}

IBitmapPtr SCtrlIConEx::LoadSrc2(const SStringW& value) {
    size_t colon = value.find(L':');
    iconName_ = value.substr(0, colon);
    // Without a size the icon comes at the loader's default size, which is then its size at scale 100.
    logicalSize_ =
        colon == SStringW::npos ? SApplication::kDefaultIconSize : ParseInt(value.substr(colon + 1));
    IBitmapPtr icon = LoadAtScale(GetScale());
    SIconWnd::SetIcon(icon);
    UpdateIconBitmap();
    return icon;
}

IBitmapPtr SCtrlIConEx::LoadAtScale(int scale) {
    if (iconName_.empty()) return nullptr;
    return SApplication::getSingleton().LoadIcon(iconName_, ScaledSide(logicalSize_, scale));
}

void SCtrlIConEx::SetIcon(IBitmapPtr icon) {
    if (icon == GetIcon()) return;
    iconName_.clear();
    logicalSize_ = 0;
    SIconWnd::SetIcon(std::move(icon));
    UpdateIconBitmap();
}

bool SCtrlIConEx::UpdateIconBitmap() {
    bitmapSize_ = CSize();
    IBitmapPtr icon = GetIcon();
    if (!icon) return false;
    bitmapSize_ = icon->Size();
    return true;
}

void SCtrlIConEx::OnScaleChanged(int scale) {
    SIconWnd::OnScaleChanged(scale);
    if (!iconName_.empty()) {
        SIconWnd::SetIcon(LoadAtScale(GetScale()));
        UpdateIconBitmap();
    }
}

CRect SCtrlIConEx::FitIconRect(const CRect& box, CSize icon) {
    if (icon.cx <= 0 || icon.cy <= 0) return box;
    // Never enlarged; shrunk by the one factor that makes both sides fit.
    double f = std::min({1.0, double(box.Width()) / icon.cx, double(box.Height()) / icon.cy});
    f = std::max(f, 0.0);
    int w = static_cast<int>(icon.cx * f), h = static_cast<int>(icon.cy * f);
    int x = box.left + (box.Width() - w) / 2, y = box.top + (box.Height() - h) / 2;
    return CRect(x, y, x + w, y + h);
}

void SCtrlIConEx::OnPaint(IRenderTarget* rt) {
    SWindow::OnPaint(rt);  // the window's own background and skin
    IBitmapPtr icon = GetIcon();
    if (!icon) return;
    rt->DrawIconEx(FitIconRect(GetWindowRect(), bitmapSize_), *icon);
}

}  // namespace SOUI
