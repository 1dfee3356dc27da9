/*
 * Turns a text into a matrix of QR modules and a cached bitmap, and paints that bitmap scaled to
 * the window. A new text, from the attribute or from SetText, runs Generate, which rebuilds both.
 * Layout reads the matrix and painting reads the bitmap, so a code whose bitmap was not built
 * still takes up its space.
 */
#include "app/ui/controls/SQrCode.h"

#include <qrcodegen/qrcodegen.hpp>

namespace SOUI {

SQrCode::~SQrCode() = default;

int SQrCode::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    const SStringW n = ToLower(name);
    if (n == L"qrtext") {
        text_ = value;
        Generate();
        if (!loading) {
            RequestRelayout();
            Invalidate();
        }
        return S_OK;
    }
    if (n == L"qrcolor" || n == L"qrbgcolor") {
        COLORREF c = 0;
        // An empty or unreadable colour is refused before anything is stored, so the previous one
        // stays.
        if (value.empty() || !ParseColor(value, &c)) return E_FAIL;
        (n == L"qrcolor" ? qrColor_ : qrBgColor_) = c;
        return S_OK;
    }
    if (n == L"modulesize") {
        moduleSize_ = ParseInt(value);
        return S_OK;
    }
    if (n == L"quietzone") {
        quietZone_ = ParseInt(value);
        return S_OK;
    }
    return SWindow::SetAttribute(name, value, loading);
}

void SQrCode::SetText(const SStringW& text) {
    if (text == text_) return;
    text_ = text;
    Generate();
    RequestRelayout();
    Invalidate();
}

void SQrCode::Generate() {
    // Both results are dropped first, so an early return below cannot leave the code of an older
    // text on show.
    modules_.clear();
    bitmap_.reset();
    if (text_.empty()) return;
    int n = 0;
    try {
        const std::string utf8 = WToUtf8(text_);
        const auto segments = qrcodegen::QrSegment::makeSegments(utf8.c_str());
        const auto code = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM);
        n = code.getSize();
        modules_.assign(n, std::vector<bool>(n, false));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) modules_[y][x] = code.getModule(x, y);
    } catch (const std::exception&) {
        // Too long for the largest code: nothing to show but the background.
        modules_.clear();
        return;
    }
    // Computed in 64 bits so that large attribute values cannot overflow before the range check.
    // For 21 modules, module size 5 and quiet zone 1 the side is 5 * (21 + 2) = 115 pixels.
    const long long side = static_cast<long long>(moduleSize_) * (n + 2LL * quietZone_);
    if (side <= 0 || side > kMaxBitmapSide) return;
    const int s = static_cast<int>(side);
    auto target = std::make_unique<IRenderTarget>(s, s);
    target->FillSolidRect(CRect(0, 0, s, s), qrBgColor_);
    // The quiet zone shifts every module: with size 5 and zone 1, module (0, 0) fills pixels 5 to
    // 10 in both directions.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (modules_[y][x])
                target->FillSolidRect(
                    CRect((x + quietZone_) * moduleSize_, (y + quietZone_) * moduleSize_,
                          (x + quietZone_ + 1) * moduleSize_, (y + quietZone_ + 1) * moduleSize_),
                    qrColor_);
    // The member is set last, once the drawing is complete.
    bitmap_ = std::move(target);
}

CSize SQrCode::GetDesiredSize(int widthHint, int heightHint) {
    if (modules_.empty()) return SWindow::GetDesiredSize(widthHint, heightHint);
    const int side = moduleSize_ * (static_cast<int>(modules_.size()) + 2 * quietZone_);
    return CSize(side, side);
}

void SQrCode::OnPaint(IRenderTarget* rt) {
    const CRect rc = GetClientRect();
    // The whole client area is filled first, because the square leaves strips uncovered when width
    // and height differ.
    rt->FillSolidRect(rc, qrBgColor_);
    if (!bitmap_) return;
    const IBitmap bmp(bitmap_->GetImage());
    // A 200 by 100 client area gives m = 100 and left offset 50. Stretching without a filter keeps
    // the module edges sharp.
    const int m = std::min(rc.Width(), rc.Height());
    const int left = rc.left + (rc.Width() - m) / 2, top = rc.top + (rc.Height() - m) / 2;
    rt->DrawBitmapEx(CRect(left, top, left + m, top + m), bmp, CRect(0, 0, bmp.Width(), bmp.Height()),
                     MAKE_EXPAND_MODE(EM_STRETCH, kFilterNone), 255);
}

}  // namespace SOUI
