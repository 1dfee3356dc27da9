// The thumbnail manager's queue, eviction, failures and listeners, with the main-thread tasks pumped by
// the test, over a made-up scan and a renderer the test holds back at will.
#include <gtest/gtest.h>

#include <vector>

#include "app/scan/details/ThumbnailTestParts.h"
#include "soui/SControls.h"

using namespace std::chrono_literals;

namespace {

class ThumbnailManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!CMainThreadDispatcher::Instance().GetMainWnd()) RegisterMainWindow();
    }
    void SetUp() override {
        manager_ = std::make_unique<ScanThumbnailManager>(GatedRegistry(gate_));
        manager_->SetDefaultListener([this](uint64_t key) { told_.push_back(key); });
    }
    // Pumps the UI thread until `count` keys were told in all, then a little longer for any stray one.
    bool WaitTold(size_t count, std::chrono::milliseconds limit = 5s) {
        const bool reached = PumpUntil([&] { return told_.size() >= count; }, limit);
        PumpFor(30ms);
        return reached;
    }
    static ScanNodeRef Ref(uint32_t node) { return {0, node}; }

    PictureScanView view_{600};
    GateRenderer* gate_ = nullptr;
    std::unique_ptr<ScanThumbnailManager> manager_;
    std::vector<uint64_t> told_;
};

TEST_F(ThumbnailManagerTest, RendersEachNodeOnceAndTellsEveryListenerItsKey) {
    PictureScanView partitions;
    partitions.AddPart();
    partitions.parts[1].nodes[7] = {1, L"seven", false, 64};
    manager_->SetView(&partitions);

    EXPECT_EQ(manager_->AddListener({}), 0u);
    std::vector<std::string> calls;
    EXPECT_EQ(manager_->AddListener([&](uint64_t) { calls.push_back("added"); }), 1u);
    EXPECT_EQ(manager_->AddListener([&](uint64_t) { calls.push_back("removed"); }), 2u);
    manager_->RemoveListener(0);
    manager_->RemoveListener(2);
    manager_->RemoveListener(99);
    manager_->SetDefaultListener([&](uint64_t key) {
        calls.push_back("default");
        told_.push_back(key);
    });

    gate_->Open(false);
    manager_->Request({1, 7});
    manager_->Request({1, 7});
    ASSERT_TRUE(gate_->WaitStarted(L"seven"));
    manager_->Request({1, 7});
    gate_->Open(true);

    ASSERT_TRUE(WaitTold(1));
    EXPECT_EQ(gate_->Renders(L"seven"), 1);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0] >> 32, 1u);
    EXPECT_EQ(told_[0] & 0xFFFFFFFF, 7u);
    EXPECT_EQ(calls, (std::vector<std::string>{"default", "added"}));
    EXPECT_EQ(manager_->GetState({1, 7}), ThumbnailState::Done);
}

TEST_F(ThumbnailManagerTest, NothingIsQueuedWithoutAViewOrRenderedForAnEarlierView) {
    manager_->Request(Ref(2));
    EXPECT_EQ(manager_->EntryCount(), 0u);

    manager_->SetView(&view_);
    gate_->Open(false);
    manager_->Request(Ref(2));  // taken by the worker, held at the gate
    ASSERT_TRUE(gate_->WaitStarted(L"2"));
    manager_->Request(Ref(3));  // still queued
    PictureScanView other(10);
    manager_->SetView(&other);
    EXPECT_EQ(manager_->EntryCount(), 0u);
    gate_->Open(true);

    EXPECT_FALSE(WaitTold(1, 300ms));
    EXPECT_EQ(gate_->Renders(L"3"), 0);
    EXPECT_EQ(manager_->GetState(Ref(2)), ThumbnailState::None);
}

