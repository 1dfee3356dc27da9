// Tests of the file-type table: the tables' contents, type from name, carved file names.

#include "core/FileTypeTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace belkor;  // the engine's own units under test

namespace {

// The ids in use are 0 and 36 to 177 without the gap 152 to 160. That makes 1 + 142 - 9 = 134, the
// row count expected of the category table.
bool IdInUse(FileTypeId id) {
    return id == 0 || (id >= 36 && id <= 177 && !(id >= 152 && id <= 160));
}

// Digits have no upper case and pass through unchanged, so "7z" becomes "7Z".
std::wstring Upper(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return out;
}

// N is deduced from the array, so a field's capacity cannot be passed wrongly. Text of exactly N
// units fits but leaves no terminating zero. A failed ASSERT returns from this helper only, not
// from the calling test.
template <size_t N>
void SetField(char16_t (&field)[N], const std::u16string& text) {
    ASSERT_LE(text.size(), N);
    std::memset(field, 0, sizeof(field));
    // Lengths are in UTF-16 units while memcpy takes bytes, hence the factor. A character outside
    // the basic plane uses two units.
    std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
}

// The arguments run author, modifier, text, date, but carved names put the date before the text.
// Keep this in mind when reading the expected names below.
_FILE_CREATE_INFO MakeInfo(const std::u16string& author, const std::u16string& modifier,
                           const std::u16string& text, const std::u16string& date) {
    _FILE_CREATE_INFO info;
    SetField(info.Author, author);
    SetField(info.Modifier, modifier);
    SetField(info.Text, text);
    SetField(info.Date, date);
    return info;
}

}  // namespace

// The sizes hang together: of the 134 ids with a category row, id 0 and the six ids 172 to 177
// have no carved extension, which leaves 127. The extension table is larger because several
// extensions can share one id.
TEST(FileTypeTable, TablesHaveTheirKnownSizes) {
    EXPECT_EQ(ExtensionToTypeTable().size(), 147u);
    EXPECT_EQ(TypeToExtensionTable().size(), 127u);
    EXPECT_EQ(FileTypeCategoryTable().size(), 134u);
}

TEST(FileTypeTable, ExactlyTheIdsInUseHaveRows) {
    for (FileTypeId id = 0; id < 1024; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(FileTypeDisplayName(id) != nullptr, IdInUse(id));
        EXPECT_EQ(FileTypeCategoryTable().count(id), IdInUse(id) ? 1u : 0u);
        // Only ids in use have a carved extension; of those, 0 and 172 to 177 have none.
        const bool carved = IdInUse(id) && id != 0 && !(id >= 172 && id <= 177);
        EXPECT_EQ(!ExtensionOfType(id).empty(), carved);
    }
    // The loop stops at 1023, so the largest 32-bit id stands in for values far outside the table.
    EXPECT_EQ(FileTypeDisplayName(0xFFFFFFFFu), nullptr);
}

