/*
 * Implements the base window of the widget tree: building it from XML, laying it out, painting it
 * and passing messages and events through it. A parent owns its children, and the rectangles of
 * the whole tree share one coordinate space. What belongs to the host, such as focus, capture,
 * repainting and the moment of a new layout, is reached through the nearest container up the
 * parent chain, and is skipped when there is none. Layout measures children with desired sizes and
 * then moves them, which lays out their own children in turn. Input, painting, timers and scale
 * changes arrive as messages that are dispatched to the On... handlers.
 */
#include "soui/SWindow.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cwctype>

#include "soui/SApplication.h"
#include "win/Window.h"

namespace SOUI {

// The result has the key code in the low 16 bits and the modifiers above: "Ctrl+Shift+A" gives
// 0x10000 | 0x20000 | 0x41 = 0x30041. An unknown or empty part makes the whole text invalid and
// gives 0, as do modifiers without a key. With two keys the last one counts.
int ParseAccelKey(const SStringW& text) {
    int mods = 0, key = 0;
    for (const SStringW& raw : Split(ToLower(text), L'+')) {
        const SStringW& p = raw;
        if (p == L"ctrl")
            mods |= 0x10000;
        else if (p == L"shift")
            mods |= 0x20000;
        else if (p == L"alt")
            mods |= 0x40000;
        else if (p == L"esc" || p == L"escape")
            key = win::VK_ESCAPE;
        else if (p == L"enter" || p == L"return")
            key = win::VK_RETURN;
        else if (p == L"space")
            key = win::VK_SPACE;
        else if (p == L"tab")
            key = win::VK_TAB;
        else if (p == L"del" || p == L"delete")
            key = win::VK_DELETE;
        else if (p.size() >= 2 && p[0] == L'f' && std::iswdigit(p[1]))
            key = win::VK_F1 + ParseInt(p.substr(1)) - 1;
        else if (p.size() == 1 && std::iswalnum(p[0]))
            key = std::towupper(p[0]);
        else
            return 0;
    }
    return key ? key | mods : 0;
}

// Takes the letter or digit from a bracketed ending, so "Open(O)" gives 'O' and "open(o)" the
// same. Both ASCII and full-width brackets count, but not a mixed pair. The limit of 0x7F keeps
// out letters of other scripts that iswalnum accepts.
int MnemonicKeyOf(const SStringW& caption) {
    const size_t n = caption.size();
    if (n < 3) return 0;
    const wchar_t open = caption[n - 3], key = caption[n - 2], close = caption[n - 1];
    const bool bracketed = (open == L'(' && close == L')') || (open == L'\xFF08' && close == L'\xFF09');
    if (!bracketed || key > 0x7F || !std::iswalnum(key)) return 0;
    return static_cast<int>(std::towupper(key));
}

SWindow::SWindow() = default;

// The order matters: timers go first so that none fires into a half-destroyed window, and the
// container is told while parent_ still leads to it. The window does not take itself out of its
// parent's list, so an attached window is destroyed through DestroyChild.
SWindow::~SWindow() {
    timers_.clear();
    if (ISwndContainer* c = GetContainer()) c->OnWindowGone(this);
    for (SWindow* child : children_) {
        // Cut off first, the child cannot climb from its own destructor into this dying parent.
        // The container reached through this window therefore hears only of this window, not of
        // each one inside it.
        child->parent_ = nullptr;
        delete child;
    }
}

SWindow* SWindow::GetRoot() {
    SWindow* w = this;
    while (w->parent_) w = w->parent_;
    return w;
}

// The nearest container wins. A tree that is not attached to a host gives null, which callers have
// to check.
ISwndContainer* SWindow::GetContainer() const {
    for (const SWindow* w = this; w; w = w->parent_)
        if (w->container_) return w->container_;
    return nullptr;
}

// Takes ownership of the child, removing it from an old parent first. An index that is negative or
// past the end appends. When the child moves within the same parent, the index counts the list
// after its removal.
void SWindow::InsertChild(SWindow* child, int index) {
    if (!child || child == this) return;
    if (child->parent_) child->parent_->RemoveChild(child);
    child->parent_ = this;
    if (index < 0 || index > GetChildrenCount())
        children_.push_back(child);
    else
        children_.insert(children_.begin() + index, child);
    // Set before the layout is requested, since sizes in dp are turned into pixels with each
    // window's own scale.
    if (child->scale_ != scale_) child->SetScaleTree(scale_);
    RequestRelayout();
}

// Hands ownership back to the caller. The container is told while the child is still linked, so it
// can drop focus, capture or other pointers to it before the tree changes.
bool SWindow::RemoveChild(SWindow* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return false;
    if (ISwndContainer* c = GetContainer()) c->OnWindowGone(child);
    children_.erase(it);
    child->parent_ = nullptr;
    RequestRelayout();
    return true;
}

bool SWindow::DestroyChild(SWindow* child) {
    if (!RemoveChild(child)) return false;
    delete child;
    return true;
}

void SWindow::DestroyAllChildren() {
    while (!children_.empty()) DestroyChild(children_.back());
}

SWindow* SWindow::GetChild(int index) const {
    return index >= 0 && index < GetChildrenCount() ? children_[index] : nullptr;
}

SWindow* SWindow::GetNextSibling() const {
    if (!parent_) return nullptr;
    auto& s = parent_->children_;
    auto it = std::find(s.begin(), s.end(), this);
    return (it == s.end() || it + 1 == s.end()) ? nullptr : *(it + 1);
}

SWindow* SWindow::GetPrevSibling() const {
    if (!parent_) return nullptr;
    auto& s = parent_->children_;
    auto it = std::find(s.begin(), s.end(), this);
    return (it == s.end() || it == s.begin()) ? nullptr : *(it - 1);
}

// A depth of 1 searches the direct children only; a negative depth does not run into the 0 check
// and so searches the whole subtree. A child's own subtree is searched before its next sibling.
SWindow* SWindow::FindChildByName(const SStringW& name, int depth) {
    if (depth == 0 || name.empty()) return nullptr;
    // The first match in document order.
    for (SWindow* c : children_) {
        if (c->name_ == name) return c;
        if (SWindow* f = c->FindChildByName(name, depth - 1)) return f;
    }
    return nullptr;
}

SWindow* SWindow::FindChildByID(int id, int depth) {
    if (depth == 0) return nullptr;
    for (SWindow* c : children_) {
        if (c->id_ == id) return c;
        if (SWindow* f = c->FindChildByID(id, depth - 1)) return f;
    }
    return nullptr;
}

void SWindow::ApplyClass(const SStringW& cls) {
    auto& app = SApplication::getSingleton();
    // Classes are applied from left to right, so a later one overrides an earlier one. The style's
    // `name` is skipped because it is the key of the style and would otherwise rename the window.
    for (const SStringW& one : Split(cls, L' ')) {
        if (one.empty()) continue;
        if (const pugi::xml_node* style = app.GetStyle(one))
            for (pugi::xml_attribute a : style->attributes())
                if (std::string_view(a.name()) != "name")
                    SetAttribute(Utf8ToW(a.name()), Utf8ToW(a.value()), true);
    }
}

// Attributes are applied from general to specific: class-wide defaults, then styles, then the
// element's own, each overriding the one before. Children are created last, when the window's own
// attributes are set.
bool SWindow::InitFromXml(const pugi::xml_node& node) {
    if (!node) return false;
    auto& app = SApplication::getSingleton();
    if (const pugi::xml_node* def = app.GetObjDefAttr(GetObjectClass()))
        for (pugi::xml_attribute a : def->attributes())
            SetAttribute(Utf8ToW(a.name()), Utf8ToW(a.value()), true);
    if (pugi::xml_attribute cls = node.attribute("class")) ApplyClass(Utf8ToW(cls.value()));
    for (pugi::xml_attribute a : node.attributes()) SetAttribute(Utf8ToW(a.name()), Utf8ToW(a.value()), true);
    // Text written as the element's content.
    if (!node.attribute("text")) {
        std::string inner;
        for (pugi::xml_node c : node.children())
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) inner += c.value();
        // Reached only without a `text` attribute; even an empty one keeps the element's content
        // from being used. Text and CDATA pieces between child elements are joined before
        // trimming.
        SStringW t = Trim(Utf8ToW(inner));
        if (!t.empty()) text_ = ResolveValue(t);
    }
    // An id set by an attribute is kept; otherwise the name supplies one, so that a window with
    // only a name can be found by id too.
    if (id_ == 0 && !name_.empty()) id_ = app.Name2ID(name_);
    return CreateChildren(node);
}