TEST_F(ThumbnailManagerTest, TheOldestEntryGoesPastFiveHundredAndCanBeAskedForAgain) {
    manager_->SetView(&view_);
    gate_->Open(false);
    manager_->Request(Ref(2));  // rendering while it is evicted: its picture is thrown away
    ASSERT_TRUE(gate_->WaitStarted(L"2"));
    for (uint32_t node = 3; node <= 501; ++node) manager_->Request(Ref(node));
    EXPECT_EQ(manager_->EntryCount(), 500u);
    EXPECT_EQ(manager_->GetState(Ref(2)), ThumbnailState::Rendering);

    manager_->Request(Ref(502));
    EXPECT_EQ(manager_->EntryCount(), 500u);
    EXPECT_EQ(manager_->GetState(Ref(2)), ThumbnailState::None);
    EXPECT_EQ(manager_->GetState(Ref(3)), ThumbnailState::Queued);

    manager_->Request(Ref(2));  // anew, at the back; node 3 goes, with its queued request
    EXPECT_EQ(manager_->GetState(Ref(2)), ThumbnailState::Queued);
    EXPECT_EQ(manager_->GetState(Ref(3)), ThumbnailState::None);
    gate_->Open(true);

    ASSERT_TRUE(WaitTold(500));
    EXPECT_EQ(told_.size(), 500u);
    // The evicted render told nobody; the new request was answered from the registry's pictures.
    EXPECT_EQ(gate_->Renders(L"2"), 1);
    EXPECT_EQ(gate_->Renders(L"3"), 0);
    EXPECT_EQ(told_.back(), MakeThumbnailKey(Ref(2)));
    EXPECT_EQ(manager_->GetState(Ref(2)), ThumbnailState::Done);
}

TEST_F(ThumbnailManagerTest, AFailedNodeStaysFailedUntilItsEntryIsDropped) {
    view_.parts[0].nodes[2].name = L"bad";
    manager_->SetView(&view_);
    manager_->Request(Ref(2));
    ASSERT_TRUE(WaitTold(1));
    EXPECT_EQ(manager_->GetState(Ref(2)), ThumbnailState::Failed);

    manager_->Request(Ref(2));
    EXPECT_FALSE(WaitTold(2, 300ms));
    EXPECT_EQ(gate_->Renders(L"bad"), 1);

    manager_->Clear();
    manager_->Request(Ref(2));
    ASSERT_TRUE(WaitTold(2));
    EXPECT_EQ(gate_->Renders(L"bad"), 2);
}

TEST_F(ThumbnailManagerTest, OnlyAFinishedPictureGoesIntoAnImageWindow) {
    manager_->SetView(&view_);
    SOUI::SImageWnd image;
    SOUI::SWindow plain;

    gate_->Open(false);
    manager_->Request(Ref(2));
    ASSERT_TRUE(gate_->WaitStarted(L"2"));
    manager_->Request(Ref(3));
    EXPECT_FALSE(manager_->ApplyCached(&image, Ref(2)));  // rendering
    EXPECT_FALSE(manager_->ApplyCached(&image, Ref(3)));  // queued
    EXPECT_FALSE(image.GetImage());
    gate_->Open(true);
    ASSERT_TRUE(WaitTold(2));

    EXPECT_FALSE(manager_->ApplyCached(&plain, Ref(2)));
    EXPECT_FALSE(manager_->ApplyCached(nullptr, Ref(2)));
    EXPECT_FALSE(manager_->ApplyCached(&image, Ref(9)));
    ASSERT_TRUE(manager_->ApplyCached(&image, Ref(2)));
    ASSERT_TRUE(image.GetImage());
    EXPECT_EQ(image.GetImage()->Width(), ScanThumbnailManager::kThumbnailSize / 2);
    EXPECT_EQ(image.GetImage()->Height(), ScanThumbnailManager::kThumbnailSize / 4);
}

// A picture whose rows lie further apart than its pixels is packed row by row into the bitmap.
TEST_F(ThumbnailManagerTest, APaddedPictureIsPackedRowByRow) {
    view_.parts[0].nodes[700] = {1, L"wide", false, 64};
    manager_->SetView(&view_);
    manager_->Request(Ref(700));
    ASSERT_TRUE(WaitTold(1));
    SOUI::SImageWnd image;
    ASSERT_TRUE(manager_->ApplyCached(&image, Ref(700)));
    const SOUI::IBitmap& bitmap = *image.GetImage();
    const auto* bits = static_cast<const uint8_t*>(bitmap.GetPixelBits());
    const size_t row = size_t(bitmap.Width()) * 4;
    for (int y = 0; y < bitmap.Height(); ++y)
        EXPECT_EQ(std::count(bits + row * size_t(y), bits + row * size_t(y + 1), uint8_t(y + 1)),
                  ptrdiff_t(row))
            << "row " << y;
}

