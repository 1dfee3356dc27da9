/*
 * Turns the Qt events of a top-level window into Win32-style messages for its HWND, and keeps the
 * window's record in step with what Qt reports. CreateHostWindow builds the Qt window from the
 * record; after that, events enter through HostQWindow, which updates the record's rectangle,
 * dirty region or show state before it sends the matching message. Pointer and key input goes
 * through DispatchInputMessage, other notices through SendMessageW, and drags go straight to the
 * registered drop target. The handlers look the record up by HWND and have to cope with finding
 * none.
 */
#include "win/HostWindow.h"

#include <QCursor>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWheelEvent>
#include <cmath>

#include "win/WindowInternal.h"

namespace win {
namespace {

// Written by the mouse button, mouse move and key handlers, and read by GetKeyState, which has no
// event of its own to ask.
Qt::KeyboardModifiers g_modifiers;  // of the last input event (UI thread)

// Letters, digits and function keys are mapped by their distance from the first of their range:
// Qt::Key_C gives 'A' + 2, which is 'C'. A key without a counterpart gives 0, on which the key
// handlers send no key message; text it produces still arrives as WM_CHAR.
UINT VirtualKeyOf(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VK_F1 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:  // Shift+Tab
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        case Qt::Key_CapsLock:
            return VK_CAPITAL;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Meta:
            return VK_LWIN;
        case Qt::Key_Menu:
            return VK_APPS;
        case Qt::Key_NumLock:
            return VK_NUMLOCK;
        case Qt::Key_ScrollLock:
            return VK_SCROLL;
        default:
            return 0;
    }
}

// Builds the key-state word that mouse messages and drop targets share. Qt's buttons() describes
// the state after the event, so a press includes its own button and a release no longer does.
WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    WPARAM k = 0;
    if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
    if (buttons & Qt::RightButton) k |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier) k |= MK_SHIFT;
    if (mods & Qt::ControlModifier) k |= MK_CONTROL;
    return k;
}

// The reverse direction of Action, but for a whole set: copy and link offered together give 1 | 4
// = 5.
DWORD Effects(Qt::DropActions a) {
    return (a & Qt::CopyAction ? DWORD(DROPEFFECT_COPY) : 0u) |
           (a & Qt::MoveAction ? DWORD(DROPEFFECT_MOVE) : 0u) |
           (a & Qt::LinkAction ? DWORD(DROPEFFECT_LINK) : 0u);
}

// Qt takes a single action, so a target that answers several effects gets the first match in the
// order copy, move, link: 3 (copy and move) becomes a copy.
Qt::DropAction Action(DWORD effect) {
    if (effect & DROPEFFECT_COPY) return Qt::CopyAction;
    if (effect & DROPEFFECT_MOVE) return Qt::MoveAction;
    if (effect & DROPEFFECT_LINK) return Qt::LinkAction;
    return Qt::IgnoreAction;
}

}  // namespace

// The first WatchScreen stays silent because CreateHostWindow records the starting DPI later, once
// the window has its geometry; there is no earlier value to report a change from.
HostQWindow::HostQWindow(HWND hwnd) : hwnd_(hwnd), store_(this) {
    connect(this, &QWindow::screenChanged, this, [this](QScreen*) { WatchScreen(); });
    WatchScreen(false);
}

