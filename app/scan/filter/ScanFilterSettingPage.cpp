/*
 * Runs the filter bar: clicks and edits change m_state, and each change is published as an
 * immutable FilterRule that the match callbacks read through an atomic pointer. Ordinary menu
 * items take effect at once; custom date and size ranges stay pending until their menu closes and
 * CommitMenu turns the controls' content into bounds. SyncControls brings the controls in line
 * with m_state, and NotifyChanged tells the owner to act on the new settings. Init finds the
 * windows and subscribes to them, Uninit undoes both. The menus' numbers come from the engine's
 * collectors or from a count over given nodes.
 */
#include "app/scan/filter/ScanFilterSettingPage.h"

#include <algorithm>
#include <cwctype>

#include "app/scan/FileCategories.h"
#include "app/ui/controls/MySDateTimePicker.h"
#include "belkor/RFileNode.h"
#include "names/TranslateText.h"
#include "soui/controls/SComboBox.h"
#include "soui/controls/SRichEdit.h"
#include "text/TextBuf.h"

using namespace SOUI;
using namespace win;

namespace {

constexpr wchar_t kLabelColon = L'\uFF1A';
constexpr int kMaxSizeEditValue = 9999;

// The first window of that name inside `parent`, or null.
SWindow* Child(SWindow* parent, const wchar_t* name) {
    return parent ? parent->FindChildByName(name) : nullptr;
}

// The whole number in a size edit, which the step buttons count up and down; 0 when it holds none.
uint64_t EditNumber(SWindow* edit) {
    const std::wstring text = edit ? edit->GetWindowText(true) : std::wstring();
    uint64_t value = 0;
    // Reading stops at the first non-digit, so "1.5" counts as 1 and a step up writes 2. The cap
    // in each round keeps the multiplication from overflowing on long input.
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        value = std::min<uint64_t>(value * 10 + (c - L'0'), 1ull << 40);
    }
    return value;
}

bool HasText(SWindow* edit) {
    return edit && !edit->GetWindowText(true).empty();
}

// Bytes per unit of a unit combo.
uint64_t GetSizeUnitMultiplier(SWindow* combo) {
    if (!combo) return 1;
    std::wstring unit = combo->GetWindowText(true);
    // Upper case makes the comparison ignore how the unit is written. Any text other than the
    // three below counts as 1024 bytes, while a missing combo means plain bytes.
    for (wchar_t& c : unit) c = static_cast<wchar_t>(std::towupper(c));
    if (unit == L"MB") return 1ull << 20;
    if (unit == L"GB") return 1ull << 30;
    if (unit == L"TB") return 1ull << 40;
    return 1024;
}

// The edit's number plus the step, kept within what the edit may hold.
void StepSizeEdit(SWindow* edit, int step) {
    if (!edit) return;
    // The sum is signed so that a step down from 0 gives -1 and is clamped back to 0. On an empty
    // edit a step down writes "0", which from then on counts as a filled bound.
    const int64_t value = std::clamp<int64_t>(int64_t(EditNumber(edit)) + step, 0, kMaxSizeEditValue);
    edit->SetWindowText(FormatWString(L"%d", static_cast<int>(value)));
}

}  // namespace

// Each entry holds the item's window name, its label and its mask bit. The names carry meaning:
// OnMenuItemClick picks the mask by their prefix, and SetMenuCount finds the number's window by
// adding "_number". The order of the entries is the order of the labels in the button's summary.
const ScanFilterSettingPage::MenuTable& ScanFilterSettingPage::TypeMenu() {
    static const MenuTable table = {
        {L"filter_type_pic", L"图片", kFilterTypePicture},
        {L"filter_type_video", L"视频", kFilterTypeVideo},
        {L"filter_type_document", L"文档", kFilterTypeDocument},
        {L"filter_type_audio", L"音频", kFilterTypeAudio},
        {L"filter_type_zip", L"压缩文件", kFilterTypeArchive},
        {L"filter_type_mail", L"邮件", kFilterTypeEmail},
        {L"filter_type_other", L"其他", kFilterTypeOther},
    };
    return table;
}

const ScanFilterSettingPage::MenuTable& ScanFilterSettingPage::DateMenu() {
    static const MenuTable table = {
        {L"filter_date_all", L"全部", kFilterDateAll},
        {L"filter_date_7", L"最近7天", kFilterDate7},
        {L"filter_date_30", L"最近30天", kFilterDate30},
        {L"filter_date_custom", L"自定义", kFilterDateCustom},
    };
    return table;
}

