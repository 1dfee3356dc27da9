// A window that shows a text as a QR code ("qrcode"). The text is encoded as UTF-8 by the qrcodegen
// library at error-correction level MEDIUM; the control keeps the module matrix and a bitmap of the
// drawn code (modules of `moduleSize` pixels with `quietZone` modules of margin) and paints that bitmap
// as the largest square centred in its client area. Colours, module size and quiet zone reach the
// bitmap at the next encoding; the background colour of the control itself applies at once.
#pragma once

#include <memory>
#include <vector>

#include "soui/SWindow.h"

namespace SOUI {

class SQrCode : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"qrcode")
public:
    // The largest side of the cached bitmap; a larger code keeps its modules but gets no bitmap.
    static constexpr int kMaxBitmapSide = 8192;

    SQrCode() = default;
    ~SQrCode() override;

    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    CSize GetDesiredSize(int widthHint, int heightHint) override;

    // Re-encodes and redraws when the text differs from the current one.
    void SetText(const SStringW& text);
    const SStringW& GetText() const { return text_; }

    // The code's modules (row = y, column = x); empty when there is no code.
    const std::vector<std::vector<bool>>& GetModules() const { return modules_; }
    // The cached drawing of the code, or null.
    const IRenderTarget* GetCodeBitmap() const { return bitmap_.get(); }
    COLORREF GetQrColor() const { return qrColor_; }
    COLORREF GetQrBgColor() const { return qrBgColor_; }

protected:
    void OnPaint(IRenderTarget* rt) override;

private:
    void Generate();

    SStringW text_;
    COLORREF qrColor_ = 0;           // black, alpha 0
    COLORREF qrBgColor_ = 0xFFFFFF;  // white, alpha 0
    int moduleSize_ = 5;
    int quietZone_ = 1;
    std::vector<std::vector<bool>> modules_;
    std::unique_ptr<IRenderTarget> bitmap_;
};

}  // namespace SOUI
