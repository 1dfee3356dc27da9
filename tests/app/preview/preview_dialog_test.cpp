// The preview dialog over the program's resources and a node source in memory, offscreen: which pane a
// file gets, stepping through the strip, checking and recovering strip files, and renders of each pane
// in Chinese and in English (kept beside the test for looking at).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>
#include <QWindow>

#include "FakeNodeSource.h"
#include "PreviewTestMedia.h"
#include "app/preview/CScanPreviewDialog.h"
#include "app/preview/OfficePreviewHelper.h"
#include "app/preview/PlayPosition.h"
#include "app/preview/SDlgPlayer.h"
#include "app/ui/LanguagePacks.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SListViewExHor.h"
#include "app/ui/dialogs/CtrlPart.h"
#include "app/ui/dialogs/DialogTestSupport.h"
#include "app/ui/dialogs/DlgModalRegistry.h"
#include "app/ui/dialogs/ThemeStyle.h"
#include "platform/player/MediaMaker.h"
#include "platform/qt/Pump.h"
#include "soui/SApplication.h"
#include "soui/controls/SRangeControls.h"
#include "soui/controls/StockControls.h"
#include "support/ProgramUiResources.h"
#include "win/Window.h"

using namespace SOUI;
using preview::CScanPreviewDialog;
using preview::CScanPreviewListAdapter;

namespace {

TEST(PreviewKind, ByTypeAndSize) {
    const struct {
        int32_t type;
        uint64_t size;
        PreviewKind kind;
    } cases[] = {
        {161, 10, kPreviewText},
        {62, 10, kPreviewText},
        {46, 10, kPreviewPicture},
        {40, 10, kPreviewPdf},
        {55, 10, kPreviewVideo},
        {54, 10, kPreviewAudio},
        {36, 10, kPreviewDoc},
        {38, 10, kPreviewXlsx},
        {90, 10, kPreviewPpt},
        {999, 10, kPreviewNone},
        {161, 0x4000000, kPreviewText},  // exactly 64 MiB is shown
        {161, 0x4000001, kPreviewTooBig},
        {999, 0x4000001, kPreviewTooBig},
    };
    for (const auto& c : cases) EXPECT_EQ(GetPreviewKind(c.type, c.size), c.kind) << c.type << " " << c.size;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> MakePdf() {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.setFont(QFont("sans", 28));
        painter.drawText(QRect(0, 0, writer.width(), writer.height() / 3), Qt::AlignCenter, "Report 2026");
        painter.fillRect(
            QRect(writer.width() / 8, writer.height() / 2, writer.width() * 3 / 4, writer.height() / 8),
            QColor(0x13, 0xCE, 0xB0));
    }
    return std::vector<uint8_t>(data.begin(), data.end());
}

class PreviewDialogTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        app_ = std::make_unique<SApplication>(L"PreviewDialogTest");
        __SetThemeNameV2(L"web", L"ovrane");
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
        RegisterPartControls(*app_);
        ASSERT_TRUE(LoadProgramUiResources(*app_));
        static const int loadingFont = app_->AddPrivateFont(L"RESDATA:114");
        ASSERT_GE(loadingFont, 0);
        owner_ = win::CreateWindowExW(0, L"T", L"", win::WS_POPUP, 100, 100, 1000, 800, nullptr, nullptr);
        win::ShowWindow(owner_, win::SW_SHOW);
        CDlgModalRegistry::Instance().RegisterOwner(owner_);