bool HostQWindow::event(QEvent* e) {
    // Ignoring the event keeps Qt from closing the window by itself; whether it goes is left to
    // the handler of WM_CLOSE.
    if (e->type() == QEvent::Close) {
        e->ignore();
        SendMessageW(hwnd_, WM_CLOSE, 0, 0);
        return true;
    }
    if (e->type() == QEvent::Leave) Input(WM_MOUSELEAVE, 0, 0);
    // Input methods talk to the window; the window passes them on as messages (lParam: the event).
    if (e->type() == QEvent::InputMethod || e->type() == QEvent::InputMethodQuery) {
        // The handler works on the event itself, answers to a query included, so the pointer is
        // good only while this call lasts and must not be kept.
        UINT msg = e->type() == QEvent::InputMethod ? WM_IME_COMPOSITION : WM_IME_REQUEST;
        SendMessageW(hwnd_, msg, 0, reinterpret_cast<LPARAM>(e));
        return true;
    }
    switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            return Drag(e);
        default:
            break;
    }
    if (e->type() == QEvent::WindowStateChange) {
        // The desktop may bring a minimized window back itself (its task bar, an activation): the
        // window is then in the state it was minimized from, which a later maximize and restore rely on.
        auto rec = FindRecord(hwnd_);
        if (rec && rec->showState == SW_SHOWMINIMIZED && !(windowStates() & Qt::WindowMinimized))
            rec->showState = rec->restoreMaximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    }
    // A request that comes while the window is not exposed can be dropped, since the next exposure
    // marks the whole window dirty and paints it.
    if (e->type() == QEvent::UpdateRequest) {
        if (isExposed()) UpdateWindow(hwnd_);
        return true;
    }
    return QWindow::event(e);
}

void HostQWindow::showEvent(QShowEvent* e) {
    QWindow::showEvent(e);
    DpiMayHaveChanged();  // a hidden window may have been moved to another screen
}

void HostQWindow::exposeEvent(QExposeEvent*) {
    if (!isExposed()) return;
    // A window given the capture before X showed it (see SetCapture) takes its grab now.
    if (GetCapture() == hwnd_) setMouseGrabEnabled(true);
    if (auto rec = FindRecord(hwnd_)) rec->dirty = QRegion(0, 0, width(), height());
    UpdateWindow(hwnd_);
}

// The backing store and the record take the new size before WM_SIZE goes out, so a handler that
// paints or asks for the rectangle already meets the new values.
void HostQWindow::resizeEvent(QResizeEvent* e) {
    store_.resize(e->size());
    auto rec = FindRecord(hwnd_);
    if (!rec) return;
    rec->dirty = QRegion(0, 0, e->size().width(), e->size().height());
    // Has to be compared before the record is overwritten below. When the record already held this
    // size, WM_SIZE is still sent but the position notice is not.
    const bool sized = rec->rect.Width() != e->size().width() || rec->rect.Height() != e->size().height();
    rec->rect.right = rec->rect.left + e->size().width();
    rec->rect.bottom = rec->rect.top + e->size().height();
    UINT kind = rec->showState == SW_SHOWMAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendMessageW(hwnd_, WM_SIZE, kind, MAKELPARAM(e->size().width(), e->size().height()));
    if (sized) SendPosChanged(rec, SWP_NOMOVE | SWP_NOZORDER);
    // Without a window manager nothing enforces the size hints: a shown window made smaller than its
    // minimum from outside grows back, so that a frameless window keeps its caption buttons inside.
    if (!isVisible()) return;
    // Each dimension is raised on its own: with a minimum of 400x300, a size of 350x500 becomes
    // 400x500. The resize brings another resize event, which then meets the minimum and ends the
    // exchange.
    const QSize min = ApplySizeLimits(rec);
    const QSize bounded = e->size().expandedTo(min);
    if (bounded != e->size()) resize(bounded);
}

// Qt reports the new corner alone, so the size is carried over from the record: a 100x50 window
// moved to (30, 40) gets the rectangle 30, 40, 130, 90.
void HostQWindow::moveEvent(QMoveEvent* e) {
    auto rec = FindRecord(hwnd_);
    if (!rec) return;
    int w = rec->rect.Width(), h = rec->rect.Height();
    const bool moved = rec->rect.left != e->pos().x() || rec->rect.top != e->pos().y();
    rec->rect = RECT{e->pos().x(), e->pos().y(), e->pos().x() + w, e->pos().y() + h};
    SendMessageW(hwnd_, WM_MOVE, 0, MAKELPARAM(e->pos().x(), e->pos().y()));
    if (moved) SendPosChanged(rec, SWP_NOSIZE | SWP_NOZORDER);
}

