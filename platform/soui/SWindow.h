// SWindow: the windowless control. A tree of them lives in a host window; each has a name and id, a
// rectangle in the host's client coordinates, a style (padding, margin, colours, font, skins, text
// format), layout parameters, states, events, timers and a message map of its own.
#pragma once

#include <map>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "soui/SEvents.h"
#include "soui/SRender.h"
#include "soui/SSkin.h"
#include "win/DragDrop.h"

class QTimer;

namespace SOUI {

class SWindow;
class IToolTip;

// Attribute results.
enum : int { S_OK = 0, S_FALSE = 1, E_FAIL = -1 };

// Window states (the skin state follows them: 0 normal, 1 hover, 2 pushed or checked, 3 disabled).
enum : unsigned {
    WndState_Normal = 0,
    WndState_Hover = 1,
    WndState_PushDown = 2,
    WndState_Check = 4,
    WndState_Invisible = 8,
    WndState_Disable = 16,
};

// What a control answers to OnGetDlgCode: the keys it handles itself instead of the host's navigation.
enum : UINT {
    SC_WANTARROWS = 0x0001,
    SC_WANTTAB = 0x0002,
    SC_WANTRETURN = 0x0004,
    SC_WANTCHARS = 0x0008,
    SC_WANTALLKEYS = 0xFFFF,
    SC_WANTSYSKEY = 0x80000000,
};

// A per-frame callback of a host window (animations): OnNextFrame runs about every 10 ms while the
// handler is registered with the host (ISwndContainer::RegisterTimelineHandler).
class ITimelineHandler {
public:
    virtual ~ITimelineHandler() = default;
    virtual void OnNextFrame() = 0;
};

// Window-level messages of the toolkit (sent to controls, never to native windows).
enum : UINT {
    UM_SETSCALE = 2024,     // wParam = scale in percent
    UM_SETLANGUAGE = 2025,  // the language changed
    UM_SETCOLORIZE = 2026,  // wParam = colour
    UM_SWNDTIMER = 6456,    // a control's timer; wParam = timer id
};

// What a window tree needs from the host it lives in.
class ISwndContainer {
public:
    virtual ~ISwndContainer() = default;
    virtual HWND GetHostHwnd() = 0;
    virtual SWindow* GetCapture() = 0;
    virtual SWindow* SetCapture(SWindow* w) = 0;
    virtual void ReleaseCapture(SWindow* w) = 0;
    virtual SWindow* GetFocus() = 0;
    virtual void SetFocus(SWindow* w) = 0;
    virtual void OnInvalidate(const CRect& rect) = 0;
    virtual void OnRelayoutRequested() = 0;
    virtual void OnWindowGone(SWindow* w) = 0;  // forget hover, capture and focus of a dying window
    // A window is hidden: what in it showed the pointer over it hears that the pointer left, and the
    // rest is forgotten as for a dying window.
    virtual void OnWindowHidden(SWindow* w) { OnWindowGone(w); }
    virtual bool OnFireEvent(EventArgs& e) = 0;
    virtual SStringW GetTranslatorContext() = 0;
    // Whether the focused control shows its focus (after keyboard navigation, not after a click).
    virtual bool IsFocusCueShown() { return false; }
    // Drop targets of controls: data dragged over a control goes to its target, or to the nearest
    // parent's that has one. A control keeps one target; it is forgotten when the control leaves.
    virtual bool RegisterDragDrop(SWindow*, win::IDropTargetPtr) { return false; }
    virtual bool RevokeDragDrop(SWindow*) { return false; }
    // Per-frame callbacks; a handler is registered once.
    virtual bool RegisterTimelineHandler(ITimelineHandler*) { return false; }
    virtual bool UnregisterTimelineHandler(ITimelineHandler*) { return false; }
};

#define SOUI_CLASS_NAME(Base, tag)                      \
public:                                                 \
    static const wchar_t* GetClassName() {              \
        return tag;                                     \
    }                                                   \
    const wchar_t* GetObjectClass() const override {    \
        return tag;                                     \
    }                                                   \
    bool IsClass(const SStringW& name) const override { \
        return name == tag || Base::IsClass(name);      \
    }                                                   \
                                                        \
private:

class SWindow {
public:
    SWindow();
    virtual ~SWindow();
    SWindow(const SWindow&) = delete;
    SWindow& operator=(const SWindow&) = delete;

