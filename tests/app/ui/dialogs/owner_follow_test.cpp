// The two small windows that follow an owner window through the window-hook bridge: the review
// request at the owner's bottom-right corner and the completion tip beside it. They follow an owner
// that moves, minimises, restores, hides and closes; the owner's WM_QUIT never reaches our own queue;
// each closes for good once the user dismissed it. Also the pictures of both.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QImage>
#include <ctime>

#include "DialogTestSupport.h"
#include "app/ui/controls/SStarsRating.h"
#include "app/ui/dialogs/DlgOvRkInviteComment.h"
#include "app/ui/dialogs/DlgUserInfoCompletionTip.h"
#include "win/Window.h"
#include "window/ControlHelpers.h"

using namespace SOUI;
using namespace win;

namespace {

class OwnerFollowTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = MakeDialogTestApp();
        owner_ = MakeShownOwner();
    }
    void TearDown() override {
        if (IsWindow(owner_)) DestroyWindow(owner_);
        DrainQueue();
        app_.reset();
    }
    // Takes every queued message out, dispatching it; returns what was queued.
    static std::vector<MSG> DrainQueue() {
        std::vector<MSG> seen;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            seen.push_back(m);
            if (m.message != WM_QUIT) DispatchMessageW(&m);
        }
        return seen;
    }
    static RECT Rect(HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    }
    static void MoveOwner(HWND owner, int x, int y, int w, int h) {
        SetWindowPos(owner, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    std::unique_ptr<SApplication> app_;
    HWND owner_ = nullptr;
};

// The review request, opened as its opener would: texts, window, WM_INITDIALOG, shown, tied to the owner.
SDlgOvRkInviteComment* OpenReview(HWND owner, const SStringW& product, HWND parent, int scale = 0) {
    SDlgOvRkInviteComment* dlg = SDlgOvRkInviteComment::GetInstance();
    if (!dlg) return nullptr;
    dlg->SetTexts(L"", product);
    if (scale) dlg->SetScale(scale);
    dlg->Create(parent);
    SendMessageW(dlg->GetHwnd(), WM_INITDIALOG, 0, 0);
    ShowWindow(dlg->GetHwnd(), SW_SHOWNOACTIVATE);
    EXPECT_EQ(dlg->AttachTo(owner), 0);
    dlg->PlaceBy(owner);
    return dlg;
}

TEST_F(OwnerFollowTest, ReviewSitsAtTheOwnersCornerAndFollowsItTopmost) {
    SDlgOvRkInviteComment* dlg = OpenReview(owner_, L"Corvane", owner_);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(SDlgOvRkInviteComment::GetInstance(), dlg);  // the same instance until closed for good
    HWND h = dlg->GetHwnd();
    EXPECT_EQ(GetWindowTextW(h), L"Corvane");
    EXPECT_EQ(dlg->FindChildByName(L"txt_tip1")->GetWindowText(true), L"Corvane");
    for (RECT o : {RECT{100, 100, 900, 700}, RECT{300, 200, 1300, 900}, RECT{0, 0, 640, 480}}) {
        MoveOwner(owner_, o.left, o.top, o.Width(), o.Height());
        RECT r = Rect(h);
        EXPECT_EQ(r.Width(), 448);
        EXPECT_EQ(r.right, o.right - 22);
        EXPECT_EQ(r.bottom, o.bottom - 50);
        EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    }
    // Clicking the stars changes only the star row.
    auto* stars = static_cast<SStarsRating*>(dlg->FindChildByID(IDOK));
    ASSERT_TRUE(stars && stars->IsClass(L"starsrating"));
    Click(dlg, stars);
    DrainQueue();
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(stars->GetChosenCount(), 3);  // the middle star was under the pointer
    DestroyWindow(h);                       // the object goes with its window
    DrainQueue();

    // At scale 200 the gaps to the corner are twice as wide.
    dlg = OpenReview(owner_, L"Corvane", owner_, 200);
    ASSERT_NE(dlg, nullptr);
    MoveOwner(owner_, 100, 100, 1600, 1000);
    RECT r = Rect(dlg->GetHwnd());
    EXPECT_EQ(r.Width(), 896);
    EXPECT_EQ(r.right, 1700 - 44);
    EXPECT_EQ(r.bottom, 1100 - 100);
    DestroyWindow(dlg->GetHwnd());
    DrainQueue();
}

TEST_F(OwnerFollowTest, ReviewWidensToTheLeftForALongNameAtEveryScale) {
    for (int scale : {100, 200}) {
        for (const wchar_t* name : {L"Corvane", L"Corvane Data Recovery Professional Edition"}) {
            SCOPED_TRACE(testing::Message() << scale << " " << std::wstring(name).size());
            // Where the window stands before it measures the name.
            SDlgOvRkInviteComment* dlg = SDlgOvRkInviteComment::GetInstance();
            dlg->SetTexts(L"", name);
            dlg->SetScale(scale);
            dlg->Create(nullptr, WS_POPUP, 0, 500, 300, 0, 0);
            RECT before = Rect(dlg->GetHwnd());
            ASSERT_EQ(before.Width(), 448 * scale / 100);
            SendMessageW(dlg->GetHwnd(), WM_INITDIALOG, 0, 0);
            const int width = CalcWindowTextSize(dlg->FindChildByName(L"txt_tip1"), name).cx;
            const int limit = 194 * scale / 100;
            RECT after = Rect(dlg->GetHwnd());
            EXPECT_EQ(after.right, before.right);
            EXPECT_EQ(after.Width(),
                      width > limit ? before.Width() + width - 195 * scale / 100 : before.Width());
            DestroyWindow(dlg->GetHwnd());
        }
    }
    DrainQueue();
}

TEST_F(OwnerFollowTest, ReviewClosesWithItsOwnerAndKeepsTheOwnersQuitOutOfOurQueue) {
    for (UINT msg : {UINT(WM_CLOSE), UINT(WM_QUIT)}) {
        SCOPED_TRACE(msg);
        HWND owner = CreateWindowExW(0, L"T", L"", WS_POPUP, 100, 100, 800, 600, nullptr, nullptr);
        ShowWindow(owner, SW_SHOW);
        // Not created as the owner's window, so only the hook can take it down.
        SDlgOvRkInviteComment* dlg = OpenReview(owner, L"Corvane", nullptr);
        ASSERT_NE(dlg, nullptr);
        HWND h = dlg->GetHwnd();
        SendMessageW(owner, msg, 0, 0);
        std::vector<MSG> queued = DrainQueue();
        for (const MSG& m : queued) EXPECT_NE(m.message, UINT(WM_QUIT));
        EXPECT_TRUE(std::any_of(queued.begin(), queued.end(),
                                [h](const MSG& m) { return m.hwnd == h && m.message == WM_CLOSE; }));
        EXPECT_FALSE(IsWindow(h));
        // The window went without the close button: a new request may be made.
        SDlgOvRkInviteComment* again = SDlgOvRkInviteComment::GetInstance();
        ASSERT_NE(again, nullptr);
        again->Create(nullptr);
        DestroyWindow(again->GetHwnd());
        if (IsWindow(owner)) DestroyWindow(owner);
    }
}

TEST_F(OwnerFollowTest, ReviewPictures) {
    for (const char* lang : {"zh", "en"}) {
        if (std::string(lang) == "en") InstallTestEnglish(*app_);
        for (int scale : {100, 200}) {
            SDlgOvRkInviteComment* dlg = OpenReview(owner_, L"Corvane", owner_, scale);
            ASSERT_NE(dlg, nullptr);
            auto* stars = static_cast<SStarsRating*>(dlg->FindChildByID(IDOK));
            dlg->UpdateLayout();
            // Four stars chosen, the pointer over the fourth.
            CRect r = stars->GetWindowRect();
            const int step = r.Width() / 5;
            SendMessageW(dlg->GetHwnd(), WM_MOUSEMOVE, 0,
                         MAKELPARAM(r.left + step * 3 + step / 2, r.top + 2));
            QImage shot = dlg->RenderToImage();
            ASSERT_FALSE(shot.isNull());
            EXPECT_TRUE(shot.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/review_" +
                                                         lang + "_" + std::to_string(scale) + ".png")));
            DestroyWindow(dlg->GetHwnd());
            DrainQueue();
        }
    }
}

