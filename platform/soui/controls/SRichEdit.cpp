/*
 * Edits plain text held in a QTextDocument, with its own caret, selection, scrolling, clipboard
 * and input-method handling. Typed, pasted and composed text goes through Insert, which applies
 * the read-only, single-line and length rules; the document's contentsChanged signal then leads to
 * TextChanged, which drops the password mask and sends EN_CHANGE. Painting, hit tests and caret
 * geometry work on ShownDoc, which is the document itself or a mask with the same number of
 * positions, so cursor_ fits both. UpdateDocLayout must follow changes of font, size or padding.
 * SEdit adds a cue text to an empty edit.
 */
#include "soui/controls/SRichEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>

#include "soui/SApplication.h"
#include "soui/SQtBridge.h"
#include "soui/controls/SMenuEx.h"
#include "win/Window.h"

namespace SOUI {

using namespace win;

namespace {
constexpr int kCaretTimer = 0x5EC;
constexpr int kCaretBlinkMs = 530;
constexpr QChar kMaskChar(0x25CF);
}  // namespace

SRichEdit::SRichEdit() : doc_(std::make_unique<QTextDocument>()), cursor_(doc_.get()) {
    doc_->setDocumentMargin(0);
    doc_->setUndoRedoEnabled(true);
    SetAttribute(L"focusable", L"1", true);
    SetAttribute(L"cursor", L"ibeam", true);
    // Undo, redo and cursor edits raise this signal, so Insert, Clear and the key handler don't
    // call TextChanged themselves.
    QObject::connect(doc_.get(), &QTextDocument::contentsChanged, [this] { TextChanged(); });
}

SRichEdit::~SRichEdit() {
    // No change notice may reach a control that is going; the cursor lets go of the document first.
    QObject::disconnect(doc_.get(), nullptr, nullptr, nullptr);
    cursor_ = QTextCursor();
}

// multilines also sets wantReturn_, so a separate wantreturn has to come later to count:
// wantreturn=0 read before multilines=1 ends up as 1. Most attributes handled here skip the layout
// while loading, and InitFromXml does it once at the end.
int SRichEdit::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    SStringW n = ToLower(name);
    if (n == L"readonly") {
        readOnly_ = ParseBool(value);
    } else if (n == L"multilines") {
        multiLines_ = ParseBool(value);
        wantReturn_ = multiLines_;
    } else if (n == L"wantreturn") {
        wantReturn_ = ParseBool(value);
    } else if (n == L"wordwrap" || n == L"autowordsel") {
        if (n == L"wordwrap") wordWrap_ = ParseBool(value);
    } else if (n == L"password") {
        password_ = ParseBool(value);
        mask_.reset();
    } else if (n == L"maxbuf") {
        maxBuf_ = std::max(0, ParseInt(value));
    } else if (n == L"notifychange") {
        notifyChange_ = ParseBool(value);
    } else if (n == L"text") {
        int r = SPanel::SetAttribute(name, value, loading);  // resolves named strings
        // The base stores the resolved string; it is read back from there and moved into the
        // document. SetWindowText does its own layout and repaint, hence the early return.
        SetWindowText(SWindow::GetWindowText(true));
        return r;
    } else if (n == L"cuetext") {
        cueText_ = value;
    } else if (n == L"cuecolor") {
        if (value.empty()) return S_OK;  // an empty value leaves the colour
        if (!ParseColor(value, &cueColor_)) return E_FAIL;
    } else {
        int r = SPanel::SetAttribute(name, value, loading);
        if (n == L"font" || n == L"align" || n == L"padding" || n == L"inset") UpdateDocLayout();
        return r;
    }
    if (!loading) {
        UpdateDocLayout();
        Invalidate();
    }
    return S_OK;
}

bool SRichEdit::InitFromXml(const pugi::xml_node& node) {
    if (!SPanel::InitFromXml(node)) return false;
    // Text written as the element's content was kept by the base: it becomes the document.
    SStringW initial = SWindow::GetWindowText(true);
    // Text already in the document, as from a text attribute, is kept.
    if (!initial.empty() && GetTextLength() == 0) SetWindowText(initial);
    UpdateDocLayout();
    return true;
}

// ---- text ----