    static const wchar_t* GetClassName() { return L"window"; }
    virtual const wchar_t* GetObjectClass() const { return L"window"; }
    // True for the window's own tag and for every tag of its base chain.
    virtual bool IsClass(const SStringW& name) const { return name == L"window"; }

    // Tree.
    SWindow* GetParent() const { return parent_; }
    SWindow* GetRoot();
    void InsertChild(SWindow* child, int index = -1);  // takes ownership
    bool RemoveChild(SWindow* child);                  // gives ownership back to the caller
    bool DestroyChild(SWindow* child);
    void DestroyAllChildren();
    int GetChildrenCount() const { return static_cast<int>(children_.size()); }
    SWindow* GetChild(int index) const;
    SWindow* GetFirstChild() const { return GetChild(0); }
    SWindow* GetLastChild() const { return GetChild(GetChildrenCount() - 1); }
    SWindow* GetNextSibling() const;
    SWindow* GetPrevSibling() const;
    SWindow* FindChildByName(const SStringW& name, int depth = -1);
    SWindow* FindChildByID(int id, int depth = -1);
    template <class T>
    T* FindChildByName2(const SStringW& name) {
        SWindow* w = FindChildByName(name);
        return w && w->IsClass(T::GetClassName()) ? static_cast<T*>(w) : nullptr;
    }
    SWindow* GetOwner() const { return owner_ ? owner_ : parent_; }
    void SetOwner(SWindow* owner) { owner_ = owner; }
    ISwndContainer* GetContainer() const;
    void SetContainer(ISwndContainer* c) { container_ = c; }

    // Creation from XML: attributes (tag defaults, class style, then the element's own), then children.
    virtual bool InitFromXml(const pugi::xml_node& node);
    // An "include" element brings in the children of another layout resource: its `src` ("TYPE:NAME",
    // type "LAYOUT" when there is none) names a document whose root (an "include" element) holds them;
    // without `src` the element's own children are created in its place. Includes nest 8 deep at most
    // and a document never includes itself.
    virtual bool CreateChildren(const pugi::xml_node& node);
    // Builds a child from XML text (one element) and appends it as the last child.
    SWindow* CreateChildren(const SStringW& xml);

    // Attributes. Own controls handle their names first and pass the rest on. S_OK: set, laid out and
    // painted anew; S_FALSE: nothing to lay out or paint (a value the window has already, or a name it
    // keeps for others); E_FAIL: a value it refuses.
    virtual int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false);
    SStringW GetAttribute(const SStringW& name) const;
    // The style class last given by the "class" attribute.
    const SStringW& GetStyleClass() const { return cls_; }
    // The corner radii set by the "round" attribute; (0, 0) when the window is square.
    CPoint GetRound() const { return round_; }

    // Identity.
    const SStringW& GetName() const { return name_; }
    void SetName(const SStringW& name) { name_ = name; }
    int GetID() const { return id_; }
    void SetID(int id) { id_ = id; }
    std::uintptr_t GetUserData() const { return userData_; }
    void SetUserData(std::uintptr_t d) { userData_ = d; }

    // Text: stored raw, translated under the window's translation context when shown. A new text lays
    // the window out and paints it; the text it has already does nothing.
    virtual void SetWindowText(const SStringW& text);
    virtual SStringW GetWindowText(bool raw = false) const;
    SStringW GetTrCtx() const;