// Last of the review tests: after it no review request is made in this process.
TEST_F(OwnerFollowTest, ReviewClosedWithItsButtonIsNotOfferedAgain) {
    SDlgOvRkInviteComment* dlg = OpenReview(owner_, L"Corvane", owner_);
    ASSERT_NE(dlg, nullptr);
    HWND h = dlg->GetHwnd();
    Click(dlg, dlg->FindChildByID(IDCLOSE));
    EXPECT_EQ(SDlgOvRkInviteComment::GetInstance(), nullptr);
    DrainQueue();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(IsWindow(owner_));
    // The owner no longer carries our handlers: moving it is harmless.
    MoveOwner(owner_, 10, 10, 700, 500);
    EXPECT_EQ(SDlgOvRkInviteComment::GetInstance(), nullptr);
}

// The completion tip, shown as its user would show it.
class CompletionTipTest : public OwnerFollowTest {
protected:
    void SetUp() override {
        OwnerFollowTest::SetUp();
        SDlgUserInfoCompletionTip::SetSettingWriter(
            [this](const std::wstring& key, int64_t value) { settings_.emplace_back(key, value); });
    }
    void TearDown() override {
        SDlgUserInfoCompletionTip::SetSettingWriter(nullptr);
        OwnerFollowTest::TearDown();
    }
    SDlgUserInfoCompletionTip* Open(int scale = 0) {
        SDlgUserInfoCompletionTip* tip = SDlgUserInfoCompletionTip::GetInstance();
        if (!tip) return nullptr;
        if (scale) tip->SetScale(scale);
        tip->Create(owner_);
        SendMessageW(tip->GetHwnd(), WM_INITDIALOG, 0, 0);
        ShowWindow(tip->GetHwnd(), SW_SHOWNOACTIVATE);
        tip->PositionNearOwner(owner_);
        tip->FollowOwner(owner_);
        return tip;
    }
    std::vector<std::pair<std::wstring, int64_t>> settings_;
};