void SRichEdit::SetWindowText(const SStringW& text) {
    QString t = Q(text);
    // Each line break becomes a space and carriage returns go, so a CR LF pair between two words
    // leaves one space.
    if (!multiLines_) t.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
    if (maxBuf_ > 0 && t.size() > maxBuf_) t.truncate(maxBuf_);
    // Mutes the notice for signals raised inside setPlainText. The explicit TextChanged call below
    // sends it instead, once the caret and scroll position are reset. setPlainText also clears the
    // undo history.
    settingText_ = true;
    doc_->setPlainText(t);
    settingText_ = false;
    cursor_ = QTextCursor(doc_.get());  // the caret starts at the beginning, shown from the top
    scrollX_ = 0;
    if (multiLines_) SetScrollPos(true, 0, false);
    TextChanged();
    UpdateDocLayout();
    Invalidate();
}

SStringW SRichEdit::GetWindowText(bool) const {
    // OnPaint sets basePaint_ while the base paints, and the empty answer keeps the base from
    // drawing the text a second time.
    if (basePaint_) return SStringW();
    return W(doc_->toPlainText());
}

int SRichEdit::GetTextLength() const {
    // QTextDocument counts the closing paragraph separator, so an empty document has one character
    // and length 0.
    return doc_->characterCount() - 1;
}

// A negative or too large end means the end of the text, so SetSel(0, -1) selects everything.
// start becomes the anchor and end the caret, which is the point scrolled into view; an end before
// start gives a backward selection.
void SRichEdit::SetSel(int start, int end) {
    int len = GetTextLength();
    if (end < 0 || end > len) end = len;
    start = std::clamp(start, 0, len);
    cursor_.setPosition(start);
    cursor_.setPosition(end, QTextCursor::KeepAnchor);
    EnsureCaretVisible();
    Invalidate();
}

void SRichEdit::GetSel(int* start, int* end) const {
    if (start) *start = cursor_.selectionStart();
    if (end) *end = cursor_.selectionEnd();
}

SStringW SRichEdit::GetSelText() const {
    // Paragraph separators become line breaks.
    return W(cursor_.selectedText().replace(QChar(0x2029), QLatin1Char('\n')));
}

// Turning undo off clears Qt's undo stack, so with canUndo false the earlier steps are lost as
// well as this one. The text passes through Insert and is held to its rules, so a read-only
// control stays unchanged.
void SRichEdit::ReplaceSel(const SStringW& text, bool canUndo) {
    if (!canUndo) doc_->setUndoRedoEnabled(false);
    Insert(Q(text));
    if (!canUndo) doc_->setUndoRedoEnabled(true);
}

bool SRichEdit::Undo() {
    if (readOnly_ || !doc_->isUndoAvailable()) return false;
    doc_->undo(&cursor_);
    EnsureCaretVisible();
    Invalidate();
    return true;
}

bool SRichEdit::Redo() {
    if (readOnly_ || !doc_->isRedoAvailable()) return false;
    doc_->redo(&cursor_);
    EnsureCaretVisible();
    Invalidate();
    return true;
}

bool SRichEdit::CanUndo() const {
    return !readOnly_ && doc_->isUndoAvailable();
}

void SRichEdit::Copy() {
    // A password never leaves the control.
    if (password_ || !cursor_.hasSelection()) return;
    if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(Q(GetSelText()));
}

void SRichEdit::Cut() {
    // Copy refuses a password, so without the same test here Clear would delete the text with
    // nothing put on the clipboard.
    if (readOnly_ || password_ || !cursor_.hasSelection()) return;
    Copy();
    Clear();
}

void SRichEdit::Paste() {
    if (readOnly_) return;
    if (QClipboard* cb = QGuiApplication::clipboard()) Insert(cb->text());
}

void SRichEdit::Clear() {
    if (readOnly_ || !cursor_.hasSelection()) return;
    cursor_.removeSelectedText();
    EnsureCaretVisible();
    Invalidate();
}

void SRichEdit::SetReadOnly(bool on) {
    readOnly_ = on;
    Invalidate();
}

void SRichEdit::SetDefaultTextColor(COLORREF color) {
    defTextColor_ = color;
    Invalidate();
}

