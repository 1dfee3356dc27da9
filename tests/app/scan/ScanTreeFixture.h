#pragma once
// The result trees in the scan page's own layout, under the program's resources and language, over the
// real engine's results of a scan of a fixture image; a controller double stands in for the scan
// controller and answers through the engine.

#include <QImage>
#include <condition_variable>
#include <mutex>

#include "app/scan/tree/ResultTreeOwner.h"
#include "app/shell/ProgramStart.h"
#include "belkor/ScanEngine.h"
#include "filetype/FileTypeNames.h"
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
    uint64_t GetFileCategoryCount(int c) override {
        uint64_t n = 0;
        for (int t : TypesOf(c)) n += m_engine.GetCategoryCount(t);
        return n;
    }
    int GetFileTypeCheckStatus(int t) override { return m_engine.GetCategoryCheckStatus(t); }
    int GetFileCategoryCheckStatus(int c) override {
        bool any = false, all = true;
        for (int t : TypesOf(c)) {
            const int s = m_engine.GetCategoryCheckStatus(t);
            any |= s != 0;
            all &= s == 1;
        }
        return !any ? 0 : all ? 1 : 2;
    }
    bool ToggleFileTypeCheck(int t) override {
        m_engine.SetCategoryChecked(t, m_engine.GetCategoryCheckStatus(t) != 1);
        m_engine.TickPreview(0);
        return true;
    }
    bool ToggleFileCategoryCheck(int c) override {
        const bool check = GetFileCategoryCheckStatus(c) != 1;
        for (int t : TypesOf(c)) m_engine.SetCategoryChecked(t, check);
        m_engine.TickPreview(0);
        return true;
    }
    // The (type, count) pairs the engine reports, in its order.
    std::vector<std::pair<uint32_t, uint64_t>> Categories() const {
        std::vector<std::pair<uint32_t, uint64_t>> out;
        m_engine.EnumCategories(
            [](int t, uint64_t n, void* user) {
                static_cast<std::vector<std::pair<uint32_t, uint64_t>>*>(user)->emplace_back(t, n);
                return 0;
            },
            &out);
        return out;
    }

    ScanNodeKey folder = 0;
    int category = -1, fileType = -1;

private:
    // The types with files whose category is `c` (the engine's types, unlisted ones in category 6).
    std::vector<int> TypesOf(int c) const {
        std::vector<int> out;
        const auto& table = GetFileTypeNameTable().byId;
        for (const auto& [t, n] : Categories()) {
            auto it = table.find(static_cast<int32_t>(t));
            if ((it == table.end() ? 6 : it->second.first) == c) out.push_back(static_cast<int>(t));
        }
        return out;
    }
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
        engine_.SetNotifyCallback(&ScanTreeTest::OnNotify, this);
        if (!engine_.Start(input)) return false;
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return finished_; });
        lock.unlock();
        while (engine_.TickPreview(0)) {
        }
        return finished_;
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

    static void OnNotify(ScanEngine::Notify code, void* user) {
        auto* self = static_cast<ScanTreeTest*>(user);
        std::lock_guard lock(self->mutex_);
        self->finished_ = self->finished_ || code == ScanEngine::Finished;
        self->cv_.notify_all();
    }

    std::unique_ptr<TempImage> image_;
    ScanEngine engine_;
    EngineTreeOwner owner_{engine_};
    std::unique_ptr<SOUI::SHostWnd> host_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
};
