// The update region of a window and the painting of its Qt window's back buffer.
#include <QPainter>

#include "win/HostWindow.h"
#include "win/WindowInternal.h"

namespace win {

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
    auto rec = FindRecord(hwnd);
    if (!rec) return FALSE;
    QRect client(0, 0, rec->rect.Width(), rec->rect.Height());
    QRect r = rect ? QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top) & client
                   : client;
    if (r.isEmpty()) return TRUE;
    rec->dirty += r;
    if (rec->qwin) rec->qwin->requestUpdate();
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect) {
    auto rec = FindRecord(hwnd);
    if (!rec) return FALSE;
    QRect b = rec->dirty.boundingRect();
    if (rect) *rect = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    return !rec->dirty.isEmpty();
}

BOOL UpdateWindow(HWND hwnd) {
    auto rec = FindRecord(hwnd);
    if (!rec || !rec->qwin || rec->destroying) return FALSE;
    CallProc(rec, WM_PAINT, 0, 0);
    return TRUE;
}

QPainter* BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    auto rec = FindRecord(hwnd);
    if (!rec || !rec->qwin || rec->qwin->painter) return nullptr;
    HostQWindow& q = *rec->qwin;
    QSize size(std::max(rec->rect.Width(), 1), std::max(rec->rect.Height(), 1));
    QBackingStore& store = q.store();
    QRegion whole(0, 0, size.width(), size.height());
    if (store.size() != size) {
        store.resize(size);
        rec->dirty = whole;
    }
    QRegion region = rec->dirty.isEmpty() ? whole : rec->dirty & whole;
    rec->dirty = QRegion();
    q.painting = region;
    store.beginPaint(region);
    q.painter = new QPainter(store.paintDevice());
    q.painter->setClipRegion(region);
    if (q.translucent) {
        q.painter->setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : region) q.painter->fillRect(r, Qt::transparent);
        q.painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (ps) {
        QRect b = region.boundingRect();
        ps->rcPaint = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
        ps->paintRects.clear();
        for (const QRect& r : region)
            ps->paintRects.push_back(RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        ps->painter = q.painter;
    }
    return q.painter;
}

BOOL EndPaint(HWND hwnd, PAINTSTRUCT* ps) {
    auto rec = FindRecord(hwnd);
    if (!rec || !rec->qwin || !rec->qwin->painter) return FALSE;
    HostQWindow& q = *rec->qwin;
    delete q.painter;
    q.painter = nullptr;
    QBackingStore& store = q.store();
    store.endPaint();
    if (q.isExposed()) store.flush(q.painting);
    q.painting = QRegion();
    if (ps) ps->painter = nullptr;
    return TRUE;
}

}  // namespace win