// Replaces the selection with what the rules let through. An empty text with a selection is still
// passed on, and so deletes the selection; HandleImEvent relies on this when an input method
// replaces text with nothing.
void SRichEdit::Insert(const QString& raw) {
    if (readOnly_) return;
    QString text = raw;
    text.remove(QLatin1Char('\r'));
    if (!multiLines_) {
        // One line: the first line of what is pasted.
        int nl = text.indexOf(QLatin1Char('\n'));
        if (nl >= 0) text.truncate(nl);
    }
    if (maxBuf_ > 0) {
        // The selection is about to go, so its length counts as room: with maxBuf_ 10, 8
        // characters and 3 of them selected, 10 - (8 - 3) = 5 fit. Lengths are in UTF-16 units.
        int room = maxBuf_ - (GetTextLength() - (cursor_.selectionEnd() - cursor_.selectionStart()));
        if (room <= 0 && !text.isEmpty()) return;
        if (text.size() > room) {
            text.truncate(room);
            // Never split a surrogate pair.
            if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
        }
    }
    if (text.isEmpty() && !cursor_.hasSelection()) return;
    cursor_.insertText(text);
    EnsureCaretVisible();
    RestartCaret();
    Invalidate();
}

void SRichEdit::TextChanged() {
    mask_.reset();
    if (!settingText_ && notifyChange_) {
        EventRENotify e(this, EN_CHANGE);
        FireEvent(e);
    }
}

// ---- layout ----

CRect SRichEdit::GetEditRect() const {
    CRect r = GetClientRect();
    r.DeflateRect(GetPadding());
    return r;
}

// Builds the mask on first use after a reset and then reuses it. It has one dot per position of
// the real text and copies the font, options and width of doc_, so those have to be set there
// first. Callers must not hold the pointer across an edit or a layout: TextChanged and
// UpdateDocLayout free the mask.
QTextDocument* SRichEdit::ShownDoc() const {
    if (!password_) return doc_.get();
    if (!mask_) {
        mask_ = std::make_unique<QTextDocument>();
        mask_->setDocumentMargin(0);
        mask_->setDefaultFont(doc_->defaultFont());
        mask_->setDefaultTextOption(doc_->defaultTextOption());
        mask_->setTextWidth(doc_->textWidth());
        mask_->setPlainText(QString(doc_->characterCount() - 1, kMaskChar));
    }
    return mask_.get();
}

