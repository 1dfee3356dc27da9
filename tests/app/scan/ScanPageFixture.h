#pragma once
// The scan page in the real main window with the program's resources, its controller over the real
// engine: a page that records the scan messages it handled, a filter bar double, and the fixture that
// starts the program, replaces the page and makes controllers with the parts a test gives.
#include <QImage>
#include <filesystem>

#include "MainDlg.h"
#include "ProgramStart.h"
#include "ShellFixture.h"
#include "UiResources.h"
#include "app/scan/PageScanView.h"
#include "app/scan/ScanNotify.h"
#include "app/scan/ScanTips.h"
#include "app/scan/ScanTreeController.h"
#include "app/ui/dialogs/MainDlgMessage.h"
#include "format/DisplayFormat.h"
#include "soui/controls/STabCtrl.h"
#include "support/Fixture.h"
#include "support/HeldImage.h"
#include "support/LoopDisk.h"
#include "text/TextConvert.h"
#include "win/Window.h"
#include "window/UiThread.h"

using namespace SOUI;
using namespace win;
using namespace std::chrono_literals;

// The page with a record of the scan messages it handled and a hook after each.
class RecordingPage : public PageScanView {
public:
    using PageScanView::PageScanView;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                              DWORD mapId) override {
        const bool handled = PageScanView::ProcessWindowMessage(hwnd, msg, wp, lp, result, mapId);
        if (msg == ScanNotifyMessage) {
            codes.push_back(wp);
            if (after) after(wp);
        }
        return handled;
    }
    size_t Count(WPARAM code) const { return std::count(codes.begin(), codes.end(), code); }

    std::vector<WPARAM> codes;
    std::function<void(WPARAM)> after;
};

// A filter bar with every setting off but the forced lost-only, and a collector per slot that counts
// every file.
class FilterBarDouble : public IScanFilterBar {
public:
    bool OnEvent(EventArgs*) override { return false; }
    bool ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) override { return false; }
    void SetChangeCallback(std::function<void()> changed) override { changed_ = std::move(changed); }
    bool IsFilterActive() const override { return active || forced; }
    void SetLostOnlyForced(bool f) override {
        forced = f;
        forcedLog.push_back(f);
    }
    NodePredicate Matcher() const override {
        return [](const RFileNode* node, void* user) {
            auto* self = static_cast<FilterBarDouble*>(user);
            ++self->matched;
            return !self->forced || NodeFilterOnlyDeleted(node, nullptr) ? 1 : 0;
        };
    }
    NodePredicate Collector(size_t) const override {
        return [](const RFileNode*, void*) { return 1; };
    }
    std::array<uint32_t, kCollectorCount>& CollectorIds() override { return ids; }
    bool HasTypeOrSizeFilter() const override { return typeOrSize; }
    void ShowOnlyCategory(FileCategory category) override { onlyCategory = category; }
    void UpdateCollectedCounts(const ScanEngine&) override { ++collectedCounts; }
    void UpdateCountsFromHits(const IScanView&, const std::vector<ScanSearchHit>& hits) override {
        countedHits = hits.size();
    }
    void Change() { changed_(); }

    bool active = false, forced = false, typeOrSize = false;
    int onlyCategory = -1, collectedCounts = 0;
    size_t countedHits = 0;
    std::vector<bool> forcedLog;
    std::atomic<uint64_t> matched{0};
    std::array<uint32_t, kCollectorCount> ids{};

private:
    std::function<void()> changed_;
};

