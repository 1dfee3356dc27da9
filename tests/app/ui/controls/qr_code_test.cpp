// The QR-code control: codes decoded back (zbar) for a table of texts, the size it asks for, centring
// in a wide control, texts too long for any code, and colours that wait for the next encoding.
#include <zbar.h>

#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SQrCode.h"
#include "platform/soui/controls/InputFixture.h"

using namespace SOUI;

namespace {

// Decodes the first QR code in an image; empty when there is none.
std::string Decode(const QImage& img) {
    QImage gray = img.convertToFormat(QImage::Format_Grayscale8);
    std::vector<unsigned char> bytes(static_cast<size_t>(gray.width()) * gray.height());
    for (int y = 0; y < gray.height(); ++y)
        std::memcpy(&bytes[static_cast<size_t>(y) * gray.width()], gray.constScanLine(y), gray.width());
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);  // the bytes as they are, no guessing
    zbar::Image image(gray.width(), gray.height(), "Y800", bytes.data(), bytes.size());
    if (scanner.scan(image) <= 0) return {};
    return image.symbol_begin()->get_data();
}

class QrCodeTest : public InputControlsTest {
protected:
    void SetUp() override {
        InputControlsTest::SetUp();
        RegisterProgramControls(*app_);
    }
    SQrCode* Qr(const std::string& attrs, int w = 200, int h = 200) {
        host_ = Host(R"(<qrcode name="q" pos="0,0,-0,-0" )" + attrs + "/>", w, h);
        return static_cast<SQrCode*>(host_->FindChildByName(L"q"));
    }
    SHostWnd* host_ = nullptr;
};

TEST_F(QrCodeTest, CodesDecodeBackToTheirTexts) {
    SQrCode* q = Qr(R"(qrColor="#000000" qrBgColor="#FFFFFF" moduleSize="4" quietZone="4")", 700, 700);
    const std::string texts[] = {
        "https://support.example.com/contact?from=pc_button",
        "0123456789",
        "微信扫码联系客服",
        "mixed 混合 text: ñ é ü 🙂",
        std::string(900, 'x') + "end",
    };
    for (const std::string& text : texts) {
        q->SetText(Utf8ToW(text));
        ASSERT_FALSE(q->GetModules().empty()) << text;
        ASSERT_NE(q->GetCodeBitmap(), nullptr);
        EXPECT_EQ(Decode(q->GetCodeBitmap()->GetImage()), text);
        // Painted into the window, scaled to its square, it still reads.
        EXPECT_EQ(Decode(host_->RenderToImage()), text);
    }
}

TEST_F(QrCodeTest, SizeCentringLimitsAndColours) {
    SQrCode* q = Qr(R"(qrColor="#000000" qrBgColor="#FFFFFF")", 300, 120);
    // An empty text: no code, the toolkit's size, only the background.
    EXPECT_TRUE(q->GetModules().empty());
    EXPECT_EQ(q->GetCodeBitmap(), nullptr);
    // A version-1 code (21 modules) at module size 5 and quiet zone 1 wants 115 x 115.
    q->SetText(L"hello");
    ASSERT_EQ(q->GetModules().size(), 21u);
    EXPECT_EQ(q->GetDesiredSize(-1, -1), CSize(115, 115));
    // Wider than high: a square of the height, centred horizontally.
    host_->UpdateLayout();
    QImage img = host_->RenderToImage();
    const int left = (300 - 120) / 2;
    EXPECT_EQ(img.pixelColor(left - 1, 60), QColor(Qt::white));  // background beside the code
    EXPECT_EQ(img.pixelColor(left + 2, 2), QColor(Qt::white));   // the quiet zone
    EXPECT_EQ(img.pixelColor(left + 8, 8), QColor(Qt::black));   // the finder pattern's corner
    // The largest code holds 2331 bytes at level MEDIUM: one more leaves only the background.
    q->SetText(Utf8ToW(std::string(2331, 'a')));
    EXPECT_EQ(q->GetModules().size(), 177u);
    q->SetText(Utf8ToW(std::string(2332, 'a')));
    EXPECT_TRUE(q->GetModules().empty());
    EXPECT_EQ(q->GetCodeBitmap(), nullptr);
    // A new colour waits for the next text.
    q->SetText(L"hello");
    EXPECT_EQ(q->SetAttribute(L"qrColor", L"#FF0000"), S_OK);
    EXPECT_EQ(q->GetCodeBitmap()->GetImage().pixelColor(5, 5), QColor(Qt::black));
    q->SetText(L"hello again");
    EXPECT_EQ(q->GetCodeBitmap()->GetImage().pixelColor(5, 5), QColor(Qt::red));
    // Empty colours are refused; the default colours are invisible (alpha 0).
    EXPECT_EQ(q->SetAttribute(L"qrBgColor", L""), E_FAIL);
    SQrCode plain;
    EXPECT_EQ(plain.GetQrColor(), 0u);
    EXPECT_EQ(plain.GetQrBgColor(), 0xFFFFFFu);
}

}  // namespace
