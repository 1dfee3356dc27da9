#pragma once
// The result trees in the scan page's own layout, under the program's resources and language, over the
// real engine's results of a scan of a fixture image made by a scan controller, which the trees have as
// their owner. The controller is bound to no page: the trees are bound by the tests.

#include <QImage>

#include <chrono>
#include <thread>

#include "app/scan/FileCategories.h"
#include "app/scan/PreparedStart.h"
#include "app/scan/ScanTreeController.h"
#include "app/shell/ProgramStart.h"
#include "soui/SHostWnd.h"
#include "support/Fixture.h"

class ScanTreeTest : public ProgramStartTest {
protected:
    // Scans a fixture image (the FAT16 one unless named) to its end; false (the test skips) when the
    // fixture is missing.
    bool ScanFixture(const char* fixture = "fat/fat16.img.xz") {
        if (!FixtureExists(fixture)) return false;
        image_ = UnpackFixture(fixture);
        ScanLocation image;
        image.m_nKind = kLocationImage;
        image.m_strDesc = image_->WidePath();
        EXPECT_TRUE(owner_.StartScan(image, ScanTargetKind::Deep, L""));
        EXPECT_TRUE(AwaitPreparedStart(owner_));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (engine_.IsRunning() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(engine_.IsRunning()) << "the scan did not finish";
        while (engine_.TickPreview(0)) {
        }
        return !HasFatalFailure();
    }
    // The scan page's layout in a host of the given size; its trees found by name.
    SOUI::SHostWnd* MakePage(int width, int height) {
        pugi::xml_document doc;
        const std::string xml = "<SOUI width=\"" + std::to_string(width) + "\" height=\"" +
                                std::to_string(height) +
                                "\"><root><include src=\"LAYOUT:XML_SCAN_PAGE\"/></root></SOUI>";
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        host_ = std::make_unique<SOUI::SHostWnd>();
        host_->_InitFromXml(doc.first_child(), 0, 0);
        host_->Create(nullptr);
        return host_.get();
    }
    // The picture of one window of the page.
    QImage Picture(const wchar_t* name) {
        const SOUI::CRect r = host_->GetRoot()->FindChildByName(name)->GetWindowRect();
        return host_->RenderToImage().copy(r.left, r.top, r.Width(), r.Height());
    }
    void TearDown() override {
        host_.reset();
        ProgramStartTest::TearDown();
    }

    std::unique_ptr<TempImage> image_;
    ScanTreeController owner_;
    ScanEngine& engine_ = owner_.GetEngine();
    std::unique_ptr<SOUI::SHostWnd> host_;
};
