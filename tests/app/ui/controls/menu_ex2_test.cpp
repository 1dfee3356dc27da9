// The program's pop-up menu: built from XML and by code, run by keyboard and by mouse with sub-menus and
// check and radio items, closed by Escape, Alt, a click elsewhere or another window coming to the front
// (always command 0), nested runs, placement at every monitor edge, sizes, and pictures of it.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SMenuEx2.h"
#include "platform/soui/controls/InputFixture.h"

using namespace SOUI;
using namespace win;

namespace {

const char* kMenu = R"(<menuRoot2 itemAlign="left" contextHelpId="1" subMenuOffset="-8" font="size:14"
    minWidth="140" textOffset="5" colorBkgnd="#FFFFFF" margin="1" ncSkin="_skin.sys.border" trCtx="menu"
    padding="0,4,12,4" iconPos="6" colorTextDisable="#9AA0A6">
  <menuItem2 id="1" hotKey="t">软件教程</menuItem2>
  <menuItem2 id="2" enable="0">问题反馈</menuItem2>
  <sep2/>
  <menuItem2 id="4" check="1">检查更新</menuItem2>
  <menuItem2 id="50" text="软件语言">
    <menuItem2 id="51" radio="1" check="1">简体中文</menuItem2>
    <menuItem2 id="52" radio="1">English</menuItem2>
  </menuItem2>
</menuRoot2>)";

const char* kEnglish = R"(<language name="en"><context name="menu">
  <message><source>软件教程</source><translation>Tutorial</translation></message>
  <message><source>问题反馈</source><translation>Feedback</translation></message>
  <message><source>检查更新</source><translation>Check for updates</translation></message>
  <message><source>软件语言</source><translation>Language</translation></message>
  <message><source>简体中文</source><translation>Simplified Chinese</translation></message>
</context></language>)";