namespace {
constexpr int kMaxIncludeDepth = 8;
// The include depth starts again at 0 for the children of each created window, so the depth limit
// alone would not end a layout that includes itself from inside a window. This list does, because
// it stays filled while nested windows are built.
std::vector<SStringW> g_including;  // the documents being included, outermost first (UI thread)
}  // namespace

bool SWindow::CreateChildren(const pugi::xml_node& node) {
    return CreateChildrenOf(node, 0);
}

bool SWindow::CreateChildrenOf(const pugi::xml_node& node, int includeDepth) {
    auto& app = SApplication::getSingleton();
    for (pugi::xml_node c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        if (std::string_view(c.name()) == "include") {
            if (includeDepth >= kMaxIncludeDepth) continue;
            SStringW src = Trim(Utf8ToW(c.attribute("src").as_string()));
            // An include without `src` acts as a plain group: its children are created in place,
            // as children of this window.
            if (src.empty()) {
                CreateChildrenOf(c, includeDepth + 1);
                continue;
            }
            SStringW type, name;
            if (!SplitResId(src, &type, &name, L"LAYOUT")) continue;
            // Lower case makes the test for a repeated document independent of how its name is
            // written.
            SStringW key = ToLower(type) + L":" + ToLower(name);
            if (std::find(g_including.begin(), g_including.end(), key) != g_including.end()) continue;
            pugi::xml_document doc;
            if (!app.LoadXmlDocByName(doc, type + L":" + name)) continue;
            pugi::xml_node root = doc.child("include");
            // The root only wraps the content: its children are added to this window and no window
            // is made for the root itself.
            if (!root) root = doc.first_child();
            g_including.push_back(key);
            CreateChildrenOf(root, includeDepth + 1);
            g_including.pop_back();
            continue;
        }
        SWindow* child = app.CreateWindowByName(Utf8ToW(c.name()));
        if (!child) continue;  // elements that are not windows belong to the control (templates, items)
        // Inserted before its attributes are read, so that the child already has its parent,
        // container and scale while it initialises and creates its own children.
        InsertChild(child);
        child->InitFromXml(c);
    }
    return true;
}

// Creates one window from the first node of the text and returns it. The new window belongs to
// this one; null means the text did not parse or its element names no window class.
SWindow* SWindow::CreateChildren(const SStringW& xml) {
    pugi::xml_document doc;
    std::string utf8 = WToUtf8(xml);
    if (!doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8)) return nullptr;
    pugi::xml_node e = doc.first_child();
    SWindow* child = SApplication::getSingleton().CreateWindowByName(Utf8ToW(e.name()));
    if (!child) return nullptr;
    InsertChild(child);
    child->InitFromXml(e);
    return child;
}

void SWindow::SetWindowText(const SStringW& text) {
    // The same text again changes nothing on screen: a page that re-sets its texts on a timer must not
    // lay out and paint the window each time.
    if (text == text_) return;
    text_ = text;
    RequestRelayout();
    Invalidate();
}

SStringW SWindow::GetTrCtx() const {
    for (const SWindow* w = this; w; w = w->parent_)
        if (!w->trCtx_.empty()) return w->trCtx_;
    if (ISwndContainer* c = GetContainer()) return c->GetTranslatorContext();
    return SStringW();
}

// The stored text stays untranslated and is looked up on each call, so a language change needs no
// new texts, only a new layout and painting.
SStringW SWindow::GetWindowText(bool raw) const {
    if (raw || text_.empty()) return text_;
    return SApplication::getSingleton().tr(text_, GetTrCtx());
}

void SWindow::SetVisible(bool visible, bool redraw) {
    if (visible_ == visible) return;
    visible_ = visible;
    if (!visible)
        if (ISwndContainer* c = GetContainer()) c->OnWindowHidden(this);
    EventArgs e(EVT_VISIBLECHANGED, this);
    FireEvent(e);
    // The window and everything inside it hear whether they are shown now (parents included), so
    // that controls with something outside the tree (real windows, animations) can follow.
    std::vector<SWindow*> todo{this};
    // Walks the subtree with a list instead of recursion. A window that is hidden itself, or
    // inside a hidden one, gets 0 even when this window is being shown. The list holds plain
    // pointers, so a handler of this message must not destroy windows of the subtree.
    while (!todo.empty()) {
        SWindow* w = todo.back();
        todo.pop_back();
        w->SSendMessage(win::WM_SHOWWINDOW, w->IsVisible(true) ? 1 : 0);
        for (SWindow* c : w->children_) todo.push_back(c);
    }
    RequestRelayout();
    if (redraw) Invalidate();
}

bool SWindow::IsVisible(bool checkParents) const {
    if (!checkParents) return visible_;
    for (const SWindow* w = this; w; w = w->parent_)
        if (!w->visible_) return false;
    return true;
}