    // Visibility, enabled, check and the state flags.
    void SetVisible(bool visible, bool redraw = true);
    bool IsVisible(bool checkParents = false) const;
    bool IsDisplay() const { return display_; }
    void EnableWindow(bool enable, bool redraw = true);
    bool IsDisabled(bool checkParents = false) const;
    void SetCheck(bool check);
    bool IsChecked() const { return state_ & WndState_Check; }
    unsigned GetState() const { return state_; }
    unsigned ModifyState(unsigned add, unsigned remove, bool redraw = true);
    int SkinState() const;  // 0 normal, 1 hover, 2 pushed or checked, 3 disabled
    // Whether a click gives the control the focus (`focusable`).
    bool IsFocusable() const { return focusable_; }
    // Whether Tab stops at the control: where its layout says (`tabStop`), else when a click focuses it
    // or it is made for input, which a layout keeping clicks from taking the focus does not change.
    bool IsTabStop() const { return tabStop_ >= 0 ? tabStop_ == 1 : focusable_ || TakesInput(); }
    // Whether Tab stops at controls inside this window. A window its layout makes a Tab stop (a link
    // made of an icon and a text) is one control.
    virtual bool HoldsTabStops() const { return tabStop_ != 1; }
    // The keys the control wants for itself (SC_WANT*); Tab moves the focus unless SC_WANTTAB is set.
    virtual UINT OnGetDlgCode() const { return 0; }
    // Tab reaches this window's controls right after `anchor` (and the controls inside it) rather than
    // where the window lies in the tree: a menu laid over the page follows the button that opens it.
    // Null puts it back in tree order.
    void SetTabOrderAfter(SWindow* anchor) { tabAfter_ = anchor; }
    SWindow* GetTabOrderAfter() const { return tabAfter_; }
    bool IsMsgTransparent() const { return msgTransparent_; }
    bool IsFocused();
    void SetFocus();
    void KillFocus();
    SWindow* SetCapture();
    void ReleaseCapture();
    const SStringW& GetCursor() const { return cursor_; }
    // The cursor over `pt`: the `cursor` attribute, unless the control shows others over its parts.
    virtual SStringW GetCursorAt(CPoint pt) const {
        (void)pt;
        return cursor_;
    }
    const SStringW& GetToolTipText() const { return tip_; }
    void SetToolTipText(const SStringW& tip) { tip_ = tip; }
    int GetAccelKey() const { return accel_; }
    // The key a control's caption names as its mnemonic ("Yes(Y)": 'Y'), pressed alone or with Alt;
    // 0 when the control has none.
    virtual int GetMnemonicKey() const { return 0; }

    // Events.
    SEventSet* GetEventSet() { return &events_; }
    bool SubscribeEvent(int id, const Subscriber& s) { return events_.subscribeEvent(id, s); }
    virtual bool FireEvent(EventArgs& e);
    bool FireCommand();
    void SetMsgHandled(bool handled) { msgHandled_ = handled; }
    bool IsMsgHandled() const { return msgHandled_; }

