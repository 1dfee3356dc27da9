/*
 * Implements a caption that can drag itself and a part window that forwards host messages to a
 * handler object. SetAttribute loads the part's children from a layout, and SetHandler attaches
 * the code that serves them. ProcessSwndMessage then translates messages into handler calls and
 * uses the part's handled flag to decide whether a message stops here or travels on.
 */
#include "CtrlPart.h"

#include "soui/SApplication.h"

using namespace win;

namespace SOUI {

void SCaptionEx::OnLButtonDown(UINT flags, CPoint pt) {
    if (dragMode_ == 1) return SCaption::OnLButtonDown(flags, pt);
    // Modes other than 0 and 1 neither drag the control nor reach the stock caption.
    if (dragMode_ != 0) return;
    last_ = pt;
    dragging_ = true;
}

void SCaptionEx::OnMouseMove(UINT flags, CPoint pt) {
    if (dragMode_ == 1) return SCaption::OnMouseMove(flags, pt);
    if (dragMode_ != 0 || !dragging_) return;
    CRect r = GetWindowRect();
    // Moves by the distance since the previous event: from (10, 10) to (15, 8) the window shifts
    // by 5 and -2. Storing pt afterwards keeps the same distance from being applied twice.
    r.OffsetRect(pt.x - last_.x, pt.y - last_.y);
    Move(r);
    last_ = pt;
}

void SCaptionEx::OnLButtonUp(UINT flags, CPoint pt) {
    if (dragMode_ == 1) return SCaption::OnLButtonUp(flags, pt);
    dragging_ = false;
}

void SCaptionEx::OnLButtonDblClk(UINT flags, CPoint pt) {
    // In the other modes the double click is dropped, so the stock caption's reaction does not
    // run.
    if (dragMode_ == 1) SCaption::OnLButtonDblClk(flags, pt);
}

void ISCtrlPartHandler::OnTimer(WPARAM) {
    // A handler that does not override this leaves the timer unhandled, and the part passes it on.
    if (part_) part_->SetMsgHandled(false);
}

int SCtrlPart::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    if (ToLower(name) == L"src" && !value.empty()) LoadPart(value);
    return SCaptionEx::SetAttribute(name, value, loading);
}

void SCtrlPart::LoadPart(const SStringW& src) {
    // The old children go before the new layout is read, so a layout that cannot be loaded, or has
    // no include root, leaves the part empty.
    DestroyAllChildren();
    src_ = src;
    pugi::xml_document doc;
    if (SApplication::getSingleton().LoadXmlDocByName(doc, src, L"LAYOUT"))
        if (pugi::xml_node include = doc.child("include")) CreateChildren(include);
    RequestRelayout();
}

void SCtrlPart::SetHandler(ISCtrlPartHandler* handler) {
    // The pointer must be set before the message is sent, because ProcessSwndMessage reaches
    // OnInit through it.
    handler_ = handler;
    SSendMessage(WM_INITDIALOG, 0, 0);
}

bool SCtrlPart::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    const bool forHandler =
        msg == WM_COPYDATA || msg == WM_COMMAND || msg == WM_TIMER || msg == WM_INITDIALOG || msg >= WM_USER;
    if (forHandler) {
        result = 0;
        if (handler_) {
            // Cleared before the call so that a flag left from an earlier message cannot count as
            // this handler's answer.
            SetMsgHandled(false);
            switch (msg) {
                case WM_COPYDATA:
                    handler_->OnCopyData(reinterpret_cast<HWND>(wp), lp);
                    break;
                case WM_COMMAND:
                    handler_->OnMenuCommand(HIWORD(wp), LOWORD(wp), reinterpret_cast<HWND>(lp));
                    break;
                case WM_TIMER:
                    handler_->OnTimer(wp);
                    break;
                case WM_INITDIALOG:
                    handler_->OnInit();
                    break;
                default: {
                    LRESULT r = handler_->ProcessWindowMessage(msg, wp, lp);
                    // The return value counts when the handler claimed the message; otherwise
                    // result stays 0 and the base class gets the message.
                    if (IsMsgHandled()) result = r;
                    break;
                }
            }
            if (IsMsgHandled()) return true;
        }
        // Host messages the handler left are not this control's own (its timers come as UM_SWNDTIMER):
        // they go on to the next receiver.
        if (msg != WM_INITDIALOG && (msg == WM_COPYDATA || msg == WM_COMMAND || msg == WM_TIMER)) {
            // Also needed without a handler, where the flag has not been cleared above.
            SetMsgHandled(false);
            return false;
        }
    }
    return SCaptionEx::ProcessSwndMessage(msg, wp, lp, result);
}

void RegisterPartControls(SApplication& app) {
    app.RegisterWindowClass<SCaptionEx>();
    app.RegisterWindowClass<SCtrlPart>();
}

}  // namespace SOUI
