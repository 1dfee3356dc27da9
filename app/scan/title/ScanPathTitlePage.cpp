/*
 * Turns the controller's list of path steps into a row of clickable cells in the title window and
 * reports clicks back through callbacks. SetItems and ClearItems store the list and call Rebuild,
 * which removes the old cells, measures the room left, lets Elide drop the middle steps and
 * creates the cells from an XML template. A resize of the title and a click on a cell go through
 * PostToUiThread, so the cells are not replaced while one of their events is still being handled.
 * Init has to run before cells can appear, and Uninit cancels posted work by bumping the counter
 * in m_binding.
 */
#include "app/scan/title/ScanPathTitlePage.h"

#include <algorithm>

#include "soui/SApplication.h"
#include "task/MainThreadTask.h"
#include "text/TextConvert.h"

using namespace SOUI;

namespace {

// Rebuild finds old cells by this name, and CreateCell never sets it, so the template's cell
// element has to carry it.
constexpr const wchar_t* kCellName = L"scan_title_item";

// The first element below `node`, in document order, that is the cell template.
pugi::xml_node FindTemplateNode(const pugi::xml_node& node) {
    // Depth first: a child's whole subtree is searched before its next sibling. An empty node,
    // which tests false, means no match.
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        if (std::string(child.name()) == "template" &&
            std::string(child.attribute("name").value()) == "scan_title_item_template")
            return child;
        if (pugi::xml_node found = FindTemplateNode(child)) return found;
    }
    return {};
}

}  // namespace

ScanPathTitlePage::DisplayEntry ScanPathTitlePage::Ellipsis() {
    DisplayEntry e;
    e.item.text = L"...";
    return e;
}

// With cells of 50, an ellipsis of 20 and room for 180, five entries need 250. First, "..." and
// the last one take 120, with the last two 170, with the last three 220, so the row with the last
// two is returned.
std::vector<ScanPathTitlePage::DisplayEntry> ScanPathTitlePage::Elide(std::vector<DisplayEntry> entries,
                                                                      int room, const MeasureCells& measure) {
    if (room < 1 || entries.size() <= 2 || measure(entries) <= room) return entries;
    std::vector<DisplayEntry> best;
    for (size_t k = 1; k < entries.size(); ++k) {
        std::vector<DisplayEntry> candidate{entries.front(), Ellipsis()};
        candidate.insert(candidate.end(), entries.end() - static_cast<ptrdiff_t>(k), entries.end());
        if (measure(candidate) > room) {
            // Candidates grow with k, so once one has fitted, the first that does not ends the
            // search.
            if (!best.empty()) break;
            continue;
        }
        best = std::move(candidate);
    }
    if (!best.empty()) return best;
    std::vector<DisplayEntry> last{Ellipsis(), entries.back()};
    if (measure(last) <= room) return last;
    return {entries.back()};
}

ScanPathTitlePage::ScanPathTitlePage() = default;
ScanPathTitlePage::~ScanPathTitlePage() = default;

void ScanPathTitlePage::Init(SWindow* root) {
    CPageHandlerBase::Init(root);
    m_pTitle = FindChild(L"wnd_scan_title");
    LoadItemTemplate();
    if (SWindow* up = FindChild(L"wnd_toup"))
        up->SubscribeEvent(EVT_CMD, Subscriber(&ScanPathTitlePage::OnGoUpClick, this));
    if (m_pTitle) m_pTitle->SubscribeEvent(EVT_SIZE, Subscriber(&ScanPathTitlePage::OnTitleResize, this));
}

void ScanPathTitlePage::Uninit() {
    // Needs m_pTitle still set, since Rebuild returns at once without it and the cells would stay
    // in the window.
    ClearItems();
    if (SWindow* up = FindChild(L"wnd_toup"))
        up->GetEventSet()->unsubscribeEvent(EVT_CMD, Subscriber(&ScanPathTitlePage::OnGoUpClick, this));
    if (m_pTitle)
        m_pTitle->GetEventSet()->unsubscribeEvent(EVT_SIZE,
                                                  Subscriber(&ScanPathTitlePage::OnTitleResize, this));
    m_itemClick = nullptr;
    m_goUp = nullptr;
    m_pTitle = nullptr;
    // The Rebuild inside ClearItems has just set this flag. Left true, it would make SetItems skip
    // building after a later Init if the list were empty again.
    m_bCellsBuilt = false;
    // The node is a handle into m_layout, so it is dropped before the document is reset.
    m_template = pugi::xml_node();
    m_layout.reset();
    ++*m_binding;
    CPageHandlerBase::Uninit();
}