template <class Pred>
bool RunUntil(Pred pred, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        PumpUiMessages();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

inline ScanLocation ImageLocation(const std::string& path) {
    ScanLocation l;
    l.m_nKind = kLocationImage;
    l.m_strDesc = Wide(path);
    return l;
}

class ScanPageTest : public ProgramStartTest {
protected:
    void SetUp() override { Start("Simplified"); }
    void TearDown() override {
        SetScanTipAnswerer(nullptr);
        page_.reset();
        DestroyMainDlg();
        PumpUiMessages();
        globals_.reset();
        ShellTest::TearDown();
    }

    void Start(const char* lang) {
        StartLikeTheProgram(lang);
        globals_ = std::make_unique<GlobalUiResources>();
        LoadGlobalUiResources(*globals_, L"default");
        dlg_ = GetMainDlg();
        ASSERT_NE(dlg_, nullptr);
        dlg_->SetAskFunction([this](const CMainDlg::Question& q) {
            questions_.push_back(q);
            return kDlgOk;
        });
        SetScanTipAnswerer([this](const ScanTip& tip) {
            tips_.push_back(tip);
            return tipAnswer_;
        });
        // The page the window made is replaced by one that records what it handles.
        dlg_->GetScanPage()->Uninit();
        page_ = std::make_shared<RecordingPage>();
        dlg_->SetPageHandlers(page_, nullptr);
        dlg_->SetScanTarget(page_);
        UseParts(nullptr);
    }
    // A new controller, with a filter bar double when asked and the parts `more` adds.
    void UseParts(FilterBarDouble** bar, std::function<void(ScanPageParts&)> more = {}) {
        UsePartsFrom([bar, more] {
            ScanPageParts parts;
            if (bar) {
                auto made = std::make_unique<FilterBarDouble>();
                *bar = made.get();
                parts.filterBar = std::move(made);
            }
            if (more) more(parts);
            return parts;
        });
    }
    void UsePartsFrom(PageScanView::PartsFactory makeParts) {
        page_->Uninit();
        page_->SetPartsFactory(std::move(makeParts));
        page_->Init(dlg_->FindChildByID(65627));
        Controller()->SetDialogs({[this](int32_t& code) {
                                      ++videoAsked_;
                                      code = 3;
                                      return videoAnswer_;
                                  },
                                  [this](const ScanFinishInfo& info) {
                                      finished_.push_back(info);
                                      return finishAnswer_;
                                  }});
    }
    ScanTreeController* Controller() { return page_->GetController(); }
    // A start through the page, once the worker that prepares it has answered and the page has taken the
    // answer (the scan started, or its refusal told); false when the page did not start preparing it.
    bool StartScan(const ScanLocation& location, ScanTargetKind mode, const std::wstring& wantedPath) {
        return page_->StartPageScan(location, mode, wantedPath) &&
               RunUntil([&] { return !Controller()->IsPreparing(); });
    }
    SWindow* Find(const wchar_t* name) { return dlg_->FindChildByName(name); }
    std::wstring Text(const wchar_t* name) { return Find(name)->GetWindowText(true); }
    bool Shown(const wchar_t* name) { return Find(name)->IsVisible(false); }
    std::wstring Skin(const wchar_t* name) {
        ISkinObjPtr skin = Find(name)->GetSkin();
        return skin ? skin->GetName() : std::wstring();
    }
    int Page() { return dynamic_cast<STabCtrl*>(Find(L"tab_main"))->GetCurSel(); }
    bool Settled() {
        return RunUntil([&] { return Controller()->IsSettled() && dlg_->GetBusyCount() == 0; });
    }
    void Save(const std::string& name) {
        QImage img = dlg_->RenderToImage();
        ASSERT_FALSE(img.isNull());
        img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR) + "/" + name + ".png"));
    }
    std::unique_ptr<TempImage> Image(const std::string& fixture) { return UnpackFixture(fixture); }
    uint64_t Analysed() {
        uint64_t analysed = 0, total = 0, files = 0, bytes = 0;
        Controller()->GetEngine().GetScanProgress(analysed, total, files, bytes);
        return analysed;
    }

    std::unique_ptr<GlobalUiResources> globals_;
    CMainDlg* dlg_ = nullptr;
    std::shared_ptr<RecordingPage> page_;
    std::vector<CMainDlg::Question> questions_;
    std::vector<ScanTip> tips_;
    int tipAnswer_ = kDlgOk;
    std::vector<ScanFinishInfo> finished_;
    int finishAnswer_ = 1;
    int videoAnswer_ = kDlgOk;
    int videoAsked_ = 0;
};
