// The renderer registry: which files it reads and draws, what it caches and for how long.
#include <gtest/gtest.h>

#include "FakeNodeSource.h"
#include "PreviewTestMedia.h"
#include "app/preview/PreviewRendererRegistry.h"

namespace {

// Draws any txt file as a 2 x 2 picture, or as an empty one when asked; counts its calls.
class CountingRenderer : public preview::IPreviewRenderer {
public:
    // Points at the fixture's counter, so the count can be read after the registry has taken the
    // renderer over. The counter must outlive the renderer.
    int* renders;
    bool emptyPicture = false;
    explicit CountingRenderer(int* counter) : renders(counter) {}
    bool CanRender(int32_t type) const override { return type == previewtype::kTxt; }
    bool Render(const PreviewSource&, const std::vector<uint8_t>&, const int32_t[2],
                PreviewImage& out) override {
        // Counted before the empty case returns, so a call that yields no pixels still counts as a
        // draw.
        ++*renders;
        out.Clear();
        if (emptyPicture) return true;
        out.width = out.height = 2;
        // 2 pixels of 4 bytes make a row of 8, and two rows make the 16 bytes assigned below.
        // SmallCacheTest sizes its cache by this figure.
        out.stride = 8;
        out.pixels.assign(16, 0x80);
        return true;
    }
};

struct RegistryTest : testing::Test {
    // Declared before the registry and so destroyed after it: the renderer inside the registry
    // holds a pointer to this counter.
    int renders = 0;
    CountingRenderer* renderer = nullptr;
    std::unique_ptr<PreviewRendererRegistry> registry;
    FakeNodeSource source;
    PreviewImage out;