void SWindow::EnableWindow(bool enable, bool redraw) {
    // The window's own wish is kept apart from the effective state bit. A button disabled by
    // itself inside a disabled panel stays disabled when the panel is enabled again, and one
    // enabled inside a disabled panel waits for the panel.
    ownDisabled_ = !enable;
    ApplyDisabled(parent_ && (parent_->state_ & WndState_Disable), redraw);
}

void SWindow::ApplyDisabled(bool parentDisabled, bool redraw) {
    const bool disabled = ownDisabled_ || parentDisabled;
    ModifyState(disabled ? unsigned(WndState_Disable) : 0u, disabled ? 0u : unsigned(WndState_Disable),
                redraw);
    // Writes the effective state down the whole subtree, which is why EnableWindow needs to look
    // only at its direct parent.
    for (SWindow* c : children_) c->ApplyDisabled(disabled, redraw);
}

bool SWindow::IsDisabled(bool checkParents) const {
    if (!checkParents) return state_ & WndState_Disable;
    for (const SWindow* w = this; w; w = w->parent_)
        if (w->state_ & WndState_Disable) return true;
    return false;
}

void SWindow::SetCheck(bool check) {
    ModifyState(check ? unsigned(WndState_Check) : 0u, check ? 0u : unsigned(WndState_Check));
}

// Bits are removed before others are added, so a bit in both sets ends up set. The event and the
// repaint come only when the value changed, which makes repeated calls cheap. Returns the state
// before the call.
unsigned SWindow::ModifyState(unsigned add, unsigned remove, bool redraw) {
    unsigned old = state_;
    state_ = (state_ & ~remove) | add;
    if (old != state_) {
        EventSwndStateChanged e(this, old, state_);
        FireEvent(e);
        if (redraw) Invalidate();
    }
    return old;
}

// The numbers are the skins' state order: normal, hover, pushed, disabled. Disabled wins over
// everything, and a checked window looks pushed even while hovered.
int SWindow::SkinState() const {
    if (state_ & WndState_Disable) return 3;
    if (state_ & (WndState_PushDown | WndState_Check)) return 2;
    if (state_ & WndState_Hover) return 1;
    return 0;
}

bool SWindow::IsFocused() {
    ISwndContainer* c = GetContainer();
    return c && c->GetFocus() == this;
}

void SWindow::SetFocus() {
    if (ISwndContainer* c = GetContainer()) c->SetFocus(this);
}

// Tests for the focus first, so that a window cannot take the focus away from another one. A true
// result also proves that there is a container.
void SWindow::KillFocus() {
    if (IsFocused()) GetContainer()->SetFocus(nullptr);
}

SWindow* SWindow::SetCapture() {
    ISwndContainer* c = GetContainer();
    return c ? c->SetCapture(this) : nullptr;
}

void SWindow::ReleaseCapture() {
    if (ISwndContainer* c = GetContainer()) c->ReleaseCapture(this);
}

bool SWindow::FireEvent(EventArgs& e) {
    if (events_.IsMuted()) return false;
    if (!e.sender) e.sender = this;
    // Only the sender's own id and name are filled in; an event sent on for another window keeps
    // what it has.
    if (e.sender == this) {
        e.idFrom = id_;
        e.nameFrom = name_;
    }
    // Owners get the event through their event sets and not through this method, so the
    // container's hook runs once and not once per owner. The loop tests bubbleUp again before each
    // owner, so a handler can stop the event on its way.
    events_.FireEvent(e);
    // Up the owner chain, then to the host's event hook.
    for (SWindow* o = GetOwner(); o && e.bubbleUp; o = o->GetOwner()) o->events_.FireEvent(e);
    if (e.bubbleUp)
        if (ISwndContainer* c = GetContainer()) c->OnFireEvent(e);
    return e.handled > 0;
}

bool SWindow::FireCommand() {
    EventCmd e(this);
    return FireEvent(e);
}

LRESULT SWindow::SSendMessage(UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
    // The flag is a member, so a handler that sends another message to this same window would
    // overwrite it. Saving and restoring it keeps the outer message's answer intact.
    bool saved = msgHandled_;
    msgHandled_ = false;
    LRESULT result = 0;
    bool done = ProcessSwndMessage(msg, wp, lp, result);
    if (handled) *handled = done;
    msgHandled_ = saved;
    return result;
}

bool SWindow::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    using namespace win;
    CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    // Set before the dispatch, so a handler counts as having handled the message unless it calls
    // SetMsgHandled(false), as OnKeyDown does for keys it leaves to others.
    msgHandled_ = true;
    result = 0;
    switch (msg) {
        // For both paint messages wp carries the render target's address, so they have to come
        // from PaintTree or a sender that does the same.
        case WM_PAINT:
            OnPaint(reinterpret_cast<IRenderTarget*>(wp));
            break;
        case WM_NCPAINT:
            OnNcPaint(reinterpret_cast<IRenderTarget*>(wp));
            break;
        case WM_LBUTTONDOWN:
            OnLButtonDown(static_cast<UINT>(wp), pt);
            break;
        case WM_LBUTTONUP:
            OnLButtonUp(static_cast<UINT>(wp), pt);
            break;
        case WM_LBUTTONDBLCLK:
            OnLButtonDblClk(static_cast<UINT>(wp), pt);
            break;
        case WM_MOUSEMOVE:
            OnMouseMove(static_cast<UINT>(wp), pt);
            break;
        case WM_MOUSEHOVER:
            OnMouseHover(static_cast<UINT>(wp), pt);
            break;
        case WM_MOUSELEAVE:
            OnMouseLeave();
            break;
        case WM_KEYDOWN:
            OnKeyDown(static_cast<UINT>(wp), 0, 0);
            break;
        case WM_CHAR:
            OnChar(static_cast<UINT>(wp), 0, 0);
            break;
        case WM_SETFOCUS:
            OnSetFocus();
            break;
        case WM_KILLFOCUS:
            OnKillFocus();
            break;
        case WM_TIMER:
        case UM_SWNDTIMER:
            OnTimer(static_cast<int>(wp));
            break;
        case UM_SETSCALE:
            OnScaleChanged(static_cast<int>(wp));
            break;
        case UM_SETLANGUAGE:
            OnLanguageChanged();
            break;
        default:
            msgHandled_ = false;
            break;
    }
    return msgHandled_;
}

// An id has one timer: setting it again restarts that timer with the new interval and keeps the
// single connection. The timer repeats until it is killed. Intervals below 1 ms are raised to 1.
bool SWindow::SetTimer(int id, int elapseMs) {
    auto& t = timers_[id];
    if (!t) {
        t = std::make_unique<QTimer>();
        QObject::connect(t.get(), &QTimer::timeout, [this, id] { SSendMessage(UM_SWNDTIMER, id); });
    }
    t->start(std::max(elapseMs, 1));
    return true;
}

