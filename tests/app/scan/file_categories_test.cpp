// The per-category answers over a real scan of a FAT32 image holding text files, a photo and files of
// types the name table does not know: counts, check states and their toggle, the first category with
// files, the node keys of one type, and the icons of the result lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "EngineRun.h"
#include "app/scan/FileCategories.h"
#include "filetype/FileTypeNames.h"
#include "support/Fixture.h"

namespace {

// Checks the per-category functions against the engine's own per-type answers, using one scan that
// the whole suite shares. The scan is made once before the first test and freed after the last, so
// check marks set by one test are still there in the next. A test that checks files must therefore
// uncheck them before it ends.
class FileCategoriesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The raw pointer is owned by the suite from here until TearDownTestSuite deletes it,
        // since the image has to outlast the single test that happens to run first.
        image_ = UnpackFixture("fat/fat32.img.xz").release();
        scanned_ = new EngineUnderTest;
        ScanInput input;
        input.m_strDiskSymlink = DecodeUtf8(image_->Path());
        // The size is given in sectors of 512 bytes: a 1,048,576-byte image gives 2048, and a last
        // partial sector would be dropped by the division.
        input.m_nSectorCount = std::filesystem::file_size(image_->Path()) / 512;
        scanned_->ScanToEnd(input);
    }
    static void TearDownTestSuite() {
        // The engine goes before the image it was given to scan.
        delete scanned_;
        delete image_;
    }
    ScanEngine& Engine() { return scanned_->engine; }

    // Present types by category, from the engine's own per-type answers.
    std::map<int, std::vector<int>> TypesByCategory() {
        std::map<int, std::vector<int>> out;
        for (const auto& [type, count] : ListPresentFileTypes(Engine()))
            out[GetFileTypeCategory(type)].push_back(type);
        return out;
    }

    static TempImage* image_;
    static EngineUnderTest* scanned_;
};

TempImage* FileCategoriesTest::image_ = nullptr;
EngineUnderTest* FileCategoriesTest::scanned_ = nullptr;

TEST_F(FileCategoriesTest, EveryFoundFileCountsInExactlyOneCategory) {
    uint64_t files = 0;
    std::map<int, uint64_t> byCategory;
    for (const auto& [type, count] : ListPresentFileTypes(Engine())) {
        files += count;
        byCategory[GetFileTypeCategory(type)] += count;
    }
    // These three guards keep the comparisons below from passing merely as zero against zero.
    ASSERT_GT(byCategory[kCategoryOther], 0u) << "the image holds files of no known type";
    ASSERT_GT(byCategory[kCategoryImage], 0u);
    ASSERT_GT(byCategory[kCategoryDocument], 0u);
    uint64_t sum = 0;
    // The loop relies on image being the first category and other the last; a category outside
    // that range would be missing from the sum.
    for (FileCategory c = kCategoryImage; c <= kCategoryOther; ++c) {
        EXPECT_EQ(GetFileCategoryCount(Engine(), c), byCategory[c]) << "category " << c;
        sum += GetFileCategoryCount(Engine(), c);
    }
    EXPECT_EQ(sum, files);
}

TEST_F(FileCategoriesTest, CheckStatesOfACategoryAndItsToggle) {
    const std::vector<int> documents = TypesByCategory()[kCategoryDocument];
    ASSERT_FALSE(documents.empty());
    const int type = documents.front();
    // With a single file, checking it would make the type fully checked, and the partial state
    // below could not be reached.
    ASSERT_GE(Engine().GetCategoryCount(type), 2u);
    EXPECT_EQ(GetFileCategoryCheckStatus(Engine(), kCategoryDocument), CheckState::None);

    // One file of the type checked: the type, and so the category, is partly checked.
    std::vector<uint64_t> keys;
    Engine().EnumCategoryNodes(type, 0, 1, CollectCategoryNodeKey, &keys);
    ASSERT_EQ(keys.size(), 1u);
    // A node key holds the partition number plus one in its top 16 bits and the node id in its low
    // 32. For example, 0x0001000000000005 is node 5 of partition 0.
    Engine().GetView().SetNodeChecked((keys[0] >> 48) - 1, uint32_t(keys[0]), true);
    EXPECT_EQ(GetFileCategoryCheckStatus(Engine(), kCategoryDocument), CheckState::Some);

    // From a partly checked state the toggle checks everything; it does not clear the one mark.
    EXPECT_TRUE(ToggleCategoryCheck(Engine(), kCategoryDocument));
    EXPECT_EQ(GetFileCategoryCheckStatus(Engine(), kCategoryDocument), CheckState::All);
    for (int t : documents) EXPECT_EQ(Engine().GetCategoryCheckStatus(t), 1) << t;
    EXPECT_EQ(GetFileCategoryCheckStatus(Engine(), kCategoryImage), CheckState::None)
        << "other categories untouched";

    // Toggling a fully checked category unchecks it.
    EXPECT_TRUE(ToggleCategoryCheck(Engine(), kCategoryDocument));
    // This also puts the shared scan back to the unchecked state in which this test began.
    EXPECT_EQ(GetFileCategoryCheckStatus(Engine(), kCategoryDocument), CheckState::None);

    EXPECT_FALSE(ToggleCategoryCheck(Engine(), kCategoryEmail)) << "no email was found";
    EXPECT_EQ(GetFileCategoryCheckStatus(Engine(), kCategoryEmail), CheckState::None);
}

