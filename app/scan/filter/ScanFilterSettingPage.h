#pragma once
// The filter bar of the scan page: the type, date and size menus with live counts, the custom date and
// size ranges, the "lost files only" switch and the reset button. It owns the filter settings and the
// test whether a found node passes them. Every change happens on the UI thread; the engine runs the
// test on the scan page's tick thread, so each change publishes an immutable copy of the settings that
// the test reads, and the settings themselves are never read off the UI thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/scan/ScanPageParts.h"
#include "app/scan/filter/FilterCounts.h"
#include "app/scan/filter/FilterRule.h"
#include "belkor/ScanView.h"

class ScanFilterSettingPage : public IScanFilterBar {
public:
    using State = ScanFilterState;
    // One check item of a menu: its control, its label (translated when shown) and its bit.
    struct MenuEntry {
        const wchar_t* item;
        const wchar_t* label;
        uint32_t bit;
    };
    using MenuTable = std::vector<MenuEntry>;
    static const MenuTable& TypeMenu();
    static const MenuTable& DateMenu();
    static const MenuTable& SizeMenu();

    ScanFilterSettingPage();
    ~ScanFilterSettingPage() override = default;

    void Init(SOUI::SWindow* root) override;
    void Uninit() override;
    bool OnEvent(SOUI::EventArgs* e) override;
    // A click outside the open menu closes and commits it; never consumed.
    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result, win::DWORD mapId) override;

    void SetChangeCallback(std::function<void()> changed) override { m_changed = std::move(changed); }
    // Something narrows the results, forced lost-only included.
    bool IsFilterActive() const override;
    void SetLostOnlyForced(bool forced) override;
    NodePredicate Matcher() const override { return &NodeFilterProc; }
    NodePredicate Collector(size_t slot) const override;
    std::array<uint32_t, kCollectorCount>& CollectorIds() override { return m_collectorIds; }
    void UpdateCollectedCounts(const ScanEngine& engine) override;

    const State& GetState() const { return m_state; }
    // The published settings; any thread.
    bool MatchNode(const RFileNode& node) const;
    bool MatchNodeBrief(const NodeBrief& node) const;
    // The engine's node filter; its user value is the page as an IScanFilterBar.
    static int NodeFilterProc(const RFileNode* node, void* user);
    // The custom date range's collector over the published settings; the same user value.
    static int CustomDateCollectorProc(const RFileNode* node, void* user);

    void HideMenus();
    // Everything back to no filter: masks, ranges, switches and the size edits; no change callback.
    void ResetAll();
    // The controls from the settings: ticks, summaries, the custom date row, the switch.
    void SyncControls();
    // Reads a menu's custom input into the settings; true when they changed.
    bool CommitMenu(SOUI::SWindow* menu);
    bool HasTypeOrSizeFilter() const override;
    // Only the category's type (before a search that lists a whole category); no change callback.
    void ShowOnlyCategory(FileCategory category) override;

    // The menu counts of the nodes `enumerate` hands to its callback, facet by facet.
    void UpdateCountsFromNodes(
        const std::function<void(const std::function<void(const NodeBrief&)>&)>& enumerate);
    // The same over search hits; hits no longer live are skipped.
    void UpdateCountsFromHits(const IScanView& view, const std::vector<ScanSearchHit>& hits) override;
    void SetMenuCount(const MenuTable& menu, uint32_t bit, uint64_t count);

private:
    enum class MenuKind { None, Type, Date, Size };

    FilterRule CurrentRule() const;
    // The published settings' test of one node's fields, as of now.
    bool MatchFields(const FilterNodeFields& fields) const;
    // Publishes the settings for MatchNode, then calls the change callback.
    void Publish();
    void NotifyChanged();
    void ShowCounts(const FilterMenuCounts& counts);
    MenuKind KindOf(SOUI::SWindow* menu) const;
    SOUI::SWindow* MenuOfButton(SOUI::SWindow* button) const;
    void ToggleMenu(SOUI::SWindow* button);
    void PlaceMenu(SOUI::SWindow* menu, SOUI::SWindow* button);
    void OnMenuVisibleChanged(SOUI::SWindow* menu);
    void UpdateSummary(SOUI::SWindow* button, SOUI::SWindow* resetIcon, const wchar_t* labelName,
                       uint32_t mask, const MenuTable& table);
    bool HasCustomSizeText() const;
    bool CommitCustomDate();
    bool CommitCustomSize();
    void MarkSizeEditing(bool clearBitWithoutText);
    bool IsInside(SOUI::SWindow* w) const;

    bool OnMenuItemClick(SOUI::EventArgs* e);
    bool OnResetIconClick(SOUI::EventArgs* e);
    bool OnDatePickerEvent(SOUI::EventArgs* e);
    bool OnSizeEditNotify(SOUI::EventArgs* e);
    bool OnSizeUnitChange(SOUI::EventArgs* e);
    bool OnSizeStepClick(SOUI::EventArgs* e);
    bool OnBarVisibleChanged(SOUI::EventArgs* e);
    void Subscribe(SOUI::SWindow* w, int eventId, bool (ScanFilterSettingPage::*handler)(SOUI::EventArgs*));

    SOUI::SWindow* m_pBar = nullptr;
    SOUI::SWindow *m_pTypeButton = nullptr, *m_pDateButton = nullptr, *m_pSizeButton = nullptr;
    SOUI::SWindow *m_pTypeMenu = nullptr, *m_pDateMenu = nullptr, *m_pSizeMenu = nullptr;
    SOUI::SWindow* m_pLostOnly = nullptr;
    SOUI::SWindow *m_pTypeReset = nullptr, *m_pDateReset = nullptr, *m_pSizeReset = nullptr;
    SOUI::SWindow* m_pDateCustomRow = nullptr;
    SOUI::SWindow *m_pDateStart = nullptr, *m_pDateEnd = nullptr;
    SOUI::SWindow *m_pMinSizeEdit = nullptr, *m_pMaxSizeEdit = nullptr;
    SOUI::SWindow *m_pMinSizeUnit = nullptr, *m_pMaxSizeUnit = nullptr;
    SOUI::SWindow* m_pOpenMenu = nullptr;
    SOUI::SWindow* m_pHighlightButton = nullptr;

    std::array<uint32_t, kCollectorCount> m_collectorIds{};
    State m_state;
    std::function<void()> m_changed;
    bool m_bForceLostOnly = false;
    bool m_bDateEditing = false;
    bool m_bSizeEditing = false;
    bool m_bMenuDirty = false;

    // What MatchNode reads: the newest of the published rules, each immutable once published.
    std::vector<std::unique_ptr<const FilterRule>> m_rules;
    std::atomic<const FilterRule*> m_published{nullptr};

    struct Subscription {
        SOUI::SWindow* window;
        int eventId;
        SOUI::Subscriber subscriber;
    };
    std::vector<Subscription> m_subscriptions;
};