// The engine's view is one object for every scan, and a new scan numbers its nodes anew: a picture made
// for node 2 of the last scan must not be shown for node 2 of the next.
TEST_F(ThumbnailManagerTest, ANewScanDrawsReusedNodeIdsAnew) {
    manager_->SetView(&view_);
    manager_->Request(Ref(2));
    ASSERT_TRUE(WaitTold(1));

    manager_->Clear();  // other rows shown: the registry still answers from its pictures
    manager_->Request(Ref(2));
    ASSERT_TRUE(WaitTold(2));
    EXPECT_EQ(gate_->Renders(L"2"), 1);

    manager_->StartNewScan();
    EXPECT_EQ(manager_->EntryCount(), 0u);
    manager_->Request(Ref(2));
    ASSERT_TRUE(WaitTold(3));
    EXPECT_EQ(gate_->Renders(L"2"), 2);
}

// A render that began before a new scan ends after the same node id was asked for again: its picture
// belongs to the earlier scan and is dropped; the new request is drawn on its own.
TEST_F(ThumbnailManagerTest, APictureOfTheEarlierScanNeverFillsTheNewRequest) {
    manager_->SetView(&view_);
    gate_->Open(false);
    manager_->Request(Ref(2));
    ASSERT_TRUE(gate_->WaitStarted(L"2"));
    manager_->StartNewScan();
    manager_->Request(Ref(2));
    EXPECT_EQ(manager_->GetState(Ref(2)), ThumbnailState::Queued);
    gate_->Open(true);

    ASSERT_TRUE(WaitTold(1));
    EXPECT_EQ(told_.size(), 1u);
    EXPECT_EQ(gate_->Renders(L"2"), 2);
    EXPECT_EQ(manager_->GetState(Ref(2)), ThumbnailState::Done);
}

// Destruction waits for the render under way; its delivery runs while the manager's task goes, on the
// destroying thread.
TEST_F(ThumbnailManagerTest, DestructionWaitsForTheRenderUnderWay) {
    manager_->SetView(&view_);
    gate_->Open(false);
    manager_->Request(Ref(2));
    manager_->Request(Ref(3));
    ASSERT_TRUE(gate_->WaitStarted(L"2"));
    std::thread opener([gate = gate_] {
        std::this_thread::sleep_for(50ms);
        gate->Open(true);
    });
    manager_.reset();
    opener.join();
    EXPECT_EQ(told_, std::vector<uint64_t>{MakeThumbnailKey(Ref(2))});
}

// Lists asking, clearing and switching views on the UI thread while the worker draws.
TEST(ThumbnailManagerConcurrency, RequestsClearsAndViewChangesWhileTheWorkerDraws) {
    if (!CMainThreadDispatcher::Instance().GetMainWnd()) RegisterMainWindow();
    GateRenderer* gate = nullptr;
    PictureScanView first(300), second(300);
    size_t told = 0;
    {
        ScanThumbnailManager manager(GatedRegistry(gate));
        manager.SetDefaultListener([&](uint64_t) { ++told; });
        SOUI::SImageWnd image;
        for (int round = 0; round < 40; ++round) {
            manager.SetView(round % 3 ? &first : &second);
            for (uint32_t node = 2; node < 300; node += 7) {
                manager.Request({0, node});
                manager.ApplyCached(&image, {0, node});
            }
            if (round % 5 == 0) manager.Clear();
            if (round % 11 == 0) manager.StartNewScan();
            QCoreApplication::processEvents();
        }
        PumpFor(50ms);
    }
    EXPECT_GT(told, 0u);
}

}  // namespace