        source_.Add(1, 161, Bytes("int main() {\n    return 0; // 中文\n}\n"));
        source_.Add(2, 161, {}, true);  // a folder: left out of the strip
        source_.Add(3, 44, EncodePicture(SolidPicture(300, 200, qRgb(0x13, 0x6E, 0xD8)), "PNG"));
        source_.Add(4, 61, Bytes("PK\x03\x04 not really a zip"));
        source_.Add(5, 999, Bytes("?"));
        source_.Add(6, 161, {});
        source_.files[6].info.size = 0x4000001;  // never read
        source_.Add(
            7, 61,
            MakeZip({{"photos/", 0, 0}, {"photos/IMG_0001.JPG", 204800, 198000}, {"notes.txt", 1200, 600}}));
        source_.Add(8, 40, MakePdf());
        source_.Add(10, 72, MakeMedia({.container = "mp4", .frames = 50}));
        for (auto& [node, file] : source_.files) file.info.name = L"file" + std::to_wstring(node) + L".dat";
    }
    void TearDown() override {
        win::DestroyWindow(owner_);
        app_.reset();
    }

    void UseLanguage(const char* code) { InstallLanguagePacks(*app_, code); }

    // Opens the dialog on node `first` of the strip's refs (1 to 8) as the launcher does, runs `act`
    // once it shows, and returns the end code (-99 when it was still open after `limitMs`).
    int Run(uint32_t first, const std::function<void(CScanPreviewDialog&)>& act, int limitMs = 20000) {
        std::vector<PreviewNodeRef> refs;
        int row = -1;
        for (uint32_t node = 1; node <= 11; ++node) {  // 9 is unknown: left out too
            if (node == first) row = int(refs.size());
            refs.push_back({0, node});
        }
        CScanPreviewDialog dlg;
        dlg.SetNodeList(&source_, refs, row);
        PreviewNodeInfo info;
        source_.GetNodeInfo(0, first, info);
        const auto& bytes = source_.files[first].bytes;
        dlg.SetCurrentFile(GetPreviewKind(int32_t(info.type), info.size), int32_t(info.type), bytes.data(),
                           bytes.size(), info.name, info.size);
        dlg.SetRecoverCallback(
            [this](win::HWND, const std::vector<PreviewNodeRef>& files) { recovered_ = files; });
        dlg.SetOfficeTip([this](win::HWND, int32_t probe) { officeTips_.push_back(probe); });
        if (!officeProgram_.empty()) dlg.SetOfficeProgram(officeProgram_);
        dlg.AddMessageHandler(win::WM_INITDIALOG, [&act, &dlg, limitMs](SDlgBase*, win::WPARAM, win::LPARAM) {
            QTimer::singleShot(0, [&] { act(dlg); });
            EndDialogAfter(dlg, limitMs);
        });
        return dlg.DoModal(owner_);
    }

    // The bottom bar's "btn_recover" (the failure pane has a link of the same name).
    static SWindow* FindShown(SWindow* w, const wchar_t* name) {
        if (!w->IsVisible(true)) return nullptr;
        if (w->GetName() == name) return w;
        for (int i = 0; i < w->GetChildrenCount(); ++i)
            if (SWindow* found = FindShown(w->GetChild(i), name)) return found;
        return nullptr;
    }
    static void ClickRecover(CScanPreviewDialog& d) {
        SWindow* button = FindShown(d.GetRoot(), L"btn_recover");
        ASSERT_NE(button, nullptr);
        Click(&d, button);
    }
    static bool Shown(CScanPreviewDialog& d, const wchar_t* pane) {
        SWindow* w = d.FindChildByName(pane);
        return w && w->IsVisible(true);
    }
    static std::wstring Text(CScanPreviewDialog& d, const wchar_t* name) {
        return d.FindChildByName(name)->GetWindowText();
    }
    static void Save(CScanPreviewDialog& d, const std::string& file) {
        d.RenderToImage().save(QString::fromStdString(CORVANE_TEST_OUT_DIR "/" + file));
    }

    std::unique_ptr<SApplication> app_;
    win::HWND owner_ = nullptr;
    FakeNodeSource source_;
    std::vector<PreviewNodeRef> recovered_;
    std::vector<int32_t> officeTips_;
    std::string officeProgram_;  // the program folder's copy when empty
};