void SWindow::KillTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // Stopped at once, so no further tick arrives before the event loop deletes the timer.
    it->second->stop();
    it->second.release()->deleteLater();  // the timer may be delivering right now
    timers_.erase(it);
}

CRect SWindow::GetPadding() const {
    return CRect(padding_[0].ToPixel(scale_), padding_[1].ToPixel(scale_), padding_[2].ToPixel(scale_),
                 padding_[3].ToPixel(scale_));
}

CRect SWindow::GetMargin() const {
    return CRect(margin_[0].ToPixel(scale_), margin_[1].ToPixel(scale_), margin_[2].ToPixel(scale_),
                 margin_[3].ToPixel(scale_));
}

CRect SWindow::GetClientRect() const {
    CRect r = rect_;
    r.DeflateRect(GetMargin());
    // Margins wider than the window leave an empty rectangle, not an inverted one: from 0 to 10
    // with margins of 8 each gives left 8 and right 2, and right is raised to 8.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

CRect SWindow::GetChildrenLayoutRect() const {
    CRect r = GetClientRect();
    r.DeflateRect(GetPadding());
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// The area is invalidated before and after, so both the old and the new place are repainted. The
// layout runs even when the size is unchanged, because the children's rectangles do not follow
// their parent by themselves. Size handlers run last and find the children already placed.
void SWindow::Move(const CRect& rect) {
    bool sized = rect.Width() != rect_.Width() || rect.Height() != rect_.Height();
    Invalidate();
    rect_ = rect;
    UpdateLayout();
    Invalidate();
    if (sized) {
        OnSize(rect.Size());
        EventSwndSize e(this, rect.Size());
        FireEvent(e);
    }
}

void SWindow::UpdateLayout() {
    OnRelayout();
}

// Only asks the container for a layout, which decides when to run it; UpdateLayout does it at
// once. Outside a hosted tree nothing happens.
void SWindow::RequestRelayout() {
    if (ISwndContainer* c = GetContainer()) c->OnRelayoutRequested();
}

void SWindow::OnRelayout() {
    CRect area = GetChildrenLayoutRect();
    if (layoutKind_ == kAnchorLayout)
        LayoutAnchored(area);
    else
        LayoutBox(area, layoutKind_ == kHBox);
}

// A negative limit means none. The minimum is applied after the maximum and so wins a conflict: at
// most 50 and at least 80 gives 80. The result is not below 0.
int SWindow::ClampW(int w) const {
    if (layout_.maxW.value >= 0) w = std::min(w, layout_.maxW.ToPixel(scale_));
    if (layout_.minW.value >= 0) w = std::max(w, layout_.minW.ToPixel(scale_));
    return std::max(w, 0);
}

int SWindow::ClampH(int h) const {
    if (layout_.maxH.value >= 0) h = std::min(h, layout_.maxH.ToPixel(scale_));
    if (layout_.minH.value >= 0) h = std::max(h, layout_.minH.ToPixel(scale_));
    return std::max(h, 0);
}

// Fixed, match parent or the child's content.
CSize SWindow::ChildSize(SWindow* child, int availW, int availH, int forcedW, int forcedH) {
    const LayoutParam& lp = child->layout_;
    int w = forcedW, h = forcedH;
    // A negative forced size means "not given". A given one replaces the layout attribute but is
    // still held to the child's limits at the end.
    if (w < 0) {
        if (lp.width.IsMatchParent())
            w = availW;
        else if (!lp.width.IsWrapContent())
            w = lp.width.ToPixel(child->scale_);
    }
    if (h < 0) {
        if (lp.height.IsMatchParent())
            h = availH;
        else if (!lp.height.IsWrapContent())
            h = lp.height.ToPixel(child->scale_);
    }
    if (w < 0 || h < 0) {
        // A side already known is passed on as the hint, so that wrapping text is measured at the
        // width it will have.
        CSize want = child->GetDesiredSize(w < 0 ? availW : w, h < 0 ? availH : h);
        if (w < 0) w = want.cx;
        if (h < 0) h = want.cy;
    }
    return CSize(child->ClampW(w), child->ClampH(h));
}

void SWindow::LayoutAnchored(const CRect& area) {
    // It starts as an empty rectangle at the area's corner, so the first child's positions
    // relative to a sibling count from there.
    CRect prev(area.left, area.top, area.left, area.top);  // the previous sibling's rectangle
    for (SWindow* child : children_) {
        // A hidden child is left out unless display_ is set, in which case it keeps its place and
        // still serves as the previous sibling.
        if (!child->visible_ && !child->display_) continue;
        const LayoutParam& lp = child->layout_;
        int sc = child->scale_;
        // Turns one position into a coordinate. A value from the far edge counts inwards: in an
        // area from 0 to 200, 10 from the far edge is 190. kSize counts from the child's own near
        // edge, which is why left and top are computed before right and bottom.
        auto coord = [&](const PosItem& item, bool horizontal, int ownStart) {
            int v = item.size.ToPixel(sc);
            int lo = horizontal ? area.left : area.top, hi = horizontal ? area.right : area.bottom;
            switch (item.kind) {
                case PosItem::kFar:
                    return hi - v;
                case PosItem::kCenter:
                    return (lo + hi) / 2 + v;
                case PosItem::kPrevFar:
                    return (horizontal ? prev.right : prev.bottom) + v;
                case PosItem::kPrevNear:
                    return (horizontal ? prev.left : prev.top) + v;
                case PosItem::kSize:
                    return ownStart + v;
                default:
                    return lo + v;
            }
        };
        CRect r;
        if (lp.pos.size() >= 4) {
            r.left = coord(lp.pos[0], true, 0);
            r.top = coord(lp.pos[1], false, 0);
            r.right = coord(lp.pos[2], true, r.left);
            r.bottom = coord(lp.pos[3], false, r.top);
            // A fixed width beats the third position: left 10 and width 50 end at 60 wherever the
            // right edge was put. The limits that follow also move only the right and bottom
            // edges.
            if (lp.widthSet && !lp.width.IsSpecial()) r.right = r.left + lp.width.ToPixel(sc);
            r.right = r.left + child->ClampW(r.right - r.left);
            r.bottom = r.top + child->ClampH(r.bottom - r.top);
        } else {
            CSize sz = ChildSize(child, area.Width(), area.Height());
            if (lp.pos.size() >= 2) {
                int x = coord(lp.pos[0], true, 0), y = coord(lp.pos[1], false, 0);
                // A centred position centres the child, not its corner.
                if (lp.pos[0].kind == PosItem::kCenter) x -= sz.cx / 2;
                if (lp.pos[1].kind == PosItem::kCenter) y -= sz.cy / 2;
                r = CRect(x, y, x + sz.cx, y + sz.cy);
            } else {
                // Without at least two positions the child sits at the area's corner, independent
                // of its siblings.
                r = CRect(area.left, area.top, area.left + sz.cx, area.top + sz.cy);
            }
        }
        // Offsets are fractions of the child's own size: -0.5 moves a child 80 wide by 40 to the
        // left. The moved rectangle is what the next sibling sees as the previous one.
        int dx = static_cast<int>(std::lround(lp.offsetX * r.Width()));
        int dy = static_cast<int>(std::lround(lp.offsetY * r.Height()));
        r.OffsetRect(dx, dy);
        child->Move(r);
        prev = r;
    }
}

// Works in passes: measure the fixed children and add up the weights, take back space when it is
// short, then share out what is free and place everything in order. "Main" is the direction of the
// row or column, "cross" the other one.
void SWindow::LayoutBox(const CRect& area, bool horizontal) {
    std::vector<SWindow*> items;
    for (SWindow* c : children_)
        if (c->visible_ || c->display_) items.push_back(c);
    auto main = [&](CSize s) { return horizontal ? s.cx : s.cy; };
    int avail = horizontal ? area.Width() : area.Height();
    int cross = horizontal ? area.Height() : area.Width();
    std::vector<CSize> sizes(items.size());
    std::vector<CRect> ext(items.size());
    int used = 0;
    float weights = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        SWindow* c = items[i];
        const LayoutParam& lp = c->layout_;
        ext[i] = CRect(lp.extend[0].ToPixel(c->scale_), lp.extend[1].ToPixel(c->scale_),
                       lp.extend[2].ToPixel(c->scale_), lp.extend[3].ToPixel(c->scale_));
        int extMain = horizontal ? ext[i].left + ext[i].right : ext[i].top + ext[i].bottom;
        int extCross = horizontal ? ext[i].top + ext[i].bottom : ext[i].left + ext[i].right;
        const SLayoutSize& mainSize = horizontal ? lp.width : lp.height;
        bool flexible = lp.weight > 0 || mainSize.IsMatchParent();
        // A flexible child is measured here only for its cross size. Its main size is set to 0
        // below, so that `used` counts just its outer spacing until the free space is shared.
        CSize s = horizontal ? ChildSize(c, flexible ? 0 : avail, cross - extCross)
                             : ChildSize(c, cross - extCross, flexible ? 0 : avail);
        if (flexible) {
            weights += lp.weight > 0 ? lp.weight : 1.f;
            (horizontal ? s.cx : s.cy) = 0;
        }
        sizes[i] = s;
        used += main(s) + extMain;
    }
    // Runs before the free space is computed, because it lowers `used`. Only an overflow that
    // remains after it makes texts shrink, and only in a row.
    GiveWayToFlexibleMinimums(items, horizontal, avail, sizes, used);
    int free = std::max(avail - used, 0);
    std::vector<CSize> natural;  // the sizes before texts gave way, only when they did
    if (horizontal && used > avail) {
        natural = sizes;
        ShrinkTextsToFit(items, used - avail, sizes);
    }
    int pos = horizontal ? area.left : area.top;
    float given = 0;
    int handedOut = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        SWindow* c = items[i];
        const LayoutParam& lp = c->layout_;
        const SLayoutSize& mainSize = horizontal ? lp.width : lp.height;
        int m = main(sizes[i]);
        if (lp.weight > 0 || mainSize.IsMatchParent()) {
            // Shares of the free space; rounding goes so that the shares add up exactly.
            given += lp.weight > 0 ? lp.weight : 1.f;
            // With 100 free and three weights of 1 the running ends are 33, 67 and 100, so the
            // children get 33, 34 and 33. handedOut follows the share before clamping, so a child
            // held by its minimum or maximum does not change the shares of the others.
            int upto = weights > 0 ? static_cast<int>(std::lround(free * given / weights)) : 0;
            m = horizontal ? c->ClampW(upto - handedOut) : c->ClampH(upto - handedOut);
            handedOut = upto;
        }
        int cs = horizontal ? sizes[i].cy : sizes[i].cx;
        const SLayoutSize& crossSize = horizontal ? lp.height : lp.width;
        // Compared with the natural size, since `sizes` already holds the cut width of a shrunk
        // text and would look unchanged. A text measured at 100 and given 80 is measured again at
        // 80.
        if (crossSize.IsWrapContent() && m != main(natural.empty() ? sizes[i] : natural[i])) {
            // Content that wraps (multi-line text) needs its final width to know its height.
            int extCross = horizontal ? ext[i].top + ext[i].bottom : ext[i].left + ext[i].right;
            CSize s2 = horizontal ? ChildSize(c, m, cross - extCross, m, -1)
                                  : ChildSize(c, cross - extCross, m, -1, m);
            cs = horizontal ? s2.cy : s2.cx;
        }
        int extNear = horizontal ? ext[i].top : ext[i].left,
            extFar = horizontal ? ext[i].bottom : ext[i].right;
        int crossLo = horizontal ? area.top : area.left;
        int crossPos = crossLo + extNear;
        // The DT_ values serve for both directions: in a row, DT_RIGHT puts children at the
        // bottom. With other values they stay at the near edge.
        if (childGravity_ == DT_CENTER)
            crossPos = crossLo + extNear + (cross - extNear - extFar - cs) / 2;
        else if (childGravity_ == DT_RIGHT)
            crossPos = crossLo + cross - extFar - cs;
        pos += horizontal ? ext[i].left : ext[i].top;
        CRect r = horizontal ? CRect(pos, crossPos, pos + m, crossPos + cs)
                             : CRect(crossPos, pos, crossPos + cs, pos + m);
        c->Move(r);
        pos += m + (horizontal ? ext[i].right : ext[i].bottom);
    }
}

