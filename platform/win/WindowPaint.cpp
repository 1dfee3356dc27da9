// The update region of a window and the painting of its Qt window's back buffer.
#include <QPainter>

#include "win/Compositor.h"
#include "win/HostWindow.h"
#include "win/WindowInternal.h"

namespace win {

namespace {

// Pixels at least this opaque stay in the shape of a translucent window shown without a compositor;
// softer ones (shadows, the fringe of rounded corners) would show as black and are left out.
constexpr int kShapeAlpha = 0xE0;

// Without a compositor a translucent window is cut to its opaque pixels; with one it keeps its shape.
void FollowCompositor(HostQWindow& q) {
    QRegion shape;
    if (!IsCompositing()) {
        if (auto* image = dynamic_cast<QImage*>(q.store().paintDevice()))
            shape = ShapeWithoutCompositor(*image);
        if (shape.isEmpty()) shape = QRegion(0, 0, 1, 1);  // an empty mask would mean no mask at all
    }
    if (shape != q.mask()) q.setMask(shape);
}

}  // namespace

// Runs of each row's opaque enough pixels, rows with the same runs joined into one band.
QRegion ShapeWithoutCompositor(const QImage& image) {
    const QImage argb =
        image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_ARGB32
            ? image
            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QRegion region;
    std::vector<std::pair<int, int>> band, runs;
    int bandTop = 0;
    auto flush = [&](int bottom) {
        for (auto [x0, x1] : band) region += QRect(x0, bandTop, x1 - x0, bottom - bandTop);
    };
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        runs.clear();
        for (int x = 0; x < argb.width();) {
            while (x < argb.width() && qAlpha(line[x]) < kShapeAlpha) ++x;
            int start = x;
            while (x < argb.width() && qAlpha(line[x]) >= kShapeAlpha) ++x;
            if (x > start) runs.emplace_back(start, x);
        }
        if (runs != band) {
            flush(y);
            band = runs;
            bandTop = y;
        }
    }
    flush(argb.height());
    return region;
}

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
    if (!q.overlay.isNull()) {
        q.painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        q.painter->drawImage(q.overlayAt, q.overlay);
    }
    if (q.translucent) FollowCompositor(q);
    delete q.painter;
    q.painter = nullptr;
    QBackingStore& store = q.store();
    store.endPaint();
    if (q.isExposed()) store.flush(q.painting);
    q.painting = QRegion();
    if (ps) ps->painter = nullptr;
    return TRUE;
}

void SetWindowOverlay(HWND hwnd, const QImage& image, POINT at) {
    auto rec = FindRecord(hwnd);
    if (!rec || !rec->qwin) return;
    rec->qwin->overlay = image;
    rec->qwin->overlayAt = QPoint(at.x, at.y);
    InvalidateRect(hwnd, nullptr, FALSE);
}

}  // namespace win
