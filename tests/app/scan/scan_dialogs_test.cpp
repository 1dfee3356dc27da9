// The video type and scan-finished dialogs with the program's resources and language: end codes and the
// container code by mouse and by the window's close, the preset format, the video dialog's texts whole in
// every language, the figures and the one button panel of each mode, and pictures of both dialogs.
#include <QImage>
#include <functional>

#include "Language.h"
#include "ProgramStart.h"
#include "app/scan/ScanFinishDialog.h"
#include "app/scan/VideoTypeDialog.h"
#include "app/ui/dialogs/DialogTestSupport.h"
#include "format/DisplayFormat.h"
#include "soui/controls/SComboBox.h"

using namespace SOUI;
using namespace win;

namespace {

// Each test runs in a freshly started program with a shown owner window. A test that changes the
// language calls TearDown and then Start itself, and the framework's own TearDown follows at the
// end.
class ScanDialogsTest : public ProgramStartTest {
protected:
    void SetUp() override { Start("Simplified"); }
    // The owner window goes before the base fixture is taken down. Clearing the handle keeps a
    // later call from destroying the same window twice.
    void TearDown() override {
        if (owner_) DestroyWindow(owner_);
        owner_ = nullptr;
        ShellTest::TearDown();
    }
    void Start(const char* lang) {
        StartLikeTheProgram(lang);
        owner_ = MakeShownOwner();
        CDlgModalRegistry::Instance().RegisterOwner(owner_);
    }
    // Gives null when the control is not a combo box. Callers use the result unchecked, so the
    // name must be one the dialog holds.
    static SComboBase* Combo(SDlgBase* d, const wchar_t* name) {
        return dynamic_cast<SComboBase*>(d->FindChildByName(name));
    }
    // A failed assertion here leaves just this function: the test is marked failed, but the caller
    // goes on to the click that closes the dialog, so the modal loop still ends.
    static void Save(SDlgBase* d, const std::string& name) {
        const QImage img = d->RenderToImage();
        ASSERT_FALSE(img.isNull());
        img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/" + name + ".png"));
    }
    // The message is sent, not posted, so it has been handled when this returns. The signature
    // lets it stand in a table's action column.
    static void CloseWindow(SDlgBase* d) { SendMessageW(d->GetHwnd(), WM_CLOSE, 0, 0); }

