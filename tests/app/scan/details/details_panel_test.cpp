// The details panel in the scan page's own layout, under the program's resources and language, over the
// real engine's results of fixture scans (and a made-up scan for the path and time rules): a file, a
// folder and a file type of a category, rows that cannot be described, the thumbnail taking the icon's
// place; pictures in Chinese and English saved beside the test (tests/app/scan/png keeps copies).
#include <gtest/gtest.h>

#include "app/preview/PreviewTypes.h"
#include "app/scan/ScanTreeFixture.h"
#include "app/scan/details/ResultRowsDouble.h"
#include "app/scan/details/ScanRightPreviewPanel.h"
#include "filetype/FileTypeNames.h"
#include "format/DisplayFormat.h"
#include "share/WinTestSupport.h"
#include "soui/SControls.h"
#include "support/ScanViewDouble.h"

using namespace SOUI;

namespace {

class DetailsPanelTest : public ScanTreeTest {
protected:
    // The page, wide enough for the panel's full width, with the panel attached and the rows of the first
    // partition's root folder.
    void ShowPage() {
        MakePage(1000, 600);
        panel_.Attach(host_->GetRoot());
        PartBrief part;
        ASSERT_TRUE(engine_.GetView().GetPartBrief(0, part));
        rows_.ShowFolder(0, part.rootId);
    }
    SWindow* W(const wchar_t* name) { return host_->GetRoot()->FindChildByName(name); }
    std::wstring Text(const wchar_t* name) { return std::wstring(W(name)->GetWindowText()); }
    SImageWnd* Picture() { return host_->GetRoot()->FindChildByName2<SImageWnd>(L"img_file_preview"); }
    std::wstring Skin() {
        ISkinObjPtr skin = Picture()->GetSkin();
        return skin ? std::wstring(skin->GetName()) : L"<none>";
    }
    // The rows shown, "-" for a hidden one.
    std::vector<std::wstring> Rows() {
        std::vector<std::wstring> shown;
        for (const wchar_t* row : {L"name", L"size", L"type", L"modify_date", L"path"}) {
            const std::wstring name = row;
            shown.push_back(
                W((L"wnd_file_" + name).c_str())->IsVisible() ? Text((L"txt_file_" + name).c_str()) : L"-");
        }
        return shown;
    }
    void ExpectCleared() {
        EXPECT_EQ(Rows(), std::vector<std::wstring>(5, L"-"));
        EXPECT_TRUE(W(L"btn_file_preview")->IsDisabled());
        EXPECT_FALSE(W(L"btn_file_preview")->IsVisible());
        EXPECT_EQ(Text(L"btn_file_preview"), L"");
        EXPECT_EQ(Skin(), L"page_scan_ic_scan_preview_folders_unsel");
        const size_t opened = rows_.opened.size();
        W(L"btn_file_preview")->FireCommand();
        EXPECT_EQ(rows_.opened.size(), opened);
    }
    void Save(const std::string& name, const char* lang) {
        Picture(L"wnd_fileinfo_right")
            .save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/details_") + name + "_" +
                                         (std::string(lang) == "English" ? "en" : "zh") + ".png"));
    }
    using ScanTreeTest::Picture;

    ResultRowsDouble rows_{engine_.GetView(), &engine_};
    ScanRightPreviewPanel panel_;
};