void HostQWindow::mousePressEvent(QMouseEvent* e) {
    Mouse(e, Press);
}

void HostQWindow::mouseReleaseEvent(QMouseEvent* e) {
    Mouse(e, Release);
}

void HostQWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    Mouse(e, Double);
}

void HostQWindow::mouseMoveEvent(QMouseEvent* e) {
    g_modifiers = e->modifiers();
    Input(WM_MOUSEMOVE, MouseKeys(e->buttons(), e->modifiers()),
          MAKELPARAM(int(e->position().x()), int(e->position().y())));
}

// Unlike the other mouse messages this one carries screen coordinates, as WM_MOUSEWHEEL does on
// Windows. Qt's angle unit needs no conversion: one ordinary wheel notch is 120 in both. The delta
// sits in the high word and is to be read as signed.
void HostQWindow::wheelEvent(QWheelEvent* e) {
    int delta = e->angleDelta().y();
    WPARAM wp = MAKEWPARAM(int(MouseKeys(e->buttons(), e->modifiers())), delta);
    Input(WM_MOUSEWHEEL, wp, MAKELPARAM(int(e->globalPosition().x()), int(e->globalPosition().y())));
}

void HostQWindow::keyPressEvent(QKeyEvent* e) {
    g_modifiers = e->modifiers();
    UINT vk = VirtualKeyOf(e->key());
    bool alt = e->modifiers() & Qt::AltModifier;
    // Bit 30 of lParam tells a handler that the key was already down, which marks auto-repeat.
    if (vk) Input(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, e->isAutoRepeat() ? (1 << 30) : 0);
    const QString text = e->text();
    // Control characters other than Return, Backspace (8) and Escape (27) are held back, so a Tab
    // (9) or the 3 that Ctrl+C may produce reaches the window as a key message alone.
    for (QChar ch : text)
        if (ch.unicode() >= 0x20 || ch.unicode() == '\r' || ch.unicode() == 8 || ch.unicode() == 27)
            Input(WM_CHAR, ch.unicode(), 0);
}

void HostQWindow::keyReleaseEvent(QKeyEvent* e) {
    g_modifiers = e->modifiers();
    UINT vk = VirtualKeyOf(e->key());
    if (vk) Input((e->modifiers() & Qt::AltModifier) ? WM_SYSKEYUP : WM_KEYUP, vk, 0);
}

void HostQWindow::focusInEvent(QFocusEvent*) {
    NoteFocusIn(hwnd_);
    SendMessageW(hwnd_, WM_ACTIVATE, WA_ACTIVE, 0);
    SendMessageW(hwnd_, WM_SETFOCUS, 0, 0);
}

// Mirrors focusInEvent in reverse: the focus is taken away before the window is told it is
// inactive, just as activation comes before the focus there.
void HostQWindow::focusOutEvent(QFocusEvent*) {
    NoteFocusOut(hwnd_);
    SendMessageW(hwnd_, WM_KILLFOCUS, 0, 0);
    SendMessageW(hwnd_, WM_ACTIVATE, WA_INACTIVE, 0);
}

bool HostQWindow::Drag(QEvent* e) {
    auto rec = FindRecord(hwnd_);
    // The local shared pointer keeps the target alive through its callback, even if that callback
    // revokes the registration. A disabled window, or one being destroyed, refuses data as if it
    // had no target.
    IDropTargetPtr target = rec && !rec->destroying && rec->enabled ? dropTarget : nullptr;
    if (!target) {
        e->ignore();
        return true;
    }
    // Must be handled before the cast below: a leave event is not a QDropEvent and carries neither
    // position nor data.
    if (e->type() == QEvent::DragLeave) {
        target->DragLeave();
        return true;
    }
    auto* d = static_cast<QDropEvent*>(e);
    POINT pt{int(d->position().x()), int(d->position().y())};
    DWORD keys = static_cast<DWORD>(MouseKeys(d->buttons(), d->modifiers()));
    DWORD allowed = Effects(d->possibleActions());
    DWORD effect = DROPEFFECT_NONE;
    if (e->type() == QEvent::DragEnter)
        effect = target->DragEnter(d->mimeData(), keys, pt, allowed);
    else if (e->type() == QEvent::DragMove)
        effect = target->DragOver(keys, pt, allowed);
    else
        effect = target->Drop(d->mimeData(), keys, pt, allowed);
    // An answer the source did not offer counts as a refusal: move (2) against an offer of copy
    // (1) leaves 0.
    effect &= allowed;
    if (effect == DROPEFFECT_NONE) {
        d->setDropAction(Qt::IgnoreAction);
        if (e->type() == QEvent::DragEnter)
            d->accept();  // keep receiving moves: another spot may take it
        else
            d->ignore();
        return true;
    }
    d->setDropAction(Action(effect));
    d->accept();
    return true;
}