TEST_F(CompletionTipTest, FollowsTheOwnerAtItsOffsets) {
    SDlgUserInfoCompletionTip* tip = Open();
    ASSERT_NE(tip, nullptr);
    HWND h = tip->GetHwnd();
    ASSERT_EQ(Rect(h).Width(), 282);
    SendMessageW(owner_, SDlgUserInfoCompletionTip::UM_SET_OFFSETS, 100, 40);
    SendMessageW(owner_, SDlgUserInfoCompletionTip::UM_SET_OFFSETS, 0, 0);  // ignored
    EXPECT_EQ(tip->GetOffsetX(), 100);
    EXPECT_EQ(tip->GetOffsetY(), 40);
    for (POINT at : {POINT{200, 150}, POINT{50, 400}}) {
        MoveOwner(owner_, at.x, at.y, 800, 600);
        RECT r = Rect(h);
        EXPECT_EQ(r.left, at.x + 100 - 141);
        EXPECT_EQ(r.top, at.y + 40);
        EXPECT_EQ(r.Width(), 282);
        EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    }
    tip->SetNotTopmost();
    EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    DestroyWindow(h);
    DrainQueue();
}

TEST_F(CompletionTipTest, HidesWithItsOwnerAndComesBackWhereverTheCursorIs) {
    SDlgUserInfoCompletionTip* tip = Open();
    ASSERT_NE(tip, nullptr);
    HWND h = tip->GetHwnd();
    ASSERT_TRUE(IsWindowVisible(h));
    QCursor::setPos(5, 5);  // far from the tip's place
    ASSERT_FALSE(tip->IsCursorOver());
    struct Step {
        int cmd;
        bool tipVisible;
    } steps[] = {{SW_MINIMIZE, false}, {SW_RESTORE, true},   {SW_HIDE, false},
                 {SW_SHOW, true},      {SW_MINIMIZE, false}, {SW_RESTORE, true}};
    for (const Step& s : steps) {
        ShowWindow(owner_, s.cmd);
        EXPECT_EQ(bool(IsWindowVisible(h)), s.tipVisible) << "after ShowWindow " << s.cmd;
        EXPECT_EQ(tip->IsHiddenByOwner(), !s.tipVisible);
    }
    // While the owner is minimised its moves do not bring the tip back.
    ShowWindow(owner_, SW_MINIMIZE);
    MoveOwner(owner_, 300, 300, 800, 600);
    EXPECT_FALSE(IsWindowVisible(h));
    ShowWindow(owner_, SW_RESTORE);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_EQ(Rect(h).top, 300);
    DestroyWindow(h);
    DrainQueue();
}

