// Host windows: one native window (a top-level Qt window) holding a tree of windowless controls built
// from a layout resource. The host routes mouse and keys to the controls, tracks hover, capture and
// focus, lays the tree out at its scale and paints what was invalidated. Tab and Shift+Tab move the
// focus through the Tab stops in tree order. A host takes the scale of its screen unless one
// was set, and follows WM_DPICHANGED. The layout's `bigIcon` and `smallIcon` ("ICON_LOGO:32") become the
// window's icons; its `title` is the window's title, shown in the user's language as the window's texts are.
// SHostDialog adds the modal loop; SDropDownWnd is the pop-up of combo boxes and pickers.
#pragma once

#include <memory>

#include "soui/SApplication.h"
#include "soui/SDropTargetDispatcher.h"
#include "soui/SWindow.h"
#include "win/MessageLoop.h"
#include "win/Window.h"

class QImage;

namespace SOUI {

class SRootWindow : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"root")
};

class SHostWnd : public ISwndContainer {
public:
    explicit SHostWnd(const SStringW& layoutId = SStringW());
    virtual ~SHostWnd();
    SHostWnd(const SHostWnd&) = delete;
    SHostWnd& operator=(const SHostWnd&) = delete;

    // Creates the native window; a size of 0 takes the layout's size (a layout size of -1: the content's),
    // fitted to the work area of the monitor at x, y.
    HWND Create(HWND owner, win::DWORD style = win::WS_POPUP | win::WS_CLIPCHILDREN, win::DWORD exStyle = 0,
                int x = 0, int y = 0, int cx = 0, int cy = 0);
    HWND Create(HWND owner, int x, int y, int cx, int cy) {
        return Create(owner, win::WS_POPUP, 0, x, y, cx, cy);
    }
    HWND GetHwnd() const { return m_hWnd; }
    HWND GetHostHwnd() override { return m_hWnd; }
    SWindow* GetRoot() { return root_.get(); }
    SWindow* FindChildByName(const SStringW& name) { return root_->FindChildByName(name); }
    SWindow* FindChildByID(int id) { return root_->FindChildByID(id); }

    // Reads the host attributes of the layout's root element and builds the tree of its `root` child.
    virtual bool _InitFromXml(const pugi::xml_node& xmlRoot, int width, int height);
    bool InitFromLayout(const SStringW& layoutId);

    // Scale in percent; a new scale goes to the root as UM_SETSCALE and resizes the host within its work
    // area.
    int GetScale() const { return scale_; }
    void SetScale(int scale);
    // Whether the code chose the scale (SetScale), so that the screen's is not taken.
    bool IsScaleSet() const { return scaleSet_; }
    // Moves the focus to the next (or previous) visible and enabled Tab stop in tree order, round the
    // end; the focus is then drawn. False when there is none.
    bool MoveFocus(bool forward);
    // Tells every control that the language changed; the title follows too.
    void OnLanguageChanged();
    // The window's title as written (in the source language); the native window shows its translation in
    // the window's context.
    void SetTitle(const SStringW& title);
    CSize GetMinSize() const;  // the layout's minimum size at the current scale
    // The size the layout asks for at the current scale (a size of -1: the content's), before it is
    // fitted to a screen.
    CSize GetLayoutSize();
    // The work area (the screen less its panels) of the monitor nearest to the window's centre, or to `at`.
    CRect GetWorkArea() const;
    static CRect WorkAreaAt(win::POINT at);
    // A size the window may take on the work area: no larger than the work area, never smaller than the
    // layout's minimum (the smallest layout that still shows every control).
    CSize FitToWorkArea(CSize size, const CRect& workArea) const;
    bool IsTranslucent() const { return translucent_; }
    // Centres the window over `over`, or on its monitor's work area, and keeps it inside that work
    // area, its top-left corner first when it is the larger.
    void CenterWindow(HWND over = nullptr);

    // Lays the tree out now (also done before painting and input when something asked for it).
    void UpdateLayout();
    // Paints the tree into an image of the client size (the render tool and tests use it).
    QImage RenderToImage();

    // The event hook: every control event of the window passes here last. True when handled.
    virtual bool OnEvent(EventArgs* e);
    // The native message map, run before the toolkit's handling; true when it consumed the message.
    virtual bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    // After the native window is gone.
    virtual void OnFinalMessage(HWND hwnd) { (void)hwnd; }

    // The dispatcher the program registers as the window's drop target (win::RegisterDragDrop).
    std::shared_ptr<SDropTargetDispatcher> GetDropTargetDispatcher() const { return dropDispatcher_; }

    IToolTip* GetToolTip() const { return tooltip_; }
    void SetToolTip(IToolTip* tip) { tooltip_ = tip; }
    // The loop whose message filters see this window's messages (the tooltip is one of them): the
    // modal loop while one runs for the window, else the application's main loop.
    virtual win::MessageLoop* GetMsgLoop();

