// Editable text inside the windowless tree ("richedit", and "edit" with a cue text). The text, caret,
// selection and undo history live in a QTextDocument; the control lays it out and paints it through
// the render target itself, so no native widget is involved. Keys arrive as window messages, input
// methods (Chinese and others) as Qt input-method events routed by the host to the focused control.
#pragma once

#include <QTextCursor>
#include <QTextDocument>
#include <memory>

#include "soui/SControls.h"

class QInputMethodEvent;
class QInputMethodQueryEvent;

namespace SOUI {

enum : int {
    EVT_KEYDOWN = 8200,    // a key went down in an edit (before the edit acts on it)
    EVT_RE_NOTIFY = 8201,  // "on_richedit_notify"
};
// Notification codes of "on_richedit_notify".
enum : int { EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300 };

struct EventKeyDown : EventArgs {
    EventKeyDown(SWindow* s, UINT ch, UINT flags) : EventArgs(EVT_KEYDOWN, s), nChar(ch), nFlags(flags) {}
    UINT nChar;
    UINT nFlags;           // 0x10000 Ctrl, 0x20000 Shift, 0x40000 Alt held
    bool bCancel = false;  // a handler that sets it keeps the key from the edit
};
struct EventRENotify : EventArgs {
    EventRENotify(SWindow* s, int code) : EventArgs(EVT_RE_NOTIFY, s), iNotify(code) {}
    int iNotify;
};

// The edit commands of the context menu (ids of its items).
enum : int { kEditCut = 1, kEditCopy = 2, kEditPaste = 3, kEditDelete = 4, kEditSelectAll = 5 };

class SRichEdit : public SPanel {
    SOUI_CLASS_NAME(SPanel, L"richedit")
public:
    SRichEdit();
    ~SRichEdit() override;
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    bool InitFromXml(const pugi::xml_node& node) override;
    bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    void SetWindowText(const SStringW& text) override;
    SStringW GetWindowText(bool raw = false) const override;
    int GetTextLength() const;
    void SetSel(int start, int end);  // end -1: to the end of the text
    void GetSel(int* start, int* end) const;
    SStringW GetSelText() const;
    void ReplaceSel(const SStringW& text, bool canUndo = true);
    bool Undo();
    bool Redo();
    bool CanUndo() const;
    void Cut();
    void Copy();
    void Paste();
    void Clear();  // deletes the selection
    bool GetReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on);
    void SetDefaultTextColor(COLORREF color);
    // Runs one command of the context menu.
    void DoEditCommand(int id);
    bool OnScroll(bool vertical, UINT code, int pos) override;
    CSize GetDesiredSize(int widthHint, int heightHint) override;

protected:
    void OnPaint(IRenderTarget* rt) override;
    void OnLButtonDown(UINT flags, CPoint pt) override;
    void OnLButtonDblClk(UINT flags, CPoint pt) override;
    void OnLButtonUp(UINT flags, CPoint pt) override;
    void OnMouseMove(UINT flags, CPoint pt) override;
    void OnKeyDown(UINT key, UINT, UINT) override;
    bool TakesInput() const override { return true; }
    void OnChar(UINT ch, UINT, UINT) override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    void OnTimer(int id) override;
    void OnSize(CSize size) override;
    void OnScaleChanged(int scale) override;
    virtual void OnContextMenu(CPoint pt);

    // The edit's text area in host coordinates (client less padding).
    CRect GetEditRect() const;
    SStringW cueText_;
    COLORREF cueColor_ = RGBA(0x9A, 0xA0, 0xA6, 255);

private:
    QTextDocument* ShownDoc() const;  // the password mask or the text itself
    void UpdateDocLayout();
    void EnsureCaretVisible();
    int HitPos(CPoint pt) const;
    QPointF DocOrigin() const;  // where the document's top left sits in host coordinates
    void Insert(const QString& text);
    void MoveCaret(QTextCursor::MoveOperation op, bool select, int n = 1);
    void TextChanged();
    void RestartCaret();
    UINT Modifiers() const;
    bool HandleImEvent(QInputMethodEvent* e);
    void AnswerImQuery(QInputMethodQueryEvent* e) const;

    std::unique_ptr<QTextDocument> doc_;
    mutable std::unique_ptr<QTextDocument> mask_;
    QTextCursor cursor_;
    bool readOnly_ = false, multiLines_ = false, wordWrap_ = false, password_ = false, notifyChange_ = false;
    bool wantReturn_ = false;
    int maxBuf_ = 0;  // 0: no limit
    COLORREF defTextColor_ = CR_INVALID;
    bool caretOn_ = false, selecting_ = false, settingText_ = false, basePaint_ = false;
    int scrollX_ = 0;
    bool ctrlDown_ = false, shiftDown_ = false;
    QString preedit_;
    int preeditCursor_ = 0;
};

// A single-line rich edit with a cue text drawn while it is empty and unfocused.
class SEdit : public SRichEdit {
    SOUI_CLASS_NAME(SRichEdit, L"edit")
public:
    SEdit();
    int SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
    const SStringW& GetCueText() const { return cueText_; }

protected:
    void OnPaint(IRenderTarget* rt) override;
};

}  // namespace SOUI