const ScanFilterSettingPage::MenuTable& ScanFilterSettingPage::SizeMenu() {
    static const MenuTable table = {
        {L"filter_size_1m", L"1MB以下", kFilterSizeBelow1M},
        {L"filter_size_512m", L"1MB~512MB", kFilterSize1MTo512M},
        {L"filter_size_1g", L"512MB~1GB", kFilterSize512MTo1G},
        {L"filter_size_big", L">1GB", kFilterSizeFrom1G},
        {L"filter_size_custom", L"自定义", kFilterSizeCustom},
    };
    return table;
}

ScanFilterSettingPage::ScanFilterSettingPage() {
    // MatchFields dereferences the published pointer without a test, so a rule has to exist before
    // the first match, even before Init.
    Publish();
}

void ScanFilterSettingPage::Subscribe(SWindow* w, int eventId,
                                      bool (ScanFilterSettingPage::*handler)(EventArgs*)) {
    if (!w) return;
    Subscriber subscriber(handler, this);
    // Only subscriptions that succeeded are recorded, and Uninit removes exactly these. The same
    // Subscriber value is kept because unsubscribing needs it again.
    if (w->SubscribeEvent(eventId, subscriber)) m_subscriptions.push_back({w, eventId, subscriber});
}

void ScanFilterSettingPage::Init(SWindow* root) {
    CPageHandlerBase::Init(root);
    m_pBar = FindChild(L"wnd_filtersetting");
    m_pTypeButton = FindChild(L"wnd_filter_type");
    m_pDateButton = FindChild(L"wnd_filter_date");
    m_pSizeButton = FindChild(L"wnd_filter_size");
    m_pTypeMenu = FindChild(L"wnd_filter_type_menu");
    m_pDateMenu = FindChild(L"wnd_filter_date_menu");
    m_pSizeMenu = FindChild(L"wnd_filter_size_menu");
    m_pLostOnly = FindChild(L"btn_filter_lostonly");
    m_pTypeReset = FindChild(L"wnd_filter_type_reset");
    m_pDateReset = FindChild(L"wnd_filter_date_reset");
    m_pSizeReset = FindChild(L"wnd_filter_size_reset");
    m_pDateCustomRow = FindChild(L"wnd_filter_date_custom");
    m_pDateStart = FindChild(L"wnd_changestart");
    m_pDateEnd = FindChild(L"wnd_changeend");
    m_pMinSizeEdit = FindChild(L"edit_minsize");
    m_pMaxSizeEdit = FindChild(L"edit_maxsize");
    m_pMinSizeUnit = FindChild(L"cbx_minsizeunit");
    m_pMaxSizeUnit = FindChild(L"cbx_maxsizeunit");

    for (const MenuTable* table : {&TypeMenu(), &DateMenu(), &SizeMenu()})
        for (const MenuEntry& entry : *table)
            if (SWindow* item = FindChild(entry.item)) {
                // The window ID carries the mask bit to OnMenuItemClick. IDs repeat between the
                // menus: 1 is pictures, all dates and sizes below 1 MiB.
                item->SetID(static_cast<int>(entry.bit));
                Subscribe(item, EVT_CMD, &ScanFilterSettingPage::OnMenuItemClick);
            }
    for (SWindow* icon : {m_pTypeReset, m_pDateReset, m_pSizeReset})
        Subscribe(icon, EVT_CMD, &ScanFilterSettingPage::OnResetIconClick);
    for (SWindow* picker : {m_pDateStart, m_pDateEnd}) {
        Subscribe(picker, EVT_DATETIME_CHANGED, &ScanFilterSettingPage::OnDatePickerEvent);
        Subscribe(picker, EVT_DATETIME_EDITING, &ScanFilterSettingPage::OnDatePickerEvent);
    }
    for (SWindow* edit : {m_pMinSizeEdit, m_pMaxSizeEdit}) {
        Subscribe(edit, EVT_RE_NOTIFY, &ScanFilterSettingPage::OnSizeEditNotify);
        Subscribe(Child(edit, L"btn_edit_up"), EVT_CMD, &ScanFilterSettingPage::OnSizeStepClick);
        Subscribe(Child(edit, L"btn_edit_down"), EVT_CMD, &ScanFilterSettingPage::OnSizeStepClick);
    }
    for (SWindow* combo : {m_pMinSizeUnit, m_pMaxSizeUnit})
        Subscribe(combo, EVT_CB_SELCHANGE, &ScanFilterSettingPage::OnSizeUnitChange);
    Subscribe(m_pBar, EVT_VISIBLECHANGED, &ScanFilterSettingPage::OnBarVisibleChanged);
    // An open menu lies over the lists, at the end of the page: Tab reaches its items right after its button.
    for (auto [menu, button] : {std::pair{m_pTypeMenu, m_pTypeButton}, std::pair{m_pDateMenu, m_pDateButton},
                                std::pair{m_pSizeMenu, m_pSizeButton}})
        if (menu) menu->SetTabOrderAfter(button);
    // ResetAll clears the settings and the size edits but leaves ticks and summaries as they are;
    // SyncControls then brings them in line with the empty settings.
    ResetAll();
    SyncControls();
}

