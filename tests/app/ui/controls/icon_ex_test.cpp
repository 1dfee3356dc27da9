// The program's icon: `src2` icons loaded at the scale and reloaded when it changes, handed-in icons
// left alone, and icons fitted into the control at their own proportions.
#include "PictureFixtures.h"
#include "app/ui/controls/SCtrlIConEx.h"

using namespace SOUI;

namespace {

class IconExTest : public PictureTest {
protected:
    void SetUp() override {
        PictureTest::SetUp();
        res_->Add(L"ICON", L"ICON_LOGO", EncodePng(Solid(256, 256, QColor(30, 120, 220))));
        res_->Add(L"ICON", L"WIDE", EncodePng(Solid(64, 32, QColor(220, 60, 30))));
    }
    SCtrlIConEx* Make(const char* attrs, int scale = 100) {
        host_ = MakeHost(std::string(R"(<SOUI width="60" height="60"><root colorBkgnd="#FFFFFF">
            <iconex name="ic" pos="10,10,@30,@30" )") +
                             attrs + "/></root></SOUI>",
                         true, scale);
        auto* ic = dynamic_cast<SCtrlIConEx*>(host_->FindChildByName(L"ic"));
        EXPECT_NE(ic, nullptr);
        return ic;
    }
    SHostWnd* host_ = nullptr;
};

TEST_F(IconExTest, Src2LoadsAtTheScaleAndFollowsIt) {
    struct Case {
        int scale, side;
    } cases[] = {{100, 29}, {125, 36}, {150, 44}, {200, 58}};
    for (const Case& c : cases) {
        SCtrlIConEx* ic = Make(R"(src2="ICON_LOGO:29")", c.scale);
        EXPECT_EQ(ic->GetIconBitmapSize(), CSize(c.side, c.side)) << c.scale;
        EXPECT_EQ(ic->GetIconName(), L"ICON_LOGO");
        EXPECT_EQ(ic->GetLogicalSize(), 29);
    }
    SCtrlIConEx* ic = Make(R"(src2="ICON_LOGO:24")");
    host_->SetScale(200);
    EXPECT_EQ(ic->GetIcon()->Size(), CSize(48, 48));
    // Without a size: the loader's default size, which then follows the scale too.
    ic = Make(R"(src2="ICON_LOGO")", 150);
    EXPECT_EQ(ic->GetIcon()->Size(), CSize(48, 48));
    EXPECT_EQ(Make(R"(src2="NO_SUCH:24")")->GetIcon(), nullptr);
}

TEST_F(IconExTest, AHandedInIconIsNeitherReloadedNorTouched) {
    SCtrlIConEx* ic = Make(R"(src2="ICON_LOGO:29")");
    auto mine = std::make_shared<IBitmap>(Solid(20, 10, Qt::green));
    ic->SetIcon(mine);
    EXPECT_TRUE(ic->GetIconName().empty());
    host_->SetScale(200);
    EXPECT_EQ(ic->GetIcon(), mine);
    EXPECT_EQ(ic->GetIconBitmapSize(), CSize(20, 10));
    // A later `src2` replaces it in the control only: the caller's picture is still whole.
    ic->SetAttribute(L"src2", L"ICON_LOGO:16");
    EXPECT_EQ(ic->GetIcon()->Size(), CSize(32, 32));
    EXPECT_EQ(mine->Size(), CSize(20, 10));
    EXPECT_EQ(mine->image().pixelColor(5, 5), QColor(Qt::green));
    // `src` is a plain icon that does not follow the scale.
    ic->SetAttribute(L"src", L"ICON_LOGO:16");
    host_->SetScale(100);
    EXPECT_EQ(ic->GetIcon()->Size(), CSize(16, 16));
}

TEST_F(IconExTest, IconsAreFittedAtTheirOwnProportions) {
    struct Case {
        CRect box;
        CSize icon;
        CRect drawn;
    } cases[] = {
        {{0, 0, 24, 24}, {32, 16}, {0, 6, 24, 18}},   // wide: the width limits
        {{0, 0, 24, 24}, {16, 32}, {6, 0, 18, 24}},   // tall: the height limits
        {{0, 0, 30, 30}, {16, 16}, {7, 7, 23, 23}},   // smaller: not stretched, centred
        {{0, 0, 40, 10}, {20, 40}, {17, 0, 22, 10}},  // tall in a flat box: still within both sides
        {{0, 0, 10, 40}, {40, 20}, {0, 17, 10, 22}},  // wide in a narrow box
        {{5, 5, 29, 29}, {0, 0}, {5, 5, 29, 29}},     // no size known: the whole box
    };
    for (const Case& c : cases)
        EXPECT_EQ(SCtrlIConEx::FitIconRect(c.box, c.icon), c.drawn) << c.icon.cx << "x" << c.icon.cy;

    SCtrlIConEx* ic = Make(R"(src2="WIDE:24")");
    QImage img = host_->RenderToImage();
    // 24 x 12 centred in the 30 x 30 control at (10, 10): rows 19 to 30.
    EXPECT_EQ(img.pixelColor(25, 25), QColor(220, 60, 30));
    EXPECT_EQ(img.pixelColor(25, 14), QColor(Qt::white));
    (void)ic;
}

}  // namespace