TEST_F(DetailsPanelTest, FileFolderAndFileTypeRowsOfAScan) {
    StartLikeTheProgram("Simplified");
    if (!ScanFixture("fat/fat16.img.xz")) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
    ShowPage();
    ExpectCleared();

    struct Case {
        const wchar_t* name;
        std::vector<std::wstring> rows;
        const wchar_t* button;
        const wchar_t* skin;
    };
    // The folder's size is that of the files below it (18,948 bytes in three files).
    const Case cases[] = {
        {L"readme.txt",
         {L"readme.txt", L"2.93 KB", L"TXT", L"2021-03-04 05:06:08", L"FAT16FIX\\readme.txt"},
         L"预览",
         L"page_scan_ic_scan_preview_word"},
        {L"docs",
         {L"docs", L"18.50 KB", L"文件夹", L"-", L"FAT16FIX\\docs"},
         L"打开",
         L"page_scan_ic_scan_preview_floder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const int row = rows_.Find(c.name);
        ASSERT_GE(row, 0);
        panel_.ShowItem(&rows_, row);
        std::vector<std::wstring> shown = Rows();
        if (!std::wstring(c.name).compare(L"docs")) shown[3] = L"-";  // the folder's own time varies
        EXPECT_EQ(shown, c.rows);
        EXPECT_EQ(Text(L"btn_file_preview"), c.button);
        EXPECT_FALSE(W(L"btn_file_preview")->IsDisabled());
        EXPECT_TRUE(W(L"btn_file_preview")->IsVisible());
        EXPECT_EQ(Skin(), c.skin);
        W(L"btn_file_preview")->FireCommand();
        EXPECT_EQ(rows_.opened.back(), row);
    }

    // A file type of a category: its name, the size of all its files, shown as a folder to open.
    rows_.ShowFileTypes({previewtype::kTxt});
    panel_.ShowItem(&rows_, 0);
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{
                          L"TXT", FormatByteSize(engine_.GetCategoryFileSize(previewtype::kTxt)), L"文件夹",
                          L"-", L"-"}));
    EXPECT_EQ(Text(L"btn_file_preview"), L"打开");
    EXPECT_EQ(Skin(), L"page_scan_ic_scan_preview_floder");
    rows_.opened.clear();
    W(L"btn_file_preview")->FireCommand();
    EXPECT_EQ(rows_.opened, std::vector<int>{0});

    // Rows that cannot be described clear the panel rather than leave the last details.
    rows_.ShowFolder(0, 0xFFFFFF);
    rows_.rows.push_back({0, 0xFFFFFF});
    for (int row : {-1, 1, 0}) {
        SCOPED_TRACE(row);
        panel_.ShowItem(&rows_, 0);  // something shown first
        panel_.ShowItem(&rows_, row);
        ExpectCleared();
    }
}

// The path row needs a name and a partition that a partition table lists; a file without a time shows
// no date, whichever list it was picked from.
TEST(DetailsOfMadeUpNodes, PathAndDateRows) {
    ScanViewDouble view;
    ScanViewDouble::Part& listed = view.AddPart('E');
    listed.brief.listed = 1;
    listed.brief.displayName = L"本地磁盘";
    listed.nodes[2] = {1, L"a.jpg", false, 10};
    listed.nodes[3] = {1, L"", false, 10};
    view.AddPart('F').nodes[2] = {1, L"b.jpg", false, 10};

    struct Case {
        ScanNodeRef ref;
        bool hasPath;
        const wchar_t* path;
    };
    const Case cases[] = {{{0, 2}, true, L"E:\\a.jpg"}, {{0, 3}, false, L""}, {{1, 2}, false, L""}};
    ResultRowsDouble rows(view, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref.node);
        rows.rows = {c.ref};
        FileDetailInfo info;
        ASSERT_TRUE(ScanRightPreviewPanel::GetItemDetails(&rows, 0, info));
        EXPECT_EQ(info.hasPath, c.hasPath);
        EXPECT_EQ(info.fullPath, c.path);
        EXPECT_EQ(info.modifiedText, L"");
    }
    // File-type rows need the engine for their totals.
    rows.ShowFileTypes({previewtype::kJpg});
    FileDetailInfo info;
    EXPECT_FALSE(ScanRightPreviewPanel::GetItemDetails(&rows, 0, info));
    EXPECT_FALSE(info.valid);
}

TEST(DetailsPictures, SkinOfEachKindOfFile) {
    const std::pair<int32_t, const wchar_t*> cases[] = {
        {previewtype::kPdf, L"page_scan_ic_scan_preview_pdf"},
        {previewtype::kXls, L"page_scan_ic_scan_preview_excel"},
        {previewtype::kXlsx, L"page_scan_ic_scan_preview_excel"},
        {173, L"page_scan_ic_scan_preview_excel"},
        {previewtype::kPptx, L"page_scan_ic_scan_preview_ppt"},
        {previewtype::kDocx, L"page_scan_ic_scan_preview_word"},
        {previewtype::kZip, L"page_scan_ic_scan_preview_compressed"},
        {previewtype::kJpg, L"page_scan_ic_scan_preview_image"},
        {previewtype::kMp4, L"page_scan_ic_scan_preview_video"},
        {0x7FFFFFF, L"page_scan_ic_scan_preview_unknown"},
    };
    for (const auto& [type, skin] : cases) EXPECT_EQ(GetPreviewTypeIconName(type), skin) << type;
}