void ScanFilterSettingPage::Uninit() {
    // The menus are hidden without CommitMenu, so a pending custom range is dropped. This and the
    // unsubscribing need the window pointers and therefore come before these are cleared. m_rules
    // and the published pointer stay, so a match that still runs finds its rule.
    HideMenus();
    for (SWindow* menu : {m_pTypeMenu, m_pDateMenu, m_pSizeMenu})
        if (menu) menu->SetTabOrderAfter(nullptr);
    for (Subscription& s : m_subscriptions)
        s.window->GetEventSet()->unsubscribeEvent(s.eventId, s.subscriber);
    m_subscriptions.clear();
    m_changed = nullptr;
    m_pBar = m_pTypeButton = m_pDateButton = m_pSizeButton = nullptr;
    m_pTypeMenu = m_pDateMenu = m_pSizeMenu = m_pLostOnly = nullptr;
    m_pTypeReset = m_pDateReset = m_pSizeReset = m_pDateCustomRow = nullptr;
    m_pDateStart = m_pDateEnd = m_pMinSizeEdit = m_pMaxSizeEdit = m_pMinSizeUnit = m_pMaxSizeUnit = nullptr;
    m_pOpenMenu = m_pHighlightButton = nullptr;
    CPageHandlerBase::Uninit();
}

FilterRule ScanFilterSettingPage::CurrentRule() const {
    // Filled by position: the order must follow FilterRule's members. The last three are all bool,
    // so a swap would compile and silently change the matching.
    return FilterRule{m_state, m_bForceLostOnly, m_bDateEditing, m_bSizeEditing};
}

void ScanFilterSettingPage::Publish() {
    const FilterRule rule = CurrentRule();
    // SyncControls and NotifyChanged often run back to back and both publish; the second call
    // finds an equal rule and adds none.
    if (!m_rules.empty() && *m_rules.back() == rule) return;
    // The engine's tick thread may still be reading an earlier rule: rules stay until the page goes.
    // They are few: one per change the user makes.
    m_rules.push_back(std::make_unique<const FilterRule>(rule));
    // The release store pairs with the acquire load in MatchFields, so a reader that sees the
    // pointer also sees the finished rule. The rule is a heap object of its own, and its address
    // holds when m_rules grows.
    m_published.store(m_rules.back().get(), std::memory_order_release);
}

void ScanFilterSettingPage::NotifyChanged() {
    // Published before the callback, so that matching started from m_changed already uses the new
    // settings.
    Publish();
    if (m_changed) m_changed();
}

bool ScanFilterSettingPage::IsFilterActive() const {
    return m_bForceLostOnly || CurrentRule().NarrowsResults();
}

void ScanFilterSettingPage::SetLostOnlyForced(bool forced) {
    // Later matches use the flag at once, but m_changed is not called and the lost-only button
    // keeps showing the user's own choice. Refreshing the results is up to the caller.
    m_bForceLostOnly = forced;
    Publish();
}

bool ScanFilterSettingPage::MatchFields(const FilterNodeFields& fields) const {
    // Reads the published rule and not m_state, which the UI thread may be changing at that
    // moment. The clock is read for each node, so the 7 and 30 day spans move along during a long
    // scan.
    return MatchFilterRule(*m_published.load(std::memory_order_acquire), fields, std::time(nullptr));
}

bool ScanFilterSettingPage::MatchNode(const RFileNode& node) const {
    return MatchFields({node.kind, node.typeId, node.size, node.modified});
}

bool ScanFilterSettingPage::MatchNodeBrief(const NodeBrief& node) const {
    return MatchFields({node.kind, node.typeId, node.size, node.modified});
}

int ScanFilterSettingPage::NodeFilterProc(const RFileNode* node, void* user) {
    if (!node || !user) return 0;
    // The user value has to be passed in as an IScanFilterBar pointer. Casting the void pointer
    // straight to the page would give a wrong address if that base does not lie at the start of
    // the object.
    const auto* page = static_cast<const ScanFilterSettingPage*>(static_cast<const IScanFilterBar*>(user));
    return page->MatchNode(*node) ? 1 : 0;
}

