// The error list dialog: rows grouped by reason in reason order, row heights from the template classes at
// the window's scale, the buttons and their codes, and a picture with fifty rows.
#include <gtest/gtest.h>

#include <algorithm>

#include <QImage>
#include <QTimer>
#include <QWindow>

#include "DialogTestSupport.h"
#include "app/ui/dialogs/DlgTipError.h"
#include "win/Window.h"

using namespace SOUI;
using namespace win;

namespace {

// Drives the error list at two levels: the adapter is built alone from a map of reasons to paths
// and its rows are read back, and the dialog is run modally over a real owner window. DoModal
// blocks, so each dialog test first hands WhenShown a lambda that inspects the open dialog, clicks
// or sends keys, and ends it. What the lambda sees goes into locals captured by reference, and
// many checks on them wait until DoModal has returned. The page openers are set through free
// functions outside the fixture, so a test that sets one must have it cleared again before its
// locals go.
class TipErrorTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = MakeDialogTestApp();
        __SetThemeNameV2(L"web", L"ovrane");
        owner_ = MakeShownOwner();
    }
    void TearDown() override {
        // The window goes while the application still exists, the reverse of the order in SetUp.
        DestroyWindow(owner_);
        // The opener set by the button test captures that test's local counter by reference.
        // Clearing it here also covers a test body that returned early on a failed ASSERT.
        SetContactPageOpener(nullptr);
        app_.reset();
    }
    std::unique_ptr<SApplication> app_;
    HWND owner_ = nullptr;
};

TEST(TipErrorAdapterTest, RowsAreGroupedByReasonInReasonOrder) {
    // No fixture here, so the test makes its own application, which outlives the adapter released
    // at the end.
    SApplication app(L"TestHost");
    // The reasons are given out of order, and one is empty with no files. The empty one sorts
    // first and still gets its heading, under the text for an unknown error.
    auto* adapter = new CTipErrorAdapter({{L"b", {L"/b/1", L"/b/2"}}, {L"a", {L"/a/1"}}, {L"", {}}});
    std::vector<std::pair<int, SStringW>> rows;
    for (const TipErrorRow& r : adapter->GetRows()) rows.emplace_back(r.kind, r.text);
    // Kind 0 is a reason's heading and kind 3 a file under it.
    EXPECT_EQ(rows, (std::vector<std::pair<int, SStringW>>{
                        {0, L"未知的错误"}, {0, L"a"}, {3, L"/a/1"}, {0, L"b"}, {3, L"/b/1"}, {3, L"/b/2"}}));
    // One view type for each of the kinds 0 to 3, although this input yields just 0 and 3.
    EXPECT_EQ(adapter->getViewTypeCount(), 4);
    // Drops the reference that came with new. The checks above are EXPECTs, so a failed one still
    // gets here.
    adapter->Release();
}

// A reason naming one of the two music players is followed by that player's help row.
TEST(TipErrorAdapterTest, ReasonsNamingAPlayerGetItsHelpRow) {
    SApplication app(L"TestHost");
    auto* adapter = new CTipErrorAdapter(
        {{L"QQ音乐加密文件", {L"/m/1.qmc"}}, {L"酷狗音乐加密文件", {L"/m/2.kgm"}}, {L"磁盘已满", {L"/d/3"}}});
    std::vector<std::pair<int, SStringW>> rows;
    for (const TipErrorRow& r : adapter->GetRows()) rows.emplace_back(r.kind, r.text);
    // A help row has kind 1 or 2 by player, repeats the reason's text and stands between the
    // heading and the files. Reasons sort by character code, not by input order: Q (U+0051), 磁
    // (U+78C1), 酷 (U+9177).
    EXPECT_EQ(rows, (std::vector<std::pair<int, SStringW>>{{0, L"QQ音乐加密文件"},
                                                           {1, L"QQ音乐加密文件"},
                                                           {3, L"/m/1.qmc"},
                                                           {0, L"磁盘已满"},
                                                           {3, L"/d/3"},
                                                           {0, L"酷狗音乐加密文件"},
                                                           {2, L"酷狗音乐加密文件"},
                                                           {3, L"/m/2.kgm"}}));
    adapter->Release();
}