void SWindow::GiveWayToFlexibleMinimums(const std::vector<SWindow*>& items, bool horizontal, int avail,
                                        std::vector<CSize>& sizes, int& used) {
    // As a splitter's fixed panes give way to its filling ones: when the children that share the free
    // space would get less than their minimum, children of a fixed size with a smaller minimum give way,
    // from the last one, down to it.
    auto flexible = [&](const SWindow* c) {
        const SLayoutSize& size = horizontal ? c->layout_.width : c->layout_.height;
        return c->layout_.weight > 0 || size.IsMatchParent();
    };
    // The shortage once each flexible child has its minimum. With 300 available, a fixed child of
    // 250 whose minimum is 100 and a flexible one that needs 120, it is 250 - 300 + 120 = 70; the
    // fixed child goes down to 180 and leaves exactly 120.
    int need = used - avail;
    for (const SWindow* c : items)
        if (flexible(c)) need += horizontal ? c->ClampW(0) : c->ClampH(0);
    for (size_t i = items.size(); i-- > 0 && need > 0;) {
        const SWindow* c = items[i];
        const SLayoutSize& size = horizontal ? c->layout_.width : c->layout_.height;
        const SLayoutSize& least = horizontal ? c->layout_.minW : c->layout_.minH;
        // Children without a minimum keep their size, because an unset minimum is negative and
        // gives no point to shrink to. Those sized by their content are left to ShrinkTextsToFit.
        if (flexible(c) || size.IsSpecial() || least.value < 0) continue;
        int& length = horizontal ? sizes[i].cx : sizes[i].cy;
        const int give = std::min(need, length - least.ToPixel(c->scale_));
        if (give <= 0) continue;
        length -= give;
        used -= give;
        need -= give;
    }
}

