// The customer-service tooltip: its contact text from the settings file, shown at once above its button
// (below it at the top of the monitor), hidden on a press or when the mouse leaves, never shown without a
// contact text; and pictures of it.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <fstream>

#include "DialogTestSupport.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SQrCode.h"
#include "app/ui/dialogs/MgrTooltip.h"
#include "app/ui/dialogs/TooltipCustomer.h"
#include "win/Window.h"

using namespace SOUI;
using namespace win;

namespace {

class TooltipCustomerTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = MakeDialogTestApp();
        RegisterProgramControls(*app_);
        app_->SetToolTipFactory(std::make_shared<ToolTipFactory>());
        __SetThemeNameV2(L"web", L"ovrane");
        // The settings file the start-up names: the link for the bottom bar's button.
        ini_ = dir_.path().toStdWString() + L"/config.ini";
        std::ofstream(dir_.path().toStdString() + "/config.ini")
            << "[CustomerService]\npc_button=https://support.example.com/contact?from=pc\n";
        STooltipCustomer::SetLinkProvider(STooltipCustomer::SettingsLinkProvider(ini_));
        pugi::xml_document doc;
        doc.load_string(R"(<SOUI width="400" height="200"><root>
            <button name="btn_cs" pos="150,0,@100,@30">客服</button></root></SOUI>)");
        host_ = std::make_unique<SDlgBaseWnd>();
        host_->_InitFromXml(doc.first_child(), 0, 0);
        QRect g = QGuiApplication::primaryScreen()->geometry();
        hostY_ = g.top();
        host_->Create(nullptr, WS_POPUP, 0, g.left() + 100, hostY_, 0, 0);
        ShowWindow(host_->GetHwnd(), SW_SHOW);
    }
    void TearDown() override {
        STooltipCustomer::SetLinkProvider(nullptr);
        if (tip_ && tip_->GetHwnd()) DestroyWindow(tip_->GetHwnd());
        host_.reset();
        app_.reset();
    }
    void Register() {
        tip_ = CreateCustomerTooltipWindow();
        ASSERT_NE(tip_, nullptr);
        auto* mgr = dynamic_cast<SMgrTooltip*>(host_->GetToolTip());
        ASSERT_NE(mgr, nullptr);
        mgr->SetCustomTooltip(host_->FindChildByName(L"btn_cs"), tip_);
    }
    void Hover() {
        SWindow* btn = host_->FindChildByName(L"btn_cs");
        IToolTip::TIPID id{reinterpret_cast<std::uintptr_t>(btn), 0};
        host_->GetToolTip()->UpdateTip(id, btn->GetWindowRect(), L"ignored", 100);
        MSG m{host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(160, 10)};
        host_->GetToolTip()->RelayEvent(&m);
    }

    QTemporaryDir dir_;
    std::wstring ini_;
    int hostY_ = 0;
    std::unique_ptr<SApplication> app_;
    std::unique_ptr<SDlgBaseWnd> host_;
    STooltipCustomer* tip_ = nullptr;
};

TEST_F(TooltipCustomerTest, ShowsTheSettingsLinkBelowAButtonAtTheTopOfTheMonitor) {
    Register();
    EXPECT_EQ(tip_->GetContactText(), L"https://support.example.com/contact?from=pc");
    auto* qr = static_cast<SQrCode*>(tip_->FindChildByName(L"img_qrcode"));
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->GetText(), tip_->GetContactText());
    EXPECT_EQ(GetWindowTextW(tip_->GetHwnd()), L"");  // the marker title served the factory only
    EXPECT_EQ(tip_->GetToolTip(), nullptr);           // a tooltip window has none of its own
    Hover();
    ASSERT_TRUE(tip_->IsTipVisible());  // at once, no timer
    RECT r{};
    GetWindowRect(tip_->GetHwnd(), &r);
    EXPECT_EQ(r.top, hostY_ + 30 + 4) << "no room above: below the button";
    EXPECT_EQ((r.left + r.right) / 2, QGuiApplication::primaryScreen()->geometry().left() + 100 + 200);
    EXPECT_GE(r.right - r.left, 160);
    EXPECT_NE(GetForegroundWindow(), tip_->GetHwnd());
    // A press hides it; the mouse outside the button too.
    MSG press{host_->GetHwnd(), WM_LBUTTONDOWN, 0, MAKELPARAM(160, 10)};
    host_->GetToolTip()->RelayEvent(&press);
    EXPECT_FALSE(tip_->IsTipVisible());
    Hover();
    EXPECT_TRUE(tip_->IsTipVisible());
    MSG away{host_->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 150)};
    host_->GetToolTip()->RelayEvent(&away);
    EXPECT_FALSE(tip_->IsTipVisible());
    // WM_CLOSE does not end it.
    SendMessageW(tip_->GetHwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(tip_->GetHwnd()));
}

TEST_F(TooltipCustomerTest, WithoutAContactTextItNeverShows) {
    STooltipCustomer::SetLinkProvider(STooltipCustomer::SettingsLinkProvider(ini_ + L".missing"));
    Register();
    EXPECT_TRUE(tip_->GetContactText().empty());
    Hover();
    EXPECT_FALSE(tip_->IsTipVisible());
}

TEST(TooltipCustomerPosition, AboveCentredFlippedAndKeptOnTheMonitor) {
    const CRect mon(0, 0, 1000, 800);
    const CSize tip(200, 220);
    struct Case {
        CRect tool, want;
    } cases[] = {
        {CRect(400, 500, 500, 530), CRect(350, 276, 550, 496)},    // above, centred
        {CRect(400, 10, 500, 40), CRect(350, 44, 550, 264)},       // at the top: below
        {CRect(950, 500, 1000, 530), CRect(800, 276, 1000, 496)},  // right edge: shifted left
        {CRect(0, 500, 40, 530), CRect(0, 276, 200, 496)},         // left edge: shifted right
        {CRect(400, 100, 500, 700), CRect(350, 580, 550, 800)},    // tall tool: below, shifted up
    };
    for (const Case& c : cases) EXPECT_EQ(STooltipCustomer::ComputePosition(c.tool, tip, mon), c.want);
}

// Pictures of the tooltip, in Chinese and English at 100 % and 200 %.
TEST_F(TooltipCustomerTest, RendersTheQrTooltip) {
    for (const char* lang : {"zh", "en"}) {
        if (std::string(lang) == "en") {
            pugi::xml_document doc;
            doc.load_string(R"(<language name="en"><context name="">
                <message><source>微信扫码联系客服</source><translation>Scan with WeChat to contact support</translation></message>
                </context></language>)");
            auto pack = app_->GetTranslator().CreateTranslator();
            ASSERT_TRUE(pack->Load(doc.child("language")));
            app_->GetTranslator().InstallTranslator(pack);
        }
        for (int scale : {100, 200}) {
            Register();
            tip_->SetScale(scale);
            Hover();
            QImage img = tip_->RenderToImage();
            ASSERT_FALSE(img.isNull());
            QImage out(img.size() + QSize(20, 20), QImage::Format_ARGB32);
            out.fill(QColor(0xE0, 0xE4, 0xEA));
            QPainter p(&out);
            p.drawImage(10, 10, img);
            p.end();
            QDir().mkpath(CORVANE_TEST_OUT_DIR "/png");
            EXPECT_TRUE(out.save(
                QString(CORVANE_TEST_OUT_DIR "/png/tooltip_customer_%1_%2.png").arg(lang).arg(scale)));
            DestroyWindow(tip_->GetHwnd());
            tip_ = nullptr;
        }
    }
}

}  // namespace