TEST_F(FileCategoriesTest, FirstCategoryWithFiles) {
    // Starting from the last category shows that the call really wrote its answer.
    FileCategory category = kCategoryOther;
    EXPECT_TRUE(FindFirstNonEmptyCategory(Engine(), category));
    EXPECT_EQ(category, kCategoryImage);

    // An engine that has scanned nothing has no category to find and counts zero.
    ScanEngine unused;
    EXPECT_FALSE(FindFirstNonEmptyCategory(unused, category));
    EXPECT_EQ(GetFileCategoryCount(unused, kCategoryOther), 0u);
}

TEST_F(FileCategoriesTest, NodeKeysOfOneTypeAndCallsWithoutTarget) {
    const std::vector<int> images = TypesByCategory()[kCategoryImage];
    ASSERT_FALSE(images.empty());
    std::vector<uint64_t> keys;
    // A limit of 0 means no limit, unlike the limit of 1 in the toggle test, so the return value
    // must equal the type's full count.
    EXPECT_EQ(Engine().EnumCategoryNodes(images.front(), 0, 0, CollectCategoryNodeKey, &keys),
              Engine().GetCategoryCount(images.front()));
    ASSERT_FALSE(keys.empty());
    for (uint64_t key : keys) {
        NodeBrief node;
        // A zero here would wrap round when one is subtracted to get the partition.
        ASSERT_GE(key >> 48, 1u);
        ASSERT_TRUE(Engine().GetView().GetNodeBrief((key >> 48) - 1, uint32_t(key), node));
        EXPECT_EQ(int(node.typeId), images.front());
    }
    // Both callbacks return 0 when a pointer they need is null: the node in the first call, the
    // target in the second.
    EXPECT_EQ(CollectCategoryNodeKey(0, nullptr, &keys), 0);
    EXPECT_EQ(CollectCategoryCount(1, 1, nullptr), 0);
}

TEST(FileTypeIcons, OverridesThenCategory) {
    const struct {
        int32_t type;
        const wchar_t *list, *tile;
    } cases[] = {
        {87, L"page_scan_ic_scan_list_excel", L"page_scan_ic_scan_flatten_excel"},        // XLS
        {40, L"page_scan_ic_scan_list_pdf", L"page_scan_ic_scan_flatten_pdf"},            // PDF
        {90, L"page_scan_ic_scan_list_ppt", L"page_scan_ic_scan_flatten_ppt"},            // PPT
        {36, L"page_scan_ic_scan_list_word", L"page_scan_ic_scan_flatten_word"},          // DOC
        {44, L"page_scan_ic_scan_list_image", L"page_scan_ic_scan_flatten_image"},        // PNG
        {9999, L"page_scan_ic_scan_list_unknown", L"page_scan_ic_scan_flatten_unknown"},  // not in the table
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetListTypeIconName(c.type), c.list) << c.type;
        EXPECT_EQ(GetTileTypeIconName(c.type), c.tile) << c.type;
    }
    // Every category's own icon, through a type of the table in it.
    const wchar_t* stems[] = {L"image", L"word", L"video", L"audio", L"compressed", L"email", L"unknown"};
    // The category number indexes the stems, so their order must follow the categories, and a new
    // category needs a stem of its own.
    for (int c = 0; c < kFileCategoryCount; ++c) {
        for (int32_t type : GetFileTypeNameTable().idsByCategory[c]) {
            // These types are left out because the category rule is not what is tested for them:
            // 40, 87 and 90, for instance, have the pdf, excel and ppt icons expected above.
            if (type == 40 || type == 38 || type == 87 || type == 173 || type == 89 || type == 90 ||
                type == 175)
                continue;
            EXPECT_EQ(GetListTypeIconName(type), std::wstring(L"page_scan_ic_scan_list_") + stems[c]) << type;
        }
    }
}

}  // namespace