TEST(FileTypeTable, CategoriesPerTheTable) {
    std::map<FileCategory, int> perCategory;
    for (const auto& [id, row] : FileTypeCategoryTable()) perCategory[row.category]++;
    // The counts add up to the table's 134 rows, so a new row or a row moved to another category
    // has to be reflected here.
    const std::map<FileCategory, int> expected{{0, 27}, {1, 36}, {2, 21}, {3, 15}, {4, 8}, {5, 1}, {6, 26}};
    EXPECT_EQ(perCategory, expected);

    struct Case {
        FileTypeId id;
        FileCategory category;
        const wchar_t* folder;
    };
    const Case cases[] = {
        {0, 6, L"未知"},         {36, 1, L"DOC"},       {44, 0, L"PNG"},       {53, 3, L"WAV"},
        {60, 4, L"7Z"},          {64, 2, L"FLV"},       {65, 3, L"RAM"},       {74, 6, L"EXE"},
        {76, 0, L"WMF"},         {115, 2, L"VDAT"},     {139, 6, L"SLDPRT"},   {147, 3, L"RIFF"},
        {149, 2, L"MOOV"},       {150, 2, L"MDAT"},     {151, 6, L"DATA"},     {161, 1, L"TXT"},
        {171, 1, L"CSS"},        {172, 1, L"Word"},     {173, 1, L"Excel"},    {174, 5, L"邮件"},
        {175, 1, L"PowerPoint"}, {176, 0, L"其他图片"}, {177, 3, L"其他音频"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(CategoryOfFileType(c.id), c.category);
        ASSERT_NE(FileTypeDisplayName(c.id), nullptr);
        EXPECT_STREQ(FileTypeDisplayName(c.id), c.folder);
    }
}

// The folder name is normally the carved extension in upper case, so 37 with "docx" must show
// "DOCX". Id 149 is skipped because it shows "MOOV" but is carved as "mov".
TEST(FileTypeTable, OrdinaryRowsAreNamedAfterTheirCarvedExtension) {
    // Ids 149 to 151 and the group ids carry a word instead of their extension.
    const std::set<FileTypeId> words{0, 149, 150, 151, 172, 173, 174, 175, 176, 177};
    for (const auto& [id, row] : FileTypeCategoryTable()) {
        if (words.count(id)) continue;
        SCOPED_TRACE(id);
        EXPECT_EQ(row.folderName, Upper(ExtensionOfType(id)));
    }
}

// Checks both directions between names and ids. Each extension must lead to its id in lower and
// upper case, and each carved extension must lead back to the id it was carved under.
TEST(FileTypeTable, ExtensionTableIsLowerCaseAndConsistent) {
    for (const auto& [ext, id] : ExtensionToTypeTable()) {
        SCOPED_TRACE(ext);
        ASSERT_FALSE(ext.empty());
        for (wchar_t c : ext) EXPECT_TRUE((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'));
        EXPECT_TRUE(IdInUse(id) && id != 0);
        EXPECT_EQ(FileTypeFromName(L"x." + ext), id);
        EXPECT_EQ(FileTypeFromName(L"X." + Upper(ext)), id);
    }
    // A file carved under an id is recognised by name as that id, except for the types that exist only for
    // carving (vdat, riff, the MOOV/MDAT pieces named mov, and DATA).
    const std::set<FileTypeId> carvingOnly{115, 147, 149, 150, 151};
    for (const auto& [id, ext] : TypeToExtensionTable()) {
        // These ids cannot make the round trip. For example, 149 is carved as "mov", but a file
        // named that way is recognised as 67.
        if (carvingOnly.count(id)) continue;
        SCOPED_TRACE(id);
        EXPECT_EQ(FileTypeFromName(L"x." + ext), id);
    }
}

TEST(FileTypeTable, FileTypeFromName) {
    struct Case {
        const wchar_t* name;
        FileTypeId id;
    };
    // Only the text after the last dot counts, so "a.tar" is 140 while "a.tar.gz" is 0. Something
    // must precede that dot: ".jpg" is 0 but "a..jpg" is 46. In "C:\a.b\readme" the last dot
    // belongs to a folder and must not produce a type. A trailing space is not trimmed, so "a.jpg
    // " stays unknown.
    const Case cases[] = {
        {L"IMG_0001.JPG", 46},
        {L"a.jpeg", 46},
        {L"Report.DOCX", 37},
        {L"readme", 0},
        {L"photo.", 0},
        {L".jpg", 0},
        {L"a.tar.gz", 0},
        {L"a.wps", 36},
        {L"clip.mt2s", 88},
        // Empty name, only the last extension counts, mixed case, dots in folders of a node path.
        {L"", 0},
        {L".", 0},
        {L"a.tar", 140},
        {L"a.gz.tar", 140},
        {L"a..jpg", 46},
        {L"name.JpEg", 46},
        {L"C:\\a.b\\readme", 0},
        {L"a.jpg ", 0},
        {L"照片.JPG", 46},
        // Every extension of the ids that several extensions share.
        {L"a.doc", 36},
        {L"a.tif", 51},
        {L"a.tiff", 51},
        {L"a.flv", 64},
        {L"a.f4v", 64},
        {L"a.rm", 66},
        {L"a.rmvb", 66},
        {L"a.m4a", 69},
        {L"a.m4r", 69},
        {L"a.htm", 79},
        {L"a.html", 79},
        {L"a.mpg", 82},
        {L"a.mpeg", 82},
        {L"a.vob", 82},
        {L"a.m2v", 82},
        {L"a.h264", 82},
        {L"a.mkv", 86},
        {L"a.webm", 86},
        {L"a.mka", 86},
        {L"a.xls", 87},
        {L"a.et", 87},
        {L"a.mts", 88},
        {L"a.m2ts", 88},
        {L"a.ts", 88},
        {L"a.tp", 88},
        {L"a.ppt", 90},
        {L"a.pps", 90},
        {L"a.dps", 90},
        {L"a.aif", 106},
        {L"a.afc", 106},
        {L"a.aiff", 106},
        {L"a.wmv", 108},
        {L"a.asf", 108},
        {L"a.sdr", 130},
        {L"a.sdt", 130},
        // Single letters, the mail type without a carved extension, extensions only carving uses.
        {L"main.c", 166},
        {L"main.h", 165},
        {L"Mail.EML", 174},
        {L"movie.mov", 67},
        {L"x.vdat", 0},
        {L"x.riff", 0},
        {L"x.dat", 0},
        {L"x.exe", 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.name));
        EXPECT_EQ(FileTypeFromName(c.name), c.id);
    }
    EXPECT_EQ(FileTypeFromName(std::wstring(L"a.jpg")), 46u);
}

// An id has one carved extension even if several are recognised: "rm" and "rmvb" both map to 66,
// which is carved as "rmvb". Id 174 is recognised from "eml" but has no carved extension, and an
// id without a row, such as 153, also gives an empty string.
TEST(FileTypeTable, ExtensionOfType) {
    EXPECT_EQ(ExtensionOfType(37), L"docx");
    EXPECT_EQ(ExtensionOfType(66), L"rmvb");
    EXPECT_EQ(ExtensionOfType(149), L"mov");
    EXPECT_EQ(ExtensionOfType(151), L"dat");
    EXPECT_EQ(ExtensionOfType(174), L"");
    EXPECT_EQ(ExtensionOfType(0), L"");
    EXPECT_EQ(ExtensionOfType(153), L"");
}

// The name is the lba in lower-case hex, without prefix or leading zeros, followed by the carved
// extension. Types 149 and 150 share "mov", so the same lba gives both the same name. An empty
// result means no name: that holds for ids without a carved extension, and for 74 although it has
// one.
TEST(FileTypeTable, CarvedNamesWithoutMetadata) {
    struct Case {
        FileTypeId id;
        uint64_t lba;
        const wchar_t* name;
    };
    const Case cases[] = {
        {37, 0x1f400, L"1f400.docx"},
        {46, 0, L"0.jpg"},
        {149, 0x10, L"10.mov"},
        {150, 0x10, L"10.mov"},
        {151, 0xABCDEF, L"abcdef.dat"},
        {40, 0xFFFFFFFFFFFFFFFFull, L"ffffffffffffffff.pdf"},
        {115, 1, L"1.vdat"},
        {74, 0x10, L""},
        {0, 0x10, L""},
        {172, 0x10, L""},
        {173, 0x10, L""},
        {174, 0x10, L""},
        {175, 0x10, L""},
        {176, 0x10, L""},
        {177, 0x10, L""},
        {153, 0x10, L""},
        {1000, 0x10, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(MakeCarvedFileName(c.id, c.lba, nullptr), c.name);
    }
}

// Each non-blank field is followed by two underscores, and the plain carved name comes last.
// Trimming has to precede replacement, otherwise a tab or line break at either end would turn into
// an underscore. So " 10:30 " becomes "10:30", then "10_30", then "10_30__1f400.doc".
TEST(FileTypeTable, CarvedNamesWithMetadata) {
    struct Case {
        const char* what;
        FileTypeId id;
        _FILE_CREATE_INFO info;
        const wchar_t* name;
    };
    // The nine illegal characters between a and b become nine underscores, with no merging of
    // runs. The trailing \x1f is replaced and not trimmed, so "x_y_z_" plus the separator gives
    // three underscores in a row.
    const Case cases[] = {
        {"fields in the order first, second, fourth, third", 37, MakeInfo(u"Ann", u"Bob", u"", u"2021-03-04"),
         L"Ann__Bob__2021-03-04__1f400.docx"},
        {"all four fields", 36, MakeInfo(u"A", u"B", u"T", u"D"), L"A__B__D__T__1f400.doc"},
        {"third field trimmed, colon replaced", 36, MakeInfo(u"", u"", u" 10:30 ", u""), L"10_30__1f400.doc"},
        {"metadata ignored for pdf", 40, MakeInfo(u"", u"", u" 10:30 ", u""), L"1f400.pdf"},
        {"four empty fields", 46, MakeInfo(u"", u"", u"", u""), L"1f400.jpg"},
        {"blank fields are skipped", 54, MakeInfo(u" \t\r\n", u"\n", u"Song", u"  "), L"Song__1f400.mp3"},
        {"trimmed at both ends only", 38, MakeInfo(u"\r\n\t Ann Lee \t", u"", u"", u""),
         L"Ann Lee__1f400.xlsx"},
        {"illegal characters", 89, MakeInfo(u"a\"*/:<>?\\|b", u"", u"", u""), L"a_________b__1f400.pptx"},
        {"control characters inside", 90, MakeInfo(u"x\ty\x01z\x1f", u"", u"", u""), L"x_y_z___1f400.ppt"},
        {"characters at 32 and above stay", 87, MakeInfo(u"~!#$%&'()+,;=@[]^`{} 中", u"", u"", u""),
         L"~!#$%&'()+,;=@[]^`{} 中__1f400.xls"},
        {"surrogate pair decoded", 51, MakeInfo(u"\U0001F600", u"", u"", u""), L"\U0001F600__1f400.tif"},
        {"executables get no name", 74, MakeInfo(u"Ann", u"", u"", u""), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MakeCarvedFileName(c.id, 0x1f400, &c.info), c.name);
    }
}

// Runs over the whole carved-extension table, so giving a prefix to another type fails here until
// the set is updated. With lba 0x20, type 37 gives "Ann__20.docx" and type 40 stays "20.pdf".
TEST(FileTypeTable, MetadataPrefixOnlyForTheNineTypes) {
    const _FILE_CREATE_INFO info = MakeInfo(u"Ann", u"", u"", u"");
    const std::set<FileTypeId> withPrefix{36, 37, 38, 46, 51, 54, 87, 89, 90};
    for (const auto& [id, ext] : TypeToExtensionTable()) {
        SCOPED_TRACE(id);
        const std::wstring base = MakeCarvedFileName(id, 0x20, nullptr);
        // Type 74 has a carved extension but gets no name, so the base check below would not hold
        // for it.
        if (id == 74) {
            EXPECT_EQ(base, L"");
            continue;
        }
        EXPECT_EQ(base, L"20." + ext);
        EXPECT_EQ(MakeCarvedFileName(id, 0x20, &info), withPrefix.count(id) ? L"Ann__" + base : base);
    }
}

// The fields hold 32, 32, 64 and 12 units and are filled to the last one, so the reader must stop
// at each field's size and not look for a zero. Reading on would pull the next field's letters
// into the name.
TEST(FileTypeTable, UnterminatedFieldsAreReadWithinTheirSize) {
    _FILE_CREATE_INFO info;
    std::fill(std::begin(info.Author), std::end(info.Author), u'A');
    std::fill(std::begin(info.Modifier), std::end(info.Modifier), u'M');
    std::fill(std::begin(info.Text), std::end(info.Text), u'T');
    std::fill(std::begin(info.Date), std::end(info.Date), u'D');
    const std::wstring expected = std::wstring(32, L'A') + L"__" + std::wstring(32, L'M') + L"__" +
                                  std::wstring(12, L'D') + L"__" + std::wstring(64, L'T') + L"__0.jpg";
    EXPECT_EQ(MakeCarvedFileName(46, 0, &info), expected);

    // A lone high surrogate at the end of a field is not paired with the next field's first unit.
    _FILE_CREATE_INFO lone = MakeInfo(u"", u"", u"", u"");
    // Author ends in a high surrogate and Modifier starts with a low one. Decoded field by field,
    // each becomes its own U+FFFD with the separator between them, after the 31 letters that
    // remain of Author.
    std::fill(std::begin(lone.Author), std::end(lone.Author), u'x');
    lone.Author[31] = 0xD83D;
    lone.Modifier[0] = 0xDE00;
    const std::wstring name = MakeCarvedFileName(46, 0, &lone);
    EXPECT_EQ(name, std::wstring(31, L'x') + L"\uFFFD__\uFFFD__0.jpg");
}

TEST(FileTypeTable, CategoryNames) {
    const wchar_t* const expected[] = {L"图片", L"文档", L"视频", L"音频", L"压缩", L"邮件", L"其他"};
    // The function and the array must give the same text for all seven categories.
    for (FileCategory c = 0; c < 7; ++c) {
        EXPECT_STREQ(FileCategoryName(c), expected[c]);
        EXPECT_STREQ(FileCategoryNames[c], expected[c]);
    }
    // Past the last category the name is an empty string and not null, so the result can be used
    // as text without a check.
    for (FileCategory c : {7u, 8u, 0xFFFFFFFFu}) {
        ASSERT_NE(FileCategoryName(c), nullptr);
        EXPECT_STREQ(FileCategoryName(c), L"");
    }
}

// Covers the ids just outside the range, 35 and 178, and both ends of the gap, 152 and 160. The
// category falls back to 6, the one id 0 has, but the display name is null, so callers must test
// it before use.
TEST(FileTypeTable, IdsWithoutARow) {
    for (FileTypeId id : {1u, 35u, 152u, 153u, 160u, 178u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(CategoryOfFileType(id), 6u);
        EXPECT_EQ(FileTypeDisplayName(id), nullptr);
    }
}

// The first calls race to build the tables; every thread must see them complete.
TEST(FileTypeTable, FirstUseFromManyThreads) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Sized before any thread starts and never resized, so each thread can count in its own
    // element without a lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                if (FileTypeFromName(L"IMG_0001.JPG") != 46) failures[t]++;
                if (MakeCarvedFileName(37, 0x1f400, nullptr) != L"1f400.docx") failures[t]++;
                if (CategoryOfFileType(174) != 5) failures[t]++;
            }
        });
    }
    // All threads must be joined before the counts are read, and before the vector they write to
    // goes out of scope.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0);
}
