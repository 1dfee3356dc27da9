// Names shown in the user's language: volume, folder and stage names, the type names of found files,
// the search over their translated forms, and the texts of the desktop's pickers; under the English
// packs as the program loads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "dialog/FilePickers.h"
#include "filetype/FileTypeNames.h"
#include "names/VolumeNames.h"
#include "soui/SApplication.h"
#include "support/TempFolder.h"
#include "win/Window.h"

namespace {

// Holds one application with both English packs installed while a test runs. gtest builds a new
// fixture object for each TEST_F, so no translator state passes from one test to the next.
class EnglishNames : public testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<SOUI::SApplication>(L"DisplayNamesTest");
        // The paths are relative, so the tests have to run from the folder that holds resources/.
        // If a pack does not load, the fatal assertion in SetUp keeps the test body from running.
        for (const char* file : {"resources/main/LANGGLOBAL/en.xml", "resources/main/lang/en.xml"}) {
            pugi::xml_document doc;
            ASSERT_TRUE(doc.load_file(file)) << file;
            auto pack = app_->GetTranslator().CreateTranslator();
            ASSERT_TRUE(pack->Load(doc.child("language")));
            app_->GetTranslator().InstallTranslator(pack);
        }
    }
    std::unique_ptr<SOUI::SApplication> app_;
};

TEST_F(EnglishNames, VolumeNames) {
    // A name is translated when it is known as a whole, or followed by blanks and a bracketed
    // part, which are kept as they stand. Letters or blanks stuck on the end leave it unchanged. A
    // deleted partition needs a number of digits alone, not zero and below 2^32: 3 is translated,
    // while 0, 3a and 4294967296 are not.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", L""},
        {L"本地磁盘", L"Local Disk"},
        {L"本地磁盘 (C:NTFS)", L"Local Disk (C:NTFS)"},
        {L"本地磁盘\t (*:exFAT)", L"Local Disk\t (*:exFAT)"},
        {L"本地磁盘C", L"本地磁盘C"},
        {L"本地磁盘  ", L"本地磁盘  "},
        {L"已删除的分区3", L"Deleted partition 3"},
        {L"已删除的分区", L"已删除的分区"},
        {L"已删除的分区0", L"已删除的分区0"},
        {L"已删除的分区3a", L"已删除的分区3a"},
        {L"已删除的分区4294967296", L"已删除的分区4294967296"},
        {L"丢失的文件", L"Lost files"},
        {L"挂载 NTFS INDX 文件", L"Mounting NTFS INDX files"},
        {L"Photos", L"Photos"},
    };
    for (const auto& [source, shown] : cases) EXPECT_EQ(TranslateVolumeName(source), shown);

    // A path is translated piece by piece between separators of both kinds. The separators come
    // back exactly as given, even doubled or at the ends, and pieces without a translation such as
    // a and b stay.
    EXPECT_EQ(TranslatePath(L"丢失的文件\\a/b"), L"Lost files\\a/b");
    EXPECT_EQ(TranslatePath(L"\\\\回收站//丢失的文件\\"), L"\\\\Recycle Bin//Lost files\\");
    EXPECT_EQ(TranslatePath(L""), L"");

    // Disk names lose their outer blanks before the lookup, unlike volume names, where trailing
    // blanks prevent a match. A name of blanks alone is returned unchanged instead of becoming
    // empty.
    EXPECT_EQ(TranslateDiskName(L"  可移动磁盘 "), L"Removable disk");
    EXPECT_EQ(TranslateDiskName(L" 未分配空间"), L"Unallocated space");
    EXPECT_EQ(TranslateDiskName(L"   "), L"   ");
    EXPECT_EQ(TranslateDiskName(L" 本地磁盘 (D:FAT32) "), L"Local Disk (D:FAT32)");
    EXPECT_EQ(TranslateDiskName(L" Kingston DataTraveler "), L"Kingston DataTraveler");
}

TEST_F(EnglishNames, SearchMatchesTheTranslatedForms) {
    // Built inside the test body, after SetUp has installed the packs that supply the translated
    // forms.
    const LocalizedNameMatcher matcher;
    EXPECT_TRUE(matcher.Matches(L"丢失的文件", L"lost"));
    // An empty search text matches nothing here, although it is formally part of any string.
    EXPECT_FALSE(matcher.Matches(L"丢失的文件", L""));
    EXPECT_FALSE(matcher.Matches(L"", L"lost"));
    // The search text is in lower case and is found inside "Local Disk (C:NTFS)", so the
    // translated form is compared without regard to case.
    EXPECT_TRUE(matcher.Matches(L"本地磁盘 (C:NTFS)", L"disk (c:ntfs"));
    EXPECT_TRUE(matcher.Matches(L"已删除的分区12", L"partition 12"));
    EXPECT_FALSE(matcher.Matches(L"已删除的分区12", L"partition 13"));
    EXPECT_FALSE(matcher.Matches(L"Photos", L"photos"));  // the name itself is compared elsewhere
    // Built with false, the matcher finds nothing, even for names that do have a translation.
    const LocalizedNameMatcher unbuilt(false);
    EXPECT_FALSE(unbuilt.Matches(L"丢失的文件", L"lost"));
    EXPECT_FALSE(unbuilt.Matches(L"本地磁盘", L"local"));
}

