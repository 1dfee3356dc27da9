#pragma once
// The result trees in the scan page's own layout, under the program's resources and language, over the
// real engine's results of a scan of a fixture image; a controller double stands in for the scan
// controller and answers through the engine.

#include <QImage>

#include "app/scan/EngineRun.h"
#include "app/scan/FileCategories.h"
#include "app/scan/tree/ResultTreeOwner.h"
#include "app/shell/ProgramStart.h"
#include "soui/SHostWnd.h"
#include "support/Fixture.h"

// The scan controller as the trees see it, over one engine.
class EngineTreeOwner : public IFolderTreeOwner, public ICategoryTreeOwner {
public:
    explicit EngineTreeOwner(ScanEngine& engine) : m_engine(engine) {}

    IScanView* GetScanView() override { return &m_engine.GetView(); }
    ScanNodeKey GetCurrentFolderKey() const override { return folder; }
    void OpenFolder(ScanNodeKey key) override { folder = key; }
    bool ToggleNodeCheck(ScanNodeKey key) override {
        IScanView& view = m_engine.GetView();
        PartBrief part;
        if (!ScanNodeKeyHasPart(key) || !view.GetPartBrief(ScanNodeKeyPart(key), part)) return false;
        const uint32_t node = ScanNodeKeyNode(key) ? ScanNodeKeyNode(key) : part.rootId;
        NodeStatusBrief status;
        view.GetNodeStatus(ScanNodeKeyPart(key), node, status);
        view.SetNodeChecked(ScanNodeKeyPart(key), node, status.checkState != 1);
        m_engine.TickPreview(0);
        return true;
    }

    int GetCurrentCategory() const override { return category; }
    int GetCurrentFileType() const override { return fileType; }
    void ShowCategory(int c) override {
        category = c;
        fileType = -1;
    }
    void ShowFileType(int t) override {
        fileType = t;
        category = -1;
    }
    uint64_t GetFileTypeCount(int t) override { return m_engine.GetCategoryCount(t); }
    uint64_t GetFileCategoryCount(int c) override { return ::GetFileCategoryCount(m_engine, c); }
    int GetFileTypeCheckStatus(int t) override { return m_engine.GetCategoryCheckStatus(t); }
    int GetFileCategoryCheckStatus(int c) override { return ::GetFileCategoryCheckStatus(m_engine, c); }
    bool ToggleFileTypeCheck(int t) override {
        m_engine.SetCategoryChecked(t, m_engine.GetCategoryCheckStatus(t) != 1);
        m_engine.TickPreview(0);
        return true;
    }
    bool ToggleFileCategoryCheck(int c) override {
        const bool changed = ToggleCategoryCheck(m_engine, c);
        m_engine.TickPreview(0);
        return changed;
    }

    ScanNodeKey folder = 0;
    int category = -1, fileType = -1;

private:
    ScanEngine& m_engine;
};

class ScanTreeTest : public ProgramStartTest {
protected:
    // Scans the FAT16 fixture to its end; false (the test skips) when the fixture is missing.
    bool ScanFixture() {
        if (!FixtureExists("fat/fat16.img.xz")) return false;
        image_ = UnpackFixture("fat/fat16.img.xz");
        ScanInput input;
        input.m_strDiskSymlink = image_->WidePath();
        input.m_nSectorCount = std::filesystem::file_size(image_->Path()) / 512;
        run_.ScanToEnd(input);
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
    EngineUnderTest run_;
    ScanEngine& engine_ = run_.engine;
    EngineTreeOwner owner_{engine_};
    std::unique_ptr<SOUI::SHostWnd> host_;
};