void SRichEdit::UpdateDocLayout() {
    if (IFontPtr f = GetFont()) doc_->setDefaultFont(f->qfont());
    QTextOption opt;
    UINT fmt = GetTextFormat();
    opt.setAlignment(fmt & DT_CENTER ? Qt::AlignHCenter : fmt & DT_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
    bool wrap = multiLines_ && wordWrap_;
    opt.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    doc_->setDefaultTextOption(opt);
    // A negative width would mean no limit to Qt. The width is set without wrapping too, since
    // centring and right alignment need it.
    doc_->setTextWidth(std::max(0, GetEditRect().Width()));
    mask_.reset();
    if (multiLines_) {
        int docH = static_cast<int>(doc_->size().height());
        int page = std::max(1, GetEditRect().Height());
        // The range is the document's height in pixels and the page is the visible height. The
        // present position is handed back in, so a new layout doesn't send the view to the top.
        SetScrollInfo(true, 0, std::max(docH, 0), page, GetScrollPos(true), false);
    }
}

QPointF SRichEdit::DocOrigin() const {
    CRect r = GetEditRect();
    qreal y = r.top;
    if (multiLines_) {
        y -= GetScrollPos(true);
    } else {
        // One line is centred vertically in the edit.
        qreal h = ShownDoc()->size().height();
        y += (r.Height() - h) / 2;
    }
    return QPointF(r.left - scrollX_, y);
}

// Half a pixel is added to test the pixel's centre. A fuzzy hit gives the nearest position for
// points off the text; if none is found, the end is taken.
int SRichEdit::HitPos(CPoint pt) const {
    QPointF o = DocOrigin();
    int pos =
        ShownDoc()->documentLayout()->hitTest(QPointF(pt.x + 0.5 - o.x(), pt.y + 0.5 - o.y()), Qt::FuzzyHit);
    return pos < 0 ? GetTextLength() : std::min(pos, GetTextLength());
}

namespace {
// The caret's rectangle in document coordinates.
QRectF CaretRect(QTextDocument* doc, int pos) {
    QTextBlock block = doc->findBlock(pos);
    if (!block.isValid() || !block.layout()) return QRectF();
    QTextLayout* layout = block.layout();
    // pos counts from the start of the document, while a layout counts from the start of its
    // block. A block with no lines laid out still gets a caret, one font height tall.
    int rel = pos - block.position();
    QTextLine line = layout->lineForTextPosition(rel);
    if (!line.isValid()) line = layout->lineAt(0);
    if (!line.isValid())
        return QRectF(layout->position(), QSizeF(1, QFontMetricsF(doc->defaultFont()).height()));
    qreal x = line.cursorToX(rel);
    return QRectF(layout->position().x() + x, layout->position().y() + line.y(), 1, line.height());
}
}  // namespace

// Scrolls just far enough to bring the caret into view, vertically for many lines and horizontally
// for one. Call it after the caret or the text has changed; it reads cursor_ and doesn't move it.
void SRichEdit::EnsureCaretVisible() {
    CRect r = GetEditRect();
    QRectF c = CaretRect(ShownDoc(), cursor_.position());
    if (multiLines_) {
        // New text can make the document taller, so the scroll range is renewed before a position
        // in it is set.
        UpdateDocLayout();
        int pos = GetScrollPos(true);
        if (c.top() < pos)
            SetScrollPos(true, static_cast<int>(c.top()), false);
        else if (c.bottom() > pos + r.Height())
            SetScrollPos(true, static_cast<int>(c.bottom()) - r.Height(), false);
        scrollX_ = 0;
    } else {
        int w = r.Width();
        qreal ideal = ShownDoc()->idealWidth();
        if (ideal <= w) {
            scrollX_ = 0;
        } else {
            if (c.left() - scrollX_ < 0) scrollX_ = static_cast<int>(c.left());
            // With 100 pixels visible and the caret at 250, scrollX_ becomes 250 - 100 + 1 = 151,
            // which puts the caret in the last column.
            if (c.left() - scrollX_ > w - 1) scrollX_ = static_cast<int>(c.left()) - w + 1;
            // After a deletion this pulls the text back, so that no wide gap is left at its right.
            scrollX_ = std::clamp(scrollX_, 0, std::max(0, static_cast<int>(ideal) - w + 1));
        }
    }
    if (QGuiApplication::inputMethod() && IsFocused())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

bool SRichEdit::OnScroll(bool vertical, UINT code, int pos) {
    bool r = SPanel::OnScroll(vertical, code, pos);
    Invalidate();
    return r;
}

void SRichEdit::OnSize(CSize) {
    UpdateDocLayout();
    EnsureCaretVisible();
}

void SRichEdit::OnScaleChanged(int scale) {
    SPanel::OnScaleChanged(scale);
    UpdateDocLayout();
}

CSize SRichEdit::GetDesiredSize(int widthHint, int heightHint) {
    // The whole text (wrapped at the hint when it wraps) plus the padding.
    CRect pad = GetPadding();
    int padW = pad.left + pad.right, padH = pad.top + pad.bottom;
    // Measuring at another width would disturb the laid-out document, so a scratch document takes
    // the hint. With a hint of 200 and a padding of 5 on each side the text wraps at 190;
    // fractions of a pixel are rounded up.
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(doc_->defaultFont());
    probe.setDefaultTextOption(doc_->defaultTextOption());
    probe.setPlainText(password_ ? QString(GetTextLength(), kMaskChar) : doc_->toPlainText());
    if (multiLines_ && wordWrap_ && widthHint > padW) probe.setTextWidth(widthHint - padW);
    int w = static_cast<int>(std::ceil(probe.idealWidth()));
    int h = static_cast<int>(std::ceil(probe.size().height()));
    (void)heightHint;
    return CSize(w + padW + 2, h + padH);
}

// ---- painting ----

void SRichEdit::OnPaint(IRenderTarget* rt) {
    // Background and skin only: the base would draw the window text, which is the document's here.
    basePaint_ = true;
    SPanel::OnPaint(rt);
    basePaint_ = false;
}

// The document and caret are drawn after the background by the message handler below, so that
// derived controls that paint through SWindow::OnPaint still get the text.
namespace {
void DrawDoc(IRenderTarget* rt, QTextDocument* doc, const CRect& clip, QPointF origin, COLORREF color,
             int selStart, int selEnd, int caretPos, const QString& preedit) {
    QPainter* p = rt->painter();
    if (!p) return;
    rt->PushClipRect(clip);
    p->save();
    p->translate(origin);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, ToQColor(color));
    if (selStart != selEnd) {
        QAbstractTextDocumentLayout::Selection sel;
        // A selection cursor must belong to the document being drawn, so it is made here from
        // plain positions. The edit's own cursor belongs to the real text and would not fit the
        // mask.
        QTextCursor c(doc);
        c.setPosition(selStart);
        c.setPosition(selEnd, QTextCursor::KeepAnchor);
        sel.cursor = c;
        sel.format.setBackground(QColor(0x33, 0x99, 0xFF));
        sel.format.setForeground(Qt::white);
        ctx.selections.append(sel);
    }
    // Keeps Qt from drawing a caret; it is painted below, after any composed text.
    ctx.cursorPosition = -1;
    doc->documentLayout()->draw(p, ctx);
    if (caretPos >= 0) {
        QRectF c = CaretRect(doc, caretPos);
        if (!preedit.isEmpty()) {
            // Text being composed by an input method: drawn underlined at the caret.
            QFontMetricsF fm(doc->defaultFont());
            QRectF pr(c.left(), c.top(), fm.horizontalAdvance(preedit), c.height());
            // The composed text isn't in the document, so nothing makes room for it. It is painted
            // over whatever follows the caret, on a filled background, and the caret then moves to
            // its end.
            p->fillRect(pr, Qt::white);
            p->setFont(doc->defaultFont());
            p->setPen(ToQColor(color));
            p->drawText(pr, Qt::AlignLeft | Qt::AlignVCenter, preedit);
            p->drawLine(QPointF(pr.left(), pr.bottom() - 1), QPointF(pr.right(), pr.bottom() - 1));
            c.moveLeft(pr.right());
        }
        p->fillRect(QRectF(c.left(), c.top(), 1, c.height()), ToQColor(color));
    }
    p->restore();
    rt->PopClip();
}
}  // namespace

bool SRichEdit::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_PAINT: {
            bool r = SPanel::ProcessSwndMessage(msg, wp, lp, result);
            auto* rt = reinterpret_cast<IRenderTarget*>(wp);
            COLORREF color = defTextColor_ != CR_INVALID ? defTextColor_ : GetTextColor();
            // While text is being composed the position is passed even in the off half of the
            // blink, because DrawDoc paints the composed text there; -1 would hide both.
            int caret = IsFocused() && (caretOn_ || !preedit_.isEmpty()) ? cursor_.position() : -1;
            DrawDoc(rt, ShownDoc(), GetEditRect(), DocOrigin(), color, cursor_.selectionStart(),
                    cursor_.selectionEnd(), caret, preedit_);
            return r;
        }
        case WM_RBUTTONDOWN:
            // The caret isn't moved, so the context menu opened on release still finds the
            // selection.
            SetFocus();
            return true;
        case WM_RBUTTONUP: {
            CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            OnContextMenu(pt);
            return true;
        }
        case WM_KEYUP:
            if (wp == VK_CONTROL) ctrlDown_ = false;
            if (wp == VK_SHIFT) shiftDown_ = false;
            return true;
        case WM_IME_COMPOSITION:
            return HandleImEvent(reinterpret_cast<QInputMethodEvent*>(lp));
        case WM_IME_REQUEST:
            AnswerImQuery(reinterpret_cast<QInputMethodQueryEvent*>(lp));
            return true;
        case WM_MOUSEWHEEL:
            // A single line has no vertical scrolling, so the wheel is reported as unhandled.
            if (!multiLines_) return false;
            return SPanel::ProcessSwndMessage(msg, wp, lp, result);
        default:
            return SPanel::ProcessSwndMessage(msg, wp, lp, result);
    }
}

