// Laying out and painting a window of 2000 controls (100 rows of 20 texts on colour skins) against
// painting the same rectangles and texts with plain QPainter, in the same run; and repainting one
// invalidated control of it.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build/bench --target soui_paint_bench && QT_QPA_PLATFORM=offscreen
//   build/bench/bench/soui_paint_bench
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <memory>
#include <string>

#include "QtBenchmarkMain.h"
#include "soui/SApplication.h"
#include "soui/SHostWnd.h"

using namespace SOUI;

namespace {

// The grid is 20 * 80 = 1600 by 100 * 24 = 2400 pixels. The fixture's XML repeats these results as
// literals (width, height and the row height 24), so a change here must be made there too.
constexpr int kRows = 100, kCols = 20, kCellW = 80, kCellH = 24;

// The window tree that all the toolkit benchmarks share. The app is declared before the host, so
// it is built first and destroyed last. The constructor loads the skin before the layout whose
// texts name it.
struct Fixture {
    Fixture() {
        pugi::xml_document skins;
        skins.load_string(
            R"(<skin><colorrect name="cell" normal="#F9F9F9" border="#E6E6E6" radius="3"/></skin>)");
        app.GetSkinPool().LoadSkins(skins.child("skin"));
        std::string xml = R"(<SOUI width="1600" height="2400"><root layout="vbox">)";
        for (int r = 0; r < kRows; ++r) {
            xml += R"(<window size="-2,24" layout="hbox">)";
            // Zero width with weight 1 splits the row evenly, 1600 / 20 = 80 pixels per text.
            // Labels count across the rows: row 2, column 3 holds "Item 43".
            for (int c = 0; c < kCols; ++c)
                xml += "<text size=\"0,-2\" weight=\"1\" skin=\"cell\" align=\"center\">Item " +
                       std::to_string(r * kCols + c) + "</text>";
            xml += "</window>";
        }
        xml += "</root></SOUI>";
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        host._InitFromXml(doc.first_child(), 0, 0);
        // The paint-only benchmarks never call UpdateLayout themselves, so the root must get its
        // rectangle here.
        host.GetRoot()->Move(CRect(0, 0, kCols * kCellW, kRows * kCellH));
    }
    SApplication app;
    SHostWnd host;
};

// Built at the first call, which each benchmark makes ahead of its timing loop, so building the
// tree is not timed and does not run before main.
Fixture& TheFixture() {
    static Fixture f;
    return f;
}

void BM_ToolkitLayout(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        f.host.GetRoot()->UpdateLayout();
        // The layout returns nothing to consume, so this makes the compiler treat its writes to
        // memory as needed.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

void BM_ToolkitPaint(benchmark::State& state) {
    Fixture& f = TheFixture();
    // Created once outside the loop: allocating the surface is not timed, and each pass paints
    // over the last one.
    IRenderTarget rt(kCols * kCellW, kRows * kCellH);
    for (auto _ : state) {
        f.host.GetRoot()->PaintTree(&rt);
        benchmark::DoNotOptimize(rt.GetImage().constBits());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

// Repainting after one control was invalidated: only what meets its rectangle is painted.
void BM_ToolkitPaintOneInvalidatedCell(benchmark::State& state) {
    Fixture& f = TheFixture();
    IRenderTarget rt(kCols * kCellW, kRows * kCellH);
    const CRect cell = f.host.GetRoot()->GetChild(kRows / 2)->GetChild(kCols / 2)->GetWindowRect();
    rt.SetPaintRects({cell});
    for (auto _ : state) {
        // Pushed and popped within each pass so that clips do not pile up over the iterations,
        // while the paint rectangles set above stay for the whole run.
        rt.PushClipRect(cell);
        f.host.GetRoot()->PaintTree(&rt);
        rt.PopClip();
        benchmark::DoNotOptimize(rt.GetImage().constBits());
    }
    // One cell per pass, not 2000, so the item rate here is repaints per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_ToolkitLayoutAndPaint(benchmark::State& state) {
    Fixture& f = TheFixture();
    IRenderTarget rt(kCols * kCellW, kRows * kCellH);
    for (auto _ : state) {
        f.host.GetRoot()->UpdateLayout();
        f.host.GetRoot()->PaintTree(&rt);
        benchmark::DoNotOptimize(rt.GetImage().constBits());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

// The reference: the same rounded cells, borders and centred texts drawn straight with QPainter.
void BM_PlainQPainter(benchmark::State& state) {
    Fixture& f = TheFixture();
    QImage img(kCols * kCellW, kRows * kCellH, QImage::Format_ARGB32_Premultiplied);
    QFont font = f.app.GetFont(L"", 100)->qfont();
    QStringList texts;
    // Formatted ahead of the loop, so that only drawing is timed.
    for (int i = 0; i < kRows * kCols; ++i) texts << QString("Item %1").arg(i);
    for (auto _ : state) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                QRectF cell(c * kCellW, r * kCellH, kCellW, kCellH);
                p.setPen(QPen(QColor(0xE6, 0xE6, 0xE6), 1));
                p.setBrush(QColor(0xF9, 0xF9, 0xF9));
                // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the border
                // inside the cell: the outline of the first cell runs from 0.5 to 79.5 and its
                // stroke covers 0 to 80. Colours and radius repeat the "cell" skin.
                p.drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
                p.setPen(QColor(0, 0, 0));
                p.drawText(cell, Qt::AlignCenter, texts[r * kCols + c]);
            }
        // Painting must be finished before the pixels are read below.
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

BENCHMARK(BM_ToolkitLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolkitPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolkitPaintOneInvalidatedCell)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolkitLayoutAndPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainQPainter)->Unit(benchmark::kMillisecond);

}  // namespace