TEST_F(TipErrorTest, RowHeightsFollowTheScaleAndLongPathsAreCutInTheMiddle) {
    SDlgTipError dlg;
    // 325 characters, far too wide for a row, with an ending that can be recognised after the cut.
    const SStringW longPath = L"/media/usb/" + SStringW(300, L'x') + L"/last-part.jpg";
    dlg.SetErrors({{L"disk full", {longPath}}});
    dlg.SetScale(150);
    WhenShown(dlg, [&](SDlgBase* d) {
        auto* list = d->FindChildByName(L"wnd_error_container");
        ASSERT_NE(list, nullptr);
        // A reason row is 30 and a file row 26 at 100 %: 45 and 39 at 150 %.
        SWindow* reason = list->FindChildByName(L"txt_error_type");
        SWindow* file = list->FindChildByName(L"txt_error_file");
        ASSERT_TRUE(reason && file);
        EXPECT_EQ(reason->GetParent()->GetWindowRect().Height(), 45);
        EXPECT_EQ(file->GetParent()->GetWindowRect().Height(), 39);
        SStringW shown = file->GetWindowText(true);
        EXPECT_NE(shown.find(L"..."), SStringW::npos);
        // The last eight characters survive, which a cut at the end of the path would have lost.
        EXPECT_EQ(shown.substr(shown.size() - 8), L"part.jpg");
        EXPECT_EQ(file->GetToolTipText(), longPath);
        d->EndDialog(1);
    });
    dlg.DoModal(owner_);
}

TEST_F(TipErrorTest, ButtonsEndCodesAndTheCustomerButton) {
    int contacts = 0;
    // The comparison adds 1 or 0, so a call with another source leaves the count too low and fails
    // the test.
    SetContactPageOpener([&](const SStringW&, const SStringW& source) { contacts += source == L"pc_error"; });
    {
        SDlgTipError dlg;
        // Both flags start as the opposite of what is expected below, so a lambda that never ran
        // fails the test.
        bool noShown = true, customerShown = false;
        WhenShown(dlg, [&](SDlgBase* d) {
            noShown = d->FindChildByName(L"btn_no")->IsVisible();
            customerShown = d->FindChildByName(L"btn_customer")->IsVisible();
            // The second click can count only if the first left the dialog open, hence the
            // expected total of 2.
            Click(d, L"btn_customer");  // stays open
            Click(d, L"btn_customer");
            Click(d, L"btn_ok");
        });
        EXPECT_EQ(dlg.DoModal(owner_), 1);
        EXPECT_FALSE(noShown);  // hidden by its class until a caller asks for it
        EXPECT_TRUE(customerShown);
        EXPECT_EQ(contacts, 2);
    }
    {
        SDlgTipError dlg;
        // Giving No a caption makes its button visible, and with a null callback it still ends the
        // dialog with 2. A null customer callback hides that button.
        dlg.SetNo(L"稍后", nullptr).SetCustomerCallback(nullptr);
        bool noShown = false, customerShown = true;
        WhenShown(dlg, [&](SDlgBase* d) {
            noShown = d->FindChildByName(L"btn_no")->IsVisible();
            customerShown = d->FindChildByName(L"btn_customer")->IsVisible();
            Click(d, L"btn_no");
        });
        EXPECT_EQ(dlg.DoModal(owner_), 2);
        EXPECT_TRUE(noShown);
        EXPECT_FALSE(customerShown);
    }
    {
        SDlgTipError dlg;
        WhenShown(dlg, [&](SDlgBase* d) { SendMessageW(d->GetHwnd(), WM_KEYDOWN, VK_ESCAPE, 0); });
        EXPECT_EQ(dlg.DoModal(owner_), 8);
    }
}