void SWindow::ShrinkTextsToFit(const std::vector<SWindow*>& items, int overflow, std::vector<CSize>& sizes) {
    // Only texts sized by their content give way: each by its part of their summed width, so that a row
    // of a check box, a header text and a sort arrow keeps the box and the arrow and cuts the text (which
    // then ends in an ellipsis) instead of pushing the arrow out of the row.
    int total = 0;
    // The second loop changes an entry only after testing it, so both loops pick the same children
    // and the shares match the total.
    auto shrinks = [&](size_t i) {
        return items[i]->layout_.width.IsWrapContent() && items[i]->layout_.weight <= 0 &&
               !items[i]->GetWindowText().empty() && sizes[i].cx > 0;
    };
    for (size_t i = 0; i < items.size(); ++i)
        if (shrinks(i)) total += sizes[i].cx;
    if (total == 0) return;
    const int cut = std::min(overflow, total);
    int seen = 0, takenSoFar = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!shrinks(i)) continue;
        // Running shares rounded from the start, so that the cuts add up to `cut` exactly.
        seen += sizes[i].cx;
        // With 30 to cut from widths 100 and 50 the running cuts are 20 and 30, which leaves 80
        // and 40. A minimum width can hold a text back; its missing part is not taken from the
        // others, so the row may still be too long.
        const int upto = static_cast<int>(std::lround(double(cut) * seen / total));
        sizes[i].cx = items[i]->ClampW(sizes[i].cx - (upto - takenSoFar));
        takenSoFar = upto;
    }
}

// The size without padding and margin. It is the largest of text, skin and children in each
// direction, not their sum, since they are drawn over one another. A width hint of 0 or less means
// that the width is not known.
CSize SWindow::ContentSize(int widthHint, int heightHint) {
    CSize content;
    SStringW text = GetWindowText();
    if (!text.empty()) {
        CRect r(0, 0, std::max(widthHint, 0), 0);
        // Serves only for measuring; nothing is drawn on it.
        IRenderTarget rt(1, 1);
        rt.SelectFont(GetFont());
        UINT fmt = GetTextFormat() | DT_CALCRECT;
        // Without a known width, words must not wrap at 0, so the text is measured with its lines
        // unbroken.
        if (widthHint <= 0) fmt &= ~DT_WORDBREAK;
        rt.DrawText(text, &r, fmt);
        content = r.Size();
    }
    if (ISkinObjPtr skin = GetSkin()) {
        CSize s = skin->GetSkinSize();
        content.cx = std::max(content.cx, s.cx), content.cy = std::max(content.cy, s.cy);
    }
    (void)heightHint;
    // The children's extent.
    if (layoutKind_ == kAnchorLayout) {
        CRect prev;
        for (SWindow* c : children_) {
            if (!c->visible_ && !c->display_) continue;
            // The available height is 0, so a child that matches its parent's height adds nothing
            // of its own; its height would otherwise depend on the result being computed here.
            CSize s = ChildSize(c, std::max(widthHint, 0), 0);
            int x = 0, y = 0;
            auto& pos = c->layout_.pos;
            if (pos.size() >= 2) {
                auto at = [&](const PosItem& p, bool h) {
                    int v = p.size.ToPixel(c->scale_);
                    if (p.kind == PosItem::kAbs) return v;
                    if (p.kind == PosItem::kPrevFar) return (h ? prev.right : prev.bottom) + v;
                    if (p.kind == PosItem::kPrevNear) return (h ? prev.left : prev.top) + v;
                    return 0;  // positions from the far edge or the centre follow the size, not make it
                };
                x = at(pos[0], true), y = at(pos[1], false);
            }
            prev = CRect(x, y, x + s.cx, y + s.cy);
            content.cx = std::max(content.cx, prev.right);
            content.cy = std::max(content.cy, prev.bottom);
        }
    } else {
        bool h = layoutKind_ == kHBox;
        int mainSum = 0, crossMax = 0, fixedMain = 0;
        float weights = 0;
        std::vector<SWindow*> flexible;
        // Adds up the outer spacing on one axis: left and right when both flags are equal, top and
        // bottom otherwise. For a row the main axis is left and right, for a column top and
        // bottom.
        auto extOf = [](SWindow* c, bool horizontal, bool mainAxis) {
            auto& e = c->layout_.extend;
            int a = horizontal == mainAxis ? e[0].ToPixel(c->scale_) + e[2].ToPixel(c->scale_)
                                           : e[1].ToPixel(c->scale_) + e[3].ToPixel(c->scale_);
            return a;
        };
        for (SWindow* c : children_) {
            if (!c->visible_ && !c->display_) continue;
            const SLayoutSize& mainSize = h ? c->layout_.width : c->layout_.height;
            if (c->layout_.weight > 0 || mainSize.IsMatchParent()) {
                flexible.push_back(c);
                weights += c->layout_.weight > 0 ? c->layout_.weight : 1.f;
                fixedMain += extOf(c, h, true);
                continue;
            }
            // In a row the width hint is 0, so each child reports its natural width; in a column
            // the children get the known width less their spacing, so that texts wrap as they will
            // when placed.
            CSize s = h ? ChildSize(c, 0, 0) : ChildSize(c, std::max(widthHint, 0) - extOf(c, h, false), 0);
            fixedMain += (h ? s.cx : s.cy) + extOf(c, h, true);
            crossMax = std::max(crossMax, (h ? s.cy : s.cx) + extOf(c, h, false));
        }
        mainSum = fixedMain;
        // Flexible children share what is left of a known width; their heights follow from it.
        int freeMain = h && widthHint > 0 ? std::max(widthHint - fixedMain, 0) : 0;
        for (SWindow* c : flexible) {
            float wgt = c->layout_.weight > 0 ? c->layout_.weight : 1.f;
            // Rounding down is enough here, as the shares only serve to find heights. LayoutBox
            // hands out the exact pixels.
            int share = weights > 0 ? static_cast<int>(freeMain * wgt / weights) : 0;
            // In a column the flexible child's height is forced to 0: it takes only space that is
            // left over and adds just its width to the wanted size.
            CSize s = h ? ChildSize(c, share, 0, share, -1)
                        : ChildSize(c, std::max(widthHint, 0) - extOf(c, h, false), 0, -1, 0);
            if (h)
                crossMax = std::max(crossMax, s.cy + extOf(c, h, false));
            else
                crossMax = std::max(crossMax, s.cx + extOf(c, h, false));
            if (h) mainSum += share;
        }
        CSize box = h ? CSize(mainSum, crossMax) : CSize(crossMax, mainSum);
        content.cx = std::max(content.cx, box.cx), content.cy = std::max(content.cy, box.cy);
    }
    return content;
}