void HostQWindow::Mouse(QMouseEvent* e, Kind kind) {
    g_modifiers = e->modifiers();
    UINT base = 0;
    switch (e->button()) {
        case Qt::LeftButton:
            base = WM_LBUTTONDOWN;
            break;
        case Qt::RightButton:
            base = WM_RBUTTONDOWN;
            break;
        case Qt::MiddleButton:
            base = WM_MBUTTONDOWN;
            break;
        default:
            return;
    }
    // Relies on the down, up and double-click messages of a button being numbered in a row, so
    // that 0, 1 or 2 added to the down message picks the right one.
    UINT msg = base + (kind == Press ? 0 : kind == Release ? 1 : 2);
    Input(msg, MouseKeys(e->buttons(), e->modifiers()),
          MAKELPARAM(int(e->position().x()), int(e->position().y())));
}

bool HostQWindow::Input(UINT msg, WPARAM wp, LPARAM lp) {
    return DispatchInputMessage(hwnd_, msg, wp, lp);
}

void HostQWindow::WatchScreen(bool notify) {
    // Without this, a screen the window has left would go on triggering DPI checks, and each
    // change of screen would add one more connection.
    if (dpiConnection_) disconnect(dpiConnection_);
    if (QScreen* s = screen())
        dpiConnection_ =
            connect(s, &QScreen::logicalDotsPerInchChanged, this, [this] { DpiMayHaveChanged(); });
    if (notify) DpiMayHaveChanged();
}

void HostQWindow::DpiMayHaveChanged() {
    auto rec = FindRecord(hwnd_);
    if (!rec || rec->destroying) return;
    UINT now = ScreenDpi(screen());
    if (now == dpi) return;
    UINT old = dpi;
    // Stored before the message is sent: a handler that resizes or moves the window may lead back
    // here, and the nested call then finds nothing changed.
    dpi = now;
    RECT r = rec->rect;
    // The corner stays and the size is scaled: 800x600 going from 96 to 144 DPI suggests 1200x900.
    // The rectangle is only offered; applying it is up to the message's handler, and it lives on
    // this stack frame.
    RECT suggested{r.left, r.top, r.left + static_cast<int>(std::lround(double(r.Width()) * now / old)),
                   r.top + static_cast<int>(std::lround(double(r.Height()) * now / old))};
    SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(int(now), int(now)), reinterpret_cast<LPARAM>(&suggested));
}

void CreateHostWindow(WindowRecord& rec) {
    rec.qwin = std::make_unique<HostQWindow>(rec.hwnd);
    HostQWindow& q = *rec.qwin;
    // The surface format counts when the native window is created, so the alpha channel has to be
    // requested before anything creates it.
    if (rec.exStyle & WS_EX_LAYERED) {
        QSurfaceFormat fmt = q.format();
        fmt.setAlphaBufferSize(8);
        q.setFormat(fmt);
        q.translucent = true;
    }
    q.setTitle(QString::fromStdWString(rec.title));
    SetOwnerLinks(rec);
    // A record with an empty rectangle still gets a window and a store of at least 1x1.
    const int width = std::max(rec.rect.Width(), 1), height = std::max(rec.rect.Height(), 1);
    q.setGeometry(rec.rect.left, rec.rect.top, width, height);
    q.store().resize(QSize(width, height));
    // Read last because the geometry set above can decide which screen the window is on.
    q.dpi = ScreenDpi(q.screen());
}