TEST_F(PreviewDialogTest, EachFileGetsItsPaneAndTheStripStepsThroughTheFiles) {
    const int code = Run(1, [&](CScanPreviewDialog& d) {
        // Folders and unknown nodes are left out; the text file is the first of eight.
        ASSERT_EQ(d.Entries().size(), 8u);
        EXPECT_EQ(d.Current(), 0);
        EXPECT_TRUE(Shown(d, L"wnd_showtxt"));
        EXPECT_NE(Text(d, L"edit_txtshow").find(L"中文"), std::wstring::npos);

        d.StepFile(+1);  // the picture renders in the background
        EXPECT_TRUE(Shown(d, L"wnd_loading"));
        ASSERT_TRUE(PumpUntil([&] { return Shown(d, L"wnd_showpic"); }, 10000));
        EXPECT_FALSE(Shown(d, L"wnd_loading"));
        {
            // The picture keeps its shape: 300 x 200 takes the pane's height, the pane's grey beside it.
            const QImage shot = d.RenderToImage();
            const CRect pane = d.FindChildByName(L"wnd_showpic")->GetWindowRect();
            const int y = (pane.top + pane.bottom) / 2;
            EXPECT_EQ(shot.pixelColor(pane.left + 20, y).rgb() & 0xFFFFFF, 0xF5F7F8u);
            EXPECT_EQ(shot.pixelColor((pane.left + pane.right) / 2, y).rgb() & 0xFFFFFF, 0x136ED8u);
        }

        const struct {
            const wchar_t* text;  // of the failure pane
        } failures[] = {{L"该文件数据不完整"}, {L"该文件格式暂不支持预览"}, {L"大于64MB的文件无法预览"}};
        const int opens = source_.opens;
        for (const auto& f : failures) {
            d.StepFile(+1);
            EXPECT_TRUE(Shown(d, L"wnd_loadfail"));
            EXPECT_EQ(Text(d, L"txt_failresult"), f.text);
        }
        EXPECT_EQ(source_.opens,
                  opens + 1);  // only the broken zip was read: not the unknown type nor the big file
        d.StepFile(+1);
        EXPECT_TRUE(Shown(d, L"wnd_showtxt"));  // the zip listing
        EXPECT_NE(Text(d, L"edit_txtshow").find(L"IMG_0001.JPG"), std::wstring::npos);
        d.StepFile(+1);
        ASSERT_TRUE(PumpUntil([&] { return Shown(d, L"wnd_showpic"); }, 20000));  // the PDF page
        d.StepFile(+1);                                                           // the video, the last
        const int lastOpens = source_.opens;
        d.StepFile(+1);  // past the last: nothing is read again
        EXPECT_EQ(d.Current(), 7);
        EXPECT_EQ(source_.opens, lastOpens);
        d.SelectFile(0);  // a tile click
        EXPECT_EQ(d.Current(), 0);
        EXPECT_TRUE(Shown(d, L"wnd_showtxt"));
        Click(&d, L"btn_close");
    });
    EXPECT_EQ(code, kDlgClose);
}