TEST_F(EnglishNames, TypeNamesOfListRows) {
    // The folder flag outranks the type id: 46 gives Folder with the flag and JPG without it.
    EXPECT_EQ(GetTypeDisplayName(true, 46), L"Folder");
    EXPECT_EQ(GetTypeDisplayName(false, 46), L"JPG");
    EXPECT_EQ(GetTypeDisplayName(false, 174), L"Email");
    EXPECT_EQ(GetTypeDisplayName(false, 5), L"Unknown");
    EXPECT_EQ(GetTypeDisplayName(false, 176), L"Other pictures");
}

// The pickers are the desktop's dialog programs: a stand-in "zenity", alone on the PATH, writes down
// the arguments it was started with and answers a folder.
TEST_F(EnglishNames, PickersAreTitledAsTheProgramAndNameTheirFilter) {
    TempFolder dir;
    const std::string args = dir.Path() + "/args";
    const std::string zenity = dir.Path() + "/zenity";
    // The script overwrites its record at each start, so asked() returns the arguments of the
    // latest picker alone. What it echoes to standard output is the picker's answer.
    std::ofstream(zenity) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << args
                          << "'\necho /tmp\n";
    ASSERT_EQ(chmod(zenity.c_str(), 0700), 0);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    // With this folder as the whole PATH no real picker can be found. The script still runs,
    // because /bin/sh is named by its full path and echo is built into the shell.
    setenv("PATH", dir.Path().c_str(), 1);
    auto asked = [&] {
        std::vector<std::string> lines;
        std::ifstream in(args);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    // The dialog that asks is owned by the program's window: the picker takes the program's title.
    const win::HWND main =
        win::CreateWindowExW(0, L"t", L"Delvora Data Recovery", 0, 0, 0, 10, 10, nullptr, nullptr);
    const win::HWND dialog =
        win::CreateWindowExW(0, L"t", L"Choose a save location", 0, 0, 0, 10, 10, main, nullptr);
    std::vector<std::wstring> chosen;
    EXPECT_EQ(PickImageFile(chosen, dialog), kPickOk);
    EXPECT_EQ(asked(), (std::vector<std::string>{"--file-selection", "--file-filter=All files (*.*) | *",
                                                 "--title=Delvora Data Recovery"}));
    EXPECT_EQ(PickFolders(chosen, main, nullptr), kPickOk);
    EXPECT_EQ(asked(),
              (std::vector<std::string>{"--file-selection", "--directory", "--title=Delvora Data Recovery"}));
    // Both pickers add to the same vector: the second call keeps the /tmp that the first one put
    // there.
    EXPECT_EQ(chosen, (std::vector<std::wstring>{L"/tmp", L"/tmp"}));
    // The environment belongs to the whole process, so the old PATH must be back before later
    // tests start programs.
    setenv("PATH", path.c_str(), 1);
    win::DestroyWindow(main);
}

TEST(FileTypeNames, EveryIdOnceInItsCategory) {
    const auto& list = FileTypeNameList();
    ASSERT_EQ(list.size(), 134u);
    // The counts add up to 134. Together with the 134 distinct ids gathered below, this shows that
    // no id is repeated, within a category or across two.
    const size_t perCategory[] = {27, 36, 21, 15, 8, 1, 26};
    const FileTypeNameTable& table = GetFileTypeNameTable();
    std::set<int32_t> ids;
    for (int c = 0; c < kFileCategoryCount; ++c) {
        EXPECT_EQ(table.idsByCategory[c].size(), perCategory[c]) << c;
        ids.insert(table.idsByCategory[c].begin(), table.idsByCategory[c].end());
    }
    EXPECT_EQ(ids.size(), 134u);
    // The order inside a category matters too: 44 leads the first one, and id 0, the unknown type,
    // closes the last.
    EXPECT_EQ(table.idsByCategory[0].front(), 44);
    EXPECT_EQ(table.idsByCategory[6].back(), 0);
    EXPECT_STREQ(GetFileTypeName(0), L"未知");
    EXPECT_STREQ(GetFileTypeName(139), L"SLDPRT");
    // An id that is not listed gives a null pointer, so a caller has to check before using the
    // name.
    EXPECT_EQ(GetFileTypeName(1), nullptr);
    EXPECT_EQ(table.byId.at(72).first, 2);
    EXPECT_STREQ(GetTypeDisplayName(false, 72).c_str(), L"MP4");  // no application: as written
}

}  // namespace