// ---- mouse ----

void SRichEdit::OnLButtonDown(UINT flags, CPoint pt) {
    SetFocus();
    int pos = HitPos(pt);
    cursor_.setPosition(pos, (flags & MK_SHIFT) ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    selecting_ = true;
    // Capture keeps the moves coming when the pointer leaves the control, so a selection can be
    // dragged beyond its edge.
    SWindow::SetCapture();
    RestartCaret();
    Invalidate();
    // The base's handler isn't called, so the event is fired here, with the caret already in its
    // new place.
    EventArgs e(EVT_LBUTTONDOWN, this);
    FireEvent(e);
}

void SRichEdit::OnLButtonDblClk(UINT, CPoint pt) {
    // A double click selects the word under the pointer.
    cursor_.setPosition(HitPos(pt));
    cursor_.select(QTextCursor::WordUnderCursor);
    Invalidate();
}

void SRichEdit::OnMouseMove(UINT, CPoint pt) {
    if (!selecting_) return;
    cursor_.setPosition(HitPos(pt), QTextCursor::KeepAnchor);
    EnsureCaretVisible();
    Invalidate();
}

void SRichEdit::OnLButtonUp(UINT, CPoint) {
    selecting_ = false;
    SWindow::ReleaseCapture();
}

void SRichEdit::OnContextMenu(CPoint pt) {
    SMenuEx menu;
    if (!menu.LoadMenu(L"XML:SYS_XML_EDITMENU")) return;
    bool sel = cursor_.hasSelection();
    QClipboard* cb = QGuiApplication::clipboard();
    bool canPaste = cb && !cb->text().isEmpty();
    // The items are enabled on the conditions that the methods behind them test, so a greyed item
    // matches a call that would do nothing.
    menu.EnableMenuItem(kEditCut, !readOnly_ && !password_ && sel);
    menu.EnableMenuItem(kEditCopy, !password_ && sel);
    menu.EnableMenuItem(kEditPaste, !readOnly_ && canPaste);
    menu.EnableMenuItem(kEditDelete, !readOnly_ && sel);
    menu.EnableMenuItem(kEditSelectAll, GetTextLength() > 0);
    HWND host = GetContainer() ? GetContainer()->GetHostHwnd() : nullptr;
    POINT p{pt.x, pt.y};
    if (host) ClientToScreen(host, &p);
    int id = menu.TrackPopupMenu(TPM_RETURNCMD, p.x, p.y, host, GetScale());
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed.
    if (id) DoEditCommand(id);
}

void SRichEdit::DoEditCommand(int id) {
    switch (id) {
        case kEditCut:
            Cut();
            break;
        case kEditCopy:
            Copy();
            break;
        case kEditPaste:
            Paste();
            break;
        case kEditDelete:
            Clear();
            break;
        case kEditSelectAll:
            SetSel(0, -1);
            break;
        default:
            break;
    }
}

// ---- keys ----

UINT SRichEdit::Modifiers() const {
    // Joins two sources, the key messages this control has seen and Qt's own state; for Ctrl and
    // Shift either is enough. The bits are 0x10000 for Ctrl, 0x20000 for Shift and 0x40000 for
    // Alt, as tested in OnKeyDown and OnChar.
    Qt::KeyboardModifiers m = QGuiApplication::keyboardModifiers();
    UINT f = 0;
    if (ctrlDown_ || (m & Qt::ControlModifier)) f |= 0x10000;
    if (shiftDown_ || (m & Qt::ShiftModifier)) f |= 0x20000;
    if (m & Qt::AltModifier) f |= 0x40000;
    return f;
}

void SRichEdit::MoveCaret(QTextCursor::MoveOperation op, bool select, int n) {
    QTextCursor::MoveMode mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if (!select && cursor_.hasSelection() && (op == QTextCursor::Left || op == QTextCursor::Right)) {
        // An arrow without Shift collapses the selection to its side.
        int p = op == QTextCursor::Left ? cursor_.selectionStart() : cursor_.selectionEnd();
        cursor_.setPosition(p);
        return;
    }
    // Moves run over the shown document so that lines and words match what is drawn.
    QTextCursor c(ShownDoc());
    // Both ends are copied over first, so an extending move starts from the real selection. The
    // resulting positions go back unchanged, because both documents have the same length.
    c.setPosition(cursor_.anchor());
    c.setPosition(cursor_.position(), QTextCursor::KeepAnchor);
    c.movePosition(op, mode, n);
    if (mode == QTextCursor::KeepAnchor) {
        cursor_.setPosition(c.anchor());
        cursor_.setPosition(c.position(), QTextCursor::KeepAnchor);
    } else {
        cursor_.setPosition(c.position());
    }
}

void SRichEdit::OnKeyDown(UINT key, UINT, UINT) {
    if (key == VK_CONTROL) ctrlDown_ = true;
    if (key == VK_SHIFT) shiftDown_ = true;
    UINT mods = Modifiers();
    // Handlers see the key first and can cancel it; the modifier flags above are updated in either
    // case.
    EventKeyDown e(this, key, mods);
    FireEvent(e);
    if (e.bCancel) return;
    bool ctrl = mods & 0x10000, shift = mods & 0x20000;
    int linesPerPage = 1;
    if (multiLines_) {
        qreal lh = QFontMetricsF(doc_->defaultFont()).lineSpacing();
        // An edit 200 pixels high with a line spacing of 16 pages by 12 lines. An edit lower than
        // one line still moves by one.
        linesPerPage = std::max(1, static_cast<int>(GetEditRect().Height() / std::max<qreal>(lh, 1)));
    }
    switch (key) {
        case VK_LEFT:
            MoveCaret(ctrl ? QTextCursor::PreviousWord : QTextCursor::Left, shift);
            break;
        case VK_RIGHT:
            MoveCaret(ctrl ? QTextCursor::NextWord : QTextCursor::Right, shift);
            break;
        case VK_UP:
            if (!multiLines_) return SetMsgHandled(false);
            MoveCaret(QTextCursor::Up, shift);
            break;
        case VK_DOWN:
            if (!multiLines_) return SetMsgHandled(false);
            MoveCaret(QTextCursor::Down, shift);
            break;
        case VK_PRIOR:
        case VK_NEXT:
            if (!multiLines_) return SetMsgHandled(false);
            MoveCaret(key == VK_PRIOR ? QTextCursor::Up : QTextCursor::Down, shift, linesPerPage);
            break;
        case VK_HOME:
            MoveCaret(ctrl ? QTextCursor::Start : QTextCursor::StartOfLine, shift);
            break;
        case VK_END:
            MoveCaret(ctrl ? QTextCursor::End : QTextCursor::EndOfLine, shift);
            break;
        case VK_BACK:
            if (readOnly_) break;
            // Without a selection, the character or word before the caret is selected first, so
            // one removal serves both cases. At the start of the text nothing gets selected and
            // nothing is removed.
            if (!cursor_.hasSelection())
                cursor_.movePosition(ctrl ? QTextCursor::PreviousWord : QTextCursor::PreviousCharacter,
                                     QTextCursor::KeepAnchor);
            cursor_.removeSelectedText();
            break;
        case VK_DELETE:
            if (readOnly_) break;
            if (shift && cursor_.hasSelection()) {
                Cut();
                break;
            }
            if (!cursor_.hasSelection())
                cursor_.movePosition(ctrl ? QTextCursor::NextWord : QTextCursor::NextCharacter,
                                     QTextCursor::KeepAnchor);
            cursor_.removeSelectedText();
            break;
        case VK_INSERT:
            if (ctrl)
                Copy();
            else if (shift)
                Paste();
            break;
        case VK_APPS: {
            QRectF c = CaretRect(ShownDoc(), cursor_.position());
            QPointF o = DocOrigin();
            OnContextMenu(CPoint(static_cast<int>(o.x() + c.left()), static_cast<int>(o.y() + c.bottom())));
            return;
        }
        case VK_RETURN:
            if (!wantReturn_ || !multiLines_) return SetMsgHandled(false);
            break;  // the line break arrives as WM_CHAR
        case VK_TAB:
        case VK_ESCAPE:
            return SetMsgHandled(false);
        default:
            // AltGr is reported as Ctrl with Alt on Windows keyboards and types characters, so the
            // shortcuts ask for Ctrl without Alt.
            if (ctrl && !(mods & 0x40000)) {
                switch (key) {
                    case 'A':
                        SetSel(0, -1);
                        return;
                    case 'C':
                        Copy();
                        return;
                    case 'X':
                        Cut();
                        return;
                    case 'V':
                        Paste();
                        return;
                    case 'Z':
                        shift ? Redo() : Undo();
                        return;
                    case 'Y':
                        Redo();
                        return;
                    default:
                        break;
                }
            }
            return;  // characters come as WM_CHAR
    }
    // Keys that move the caret or change the text through cursor_ directly end here; the shortcuts
    // that return above do their own updating.
    EnsureCaretVisible();
    RestartCaret();
    Invalidate();
}

void SRichEdit::OnChar(UINT ch, UINT, UINT) {
    if (Modifiers() & 0x10000) return;  // Ctrl combinations are commands, not text
    if (ch == '\r') {
        if (multiLines_ && wantReturn_)
            Insert(QStringLiteral("\n"));
        else
            SetMsgHandled(false);
        return;
    }
    if (ch < 0x20 || ch == 0x7F) return SetMsgHandled(false);
    Insert(QString(QChar(static_cast<char16_t>(ch))));
}

// ---- input methods ----

bool SRichEdit::HandleImEvent(QInputMethodEvent* e) {
    if (!e) return false;
    if (readOnly_) {
        e->ignore();
        return true;
    }
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        if (e->replacementLength() > 0) {
            // The start is relative to the caret: with the caret at 5, a start of -2 and a length
            // of 2 select 3 to 5, which Insert then replaces. Both ends are clamped, so a request
            // beyond the text is cut to it.
            int start = cursor_.position() + e->replacementStart();
            cursor_.setPosition(std::clamp(start, 0, GetTextLength()));
            cursor_.setPosition(std::clamp(start + e->replacementLength(), 0, GetTextLength()),
                                QTextCursor::KeepAnchor);
        }
        Insert(e->commitString());
    }
    // The committed text is inserted first, as the new composition stands after it. The
    // composition stays out of the document, so it adds no undo step and sends no EN_CHANGE.
    preedit_ = e->preeditString();
    preeditCursor_ = preedit_.size();
    for (const QInputMethodEvent::Attribute& a : e->attributes())
        if (a.type == QInputMethodEvent::Cursor) preeditCursor_ = a.start;
    e->accept();
    Invalidate();
    return true;
}