// The flags are built from scratch and replace whatever the window had, so a change of extended
// style or owner takes effect by calling this again. The tool style wins over the dialog kind when
// both would apply.
void ApplyQtFlags(WindowRecord& rec) {
    if (!rec.qwin) return;
    Qt::WindowFlags f = Qt::Window | Qt::FramelessWindowHint;
    // An owned window stays above its owner: the window manager learns the owner (on X11 the
    // WM_TRANSIENT_FOR property) only for windows of a transient kind.
    if (rec.exStyle & WS_EX_TOOLWINDOW)
        f |= Qt::Tool;
    else if (rec.owner)
        f |= Qt::Dialog;
    if (rec.exStyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
    if (rec.exStyle & WS_EX_NOACTIVATE) f |= Qt::WindowDoesNotAcceptFocus;
    rec.qwin->setFlags(f);
}

// An owner that has no record or no Qt window yet leaves the window without a transient parent;
// the link is made by calling this again later.
void SetOwnerLinks(WindowRecord& rec) {
    if (!rec.qwin) return;
    ApplyQtFlags(rec);
    auto owner = FindRecord(rec.owner);
    rec.qwin->setTransientParent(owner && owner->qwin ? owner->qwin.get() : nullptr);
}

QWindow* QtWindowOf(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    return rec ? rec->qwin.get() : nullptr;
}

// Null, a Qt window of another class, and a host whose handle is no longer a window all give
// nullptr.
HWND HwndOfQtWindow(const QWindow* window) {
    if (auto* host = dynamic_cast<const HostQWindow*>(window))
        return IsWindow(host->hwnd()) ? host->hwnd() : nullptr;
    return nullptr;
}

// Alpha outside 0 to 255 is clamped before scaling: 300 gives full opacity, 51 gives 0.2.
void SetWindowOpacity(HWND hwnd, int alpha) {
    auto rec = FindRecord(hwnd);
    if (rec && rec->qwin) rec->qwin->setOpacity(std::clamp(alpha, 0, 255) / 255.0);
}

// Answers for Shift, Control and Alt as of the last recorded input event, not the keyboard's
// present state; any other key reads as up. The high bit makes the result negative, so a test for
// less than zero works too.
SHORT GetKeyState(int vk) {
    Qt::KeyboardModifier m = vk == VK_SHIFT     ? Qt::ShiftModifier
                             : vk == VK_CONTROL ? Qt::ControlModifier
                             : vk == VK_MENU    ? Qt::AltModifier
                                                : Qt::NoModifier;
    return m != Qt::NoModifier && (g_modifiers & m) ? SHORT(0x8000) : SHORT(0);
}

BOOL GetCursorPos(POINT* pt) {
    if (!pt) return FALSE;
    QPoint p = QCursor::pos();
    *pt = POINT{p.x(), p.y()};
    return TRUE;
}

// The target is kept in the Qt window, which is why the registration ends with it. A null target
// is refused with the same code as an invalid window.
long RegisterDragDrop(HWND hwnd, IDropTargetPtr target) {
    auto rec = FindRecord(hwnd);
    if (!rec || rec->destroying || !rec->qwin || !target) return DRAGDROP_E_INVALIDHWND;
    if (rec->qwin->dropTarget) return DRAGDROP_E_ALREADYREGISTERED;
    rec->qwin->dropTarget = std::move(target);
    return 0;
}

// Tells an unknown window apart from one with nothing registered. A drag callback under way holds
// its own reference, so the target may outlive this call.
long RevokeDragDrop(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    if (!rec) return DRAGDROP_E_INVALIDHWND;
    if (!rec->qwin || !rec->qwin->dropTarget) return DRAGDROP_E_NOTREGISTERED;
    rec->qwin->dropTarget.reset();
    return 0;
}

}  // namespace win