CSize SWindow::GetDesiredSize(int widthHint, int heightHint) {
    CRect pad = GetPadding(), mar = GetMargin();
    int extraW = pad.left + pad.right + mar.left + mar.right;
    int extraH = pad.top + pad.bottom + mar.top + mar.bottom;
    // A hint of 0 or less is passed on unchanged as "not known". A positive hint smaller than
    // padding and margin becomes negative or 0 and is then treated the same way.
    CSize c = ContentSize(widthHint > 0 ? widthHint - extraW : widthHint, heightHint - extraH);
    const int w = ClampW(c.cx + extraW);
    // A text that wraps, held narrower than it would lie: its height is that of the lines it takes at the
    // width it is given.
    if (w < c.cx + extraW && (GetTextFormat() & DT_WORDBREAK) && w > extraW)
        c.cy = std::max<int>(c.cy, ContentSize(w - extraW, heightHint - extraH).cy);
    return CSize(w, ClampH(c.cy + extraH));
}

// Children are tried from last to first, the reverse of the painting order, so the topmost window
// is hit. A child outside its parent's rectangle cannot be hit. A message-transparent window is
// passed through itself, but its children still receive the point.
SWindow* SWindow::SwndFromPoint(CPoint pt, bool includeMsgTransparent) {
    if (!visible_ || !rect_.PtInRect(pt)) return nullptr;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if (SWindow* hit = (*it)->SwndFromPoint(pt, includeMsgTransparent)) return hit;
    if (msgTransparent_ && !includeMsgTransparent) return nullptr;
    return this;
}

void SWindow::Invalidate() {
    InvalidateRect(rect_);
}

void SWindow::InvalidateRect(const CRect& rect) {
    if (rect.IsEmpty()) return;
    if (ISwndContainer* c = GetContainer()) c->OnInvalidate(rect);
}

// The description comes from the nearest window that has one, but the size follows this window's
// own scale.
IFontPtr SWindow::GetFont() const {
    for (const SWindow* w = this; w; w = w->parent_)
        if (w->hasFont_) return SApplication::getSingleton().GetFont(w->fontDesc_, scale_);
    return SApplication::getSingleton().GetFont(SStringW(), scale_);
}

COLORREF SWindow::GetTextColor() const {
    int s = SkinState();
    // Pushed and hovered colours fall back to normal; the text colour is inherited from the parents.
    for (const SWindow* w = this; w; w = w->parent_) {
        // Only the window's own state colours count; from a parent just the normal colour is
        // inherited. A hovered label without colours takes its parent's normal colour even when
        // the parent has a hover colour.
        if (w->colorText_[s] != CR_INVALID && w == this) return w->colorText_[s];
        if (w->colorText_[0] != CR_INVALID) return w->colorText_[0];
    }
    return RGBA(0, 0, 0, 255);
}

// A single-line text aligned to the top is centred vertically instead, while a text that wraps
// keeps the top alignment.
UINT SWindow::GetTextFormat() const {
    UINT f = align_ | (dotted_ ? UINT(DT_END_ELLIPSIS) : 0u);
    if (multiLines_ || wordBreak_)
        f |= DT_WORDBREAK;
    else
        f |= DT_SINGLELINE | (valign_ == DT_TOP ? DT_VCENTER : valign_);
    if (multiLines_ || wordBreak_) f |= valign_;
    return f;
}

// A skin set on the window itself is returned as it is. A named one is fetched at the current
// scale on each call, so it follows scale changes.
ISkinObjPtr SWindow::GetSkin() const {
    if (ownSkin_) return ownSkin_;
    return skinName_.empty() ? nullptr : SApplication::getSingleton().GetSkin(skinName_, scale_);
}

ISkinObjPtr SWindow::GetNcSkin() const {
    return ncSkinName_.empty() ? nullptr : SApplication::getSingleton().GetSkin(ncSkinName_, scale_);
}

CSize SWindow::MeasureText(const SStringW& text) {
    IRenderTarget rt(1, 1);
    rt.SelectFont(GetFont());
    // The large box keeps a wrapping format from breaking lines at the window's width, so this
    // measures the text as it lies unwrapped, up to 10000 pixels.
    CRect r(0, 0, 10000, 10000);
    rt.DrawText(text, &r, (GetTextFormat() & ~(DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM)) | DT_CALCRECT);
    return r.Size();
}

// Paints the window, then its children in order, then its frame. Every clip and the alpha pushed
// here are popped again before returning, which the siblings painted afterwards on the same target
// depend on.
void SWindow::PaintTree(IRenderTarget* rt) {
    if (!visible_ || rect_.IsEmpty()) return;
    // When the window is outside the clip its whole subtree is skipped, which is possible because
    // children are clipped to their parent's rectangle anyway.
    if (!rt->IsRectVisible(rect_)) return;
    int oldAlpha = rt->PushAlpha(alpha_);
    bool rounded = round_.x > 0 || round_.y > 0;
    if (rounded) {
        IRegion rgn;
        CPoint r(round_.x * scale_ / 100, round_.y * scale_ / 100);
        rgn.CombineRoundRect(rect_, r, IRegion::RGN_COPY);
        rt->PushClipRegion(rgn);
    } else {
        rt->PushClipRect(rect_);
    }
    SSendMessage(win::WM_PAINT, reinterpret_cast<WPARAM>(rt));
    if (clipClient_) rt->PushClipRect(GetClientRect());
    for (SWindow* c : children_) c->PaintTree(rt);
    if (clipClient_) rt->PopClip();
    // The client clip is gone by now, because the frame lies in the margin outside the client area
    // and would be cut off completely.
    SSendMessage(win::WM_NCPAINT, reinterpret_cast<WPARAM>(rt));
    rt->PopClip();
    rt->PopAlpha(oldAlpha);
}

