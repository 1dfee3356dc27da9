// Scrolling a 1,000,000-row list of four columns by pages: one frame = page down, re-bind the rows in
// view, paint the list. Against painting the same visible rows (four texts each, selection colour on
// one row) with plain QPainter, in the same run. Twice: the list view with a box of four texts per
// row, and the multi-column list whose header places the four cells (the reference then paints the
// header's four captions too).
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build/bench --target list_scroll_bench && build/bench/bench/list_scroll_bench
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <string>

#include "QtBenchmarkMain.h"
#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "soui/controls/SListView.h"
#include "soui/controls/SMCListView.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;

namespace {

constexpr int kRows = 1000000, kWidth = 800, kHeight = 600, kRowH = 24, kCols = 4;

class RowsAdapter : public SAdapterBase {
public:
    int getCount() override { return kRows; }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        for (int c = 0; c < kCols; ++c)
            item->GetChild(c)->SetWindowText(L"Row " + std::to_wstring(position) + L" col " +
                                             std::to_wstring(c));
    }
};

class ColumnsAdapter : public SMcAdapterBase {
public:
    int getCount() override { return kRows; }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        for (int c = 0; c < kCols; ++c)
            item->GetChild(c)->SetWindowText(L"Row " + std::to_wstring(position) + L" col " +
                                             std::to_wstring(c));
    }
    SStringW GetColumnName(int col) const override { return L"c" + std::to_wstring(col); }
};

struct Fixture {
    Fixture() {
        RegisterStockControls(app);
        std::string xml = R"(<SOUI width="800" height="600"><root>
            <listview name="lv" pos="0,0,-0,-0"><template itemHeight="24" colorSelected="#CCE8FF" layout="hbox">)";
        for (int c = 0; c < kCols; ++c) xml += R"(<text size="0,-2" weight="1" valign="middle"/>)";
        xml += "</template></listview>";
        // The multi-column list: a header of four columns sharing the width, the same rows.
        xml += R"(<mclistview name="mc" pos="0,0,-0,-0" visible="0" headerHeight="30"><header><items>)";
        for (int c = 0; c < kCols; ++c) xml += "<item width=\"197\">Column " + std::to_string(c) + "</item>";
        xml += R"(</items></header><template itemHeight="24" colorSelected="#CCE8FF">)";
        for (int c = 0; c < kCols; ++c)
            xml += "<text name=\"c" + std::to_string(c) + R"(" valign="middle"/>)";
        xml += "</template></mclistview></root></SOUI>";
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        host._InitFromXml(doc.first_child(), 0, 0);
        host.GetRoot()->Move(CRect(0, 0, kWidth, kHeight));
        lv = static_cast<SListView*>(host.FindChildByName(L"lv"));
        auto* a = new RowsAdapter;
        lv->SetAdapter(a);
        a->Release();
        lv->SetSel(5);
        mc = static_cast<SMCListView*>(host.FindChildByName(L"mc"));
        auto* m = new ColumnsAdapter;
        mc->SetAdapter(m);
        m->Release();
        mc->SetSel(5);
    }
    // Shows one of the two lists.
    void Show(SWindow* w) {
        lv->SetVisible(w == lv, false);
        mc->SetVisible(w == mc, false);
        host.GetRoot()->Move(CRect(0, 0, kWidth, kHeight));
    }
    SApplication app;
    SHostWnd host;
    SListView* lv = nullptr;
    SMCListView* mc = nullptr;
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

void BM_ListViewPageDownFrame(benchmark::State& state) {
    Fixture& f = TheFixture();
    SListView* list = state.range(0) ? f.mc : f.lv;
    f.Show(list);
    IRenderTarget rt(kWidth, kHeight);
    list->OnScroll(true, SB_TOP, 0);
    for (auto _ : state) {
        list->OnScroll(true, SB_PAGEDOWN, 0);
        if (list->GetFirstVisibleItem() > kRows - 100) list->OnScroll(true, SB_TOP, 0);
        f.host.GetRoot()->PaintTree(&rt);
        benchmark::DoNotOptimize(rt.GetImage().constBits());
    }
    state.counters["first_row"] = list->GetFirstVisibleItem();
    state.counters["rows_in_view"] = list->GetVisibleItemCount();
}

// The reference: the visible rows' texts (formatted the same way) and the selected row's colour.
void BM_PlainQPainterPage(benchmark::State& state) {
    Fixture& f = TheFixture();
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QFont font = f.app.GetFont(L"", 100)->qfont();
    int first = 0;
    const int headerH = state.range(0) ? 30 : 0;
    const int perPage = (kHeight - headerH) / kRowH;
    for (auto _ : state) {
        first += perPage;
        if (first > kRows - 100) first = 0;
        QPainter p(&img);
        p.fillRect(img.rect(), Qt::white);
        p.setFont(font);
        for (int c = 0; c < kCols && headerH; ++c)
            p.drawText(QRect(c * 197, 0, 197, headerH), Qt::AlignLeft | Qt::AlignVCenter,
                       QString("Column %1").arg(c));
        for (int r = 0; r <= perPage; ++r) {
            int row = first + r;
            QRect line(0, headerH + r * kRowH, kWidth - 12, kRowH);
            if (row == 5) p.fillRect(line, QColor(0xCC, 0xE8, 0xFF));
            for (int c = 0; c < kCols; ++c) {
                QRect cell(line.left() + c * line.width() / kCols, line.top(), line.width() / kCols, kRowH);
                p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, QString("Row %1 col %2").arg(row).arg(c));
            }
        }
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

// Argument 0: the list view; 1: the multi-column list with its header.
BENCHMARK(BM_ListViewPageDownFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainQPainterPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