    // ISwndContainer.
    SWindow* GetCapture() override { return capture_; }
    SWindow* SetCapture(SWindow* w) override;
    void ReleaseCapture(SWindow* w) override;
    SWindow* GetFocus() override { return focus_; }
    void SetFocus(SWindow* w) override;
    void OnInvalidate(const CRect& rect) override;
    void OnRelayoutRequested() override;
    void OnWindowGone(SWindow* w) override;
    void OnWindowHidden(SWindow* w) override;
    bool OnFireEvent(EventArgs& e) override { return OnEvent(&e); }
    SStringW GetTranslatorContext() override { return trCtx_; }
    bool IsFocusCueShown() override { return focusCues_; }
    bool RegisterDragDrop(SWindow* w, win::IDropTargetPtr target) override;
    bool RevokeDragDrop(SWindow* w) override;
    bool RegisterTimelineHandler(ITimelineHandler* handler) override;
    bool UnregisterTimelineHandler(ITimelineHandler* handler) override;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
    // WM_CREATE: takes the window's tooltip from the application's tooltip factory into the filters
    // of GetMsgLoop() and starts the timeline; the result answers WM_CREATE.
    virtual LRESULT OnCreate();
    void OnMouseEvent(UINT msg, WPARAM wp, LPARAM lp);
    void OnKeyEvent(UINT msg, WPARAM wp, LPARAM lp);
    void UpdateHover(SWindow* hover, CPoint pt);
    void Paint(IRenderTarget* rt);
    bool HandleAccelerator(int key);
    void ShowFocusCues(bool show);
    void ApplyIcons();
    SStringW TranslatedTitle() const;
    static constexpr win::UINT_PTR kTimelineTimer = 0x7FFFFF01;  // the host timer of the timeline

    HWND m_hWnd = nullptr;
    SStringW layoutId_;
    std::unique_ptr<SRootWindow> root_;
    SStringW title_, trCtx_;
    SLayoutSize width_{SLayoutSize::kWrapContent, SLayoutSize::px},
        height_{SLayoutSize::kWrapContent, SLayoutSize::px};
    SLayoutSize minW_{0, SLayoutSize::px}, minH_{0, SLayoutSize::px};
    bool resizable_ = true, translucent_ = false, toolWindow_ = false, appWnd_ = true;
    int alpha_ = 255;
    int scale_ = 100;
    bool scaleSet_ = false;  // a scale was given, so the screen's is not taken
    bool layoutDirty_ = true;
    bool focusCues_ = false;
    bool inKeyEvent_ = false;  // while a key is handled
    SStringW bigIcon_, smallIcon_;
    std::shared_ptr<SDropTargetDispatcher> dropDispatcher_;
    std::vector<ITimelineHandler*> timeline_;
    SWindow* hover_ = nullptr;
    SWindow* capture_ = nullptr;
    SWindow* focus_ = nullptr;
    IToolTip* tooltip_ = nullptr;
};

class SHostDialog : public SHostWnd {
public:
    explicit SHostDialog(const SStringW& layoutId = SStringW()) : SHostWnd(layoutId) {}
    // Creates the window when needed, sends WM_INITDIALOG, shows it centred over the owner with the
    // keyboard and runs a modal loop until EndDialog; returns the end code (-1 when the window was
    // destroyed without one). A dialog ended from the keyboard leaves its owner showing where its own
    // keyboard focus is, as after Tab.
    virtual int DoModal(HWND owner = nullptr);
    // Ends the modal loop; only the first code counts.
    virtual void EndDialog(int code);
    // Whether the key the user pressed ended the dialog (Escape, Enter, a mnemonic).
    bool EndedByKey() const { return endedByKey_; }
    // Tells a window that the keyboard is in use, so that it draws its focus (WM_UPDATEUISTATE).
    static void ShowFocusCuesOf(HWND window);
    bool OnEvent(EventArgs* e) override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

protected:
    // A command event from a control with id 1, 2 or 8 ends the dialog with that id.
    virtual bool _HandleEvent(EventArgs* e);
    win::MessageLoop modalLoop_;
    bool ended_ = false;
    bool endedByKey_ = false;
    int endCode_ = -1;
};

class SDropDownWnd;
class ISDropDownOwner {
public:
    virtual ~ISDropDownOwner() = default;
    virtual SWindow* GetDropDownOwner() = 0;
    virtual void OnCreateDropDown(SDropDownWnd* dropDown) = 0;
    virtual void OnDestroyDropDown(SDropDownWnd* dropDown) = 0;
};

// A pop-up that closes on a click outside it, on Escape, when another window than its owner's host takes
// the focus, or when code ends it. Its root takes the
// attributes of the owner's `dropdownStyle` element; the owner fills it in OnCreateDropDown.
class SDropDownWnd : public SHostWnd, public win::IMessageFilter {
public:
    explicit SDropDownWnd(ISDropDownOwner* owner);
    ~SDropDownWnd() override;
    // `screenRect` in screen coordinates; `style` is the owner's dropdownStyle element (may be empty).
    bool Create(const CRect& screenRect, const pugi::xml_node& style);
    void EndDropDown(int code = win::IDCANCEL);
    int GetExitCode() const { return exitCode_; }
    win::BOOL PreTranslateMessage(win::MSG* msg) override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    ISDropDownOwner* dropDownOwner_;
    int exitCode_ = win::IDCANCEL;
    bool ending_ = false;
    struct FocusWatch;  // closes the pop-up when another window takes the focus
    std::unique_ptr<FocusWatch> focusWatch_;
};
using SDropDownWnd_ComboBox = SDropDownWnd;

}  // namespace SOUI