int ScanFilterSettingPage::CustomDateCollectorProc(const RFileNode* node, void* user) {
    if (!user) return 0;
    const auto* page = static_cast<const ScanFilterSettingPage*>(static_cast<const IScanFilterBar*>(user));
    // The collector only reads the published rule; the engine's predicates take a mutable user value.
    void* published = const_cast<std::atomic<const FilterRule*>*>(&page->m_published);
    return FilterCollector(kCollectorSlotCustomDate)(node, published);
}

NodePredicate ScanFilterSettingPage::Collector(size_t slot) const {
    // The custom date predicate expects the address of m_published as its user value. The wrapper
    // takes the page instead, like NodeFilterProc, and hands that address on.
    return slot == kCollectorSlotCustomDate ? &CustomDateCollectorProc : FilterCollector(slot);
}

void ScanFilterSettingPage::HideMenus() {
    // Hiding commits nothing; a caller that wants a pending custom range applied calls CommitMenu
    // first.
    for (SWindow* menu : {m_pTypeMenu, m_pDateMenu, m_pSizeMenu})
        if (menu) menu->SetVisible(false, true);
}

void ScanFilterSettingPage::ResetAll() {
    // The edits are emptied before the flags are reset: should that raise a change notification,
    // MarkSizeEditing sets the editing and dirty flags, and the lines below clear them again. The
    // caller still has to run SyncControls, and NotifyChanged if the results should follow.
    if (m_pMinSizeEdit) m_pMinSizeEdit->SetWindowText(L"");
    if (m_pMaxSizeEdit) m_pMaxSizeEdit->SetWindowText(L"");
    m_state = State{};
    m_bDateEditing = m_bSizeEditing = m_bMenuDirty = false;
    Publish();
}

bool ScanFilterSettingPage::HasTypeOrSizeFilter() const {
    // Looks at the raw masks, so a ticked custom size counts here even while its range is pending,
    // unlike in NarrowsResults.
    return m_state.m_nTypeMask != 0 || m_state.m_nSizeMask != 0;
}

void ScanFilterSettingPage::UpdateCountsFromHits(const IScanView& view,
                                                 const std::vector<ScanSearchHit>& hits) {
    // Hits whose node the view cannot supply are left out of the numbers.
    UpdateCountsFromNodes([&](const std::function<void(const NodeBrief&)>& count) {
        for (const ScanSearchHit& hit : hits) {
            NodeBrief brief;
            if (view.GetNodeBrief(hit.m_nPart, hit.m_nNode, brief)) count(brief);
        }
    });
}

void ScanFilterSettingPage::ShowOnlyCategory(FileCategory category) {
    // Replaces the whole type choice and keeps date, size and lost-only. The rule is published
    // through SyncControls, but m_changed is not called.
    m_state.m_nTypeMask = FileCategoryToFilterBit(category);
    SyncControls();
}

void ScanFilterSettingPage::SyncControls() {
    Publish();
    const std::pair<const MenuTable*, uint32_t> menus[] = {{&TypeMenu(), m_state.m_nTypeMask},
                                                           {&DateMenu(), m_state.m_nDateMask},
                                                           {&SizeMenu(), m_state.m_nSizeMask}};
    for (const auto& [table, mask] : menus)
        for (const MenuEntry& entry : *table)
            if (SWindow* item = FindChild(entry.item)) item->SetCheck((mask & entry.bit) != 0);
    if (m_pDateCustomRow) m_pDateCustomRow->SetVisible((m_state.m_nDateMask & kFilterDateCustom) != 0, true);
    UpdateSummary(m_pTypeButton, m_pTypeReset, L"txt_filter_type", m_state.m_nTypeMask, TypeMenu());
    UpdateSummary(m_pDateButton, m_pDateReset, L"txt_filter_date", m_state.m_nDateMask, DateMenu());
    UpdateSummary(m_pSizeButton, m_pSizeReset, L"txt_filter_size", m_state.m_nSizeMask, SizeMenu());
    if (m_pLostOnly) m_pLostOnly->SetCheck(m_state.m_bLostOnly);
}