    // Messages: a windowless send through the control's message map.
    LRESULT SSendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0, bool* handled = nullptr);
    virtual bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    // A mouse message on its way to a window inside this one (or to the window holding the capture
    // inside it): true keeps it from going on. Lists use this for gestures over their rows.
    virtual bool PreviewMouseMessage(UINT msg, WPARAM wp, LPARAM lp) {
        (void)msg, (void)wp, (void)lp;
        return false;
    }

    // Timers delivered as UM_SWNDTIMER with the id in wParam.
    bool SetTimer(int id, int elapseMs);
    void KillTimer(int id);

    // Geometry: rectangles in the host's client coordinates.
    CRect GetWindowRect() const { return rect_; }
    // The window rectangle less the margin (the non-client frame) and whatever else a control keeps
    // outside its client area (scroll bars).
    virtual CRect GetClientRect() const;
    CRect GetChildrenLayoutRect() const;  // the client rectangle less the padding
    // The part of the window rectangle its parents let it paint.
    CRect GetVisibleRect() const;
    // Scrolls the windows this one lies in (scroll views), the nearest first, as far as it takes to show
    // `rect`, a part of this window in host coordinates: a list calls it for the row the keys chose, the
    // host for the control Tab reached.
    void ScrollIntoView(CRect rect);
    // How much of `height` pixels of this window its parents can show at once: a list that grows with its
    // rows inside a scroll view pages by the scroll view's height.
    int GetShowableHeight(int height) const;
    // Where the keyboard focus shows: the whole window, or the part the keys act on (a list's row).
    virtual CRect GetFocusRect() const { return rect_; }
    void Move(const CRect& rect);
    void UpdateLayout();  // lays the children out in the current rectangle now
    void RequestRelayout();
    virtual CSize GetDesiredSize(int widthHint, int heightHint);
    SWindow* SwndFromPoint(CPoint pt, bool includeMsgTransparent = false);
    int GetScale() const { return scale_; }
    CRect GetPadding() const;  // in pixels at the window's scale
    CRect GetMargin() const;

    // Painting.
    void Invalidate();
    void InvalidateRect(const CRect& rect);  // a part of the window, in host client coordinates
    void PaintTree(IRenderTarget* rt);       // this window and its visible children
    IFontPtr GetFont() const;
    COLORREF GetTextColor() const;
    UINT GetTextFormat() const;
    ISkinObjPtr GetSkin() const;
    ISkinObjPtr GetNcSkin() const;
    CSize MeasureText(const SStringW& text);  // in the window's font and format (CalcWindowTextSize)

    // Layout parameters (read by the parent's layout).
    struct PosItem {
        enum Kind { kAbs, kFar, kCenter, kPrevFar, kPrevNear, kSize } kind = kAbs;
        SLayoutSize size;
    };
    struct LayoutParam {
        std::vector<PosItem> pos;
        SLayoutSize width{SLayoutSize::kWrapContent, SLayoutSize::px};
        SLayoutSize height{SLayoutSize::kWrapContent, SLayoutSize::px};
        bool widthSet = false, heightSet = false;
        float offsetX = 0, offsetY = 0;
        float weight = 0;
        SLayoutSize extend[4];  // space around the child in a box layout
        SLayoutSize minW{-1, SLayoutSize::px}, minH{-1, SLayoutSize::px};
        SLayoutSize maxW{-1, SLayoutSize::px}, maxH{-1, SLayoutSize::px};
    };
    const LayoutParam& GetLayoutParam() const { return layout_; }
    enum LayoutKind { kAnchorLayout, kHBox, kVBox };
    LayoutKind GetLayoutKind() const { return layoutKind_; }

protected:
    virtual void OnPaint(IRenderTarget* rt);
    virtual void OnNcPaint(IRenderTarget* rt);
    // Draws the keyboard focus: a frame just inside the window rectangle.
    virtual void DrawFocus(IRenderTarget* rt);
    // The focus frame just inside `rect` (a control's, or a row's of a list), in the accent's shade.
    static void DrawFocusFrame(IRenderTarget* rt, CRect rect, int scale);
    virtual void DrawText(IRenderTarget* rt, const SStringW& text, CRect rect, UINT format);
    virtual void OnLButtonDown(UINT flags, CPoint pt);
    virtual void OnLButtonUp(UINT flags, CPoint pt);
    virtual void OnLButtonDblClk(UINT flags, CPoint pt) { OnLButtonDown(flags, pt); }
    virtual void OnMouseMove(UINT, CPoint) {}
    virtual void OnMouseHover(UINT flags, CPoint pt);
    virtual void OnMouseLeave();
    // Space or Enter press a window its layout makes a Tab stop; other keys are left to the host.
    virtual void OnKeyDown(UINT key, UINT, UINT);
    // Whether the control is made for input (buttons, links, boxes, edits, lists).
    virtual bool TakesInput() const { return false; }
    virtual void OnChar(UINT, UINT, UINT) { SetMsgHandled(false); }
    virtual void OnSetFocus();
    virtual void OnKillFocus();
    virtual void OnTimer(int id) { (void)id; }
    virtual void OnScaleChanged(int scale);
    virtual void OnLanguageChanged();
    virtual void OnColorize(COLORREF color);
    virtual void OnClick() { FireCommand(); }
    virtual void OnRelayout();  // places the children in GetChildrenLayoutRect
    virtual void OnSize(CSize) {}
    // A window that scrolls its children scrolls to show `rect` (host coordinates, a part of a child) and
    // answers where it lies afterwards; other windows leave it where it is.
    virtual CRect ScrollChildIntoView(const CRect& rect) { return rect; }

    SWindow* parent_ = nullptr;
    SWindow* owner_ = nullptr;
    ISwndContainer* container_ = nullptr;
    std::vector<SWindow*> children_;

