// The search result list in the scan page's own layout, over the real engine's results of a FAT16
// fixture searched by the real search service; a controller double records what the lists ask for.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>

#include "ListOwnerDouble.h"
#include "app/scan/ScanTreeFixture.h"
#include "app/scan/details/ListThumbnails.h"
#include "app/scan/search/ScanSearchFileListAdapter.h"
#include "app/scan/search/ScanSearchService.h"
#include "app/ui/controls/SMCListViewEx.h"
#include "encoding/TextCodec.h"
#include "soui/controls/SItemPanel.h"
#include "soui/controls/STileView.h"

#include <QColor>

namespace searchlist {

using namespace SOUI;

// Thumbnails as the list asks for them; pictures announced by the test.
class RecordingThumbnails : public IListThumbnails {
public:
    void SetView(IScanView* v) override { view = v; }
    void Clear() override {}
    void StartNewScan() override { ++clears; }
    void Shutdown() override {}
    void SetDefaultListener(Listener) override {}
    uint64_t AddListener(Listener) override { return 0; }
    void RemoveListener(uint64_t) override {}
    void Request(const ScanNodeRef& file) override { requested.push_back(file); }
    bool ApplyCached(SWindow*, const ScanNodeRef&) override { return false; }
    IScanView* view = nullptr;
    int clears = 0;
    std::vector<ScanNodeRef> requested;
};

class SearchListTest : public ScanTreeTest {
protected:
    // The page with the search list in its list and tile views.
    void Bind(int width = 1280, int height = 640) {
        MakePage(width, height);
        list_ = host_->GetRoot()->FindChildByName2<SMCListViewEx>(L"lv_listview");
        tiles_ = host_->GetRoot()->FindChildByName2<STileView>(L"tv_tileview");
        ASSERT_NE(list_, nullptr);
        ASSERT_NE(tiles_, nullptr);
        adapter_ = new ScanSearchFileListAdapter;
        owner_.searchMode = true;
        adapter_->SetOwner(&owner_);
        adapter_->SetHostWindow(host_->GetRoot());
        auto thumbnails = std::make_unique<RecordingThumbnails>();
        thumbnails_ = thumbnails.get();
        adapter_->SetThumbnails(std::move(thumbnails));
        list_->SetAdapter(adapter_);
        tiles_->SetAdapter(adapter_);
    }
    // The program in Chinese, the fixture scanned to its end and the page bound; false without the fixture.
    bool StartScanned() {
        StartLikeTheProgram("Simplified");
        if (!ScanFixture()) return false;
        Bind();
        return true;
    }
    void TearDown() override {
        host_.reset();
        if (adapter_) adapter_->Release();
        ScanTreeTest::TearDown();
    }
    // The hits of a search of the scanned results, as the service publishes them at its end.
    std::vector<ScanSearchHit> Hits(const std::wstring& query, bool listAll = false) {
        ScanSearchService service;
        std::mutex mutex;
        std::condition_variable cv;
        int calls = 0;
        service.Start(&engine_.GetView(), query, listAll, [&] {
            std::lock_guard lock(mutex);
            ++calls;
            cv.notify_all();
        });
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= 2 && !service.IsRunning(); });
        std::vector<ScanSearchHit> hits;
        service.CopyResults(hits);
        return hits;
    }
    void Show(const std::wstring& query, bool listAll = false) {
        adapter_->SetKeyword(query);
        adapter_->SetResults(&engine_.GetView(), Hits(query, listAll));
        host_->GetRoot()->UpdateLayout();
    }
    std::vector<std::wstring> Names() {
        std::vector<std::wstring> out;
        for (const ScanNodeRef& r : adapter_->Rows()) {
            NodeBrief b;
            engine_.GetView().GetNodeBrief(r.part, r.node, b);
            out.push_back(b.name);
        }
        return out;
    }
    int FindRow(const std::wstring& name) {
        const auto names = Names();
        const auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    }
    SWindow* Cell(int row, const wchar_t* name) {
        SItemPanel* p = list_->GetItemPanel(row);
        return p ? p->FindChildByName(name) : nullptr;
    }
    bool Fire(const wchar_t* name) {
        SWindow* w = host_->GetRoot()->FindChildByName(name);
        EXPECT_NE(w, nullptr) << EncodeUtf8(name);
        EventArgs e(EVT_CMD, w);
        return w && w->FireEvent(e);
    }
    std::wstring Text(const wchar_t* name) {
        return host_->GetRoot()->FindChildByName(name)->GetWindowText();
    }
    static std::wstring Skin(SWindow* w) {
        ISkinObjPtr skin = w ? w->GetSkin() : nullptr;
        return skin ? std::wstring(skin->GetName()) : L"<none>";
    }
    // Pixels of the highlight colour (allowing for smoothing) inside a window.
    int HighlightPixels(SWindow* w) {
        const CRect r = w->GetWindowRect();
        const QImage img = host_->RenderToImage().copy(r.left, r.top, r.Width(), r.Height());
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.red() > 180 && c.green() < 110 && c.blue() < 90;
            }
        return n;
    }

    ListOwnerDouble owner_;
    ScanSearchFileListAdapter* adapter_ = nullptr;
    RecordingThumbnails* thumbnails_ = nullptr;
    SMCListViewEx* list_ = nullptr;
    STileView* tiles_ = nullptr;
};

}  // namespace searchlist
