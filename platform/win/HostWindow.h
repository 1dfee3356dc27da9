// The Qt window of one host window (not part of the layer's interface): turns Qt's input, focus, size,
// move, expose, drag and input-method events into the window's messages, follows the DPI of its screen,
// and keeps the back buffer that BeginPaint and EndPaint draw into.
#pragma once

#include <QBackingStore>
#include <QRegion>
#include <QWindow>

#include "win/DragDrop.h"
#include "win/Types.h"

class QPainter;

namespace win {

class HostQWindow : public QWindow {
public:
    explicit HostQWindow(HWND hwnd);

    HWND hwnd() const { return hwnd_; }
    QBackingStore& store() { return store_; }

    bool translucent = false;     // a layered window: painting starts from transparent pixels
    QPainter* painter = nullptr;  // set while a WM_PAINT runs
    QRegion painting;             // the region of the WM_PAINT that runs
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    IDropTargetPtr dropTarget;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void exposeEvent(QExposeEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    enum Kind { Press, Release, Double };
    // Hands a Qt drag event to the window's drop target and answers Qt with the target's effect.
    bool Drag(QEvent* e);
    void Mouse(QMouseEvent* e, Kind kind);
    bool Input(UINT msg, WPARAM wp, LPARAM lp);
    // Follows the DPI of the screen the window is on: a new screen, or a new DPI of the same screen,
    // tells the window procedure with WM_DPICHANGED.
    void WatchScreen(bool notify = true);
    void DpiMayHaveChanged();

    HWND hwnd_;
    QBackingStore store_;
    QMetaObject::Connection dpiConnection_;
};

}  // namespace win