// Each help row is 100 high and its link opens its player's page over the registry's owner.
TEST_F(TipErrorTest, HelpRowLinksOpenThePlayersPage) {
    std::vector<SStringW> opened;
    SetInstallPageOpener([&](HWND, const SStringW& address) { opened.push_back(address); });
    SDlgTipError dlg;
    dlg.SetErrors({{L"QQ音乐加密文件，无法直接恢复", {L"D:\\音乐\\晴天.qmcflac"}},
                   {L"酷狗音乐加密文件，无法直接恢复", {L"D:\\音乐\\稻香.kgm", L"D:\\音乐\\夜曲.kgma"}}});
    QImage shot;
    WhenShown(dlg, [&](SDlgBase* d) {
        auto* list = d->FindChildByName(L"wnd_error_container");
        std::vector<SWindow*> links;
        for (int i = 0; i < list->GetChildrenCount(); ++i) {
            SWindow* row = list->GetChild(i);
            // The list can hold panels that are not on display; their links must not be counted or
            // clicked.
            if (!row->IsVisible()) continue;
            if (SWindow* link = row->FindChildByName(L"lnk_install")) {
                EXPECT_EQ(row->GetWindowRect().Height(), 100);
                links.push_back(link);
            }
        }
        EXPECT_EQ(links.size(), 2u);
        // Taken before the mouse messages below, so the picture shows the links untouched.
        shot = d->RenderToImage();
        for (SWindow* link : links) {
            // The link's rectangle is already in the dialog's client coordinates, so its centre
            // goes into the messages unconverted. They are sent to the dialog's window, which has
            // to find the link under the point itself.
            CRect r = link->GetWindowRect();
            LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            SendMessageW(d->GetHwnd(), WM_MOUSEMOVE, 0, at);
            SendMessageW(d->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
            SendMessageW(d->GetHwnd(), WM_LBUTTONUP, 0, at);
        }
        EXPECT_TRUE(IsWindow(d->GetHwnd()));  // a link leaves the dialog open
        d->EndDialog(1);
    });
    EXPECT_EQ(dlg.DoModal(owner_), 1);
    // TearDown clears just the contact opener, so this one, which refers to the local vector, is
    // cleared here, ahead of the ASSERT that could leave the test early.
    SetInstallPageOpener(nullptr);
    std::sort(opened.begin(), opened.end());  // the list keeps its panels in no particular order
    // Comparing whole vectors also catches a link that opened its page twice.
    EXPECT_EQ(opened, (std::vector<SStringW>{kSecondPlayerInstallPage, kFirstPlayerInstallPage}));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/tip_error_player_help.png")));
}

TEST_F(TipErrorTest, PictureWithFiftyRows) {
    // 16 + 20 + 11 = 47 files, the number of failures in the banner, and three reason headings
    // make the fifty rows. No reason names a player, so no help row adds to them.
    TipErrorMap errors;
    for (int i = 0; i < 16; ++i)
        errors[L"目标磁盘空间不足"].push_back(L"D:\\恢复的文件\\照片\\2024\\IMG_" +
                                              std::to_wstring(1000 + i) + L".jpg");
    for (int i = 0; i < 20; ++i)
        errors[L"源文件已损坏，无法读取"].push_back(
            L"E:\\工作\\文档\\项目资料\\季度报告\\第" + std::to_wstring(i + 1) +
            L"部分\\很长的文件名用来显示中间省略的效果_最终版本.docx");
    // The empty reason puts the heading for an unknown error and these files at the top of the
    // list.
    for (int i = 0; i < 11; ++i) errors[L""].push_back(L"F:\\视频\\clip" + std::to_wstring(i) + L".mp4");
    SDlgTipError dlg;
    dlg.SetErrors(errors)
        .SetBanner(L"已恢复：120个文件（共1.2GB），47个文件失败（共320MB）")
        .SetOk(L"前往导出文件夹", nullptr);
    QImage shot;
    WhenShown(dlg, [&](SDlgBase* d) {
        // Rendered while the dialog is still open; a null image below means that the lambda did
        // not run or nothing was drawn.
        shot = d->RenderToImage();
        d->EndDialog(1);
    });
    dlg.DoModal(owner_);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(
        shot.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/tip_error_50_rows.png")));
}

}  // namespace