// The thumbnail replaces the type's icon once it is made; the next file shows its own icon, never the
// picture of the file before.
TEST_F(DetailsPanelTest, ThumbnailTakesTheIconsPlaceForItsOwnFileOnly) {
    StartLikeTheProgram("Simplified");
    if (!ScanFixture("jpeg/fat32-jpegs.img.xz")) GTEST_SKIP() << "fixture jpeg/fat32-jpegs.img.xz missing";
    ShowPage();
    const int first = rows_.Find(L"exif-thumb.jpg"), second = rows_.Find(L"restart.jpg");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    panel_.ShowItem(&rows_, first);
    EXPECT_EQ(Skin(), L"page_scan_ic_scan_preview_image");
    ASSERT_TRUE(PumpUntil([&] {
        return rows_.GetThumbnailManager().GetState(rows_.rows[size_t(first)]) == ThumbnailState::Done;
    }));
    panel_.ShowItem(&rows_, first);
    ASSERT_TRUE(Picture()->GetImage());
    EXPECT_LE(Picture()->GetImage()->Width(), ScanThumbnailManager::kThumbnailSize);

    panel_.ShowItem(&rows_, second);
    EXPECT_EQ(Skin(), L"page_scan_ic_scan_preview_image");
    if (rows_.GetThumbnailManager().GetState(rows_.rows[size_t(second)]) != ThumbnailState::Done)
        EXPECT_FALSE(Picture()->GetImage());

    panel_.Clear();
    EXPECT_FALSE(Picture()->GetImage());
}

TEST_F(DetailsPanelTest, AThumbnailKeepsItsProportions) {
    StartLikeTheProgram("Simplified");
    if (!ScanFixture("jpeg/fat32-jpegs.img.xz")) GTEST_SKIP() << "fixture jpeg/fat32-jpegs.img.xz missing";
    ShowPage();
    const QColor red(220, 30, 30);
    for (const QSize size : {QSize(200, 50), QSize(40, 160)}) {
        SCOPED_TRACE(size.width());
        QImage wide(size, QImage::Format_ARGB32);
        wide.fill(red);
        Picture()->SetImage(std::make_shared<IBitmap>(wide));
        // 168 x 120: the wide picture is drawn 168 x 42 and the tall one 30 x 120, centred; stretched,
        // it would fill the corners.
        const QImage shown = Picture(L"img_file_preview");
        ASSERT_EQ(shown.size(), QSize(168, 120));
        EXPECT_EQ(shown.pixelColor(84, 60), red);
        EXPECT_NE(shown.pixelColor(2, 2), red);
        EXPECT_NE(shown.pixelColor(165, 117), red);
    }
}

TEST_F(DetailsPanelTest, PicturesOfAFileAFolderAndAFileType) {
    for (const char* lang : {"Simplified", "English"}) {
        SCOPED_TRACE(lang);
        StartLikeTheProgram(lang);
        if (!image_ && !ScanFixture("jpeg/fat32-jpegs.img.xz"))
            GTEST_SKIP() << "fixture jpeg/fat32-jpegs.img.xz missing";
        ShowPage();
        const int file = rows_.Find(L"restart.jpg"), folder = rows_.Find(L"DCIM");
        ASSERT_GE(folder, 0);
        ASSERT_GE(file, 0);
        panel_.ShowItem(&rows_, file);
        ASSERT_TRUE(PumpUntil([&] {
            return rows_.GetThumbnailManager().GetState(rows_.rows[size_t(file)]) == ThumbnailState::Done;
        }));
        panel_.ShowItem(&rows_, file);
        Save("file", lang);
        // In the main window at its smallest, where the panel gives way to the list.
        win::SetWindowPos(host_->GetHwnd(), nullptr, 0, 0, 920, 600, win::SWP_NOMOVE | win::SWP_NOZORDER);
        Save("file_narrow", lang);
        win::SetWindowPos(host_->GetHwnd(), nullptr, 0, 0, 1000, 600, win::SWP_NOMOVE | win::SWP_NOZORDER);
        panel_.ShowItem(&rows_, folder);
        Save("folder", lang);

        rows_.ShowFileTypes({previewtype::kJpg});
        panel_.ShowItem(&rows_, 0);
        Save("type", lang);

        panel_.Detach();
        host_.reset();
        TearDown();
    }
}

}  // namespace
