// The scan controller on its own, without a page: its threads (the engine's worker, the tick thread,
// the stop-wait thread) against its destruction.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/preview/PreviewRendererRegistry.h"
#include "app/scan/PreparedStart.h"
#include "app/scan/ScanTreeController.h"
#include "app/scan/details/ScanThumbnailManager.h"
#include "app/scan/list/ScanPageFileList.h"
#include "app/scan/search/ScanSearchService.h"
#include "support/Fixture.h"

namespace {

ScanLocation ImageLocation(const std::string& path) {
    ScanLocation l;
    l.m_nKind = kLocationImage;
    l.m_strDesc = std::wstring(path.begin(), path.end());
    return l;
}

// The page handler's destructor deletes the controller without detaching it, in the middle of a scan:
// the engine's worker, the tick thread and the stop-wait thread end before what they reach goes.
TEST(ScanTreeControllerAlone, DeletedInTheMiddleOfAScan) {
    const auto image = UnpackFixture("fat/fat32.img.xz");
    std::filesystem::resize_file(image->Path(), 2048ull << 20);
    for (int i = 0; i < 3; ++i) {
        auto controller = std::make_unique<ScanTreeController>();
        ASSERT_TRUE(controller->StartScan(ImageLocation(image->Path()), ScanTargetKind::Deep, L""));
        ASSERT_TRUE(AwaitPreparedStart(*controller));
        if (i == 1) controller->StopScan();  // a stop-wait thread still polling
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * i));
        controller.reset();
    }
}

// A renderer that holds the picture under way until it is let go, then reads the engine's view once
// more, as a renderer that reads the file while it draws does.
class HeldRenderer : public preview::IPreviewRenderer {
public:
    bool CanRender(int32_t) const override { return true; }
    bool Render(const PreviewSource&, const std::vector<uint8_t>&, const int32_t[2],
                PreviewImage& out) override {
        std::unique_lock lock(m_mutex);
        m_started = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        PartBrief brief;
        m_view->GetPartBrief(0, brief);
        out.Clear();
        return false;
    }
    // The view it reads; set before it is asked to draw.
    void SetView(const IScanView* view) {
        std::lock_guard lock(m_mutex);
        m_view = view;
    }
    bool WaitStarted() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_started; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const IScanView* m_view = nullptr;
    bool m_started = false, m_released = false;
};

// A found file of the scanned image by its path of names below the first partition's root; 0 while
// the results do not hold it yet.
uint32_t FindFile(const IScanView& view, std::initializer_list<std::wstring> names) {
    PartBrief part;
    if (!view.GetPartBrief(0, part)) return 0;
    uint32_t node = part.rootId;
    std::vector<uint32_t> children;
    for (const std::wstring& name : names) {
        view.GetChildren(0, node, children);
        uint32_t next = 0;
        for (uint32_t child : children)
            if (NodeBrief brief; view.GetNodeBrief(0, child, brief) && brief.name == name) next = child;
        if (!next) return 0;
        node = next;
    }
    return node;
}

// The controller goes while its file list draws a thumbnail: the page's parts, with the list's
// thumbnail thread, stop before the engine they read goes (the render, let go once the destruction
// has begun, reads the view once more).
TEST(ScanTreeControllerAlone, DeletedWhileAThumbnailIsDrawn) {
    const auto image = UnpackFixture("fat/fat32.img.xz");
    auto held = std::make_unique<HeldRenderer>();
    HeldRenderer* renderer = held.get();
    std::vector<std::unique_ptr<preview::IPreviewRenderer>> renderers;
    renderers.push_back(std::move(held));
    ScanPageParts parts;
    parts.searchService = std::make_unique<ScanSearchService>();
    parts.fileList = std::make_unique<ScanPageFileList>(
        std::make_unique<ScanThumbnailManager>(std::make_unique<PreviewRendererRegistry>(
            std::move(renderers), PreviewImageCache::kDefaultMaxBytes)));
    IListThumbnails* thumbnails = parts.fileList->GetThumbnails();
    auto controller = std::make_unique<ScanTreeController>(std::move(parts));
    IScanView& view = controller->GetEngine().GetView();
    renderer->SetView(&view);
    ASSERT_TRUE(controller->StartScan(ImageLocation(image->Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(AwaitPreparedStart(*controller));
    uint32_t photo = 0;
    for (int i = 0; i < 3000 && !(photo = FindFile(view, {L"photos", L"a01.jpg"})); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(photo, 0u);
    thumbnails->SetView(&view);
    thumbnails->Request({0, photo});
    ASSERT_TRUE(renderer->WaitStarted());
    std::thread release([renderer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        renderer->Release();
    });
    controller.reset();
    release.join();
}

// Stopping the scan ends the search in its results too.
TEST(ScanTreeControllerAlone, StopScanEndsTheSearch) {
    class Search : public IScanSearchService {
    public:
        void Start(const IScanView*, const std::wstring&, bool, std::function<void()>) override {
            running = true;
        }
        void Reset() override { running = false; }
        bool CopyResults(std::vector<ScanSearchHit>&) const override { return running; }
        bool IsRunning() const override { return running; }
        bool running = false;
    };
    ScanPageParts parts;
    auto search = std::make_unique<Search>();
    Search* searching = search.get();
    parts.searchService = std::move(search);
    const auto image = UnpackFixture("fat/fat32.img.xz");
    ScanTreeController controller(std::move(parts));
    ASSERT_TRUE(controller.StartScan(ImageLocation(image->Path()), ScanTargetKind::Deep, L""));
    ASSERT_TRUE(AwaitPreparedStart(controller));
    controller.StartSearch(L"photo", false);
    ASSERT_TRUE(searching->IsRunning());
    controller.StopScan();
    EXPECT_FALSE(searching->IsRunning());
}

}  // namespace