TEST_F(PreviewDialogTest, AVideoPlaysInThePlayerWindowAndStopsWhenTheDialogMovesOn) {
    const int code = Run(10, [&](CScanPreviewDialog& d) {
        // The loading pane until the medium is open (a fast player may have opened it already).
        EXPECT_TRUE(Shown(d, L"wnd_loading") || Shown(d, L"wnd_showvideo"));
        ASSERT_TRUE(PumpUntil([&] { return Shown(d, L"wnd_showvideo"); }, 10000));
        preview::SDlgPlayer* player = preview::CurrentPlayerHostWindow();
        ASSERT_NE(player, nullptr);
        ASSERT_GT(player->Duration(), 1'000'000);
        EXPECT_EQ(Text(d, L"txt_timeinfo"), L"00:00/" + FormatPlayTime(player->Duration() / 1000000));
        SWindow* play = d.FindChildByName(L"btn_stop");
        EXPECT_EQ(play->GetToolTipText(), L"暂停");  // it plays
        // The volume panel: its tip beside the thumb follows it; a click on the slider keeps the panel,
        // a click elsewhere hides it, and so does the loss of the focus.
        Click(&d, d.FindChildByName(L"btn_volume"));
        ASSERT_TRUE(Shown(d, L"wnd_volume"));
        auto* volume = dynamic_cast<SSliderBar*>(d.FindChildByName(L"slider_volume"));
        ASSERT_NE(volume, nullptr);
        SWindow* tip = d.FindChildByName(L"tip_volumenum");
        const auto expectTipAtThumb = [&] {
            d.UpdateLayout();
            const CRect thumb = volume->GetThumbRect(), at = tip->GetWindowRect();
            EXPECT_TRUE(tip->IsVisible(true));
            EXPECT_NEAR((at.top + at.bottom) / 2, (thumb.top + thumb.bottom) / 2, 1);
            EXPECT_LT(at.right, d.FindChildByName(L"wnd_volume")->GetWindowRect().left);
            EXPECT_EQ(Text(d, L"tip_volumenum"), std::to_wstring(volume->GetValue()));
        };
        expectTipAtThumb();
        EXPECT_EQ(volume->GetValue(), 100);
        const auto pressAt = [&](int x, int y) {
            win::SendMessageW(d.GetHwnd(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(x, y));
            win::SendMessageW(d.GetHwnd(), win::WM_LBUTTONUP, 0, win::MAKELPARAM(x, y));
        };
        const CRect rail = volume->GetWindowRect();
        pressAt((rail.left + rail.right) / 2, rail.bottom - rail.Height() / 4);
        EXPECT_LT(volume->GetValue(), 50);
        expectTipAtThumb();
        {
            // Low on the rail: below the thumb a filled bar of the accent, and no frame around the rail.
            const QImage shot = d.RenderToImage();
            const CRect thumb = volume->GetThumbRect();
            const auto accent = [&](int x, int y) {
                const QColor c = shot.pixelColor(x, y);
                return c.green() > 150 && c.red() < 100;
            };
            const auto tinted = [&](int x, int y) {  // the accent or a shade of it, on the grey panel
                const QColor c = shot.pixelColor(x, y);
                return c.green() - c.red() > 40;
            };
            const int middle = (rail.left + rail.right) / 2, below = (thumb.bottom + rail.bottom) / 2;
            for (int x = middle - 1; x <= middle + 1; ++x) EXPECT_TRUE(accent(x, below)) << x;
            for (int y = rail.top; y < rail.bottom; ++y) {
                EXPECT_FALSE(tinted(rail.left, y)) << y;
                EXPECT_FALSE(tinted(rail.right - 1, y)) << y;
            }
        }
        Save(d, "preview_video_zhCN.png");
        const CRect picture = d.FindChildByName(L"wnd_showvideo")->GetWindowRect();
        pressAt(picture.left + 20, picture.top + 20);
        EXPECT_FALSE(Shown(d, L"wnd_volume"));
        EXPECT_FALSE(Shown(d, L"tip_volumenum"));
        Click(&d, d.FindChildByName(L"btn_volume"));
        ASSERT_TRUE(Shown(d, L"wnd_volume"));
        win::SendMessageW(d.GetHwnd(), win::WM_KILLFOCUS, 0, 0);
        EXPECT_FALSE(Shown(d, L"wnd_volume"));
        // At the end of the stream it pauses; play then starts from the beginning.
        ASSERT_TRUE(PumpUntil([&] { return play->GetToolTipText() == L"播放"; }, 10000));
        EXPECT_GT(player->Position(), 1'500'000);
        Click(&d, play);
        EXPECT_EQ(play->GetToolTipText(), L"暂停");
        ASSERT_TRUE(PumpUntil(
            [&] { return player->Position() != kUnknownPlayTime && player->Position() < 1'000'000; }, 5000));
        d.StepFile(-1);  // the PDF: the player is stopped first
        EXPECT_TRUE(Shown(d, L"wnd_loading"));
        const int64_t stopped = player->Position();
        PumpFor(200);
        EXPECT_EQ(player->Position(), stopped);
        d.StepFile(+1);  // and plays again in the same window
        ASSERT_TRUE(PumpUntil([&] { return Shown(d, L"wnd_showvideo"); }, 10000));
        EXPECT_EQ(preview::CurrentPlayerHostWindow(), player);
        win::SendMessageW(d.GetHwnd(), win::WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(code, kDlgClose);
    EXPECT_EQ(preview::CurrentPlayerHostWindow(), nullptr);  // gone with the dialog
}

// Escape closes the preview whatever it shows and wherever the keyboard is: a picture; a sound and a
// video that play in the player window, which the preview owns and which never takes the keyboard; and
// after a click on a tile of the strip, which gives the strip the focus.
TEST_F(PreviewDialogTest, EscapeClosesThePreviewInEveryState) {
    source_.Add(11, 54, MakeMedia({.container = "mp3", .seconds = 3, .audioCodec = AV_CODEC_ID_MP3}));
    source_.files[11].info.name = L"file11.mp3";
    const struct {
        const char* what;
        uint32_t first;
        bool media, tileClick;
    } cases[] = {{"picture", 3, false, false},
                 {"sound", 11, true, false},
                 {"video", 10, true, false},
                 {"after a click on a tile", 1, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int code = Run(c.first, [&](CScanPreviewDialog& d) {
            if (c.media) {
                ASSERT_TRUE(PumpUntil([&] { return Shown(d, L"wnd_showvideo"); }, 10000));
                preview::SDlgPlayer* player = preview::CurrentPlayerHostWindow();
                ASSERT_NE(player, nullptr);
                EXPECT_EQ(win::GetOwnerWindow(player->GetHwnd()), d.GetHwnd());
                EXPECT_TRUE(win::QtWindowOf(player->GetHwnd())->flags() & Qt::WindowDoesNotAcceptFocus);
            }
            if (c.tileClick) {
                auto* strip = dynamic_cast<SListViewExHor*>(d.FindChildByName(L"list_preview"));
                ASSERT_NE(strip, nullptr);
                Click(&d, strip->GetItemPanel(1));
                ASSERT_EQ(d.Current(), 1);
                ASSERT_EQ(d.GetFocus(), strip);
            }
            // To the window the keyboard is in, as the platform delivers it.
            QWindow* keyboard = QGuiApplication::focusWindow();
            if (!keyboard) keyboard = win::QtWindowOf(d.GetHwnd());
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent e(type, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(keyboard, &e);
            }
        });
        EXPECT_EQ(code, kDlgClose);
        EXPECT_EQ(preview::CurrentPlayerHostWindow(), nullptr);
    }
}

// Closing while the PDF still renders in the background, and while the video is being stopped for the
// next file: the dialog ends at once, waits for what runs, and leaves no player window behind.
TEST_F(PreviewDialogTest, ClosingDuringARenderOrAStopEndsCleanly) {
    EXPECT_EQ(Run(8,
                  [&](CScanPreviewDialog& d) {
                      EXPECT_TRUE(Shown(d, L"wnd_loading"));
                      win::SendMessageW(d.GetHwnd(), win::WM_CLOSE, 0, 0);
                  }),
              kDlgClose);
    EXPECT_EQ(Run(10,
                  [&](CScanPreviewDialog& d) {
                      ASSERT_TRUE(PumpUntil([&] { return Shown(d, L"wnd_showvideo"); }, 10000));
                      d.StepFile(-1);
                      win::SendMessageW(d.GetHwnd(), win::WM_CLOSE, 0, 0);
                  }),
              kDlgClose);
    EXPECT_EQ(preview::CurrentPlayerHostWindow(), nullptr);
    PumpFor(300);  // a late render notice finds no dialog
}

// No Office preview program beside the test: a document shows the tip once, on the UI thread, and
// fails; a PDF does not depend on that program.
TEST_F(PreviewDialogTest, ADocumentThatTheOfficeProgramCannotDrawShowsTheTipAndFails) {
    source_.Add(11, 37, Bytes("PK\x03\x04 a document"));
    Run(11, [&](CScanPreviewDialog& d) {
        ASSERT_TRUE(PumpUntil([&] { return Shown(d, L"wnd_loadfail"); }, 20000));
        EXPECT_EQ(Text(d, L"txt_failresult"), L"该文件数据不完整");
        EXPECT_EQ(officeTips_, (std::vector<int32_t>{kOfficeHelperNotStarted}));
        d.StepFile(-1);  // the video, then the PDF
        d.StepFile(-1);
        ASSERT_TRUE(PumpUntil([&] { return Shown(d, L"wnd_showpic"); }, 20000));
        EXPECT_EQ(officeTips_.size(), 1u);
        d.EndDialog(kDlgClose);
    });
}

// With LibreOffice installed, the Office preview program draws a document's first page in the picture
// pane (one conversion per language: it takes seconds).
TEST_F(PreviewDialogTest, AnOfficeDocumentShowsItsFirstPageDrawnThroughLibreOffice) {
    if (ProbeOfficeHelper(OFFICE_PREVIEW) != kOfficeHelperUsable)
        GTEST_SKIP() << "LibreOffice is not installed (the Office preview program says it cannot work here)";
    officeProgram_ = OFFICE_PREVIEW;
    std::ifstream docx("tests/fixtures/office/memo.docx", std::ios::binary);
    source_.Add(11, 37, std::vector<uint8_t>(std::istreambuf_iterator<char>(docx), {}));
    source_.files[11].info.name = L"memo.docx";
    for (const char* lang : {"zhCN", "en"}) {
        if (std::string(lang) != "zhCN") UseLanguage(lang);
        const int code = Run(
            11,
            [&](CScanPreviewDialog& d) {
                EXPECT_TRUE(Shown(d, L"wnd_loading"));
                ASSERT_TRUE(PumpUntil([&] { return !Shown(d, L"wnd_loading"); }, 150000));
                EXPECT_TRUE(Shown(d, L"wnd_showpic"));
                Save(d, std::string("preview_office_") + lang + ".png");
                d.EndDialog(kDlgClose);
            },
            160000);
        EXPECT_EQ(code, kDlgClose);
    }
    EXPECT_TRUE(officeTips_.empty());
}

TEST_F(PreviewDialogTest, ChecksInTheStripChooseWhatIsRecovered) {
    Run(3, [&](CScanPreviewDialog& d) {
        CScanPreviewListAdapter* strip = d.Strip();
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(d.Current(), 1);
        // Only the shown file starts checked.
        EXPECT_EQ(Text(d, L"txt_header_check_tile"), L"全选(1/8)");
        EXPECT_EQ(Text(d, L"selected_info"), L"选中1个文件");
        EXPECT_EQ(strip->CheckState(), CheckState::Some);
        EXPECT_TRUE(d.FindChildByName(L"btn_header_check_tile")->IsChecked());

        ClickRecover(d);
        EXPECT_EQ(recovered_, (std::vector<PreviewNodeRef>{{0, 3}}));

        strip->ToggleAll();  // some checked: all are
        EXPECT_EQ(Text(d, L"txt_header_check_tile"), L"全选(8/8)");
        strip->ToggleAll();  // all checked: none are
        EXPECT_EQ(strip->CheckState(), CheckState::None);
        EXPECT_FALSE(d.FindChildByName(L"btn_header_check_tile")->IsChecked());
        ClickRecover(d);  // none checked: the shown file
        EXPECT_EQ(recovered_, (std::vector<PreviewNodeRef>{{0, 3}}));
        d.EndDialog(kDlgClose);
    });
}

// In the user's language the strip counts with the plural form its number takes, and the window's title
// is translated as its texts are.
TEST_F(PreviewDialogTest, CountsAndTitleInTheUsersLanguage) {
    const struct {
        const char* lang;
        const wchar_t *title, *one, *all;
    } cases[] = {
        {"en", L"Preview", L"1 file selected", L"8 files selected"},
        {"fr", L"Aperçu", L"1 fichier sélectionné", L"8 fichiers sélectionnés"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        UseLanguage(c.lang);
        Run(3, [&](CScanPreviewDialog& d) {
            EXPECT_EQ(win::GetWindowTextW(d.GetHwnd()), c.title);
            EXPECT_EQ(Text(d, L"selected_info"), c.one);
            d.Strip()->ToggleAll();
            EXPECT_EQ(Text(d, L"selected_info"), c.all);
            d.EndDialog(kDlgClose);
        });
    }
}

// Each tile of the strip shows its file type's icon while it has no thumbnail.
TEST_F(PreviewDialogTest, TheStripShowsTheTypeIconOfEachFile) {
    Run(1, [&](CScanPreviewDialog& d) {
        const std::wstring stem = L"page_scan_ic_scan_flatten_";
        const std::map<uint32_t, std::wstring> icons{
            {1, stem + L"word"}, {3, stem + L"image"},      {4, stem + L"compressed"}, {5, stem + L"unknown"},
            {6, stem + L"word"}, {7, stem + L"compressed"}, {8, stem + L"pdf"},        {10, stem + L"video"}};
        auto* strip = dynamic_cast<SListViewExHor*>(d.FindChildByName(L"list_preview"));
        ASSERT_NE(strip, nullptr);
        d.UpdateLayout();
        ASSERT_GE(strip->GetVisibleItemCount(), 4);
        for (int i = strip->GetFirstVisibleItem();
             i < strip->GetFirstVisibleItem() + strip->GetVisibleItemCount(); ++i) {
            SItemPanel* tile = strip->GetItemPanel(i);
            ASSERT_NE(tile, nullptr);
            ISkinObjPtr skin = tile->FindChildByName(L"tile_img_icon")->GetSkin();
            ASSERT_TRUE(skin) << i;
            EXPECT_EQ(skin->GetName(), icons.at(d.Entries()[i].ref.node)) << i;
        }
        d.EndDialog(kDlgClose);
    });
}

TEST_F(PreviewDialogTest, OpenedWithoutAListHidesTheStrip) {
    CScanPreviewDialog dlg;
    const std::vector<uint8_t> text = Bytes("plain");
    dlg.SetCurrentFile(kPreviewText, 161, text.data(), text.size(), L"a.txt", text.size());
    dlg.SetRecoverCallback(
        [this](win::HWND, const std::vector<PreviewNodeRef>& files) { recovered_ = files; });
    dlg.AddMessageHandler(win::WM_INITDIALOG, [&](SDlgBase*, win::WPARAM, win::LPARAM) {
        QTimer::singleShot(0, [&] {
            EXPECT_FALSE(dlg.FindChildByName(L"list_preview")->IsVisible(true));
            EXPECT_FALSE(dlg.FindChildByName(L"btn_header_check_tile")->IsVisible(true));
            dlg.StepFile(+1);
            ClickRecover(dlg);
            EXPECT_TRUE(recovered_.empty());
            win::SendMessageW(dlg.GetHwnd(), win::WM_CLOSE, 0, 0);
        });
    });
    EXPECT_EQ(dlg.DoModal(owner_), kDlgClose);
}

TEST_F(PreviewDialogTest, RendersOfEachPaneInChineseAndEnglish) {
    for (const char* lang : {"zhCN", "en"}) {
        if (std::string(lang) != "zhCN") UseLanguage(lang);
        const std::string tag = lang;
        const struct {
            uint32_t node;
            const char* file;
        } panes[] = {{1, "text"},       {7, "zip"},         {3, "picture"}, {8, "pdf"},
                     {4, "incomplete"}, {5, "unsupported"}, {6, "too_big"}};
        for (const auto& p : panes)
            Run(p.node, [&](CScanPreviewDialog& d) {
                PumpUntil([&] { return !Shown(d, L"wnd_loading"); }, 20000);
                Save(d, "preview_" + std::string(p.file) + "_" + tag + ".png");
                d.EndDialog(kDlgClose);
            });
    }
    // The video pane with its controls and volume panel in English (the Chinese one is saved as the
    // video plays, above).
    Run(10, [&](CScanPreviewDialog& d) {
        ASSERT_TRUE(PumpUntil([&] { return Shown(d, L"wnd_showvideo"); }, 10000));
        Click(&d, d.FindChildByName(L"btn_volume"));
        ASSERT_TRUE(Shown(d, L"wnd_volume"));
        Save(d, "preview_video_en.png");
        d.EndDialog(kDlgClose);
    });
}

}  // namespace