void ScanFilterSettingPage::UpdateSummary(SWindow* button, SWindow* resetIcon, const wchar_t* labelName,
                                          uint32_t mask, const MenuTable& table) {
    if (!button) return;
    std::wstring summary;
    // A type mask of 5 lists the labels of pictures (1) and documents (4), joined by a comma. An
    // empty mask leaves the summary empty, which hides it together with the reset icon.
    for (const MenuEntry& entry : table) {
        if (!(mask & entry.bit)) continue;
        if (!summary.empty()) summary += L", ";
        summary += TranslateText(entry.label);
    }
    const bool any = !summary.empty();
    if (SWindow* text = Child(button, L"txt_filter_summary")) {
        text->SetVisible(any, true);
        if (any) text->SetWindowText(summary);
    }
    if (resetIcon) resetIcon->SetVisible(any, true);
    button->SetAttribute(L"skin", any ? L"page_scan_btn_filter_pop_reset" : L"page_scan_btn_filter_pop");
    if (SWindow* label = Child(button, labelName)) {
        // The label's current text is read back and changed, so the colon is added only if it is
        // not there yet; otherwise each sync would append another one.
        std::wstring text = label->GetWindowText();
        const bool colon = !text.empty() && text.back() == kLabelColon;
        if (any && !colon) text += kLabelColon;
        if (!any && colon) text.pop_back();
        label->SetWindowText(text);
    }
    button->RequestRelayout();
}

ScanFilterSettingPage::MenuKind ScanFilterSettingPage::KindOf(SWindow* menu) const {
    if (!menu) return MenuKind::None;
    if (menu == m_pTypeMenu) return MenuKind::Type;
    if (menu == m_pDateMenu) return MenuKind::Date;
    if (menu == m_pSizeMenu) return MenuKind::Size;
    return MenuKind::None;
}

SWindow* ScanFilterSettingPage::MenuOfButton(SWindow* button) const {
    if (!button) return nullptr;
    if (button == m_pTypeButton) return m_pTypeMenu;
    if (button == m_pDateButton) return m_pDateMenu;
    if (button == m_pSizeButton) return m_pSizeMenu;
    return nullptr;
}

bool ScanFilterSettingPage::IsInside(SWindow* w) const {
    for (; w; w = w->GetParent())
        if (w == m_pRoot) return true;
    return false;
}

bool ScanFilterSettingPage::OnEvent(EventArgs* e) {
    // Events from windows outside this page's root are left to other handlers.
    if (!m_pRoot || !e || !IsInside(e->sender)) return false;
    SWindow* sender = e->sender;
    bool handled = false;
    if (e->id == EVT_CMD) {
        if (MenuOfButton(sender)) {
            ToggleMenu(sender);
            handled = true;
        } else if (sender == m_pLostOnly) {
            m_state.m_bLostOnly = !m_state.m_bLostOnly;
            SyncControls();
            NotifyChanged();
            handled = true;
        } else if (sender->GetName() == L"btn_filter_reset") {
            ResetAll();
            SyncControls();
            NotifyChanged();
            handled = true;
        }
    } else if (e->id == EVT_VISIBLECHANGED && KindOf(sender) != MenuKind::None) {
        OnMenuVisibleChanged(sender);
        handled = true;
    }
    if (handled) {
        e->handled = 1;
        e->bubbleUp = false;
    }
    return handled;
}

void ScanFilterSettingPage::ToggleMenu(SWindow* button) {
    SWindow* menu = MenuOfButton(button);
    if (!menu) return;
    // Has to be read before HideMenus, after which every menu would look closed and the button
    // could never close its own.
    const bool willShow = !menu->IsVisible(false);
    bool changed = false;
    // Moving straight from one menu to another closes the first, so its pending range is committed
    // here. With an edited size menu open, a click on the date button first applies the size
    // range.
    if (willShow && m_pOpenMenu && m_pOpenMenu != menu) changed = CommitMenu(m_pOpenMenu);
    HideMenus();
    if (!willShow) {
        changed = CommitMenu(menu) || changed;
        m_pHighlightButton = nullptr;
        m_pOpenMenu = nullptr;
    }
    if (changed) NotifyChanged();
    // m_pOpenMenu and the button's check are not set here but in OnMenuVisibleChanged, when the
    // menu's visibility event arrives.
    menu->SetVisible(willShow, true);
    if (willShow) PlaceMenu(menu, button);
}

void ScanFilterSettingPage::PlaceMenu(SWindow* menu, SWindow* button) {
    // Under its button, its items' text in line with the button's: the menu's parent lies over the
    // lists, right below the filter bar.
    SWindow* parent = menu->GetParent();
    if (!parent) return;
    const CRect place = parent->GetWindowRect();
    // Positions are relative to the menu's parent. With the button at 300, the parent at 20 and a
    // left padding of 8, the menu goes to 300 - 20 - 16 = 264.
    const int x = button->GetWindowRect().left - place.left - 2 * menu->GetPadding().left;
    const int y = m_pBar ? m_pBar->GetWindowRect().bottom - place.top : 0;
    menu->SetAttribute(L"pos", FormatWString(L"%dpx,%dpx", x, y));
    parent->UpdateLayout();
}