void ScanPathTitlePage::SetItems(std::vector<Item> items) {
    // Items given before Init are kept but not built, and the flag stays false, so setting the
    // same items again later still builds them.
    if (m_bCellsBuilt && items == m_items) return;
    m_items = std::move(items);
    Rebuild();
}

void ScanPathTitlePage::ClearItems() {
    m_items.clear();
    Rebuild();
}

bool ScanPathTitlePage::LoadItemTemplate() {
    // Parsed once per binding. CreateCell calls this too, so a load that failed in Init is tried
    // again when a cell is needed.
    if (m_template) return true;
    m_layout.reset();
    SApplication* app = SApplication::getSingletonPtr();
    if (!app || !app->LoadXmlDocByName(m_layout, L"LAYOUT:XML_SCAN_PAGE")) return false;
    m_template = FindTemplateNode(m_layout);
    return bool(m_template);
}

SWindow* ScanPathTitlePage::CreateCell(const DisplayEntry& entry, bool hasNext) {
    if (!m_pTitle || !LoadItemTemplate()) return nullptr;
    // Takes the template's first element child, passing over comments and text.
    const pugi::xml_node element =
        m_template.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
    if (!element) return nullptr;
    SWindow* cell = SApplication::getSingleton().CreateWindowByName(Utf8ToWideString(element.name()));
    if (!cell) return nullptr;
    m_pTitle->InsertChild(cell);
    cell->InitFromXml(element);
    if (SWindow* icon = cell->FindChildByName(L"img_icon")) {
        // A cell without an icon (the ellipsis) keeps no room for it.
        icon->SetAttribute(L"display", entry.item.icon.empty() ? L"0" : L"1", true);
        icon->SetVisible(!entry.item.icon.empty(), false);
        if (!entry.item.icon.empty()) icon->SetAttribute(L"skin", entry.item.icon);
    }
    if (SWindow* name = cell->FindChildByName(L"top_filename")) {
        name->SetWindowText(entry.item.text);
        // A search's cell says what was searched in the program's words: the cap that keeps one long
        // folder name from taking the bar does not cut it, only the room of the bar does.
        if (entry.item.kind == Item::kSearchRoot) {
            name->SetAttribute(L"maxWidth", L"-1");
            // With the cap lifted, the name gives up just the excess: a cell wanting 500 in a room
            // of 400 is 100 over, so a name of 430 is capped at 330px.
            const int over = cell->GetDesiredSize(-1, -1).cx - m_nRoom;
            if (m_nRoom > 0 && over > 0)
                name->SetAttribute(
                    L"maxWidth",
                    std::to_wstring(std::max(name->GetDesiredSize(-1, -1).cx - over, 0)) + L"px");
        }
    }
    if (SWindow* arrow = cell->FindChildByName(L"top_img_right")) arrow->SetVisible(hasNext, false);
    return cell;
}

// Builds each cell for real, reads its desired width and destroys it again, so the sum reflects
// actual fonts, icons and arrows. Rebuild has already checked m_pTitle.
int ScanPathTitlePage::MeasureCellsNow(const std::vector<DisplayEntry>& entries) {
    const CRect parent = m_pTitle->GetClientRect();
    int width = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        SWindow* cell = CreateCell(entries[i], i + 1 < entries.size());
        if (!cell) continue;
        width += cell->GetDesiredSize(parent.Width(), parent.Height()).cx;
        m_pTitle->DestroyChild(cell);
    }
    return width;
}