    HWND owner_ = nullptr;
};

// List positions and container codes are different numbers: positions 0, 1, 2 are mov, mp4, mts,
// with codes 2, 1, 3. A preset of 3 thus opens the list at position 2, and an untouched
// confirmation gives 3 back. Ends are 1 for confirmed and 2 for every way of closing without
// confirming.
TEST_F(ScanDialogsTest, VideoTypeEndsAndContainerCodes) {
    const struct {
        const char* what;
        int32_t preset;
        // Runs inside the modal loop, so each action must finish with something that closes the
        // dialog; otherwise the test would hang.
        std::function<void(SDlgBase*)> act;
        int end;
        int32_t code;
        int openedAt;  // the format list's position when the dialog opened
    } cases[] = {
        {"confirmed untouched", 2, [](SDlgBase* d) { Click(d, L"btn_ok"); }, 1, 2, 0},
        {"mp4 chosen", 2,
         [](SDlgBase* d) {
             // Position 1 is mp4, so the code turns from the preset 2 into 1.
             Combo(d, L"cbx_videotype")->SetCurSel(1);
             Click(d, L"btn_ok");
         },
         1, 1, 0},
        {"mts chosen", 2,
         [](SDlgBase* d) {
             Combo(d, L"cbx_videotype")->SetCurSel(2);
             Click(d, L"btn_ok");
         },
         1, 3, 0},
        {"preset mts", 3, [](SDlgBase* d) { Click(d, L"btn_ok"); }, 1, 3, 2},
        {"preset mp4", 1, [](SDlgBase* d) { Click(d, L"btn_ok"); }, 1, 1, 1},
        {"unknown preset opens on mov", 7, [](SDlgBase* d) { Click(d, L"btn_ok"); }, 1, 2, 0},
        {"cancel button", 2, [](SDlgBase* d) { Click(d, L"btn_no"); }, 2, 2, 0},
        {"caption close button", 2, [](SDlgBase* d) { Click(d, L"btn_close"); }, 2, 2, 0},
        {"window closed", 2, CloseWindow, 2, 2, 0},
        {"Esc", 2, [](SDlgBase* d) { SendMessageW(d->GetHwnd(), WM_KEYDOWN, VK_ESCAPE, 0); }, 2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SVideoTypeDialog dlg;
        // Set before the dialog is shown, because the list's opening position is read as soon as
        // it appears.
        dlg.SetPresetContainerCode(c.preset);
        // No list position expected here is -1, so a callback that did not run fails the checks
        // below.
        int openedAt = -1, camera = -1;
        // The callback is handed over first, since the modal call below blocks until the dialog
        // closes. The positions are read before the action, which may change the selection.
        WhenShown(dlg, [&](SDlgBase* d) {
            openedAt = Combo(d, L"cbx_videotype")->GetCurSel();
            camera = Combo(d, L"cbx_camertype")->GetCurSel();
            c.act(d);
        });
        EXPECT_EQ(dlg.DoModalAutoOwner(), c.end);
        EXPECT_EQ(openedAt, c.openedAt);
        EXPECT_EQ(camera, 0);
        // The code column counts for confirmed rows alone; in the others it is not compared.
        if (c.end == 1) {
            EXPECT_EQ(dlg.GetContainerCode(), c.code);
        }
    }
}

// The video dialog in every language at 100 and 150 %: both questions read whole beside their lists, and
// every control of the dialog, the lists and buttons with it, lies whole inside what holds it. English,
// French and Japanese are pictured.
TEST_F(ScanDialogsTest, VideoTypeShowsItsTextsWholeInEveryLanguage) {
    for (const LanguageEntry& language : GetLanguageTable()) {
        const std::string lang = WToUtf8(language.name);
        for (int scale : {100, 150}) {
            SCOPED_TRACE(lang + " " + std::to_string(scale) + " %");
            // SetUp has already started the program in Simplified, and each round leaves its own
            // language running, so the running one is ended before the next starts.
            TearDown();
            Start(lang.c_str());
            SVideoTypeDialog dlg;
            WhenShown(dlg, [&](SDlgBase* d) {
                d->SetScale(scale);
                // The rectangles measured below must come from a layout made at the new scale.
                d->UpdateLayout();
                // A named std::function, because the lambda calls itself to walk down the tree.
                // Each control is checked twice: its rectangle against its parent's, and its text
                // against its own rectangle.
                std::function<void(SWindow*)> expectWhole = [&](SWindow* w) {
                    const CRect r = w->GetWindowRect(), room = w->GetParent()->GetWindowRect();
                    // Names the control in a failure message; one without a name is told by its
                    // text.
                    const std::string what =
                        WToUtf8(w->GetName().empty() ? w->GetWindowText() : w->GetName());
                    EXPECT_TRUE(r.left >= room.left && r.top >= room.top && r.right <= room.right &&
                                r.bottom <= room.bottom)
                        << what << " " << r.left << "," << r.top << "-" << r.right << "," << r.bottom
                        << " in " << room.left << "," << room.top << "-" << room.right << "," << room.bottom;
                    if (!w->GetWindowText().empty()) {
                        // The width is the control's own and the height is left open with -1, so
                        // text that wraps to too many lines asks for more height than there is. A
                        // control 20 high whose text needs 40 fails.
                        const CSize wants = w->GetDesiredSize(r.Width(), -1);
                        EXPECT_TRUE(wants.cx <= r.Width() && wants.cy <= r.Height())
                            << what << " wants " << wants.cx << "x" << wants.cy << " in " << r.Width() << "x"
                            << r.Height();
                    }
                    // A hidden child is skipped together with everything below it.
                    for (int i = 0; i < w->GetChildrenCount(); ++i)
                        if (w->GetChild(i)->IsVisible()) expectWhole(w->GetChild(i));
                };
                // The walk begins at the root's children, as each control is compared with its
                // parent and the root has none to be compared with.
                for (int i = 0; i < d->GetRoot()->GetChildrenCount(); ++i)
                    expectWhole(d->GetRoot()->GetChild(i));
                if (lang == "English" || lang == "French" || lang == "Japanese")
                    Save(d, "video_type_" + WToUtf8(language.code) + "_" + std::to_string(scale));
                Click(d, L"btn_no");
            });
            EXPECT_EQ(dlg.DoModalAutoOwner(), 2);
        }
    }
}

// The order matters as much as the words: the format test above picks entries by position, so
// moving mp4 away from position 1 would change what it selects.
TEST_F(ScanDialogsTest, VideoTypeLists) {
    SVideoTypeDialog dlg;
    std::vector<std::wstring> cameras, formats;
    WhenShown(dlg, [&](SDlgBase* d) {
        // The texts are copied out while the dialog is open and compared after it has closed.
        for (int i = 0; i < Combo(d, L"cbx_camertype")->GetCount(); ++i)
            cameras.push_back(Combo(d, L"cbx_camertype")->GetLBText(i, true));
        for (int i = 0; i < Combo(d, L"cbx_videotype")->GetCount(); ++i)
            formats.push_back(Combo(d, L"cbx_videotype")->GetLBText(i, true));
        Click(d, L"btn_no");
    });
    dlg.DoModalAutoOwner();
    EXPECT_EQ(cameras, (std::vector<std::wstring>{L"佳能", L"尼康", L"大疆", L"松下", L"索尼", L"GoPro",
                                                  L"富士", L"其他"}));
    EXPECT_EQ(formats, (std::vector<std::wstring>{L"mov", L"mp4", L"mts"}));
}

TEST_F(ScanDialogsTest, ScanFinishedPanelsFiguresAndEnds) {
    // The visible panel's own buttons, found inside it: both panels hold a "btn_ok".
    auto in = [](const wchar_t* panel, const wchar_t* button) {
        // Captured by value, because the panel and button parameters are gone by the time the
        // dialog runs the action.
        return [=](SDlgBase* d) { Click(d, d->FindChildByName(panel)->FindChildByName(button)); };
    };
    auto key = [](UINT vk) { return [=](SDlgBase* d) { SendMessageW(d->GetHwnd(), WM_KEYDOWN, vk, 0); }; };
    const struct {
        const char* what;
        // Mode 1 shows the leaving panel; the other values tried, 0 and the unknown 5, show the
        // finished one.
        int32_t mode;
        std::function<void(SDlgBase*)> act;
        int end;
    } cases[] = {
        {"finished: continue", 0, in(L"wnd_finish", L"btn_ok"), 1},
        {"leaving: continue", 1, in(L"wnd_backhome", L"btn_ok"), 1},
        {"leaving: back home", 1, in(L"wnd_backhome", L"btn_cancel"), SScanFinishDialog::kBackHome},
        {"other mode as finished", 5, in(L"wnd_finish", L"btn_ok"), 1},
        {"close button", 0, [](SDlgBase* d) { Click(d, L"btn_close"); }, 2},
        {"window closed", 1, CloseWindow, 2},
        // Continuing is the default button of both panels; Esc closes.
        {"finished: Enter", 0, key(VK_RETURN), 1},
        {"leaving: Enter", 1, key(VK_RETURN), 1},
        {"leaving: Esc", 1, key(VK_ESCAPE), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SScanFinishDialog dlg;
        bool finishShown = false, backHomeShown = false, adviceShown = false;
        std::wstring files, size;
        WhenShown(dlg, [&](SDlgBase* d) {
            finishShown = d->FindChildByName(L"wnd_finish")->IsVisible();
            backHomeShown = d->FindChildByName(L"wnd_backhome")->IsVisible();
            files = d->FindChildByName(L"txt_foundfilenum")->GetWindowText();
            size = d->FindChildByName(L"txt_foundfilesize")->GetWindowText();
            adviceShown = d->FindChildByName(L"txt_tips")->IsVisible();
            c.act(d);
        });
        // Mode 1 is given no files and no bytes. The others get the largest 64-bit count, which a
        // signed conversion would show as -1, and 5 GiB, which does not fit in 32 bits.
        EXPECT_EQ(
            dlg.ShowModal({c.mode == 1 ? 0u : 18446744073709551615u, c.mode == 1 ? 0u : 5ull << 30, c.mode}),
            c.end);
        EXPECT_EQ(backHomeShown, c.mode == 1);
        EXPECT_EQ(finishShown, c.mode != 1);
        EXPECT_EQ(files, c.mode == 1 ? L"0" : L"18446744073709551615");
        EXPECT_EQ(size, FormatByteSize(c.mode == 1 ? 0 : 5ull << 30));
        // The advice is hidden in the mode 1 rows for their count of zero, not for the mode: the
        // next loop shows it in the leaving mode with 12 files.
        EXPECT_EQ(adviceShown, c.mode != 1) << "the advice to recover soon needs files found";
    }
    // Files found, and every one of them recovered: nothing is left to urge.
    for (const bool allRecovered : {false, true}) {
        SCOPED_TRACE(allRecovered);
        SScanFinishDialog dlg;
        bool adviceShown = false;
        WhenShown(dlg, [&](SDlgBase* d) {
            adviceShown = d->FindChildByName(L"txt_tips")->IsVisible();
            Click(d, L"btn_close");
        });
        // Both rounds have the same 12 files, 1 MiB and mode, so the last flag alone decides
        // whether the advice shows.
        dlg.ShowModal({12, 1 << 20, ScanFinishInfo::kLeaving, allRecovered});
        EXPECT_EQ(adviceShown, !allRecovered);
    }
    // A scan whose disk did not answer is not told as complete: its titles say that the disk does not
    // answer, and the line below them how much of it was read, whether the scan ended or is left.
    for (const int32_t mode : {ScanFinishInfo::kFinished, ScanFinishInfo::kLeaving}) {
        SCOPED_TRACE(mode);
        SScanFinishDialog dlg;
        std::wstring caption, title, line;
        bool lineShown = false;
        WhenShown(dlg, [&](SDlgBase* d) {
            caption = d->FindChildByName(L"txt_finish_caption")->GetWindowText();
            title = d->FindChildByName(L"txt_finish_title")->GetWindowText();
            line = d->FindChildByName(L"txt_tips")->GetWindowText();
            lineShown = d->FindChildByName(L"txt_tips")->IsVisible();
            Click(d, L"btn_close");
        });
        // Three files are found, yet the line that otherwise holds the advice must give the amount
        // read instead.
        ScanFinishInfo info{3, 4096, mode};
        info.m_bNoAnswer = true;
        // The two amounts differ, so swapping them would show: the line must read 1 MiB first,
        // then 64 MiB.
        info.m_nRegionBytes = 64ull << 20;
        info.m_nReadBytes = 1ull << 20;
        dlg.ShowModal(info);
        EXPECT_EQ(caption, L"磁盘无响应");
        EXPECT_EQ(title, L"磁盘无响应");
        EXPECT_EQ(line, L"已读取 " + FormatByteSize(1ull << 20) + L" / " + FormatByteSize(64ull << 20));
        EXPECT_TRUE(lineShown);
    }
}

// Beyond each picture being non-empty, nothing is compared here; the images are written for
// viewing.
TEST_F(ScanDialogsTest, Pictures) {
    for (const char* lang : {"Simplified", "English"}) {
        TearDown();
        Start(lang);
        // Of the two languages, the first letter is enough to tell them apart.
        const std::string suffix = lang[0] == 'S' ? "zh" : "en";
        SVideoTypeDialog video;
        WhenShown(video, [&](SDlgBase* d) {
            Save(d, "video_type_" + suffix);
            Click(d, L"btn_no");
        });
        video.DoModalAutoOwner();
        // Leaving after every file was recovered: without the advice, at 100 and 150 %.
        const struct {
            const char* name;
            int32_t mode;
            bool allRecovered;
            int scale;
        } pictures[] = {{"finished", 0, false, 100},
                        {"leaving", 1, false, 100},
                        {"leaving_recovered", 1, true, 100},
                        {"leaving_recovered_150", 1, true, 150}};
        for (const auto& p : pictures) {
            SScanFinishDialog finish;
            WhenShown(finish, [&](SDlgBase* d) {
                // The scale is set before the picture is taken, so the last entry is drawn at 150
                // %.
                d->SetScale(p.scale);
                Save(d, "scan_finish_" + std::string(p.name) + "_" + suffix);
                Click(d, L"btn_close");
            });
            // The size is 3,344,682,261 bytes, above what a signed 32-bit number holds.
            finish.ShowModal({12345, 3ull * 1024 * 1024 * 1024 + 123456789, p.mode, p.allRecovered});
        }
        // A scan whose disk stopped answering a quarter of the way.
        SScanFinishDialog noAnswer;
        WhenShown(noAnswer, [&](SDlgBase* d) {
            Save(d, "scan_finish_no_answer_" + suffix);
            Click(d, L"btn_close");
        });
        ScanFinishInfo info{6, 605 * 1024, ScanFinishInfo::kFinished};
        info.m_bNoAnswer = true;
        info.m_nRegionBytes = 64ull << 20;
        info.m_nReadBytes = 16ull << 20;
        noAnswer.ShowModal(info);
    }
}

}  // namespace