void SRichEdit::AnswerImQuery(QInputMethodQueryEvent* e) const {
    if (!e) return;
    Qt::InputMethodQueries q = e->queries();
    if (q & Qt::ImEnabled) e->setValue(Qt::ImEnabled, !readOnly_);
    if (q & Qt::ImHints)
        e->setValue(Qt::ImHints, password_
                                     ? int(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText)
                                     : int(multiLines_ ? Qt::ImhMultiLine : Qt::ImhNone));
    if (q & Qt::ImCursorRectangle) {
        QRectF c = CaretRect(ShownDoc(), cursor_.position()).translated(DocOrigin());
        e->setValue(Qt::ImCursorRectangle, c.toRect());
    }
    if (q & Qt::ImFont) e->setValue(Qt::ImFont, doc_->defaultFont());
    // Positions are relative to the paragraph, since the surrounding text given below is that
    // paragraph.
    if (q & Qt::ImCursorPosition)
        e->setValue(Qt::ImCursorPosition, cursor_.position() - cursor_.block().position());
    if (q & Qt::ImAnchorPosition)
        e->setValue(Qt::ImAnchorPosition, cursor_.anchor() - cursor_.block().position());
    // A password's text is withheld from the input method, here and in the current selection.
    if (q & Qt::ImSurroundingText)
        e->setValue(Qt::ImSurroundingText, password_ ? QString() : cursor_.block().text());
    if (q & Qt::ImCurrentSelection)
        e->setValue(Qt::ImCurrentSelection, password_ ? QString() : cursor_.selectedText());
    if (q & Qt::ImMaximumTextLength)
        e->setValue(Qt::ImMaximumTextLength, maxBuf_ > 0 ? QVariant(maxBuf_) : QVariant());
    e->accept();
}