void ScanFilterSettingPage::OnMenuVisibleChanged(SWindow* menu) {
    for (SWindow* button : {m_pTypeButton, m_pDateButton, m_pSizeButton})
        if (button) button->SetCheck(false);
    // A menu that hides only clears the checks. m_pOpenMenu is reset by the code that closes it,
    // which may still need it for the commit.
    if (!menu->IsVisible(false)) return;
    SWindow* button = menu == m_pTypeMenu   ? m_pTypeButton
                      : menu == m_pDateMenu ? m_pDateButton
                                            : m_pSizeButton;
    m_pHighlightButton = button;
    if (button) button->SetCheck(true);
    m_pOpenMenu = menu;
}

bool ScanFilterSettingPage::ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM lp, LRESULT&, DWORD) {
    if (msg != WM_LBUTTONDOWN || !m_pOpenMenu || !m_pHighlightButton) return false;
    const CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    // A press outside closes the menu through its button's command, so the pending range is
    // committed as in ToggleMenu. The button's own area is excluded: its click toggles the menu
    // anyway, and closing it here first would make that click open it again.
    if (!m_pOpenMenu->GetWindowRect().PtInRect(pt) && !m_pHighlightButton->GetWindowRect().PtInRect(pt))
        m_pHighlightButton->FireCommand();
    // The press is not consumed and still reaches the window under it.
    return false;
}

bool ScanFilterSettingPage::OnBarVisibleChanged(EventArgs* e) {
    // Hiding the bar closes its open menu the way its button would, committing what it holds. The
    // bar's children report their own visibility through it too.
    if (e->sender != m_pBar || m_pBar->IsVisible(false)) return false;
    const bool changed = m_pOpenMenu && CommitMenu(m_pOpenMenu);
    HideMenus();
    // Otherwise the next press anywhere would let ProcessWindowMessage fire the button of a menu
    // that is already closed.
    m_pOpenMenu = m_pHighlightButton = nullptr;
    if (changed) NotifyChanged();
    return false;
}

bool ScanFilterSettingPage::OnMenuItemClick(EventArgs* e) {
    e->handled = 1;
    e->bubbleUp = false;
    const uint32_t bit = static_cast<uint32_t>(e->sender->GetID());
    const std::wstring& name = e->sender->GetName();
    // The name decides the mask because the bit alone is ambiguous between the menus. An item with
    // another prefix or without an ID is swallowed and changes nothing.
    uint32_t* mask = name.starts_with(L"filter_type_")   ? &m_state.m_nTypeMask
                     : name.starts_with(L"filter_date_") ? &m_state.m_nDateMask
                     : name.starts_with(L"filter_size_") ? &m_state.m_nSizeMask
                                                         : nullptr;
    if (!mask || bit == 0) return true;
    *mask ^= bit;
    if (mask == &m_state.m_nDateMask && bit == kFilterDateCustom) {
        // Ticking or unticking the custom item does not refresh the results yet; that waits for
        // CommitMenu. The rule published by SyncControls carries the editing flag, which keeps the
        // range out of matching until then.
        m_bDateEditing = m_bMenuDirty = true;
        SyncControls();
    } else if (mask == &m_state.m_nSizeMask && bit == kFilterSizeCustom) {
        m_bSizeEditing = m_bMenuDirty = true;
        SyncControls();
    } else {
        SyncControls();
        NotifyChanged();
    }
    return true;
}

