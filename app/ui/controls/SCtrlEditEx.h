// The program's single-line edit ("edit2"): the toolkit's edit with an editing state. Gaining the focus
// starts editing and losing it ends it; each change fires "on_richedit_edit_end" with the new state and
// sets or clears the check state, so that the skin can show a focused look. While editing, a left click
// anywhere outside the edit (in any window of the same message loop, also where nothing takes the
// focus) ends editing, and the accelerator key `accel`, active only then, ends it too. A disabled edit
// draws its cue text fainter.
#pragma once

#include "soui/controls/SRichEdit.h"
#include "win/MessageLoop.h"

namespace SOUI {

enum : int { EVT_EDIT_STATE_CHANGED = EVT_EXTERNAL_BEGIN + 11 };  // "on_richedit_edit_end"

struct SEvtEditStateChanged : EventArgs {
    SEvtEditStateChanged(SWindow* s, bool editing)
        : EventArgs(EVT_EDIT_STATE_CHANGED, s), bEditing(editing) {}
    bool bEditing;
};

class SCtrlEditEx : public SEdit, public win::IMessageFilter {
    SOUI_CLASS_NAME(SEdit, L"edit2")
public:
    SCtrlEditEx();
    ~SCtrlEditEx() override;
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    bool SetAccel(const SStringW& text);
    int GetAccel() const { return accel_; }
    bool IsAccelRegistered() const { return accelRegistered_; }
    bool IsEditing() const { return editing_; }
    void SetEditState(bool editing);
    void FireEditStateChanged(bool editing);
    void AddMessageFilter(bool add);
    // The accelerator while editing: the edit gives up the focus, which ends editing. Always consumed.
    bool OnAcceleratorPressed(int key);

    win::BOOL PreTranslateMessage(win::MSG* msg) override;

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnSetFocus() override;
    void OnKillFocus() override;

private:
    void UpdateAccelRegistration();
    win::MessageLoop* ContainerLoop() const;

    bool editing_ = false;
    int accel_ = 0;
    bool accelRegistered_ = false;
    win::MessageLoop* filterLoop_ = nullptr;  // the loop the edit filters while editing
};

}  // namespace SOUI