// ---- focus and caret ----

void SRichEdit::OnSetFocus() {
    SPanel::OnSetFocus();
    RestartCaret();
    if (QInputMethod* im = QGuiApplication::inputMethod()) im->update(Qt::ImQueryAll);
    Invalidate();
}

void SRichEdit::OnKillFocus() {
    SPanel::OnKillFocus();
    KillTimer(kCaretTimer);
    caretOn_ = false;
    selecting_ = false;
    // The key-up messages may go elsewhere once the focus is gone, and a modifier left set would
    // then stick.
    ctrlDown_ = shiftDown_ = false;
    if (!preedit_.isEmpty()) {
        preedit_.clear();
        if (QInputMethod* im = QGuiApplication::inputMethod()) im->reset();
    }
    EventRENotify e(this, EN_KILLFOCUS);
    FireEvent(e);
    Invalidate();
}

void SRichEdit::RestartCaret() {
    // Without focus nothing starts, so a change made by the program leaves the timer off. With it,
    // the caret shows at once after a move or an edit instead of waiting for the next blink.
    if (!IsFocused()) return;
    caretOn_ = true;
    SetTimer(kCaretTimer, kCaretBlinkMs);
}

void SRichEdit::OnTimer(int id) {
    if (id != kCaretTimer) return SPanel::OnTimer(id);
    caretOn_ = !caretOn_;
    Invalidate();
}

// ---- SEdit ----

SEdit::SEdit() = default;

int SEdit::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
    return SRichEdit::SetAttribute(name, value, loading);
}

void SEdit::OnPaint(IRenderTarget* rt) {
    SRichEdit::OnPaint(rt);
    // The cue stands in for missing text and gives way as soon as the edit has the focus, even
    // before anything is typed.
    if (cueText_.empty() || GetTextLength() > 0 || IsFocused()) return;
    // The cue text: in the cue colour, inside the client area less the padding, aligned as the text.
    CRect r = GetEditRect();
    IFontPtr old = rt->SelectFont(GetFont());
    COLORREF oldColor = rt->SetTextColor(cueColor_);
    UINT fmt = (GetTextFormat() & (DT_CENTER | DT_RIGHT)) | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
    SStringW cue = SApplication::getSingleton().tr(cueText_, GetTrCtx());
    rt->DrawText(cue, &r, fmt);
    rt->SetTextColor(oldColor);
    rt->SelectFont(old);
}

}  // namespace SOUI
