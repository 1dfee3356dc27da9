// The edit with an editing state: one event per focus change, clicks outside (also where nothing takes
// the focus, and in another window of the loop) end editing, an accelerator that works only while
// editing, and the fainter cue text of a disabled edit.
#include "InputFixture.h"
#include "app/ui/controls/SCtrlEditEx.h"

using namespace SOUI;
using namespace win;

namespace {

class EditExTest : public ProgramInputTest {
protected:
    SCtrlEditEx* Make(const std::string& attrs = "") {
        host_ = Host(R"(<edit2 name="search" id="77" pos="10,10,210,40" )" + attrs + R"(/>
                        <text name="label" pos="10,100,200,130">not focusable</text>
                        <edit name="other" pos="10,200,200,230"/>)");
        auto* e = static_cast<SCtrlEditEx*>(host_->FindChildByName(L"search"));
        e->SubscribeEvent(EVT_EDIT_STATE_CHANGED, Subscriber([this](EventArgs* a) {
                              auto* ev = static_cast<SEvtEditStateChanged*>(a);
                              EXPECT_EQ(ev->idFrom, 77);
                              EXPECT_EQ(ev->nameFrom, L"search");
                              states_.push_back(ev->bEditing);
                              return false;
                          }));
        return e;
    }
    HWND H() const { return host_->GetHwnd(); }
    SHostWnd* host_ = nullptr;
    std::vector<bool> states_;
};

TEST_F(EditExTest, ClicksOutsideEndEditing) {
    SCtrlEditEx* e = Make(R"(cueText="搜索文件或文件夹")");
    EXPECT_TRUE(e->IsClass(L"edit2"));
    EXPECT_TRUE(e->IsClass(L"edit"));
    EXPECT_TRUE(e->IsClass(L"richedit"));
    SHostWnd* popup = Host(R"(<text pos="0,0,100,30">popup</text>)");
    ShowWindow(popup->GetHwnd(), SW_SHOW);
    InLoop([&] {
        QtClick(H(), 50, 20);
        EXPECT_TRUE(e->IsEditing());
        EXPECT_TRUE(e->IsChecked());
        QtClick(H(), 60, 25);   // inside: nothing changes
        QtClick(H(), 50, 110);  // the label takes no focus, yet editing ends
        EXPECT_FALSE(e->IsEditing());
        EXPECT_FALSE(e->IsChecked());
        QtClick(H(), 50, 20);
        QtClick(popup->GetHwnd(), 300, 250);  // another window of the same loop
        EXPECT_FALSE(e->IsEditing());
        QtClick(H(), 50, 20);
        QtClick(H(), 50, 210);  // another edit takes the focus
    });
    EXPECT_EQ(states_, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_FALSE(e->IsEditing());
}

TEST_F(EditExTest, AcceleratorWorksOnlyWhileEditing) {
    SCtrlEditEx* e = Make(R"(accel="esc")");
    EXPECT_EQ(e->GetAccel(), VK_ESCAPE);
    EXPECT_FALSE(e->IsAccelRegistered());
    int commands = 0;
    e->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) { return ++commands, true; }));
    InLoop([&] {
        QtKey(H(), Qt::Key_Escape);  // not editing: the key does nothing here
        EXPECT_EQ(commands, 0);
        e->SetFocus();
        EXPECT_TRUE(e->IsAccelRegistered());
        e->SetAttribute(L"accel", L"enter");  // only the second key counts
        QtKey(H(), Qt::Key_Escape);
        EXPECT_TRUE(e->IsEditing());
        QtKey(H(), Qt::Key_Return);
        EXPECT_FALSE(e->IsEditing());
        EXPECT_FALSE(e->IsAccelRegistered());
    });
    EXPECT_EQ(states_, (std::vector<bool>{true, false}));
    EXPECT_EQ(commands, 0);
}

TEST_F(EditExTest, DisabledCueIsFainter) {
    auto minGreen = [&](bool enabled) {
        SCtrlEditEx* e =
            Make(R"(cueText="WWWW" cueColor="#FF0000" font="size:24,bold:1" colorBkgnd="#FFFFFF")");
        e->EnableWindow(enabled);
        QImage img = host_->RenderToImage().copy(10, 10, 200, 30);
        int g = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) g = std::min(g, qGreen(img.pixel(x, y)));
        return g;
    };
    EXPECT_LT(minGreen(true), 30);
    auto faint = [&] {
        Make(R"(cueText="WWWW" cueColor="#FF0000B2" font="size:24,bold:1" colorBkgnd="#FFFFFF")");
        QImage img = host_->RenderToImage().copy(10, 10, 200, 30);
        int g = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) g = std::min(g, qGreen(img.pixel(x, y)));
        return g;
    }();
    int disabled = minGreen(false);
    EXPECT_NEAR(disabled, faint, 4);  // as the cue colour with 70 % of its alpha
}

}  // namespace
