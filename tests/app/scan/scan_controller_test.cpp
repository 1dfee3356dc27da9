// The scan controller on its own, without a page: its threads (the engine's worker, the tick thread,
// the stop-wait thread) against its destruction.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/scan/ScanTreeController.h"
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
        ASSERT_TRUE(controller->StartScan(ImageLocation(image->Path()), 1, L""));
        if (i == 1) controller->StopScan();  // a stop-wait thread still polling
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * i));
        controller.reset();
    }
}

}  // namespace