private:
    void ApplyDisabled(bool parentDisabled, bool redraw);
    // The attributes every window takes, each with its handler; null for a name they do not hold.
    struct AttributeHandler;
    static const AttributeHandler* FindAttributeHandler(const SStringW& lname);
    void ApplyClass(const SStringW& cls);
    SStringW ResolveValue(const SStringW& value) const;
    void SetScaleTree(int scale);
    // The size a child asks for in an area of availW x availH; a forced width or height (>= 0) wins.
    CSize ChildSize(SWindow* child, int availW, int availH, int forcedW = -1, int forcedH = -1);
    void LayoutAnchored(const CRect& area);
    void LayoutBox(const CRect& area, bool horizontal);
    // Narrows the fixed-size `items` of a box that declare a smaller minimum, from the last one, while the
    // flexible ones would get less than their minimum of `avail`; `used` follows `sizes`.
    static void GiveWayToFlexibleMinimums(const std::vector<SWindow*>& items, bool horizontal, int avail,
                                          std::vector<CSize>& sizes, int& used);
    // Narrows the texts sized by their content among a row's `items` by `overflow` pixels in all.
    static void ShrinkTextsToFit(const std::vector<SWindow*>& items, int overflow, std::vector<CSize>& sizes);
    CSize ContentSize(int widthHint, int heightHint);
    bool CreateChildrenOf(const pugi::xml_node& node, int includeDepth);
    int ClampW(int w) const;
    int ClampH(int h) const;

    SStringW name_, text_, cls_, tip_, cursor_, trCtx_;
    int id_ = 0;
    std::uintptr_t userData_ = 0;
    unsigned state_ = WndState_Normal;
    // Disabled by its own EnableWindow or "enable" attribute: it stays disabled when its parent is enabled.
    bool ownDisabled_ = false;
    bool visible_ = true, display_ = true, focusable_ = false, msgTransparent_ = false, clipClient_ = false;
    int tabStop_ = -1;             // -1: as the control's kind and `focusable` say
    SWindow* tabAfter_ = nullptr;  // compared only, never followed: it may be gone
    bool msgHandled_ = false;
    int accel_ = 0;
    int scale_ = 100;
    int alpha_ = 255;
    CRect rect_;
    LayoutParam layout_;
    LayoutKind layoutKind_ = kAnchorLayout;
    UINT childGravity_ = 0;  // cross-axis alignment of box children: DT_LEFT, DT_CENTER, DT_RIGHT
    SLayoutSize padding_[4], margin_[4];
    COLORREF colorText_[4] = {CR_INVALID, CR_INVALID, CR_INVALID, CR_INVALID};
    COLORREF colorBkgnd_ = CR_INVALID;
    SStringW fontDesc_;
    bool hasFont_ = false;
    UINT align_ = DT_LEFT;
    UINT valign_ = DT_TOP;
    // A text that does not fit ends in "…" unless the layout asks for clipping (dotted="0").
    bool dotted_ = true, multiLines_ = false, wordBreak_ = false, alignSet_ = false;
    SStringW skinName_, ncSkinName_;
    ISkinObjPtr ownSkin_;  // a skin set as an object rather than by name
    CPoint round_;
    std::map<SStringW, SStringW> extraAttrs_;
    SEventSet events_;
    std::map<int, std::unique_ptr<QTimer>> timers_;
    friend class SHostWnd;
};

// Parses an accelerator text ("esc", "enter", "ctrl+n", "f5") into a virtual key with modifier bits
// (0x10000 ctrl, 0x20000 shift, 0x40000 alt); 0 when it is not one.
int ParseAccelKey(const SStringW& text);
// The key a caption names as its mnemonic: a letter or digit in brackets at its end ("Yes(Y)",
// "否（N）"), as a virtual key ('Y'); 0 when it names none.
int MnemonicKeyOf(const SStringW& caption);

}  // namespace SOUI
