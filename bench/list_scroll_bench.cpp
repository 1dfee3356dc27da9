// Scrolling a 1,000,000-row list of four columns by pages: one frame = page down, re-bind the rows in
// view, paint the list. Against painting the same visible rows (four texts each, selection colour on
// one row) with plain QPainter, in the same run.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build/bench --target list_scroll_bench && build/bench/bench/list_scroll_bench
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>
#include <string>

#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "soui/controls/SListView.h"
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

struct Fixture {
    Fixture() {
        RegisterStockControls(app);
        std::string xml = R"(<SOUI width="800" height="600"><root>
            <listview name="lv" pos="0,0,-0,-0"><template itemHeight="24" colorSelected="#CCE8FF" layout="hbox">)";
        for (int c = 0; c < kCols; ++c) xml += R"(<text size="0,-2" weight="1" valign="middle"/>)";
        xml += "</template></listview></root></SOUI>";
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        host._InitFromXml(doc.first_child(), 0, 0);
        host.GetRoot()->Move(CRect(0, 0, kWidth, kHeight));
        lv = static_cast<SListView*>(host.FindChildByName(L"lv"));
        auto* a = new RowsAdapter;
        lv->SetAdapter(a);
        a->Release();
        lv->SetSel(5);
    }
    SApplication app;
    SHostWnd host;
    SListView* lv = nullptr;
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

void BM_ListViewPageDownFrame(benchmark::State& state) {
    Fixture& f = TheFixture();
    IRenderTarget rt(kWidth, kHeight);
    f.lv->OnScroll(true, SB_TOP, 0);
    for (auto _ : state) {
        f.lv->OnScroll(true, SB_PAGEDOWN, 0);
        if (f.lv->GetFirstVisibleItem() > kRows - 100) f.lv->OnScroll(true, SB_TOP, 0);
        f.host.GetRoot()->PaintTree(&rt);
        benchmark::DoNotOptimize(rt.GetImage().constBits());
    }
    state.counters["first_row"] = f.lv->GetFirstVisibleItem();
}

// The reference: the visible rows' texts (formatted the same way) and the selected row's colour.
void BM_PlainQPainterPage(benchmark::State& state) {
    Fixture& f = TheFixture();
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QFont font = f.app.GetFont(L"", 100)->qfont();
    int first = 0;
    const int perPage = kHeight / kRowH;
    for (auto _ : state) {
        first += perPage;
        if (first > kRows - 100) first = 0;
        QPainter p(&img);
        p.fillRect(img.rect(), Qt::white);
        p.setFont(font);
        for (int r = 0; r <= perPage; ++r) {
            int row = first + r;
            QRect line(0, r * kRowH, kWidth - 12, kRowH);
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

BENCHMARK(BM_ListViewPageDownFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainQPainterPage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
