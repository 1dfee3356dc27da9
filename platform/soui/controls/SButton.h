// Buttons: text buttons ("button"), image buttons ("imgbtn"), check boxes ("check"), radio boxes
// ("radio"), expand toggles ("toggle") and links ("link"). All fire the command event on a click, on
// Space or Enter while focused, and on their accelerator; a button also on the mnemonic its caption
// shows ("Yes(Y)": Y or Alt+Y). Tab stops at all but the toggles, whether or
// not a click focuses them.
#pragma once

#include "soui/SWindow.h"

namespace SOUI {

// A push button: the skin (default the toolkit's button look) follows normal, hover, pushed and
// disabled; the text is centred.
class SButton : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"button")
public:
    SButton();
    // `checked` gives the pushed look (checkable image buttons, tab heads).
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    // The mnemonic its caption shows in the user's language.
    int GetMnemonicKey() const override { return MnemonicKeyOf(GetWindowText()); }

protected:
    // Space and Enter press the button; the arrow keys move the focus to the previous or next button
    // of the same kind beside it (a row of mode or dialog buttons).
    void OnKeyDown(UINT key, UINT, UINT) override;
    bool TakesInput() const override { return true; }
};

// A button drawn by its skin alone; a checked image button shows the skin's pushed state.
class SImageButton : public SButton {
    SOUI_CLASS_NAME(SButton, L"imgbtn")
public:
    SImageButton();
};

// A check box: the box image (`skin`, eight states: four unchecked, four checked) at the left, the text
// beside it. A click or Space toggles the check, fires the state change and then the command.
class SCheckBox : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"check")
public:
    SCheckBox();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    CSize GetDesiredSize(int widthHint, int heightHint) override;

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnClick() override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    bool TakesInput() const override { return true; }
    virtual void Toggle();
    CSize BoxSize() const;
    CRect BoxRect() const;
    SStringW boxSkin_ = L"_skin.sys.checkbox";
};

// A radio box: checking it unchecks the radio boxes of the same `group` among its siblings; the arrow
// keys move the check to the previous or next one.
class SRadioBox : public SCheckBox {
    SOUI_CLASS_NAME(SCheckBox, L"radio")
public:
    SRadioBox();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    const SStringW& GetGroup() const { return group_; }

protected:
    void Toggle() override;
    void OnKeyDown(UINT key, UINT, UINT) override;

private:
    std::vector<SRadioBox*> GroupMembers();
    SStringW group_;
};

// An expand toggle: checked = expanded; its skin has four states (collapsed, collapsed hover, expanded,
// expanded hover).
class SToggle : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"toggle")
public:
    SToggle();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    void SetToggle(bool expanded, bool redraw = true) {
        ModifyState(expanded ? unsigned(WndState_Check) : 0u, expanded ? 0u : unsigned(WndState_Check),
                    redraw);
    }
    bool GetToggle() const { return IsChecked(); }

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnClick() override;
};

// A link: blue text with a hand cursor, underlined while hovered or focused; a click, Space or Enter
// is a command.
class SLink : public SWindow {
    SOUI_CLASS_NAME(SWindow, L"link")
public:
    SLink();

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    bool TakesInput() const override { return true; }
};

}  // namespace SOUI