    explicit RegistryTest(size_t cacheBytes = PreviewImageCache::kDefaultMaxBytes) {
        std::vector<std::unique_ptr<preview::IPreviewRenderer>> list;
        list.push_back(std::make_unique<CountingRenderer>(&renders));
        // Taken before the list is moved away. Moving the unique_ptr does not move the object, so
        // the pointer stays good as long as the registry keeps its renderer.
        renderer = static_cast<CountingRenderer*>(list.back().get());
        registry = std::make_unique<PreviewRendererRegistry>(std::move(list), cacheBytes);
    }
    bool Render(uint32_t node, int32_t w = 104, int32_t h = 104) {
        const int32_t size[2] = {w, h};
        return registry->RenderNode(source, 0, node, size, out);
    }
};

TEST_F(RegistryTest, AnEmptyBoxIsRefusedWithoutAskingTheSource) {
    source.Add(1, previewtype::kTxt, {'a'});
    // One call has a zero width, the other a negative height, so each side of the box is checked
    // by itself.
    EXPECT_FALSE(Render(1, 0, 104));
    EXPECT_FALSE(Render(1, 104, -1));
    EXPECT_EQ(source.infoCalls, 0);
}

TEST_F(RegistryTest, ASecondRequestIsAnsweredFromTheCacheAndAnotherSizeOrScanDrawsAgain) {
    source.Add(1, previewtype::kTxt, {'a'});
    ASSERT_TRUE(Render(1));
    ASSERT_TRUE(Render(1));
    // Still 1 after two requests: a hit does not even ask the source about the file.
    EXPECT_EQ(source.infoCalls, 1);
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(out.IsValid());

    ASSERT_TRUE(Render(1, 52, 52));
    EXPECT_EQ(renders, 2);
    // A new scan reuses node ids: its node 1 is another file.
    source.scanId = 2;
    // Same node and same 104 x 104 box as the first request, so only the changed scan id can cause
    // the third draw.
    ASSERT_TRUE(Render(1));
    EXPECT_EQ(renders, 3);
    // Emptied with its list, the cache draws again.
    registry->ClearCache();
    EXPECT_EQ(registry->Cache().Bytes(), 0u);
    ASSERT_TRUE(Render(1));
    EXPECT_EQ(renders, 4);
}

TEST_F(RegistryTest, FoldersEmptyFilesAndFilesOverSixtyFourMebibytesAreNotRead) {
    source.Add(1, previewtype::kTxt, {'a'}, /*folder=*/true);
    source.Add(2, previewtype::kTxt, {});
    source.Add(3, previewtype::kTxt, {'a'});
    // Only the reported size is raised; the content stays one byte. The refusal therefore rests on
    // the file's info, not on what a read returns.
    source.files[3].info.size = kMaxPreviewFileBytes + 1;
    source.Add(4, 87 /* xls */, {'a'});
    // Node 99 was never added, so it stands for a file the source does not know. Node 4 fails
    // because the only renderer here accepts kTxt alone.
    for (uint32_t node : {1u, 2u, 3u, 4u, 99u}) EXPECT_FALSE(Render(node)) << node;
    EXPECT_EQ(source.opens, 0);
    EXPECT_EQ(renders, 0);
}

TEST_F(RegistryTest, AFileOfExactlySixtyFourMebibytesIsReadAndDrawn) {
    // The limit is inclusive: this size passes, while one byte more is refused in the test above.
    // The content really has the full length here, since it is read.
    source.Add(1, previewtype::kTxt, std::vector<uint8_t>(kMaxPreviewFileBytes, 'a'));
    EXPECT_TRUE(Render(1));
    EXPECT_EQ(renders, 1);
}

TEST_F(RegistryTest, TheReaderIsClosedOnlyWhenItWasOpenedAndAFailedReadLeavesNoTrace) {
    source.Add(1, previewtype::kTxt, {'a', 'b'});
    source.openFails = true;
    EXPECT_FALSE(Render(1));
    EXPECT_EQ(source.closes, 0);

    source.openFails = false;
    source.readFails = true;
    EXPECT_FALSE(Render(1));
    // The open succeeded this time, so the reader must be closed although the read failed. After
    // the failed open the count stayed at 0.
    EXPECT_EQ(source.closes, 1);
    EXPECT_EQ(renders, 0);

    source.readFails = false;  // tried again in full
    EXPECT_TRUE(Render(1));
    EXPECT_EQ(renders, 1);
}

TEST_F(RegistryTest, AnEmptyPictureCountsAsDrawnButIsNotCached) {
    renderer->emptyPicture = true;
    source.Add(1, previewtype::kTxt, {'a'});
    EXPECT_TRUE(Render(1));
    EXPECT_TRUE(Render(1));
    // Success with an empty picture leaves nothing to answer the second request from, so it draws
    // again. A caller cannot take true to mean that there are pixels.
    EXPECT_EQ(renders, 2);
    EXPECT_EQ(registry->Cache().Bytes(), 0u);
}

struct SmallCacheTest : RegistryTest {
    SmallCacheTest() : RegistryTest(2 * 16) {}  // room for two 2 x 2 pictures
};

TEST_F(SmallCacheTest, TheLeastRecentlyUsedPictureMakesRoom) {
    for (uint32_t node : {1u, 2u, 3u}) source.Add(node, previewtype::kTxt, {'a'});
    Render(1);
    Render(2);
    Render(1);  // 1 is now the most recently used
    Render(3);  // 2 goes
    // Nodes 1, 2 and 3 were drawn once each; the second request for 1 was a hit that only renewed
    // its place.
    EXPECT_EQ(renders, 3);
    // Two pictures of 16 bytes: the cache counts pixel bytes alone, and may be filled right up to
    // its limit.
    EXPECT_EQ(registry->Cache().Bytes(), 32u);
    Render(1);
    EXPECT_EQ(renders, 3);
    // Node 2 was dropped for node 3, so it is drawn a fourth time, whereas node 1 just came from
    // the cache.
    Render(2);
    EXPECT_EQ(renders, 4);
}

TEST(ProgramRegistry, ArchivesAreListedAsTextAndExcelDocumentsAreNotDrawn) {
    // Built without a list, so the registry uses its own default renderers instead of the counting
    // one.
    PreviewRendererRegistry registry;
    FakeNodeSource source;
    source.Add(1, previewtype::kZip, MakeZip({{"notes.txt", 1000, 400}}));
    source.Add(2, previewtype::kXlsx, {'P', 'K'});
    source.Add(3, previewtype::kPng, EncodePicture(SolidPicture(20, 10, 0xFF0000FF), "PNG"));
    const int32_t size[2] = {104, 104};
    PreviewImage out;
    ASSERT_TRUE(registry.RenderNode(source, 0, 1, size, out));
    // The format names what was drawn, not the file's type: a zip comes out as a text listing.
    EXPECT_EQ(out.format, previewtype::kTxt);
    EXPECT_EQ(out.width, 104);
    EXPECT_FALSE(registry.RenderNode(source, 0, 2, size, out));
    ASSERT_TRUE(registry.RenderNode(source, 0, 3, size, out));
    EXPECT_EQ(out.format, previewtype::kPng);
    // 20 x 10 is enlarged by 104 / 20 = 5.2 to 104 x 52, keeping its proportions.
    EXPECT_EQ(out.height, 52);
}

TEST(PreviewTypes, ThePreviewableTypesAreWhatTheRenderersAccept) {
    for (int32_t type : {36, 37, 40, 44, 61, 62, 72, 143, 161, 171})
        EXPECT_TRUE(IsPreviewableType(type)) << type;
    // 38, 160 and 172 lie right beside the accepted 37, 161 and 171, so a range drawn one too wide
    // fails here.
    for (int32_t type : {0, 38, 87, 160, 172}) EXPECT_FALSE(IsPreviewableType(type)) << type;
}

}  // namespace
