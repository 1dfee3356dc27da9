// Controls that let a large window be built from parts: SCaptionEx is a caption that, in drag mode 0,
// moves itself inside its parent instead of the host window; SCtrlPart ("part") loads its children from
// the layout its "src" names and hands the host window's commands, timers, copy-data and private
// messages to a handler object.
#pragma once

#include "soui/SApplication.h"
#include "soui/SControls.h"
#include "soui/SHostWnd.h"

namespace SOUI {

class SCaptionEx : public SCaption {
    SOUI_CLASS_NAME(SCaption, L"captionex")
public:
    // 1 (the default): the stock caption, dragging the host window; 0: dragging moves this control.
    void SetDragMode(int mode) { dragMode_ = mode; }
    int GetDragMode() const { return dragMode_; }

protected:
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnLButtonDblClk(UINT flags, CPoint pt) override;

private:
    int dragMode_ = 1;
    bool dragging_ = false;
    CPoint last_;
};

class SCtrlPart;

// The code behind a part. A handler reports a message handled by setting the part's handled flag
// (SetMsgHandled on the part window); the part clears it before every call.
class ISCtrlPartHandler {
public:
    ISCtrlPartHandler(SHostWnd* host, SCtrlPart* part) : host_(host), part_(part) {}
    virtual ~ISCtrlPartHandler() = default;

    virtual void OnInit() = 0;
    virtual void OnMenuCommand(UINT notifyCode, UINT id, HWND control) {
        (void)notifyCode, (void)id, (void)control;
    }
    virtual LRESULT ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp) {
        (void)msg, (void)wp, (void)lp;
        return 0;
    }
    virtual void OnCopyData(HWND sender, LPARAM copyData) { (void)sender, (void)copyData; }
    virtual void OnTimer(WPARAM id);

    bool GetFlag() const { return flag_; }
    void SetFlag(bool flag) { flag_ = flag; }
    SHostWnd* GetHost() const { return host_; }
    SCtrlPart* GetPart() const { return part_; }

private:
    SHostWnd* host_;
    SCtrlPart* part_;
    bool flag_ = false;
};

class SCtrlPart : public SCaptionEx {
    SOUI_CLASS_NAME(SCaptionEx, L"part")
public:
    // "src" (any case) with a value replaces the children by those of that layout ("TYPE:NAME", type
    // LAYOUT without a colon); every attribute then goes to the toolkit as usual.
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    // Binds the handler (not owned) and runs its OnInit at once.
    void SetHandler(ISCtrlPartHandler* handler);
    ISCtrlPartHandler* GetHandler() const { return handler_; }
    const SStringW& GetSrc() const { return src_; }

    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void LoadPart(const SStringW& src);

    SStringW src_;
    ISCtrlPartHandler* handler_ = nullptr;
};

// Registers "captionex" and "part" with the application's factory.
void RegisterPartControls(SApplication& app);

}  // namespace SOUI
