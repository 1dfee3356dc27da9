// The base of the program's modal dialogs: the brand theme's styles of its layout, the modal registry
// (owners disabled while it is open; dialogs opened after it recalled when it ends), a translucent mask
// laid over the owner while it runs, message receivers that also see the window's commands, timers,
// copy-data and private messages, and DPI rescaling.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "DlgModalRegistry.h"
#include "DpiScaling.h"
#include "soui/SHostWnd.h"

namespace SOUI {

// The process-wide web and brand theme names, set once by the start-up before any window exists.
void __SetThemeNameV2(const SStringW& webTheme, const SStringW& brandTheme);
SStringW GetBrandThemeName();
SStringW GetWebThemeName();

// The style and skin pools a layout's own skins, styles and brand theme group are loaded into; pushed
// on the application while the window lives, so its class names resolve to them first.
class SLayoutStyles {
public:
    ~SLayoutStyles() { Release(); }
    // Empties what an earlier layout loaded, then loads this one's.
    void Load(const pugi::xml_node& xmlRoot, const SStringW& theme);
    void Release();

private:
    SStylePoolPtr styles_;
    SSkinPoolPtr skins_;
};

// Sends the message to each receiver in order until one handles it; true when one did.
bool ForwardToReceivers(const std::vector<SWindow*>& receivers, UINT msg, WPARAM wp, LPARAM lp,
                        LRESULT& result);
// Takes w out of the receivers, when it is one.
void RemoveReceiver(std::vector<SWindow*>& receivers, SWindow* w);

// Sent by a dialog to its owner before it lays the mask over it: wParam points to a bool the owner sets
// to drop the default margin, lParam to a MaskFrameInfo the owner may fill.
constexpr UINT UM_QUERY_FRAME = 1175;
// Keeps the mask over its owner while the owner moves or resizes.
constexpr win::UINT_PTR TIMER_MASK_SYNC = 2022072717;
constexpr UINT kMaskSyncPeriodMs = 500;

struct MaskFrameInfo {
    int32_t corner[2] = {-1, -1};  // the mask's "round" attribute; both -1: no rounding
    bool hasMargins = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // how far the mask reaches beyond the owner
};

// The rectangle (screen coordinates) a dialog's mask covers over `owner`, and the owner's corner value.
CRect ComputeMaskRect(HWND owner, int32_t corner[2]);

// Widens the rectangle to min(minimum width, maximum width) when it is narrower than the minimum width,
// and heightens it likewise, each side on its own, keeping left and top.
void GrowToMinSize(CSize minSize, CSize maxSize, CRect& rect);

// After a display change (lParam: the new screen size), a window shorter than its layout's minimum height
// is grown back towards its minimum size within the new screen; a tall enough window is left alone.
void OnDisplayChange(SHostWnd& host, LPARAM lp);

class SDlgBaseWnd;
class SMgrTooltip;

// The end codes of the program's dialogs.
enum DlgEndCode { kDlgOk = 1, kDlgNo = 2, kDlgClose = 8, kDlgRecalled = 100 };

class SDlgBase : public SHostDialog, public IDlgRecall {
public:
    using MessageHandler = std::function<void(SDlgBase*, win::WPARAM, win::LPARAM)>;

    // Throws std::runtime_error when no brand theme name is set.
    explicit SDlgBase(const SStringW& layoutId);
    ~SDlgBase() override;

    int DoModal(HWND owner = nullptr) override;
    // DoModal with the registry's owner; a desktop answer becomes the newest registered owner.
    virtual int DoModalAutoOwner();
    void EndDialog(int code) override;

    bool _InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    void AddMessageReceiver(SWindow* w) { receivers_.push_back(w); }
    void RemoveMessageReceiver(SWindow* w);
    void ClearMessageReceivers() { receivers_.clear(); }
    void AddMessageHandler(UINT msg, MessageHandler fn) { handlers_[msg] = std::move(fn); }

    void SetMaskEnabled(bool on) { maskEnabled_ = on; }
    bool IsMaskEnabled() const { return maskEnabled_; }
    void SetMaskLayout(const SStringW& id) { maskLayout_ = id; }
    const SStringW& GetMaskLayout() const { return maskLayout_; }

    const SStringW& GetThemeName() const { return themeName_; }
    // The translucent window over the owner while DoModal runs, else null.
    SDlgBaseWnd* GetMaskWnd() const { return mask_.get(); }
    // The window's tooltip when it is the program's tooltip manager, else null.
    SMgrTooltip* GetManagedTooltip() const;
    // The dialog's own modal loop while DoModal runs (its tooltip filters that loop), else the main loop.
    win::MessageLoop* GetMsgLoop() override;

    // IDlgRecall.
    int OnRecall() override;
    HWND GetHwnd() override { return m_hWnd; }

protected:
    LRESULT OnCreate() override;

    SStringW themeName_;
    bool ownTooltip_ = true;  // the window's tooltip is the program's tooltip manager

private:
    SLayoutStyles styles_;
    std::vector<SWindow*> receivers_;
    std::map<UINT, MessageHandler> handlers_;
    bool inModal_ = false;
    SDpiHandler dpi_{*this};
    bool maskEnabled_ = true;
    SStringW maskLayout_ = L"LAYOUTGLOBAL:dlg_mask";

    // Lays the mask over the owner and returns it as the dialog's parent; the owner when no mask is shown.
    HWND ShowMask(HWND owner);
    // Shows the mask as its own translucent window over the owner (with a compositor), or paints it into
    // the owner's window and keeps the mask window hidden (without one).
    void ShowMaskAs(bool window);
    void RemoveMask();
    void SyncMask();

    std::shared_ptr<SDlgBaseWnd> mask_;
    HWND maskOwner_ = nullptr;
    bool maskOverlay_ = false;        // the mask is painted into the owner's window
    bool maskDisabledOwner_ = false;  // the owner was enabled and the mask disabled it
    bool ownerHadFocus_ = false;
};

// The base of the program's modeless host windows (the main window, tooltips, the mask of a dialog): the
// same theme styles, receivers and DPI rescaling as SDlgBase, and the window through which the
// main-thread task dispatcher delivers its items (WM_MAIN_THREAD_TASK).
class SDlgBaseWnd : public SHostWnd {
public:
    // Throws std::runtime_error when no brand theme name is set.
    explicit SDlgBaseWnd(const SStringW& layoutId = SStringW());

    bool _InitFromXml(const pugi::xml_node& xmlRoot, int width, int height) override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    void AddMessageReceiver(SWindow* w) { receivers_.push_back(w); }
    void RemoveMessageReceiver(SWindow* w);
    void ClearMessageReceivers() { receivers_.clear(); }
    const SStringW& GetThemeName() const { return themeName_; }
    SMgrTooltip* GetManagedTooltip() const;

protected:
    LRESULT OnCreate() override;

    SStringW themeName_;
    bool ownTooltip_ = true;  // off for the tooltip windows themselves

private:
    SLayoutStyles styles_;
    std::vector<SWindow*> receivers_;
    SDpiHandler dpi_{*this};
};

}  // namespace SOUI