void SWindow::OnPaint(IRenderTarget* rt) {
    // The background covers what scroll bars take too; the text keeps to the client area.
    CRect client = SWindow::GetClientRect();
    if (colorBkgnd_ != CR_INVALID) {
        if (round_.x > 0 || round_.y > 0)
            rt->FillSolidRoundRect(client, CPoint(round_.x * scale_ / 100, round_.y * scale_ / 100),
                                   colorBkgnd_);
        else
            rt->FillSolidRect(client, colorBkgnd_);
    }
    if (ISkinObjPtr skin = GetSkin()) skin->DrawByState(rt, client, SkinState());
    SStringW text = GetWindowText();
    if (!text.empty()) {
        CRect r = GetClientRect();
        r.DeflateRect(GetPadding());
        // The old font and colour are put back afterwards, as the target is shared with the
        // windows painted next.
        IFontPtr old = rt->SelectFont(GetFont());
        COLORREF oldColor = rt->SetTextColor(GetTextColor());
        DrawText(rt, text, r, GetTextFormat());
        rt->SetTextColor(oldColor);
        rt->SelectFont(old);
    }
}

void SWindow::OnNcPaint(IRenderTarget* rt) {
    CRect m = GetMargin();
    // The frame is drawn only in the margin, so without a margin there is no place for it.
    if (m.left == 0 && m.top == 0 && m.right == 0 && m.bottom == 0) return;
    ISkinObjPtr nc = GetNcSkin();
    if (!nc) return;
    // The frame: the window rectangle with the client area cut out.
    IRegion frame;
    frame.CombineRect(rect_, IRegion::RGN_COPY);
    frame.CombineRect(GetClientRect(), IRegion::RGN_DIFF);
    rt->PushClipRegion(frame);
    nc->DrawByState(rt, rect_, SkinState());
    rt->PopClip();
}

// Cuts the rectangle down by each parent in turn; an empty result means that it lies outside one
// of them. Hidden windows are not considered here, so visibility is tested separately.
CRect SWindow::GetVisibleRect() const {
    CRect r = rect_;
    for (const SWindow* p = parent_; p; p = p->parent_)
        r = r.Intersect(p->clipClient_ ? p->GetClientRect() : p->rect_);
    return r;
}

void SWindow::ScrollIntoView(CRect rect) {
    // Each parent returns the rectangle to look for next, so nested scrolling areas are handled
    // from the inside out. An empty rectangle ends the walk.
    for (SWindow* p = parent_; p && !rect.IsEmpty(); p = p->parent_) rect = p->ScrollChildIntoView(rect);
}

int SWindow::GetShowableHeight(int height) const {
    for (const SWindow* p = parent_; p; p = p->parent_)
        height = std::min(height, (p->clipClient_ ? p->GetClientRect() : p->rect_).Height());
    return height;
}

void SWindow::DrawFocus(IRenderTarget* rt) {
    DrawFocusFrame(rt, GetFocusRect(), scale_);
}

void SWindow::DrawFocusFrame(IRenderTarget* rt, CRect r, int scale) {
    // Inside the control's own frame, as desktop buttons show it.
    int inset = std::max(1, 3 * scale / 100);
    // At scale 100 the inset is 3, which needs at least 16 pixels each way; a smaller control gets
    // an inset of 1, and one below 4 pixels gets no frame.
    if (r.Width() < 4 * inset + 4 || r.Height() < 4 * inset + 4) inset = 1;
    if (r.Width() < 4 || r.Height() < 4) return;
    r.DeflateRect(inset, inset, inset, inset);
    // A line of the accent's shade, one pixel wide at 100 %, that stands out on white and on the
    // accent's light tints.
    rt->DrawRectangle(r, SApplication::getSingleton().GetAccentShade(), std::max(1, scale / 100));
}

void SWindow::DrawText(IRenderTarget* rt, const SStringW& text, CRect rect, UINT format) {
    rt->DrawText(text, &rect, format);
}

void SWindow::OnLButtonDown(UINT, CPoint) {
    if (focusable_) SetFocus();
    // With the capture the release reaches this window even when the mouse has left it, so the
    // pushed state does not stay behind.
    SetCapture();
    ModifyState(WndState_PushDown, 0);
    EventArgs e(EVT_LBUTTONDOWN, this);
    FireEvent(e);
}

void SWindow::OnLButtonUp(UINT, CPoint pt) {
    // Read before the bit is cleared, since a release without a press here is no click. OnClick
    // runs last, when capture and state are already settled for its handlers.
    bool wasPushed = state_ & WndState_PushDown;
    ReleaseCapture();
    ModifyState(0, WndState_PushDown);
    // A press and release inside a window that has an id or a name is a click.
    if (wasPushed && rect_.PtInRect(pt) && !IsDisabled(true) && (id_ != 0 || !name_.empty())) OnClick();
}

void SWindow::OnMouseHover(UINT, CPoint) {
    ModifyState(WndState_Hover, 0);
    EventArgs e(EVT_MOUSE_HOVER, this);
    FireEvent(e);
}

void SWindow::OnMouseLeave() {
    ModifyState(0, WndState_Hover);
    EventArgs e(EVT_MOUSE_LEAVE, this);
    FireEvent(e);
}

// Space and Return act as a click only on an enabled tab stop. In other cases the key is reported
// as not handled, so that the sender can use it otherwise.
void SWindow::OnKeyDown(UINT key, UINT, UINT) {
    if (tabStop_ != 1 || (key != win::VK_SPACE && key != win::VK_RETURN) || IsDisabled(true))
        return SetMsgHandled(false);
    OnClick();
}

void SWindow::OnSetFocus() {
    EventArgs e(EVT_SETFOCUS, this);
    FireEvent(e);
    Invalidate();
}

void SWindow::OnKillFocus() {
    EventArgs e(EVT_KILLFOCUS, this);
    FireEvent(e);
    Invalidate();
}

// Sets the scale without messages, layout or painting. InsertChild uses it to bring a new subtree
// to the parent's scale; a later change goes through OnScaleChanged so that each window can react.
void SWindow::SetScaleTree(int scale) {
    scale_ = scale;
    for (SWindow* c : children_) c->SetScaleTree(scale);
}

void SWindow::OnScaleChanged(int scale) {
    // Rounded here first, so the children receive a scale that is already one of the fixed steps,
    // and named skins and fonts are then asked for at it.
    scale_ = NormalizeScale(scale);
    for (SWindow* c : children_) c->SSendMessage(UM_SETSCALE, scale_);
    RequestRelayout();
    Invalidate();
}

void SWindow::OnColorize(COLORREF color) {
    for (SWindow* c : children_) c->SSendMessage(UM_SETCOLORIZE, color);
}

void SWindow::OnLanguageChanged() {
    // Children are told before the layout is requested, so anything they refresh for the new
    // language is in place when sizes are measured again.
    for (SWindow* c : children_) c->SSendMessage(UM_SETLANGUAGE);
    RequestRelayout();
    Invalidate();
}

}  // namespace SOUI