bool ScanFilterSettingPage::OnResetIconClick(EventArgs* e) {
    e->handled = 1;
    e->bubbleUp = false;
    bool changed = false;
    if (e->sender == m_pTypeReset) {
        changed = m_state.m_nTypeMask != 0;
        m_state.m_nTypeMask = 0;
    } else if (e->sender == m_pDateReset) {
        // Evaluated before the fields are cleared. A pending edit counts too: with the custom item
        // just unticked the mask may be 0 while the last committed range is still stored.
        changed = m_state.m_nDateMask != 0 || m_state.m_bCustomDate || m_bDateEditing;
        m_state.m_nDateMask = 0;
        m_state.m_bCustomDate = false;
        m_state.m_nDateFrom = m_state.m_nDateTo = 0;
        m_bDateEditing = false;
        if (changed) m_bMenuDirty = false;
    } else if (e->sender == m_pSizeReset) {
        // Taken before the edits are emptied: a notification from that could set m_bSizeEditing
        // and make a reset of nothing look like a change.
        changed = m_state.m_nSizeMask != 0 || m_state.m_bCustomSize || m_bSizeEditing;
        if (m_pMinSizeEdit) m_pMinSizeEdit->SetWindowText(L"");
        if (m_pMaxSizeEdit) m_pMaxSizeEdit->SetWindowText(L"");
        m_state.m_nSizeMask = 0;
        m_state.m_bCustomSize = false;
        m_state.m_nMinSize = m_state.m_nMaxSize = 0;
        m_bSizeEditing = false;
        if (changed) m_bMenuDirty = false;
    }
    if (changed) {
        SyncControls();
        NotifyChanged();
    }
    return true;
}

bool ScanFilterSettingPage::OnDatePickerEvent(EventArgs*) {
    // Picker events count only while the custom item is ticked. Publishing the editing flag
    // suspends the committed range until the menu closes; m_changed is not called in between.
    if (m_state.m_nDateMask & kFilterDateCustom) {
        m_bDateEditing = m_bMenuDirty = true;
        Publish();
    }
    return false;
}

bool ScanFilterSettingPage::HasCustomSizeText() const {
    return HasText(m_pMinSizeEdit) || HasText(m_pMaxSizeEdit);
}

void ScanFilterSettingPage::MarkSizeEditing(bool clearBitWithoutText) {
    m_bSizeEditing = m_bMenuDirty = true;
    // Text in either edit ticks the custom item by itself. Without text the tick goes only when
    // typing emptied the edits; a unit change or a step leaves it as it was.
    if (HasCustomSizeText())
        m_state.m_nSizeMask |= kFilterSizeCustom;
    else if (clearBitWithoutText)
        m_state.m_nSizeMask &= ~kFilterSizeCustom;
    SyncControls();
}

bool ScanFilterSettingPage::OnSizeEditNotify(EventArgs* e) {
    const int code = static_cast<EventRENotify*>(e)->iNotify;
    if (code == 0x200 || code == 0x300) MarkSizeEditing(true);
    return false;
}

bool ScanFilterSettingPage::OnSizeUnitChange(EventArgs*) {
    MarkSizeEditing(false);
    return false;
}

bool ScanFilterSettingPage::OnSizeStepClick(EventArgs* e) {
    e->handled = 1;
    e->bubbleUp = false;
    // The step buttons are looked up inside their edit in Init, and the edit is reached again as
    // the button's parent.
    StepSizeEdit(e->sender->GetParent(), e->sender->GetName() == L"btn_edit_up" ? 1 : -1);
    MarkSizeEditing(false);
    return true;
}

bool ScanFilterSettingPage::CommitMenu(SWindow* menu) {
    if (!m_bMenuDirty) return false;
    // Cleared first, so a second commit of the same menu does nothing. The result tells the caller
    // whether to call NotifyChanged.
    m_bMenuDirty = false;
    bool changed = false;
    switch (KindOf(menu)) {
        case MenuKind::Date:
            changed = CommitCustomDate();
            break;
        case MenuKind::Size:
            changed = CommitCustomSize();
            break;
        default:
            break;
    }
    // Needed even when nothing changed: picking the same days again returns false, yet the last
    // published rule still has dateEditing set and would keep the range suspended.
    Publish();
    return changed;
}

bool ScanFilterSettingPage::CommitCustomDate() {
    if (!(m_state.m_nDateMask & kFilterDateCustom)) {
        // With the custom item unticked the pickers are not read. Dropping the committed flag is
        // enough to disable the range, whatever its bounds hold.
        const bool changed = m_bDateEditing || m_state.m_bCustomDate;
        m_bDateEditing = m_state.m_bCustomDate = false;
        return changed;
    }
    auto* start = dynamic_cast<MySDateTimePicker*>(m_pDateStart);
    auto* end = dynamic_cast<MySDateTimePicker*>(m_pDateEnd);
    if (!start || !end) return false;
    SYSTEMTIME first, last;
    start->GetTime(first);
    end->GetTime(last);
    uint32_t from = 0, to = 0;
    CustomDateRange(first, last, from, to);
    const State before = m_state;
    m_state.m_nDateFrom = from;
    m_state.m_nDateTo = to;
    // A day that DateToTime32 cannot convert gives 0; the item then stays ticked but its range
    // does not apply.
    m_state.m_bCustomDate = from != 0 && to != 0;
    m_bDateEditing = false;
    // The tick was already stored by the click, so a difference here comes from the bounds or the
    // committed flag.
    return m_state != before;
}