class MenuEx2Test : public InputControlsTest {
protected:
    void SetUp() override {
        InputControlsTest::SetUp();
        RegisterProgramControls(*app_);
        res_->Add(L"SMENUEX", L"menu_test", kMenu);
        owner_ = Host("", 600, 400);
        SetWindowPos(owner_->GetHwnd(), nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(owner_->GetHwnd(), SW_SHOW);
        // Record what the owner hears.
        WndProc old = GetWindowProc(owner_->GetHwnd());
        SetWindowProc(owner_->GetHwnd(), [this, old](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_COMMAND) commands_.push_back(static_cast<int>(wp));
            if (m == WM_INITMENUPOPUP) initPopups_.push_back(static_cast<int>(lp));
            if (m == WM_LBUTTONDOWN) ++ownerClicks_;
            return CallWindowProcW(old, h, m, wp, lp);
        });
    }
    std::unique_ptr<SMenuEx2> Load() {
        auto menu = std::make_unique<SMenuEx2>();
        EXPECT_TRUE(menu->LoadMenu(L"SMENUEX:menu_test"));
        return menu;
    }
    // Runs the menu at (x, y) in the owner while the steps run one after another, `gapMs` apart.
    int Track(SMenuEx2& menu, int x, int y, std::vector<std::function<void()>> steps, int gapMs = 10,
              int scale = 100, size_t commands = 1) {
        auto queue = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
        auto next = std::make_shared<std::function<void(size_t)>>();
        auto alive = std::make_shared<bool>(true);  // steps left when the menu ends never run later
        *next = [queue, next, gapMs, alive](size_t i) {
            if (i >= queue->size()) return;
            QTimer::singleShot(gapMs, [queue, next, i, alive] {
                if (!*alive) return;
                (*queue)[i]();
                if (*alive) (*next)(i + 1);
            });
        };
        (*next)(0);
        size_t before = commands_.size();
        EXPECT_EQ(GetForegroundWindow(), owner_->GetHwnd());
        int r = menu.TrackPopupMenu(0, x, y, owner_->GetHwnd(), scale);
        *alive = false;
        *next = nullptr;  // breaks the cycle of the step chain
        EXPECT_EQ(commands_.size(), before + commands) << "one WM_COMMAND per run";
        // What the menu left queued for the windows behind it reaches them now.
        PumpFor(30);
        return r;
    }
    void Key(UINT vk, UINT msg = WM_KEYDOWN) { PostMessageW(owner_->GetHwnd(), msg, vk, 0); }
    // Moves to, or clicks, the middle of an item of a shown menu.
    static void Point(SMenuEx2* m, int id, bool click) {
        CRect r = m->GetMenuItem(id, 0)->GetWindowRect();
        LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        PostMessageW(m->GetHwnd(), WM_MOUSEMOVE, 0, at);
        if (!click) return;
        PostMessageW(m->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(m->GetHwnd(), WM_LBUTTONUP, 0, at);
    }
    int LastCommand() const { return commands_.empty() ? -1 : commands_.back(); }

    SHostWnd* owner_ = nullptr;
    std::vector<int> commands_, initPopups_;
    int ownerClicks_ = 0;
};

TEST_F(MenuEx2Test, KeyboardWalksItemsSubMenusAndRadioItems) {
    auto menu = Load();
    SMenuExItem2* lang = menu->GetMenuItem(50, 0);
    ASSERT_NE(lang, nullptr);
    SMenuEx2* sub = menu->GetSubMenu(lang);
    ASSERT_NE(sub, nullptr);
    std::vector<int> seen;
    auto current = [&](SMenuEx2* m) {
        seen.push_back(m->GetCurrentItem() ? m->GetCurrentItem()->GetID() : 0);
    };
    int r = Track(
        *menu, 200, 200,
        {[&] { Key(VK_DOWN); }, [&] { current(menu.get()); }, [&] { Key(VK_DOWN); },
         // The disabled item and the separator are skipped.
         [&] { current(menu.get()); }, [&] { Key(VK_DOWN); }, [&] { Key(VK_RIGHT); },
         [&] {
             EXPECT_TRUE(sub->IsMenuShown());
             current(sub);
         },
         [&] { Key(VK_ESCAPE); },  // leaves the sub-menu, its item stays current
         [&] {
             EXPECT_FALSE(sub->IsMenuShown());
             current(menu.get());
         },
         [&] { Key(VK_RIGHT); }, [&] { Key(VK_DOWN); }, [&] { current(sub); }, [&] { Key(VK_RETURN); }});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(seen, (std::vector<int>{1, 4, 51, 50, 52}));
    EXPECT_EQ(LastCommand(), 52);
    EXPECT_EQ(initPopups_, (std::vector<int>{0, 4}));  // once per menu: the top, then the sub-menu at 4
    EXPECT_EQ(SMenuEx2::RunData(), nullptr);
    EXPECT_FALSE(menu->IsMenuShown());

    // Up wraps round to the last item; the hot key chooses in either case.
    Track(*menu, 200, 200, {[&] { Key(VK_UP); }, [&] { current(menu.get()); }, [&] { Key(VK_ESCAPE); }});
    EXPECT_EQ(seen.back(), 50);
    EXPECT_EQ(LastCommand(), 0);
    Track(*menu, 200, 200, {[&] { Key('T'); }});
    EXPECT_EQ(LastCommand(), 1);

    // Radio marks by code: the chosen one checked, the others not.
    EXPECT_TRUE(sub->CheckMenuRadioItem(51, 52, 52, 0));
    EXPECT_FALSE(sub->GetMenuItem(51, 0)->IsCheckMark());
    EXPECT_TRUE(sub->GetMenuItem(52, 0)->IsCheckMark());
    EXPECT_TRUE(sub->GetMenuItem(52, 0)->IsRadio());
    EXPECT_FALSE(sub->CheckMenuRadioItem(51, 52, 4, 0));
}

TEST_F(MenuEx2Test, MouseOpensSubMenusAfterRestingAndChooses) {
    auto menu = Load();
    SMenuEx2* sub = menu->GetSubMenu(menu->GetMenuItem(50, 0));
    bool openedEarly = true;
    QElapsedTimer rested;
    // Clicks into the sub-menu once it has opened (the machine may be slow), or gives up.
    auto clickWhenOpen = std::make_shared<std::function<void()>>();
    *clickWhenOpen = [&, clickWhenOpen] {
        if (sub->IsMenuShown() || rested.elapsed() > 5000) {
            EXPECT_TRUE(sub->IsMenuShown()) << "the sub-menu opens after the pointer rests";
            EXPECT_GE(rested.elapsed(), 450);
            Point(sub, 52, true);
            if (!sub->IsMenuShown()) Key(VK_ESCAPE);
            return;
        }
        QTimer::singleShot(20, *clickWhenOpen);
    };
    Track(*menu, 200, 200,
          {[&] {
               Point(menu.get(), 50, false);
               rested.start();
           },
           [&] { openedEarly = sub->IsMenuShown(); }, [&] { (*clickWhenOpen)(); }},
          100);
    *clickWhenOpen = nullptr;  // breaks the cycle
    EXPECT_FALSE(openedEarly);
    EXPECT_EQ(LastCommand(), 52);
    // A click on a plain item of the top menu.
    Track(*menu, 200, 200, {[&] { Point(menu.get(), 4, true); }});
    EXPECT_EQ(LastCommand(), 4);
    // A disabled item does nothing; the menu stays until Escape.
    Track(*menu, 200, 200,
          {[&] { Point(menu.get(), 2, true); }, [&] { EXPECT_TRUE(menu->IsMenuShown()); },
           [&] { Key(VK_ESCAPE); }});
    EXPECT_EQ(LastCommand(), 0);
}

TEST_F(MenuEx2Test, DismissalsAlwaysSendZero) {
    auto menu = Load();
    // A click into another window closes the menu, and that window still gets the click.
    Track(*menu, 200, 200,
          {[&] { PostMessageW(owner_->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); }});
    EXPECT_EQ(LastCommand(), 0);
    PumpFor(50);
    EXPECT_EQ(ownerClicks_, 1);
    // Alt.
    Track(*menu, 200, 200, {[&] { Key(VK_MENU, WM_SYSKEYDOWN); }});
    EXPECT_EQ(LastCommand(), 0);
    // Another window comes to the front: 0, never 0xFFFF, which an owner could take for a command.
    SHostWnd* other = Host("", 100, 100);
    Track(*menu, 200, 200, {[&] {
        SetForegroundWindow(other->GetHwnd());
        PostMessageW(owner_->GetHwnd(), WM_NULL, 0, 0);
    }});
    EXPECT_EQ(LastCommand(), 0);
    SetForegroundWindow(owner_->GetHwnd());
    // EndMenu from code.
    Track(*menu, 200, 200, {[&] { SMenuEx2::EndMenu(4); }});
    EXPECT_EQ(LastCommand(), 4);
    // The owner goes away while the menu runs: the menu ends by itself and sends nothing.
    bool stillShown = false;
    Track(*menu, 200, 200,
          {[&] {
               DestroyWindow(owner_->GetHwnd());
               PostThreadMessageW(WM_NULL, 0, 0);
           },
           [&] {
               stillShown = menu->IsMenuShown();
               if (stillShown) SMenuEx2::EndMenu(0);
           }},
          10, 100, 0);
    EXPECT_FALSE(stillShown);
    EXPECT_FALSE(menu->IsMenuShown());
}

TEST_F(MenuEx2Test, NestedRunSharesTheRunDataAndTheFirstGoesOn) {
    auto first = Load();
    SMenuEx2 second;
    ASSERT_TRUE(second.LoadMenu(pugi::xml_document().append_child("menuRoot2"), nullptr));
    second.InsertMenu(0, 7, L"seven");
    int refs = 0;
    Track(*first, 200, 200,
          {[&] {
               QTimer::singleShot(20, [&] {
                   refs = SMenuEx2::RunData()->refs;
                   Key(VK_DOWN);
               });
               QTimer::singleShot(40, [&] { Key(VK_RETURN); });
               second.TrackPopupMenu(0, 400, 300, owner_->GetHwnd(), 100);
           },
           [&] { EXPECT_TRUE(first->IsMenuShown()); }, [&] { Key(VK_DOWN); }, [&] { Key(VK_RETURN); }},
          10, 100, 2);
    EXPECT_EQ(refs, 2);
    ASSERT_GE(commands_.size(), 2u);
    EXPECT_EQ(commands_[commands_.size() - 2], 7);
    EXPECT_EQ(LastCommand(), 1);
}

TEST_F(MenuEx2Test, PlacementKeepsMenusOnTheMonitor) {
    const CRect mon(0, 0, 800, 600);
    struct Case {
        int x, y;
        bool sub;
        CRect want;
    } cases[] = {
        {100, 100, false, CRect(100, 100, 250, 300)},   // fits
        {700, 100, false, CRect(550, 100, 700, 300)},   // right edge: opens left of the point
        {-40, 100, false, CRect(0, 100, 150, 300)},     // left of the monitor: clamped
        {100, -50, false, CRect(100, 0, 250, 200)},     // above the monitor: clamped to its top
        {100, 500, false, CRect(100, 300, 250, 500)},   // bottom edge: opens above the point
        {700, 500, false, CRect(550, 300, 700, 500)},   // bottom-right corner
        {100, 100, true, CRect(92, 92, 242, 292)},      // a sub-menu shifted by its offset -8,-8
        {1000, 100, false, CRect(650, 100, 800, 300)},  // point past the right edge: kept on the monitor
        {100, 900, false, CRect(100, 400, 250, 600)},   // point past the bottom edge
        {700, 100, true, CRect(458, 92, 608, 292)},     // right edge: left of the parent (left 600)
        {300, 500, true, CRect(292, 400, 442, 600)},    // bottom edge: shifted up
    };
    for (const Case& c : cases)
        EXPECT_EQ(SMenuEx2::PlaceMenu(mon, c.x, c.y, 150, 200, c.sub, 600, c.sub ? CPoint(-8, -8) : CPoint()),
                  c.want)
            << c.x << "," << c.y << (c.sub ? " sub" : "");

    // A real run near the screen's corner stays on the screen.
    QRect g = QGuiApplication::primaryScreen()->geometry();
    auto menu = Load();
    RECT shown{};
    Track(*menu, g.right() - 5, g.bottom() - 5, {[&] {
        GetWindowRect(menu->GetHwnd(), &shown);
        Key(VK_ESCAPE);
    }});
    EXPECT_LE(shown.right, g.right() + 1);
    EXPECT_LE(shown.bottom, g.bottom() + 1);
    EXPECT_GE(shown.left, g.left());
    EXPECT_GE(shown.top, g.top());
}

TEST_F(MenuEx2Test, SubMenuOpensBesideItsItemAtEveryScaleAndEdge) {
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    struct Where {
        const char* what;
        int x, y;
    } places[] = {
        {"middle", g.left() + 150, g.top() + 120},
        {"right edge", g.right() - 20, g.top() + 120},
        {"bottom edge", g.left() + 150, g.bottom() - 20},
        {"bottom-right corner", g.right() - 20, g.bottom() - 20},
        {"past the right edge", g.right() + 100, g.top() + 120},
        {"far past the right edge", g.right() + 400, g.top() + 120},  // a window wider than the screen
        {"past the bottom edge", g.left() + 150, g.bottom() + 100},
    };
    for (int scale : {100, 125, 150, 200}) {
        for (const Where& w : places) {
            for (bool byCode : {false, true}) {
                auto menu = Load();
                int subId = 50;
                if (byCode) {
                    // As the caption bar builds its language menu: a pop-up item and its items added at run
                    // time.
                    subId = 60;
                    menu->InsertMenu(MENU2_POPUP, subId, L"语言");
                    for (int i = 0; i < 9; ++i)
                        menu->GetSubMenu(menu->GetMenuItem(subId, 0))
                            ->InsertMenu(0, 61 + i, L"Español (España)");
                }
                SMenuEx2* sub = menu->GetSubMenu(menu->GetMenuItem(subId, 0));
                RECT top{}, shown{};
                CRect item;
                Track(*menu, w.x, w.y,
                      {[&] { Key(VK_UP); }, [&] { Key(VK_RIGHT); },
                       [&] {
                           GetWindowRect(menu->GetHwnd(), &top);
                           GetWindowRect(sub->GetHwnd(), &shown);
                           item = menu->GetMenuItem(subId, 0)->GetWindowRect();
                           item.OffsetRect(top.left, top.top);
                           Key(VK_ESCAPE);
                       },
                       [&] { Key(VK_ESCAPE); }},
                      10, scale);
                const std::string at =
                    std::string(w.what) + " at " + std::to_string(scale) + (byCode ? " code" : "");
                ASSERT_GT(shown.right - shown.left, 0) << at;
                // Beside the parent, overlapping it by the offset (8 at 100 %), on whichever side has room.
                const int off = 8 * scale / 100;
                const bool right = shown.left == top.right - off, left = shown.right == top.left + off;
                EXPECT_TRUE(right || left) << at << ": parent " << top.left << ".." << top.right << ", sub "
                                           << shown.left << ".." << shown.right;
                // Level with its item unless the screen's bottom pushes it up; never off the screen.
                if (shown.bottom < g.bottom() + 1)
                    EXPECT_EQ(shown.top, item.top - off) << at;
                else
                    EXPECT_LT(shown.top, item.bottom) << at;
                EXPECT_GE(shown.left, g.left()) << at;
                EXPECT_LE(shown.right, g.right() + 1) << at;
                EXPECT_GE(shown.top, g.top()) << at;
                EXPECT_LE(shown.bottom, g.bottom() + 1) << at;
            }
        }
    }
}

TEST_F(MenuEx2Test, SizesAttributesAndBuildingByCode) {
    auto menu = Load();
    SMenuExRoot2* root = menu->GetMenuRoot();
    EXPECT_EQ(root->SubMenuOffset(), CPoint(-8, -8));
    EXPECT_EQ(root->IconPos(), CPoint(6, -1000));  // a single value centres the icon vertically
    EXPECT_EQ(root->SetAttribute(L"iconPos", L"3"), S_OK);
    EXPECT_EQ(root->IconPos(), CPoint(3, -1000));
    EXPECT_EQ(root->SetAttribute(L"iconPos", L"1,2,3"), E_FAIL);
    EXPECT_EQ(root->SubMenuOffset(), CPoint(-8, -8));
    EXPECT_EQ(menu->GetContextHelpId(), 1);
    // A separator never widens the menu.
    int before = root->GetDesiredSize(10000, 10000).cx;
    menu->InsertMenu(MENU2_SEPARATOR, 0, L"");
    EXPECT_EQ(root->GetDesiredSize(10000, 10000).cx, before);
    // An empty root is minWidth wide.
    SMenuEx2 empty;
    ASSERT_TRUE(empty.LoadMenu(pugi::xml_document().append_child("menuRoot2"), nullptr));
    EXPECT_EQ(empty.GetMenuRoot()->GetDesiredSize(10000, 10000).cx, 100);
    EXPECT_FALSE(empty.LoadMenu(pugi::xml_document().append_child("menuRoot2"), nullptr));  // built already
    SMenuEx2 never;
    EXPECT_EQ(never.TrackPopupMenu(0, 0, 0, owner_->GetHwnd(), 100), -1);
    EXPECT_FALSE(never.LoadMenu(L"SMENUEX:missing"));
    // Items by code: appended, checked, a pop-up with the parent's look, by position and deleted.
    ASSERT_TRUE(menu->InsertMenu(MENU2_POPUP, 60, L"更多"));
    SMenuExItem2* more = menu->GetMenuItem(60, 0);
    ASSERT_NE(more->GetSubMenu(), nullptr);
    EXPECT_EQ(more->GetSubMenu()->GetMenuRoot()->MinWidth(), root->MinWidth());
    EXPECT_TRUE(more->GetSubMenu()->InsertMenu(MENU2_CHECKED, 61, L"子项"));
    EXPECT_TRUE(more->GetSubMenu()->GetMenuItem(61, 0)->IsCheckMark());
    EXPECT_EQ(menu->GetMenuItem(0, MENU2_BYPOSITION)->GetID(), 1);
    EXPECT_EQ(menu->GetMenuItem(-1, MENU2_BYPOSITION), nullptr);
    EXPECT_TRUE(menu->CheckMenuItem(1, MENU2_CHECKED));
    EXPECT_TRUE(menu->GetMenuItem(1, 0)->IsCheckMark());
    EXPECT_TRUE(menu->DeleteMenu(60, 0));
    EXPECT_EQ(menu->GetMenuItem(60, 0), nullptr);
    EXPECT_FALSE(menu->DeleteMenu(60, 0));
    // The keyboard walks into a sub-menu made by code and chooses there.
    ASSERT_TRUE(menu->InsertMenu(MENU2_POPUP, 70, L"代码"));
    menu->GetSubMenu(menu->GetMenuItem(70, 0))->InsertMenu(0, 71, L"seventy-one");
    Track(*menu, 200, 200, {[&] { Key(VK_UP); }, [&] { Key(VK_RIGHT); }, [&] { Key(VK_RETURN); }});
    EXPECT_EQ(LastCommand(), 71);
}

// Pictures of the open menu and its sub-menu, in Chinese and English at 100 % and 200 %.
TEST_F(MenuEx2Test, RendersTheMenuAndItsSubMenu) {
    for (const char* lang : {"zh", "en"}) {
        if (std::string(lang) == "en") {
            pugi::xml_document doc;
            doc.load_string(kEnglish);
            auto pack = app_->GetTranslator().CreateTranslator();
            ASSERT_TRUE(pack->Load(doc.child("language")));
            app_->GetTranslator().InstallTranslator(pack);
        }
        for (int scale : {100, 200}) {
            auto menu = Load();
            SMenuEx2* sub = menu->GetSubMenu(menu->GetMenuItem(50, 0));
            QImage top, subImg;
            RECT topRect{}, subRect{};
            Track(*menu, 150, 120,
                  {[&] { Key(VK_UP); }, [&] { Key(VK_RIGHT); },
                   [&] {
                       top = menu->RenderToImage();
                       subImg = sub->RenderToImage();
                       GetWindowRect(menu->GetHwnd(), &topRect);
                       GetWindowRect(sub->GetHwnd(), &subRect);
                       Key(VK_ESCAPE);
                   },
                   [&] { Key(VK_ESCAPE); }},
                  10, scale);
            ASSERT_FALSE(top.isNull());
            ASSERT_FALSE(subImg.isNull());
            // Both on one picture where they sit on the screen.
            QRect both =
                QRect(topRect.left, topRect.top, topRect.right - topRect.left, topRect.bottom - topRect.top)
                    .united(QRect(subRect.left, subRect.top, subRect.right - subRect.left,
                                  subRect.bottom - subRect.top));
            QImage out(both.size() + QSize(20, 20), QImage::Format_ARGB32);
            out.fill(QColor(0xE0, 0xE4, 0xEA));
            QPainter p(&out);
            p.drawImage(topRect.left - both.left() + 10, topRect.top - both.top() + 10, top);
            p.drawImage(subRect.left - both.left() + 10, subRect.top - both.top() + 10, subImg);
            p.end();
            QDir().mkpath(CORVANE_TEST_OUT_DIR "/png");
            EXPECT_TRUE(out.save(QString(CORVANE_TEST_OUT_DIR "/png/menu2_%1_%2.png").arg(lang).arg(scale)));
            EXPECT_GT(subRect.left, topRect.left);
        }
    }
}

}  // namespace