void ScanPathTitlePage::Rebuild() {
    if (!m_pTitle) return;
    // Backwards, so that destroying a child does not shift the indexes still to be visited.
    for (int i = m_pTitle->GetChildrenCount() - 1; i >= 0; --i) {
        SWindow* child = m_pTitle->GetChild(i);
        if (child->GetName() == kCellName) m_pTitle->DestroyChild(child);
    }
    if (SWindow* up = FindChild(L"wnd_toup")) up->EnableWindow(m_items.size() > 1, true);

    // Only after the old cells are gone is the last child one of the row's fixed windows. If it
    // ends at 80 and the client area at 600, the cells have 520.
    SWindow* last = m_pTitle->GetLastChild();
    const int room = m_pTitle->GetClientRect().right - (last ? last->GetWindowRect().right : 0);
    // Set before Elide, because CreateCell reads it while measuring.
    m_nRoom = room;
    std::vector<DisplayEntry> entries;
    for (size_t i = 0; i < m_items.size(); ++i) entries.push_back({m_items[i], i, true});
    entries = Elide(std::move(entries), room,
                    [this](const std::vector<DisplayEntry>& row) { return MeasureCellsNow(row); });

    for (size_t i = 0; i < entries.size(); ++i) {
        SWindow* cell = CreateCell(entries[i], i + 1 < entries.size());
        if (!cell || !entries[i].clickable) continue;
        // The ID is the position in m_items plus one, so 0 can mean no item. Five items shown as
        // first, "..." and the last two get IDs 1, 4 and 5; the ellipsis gets none.
        const int id = static_cast<int>(entries[i].index + 1);
        for (SWindow* w : {cell, cell->FindChildByName(L"img_icon"), cell->FindChildByName(L"top_filename"),
                           cell->FindChildByName(L"top_img_right")}) {
            if (!w) continue;
            // The sender may be the cell or one of its parts, so each carries the same ID.
            // OnCellClick stops the bubbling, so a part's click is not reported again by its cell.
            w->SetID(id);
            w->SubscribeEvent(EVT_CMD, Subscriber(&ScanPathTitlePage::OnCellClick, this));
        }
    }
    m_pTitle->UpdateLayout();
    m_pTitle->Invalidate();
    m_bCellsBuilt = true;
}

bool ScanPathTitlePage::OnCellClick(EventArgs* e) {
    e->handled = 1;
    e->bubbleUp = false;
    const int id = e->sender ? e->sender->GetID() : 0;
    if (!m_itemClick || id <= 0 || static_cast<size_t>(id) > m_items.size()) return true;
    // The callback gets a copy and runs once the click has been handled: it replaces the items, and
    // with them the cells, the clicked one included.
    PostToUiThread([this, item = m_items[static_cast<size_t>(id - 1)]] {
        // Checked again, since the callback may have been cleared between the click and this call.
        if (m_itemClick) m_itemClick(item);
    });
    return true;
}

bool ScanPathTitlePage::OnGoUpClick(EventArgs* e) {
    e->handled = 1;
    e->bubbleUp = false;
    if (m_goUp) {
        // Runs within the click, unlike a cell's callback. The copy keeps the function object
        // alive if the call replaces or clears m_goUp.
        const std::function<void()> callback = m_goUp;
        callback();
    }
    return true;
}

bool ScanPathTitlePage::OnTitleResize(EventArgs* e) {
    // The cells' own size changes pass up through the title window: only the title's rebuilds, or
    // each rebuild would ask for the next.
    if (e->sender != m_pTitle) return false;
    // After the layout pass that changed the size.
    PostToUiThread([this] { Rebuild(); });
    return false;
}

void ScanPathTitlePage::PostToUiThread(std::function<void()> work) {
    if (!m_task) m_task = std::make_shared<CMgrMainThreadTask>();
    // Work posted before Uninit does nothing after it.
    const std::weak_ptr<uint64_t> binding = m_binding;
    // Work captures a bare page pointer, so it runs only if the counter is unchanged: posted at 3,
    // it is dropped once Uninit has made it 4.
    const uint64_t current = *m_binding;
    m_task->PostFunction(
        [binding, current, work = std::move(work)](win::UINT, win::WPARAM, win::LPARAM) {
            // The page holds the only lasting reference to the counter, so the lock fails once the
            // page is destroyed.
            const std::shared_ptr<uint64_t> live = binding.lock();
            if (live && *live == current) work();
            return 0;
        },
        0, 0, 0, false);
}