bool ScanFilterSettingPage::CommitCustomSize() {
    if (!m_pMinSizeEdit || !m_pMaxSizeEdit) return false;
    const bool hasMin = HasText(m_pMinSizeEdit), hasMax = HasText(m_pMaxSizeEdit);
    const bool hasText = hasMin || hasMax;
    const State before = m_state;
    const bool wasEditing = m_bSizeEditing;
    uint64_t low = 0, high = 0;
    // Unlike the date range, the text decides and not the tick: any text sets the custom bit
    // below, two empty edits clear it. A minimum of "5" in MB with an empty maximum gives
    // 5,242,880 bytes up to the largest size.
    if (hasText) {
        const uint64_t minBytes =
            SizeTextToBytes(m_pMinSizeEdit->GetWindowText(true), GetSizeUnitMultiplier(m_pMinSizeUnit));
        const uint64_t maxBytes =
            SizeTextToBytes(m_pMaxSizeEdit->GetWindowText(true), GetSizeUnitMultiplier(m_pMaxSizeUnit));
        CustomSizeRange(hasMin, minBytes, hasMax, maxBytes, low, high);
    }
    m_state.m_nMinSize = low;
    m_state.m_nMaxSize = high;
    m_state.m_bCustomSize = hasText;
    if (hasText)
        m_state.m_nSizeMask |= kFilterSizeCustom;
    else
        m_state.m_nSizeMask &= ~kFilterSizeCustom;
    m_bSizeEditing = false;
    // A pending edit counts as a change even if the bounds come out equal, as when "1" GB becomes
    // "1024" MB, both 1,073,741,824 bytes.
    return wasEditing || m_state != before;
}

void ScanFilterSettingPage::SetMenuCount(const MenuTable& menu, uint32_t bit, uint64_t count) {
    const auto entry =
        std::find_if(menu.begin(), menu.end(), [bit](const MenuEntry& e) { return e.bit == bit; });
    if (entry == menu.end()) return;
    SWindow* item = FindChild(entry->item);
    if (!item) return;
    item->SetWindowText(TranslateText(entry->label));
    // The number stands in a child window named after the item, such as filter_type_pic_number; an
    // item without one shows only its label.
    if (SWindow* number = Child(item, FormatWString(L"%ls_number", entry->item).c_str()))
        number->SetWindowText(FormatWString(L"%llu", static_cast<unsigned long long>(count)));
}

void ScanFilterSettingPage::ShowCounts(const FilterMenuCounts& counts) {
    // The index is the category and is turned into the menu's bit. Index 6 lies outside 0 to 5 and
    // so lands on the "other" item.
    for (FileCategory c = 0; c < counts.type.size(); ++c)
        SetMenuCount(TypeMenu(), FileCategoryToFilterBit(c), counts.type[c]);
    // In the order of FilterMenuCounts::size; a different order would put the numbers beside the
    // wrong bands.
    const uint32_t bands[] = {kFilterSizeBelow1M, kFilterSize1MTo512M, kFilterSize512MTo1G,
                              kFilterSizeFrom1G};
    for (size_t i = 0; i < counts.size.size(); ++i) SetMenuCount(SizeMenu(), bands[i], counts.size[i]);
    SetMenuCount(DateMenu(), kFilterDateAll, counts.dateAll);
    SetMenuCount(DateMenu(), kFilterDate7, counts.date7);
    SetMenuCount(DateMenu(), kFilterDate30, counts.date30);
    SetMenuCount(DateMenu(), kFilterDateCustom, counts.dateCustom);
}

void ScanFilterSettingPage::UpdateCollectedCounts(const ScanEngine& engine) {
    ShowCounts(CollectedMenuCounts(engine, m_collectorIds));
}

void ScanFilterSettingPage::UpdateCountsFromNodes(
    const std::function<void(const std::function<void(const NodeBrief&)>&)>& enumerate) {
    // Forced lost-only is merged with the user's own choice, and the time is read once so that all
    // nodes are measured against the same moment.
    FilterFacetCounter counter(m_state, m_state.m_bLostOnly || m_bForceLostOnly, std::time(nullptr));
    // The callback refers to the local counter, so `enumerate` must finish its calls before it
    // returns and must not keep the callback.
    enumerate([&counter](const NodeBrief& node) { counter.Count(node); });
    ShowCounts(counter.Counts());
}