TEST_F(CompletionTipTest, ClosesWithItsOwnerAndKeepsTheOwnersQuitOutOfOurQueue) {
    SDlgUserInfoCompletionTip* tip = Open();
    ASSERT_NE(tip, nullptr);
    HWND h = tip->GetHwnd();
    SendMessageW(owner_, WM_QUIT, 0, 0);
    std::vector<MSG> queued = DrainQueue();
    for (const MSG& m : queued) EXPECT_NE(m.message, UINT(WM_QUIT));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(IsWindow(owner_));

    tip = Open();
    ASSERT_NE(tip, nullptr);
    h = tip->GetHwnd();
    SendMessageW(owner_, WM_CLOSE, 0, 0);
    DrainQueue();
    EXPECT_FALSE(IsWindow(owner_));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(settings_.empty());  // closed by its owner, not by the user
}

TEST_F(CompletionTipTest, Pictures) {
    for (const char* lang : {"zh", "en"}) {
        if (std::string(lang) == "en") InstallTestEnglish(*app_);
        for (int scale : {100, 200}) {
            SDlgUserInfoCompletionTip* tip = Open(scale);
            ASSERT_NE(tip, nullptr);
            QImage shot = tip->RenderToImage();
            ASSERT_FALSE(shot.isNull());
            EXPECT_TRUE(
                shot.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/completion_tip_" +
                                                 lang + "_" + std::to_string(scale) + ".png")));
            DestroyWindow(tip->GetHwnd());
            DrainQueue();
        }
    }
}

// Last of the tip's tests: after it no tip is made in this process.
TEST_F(CompletionTipTest, RecordsTheUsersChoicesAndIsNotMadeAgainOnceClosed) {
    SDlgUserInfoCompletionTip* tip = Open();
    ASSERT_NE(tip, nullptr);
    HWND h = tip->GetHwnd();
    SWindow* check = tip->FindChildByName(L"chk_donottip");
    ASSERT_TRUE(check && check->IsClass(L"check"));
    Click(tip, check);
    Click(tip, check);
    using Setting = std::pair<std::wstring, int64_t>;
    EXPECT_EQ(settings_, (std::vector<Setting>{{SDlgUserInfoCompletionTip::kDoNotShowRecently, 1},
                                               {SDlgUserInfoCompletionTip::kDoNotShowRecently, 0}}));
    settings_.clear();
    const int64_t before = std::time(nullptr);
    Click(tip, tip->FindChildByID(IDOK));
    EXPECT_EQ(SDlgUserInfoCompletionTip::GetInstance(), nullptr);
    DrainQueue();
    EXPECT_FALSE(IsWindow(h));
    ASSERT_EQ(settings_.size(), 1u);
    EXPECT_EQ(settings_[0].first, SDlgUserInfoCompletionTip::kLastShowTimeStamp);
    EXPECT_GE(settings_[0].second, before);
    EXPECT_LE(settings_[0].second, int64_t(std::time(nullptr)));
    EXPECT_EQ(SDlgUserInfoCompletionTip::GetInstance(), nullptr);
}

}  // namespace
